#include "shell/announcer.hpp"

#include "platform/callback_guard.hpp"

namespace lumora {

Announcer::Announcer() : label_(GTK_WIDGET(g_object_ref_sink(gtk_label_new("")))) {
  GtkWidget* label = label_.get();
  // Never seen and never in the way: no paint, no pointer, no focus; shown only by announce().
  gtk_widget_set_opacity(label, 0.0);
  gtk_widget_set_halign(label, GTK_ALIGN_START);
  gtk_widget_set_valign(label, GTK_ALIGN_START);
  gtk_widget_set_can_focus(label, FALSE);
  gtk_widget_set_no_show_all(label, TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 1);
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
  atk_object_set_role(gtk_widget_get_accessible(label), ATK_ROLE_NOTIFICATION);
}

Announcer::~Announcer() {
  if (hide_source_ != 0) g_source_remove(hide_source_);
}

std::string Announcer::bounded(std::string_view text) {
  std::string out;
  const char* end = nullptr;
  // Only the valid start of the text; the page never sends invalid text, but nothing is trusted.
  g_utf8_validate(text.data(), static_cast<gssize>(text.size()), &end);
  std::string_view valid = text.substr(0, static_cast<std::size_t>(end - text.data()));
  for (std::size_t at = 0; at < valid.size();) {
    const char* next = g_utf8_next_char(valid.data() + at);
    std::size_t length = static_cast<std::size_t>(next - (valid.data() + at));
    if (out.size() + length > kMaxBytes) break;
    char c = valid[at];
    if (c == '\n' || c == '\r' || c == '\t') {
      out.push_back(' ');
    } else {
      out.append(valid.substr(at, length));
    }
    at += length;
  }
  return out;
}

bool Announcer::announce(std::string_view text) {
  std::string line = bounded(text);
  if (line.empty()) return false;
  GtkWidget* label = label_.get();
  // Hidden first, so that the same text twice is a new appearance each time.
  gtk_widget_hide(label);
  gtk_label_set_text(GTK_LABEL(label), line.c_str());
  atk_object_set_name(gtk_widget_get_accessible(label), line.c_str());
  gtk_widget_show(label);
  if (hide_source_ != 0) g_source_remove(hide_source_);
  hide_source_ = g_timeout_add(kShownMs, &Announcer::on_hide, this);
  return true;
}

gboolean Announcer::on_hide(gpointer self) {
  platform::guard_callback("announcer", [&] {
    auto* announcer = static_cast<Announcer*>(self);
    announcer->hide_source_ = 0;
    gtk_widget_hide(announcer->label_.get());
  });
  return G_SOURCE_REMOVE;
}

}  // namespace lumora
