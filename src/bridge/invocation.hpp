#pragma once
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumora::bridge {

// One bridge call: the command name as the page sent it, its argument object, and the label of
// the window whose page sent it (taken from the web view, never from the page's own claim).
struct Invocation {
  std::string command;
  nlohmann::json args = nlohmann::json::object();
  std::string window_label;
};

// "plugin:ns|cmd" → {ns, cmd}; empty namespace for bare names.
struct CommandName {
  std::string_view plugin;
  std::string_view command;
};
CommandName split_command(std::string_view name);

// Argument access that rejects missing or ill-typed keys with the bridge's argument error,
// naming the command and the key.
class ArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
std::string string_arg(const Invocation& call, std::string_view key);
std::int64_t int_arg(const Invocation& call, std::string_view key);

}  // namespace lumora::bridge
