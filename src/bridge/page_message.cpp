/*
 * Creates the per-window random bridge key and turns a page's posted JSON text into an Invocation.
 * The checks run in a fixed order: the size bound, bounded parsing into an object, the key match,
 * and then a string "cmd". Only after all of them pass is the call built, with the window label
 * the caller gives. A missing or non-object "args" leaves the default empty object.
 */
#include "bridge/page_message.hpp"

#include <sodium.h>

#include <array>
#include <stdexcept>

#include "platform/bounded_json.hpp"

namespace lumora::bridge {

std::string new_page_key() {
  // A negative result means the library, and with it randombytes_buf, cannot be used.
  if (sodium_init() < 0) throw std::runtime_error("the cryptography library cannot start");
  std::array<unsigned char, 16> raw{};
  randombytes_buf(raw.data(), raw.size());
  // 16 random bytes become 32 hex digits; the 33rd char holds the terminator sodium_bin2hex writes
  // and is left out of the returned string.
  std::array<char, 33> hex{};
  sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
  return std::string(hex.data(), 32);
}

Invocation read_page_message(std::string_view json_text, std::string_view key,
                             const std::string& label) {
  // The size is checked before parsing, so an oversized text never reaches the parser.
  if (json_text.size() > kMaxPageMessageBytes)
    throw std::invalid_argument("bridge message too large");
  auto parsed = platform::parse_bounded_json(json_text);
  if (parsed.is_discarded() || !parsed.is_object()) {
    throw std::invalid_argument("malformed bridge message");
  }
  auto sent_key = parsed.find("key");
  // An empty window key refuses every message. The length is compared first because sodium_memcmp
  // compares a fixed count. That comparison runs in constant time, so timing does not show how
  // many leading characters matched.
  if (key.empty() || sent_key == parsed.end() || !sent_key->is_string() ||
      sent_key->get_ref<const std::string&>().size() != key.size() ||
      sodium_memcmp(sent_key->get_ref<const std::string&>().data(), key.data(), key.size()) != 0) {
    throw std::invalid_argument("bridge calls are accepted only from the program's own page");
  }
  auto cmd = parsed.find("cmd");
  if (cmd == parsed.end() || !cmd->is_string()) {
    throw std::invalid_argument("malformed bridge message");
  }
  Invocation call;
  call.window_label = label;
  call.command = cmd->get<std::string>();
  // The "args" value is moved out, since parsed is not used after this.
  if (auto args = parsed.find("args"); args != parsed.end() && args->is_object()) {
    call.args = std::move(*args);
  }
  return call;
}

}  // namespace lumora::bridge
