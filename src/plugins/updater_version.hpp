#pragma once
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora {

// A semantic version "MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]", ordered by precedence: a
// pre-release comes before its release, pre-release identifiers compare one by one (numbers
// numerically and below words, words in ASCII order, a shorter list first when all else is
// equal), and build metadata does not count.
class SemanticVersion {
 public:
  // Nothing when the text is not a semantic version (no leading zeros, no empty identifiers).
  static std::optional<SemanticVersion> parse(std::string_view text);

  std::strong_ordering operator<=>(const SemanticVersion& other) const;
  bool operator==(const SemanticVersion& other) const {
    return (*this <=> other) == std::strong_ordering::equal;
  }

 private:
  std::uint64_t major_ = 0, minor_ = 0, patch_ = 0;
  std::vector<std::string> prerelease_;
};

}  // namespace lumora
