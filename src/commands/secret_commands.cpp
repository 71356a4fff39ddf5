/*
 * Connects the three secret commands to the platform keychain. Each command reads its string
 * arguments, starts the keychain call and returns before any answer exists. The reply is moved
 * into a shared pointer held by the completion callback, which keeps it alive until the keychain
 * finishes. Save and delete share one error-or-ok answer, while load also tells a missing item
 * apart from stored text.
 */
#include "commands/secret_commands.hpp"

#include <glib.h>

#include <memory>

namespace lumora {

namespace {

// The keychain answers later; the reply goes with the request.
std::shared_ptr<bridge::Reply> take(bridge::Reply& reply) {
  // After this move, only the returned pointer should answer the call; the caller's reply object
  // has been moved from.
  return std::make_shared<bridge::Reply>(std::move(reply));
}

// Any error text ends the call as an error; an empty optional answers ok with no value.
void answer_done(const std::shared_ptr<bridge::Reply>& reply, std::optional<std::string> error) {
  if (error) {
    reply->error(std::move(*error));
  } else {
    reply->ok();
  }
}

}  // namespace

void secret_save(platform::Keychain& keychain, const bridge::Invocation& call,
                 bridge::Reply& reply) {
  const auto key = bridge::string_arg(call, "key");
  const auto value = bridge::string_arg(call, "value");
  keychain.save(key, value, [reply = take(reply)](std::optional<std::string> error) {
    answer_done(reply, std::move(error));
  });
}

void secret_load(platform::Keychain& keychain, const bridge::Invocation& call,
                 bridge::Reply& reply) {
  const auto key = bridge::string_arg(call, "key");
  keychain.load(key, [reply = take(reply)](std::optional<std::string> error,
                                           std::optional<std::string> value) {
    // The order matters: an error wins over any value, and no error with no value means there is
    // no such item, answered as null rather than as an error.
    if (error) {
      reply->error(std::move(*error));
    } else if (!value) {
      reply->ok(nullptr);
    } else if (!g_utf8_validate(value->data(), static_cast<gssize>(value->size()), nullptr)) {
      // Stored by another program; it cannot cross the bridge as text.
      reply->error("the keychain item does not hold UTF-8 text");
    } else {
      // Reached only after the value passed the UTF-8 check, so the text can be sent as it is.
      reply->ok(*value);
    }
  });
}

void secret_delete(platform::Keychain& keychain, const bridge::Invocation& call,
                   bridge::Reply& reply) {
  const auto key = bridge::string_arg(call, "key");
  keychain.remove(key, [reply = take(reply)](std::optional<std::string> error) {
    answer_done(reply, std::move(error));
  });
}

}  // namespace lumora
