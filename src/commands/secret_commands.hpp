#pragma once
#include "bridge/invocation.hpp"
#include "bridge/reply.hpp"
#include "platform/keychain.hpp"

namespace lumora {

// "secret_save" {key, value}: stores value as the password of the item (service, account = key).
void secret_save(platform::Keychain& keychain, const bridge::Invocation& call,
                 bridge::Reply& reply);
// "secret_load" {key}: the stored text, or null when there is no such item.
void secret_load(platform::Keychain& keychain, const bridge::Invocation& call,
                 bridge::Reply& reply);
// "secret_delete" {key}: removes the item; a missing item counts as removed.
void secret_delete(platform::Keychain& keychain, const bridge::Invocation& call,
                   bridge::Reply& reply);

}  // namespace lumora
