/*
 * Keeps the listeners that pages register and routes emitted events to them through a delivery
 * callback set by the owner. Each listener has its own id, window, event name and target. emit and
 * has_listener share the matching rule in reaches, and emit hands each match a record of the
 * event, the listener id and the payload.
 */
#include "bridge/event_bus.hpp"

#include <algorithm>
#include <stdexcept>

namespace lumora::bridge {

EventTarget EventTarget::from_json(const nlohmann::json& value) {
  // null means Any and a bare string means AnyLabel; the Webview kinds are folded into Window.
  // Every kind other than Any requires a string label.
  if (value.is_null()) return {};
  if (value.is_string()) return {Kind::AnyLabel, value.get<std::string>()};
  if (!value.is_object() || !value.contains("kind") || !value["kind"].is_string()) {
    throw std::invalid_argument("invalid event target");
  }
  auto kind = value["kind"].get<std::string>();
  if (kind == "Any") return {};
  auto label = value.value("label", nlohmann::json());
  if (!label.is_string()) throw std::invalid_argument("event target without label");
  if (kind == "AnyLabel") return {Kind::AnyLabel, label.get<std::string>()};
  if (kind == "Window" || kind == "Webview" || kind == "WebviewWindow") {
    return {Kind::Window, label.get<std::string>()};
  }
  throw std::invalid_argument("unknown event target kind " + kind);
}

std::uint64_t EventBus::listen(std::string window, std::string event, EventTarget target,
                               std::uint64_t handler) {
  // Ids start at 1 and only grow, so a removed id is never handed out again.
  std::uint64_t id = next_id_++;
  listeners_.push_back({id, std::move(window), std::move(event), std::move(target), handler});
  return id;
}

void EventBus::unlisten(std::string_view event, std::uint64_t id) {
  // Removes nothing unless both the id and the event name match.
  std::erase_if(listeners_, [&](const Listener& l) { return l.id == id && l.event == event; });
}

void EventBus::forget_window(std::string_view window) {
  std::erase_if(listeners_, [&](const Listener& l) { return l.window == window; });
}

// A listener for any target hears everything; one tied to a label hears events for everyone and
// events for its label.
bool EventBus::reaches(const Listener& listener, const EventTarget& target) {
  if (listener.target.kind == EventTarget::Kind::Any || target.kind == EventTarget::Kind::Any) {
    return true;
  }
  // Window and AnyLabel are matched alike, by label only.
  return listener.target.label == target.label;
}

std::size_t EventBus::emit(std::string_view event, const nlohmann::json& payload,
                           const EventTarget& target) {
  // Copy first: a handler may unlisten while we deliver.
  std::vector<Listener> matching;
  // Matches are counted even when no deliver_ is set, so the return value is the number of
  // matching listeners, not the number of calls made.
  std::copy_if(listeners_.begin(), listeners_.end(), std::back_inserter(matching),
               [&](const Listener& l) { return l.event == event && reaches(l, target); });
  if (deliver_) {
    for (const auto& l : matching) {
      deliver_(l.window, l.handler, {{"event", event}, {"id", l.id}, {"payload", payload}});
    }
  }
  return matching.size();
}

bool EventBus::has_listener(std::string_view event, const EventTarget& target) const {
  return std::any_of(listeners_.begin(), listeners_.end(),
                     [&](const Listener& l) { return l.event == event && reaches(l, target); });
}

}  // namespace lumora::bridge
