// Wall clock with an offset that the admin API can move forward, so expiry can be tested
// without waiting.
#pragma once

#include <chrono>
#include <cstdint>

namespace lumora::service {

class Clock {
 public:
  std::int64_t now_ms() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() + offset_ms_;
  }
  void advance(std::int64_t ms) { offset_ms_ += ms; }
  std::int64_t offset() const { return offset_ms_; }
  void set_offset(std::int64_t ms) { offset_ms_ = ms; }

 private:
  std::int64_t offset_ms_ = 0;
};

}  // namespace lumora::service
