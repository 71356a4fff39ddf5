#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumora::bridge {

// Whom an event is for, or what a listener listens to.
struct EventTarget {
  enum class Kind { Any, AnyLabel, Window };
  Kind kind = Kind::Any;
  std::string label;

  // { "kind": "Any" } | { "kind": "AnyLabel", "label" } | { "kind": "Window", "label" }, or a plain
  // label. Throws std::invalid_argument for anything else.
  static EventTarget from_json(const nlohmann::json& value);
};

// Listeners registered by pages, and delivery of emitted events to them.
class EventBus {
 public:
  // Calls a page callback: window label of the page, callback id, event record.
  using Deliver = std::function<void(const std::string& window, std::uint64_t handler,
                                     const nlohmann::json& record)>;

  void set_deliver(Deliver deliver) { deliver_ = std::move(deliver); }

  std::uint64_t listen(std::string window, std::string event, EventTarget target,
                       std::uint64_t handler);
  void unlisten(std::string_view event, std::uint64_t id);
  // Drops the listeners of a page that is gone or reloading.
  void forget_window(std::string_view window);

  // Delivers { event, id, payload } to every matching listener; returns how many got it.
  std::size_t emit(std::string_view event, const nlohmann::json& payload,
                   const EventTarget& target = {});
  bool has_listener(std::string_view event, const EventTarget& target = {}) const;

 private:
  struct Listener {
    std::uint64_t id;
    std::string window;
    std::string event;
    EventTarget target;
    std::uint64_t handler;
  };
  static bool reaches(const Listener& listener, const EventTarget& target);

  std::vector<Listener> listeners_;
  std::uint64_t next_id_ = 1;
  Deliver deliver_;
};

}  // namespace lumora::bridge
