/*
 * Turns a page argument into its channel's callback id and sends that callback numbered records.
 * Each send takes the next index, and end sends a single marker carrying the index after the last
 * message: after messages 0, 1 and 2, the marker carries 3.
 */
#include "plugins/updater_channel.hpp"

#include <charconv>
#include <string>
#include <string_view>

namespace lumora {

std::optional<std::uint64_t> ProgressChannel::parse(const nlohmann::json& value) {
  constexpr std::string_view kPrefix = "__CHANNEL__:";
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  if (!std::string_view(text).starts_with(kPrefix) || text.size() == kPrefix.size()) {
    return std::nullopt;
  }
  std::uint64_t id = 0;
  const char* first = text.data() + kPrefix.size();
  const char* last = text.data() + text.size();
  auto [end, ec] = std::from_chars(first, last, id);
  // The id is rejected if text follows the digits, if there is a sign or space, or if the value is
  // too large for 64 bits, so "__CHANNEL__:12x" gives nothing.
  if (ec != std::errc() || end != last) return std::nullopt;
  return id;
}

void ProgressChannel::send(const nlohmann::json& message) {
  if (ended_) return;
  deliver_(callback_, {{"index", next_index_++}, {"message", message}});
}

void ProgressChannel::end() {
  if (ended_) return;
  ended_ = true;
  deliver_(callback_, {{"index", next_index_}, {"end", true}});
}

}  // namespace lumora
