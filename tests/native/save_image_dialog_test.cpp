#include "commands/save_image_dialog.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/save_dialog.hpp"
#include "support/private_session.hpp"

namespace lumora::test {
namespace {

// The answer may come from the writing thread.
struct Answer {
  std::mutex lock;
  std::atomic<bool> arrived = false;
  bool ok = false;
  std::string payload;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Drives the real dialog as a user would, through the X server.
class SaveImageDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(init_gtk()) << "needs the test run's X display";
    gchar* dir = g_dir_make_tmp("lumora-save-XXXXXX", nullptr);
    ASSERT_NE(dir, nullptr);
    dir_ = dir;
    g_free(dir);
  }

  // Starts the command; the answer comes once the dialog is closed.
  void start(const std::vector<std::uint8_t>& bytes, const std::string& suggested) {
    bridge::Invocation call{
        "save_image_dialog", {{"bytes", bytes}, {"suggestedName", suggested}}, "main"};
    bridge::Reply reply([this](bool ok, std::string payload) {
      std::lock_guard guard(answer_.lock);
      answer_.ok = ok;
      answer_.payload = std::move(payload);
      answer_.arrived = true;
    });
    save_image_dialog(dialog_, nullptr, call, reply);
    ASSERT_FALSE(answer_.arrived) << "answered before the dialog was closed";
  }

  // Plays the user on another thread, as the dialog may run a nested loop of its own (the
  // overwrite question does): waits for the chooser's window to take the focus, then sends each
  // step to xdotool. Returns once the command has answered.
  //
  // Two steps are the user's own: {"accept"} presses Return in the chooser until it closes or
  // another window (the overwrite question) takes the focus, since a Return may only close the
  // list of completions the typed path opened; {"answer", key} waits for that window to take the
  // focus before pressing the key, so the key never reaches the chooser instead.
  void act(const std::vector<std::vector<std::string>>& steps) {
    std::atomic<bool> failed = false;
    std::thread user([&] {
      auto found = run_command(
          {"xdotool", "search", "--sync", "--onlyvisible", "--class", "lumora-tests"}, 10s);
      const std::string chooser = first_line(found.output);
      if (found.exit_code != 0 || chooser.empty() || !wait_for_focus_on(chooser, 10s)) {
        failed = true;
        return;
      }
      for (auto step : steps) {
        if (step.front() == "accept") {
          if (!press_return_until_focus_leaves(chooser)) failed = true;
          continue;
        }
        if (step.front() == "answer") {
          if (!wait_for_focus_elsewhere(chooser, 10s)) failed = true;
          step = {"key", step.at(1)};
        }
        step.insert(step.begin(), "xdotool");
        if (run_command(step).exit_code != 0) failed = true;
      }
    });
    const bool answered = pump_until_with_dialog_guard([this] { return answer_.arrived.load(); });
    user.join();
    ASSERT_FALSE(failed) << "the dialog did not appear or xdotool failed";
    ASSERT_TRUE(answered) << "no answer";
    std::lock_guard guard(answer_.lock);
  }

  static std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

  static std::string focused_window() {
    return first_line(run_command({"xdotool", "getactivewindow"}, 2s).output);
  }

  static bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  static bool wait_for_focus_on(const std::string& window, std::chrono::milliseconds timeout) {
    return wait_until([&] { return focused_window() == window; }, timeout);
  }

  static bool wait_for_focus_elsewhere(const std::string& chooser,
                                       std::chrono::milliseconds timeout) {
    return wait_until(
        [&] {
          const auto focused = focused_window();
          return !focused.empty() && focused != chooser;
        },
        timeout);
  }

  // Done once the command answered (the chooser closed) or another window took the focus.
  bool press_return_until_focus_leaves(const std::string& chooser) {
    for (int attempt = 0; attempt < 4; ++attempt) {
      if (run_command({"xdotool", "key", "Return"}).exit_code != 0) return false;
      const bool left = wait_until(
          [&] {
            if (answer_.arrived) return true;
            const auto focused = focused_window();
            return !focused.empty() && focused != chooser;
          },
          2s);
      if (left) return true;
    }
    return false;
  }

  // Runs the main context until `done`, for at most 20 s. The overwrite question runs a nested
  // loop of its own, inside which a deadline checked out here could never fire: the guard is a
  // source on the same context, which the nested loop runs too, and it closes every dialog of
  // this process, so the nested loop and the command end.
  static bool pump_until_with_dialog_guard(const std::function<bool()>& done) {
    guard_fired_ = false;
    const guint guard = g_timeout_add(
        20000,
        [](gpointer) -> gboolean {
          guard_fired_ = true;
          GList* windows = gtk_window_list_toplevels();
          for (GList* item = windows; item; item = item->next) {
            if (GTK_IS_DIALOG(item->data)) {
              gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_DELETE_EVENT);
            }
          }
          g_list_free(windows);
          return G_SOURCE_CONTINUE;  // again, for a dialog the last one let through
        },
        nullptr);
    const bool answered = pump_until([&] { return done() || guard_fired_; }, 25s) && done();
    const bool timed_out = guard_fired_;
    g_source_remove(guard);
    if (timed_out) ADD_FAILURE() << "the dialog was still open after 20 s and was closed";
    return answered && !timed_out;
  }

  static inline bool guard_fired_ = false;
  platform::NativeSaveDialog dialog_;
  std::string dir_;
  Answer answer_;
};

TEST_F(SaveImageDialog, CancelAnswersFalseAndWritesNothing) {
  start({1, 2, 3}, "cancelled-picture.png");
  act({{"key", "Escape"}});
  EXPECT_TRUE(answer_.ok);
  EXPECT_EQ(answer_.payload, "false");
  EXPECT_FALSE(g_file_test("cancelled-picture.png", G_FILE_TEST_EXISTS));
}

TEST_F(SaveImageDialog, SavingWritesTheBytesUnchanged) {
  // Not a picture at all, and with a zero byte: nothing is decoded or re-encoded.
  const std::vector<std::uint8_t> bytes = {0x89, 'P', 'N', 'G', 0, 255, 10, 13, 7};
  start(bytes, "photo.png");
  const std::string path = dir_ + "/chosen.jpg";
  act({{"key", "ctrl+a"}, {"type", "--delay", "20", path}, {"accept"}});
  EXPECT_TRUE(answer_.ok) << answer_.payload;
  EXPECT_EQ(answer_.payload, "true");
  EXPECT_EQ(read_file(path), std::string(bytes.begin(), bytes.end()));
}

TEST_F(SaveImageDialog, SavingOverAnExistingFileReplacesIt) {
  const std::string path = dir_ + "/existing.png";
  std::ofstream(path) << "an older and much longer content than the new one";
  start({'n', 'e', 'w'}, "existing.png");
  // The toolkit asks before replacing; the user agrees.
  act({{"key", "ctrl+a"}, {"type", "--delay", "20", path}, {"accept"}, {"answer", "Return"}});
  EXPECT_EQ(answer_.payload, "true");
  EXPECT_EQ(read_file(path), "new");
}

TEST(SaveImageFile, WriteFailuresAnswerTheSystemText) {
  auto error = platform::write_file("/nonexistent-dir/picture.png", {1, 2});
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("No such file or directory"), std::string::npos) << *error;
}

}  // namespace
}  // namespace lumora::test
