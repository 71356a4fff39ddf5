/*
 * Reports the exception currently being handled as one line on standard error, rethrowing it to
 * tell a std::exception from anything else.
 */
#include "platform/callback_guard.hpp"

#include <cstdio>
#include <exception>

namespace lumora::platform {

void report_escaped_exception(const char* where) noexcept {
  try {
    throw;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[%s] unexpected failure: %s\n", where, e.what());
  } catch (...) {
    std::fprintf(stderr, "[%s] unexpected failure\n", where);
  }
}

}  // namespace lumora::platform
