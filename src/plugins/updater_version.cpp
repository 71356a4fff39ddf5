/*
 * Parses semantic version text into three core numbers plus a list of pre-release identifiers, and
 * orders two versions by precedence. parse first checks and drops the build metadata after "+",
 * splits the pre-release part off at the first dash, and then requires exactly three numeric core
 * parts. The helpers in the unnamed namespace check for digits, leading zeros and identifier
 * characters. operator<=> compares the core numbers first and then the pre-release lists, one
 * identifier at a time, through compare_identifiers.
 */
#include "plugins/updater_version.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace lumora {

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Rejects a leading zero such as "01" but accepts "0". from_chars reports an error for values
// above 2^64−1 (for example a 25-digit number), so such a part also gives nothing.
std::optional<std::uint64_t> numeric(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '-';
  });
}

// Keeps empty parts: "1..2" gives "1", "", "2", and an empty text gives one empty part, which
// is_identifier and numeric then reject.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// Identifiers that reach this function have passed parse, so numeric ones have no leading zeros
// and their length decides first: "10" ranks above "9". For "rc" against "2", `an` is false and
// `bn` is true, so the result is greater, because words rank above numbers.
std::strong_ordering compare_identifiers(const std::string& a, const std::string& b) {
  bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    // Numbers without leading zeros: the longer one is larger, else compare as text.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<SemanticVersion> SemanticVersion::parse(std::string_view text) {
  std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    // An empty metadata part, as in "1.0.0+" or "1.0.0+a..b", fails here.
    for (auto part : split(text.substr(plus + 1), '.')) {
      if (!is_identifier(part)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  std::string_view pre;
  // The first dash ends the core, so "1.0.0-rc-1" has the pre-release "rc-1". A dash cannot belong
  // to the core, whose parts must be all digits.
  std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  SemanticVersion v;
  auto major = numeric(core[0]), minor = numeric(core[1]), patch = numeric(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major_ = *major;
  v.minor_ = *minor;
  v.patch_ = *patch;
  if (dash != std::string_view::npos) {
    for (auto part : split(pre, '.')) {
      // A numeric identifier with a leading zero, such as "01", fails; "0a" is a word and passes.
      if (!is_identifier(part) || (all_digits(part) && !numeric(part))) return std::nullopt;
      v.prerelease_.emplace_back(part);
    }
  }
  return v;
}

std::strong_ordering SemanticVersion::operator<=>(const SemanticVersion& other) const {
  if (auto c = major_ <=> other.major_; c != 0) return c;
  if (auto c = minor_ <=> other.minor_; c != 0) return c;
  if (auto c = patch_ <=> other.patch_; c != 0) return c;
  // A release ranks above any of its pre-releases.
  if (prerelease_.empty() || other.prerelease_.empty()) {
    // Both lists empty means equal. If only one is empty, that one is the release and ranks
    // higher: 1.0.0 is above 1.0.0-alpha.
    return other.prerelease_.size() == prerelease_.size() ? std::strong_ordering::equal
           : prerelease_.empty()                          ? std::strong_ordering::greater
                                                          : std::strong_ordering::less;
  }
  std::size_t n = std::min(prerelease_.size(), other.prerelease_.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifiers(prerelease_[i], other.prerelease_[i]); c != 0) return c;
  }
  // When every shared identifier matches, the longer list ranks higher: 1.0.0-alpha is below
  // 1.0.0-alpha.1.
  return prerelease_.size() <=> other.prerelease_.size();
}

}  // namespace lumora
