/*
 * Keeps page-held shell objects in a mutex-guarded map keyed by increasing ids. Lookups hand out
 * shared pointers, so an object outlives its removal while a caller still holds it. take removes
 * without closing. close and close_all remove first and then call Resource::close outside the
 * lock.
 */
#include "bridge/resource_table.hpp"

namespace lumora::bridge {

ResourceTable::Rid ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mutex_);
  // Ids come from a counter that only increments, starting at 1.
  Rid rid = next_++;
  entries_.emplace(rid, std::move(resource));
  return rid;
}

std::shared_ptr<Resource> ResourceTable::get(Rid rid) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(rid);
  return it == entries_.end() ? nullptr : it->second;
}

std::shared_ptr<Resource> ResourceTable::take(Rid rid) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(rid);
  if (it == entries_.end()) return nullptr;
  auto resource = std::move(it->second);
  entries_.erase(it);
  return resource;
}

bool ResourceTable::close(Rid rid) {
  // Closed outside the lock: closing may cancel work whose completion looks at the table.
  auto resource = take(rid);
  if (!resource) return false;
  resource->close();
  return true;
}

void ResourceTable::close_all() {
  std::map<Rid, std::shared_ptr<Resource>> closing;
  {
    std::lock_guard lock(mutex_);
    // The swap empties the table under the lock in one step. Closing afterwards means a close that
    // locks the table again does not deadlock on the non-recursive mutex_.
    closing.swap(entries_);
  }
  for (auto& [rid, resource] : closing) resource->close();
}

std::size_t ResourceTable::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace lumora::bridge
