/*
 * Answers "close" of the "resources" group by releasing one resource-table entry by id.
 */
#include "shell/resource_commands.hpp"

#include <cstdint>
#include <string>

namespace lumora {

bool ResourceCommands::handle(App&, std::string_view command, const bridge::Invocation& call,
                              bridge::Reply& reply) {
  if (command != "close") return false;
  auto rid = bridge::int_arg(call, "rid");
  // Ids outside 0..UINT32_MAX fail before the cast that would wrap them.
  if (rid < 0 || rid > UINT32_MAX || !table_.close(static_cast<bridge::ResourceTable::Rid>(rid))) {
    reply.error("resource id " + std::to_string(rid) + " is invalid");
    return true;
  }
  reply.ok();
  return true;
}

}  // namespace lumora
