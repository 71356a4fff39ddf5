/*
 * Tests the tray at four levels: the menu definition as plain data and in build order, the menu
 * and icon-click handlers against a recording set of actions, the RGBA-to-ARGB pixmap conversion,
 * and the live tray on the private session bus. On the bus, a Python script takes the
 * org.kde.StatusNotifierWatcher name and acts as the status-area host, and TrayBusTest queries it
 * through an org.lumora.test.SniHost control interface. Host calls run asynchronously while the
 * default main context is pumped, because the host calls back into the tray before it answers.
 * Other tests cover the XEmbed fallback under trayer and the failure path when there is neither a
 * bus nor a display.
 */
#include <gdk/gdkx.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <optional>
#include <stdexcept>

#include "platform/gobject_ptr.hpp"
#include "platform/status_notifier_item.hpp"
#include "shell/app.hpp"
#include "shell/build_tray.hpp"
#include "shell/tray_menu.hpp"
#include "support/private_session.hpp"

// Last: Xlib defines macros such as None.
#include <gdk/gdkx.h>
#include <gtk/gtkx.h>

namespace lumora {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// --- the menu as data ---

struct Row {
  // Nesting level of the entry: 0 for top-level entries, 1 for the children of a submenu.
  int depth;
  TrayMenuEntry::Kind kind;
  // Points into a string owned elsewhere; it is compared with EXPECT_STREQ, not by pointer.
  const char* id;
  const char* label;
};

// Walks depth-first in pre-order, so each submenu row comes right before its children, which is
// the order a user sees.
void flatten(const std::vector<TrayMenuEntry>& entries, int depth, std::vector<Row>& rows) {
  for (const auto& e : entries) {
    rows.push_back({depth, e.kind, e.id.c_str(), e.label.c_str()});
    flatten(e.children, depth + 1, rows);
  }
}

// Short names so the expected table below fits one entry per line.
constexpr auto kItem = TrayMenuEntry::Kind::Item;
constexpr auto kSep = TrayMenuEntry::Kind::Separator;
constexpr auto kSub = TrayMenuEntry::Kind::Submenu;

// Separators and the submenu header have empty ids; only clickable items carry an id, and those
// ids are what the handlers and the exported menu pass on.
const std::vector<Row> kExpectedMenu = {
    {0, kItem, "open", "열기"},
    {0, kSep, "", ""},
    {0, kSub, "", "알림 일시정지"},
    {1, kItem, "snooze:30m", "30분"},
    {1, kItem, "snooze:1h", "1시간"},
    {1, kItem, "snooze:today", "오늘 하루"},
    {1, kItem, "snooze:untilOn", "다시 켤 때까지"},
    {0, kItem, "snooze:off", "알림 다시 켜기"},
    {0, kSep, "", ""},
    {0, kItem, "logout", "로그아웃"},
    {0, kItem, "quit", "종료"},
};

TEST(TrayMenu, DisplayOrderIdsAndLabels) {
  std::vector<Row> rows;
  flatten(tray_menu(), 0, rows);
  ASSERT_EQ(rows.size(), kExpectedMenu.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].depth, kExpectedMenu[i].depth);
    EXPECT_EQ(rows[i].kind, kExpectedMenu[i].kind);
    EXPECT_STREQ(rows[i].id, kExpectedMenu[i].id);
    EXPECT_STREQ(rows[i].label, kExpectedMenu[i].label);
  }
}

// Separators become "-" and submenus their bracketed label. The expected list shows each submenu's
// children coming before the submenu itself, with both separators last.
TEST(TrayMenu, BuildOrderItemsThenSubmenuThenSeparators) {
  std::vector<std::string> order;
  for (const TrayMenuEntry* e : tray_menu_build_order(tray_menu())) {
    // A submenu is keyed by its label because its id is empty.
    order.push_back(e->kind == kSep ? "-" : e->kind == kSub ? "[" + e->label + "]" : e->id);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"open", "snooze:30m", "snooze:1h", "snooze:today",
                                             "snooze:untilOn", "[알림 일시정지]", "snooze:off",
                                             "logout", "quit", "-", "-"}));
}

// --- the two handlers ---

struct Recorder {
  int shown = 0;
  int quit = 0;
  std::vector<json> emitted;
  // The order is show, quit, emit, which is the order TrayActions takes its callbacks in; each
  // callback only counts or records.
  TrayActions actions() {
    return {[this] { ++shown; }, [this] { ++quit; },
            [this](const json& payload) { emitted.push_back(payload); }};
  }
};

TEST(TrayHandlers, MenuChoices) {
  struct Case {
    const char* id;
    int shown;
    int quit;
    // nullopt means nothing may be emitted; otherwise exactly one {"action": id} payload is
    // expected.
    std::optional<const char*> action;
  };
  // "open" and "quit" act locally, while every other id, including an unknown one such as
  // "something-new", is forwarded unchanged as an action.
  const Case cases[] = {
      {"open", 1, 0, std::nullopt},
      {"quit", 0, 1, std::nullopt},
      {"snooze:30m", 0, 0, "snooze:30m"},
      {"snooze:untilOn", 0, 0, "snooze:untilOn"},
      {"snooze:off", 0, 0, "snooze:off"},
      {"logout", 0, 0, "logout"},
      {"something-new", 0, 0, "something-new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    Recorder r;
    handle_tray_menu(r.actions(), c.id);
    EXPECT_EQ(r.shown, c.shown);
    EXPECT_EQ(r.quit, c.quit);
    if (c.action) {
      ASSERT_EQ(r.emitted.size(), 1u);
      EXPECT_EQ(r.emitted[0], (json{{"action", *c.action}}));
    } else {
      EXPECT_TRUE(r.emitted.empty());
    }
  }
}

TEST(TrayHandlers, AFailingEmitIsIgnored) {
  // Show and quit are null here, which is fine because a snooze id only calls emit; the throw from
  // emit must stay inside handle_tray_menu.
  TrayActions actions{nullptr, nullptr,
                      [](const json&) { throw std::runtime_error("no page listening"); }};
  EXPECT_NO_THROW(handle_tray_menu(actions, "snooze:1h"));
}

TEST(TrayHandlers, OnlyALeftClickOnReleaseShows) {
  using E = TrayIconEvent;
  struct Case {
    E event;
    int shown;
  };
  // Only a left-button Click on release shows the window; a press, other buttons, double clicks
  // and hover events do nothing, and no event quits or emits.
  const Case cases[] = {
      {{E::Kind::Click, E::Button::Left, E::State::Up}, 1},
      {{E::Kind::Click, E::Button::Left, E::State::Down}, 0},
      {{E::Kind::Click, E::Button::Right, E::State::Up}, 0},
      {{E::Kind::Click, E::Button::Middle, E::State::Up}, 0},
      {{E::Kind::DoubleClick, E::Button::Left, E::State::Down}, 0},
      {{E::Kind::DoubleClick, E::Button::Left, E::State::Up}, 0},
      {{E::Kind::Enter, E::Button::NoButton, E::State::Up}, 0},
      {{E::Kind::Move, E::Button::NoButton, E::State::Up}, 0},
      {{E::Kind::Leave, E::Button::NoButton, E::State::Up}, 0},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    Recorder r;
    handle_tray_icon(r.actions(), cases[i].event);
    EXPECT_EQ(r.shown, cases[i].shown);
    EXPECT_EQ(r.quit, 0);
    EXPECT_TRUE(r.emitted.empty());
  }
}

TEST(SniPixmap, RgbaBecomesArgbInNetworkOrder) {
  // Two pixels: 11 22 33 44 becomes 44 11 22 33, and aa bb cc dd becomes dd aa bb cc, so the alpha
  // byte moves to the front of each pixel.
  const std::vector<std::uint8_t> rgba = {0x11, 0x22, 0x33, 0x44, 0xaa, 0xbb, 0xcc, 0xdd};
  auto pixmap = platform::sni_pixmap_from_rgba(2, 1, rgba);
  EXPECT_EQ(pixmap.width, 2);
  EXPECT_EQ(pixmap.height, 1);
  EXPECT_EQ(pixmap.argb,
            (std::vector<std::uint8_t>{0x44, 0x11, 0x22, 0x33, 0xdd, 0xaa, 0xbb, 0xcc}));
  // Too few bytes for the size: no picture rather than a read past the end.
  EXPECT_EQ(platform::sni_pixmap_from_rgba(2, 2, rgba).width, 0);
}

// --- the tray as a status-area host sees it, on the private bus ---

std::string host_script() {
  // Resolved from this source file's directory at compile time, so the script is read from the
  // source tree when the tests run.
  return (std::filesystem::path(__FILE__).parent_path() / "support" / "sni_host.py").string();
}

class TrayBusTest : public test::PrivateSessionTest {
 protected:
  void SetUp() override {
    // Held for the whole test: the tray and the helpers below share the session connection.
    bus_ = GObjectPtr<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    ASSERT_TRUE(bus_);
    // Without this, GLib would end the test process if this connection were closed.
    g_dbus_connection_set_exit_on_close(bus_.get(), FALSE);
    // The result is ignored; only the XEmbed test needs a display, and it checks for one itself.
    gtk_init_check(nullptr, nullptr);
  }

  void start_host() {
    test::ServiceProcess::Options options;
    options.quiet = false;  // its errors belong in the test's output
    // Waits until the script owns the watcher name; the process is then handed to the fixture,
    // which stops it at teardown.
    auto host = test::start_service({"/usr/bin/python3", host_script()},
                                    "org.kde.StatusNotifierWatcher", options);
    ASSERT_TRUE(host.running()) << "the status-area host did not start";
    // The pointer stays valid because services_ is a deque and keep only appends to it.
    host_ = &keep(std::move(host));
  }

  // Calls the host's control interface without blocking this process's main loop: the host
  // calls back into the tray while it answers.
  test::VariantPtr host_call(const char* method, GVariant* args = nullptr,
                             std::string* error_text = nullptr) {
    struct Result {
      bool done = false;
      GVariant* value = nullptr;
      std::string error;
    } result;
    // Timeout is 10000 ms, below the 12 s pump limit below, so a call that never returns normally
    // still reaches the callback before the pump gives up.
    g_dbus_connection_call(
        bus_.get(), "org.kde.StatusNotifierWatcher", "/Host", "org.lumora.test.SniHost", method,
        args, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* r = static_cast<Result*>(data);
          GErrorHolder error;
          // Returns a new reference, or null with the error filled in.
          r->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, error.out());
          if (!r->value) r->error = error.message();
          r->done = true;
        },
        &result);
    EXPECT_TRUE(test::pump_until([&] { return result.done; }, 12s));
    if (error_text) *error_text = result.error;
    // A failed call is tolerated only when the caller asked for the error text.
    EXPECT_TRUE(result.value || error_text) << method << ": " << result.error;
    // Takes ownership of the reply; the result is null when the call failed.
    return test::VariantPtr(result.value);
  }

  json host_json(const char* method) {
    auto value = host_call(method);
    if (!value) return nullptr;
    const gchar* text = nullptr;
    // "&s" borrows the string inside the reply, so it is parsed while value is still alive.
    g_variant_get(value.get(), "(&s)", &text);
    return json::parse(text);
  }

  bool wait_registered(std::size_t count = 1) {
    // A failed call yields JSON null, whose size() is 0, so polling simply continues until the
    // item shows up or 5 s pass.
    return test::pump_until([&] { return host_json("Items").size() >= count; }, 5s);
  }

  static config::ApplicationContext context() {
    config::ApplicationContext c;
    c.package = {"Lumora Chat", "0.0.0", "kr.lumora.desktopchat"};
    c.default_window_icon.width = 192;
    c.default_window_icon.height = 192;
    // 192 × 192 pixels of RGBA 11 22 33 44, which is 147456 bytes; the host is expected to report
    // the first pixel as [68, 17, 34, 51], that is 0x44 0x11 0x22 0x33 in ARGB order.
    for (int i = 0; i < 192 * 192; ++i) {
      c.default_window_icon.rgba.insert(c.default_window_icon.rgba.end(), {0x11, 0x22, 0x33, 0x44});
    }
    return c;
  }

  GObjectPtr<GDBusConnection> bus_;
  test::ServiceProcess* host_ = nullptr;
};

TEST_F(TrayBusTest, HostSeesTheItemItsIconAndItsTooltip) {
  start_host();
  App app(context(), {});
  // nullopt means success; build_tray returns an error value otherwise.
  ASSERT_EQ(build_tray(app), std::nullopt);
  ASSERT_NE(app.tray("main"), nullptr);
  ASSERT_TRUE(wait_registered());

  json items = host_json("Items");
  ASSERT_EQ(items.size(), 1u);
  // The first field of an item is the bus name that registered it, which equals this process's
  // unique name because the tray shares bus_.
  EXPECT_EQ(items[0][0], g_dbus_connection_get_unique_name(bus_.get()));

  json props = host_json("Properties");
  EXPECT_EQ(props["Id"], "kr.lumora.desktopchat");
  EXPECT_EQ(props["Status"], "Active");
  EXPECT_EQ(props["Category"], "ApplicationStatus");
  EXPECT_EQ(props["ItemIsMenu"], false);
  // Width, height, byte length, then the first pixel's bytes as the host reports them.
  EXPECT_EQ(props["IconPixmap"], json::parse("[[192, 192, 147456, [68, 17, 34, 51]]]"));
  EXPECT_EQ(props["ToolTip"]["title"], "루모라 채팅");
  EXPECT_TRUE(std::string(props["Menu"]).starts_with("/"));

  // The UI layer replaces the tooltip with the unread count; hosts are told to read it again.
  EXPECT_EQ(app.tray("main")->set_tooltip("루모라 채팅 · 안 읽은 메시지 3개"), std::nullopt);
  // The new tooltip is read back only after the host has counted at least one tooltip-change
  // signal, so it is not read before the host has been told of the change.
  ASSERT_TRUE(test::pump_until([&] {
    auto count = host_call("ToolTipSignals");
    gint32 n = 0;
    if (count) g_variant_get(count.get(), "(i)", &n);
    return n >= 1;
  }));
  EXPECT_EQ(host_json("Properties")["ToolTip"]["title"], "루모라 채팅 · 안 읽은 메시지 3개");
}

// An application without a window icon still gets a picture: a plain blue square.
TEST_F(TrayBusTest, WithoutAWindowIconTheFallbackPictureIsShown) {
  start_host();
  auto c = context();
  c.default_window_icon = {};
  App app(std::move(c), {});
  ASSERT_EQ(build_tray(app), std::nullopt);
  ASSERT_TRUE(wait_registered());
  json pixmaps = host_json("Properties")["IconPixmap"];
  ASSERT_EQ(pixmaps.size(), 1u);
  // The fallback is 192 × 192 with 4 bytes per pixel, which is 147456 bytes.
  EXPECT_EQ(pixmaps[0][0], 192);
  EXPECT_EQ(pixmaps[0][1], 192);
  EXPECT_EQ(pixmaps[0][2], 192 * 192 * 4);
  const json corner = pixmaps[0][3];  // A, R, G, B
  // Fully opaque, with blue above 200 and red below 100.
  EXPECT_EQ(corner[0], 255);
  EXPECT_GT(corner[3].get<int>(), 200);
  EXPECT_LT(corner[1].get<int>(), 100);
}

TEST_F(TrayBusTest, MenuLayoutIsExactlyTheMenu) {
  start_host();
  App app(context(), {});
  ASSERT_EQ(build_tray(app), std::nullopt);
  ASSERT_TRUE(wait_registered());
  json root = host_json("Layout");

  // What a panel draws: kind, stable id, label, and nothing disabled, hidden or with a shortcut.
  std::vector<Row> rows;
  // rows keep c_str() pointers into these strings; reserving room for 64 strings stops a
  // reallocation from moving them while the expected 11 rows (22 strings) are added.
  std::vector<std::string> storage;
  storage.reserve(64);
  std::function<void(const json&, int)> walk = [&](const json& node, int depth) {
    for (const auto& child : node["children"]) {
      const json& p = child["props"];
      EXPECT_NE(p.value("enabled", true), false);
      EXPECT_NE(p.value("visible", true), false);
      EXPECT_FALSE(p.contains("shortcut"));
      // A separator is marked by type, a submenu by children-display; anything else counts as an
      // item.
      const bool separator = p.value("type", "") == "separator";
      const bool submenu = p.value("children-display", "") == "submenu";
      // The stable menu id is carried in the x-lumora-id property, not the label.
      storage.push_back(p.value("x-lumora-id", ""));
      const char* id = storage.back().c_str();
      storage.push_back(p.value("label", ""));
      const char* label = storage.back().c_str();
      rows.push_back({depth, separator ? kSep : submenu ? kSub : kItem, id, label});
      // Only submenus may have children; an item or separator with children fails.
      if (submenu)
        walk(child, depth + 1);
      else
        EXPECT_TRUE(child["children"].empty());
    }
  };
  walk(root, 0);
  ASSERT_EQ(rows.size(), kExpectedMenu.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].depth, kExpectedMenu[i].depth);
    EXPECT_EQ(rows[i].kind, kExpectedMenu[i].kind);
    EXPECT_STREQ(rows[i].id, kExpectedMenu[i].id);
    EXPECT_STREQ(rows[i].label, kExpectedMenu[i].label);
  }
}

// The real wiring: choices become "tray" events on the application's event bus.
TEST_F(TrayBusTest, MenuChoicesReachThePageAsTrayEvents) {
  start_host();
  App app(context(), {});
  std::vector<json> delivered;
  app.events().set_deliver(
      [&](const std::string& window, std::uint64_t handler, const json& record) {
        EXPECT_EQ(window, "main");
        EXPECT_EQ(handler, 7u);
        delivered.push_back(record);
      });
  // Handler id 7 is checked in the deliver callback, together with the window name "main".
  app.events().listen("main", "tray", {}, 7);
  ASSERT_EQ(build_tray(app), std::nullopt);
  ASSERT_TRUE(wait_registered());

  const char* ids[] = {"open",           "snooze:30m", "snooze:1h", "snooze:today",
                       "snooze:untilOn", "snooze:off", "logout"};
  for (const char* id : ids) host_call("Click", g_variant_new("(s)", id));
  // Seven clicks but six events: "open" shows the window instead of emitting, as the handler test
  // requires.
  ASSERT_TRUE(test::pump_until([&] { return delivered.size() >= 6; }));
  // Makes sure no seventh event, such as one for "open", arrives after the sixth.
  test::pump_for(100ms);  // anything late would show up now

  std::vector<json> actions;
  for (const auto& record : delivered) {
    EXPECT_EQ(record["event"], "tray");
    actions.push_back(record["payload"]);
  }
  EXPECT_EQ(actions, (std::vector<json>{{{"action", "snooze:30m"}},
                                        {{"action", "snooze:1h"}},
                                        {{"action", "snooze:today"}},
                                        {{"action", "snooze:untilOn"}},
                                        {{"action", "snooze:off"}},
                                        {{"action", "logout"}}}));
}

TEST_F(TrayBusTest, OpenQuitAndIconClicksDoTheirOwnWork) {
  start_host();
  App app(context(), {});
  Recorder r;
  // Passing the recorder's actions replaces the app's own handlers, so show, quit and emit can be
  // counted here.
  ASSERT_EQ(build_tray(app, r.actions()), std::nullopt);
  ASSERT_TRUE(wait_registered());

  // The snooze click emits one action, and "open" then shows the window once.
  host_call("Click", g_variant_new("(s)", "snooze:30m"));
  host_call("Click", g_variant_new("(s)", "open"));
  ASSERT_TRUE(test::pump_until([&] { return r.shown == 1; }));
  EXPECT_EQ(r.emitted.size(), 1u);  // 30분 leaves the window alone

  // Right and middle clicks reach the item as ContextMenu and SecondaryActivate: nothing.
  host_call("Call", g_variant_new("(sii)", "ContextMenu", 10, 10));
  host_call("Call", g_variant_new("(sii)", "SecondaryActivate", 10, 10));
  test::pump_for(100ms);
  EXPECT_EQ(r.shown, 1);
  // Activate is the left click, the only one that shows the window.
  host_call("Call", g_variant_new("(sii)", "Activate", 10, 10));
  ASSERT_TRUE(test::pump_until([&] { return r.shown == 2; }));

  host_call("Click", g_variant_new("(s)", "quit"));
  ASSERT_TRUE(test::pump_until([&] { return r.quit == 1; }));
  EXPECT_EQ(r.shown, 2);
  // Quit neither shows the window nor emits anything.
  EXPECT_EQ(r.emitted.size(), 1u);
}

// A watcher that goes away and comes back (a panel restart) gets the item again.
TEST_F(TrayBusTest, ItemRegistersAgainWhenAWatcherAppears) {
  std::vector<bool> hosted;
  platform::StatusNotifierItem::Options options;
  options.id = "test";
  platform::StatusNotifierItem::Handlers handlers;
  // Records each change of the item's hosted state in order.
  handlers.hosted = [&](bool h) { hosted.push_back(h); };
  platform::StatusNotifierItem item(options, handlers);

  // No watcher yet: told once, so the caller can fall back at once.
  ASSERT_TRUE(test::pump_until([&] { return !hosted.empty(); }));
  EXPECT_EQ(hosted, std::vector<bool>{false});

  start_host();
  ASSERT_TRUE(wait_registered());
  ASSERT_TRUE(test::pump_until([&] { return item.hosted(); }));
  // The second field of the registered entry is the item's object path.
  EXPECT_EQ(host_json("Items")[0][1], item.object_path());

  // The panel goes while the watcher stays: nobody shows the item.
  host_call("SetHost", g_variant_new("(b)", FALSE));
  ASSERT_TRUE(test::pump_until([&] { return !item.hosted(); }));
  host_call("SetHost", g_variant_new("(b)", TRUE));
  ASSERT_TRUE(test::pump_until([&] { return item.hosted(); }));

  // Stopping the watcher process drops its bus name, which also clears hosted.
  host_->stop();
  ASSERT_TRUE(test::pump_until([&] { return !item.hosted(); }));

  start_host();
  ASSERT_TRUE(wait_registered());
  ASSERT_TRUE(test::pump_until([&] { return item.hosted(); }));
  // Initial false, registration, SetHost false, SetHost true, watcher stopped, watcher restarted.
  EXPECT_EQ(hosted, (std::vector<bool>{false, true, false, true, false, true}));
}

// The toolkit's XEmbed icon window of this process, if one was made.
GtkWidget* xembed_icon() {
  GtkWidget* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    // Matched by type name; if there were several, the last one in the list is returned.
    if (g_str_equal(G_OBJECT_TYPE_NAME(l->data), "GtkTrayIcon")) found = GTK_WIDGET(l->data);
  }
  g_list_free(toplevels);
  return found;
}

bool xembed_icon_shown() {
  GtkWidget* icon = xembed_icon();
  // Visible and embedded by a socket means a tray is actually showing it.
  return icon && gtk_widget_get_visible(icon) && gtk_plug_get_embedded(GTK_PLUG(icon));
}

GtkWidget* visible_menu_item(const char* label) {
  GtkWidget* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  // Popup menus sit in their own toplevel windows; only mapped menus count, so a closed menu is
  // never matched.
  for (GList* l = toplevels; l && !found; l = l->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
    if (!child || !GTK_IS_MENU(child) || !gtk_widget_get_mapped(child)) continue;
    GList* items = gtk_container_get_children(GTK_CONTAINER(child));
    for (GList* i = items; i; i = i->next) {
      const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(i->data));
      if (text && g_str_equal(text, label)) found = GTK_WIDGET(i->data);
    }
    g_list_free(items);
  }
  g_list_free(toplevels);
  return found;
}

// Where no watcher runs, a panel that only speaks XEmbed (trayer) shows the icon; it steps
// aside while a watcher holds the item.
TEST_F(TrayBusTest, WithoutAWatcherAnXembedTrayShowsTheIcon) {
  GdkDisplay* display = gdk_display_get_default();
  ASSERT_TRUE(display && GDK_IS_X11_DISPLAY(display)) << "needs the test run's X display";
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  // The system-tray selection for screen 0; the owner of this selection is the XEmbed tray.
  Atom selection = XInternAtom(x, "_NET_SYSTEM_TRAY_S0", False);
  // Created directly because trayer takes no bus name; readiness is judged by who owns the
  // selection instead.
  keep(test::ServiceProcess({"trayer", "--edge", "top", "--align", "left"}, {}));
  ASSERT_TRUE(test::pump_until([&] { return XGetSelectionOwner(x, selection) != None; }))
      << "trayer did not take the tray selection";

  App app(context(), {});
  Recorder r;
  ASSERT_EQ(build_tray(app, r.actions()), std::nullopt);
  ASSERT_TRUE(test::pump_until(xembed_icon_shown));
  auto tooltip = [] {
    gchar* text = gtk_widget_get_tooltip_text(xembed_icon());
    std::string result = text ? text : "";
    g_free(text);
    return result;
  };
  EXPECT_EQ(tooltip(), "루모라 채팅");
  EXPECT_EQ(app.tray("main")->set_tooltip("루모라 채팅 (2)"), std::nullopt);
  EXPECT_EQ(tooltip(), "루모라 채팅 (2)");

  gint left = 0, top = 0;
  GtkWidget* icon = xembed_icon();
  gdk_window_get_origin(gtk_widget_get_window(icon), &left, &top);
  // Centre of the icon in root-window coordinates, where xdotool moves the pointer.
  const std::string cx = std::to_string(left + gtk_widget_get_allocated_width(icon) / 2);
  const std::string cy = std::to_string(top + gtk_widget_get_allocated_height(icon) / 2);
  // Run with the main context pumping so this process can handle the click while xdotool waits.
  EXPECT_EQ(test::run_command_pumping({"xdotool", "mousemove", cx, cy, "click", "1"}).exit_code, 0);
  ASSERT_TRUE(test::pump_until([&] { return r.shown == 1; }));

  // A right click opens the menu and leaves the window alone; its items do what the
  // exported menu's do.
  EXPECT_EQ(test::run_command_pumping({"xdotool", "click", "3"}).exit_code, 0);
  ASSERT_TRUE(test::pump_until([] { return visible_menu_item("알림 일시정지") != nullptr; }));
  EXPECT_EQ(r.shown, 1);
  GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(visible_menu_item("알림 일시정지")));
  GList* presets = gtk_container_get_children(GTK_CONTAINER(submenu));
  ASSERT_EQ(g_list_length(presets), 4u);
  // The first child is the first snooze preset, which emits snooze:30m.
  gtk_menu_item_activate(GTK_MENU_ITEM(presets->data));  // 30분
  g_list_free(presets);
  // Quit is counted, and no second action is emitted.
  gtk_menu_item_activate(GTK_MENU_ITEM(visible_menu_item("종료")));
  EXPECT_EQ(r.emitted, (std::vector<json>{{{"action", "snooze:30m"}}}));
  EXPECT_EQ(r.quit, 1);
  // Closes the popup menu opened by the right click.
  EXPECT_EQ(test::run_command_pumping({"xdotool", "key", "Escape"}).exit_code, 0);

  start_host();
  ASSERT_TRUE(wait_registered());
  // Once a watcher holds the item, the XEmbed icon is hidden, and it comes back when the watcher
  // stops.
  ASSERT_TRUE(test::pump_until([] { return !gtk_widget_get_visible(xembed_icon()); }));
  host_->stop();
  ASSERT_TRUE(test::pump_until(xembed_icon_shown));
}

// Neither a session bus nor a display: the setup step says so in one line and goes on.
TEST(TrayFailure, NoBusAndNoDisplayGiveOneStderrLine) {
  // A fresh process: one forked from this one would share its session connection and display.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  // "threadsafe" runs the child by re-executing the test binary, so it starts with no connection
  // or display from this process; the previous style is restored at the end.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // The session connection this process may still have is closed, as when the bus dies;
        // a new one would go nowhere. A connection still settling from start-up may stand in
        // for a moment, so the bus is asked until it has nothing open to give.
        g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", TRUE);
        std::vector<GDBusConnection*> kept;  // closed connections stay the process's session bus
        for (int i = 0; i < 50; ++i) {
          // GLib hands back its cached session connection as long as it holds one, so the loop, at
          // most 50 tries 10 ms apart, stops once it gets null or an already closed one.
          GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
          if (!bus || g_dbus_connection_is_closed(bus)) break;
          // Otherwise closing the connection would end the child before setup_step runs.
          g_dbus_connection_set_exit_on_close(bus, FALSE);
          g_dbus_connection_close_sync(bus, nullptr, nullptr);
          kept.push_back(bus);
          g_usleep(10000);
        }
        g_unsetenv("DISPLAY");
        App app(config::ApplicationContext{}, {});
        setup_step(app);
        std::fprintf(stderr, "%s", app.tray("main") ? "tray\n" : "");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^\\[tray\\] 트레이 생성 실패: [^\n]+\n$");
  // Restores the style saved above for the tests that follow.
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
}  // namespace lumora
