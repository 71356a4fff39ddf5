// The realtime channel protocol spoken by the @supabase/realtime-js client: joins of private
// channels authorised with the realtime token, heartbeats, leaves and server broadcasts.
// Transport-neutral: the HTTP server feeds it text frames and gives it a way to answer.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "chat_store.hpp"
#include "event_sink.hpp"

namespace lumora::service {

class RealtimeConnection {
 public:
  virtual ~RealtimeConnection() = default;
  virtual void send_text(const std::string& frame) = 0;
  virtual void close(int code, const std::string& reason) = 0;
};

class RealtimeHub : public EventSink {
 public:
  explicit RealtimeHub(ChatStore& store) : store_(store) {}

  // vsn is the "vsn" query parameter: "1.0.0" speaks objects, anything else arrays.
  std::uint64_t open(std::shared_ptr<RealtimeConnection> conn, const std::string& vsn);
  void receive(std::uint64_t id, const std::string& frame);
  void closed(std::uint64_t id);
  // Closes every socket (the clients reconnect on their own).
  void drop_all();
  std::size_t connection_count() const { return conns_.size(); }
  // Closes the channels whose access token has expired; the server calls it periodically.
  void sweep();

  void publish(const std::string& topic, const std::string& event,
               const nlohmann::json& payload) override;
  void revoke(const std::string& member_id, const std::string& topic) override;
  void revoke_member(const std::string& member_id) override;

 private:
  struct Channel {
    nlohmann::json join_ref;
    std::string member_id;
    std::int64_t expires_ms = 0;
  };
  struct Conn {
    std::shared_ptr<RealtimeConnection> transport;
    bool objects = false;
    std::map<std::string, Channel> channels;  // by wire topic ("realtime:chat:global")
  };

  void send(Conn& c, const nlohmann::json& join_ref, const nlohmann::json& ref,
            const std::string& topic, const std::string& event, const nlohmann::json& payload);
  void reply(Conn& c, const nlohmann::json& join_ref, const nlohmann::json& ref,
             const std::string& topic, bool ok, const nlohmann::json& response);
  void join(Conn& c, const nlohmann::json& join_ref, const nlohmann::json& ref,
            const std::string& topic, const nlohmann::json& payload);

  ChatStore& store_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Conn> conns_;
};

}  // namespace lumora::service
