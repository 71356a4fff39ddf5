#pragma once
#include <gtk/gtk.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/gobject_ptr.hpp"

namespace lumora {

// Speaks a short text through the desktop's screen reader: an invisible label in the window,
// exposed as a notification, shown for a moment with the text. Screen readers present a
// notification as it appears wherever focus is; the web view's own live regions are not spoken by
// every screen reader.
class Announcer {
 public:
  // Longer texts are cut (at a character boundary): an announcement is a line, not a page.
  static constexpr std::size_t kMaxBytes = 1000;
  static constexpr guint kShownMs = 1500;

  Announcer();
  ~Announcer();
  Announcer(const Announcer&) = delete;
  Announcer& operator=(const Announcer&) = delete;

  // The widget to put over the web view (a GtkOverlay child).
  GtkWidget* widget() const { return label_.get(); }

  // Shows the text as a new notification; an empty (or invalid UTF-8) text does nothing.
  bool announce(std::string_view text);

  // The text as it will be announced: valid UTF-8, at most kMaxBytes, single spaces for line
  // breaks.
  static std::string bounded(std::string_view text);

 private:
  static gboolean on_hide(gpointer self);

  GObjectPtr<GtkWidget> label_;
  guint hide_source_ = 0;
};

}  // namespace lumora
