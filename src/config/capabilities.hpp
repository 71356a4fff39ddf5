#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::config {

// The one grant of the program: which bridge commands the window "main" may call. The program's
// own native commands are outside the table and always allowed.
class CapabilityTable {
 public:
  CapabilityTable(std::string_view window, std::span<const std::string_view> commands);
  static CapabilityTable standard();

  bool allows(std::string_view window_label, std::string_view command) const;
  std::string_view window() const { return window_; }

 private:
  std::string_view window_;
  std::vector<std::string_view> sorted_;
};

// Allow patterns of the scoped commands.
std::vector<std::string> http_scope_patterns();
std::vector<std::string> opener_scope_patterns();

// "scheme://host[:port]" of a configured URL.
std::string origin_of(std::string_view url);

}  // namespace lumora::config
