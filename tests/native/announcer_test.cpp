#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "shell/announcer.hpp"

namespace lumora {
namespace {

TEST(Announcer, BoundsTheText) {
  EXPECT_EQ(Announcer::bounded("달빛: 안녕\n하세요\t!"), "달빛: 안녕 하세요 !");
  EXPECT_EQ(Announcer::bounded(""), "");
  // Invalid UTF-8: only the valid start is kept.
  EXPECT_EQ(Announcer::bounded(std::string("ok\xff\xfe rest")), "ok");
  // Cut at a character boundary below the limit (Hangul syllables are three bytes).
  std::string long_text;
  for (int i = 0; i < 400; ++i) long_text += "가";
  std::string cut = Announcer::bounded(long_text);
  EXPECT_EQ(cut.size(), Announcer::kMaxBytes - Announcer::kMaxBytes % 3);
  EXPECT_TRUE(g_utf8_validate(cut.data(), static_cast<gssize>(cut.size()), nullptr));
}

// The real toolkit's accessible object: a notification named with the text, shown for a moment.
TEST(Announcer, ShowsANamedNotificationForAMoment) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  Announcer announcer;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* overlay = gtk_overlay_new();
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), announcer.widget());
  gtk_container_add(GTK_CONTAINER(window), overlay);
  gtk_widget_show_all(window);
  AtkObject* accessible = gtk_widget_get_accessible(announcer.widget());
  EXPECT_EQ(atk_object_get_role(accessible), ATK_ROLE_NOTIFICATION);
  EXPECT_FALSE(gtk_widget_get_visible(announcer.widget()));

  EXPECT_FALSE(announcer.announce(""));
  EXPECT_FALSE(gtk_widget_get_visible(announcer.widget()));
  ASSERT_TRUE(announcer.announce("새 메시지, 달빛, 안녕하세요"));
  EXPECT_TRUE(gtk_widget_get_visible(announcer.widget()));
  EXPECT_STREQ(atk_object_get_name(accessible), "새 메시지, 달빛, 안녕하세요");
  EXPECT_FALSE(gtk_widget_get_can_focus(announcer.widget()));

  gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (gtk_widget_get_visible(announcer.widget()) && g_get_monotonic_time() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
  }
  EXPECT_FALSE(gtk_widget_get_visible(announcer.widget()));
  gtk_widget_destroy(window);
}

}  // namespace
}  // namespace lumora
