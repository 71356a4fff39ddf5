/*
 * Keeps each open socket with the channels it has joined, and answers the frames it receives.
 * receive parses a frame and routes it to heartbeat, join, leave or token refresh. join checks the
 * topic prefix, the private flag, the token and the store's room access before recording a
 * Channel. Every outgoing frame goes through send, which picks the object or array form per
 * socket. publish, revoke, revoke_member and sweep walk all sockets and feed or close the matching
 * channels; sweep uses the expiry stored at join or token refresh.
 */
#include "realtime_hub.hpp"

#include <vector>

#include "realtime_frame.hpp"
#include "request_fields.hpp"

namespace lumora::service {

using nlohmann::json;

namespace {

constexpr const char* kWirePrefix = "realtime:";
constexpr std::size_t kMaxChannelsPerSocket = 100;

}  // namespace

std::uint64_t RealtimeHub::open(std::shared_ptr<RealtimeConnection> conn, const std::string& vsn) {
  const std::uint64_t id = next_id_++;
  // Ids count up from 1 and are not reused, so a stale id in receive or closed finds nothing.
  conns_[id] = Conn{std::move(conn), vsn == "1.0.0", {}};
  return id;
}

void RealtimeHub::closed(std::uint64_t id) {
  conns_.erase(id);
}

void RealtimeHub::drop_all() {
  // The map is moved out before closing. If close calls back into closed, that erase works on the
  // emptied member and not on the map being iterated.
  auto conns = std::move(conns_);
  conns_.clear();
  for (auto& [id, c] : conns) c.transport->close(1001, "going away");
}

void RealtimeHub::send(Conn& c, const json& join_ref, const json& ref, const std::string& topic,
                       const std::string& event, const json& payload) {
  json frame;
  if (c.objects) {
    frame = {{"topic", topic},
             {"event", event},
             {"payload", payload},
             {"ref", ref},
             {"join_ref", join_ref}};
  } else {
    frame = json::array({join_ref, ref, topic, event, payload});
  }
  c.transport->send_text(frame.dump());
}

void RealtimeHub::reply(Conn& c, const json& join_ref, const json& ref, const std::string& topic,
                        bool ok, const json& response) {
  send(c, join_ref, ref, topic, "phx_reply",
       {{"status", ok ? "ok" : "error"}, {"response", response}});
}

void RealtimeHub::join(Conn& c, const json& join_ref, const json& ref, const std::string& topic,
                       const json& payload) {
  const auto refuse = [&](const std::string& why) {
    // Erasing first means a refused re-join of a topic also drops the channel joined before.
    c.channels.erase(topic);
    reply(c, join_ref, ref, topic, false, {{"reason", "Unauthorized: " + why}});
  };
  if (topic.rfind(kWirePrefix, 0) != 0) return refuse("unknown topic");
  const json* config = field(payload, "config");
  if (!config || bool_field(*config, "private") != true) {
    return refuse("chat channels are private");
  }
  const std::string* token = string_field(payload, "access_token");
  std::int64_t expires_ms = 0;
  const auto member =
      token && token->size() <= 4096 ? store_.realtime_member(*token, &expires_ms) : std::nullopt;
  if (!member) return refuse("invalid or expired access token");
  // The store sees the topic without the prefix: "realtime:chat:global" is checked as
  // "chat:global".
  if (!store_.may_join_topic(*member, topic.substr(std::string(kWirePrefix).size()))) {
    return refuse("you do not have access to this room");
  }
  // A later join of the same topic replaces the earlier one; a socket holds a bounded number.
  if (!c.channels.count(topic) && c.channels.size() >= kMaxChannelsPerSocket) {
    return refuse("too many channels");
  }
  // Without a join_ref the ref stands in, so later closes on this channel still carry one.
  c.channels[topic] = Channel{join_ref.is_null() ? ref : join_ref, *member, expires_ms};
  reply(c, join_ref, ref, topic, true, {{"postgres_changes", json::array()}});
}

void RealtimeHub::receive(std::uint64_t id, const std::string& text) {
  const auto it = conns_.find(id);
  if (it == conns_.end()) return;
  Conn& c = it->second;
  auto frame = parse_realtime_frame(text);
  if (!frame) return;  // not a frame of this protocol; nothing sensible to answer
  const json& join_ref = frame->join_ref;
  const json& ref = frame->ref;
  const json& payload = frame->payload;
  const std::string& t = frame->topic;
  const std::string& e = frame->event;
  // Heartbeats answer with a null join_ref and need no joined channel.
  if (t == "phoenix" && e == "heartbeat") return reply(c, nullptr, ref, t, true, json::object());
  if (e == "phx_join") return join(c, join_ref, ref, t, payload);
  if (e == "phx_leave") {
    c.channels.erase(t);
    return reply(c, join_ref, ref, t, true, json::object());
  }
  const auto ch = c.channels.find(t);
  if (ch == c.channels.end()) {
    // Frames without a ref get no answer.
    if (!ref.is_null()) reply(c, join_ref, ref, t, false, {{"reason", "unmatched topic"}});
    return;
  }
  if (e == "access_token") {
    const std::string* token = string_field(payload, "access_token");
    std::int64_t expires_ms = 0;
    const auto member =
        token && token->size() <= 4096 ? store_.realtime_member(*token, &expires_ms) : std::nullopt;
    // A token of another member or no valid token ends the channel; the client re-joins.
    if (!member || *member != ch->second.member_id) {
      send(c, ch->second.join_ref, nullptr, t, "phx_close", json::object());
      c.channels.erase(ch);
    } else {
      // A fresh token of the same member only moves the expiry that sweep checks.
      ch->second.expires_ms = expires_ms;
    }
    return;
  }
  // Members never broadcast through the socket: every event comes from stored changes.
  if (!ref.is_null()) reply(c, join_ref, ref, t, true, json::object());
}

void RealtimeHub::sweep() {
  const std::int64_t now = store_.clock().now_ms();
  for (auto& [id, c] : conns_) {
    for (auto it = c.channels.begin(); it != c.channels.end();) {
      // A channel stays only while its expiry is strictly later than now: expires_ms 1000 at now
      // 1000 is closed.
      if (it->second.expires_ms > now) {
        ++it;
        continue;
      }
      // The system error goes out before phx_close, so the client gets the reason before the
      // channel ends.
      send(c, it->second.join_ref, nullptr, it->first, "system",
           {{"extension", "system"}, {"status", "error"}, {"message", "Token has expired"}});
      send(c, it->second.join_ref, nullptr, it->first, "phx_close", json::object());
      it = c.channels.erase(it);
    }
  }
}

void RealtimeHub::publish(const std::string& topic, const std::string& event, const json& payload) {
  const std::string wire = kWirePrefix + topic;
  const json body = {{"type", "broadcast"}, {"event", event}, {"payload", payload}};
  for (auto& [id, c] : conns_) {
    // Broadcasts carry null refs, since they answer no client frame.
    if (c.channels.count(wire)) send(c, nullptr, nullptr, wire, "broadcast", body);
  }
}

void RealtimeHub::revoke(const std::string& member_id, const std::string& topic) {
  const std::string wire = kWirePrefix + topic;
  for (auto& [id, c] : conns_) {
    const auto ch = c.channels.find(wire);
    // A socket holds at most one channel per topic, so this sends at most one close per socket,
    // and only when that channel belongs to member_id.
    if (ch != c.channels.end() && ch->second.member_id == member_id) {
      send(c, ch->second.join_ref, nullptr, wire, "phx_close", json::object());
      c.channels.erase(ch);
    }
  }
}

void RealtimeHub::revoke_member(const std::string& member_id) {
  for (auto& [id, c] : conns_) {
    // erase returns the next iterator, so the loop advances by itself only on channels it keeps.
    for (auto it = c.channels.begin(); it != c.channels.end();) {
      if (it->second.member_id != member_id) {
        ++it;
        continue;
      }
      send(c, it->second.join_ref, nullptr, it->first, "phx_close", json::object());
      it = c.channels.erase(it);
    }
  }
}

}  // namespace lumora::service
