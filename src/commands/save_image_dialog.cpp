/*
 * Lets the user pick where to save picture bytes sent by the page, then writes them on a separate
 * thread. Both arguments are read before the dialog opens, so a bad argument throws with the reply
 * untouched. The reply then moves into a shared pointer that the dialog callback and the writer
 * thread keep alive. Cancelling resolves the call with false, a failed dialog or write with the
 * error text, and a finished write with true.
 */
#include "commands/save_image_dialog.hpp"

#include <memory>
#include <thread>

#include "commands/byte_array_arg.hpp"
#include "platform/callback_guard.hpp"

namespace lumora {

void save_image_dialog(platform::SaveDialog& dialog, GtkWindow* parent,
                       const bridge::Invocation& call, bridge::Reply& reply) {
  // The bytes are shared and const, so the detached writer can keep them after this function and
  // the dialog callback return.
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(byte_array_arg(call, "bytes"));
  platform::SaveDialogRequest request;
  request.parent = parent;
  request.suggested_name = bridge::string_arg(call, "suggestedName");
  request.filters = {{"이미지", {"jpg", "jpeg", "png"}}};
  // From here the answer belongs to pending, which the dialog callback keeps alive beyond this
  // function.
  auto pending = std::make_shared<bridge::Reply>(std::move(reply));
  dialog.choose(request, [pending, bytes](platform::SaveDialogChoice choice) {
    switch (choice.kind) {
      case platform::SaveDialogChoice::Kind::Cancelled:
        pending->ok(false);
        return;
      case platform::SaveDialogChoice::Kind::Failed:
        pending->error(std::move(choice.error));
        return;
      case platform::SaveDialogChoice::Kind::Chosen:
        break;
    }
    // Writing a large picture to a slow disk must not hold up the window.
    std::thread([pending, bytes, path = std::move(choice.path)] {
      platform::guard_callback("save dialog", [&] {
        if (auto error = platform::write_file(path, *bytes)) {
          pending->error(std::move(*error));
        } else {
          pending->ok(true);
        }
      });
    }).detach();
  });
}

}  // namespace lumora
