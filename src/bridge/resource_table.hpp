#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace lumora::bridge {

// A shell-side object that the page holds by an integer id (an HTTP request, a response body).
class Resource {
 public:
  virtual ~Resource() = default;
  // Releases what the object holds (cancels its work); runs once, when the table lets it go.
  virtual void close() {}
};

// The resources the page holds, by id. Ids are never reused within a run, so a stale id from
// the page can never reach a newer object.
class ResourceTable {
 public:
  using Rid = std::uint32_t;

  Rid add(std::shared_ptr<Resource> resource);
  std::shared_ptr<Resource> get(Rid rid) const;
  template <typename T>
  std::shared_ptr<T> get_as(Rid rid) const {
    return std::dynamic_pointer_cast<T>(get(rid));
  }
  // Removes the entry without closing it; nothing when there is none.
  std::shared_ptr<Resource> take(Rid rid);
  // Removes and closes; false when there was no such resource.
  bool close(Rid rid);
  // Removes and closes every resource: a page that goes away reads none of what it held.
  void close_all();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<Rid, std::shared_ptr<Resource>> entries_;
  Rid next_ = 1;
};

}  // namespace lumora::bridge
