#pragma once
#include <cstdint>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

namespace lumora {

// A channel the page passed as an argument ("__CHANNEL__:<callback id>"): the shell sends it
// numbered messages { index, message } and finally the end marker { index, end }, which the page
// puts back in order and which ends its callback registration.
class ProgressChannel {
 public:
  // Calls the page callback with a record.
  using Deliver = std::function<void(std::uint64_t callback, const nlohmann::json& record)>;

  // The callback id of a channel argument; nothing when the value is not one.
  static std::optional<std::uint64_t> parse(const nlohmann::json& value);

  ProgressChannel(std::uint64_t callback, Deliver deliver)
      : callback_(callback), deliver_(std::move(deliver)) {}

  void send(const nlohmann::json& message);
  // Sends the end marker once; nothing is sent after it.
  void end();

 private:
  std::uint64_t callback_;
  Deliver deliver_;
  std::uint64_t next_index_ = 0;
  bool ended_ = false;
};

}  // namespace lumora
