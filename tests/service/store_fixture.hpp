// An in-memory store with a recording event sink, for the rule tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "chat_store.hpp"
#include "crypto_util.hpp"

namespace lumora::service::testing_support {

// Keeps every published event in order, and records each revocation as a member-topic pair, with
// "*" standing for all of a member's topics.
struct RecordingSink : EventSink {
  struct Event {
    std::string topic, event;
    nlohmann::json payload;
  };
  std::vector<Event> events;
  std::vector<std::pair<std::string, std::string>> revoked;
  void publish(const std::string& topic, const std::string& event,
               const nlohmann::json& payload) override {
    events.push_back({topic, event, payload});
  }
  void revoke(const std::string& member_id, const std::string& topic) override {
    revoked.emplace_back(member_id, topic);
  }
  void revoke_member(const std::string& member_id) override {
    revoked.emplace_back(member_id, "*");
  }
  // Counts events by name across all topics.
  std::size_t count(const std::string& event) const {
    std::size_t n = 0;
    for (const auto& e : events) n += e.event == event;
    return n;
  }
};

class StoreTest : public ::testing::Test {
 protected:
  // crypto_init runs before any store call, and the sink is attached so that every store event is
  // recorded.
  StoreTest() {
    crypto_init();
    store.set_events(&sink);
  }

  std::string join(const std::string& nickname) { return store.create_member(nickname); }

  Answer send(const std::string& me, nlohmann::json body) {
    // Each message gets a distinct client_msg_id, c-1, c-2 and so on, per fixture, unless the body
    // already has one.
    if (!body.contains("client_msg_id")) body["client_msg_id"] = "c-" + std::to_string(++cmid_);
    return store.send_message(me, body);
  }
  std::int64_t send_seq(const std::string& me, const std::string& text,
                        const std::optional<std::string>& room = std::nullopt) {
    nlohmann::json body = {{"content", text}};
    if (room) body["room_id"] = *room;
    const Answer a = send(me, body);
    EXPECT_EQ(a.status, 200) << a.body.dump();
    // Answers -1 when the reply has no seq, after the status check has already failed.
    return a.body.value("seq", std::int64_t{-1});
  }
  std::string desktop_token(const std::string& member_id) {
    // Issues a ticket for the member and exchanges it at once. Answers an empty string when no
    // desktop_jwt comes back.
    return store.exchange_ticket(store.issue_ticket(member_id)).body.value("desktop_jwt", "");
  }

  // db, clock, config and signer are declared before store, so they are constructed first and are
  // ready when store is built with them.
  Database db{":memory:"};
  Clock clock;
  ServiceConfig config;
  TokenSigner signer{"test-signing-key"};
  ChatStore store{db, clock, config, signer};
  RecordingSink sink;

 private:
  int cmid_ = 0;
};

}  // namespace lumora::service::testing_support
