// Fuzzes the service's reading of what arrives from outside: request bodies (bounded JSON and
// the typed field readers every endpoint uses) and realtime frames. Nothing may crash, recurse
// past the nesting limit or read past a value; a frame that comes out must be well-formed.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bounded_json.hpp"
#include "realtime_frame.hpp"
#include "request_fields.hpp"

using namespace lumora::service;
using nlohmann::json;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

int depth_of(const json& v) {
  int deepest = 0;
  if (v.is_structured()) {
    for (const auto& child : v) deepest = std::max(deepest, depth_of(child));
    return deepest + 1;
  }
  return 0;
}

constexpr const char* kKeys[] = {"ticket", "content", "media",   "reply_to", "seq",     "path",
                                 "blur",   "width",   "room_id", "count",    "nickname"};

void read_fields(const json& body) {
  for (const char* key : kKeys) {
    if (const std::string* s = string_field(body, key)) {
      (void)utf16_length(*s);
      (void)utf16_prefix(*s, 80);
      (void)valid_nickname(*s);
    }
    (void)int_field(body, key);
    (void)bool_field(body, key);
    (void)optional_string(body, key);
    if (const json* v = field(body, key); v && v->is_array()) {
      for (const auto& entry : *v) read_fields(entry);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto body = parse_bounded_json(text)) {
    check(depth_of(*body) <= kMaxJsonDepth);
    read_fields(*body);
  }
  if (const auto frame = parse_realtime_frame(text)) {
    check(!frame->topic.empty() && frame->topic.size() <= 256);
    check(!frame->event.empty() && frame->event.size() <= 64);
    check(frame->payload.is_object());
    check(frame->ref.is_null() || frame->ref.is_string());
    check(frame->join_ref.is_null() || frame->join_ref.is_string());
    read_fields(frame->payload);
  }
  return 0;
}
