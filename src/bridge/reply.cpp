/*
 * Delivers one bridge call's answer through its sink: results as JSON text, raw bytes as base64
 * under a marker key. Answers go through send, which runs the sink at most once.
 */
#include "bridge/reply.hpp"

#include <glib.h>

namespace lumora::bridge {

Reply::~Reply() {
  if (sink_) send(false, "the command gave no answer");
}

void Reply::send(bool ok, std::string payload) {
  if (!sink_) return;
  // The sink is taken out before it runs, so a later answer or the destructor sees the reply as
  // answered.
  auto sink = std::move(sink_);
  sink_ = nullptr;
  sink(ok, std::move(payload));
}

void Reply::ok(const nlohmann::json& value) {
  send(true, value.dump());
}

void Reply::ok_bytes(std::span<const std::uint8_t> bytes) {
  gchar* b64 = g_base64_encode(bytes.data(), bytes.size());
  nlohmann::json wrapped = {{"__lumoraBytes", b64}};
  g_free(b64);
  send(true, wrapped.dump());
}

void Reply::error(std::string text) {
  send(false, std::move(text));
}

}  // namespace lumora::bridge
