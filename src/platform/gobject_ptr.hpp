/*
 * GObjectPtr holds one GObject reference. It takes over the reference it is built from, adds one
 * per copy and drops it on destruction. GErrorHolder frees a GError that a call filled through
 * out().
 */
#pragma once
#include <glib-object.h>

#include <utility>

namespace lumora {

// Owns one reference to a GObject.
template <typename T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Adopts the caller's reference without adding one, so pass only a pointer whose reference is
  // being handed over.
  explicit GObjectPtr(T* object) : object_(object) {}
  GObjectPtr(const GObjectPtr& other) : object_(other.object_) {
    if (object_) g_object_ref(object_);
  }
  GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  // The argument is taken by value, so copy and move assignment share one path and self-assignment
  // only swaps with a copy.
  GObjectPtr& operator=(GObjectPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GObjectPtr() {
    if (object_) g_object_unref(object_);
  }
  T* get() const { return object_; }
  T* release() { return std::exchange(object_, nullptr); }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

// Owns a GError, for calls that report through one.
class GErrorHolder {
 public:
  GErrorHolder() = default;
  GErrorHolder(const GErrorHolder&) = delete;
  GErrorHolder& operator=(const GErrorHolder&) = delete;
  ~GErrorHolder() {
    if (error_) g_error_free(error_);
  }
  GError** out() { return &error_; }
  // Falls back to a fixed text when the call failed without filling the error.
  const char* message() const { return error_ ? error_->message : "unknown error"; }
  explicit operator bool() const { return error_ != nullptr; }

 private:
  GError* error_ = nullptr;
};

}  // namespace lumora
