#pragma once
#include <utility>

namespace lumora::platform {

// Writes what escaped a callback body to standard error, as one line. Call only from a catch block.
void report_escaped_exception(const char* where) noexcept;

// Runs the C++ body of a callback that C code calls (GLib sources and async results, GTK and WebKit
// signals, D-Bus handlers): an exception must never unwind through the C frames below it, so
// whatever escapes the body ends here, is reported, and the callback carries on as if the body had
// done nothing.
template <typename Body>
void guard_callback(const char* where, Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (...) {
    report_escaped_exception(where);
  }
}

// The same for a callback that answers C code: `fallback` when the body fails.
template <typename Result, typename Body>
Result guard_callback(const char* where, Result fallback, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    report_escaped_exception(where);
    return fallback;
  }
}

}  // namespace lumora::platform
