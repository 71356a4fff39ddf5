#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

namespace lumora::bridge {

// The answer channel of one bridge call. Exactly one of ok/ok_bytes/error is used; a reply that
// is dropped unanswered rejects the call so the page never waits forever. Any thread may answer:
// the sink is responsible for getting back to the page's thread.
class Reply {
 public:
  // ok == true: payload is the JSON text of the result; false: payload is the error text.
  using Sink = std::function<void(bool ok, std::string payload)>;

  explicit Reply(Sink sink) : sink_(std::move(sink)) {}
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&&) = delete;
  Reply(const Reply&) = delete;
  ~Reply();

  void ok(const nlohmann::json& value = nullptr);
  // Raw bytes: reach the page as an ArrayBuffer.
  void ok_bytes(std::span<const std::uint8_t> bytes);
  void error(std::string text);
  bool answered() const { return !sink_; }

 private:
  void send(bool ok, std::string payload);
  Sink sink_;
};

}  // namespace lumora::bridge
