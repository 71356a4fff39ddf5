/*
 * Tests dispatch_native directly against in-memory implementations of each platform service, so
 * every answer and every side effect can be inspected. dispatch() builds an Invocation and a Reply
 * that writes into a fresh shared Answer. It records whether the call went unanswered and returns
 * whether the dispatcher accepted the name. result() then pumps until the Answer arrives, because
 * some commands, such as the save dialog, answer later. The fixture's fields are handed to
 * NativeServices, so a test can change a fake's failure, the tray pointer, the window flag or
 * last_badge_, and the next dispatch sees the change.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include "commands/dispatcher.hpp"
#include "shell/tray_icon.hpp"
#include "support/private_session.hpp"

namespace lumora::test {
namespace {

using nlohmann::json;

// In-memory stand-ins for the OS services, recording what the commands asked of them.
class FakeKeychain : public platform::Keychain {
 public:
  // Answers synchronously; with failure set it reports that text and leaves items unchanged.
  void save(const std::string& account, const std::string& value, Done done) override {
    // Counted before failure is checked, so calls tells how many keychain requests reached the
    // service, whether or not they succeeded.
    ++calls;
    if (failure) return done(failure);
    items[account] = value;
    done(std::nullopt);
  }
  void load(const std::string& account, Loaded loaded) override {
    ++calls;
    if (failure) return loaded(failure, std::nullopt);
    auto it = items.find(account);
    // An absent account answers neither an error nor a value, which the tests see as the JSON text
    // null.
    loaded(std::nullopt, it == items.end() ? std::nullopt : std::optional(it->second));
  }
  void remove(const std::string& account, Done done) override {
    ++calls;
    if (failure) return done(failure);
    items.erase(account);
    done(std::nullopt);
  }
  std::map<std::string, std::string> items;
  std::optional<std::string> failure;
  int calls = 0;
};

class FakeBadge : public platform::LauncherBadge {
 public:
  // Records every count it is sent, nullopt included, and never reports an error.
  std::optional<std::string> set(std::optional<std::int64_t> count) override {
    sent.push_back(count);
    return std::nullopt;
  }
  std::vector<std::optional<std::int64_t>> sent;
};

class FakeIdle : public platform::IdleTime {
 public:
  // Returns whatever the test put in value; nullopt means the idle time is not known.
  std::optional<std::chrono::milliseconds> idle() override { return value; }
  std::optional<std::chrono::milliseconds> value;
};

class FakeClipboard : public platform::ClipboardImage {
 public:
  // Copies the bytes so tests can compare them afterwards; failure, when set, is returned as the
  // error text.
  std::optional<std::string> set_png(std::span<const std::uint8_t> png) override {
    ++calls;
    last.assign(png.begin(), png.end());
    return failure;
  }
  std::vector<std::uint8_t> last;
  std::optional<std::string> failure;
  int calls = 0;
};

class FakeSaveDialog : public platform::SaveDialog {
 public:
  // Keeps the answer callback instead of calling it, so the command stays unanswered until a test
  // calls pending itself; a second choose replaces the earlier pending callback.
  void choose(const platform::SaveDialogRequest& request, Answer answer) override {
    requests.push_back(request);
    pending = std::move(answer);
  }
  std::vector<platform::SaveDialogRequest> requests;
  Answer pending;
};

class FakeTray : public TrayIcon {
 public:
  // Stores the text even when failure is set.
  std::optional<std::string> set_tooltip(const std::string& text) override {
    tooltip = text;
    return failure;
  }
  std::string tooltip;
  std::optional<std::string> failure;
};

// What the page would receive; the answer may come from another thread.
struct Answer {
  // Guards ok and payload, which the reply may write from another thread; arrived is atomic so
  // result() can poll it without taking the lock.
  std::mutex lock;
  std::atomic<bool> arrived = false;
  bool ok = false;
  std::string payload;
};

class NativeCommands : public ::testing::Test {
 protected:
  // Dispatches and answers whether the dispatcher took the call.
  bool dispatch(const std::string& command, json args = json::object()) {
    // A fresh Answer for every dispatch, so a late reply to an earlier call writes into the old
    // object and cannot satisfy result() for this one.
    answer_ = std::make_shared<Answer>();
    bridge::Invocation call{command, std::move(args), "main"};
    bridge::Reply reply([answer = answer_](bool ok, std::string payload) {
      std::lock_guard guard(answer->lock);
      answer->ok = ok;
      answer->payload = std::move(payload);
      answer->arrived = true;
    });
    const bool handled = dispatch_native(services_, call, reply);
    // Checked right after dispatch_native: true only when the reply reports no answer and the
    // callback has not run, meaning the dispatcher left the call untouched.
    unanswered_ = !reply.answered() && !answer_->arrived;
    if (!handled) reply.answered();  // left for the shell; dropping it rejects the call
    return handled;
  }
  // The answer as JSON text (ok) or error text; waits for late answers.
  std::pair<bool, std::string> result() {
    // Waits up to 5 seconds; the lock is taken only after arrival, so the payload is read whole.
    EXPECT_TRUE(pump_until([&] { return answer_->arrived.load(); }, 5s)) << "no answer";
    std::lock_guard guard(answer_->lock);
    return {answer_->ok, answer_->payload};
  }
  std::pair<bool, std::string> ok(const std::string& text) { return {true, text}; }
  std::pair<bool, std::string> failed(const std::string& text) { return {false, text}; }

  FakeKeychain keychain_;
  FakeBadge badge_;
  FakeIdle idle_;
  FakeClipboard clipboard_;
  FakeSaveDialog dialog_;
  FakeTray tray_;
  // Tests set this to nullptr to act as if no tray exists; the lambda below reads it on every
  // call.
  FakeTray* tray_present_ = &tray_;
  bool window_present_ = true;
  // The last badge count, shared with the dispatcher: set_unread_badge compares the new count
  // against it and updates it.
  std::atomic<std::int64_t> last_badge_{0};
  // Declared after the fakes and last_badge_ that it takes, so they are already constructed when
  // it is built.
  NativeServices services_{
      keychain_,
      badge_,
      idle_,
      clipboard_,
      dialog_,
      [this]() -> TrayIcon* { return tray_present_; },
      [this] { return window_present_; },
      [] { return static_cast<GtkWindow*>(nullptr); },
      last_badge_,
  };
  std::shared_ptr<Answer> answer_;
  bool unanswered_ = false;
};

TEST_F(NativeCommands, OnlyTheEightExactNamesAreHandled) {
  const std::map<std::string, json> calls = {
      {"secret_save", {{"key", "k"}, {"value", "v"}}},
      {"secret_load", {{"key", "k"}}},
      {"secret_delete", {{"key", "k"}}},
      {"copy_image_png", {{"bytes", json::array()}}},
      {"tray_set_tooltip", {{"text", "t"}}},
      {"set_unread_badge", {{"count", 1}}},
      {"save_image_dialog", {{"bytes", json::array()}, {"suggestedName", "a.png"}}},
      {"system_idle_seconds", json::object()},
  };
  ASSERT_EQ(calls.size(), kNativeCommands.size());
  // Three of the eight accepted names are secret commands, so the keychain is reached exactly
  // three times in all; the rejected names below add none.
  for (const auto& [name, args] : calls) EXPECT_TRUE(dispatch(name, args)) << name;

  // Near misses in case, spacing, separators, prefixes and suffixes, and the empty name, must all
  // be declined and left unanswered.
  for (const char* name : {"Secret_save", "secret_save ", " secret_save", "SECRET_LOAD",
                           "secret-save", "plugin:secret|save", "plugin:native|secret_save",
                           "secret_save\n", "secret", "", "system_idle_seconds2"}) {
    EXPECT_FALSE(dispatch(name, {{"key", "k"}, {"value", "v"}})) << '"' << name << '"';
    EXPECT_TRUE(unanswered_) << '"' << name << '"';
  }
  // Unhandled calls reach no service.
  EXPECT_EQ(keychain_.calls, 3);
}

TEST_F(NativeCommands, MissingOrIllTypedArgumentsAreRejectedBeforeAnythingRuns) {
  struct Case {
    const char* command;
    json args;
    const char* key;
  };
  // Each case names the argument that is missing or of the wrong type, and the error must quote
  // both that key and the command in backticks. Bytes must be an array of integers from 0 to 255,
  // and count must be an integer. When args is not an object, the error names key.
  const std::vector<Case> cases = {
      {"secret_save", {{"key", "k"}}, "value"},
      {"secret_save", {{"key", 5}, {"value", "v"}}, "key"},
      {"secret_load", json::object(), "key"},
      {"secret_load", {{"key", nullptr}}, "key"},
      {"secret_delete", {{"key", json::array({"k"})}}, "key"},
      {"copy_image_png", json::object(), "bytes"},
      {"copy_image_png", {{"bytes", "iVBORw0K"}}, "bytes"},
      {"copy_image_png", {{"bytes", {1, 256}}}, "bytes"},
      {"copy_image_png", {{"bytes", {1, -1}}}, "bytes"},
      {"copy_image_png", {{"bytes", {1.5}}}, "bytes"},
      {"copy_image_png", {{"bytes", {"1"}}}, "bytes"},
      {"tray_set_tooltip", {{"text", 3}}, "text"},
      {"set_unread_badge", {{"count", "5"}}, "count"},
      {"set_unread_badge", {{"count", 1.5}}, "count"},
      {"set_unread_badge", json::object(), "count"},
      {"save_image_dialog", {{"bytes", {1}}}, "suggestedName"},
      {"save_image_dialog", {{"suggestedName", "a.png"}}, "bytes"},
      {"secret_save", json::array({"k", "v"}), "key"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(dispatch(c.command, c.args));
    auto [ok, text] = result();
    const std::string where = std::string(c.command) + " " + c.args.dump();
    EXPECT_FALSE(ok) << where;
    EXPECT_NE(text.find(std::string("`") + c.key + "`"), std::string::npos)
        << where << ": " << text;
    EXPECT_NE(text.find(std::string("`") + c.command + "`"), std::string::npos)
        << where << ": " << text;
  }
  // None of the rejected calls reached any service.
  EXPECT_EQ(keychain_.calls, 0);
  EXPECT_EQ(clipboard_.calls, 0);
  EXPECT_TRUE(badge_.sent.empty());
  EXPECT_TRUE(dialog_.requests.empty());
  EXPECT_EQ(tray_.tooltip, "");
}

TEST_F(NativeCommands, SecretsAnswerNullForAbsenceAndTextsForFailures) {
  dispatch("secret_load", {{"key", "desktop_jwt"}});
  EXPECT_EQ(result(), ok("null"));
  // Save then load round-trips the text, and the load answers it as a JSON string.
  dispatch("secret_save", {{"key", "desktop_jwt"}, {"value", "토큰"}});
  EXPECT_EQ(result(), ok("null"));
  dispatch("secret_load", {{"key", "desktop_jwt"}});
  EXPECT_EQ(result(), ok("\"토큰\""));
  // Deleting twice still answers null, so deleting an absent key is not an error.
  dispatch("secret_delete", {{"key", "desktop_jwt"}});
  EXPECT_EQ(result(), ok("null"));
  dispatch("secret_delete", {{"key", "desktop_jwt"}});
  EXPECT_EQ(result(), ok("null"));

  // An item another program stored as raw bytes cannot cross as text.
  keychain_.items["binary"] = std::string("\xff\xfe", 2);
  // A stored value that is not valid UTF-8 is refused with a fixed message instead of being passed
  // to the page.
  dispatch("secret_load", {{"key", "binary"}});
  EXPECT_EQ(result(), failed("the keychain item does not hold UTF-8 text"));

  keychain_.failure = "Cannot create an item in a locked collection";
  // With failure set, all three secret commands answer exactly the service's text.
  for (const char* command : {"secret_save", "secret_load", "secret_delete"}) {
    dispatch(command, {{"key", "k"}, {"value", "v"}});
    EXPECT_EQ(result(), failed("Cannot create an item in a locked collection")) << command;
  }
}

TEST_F(NativeCommands, IdleSecondsAreWholeSecondsRoundedDownOrNull) {
  // Milliseconds are truncated to whole seconds: 2999 ms answers 2, 999 ms answers 0, and an
  // unknown idle time answers null.
  const std::vector<std::pair<std::optional<std::chrono::milliseconds>, std::string>> cases = {
      {0ms, "0"}, {999ms, "0"}, {2999ms, "2"}, {3600000ms, "3600"}, {std::nullopt, "null"}};
  for (const auto& [idle, expected] : cases) {
    idle_.value = idle;
    dispatch("system_idle_seconds");
    EXPECT_EQ(result(), ok(expected)) << expected;
  }
}

TEST_F(NativeCommands, TooltipGoesToTheTrayAndWithoutOneNothingHappens) {
  dispatch("tray_set_tooltip", {{"text", "루모라 채팅 — 안 읽은 메시지 3개"}});
  EXPECT_EQ(result(), ok("null"));
  EXPECT_EQ(tray_.tooltip, "루모라 채팅 — 안 읽은 메시지 3개");

  // A tray error is answered as the failure text.
  tray_.failure = "the tray item is gone";
  dispatch("tray_set_tooltip", {{"text", "x"}});
  EXPECT_EQ(result(), failed("the tray item is gone"));

  // With no tray, the command still succeeds and does nothing.
  tray_present_ = nullptr;
  dispatch("tray_set_tooltip", {{"text", "y"}});
  EXPECT_EQ(result(), ok("null"));
}

TEST_F(NativeCommands, BadgeUsesTheSharedLastCount) {
  // The shared last count already equals the new count, so nothing is sent.
  last_badge_ = 4;
  dispatch("set_unread_badge", {{"count", 4}});
  EXPECT_EQ(result(), ok("null"));
  EXPECT_TRUE(badge_.sent.empty());
  // A negative count is treated as zero: the badge is cleared with nullopt and the last count
  // becomes 0.
  dispatch("set_unread_badge", {{"count", -3}});
  EXPECT_EQ(result(), ok("null"));
  EXPECT_EQ(badge_.sent, (std::vector<std::optional<std::int64_t>>{std::nullopt}));
  EXPECT_EQ(last_badge_.load(), 0);

  // Without a main window nothing is sent and the last count stays 0, yet the call still succeeds.
  window_present_ = false;
  dispatch("set_unread_badge", {{"count", 8}});
  EXPECT_EQ(result(), ok("null"));
  EXPECT_EQ(badge_.sent.size(), 1u);
  EXPECT_EQ(last_badge_.load(), 0);
}

TEST_F(NativeCommands, CopyImageHandsTheBytesOverAndAnswersItsError) {
  dispatch("copy_image_png", {{"bytes", {0, 137, 255}}});
  EXPECT_EQ(result(), ok("null"));
  // The bytes reach the clipboard unchanged, including 0 and 255 at the ends of the range.
  EXPECT_EQ(clipboard_.last, (std::vector<std::uint8_t>{0, 137, 255}));
  clipboard_.failure = "Fatal error reading PNG image file: Not a PNG file";
  dispatch("copy_image_png", {{"bytes", {1}}});
  EXPECT_EQ(result(), failed("Fatal error reading PNG image file: Not a PNG file"));
}

TEST_F(NativeCommands, SaveDialogAsksWithTheImageFilterAndAnswersLater) {
  ASSERT_TRUE(dispatch("save_image_dialog", {{"bytes", {7, 0, 9}}, {"suggestedName", "사진.png"}}));
  // The fake holds the dialog's answer, so the command must not have replied yet.
  EXPECT_FALSE(answer_->arrived) << "answered while the dialog is open";
  ASSERT_EQ(dialog_.requests.size(), 1u);
  const auto& request = dialog_.requests[0];
  EXPECT_EQ(request.suggested_name, "사진.png");
  ASSERT_EQ(request.filters.size(), 1u);
  EXPECT_EQ(request.filters[0].name, "이미지");
  EXPECT_EQ(request.filters[0].extensions, (std::vector<std::string>{"jpg", "jpeg", "png"}));

  // Cancelling answers false, not a failure.
  dialog_.pending({platform::SaveDialogChoice::Kind::Cancelled, {}, {}});
  EXPECT_EQ(result(), ok("false"));

  dispatch("save_image_dialog", {{"bytes", {1}}, {"suggestedName", "a.png"}});
  // A failure text from the dialog is passed through as the error.
  dialog_.pending({platform::SaveDialogChoice::Kind::Failed, {}, "not a local file"});
  EXPECT_EQ(result(), failed("not a local file"));

  // A fresh temporary directory gives a writable path that belongs to this run alone.
  gchar* dir = g_dir_make_tmp("lumora-native-XXXXXX", nullptr);
  ASSERT_NE(dir, nullptr);
  const std::string path = std::string(dir) + "/saved.jpeg";
  g_free(dir);
  // Choosing a path writes the command's bytes to it and answers true; the file is read back byte
  // for byte, including the zero byte.
  dispatch("save_image_dialog", {{"bytes", {7, 0, 9}}, {"suggestedName", "a.png"}});
  dialog_.pending({platform::SaveDialogChoice::Kind::Chosen, path, {}});
  EXPECT_EQ(result(), ok("true"));
  gchar* contents = nullptr;
  gsize length = 0;
  ASSERT_TRUE(g_file_get_contents(path.c_str(), &contents, &length, nullptr));
  EXPECT_EQ(std::string(contents, length), std::string("\x07\x00\x09", 3));
  g_free(contents);

  dispatch("save_image_dialog", {{"bytes", {1}}, {"suggestedName", "a.png"}});
  // A path below a regular file cannot be created; the operating system's error text is answered
  // and is recognised here by its Not a directory wording.
  dialog_.pending({platform::SaveDialogChoice::Kind::Chosen, path + "/not-a-dir/x.png", {}});
  auto [saved, text] = result();
  EXPECT_FALSE(saved);
  EXPECT_NE(text.find("Not a directory"), std::string::npos) << text;
}

}  // namespace
}  // namespace lumora::test
