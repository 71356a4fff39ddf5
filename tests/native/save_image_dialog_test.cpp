#include "commands/save_image_dialog.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <fstream>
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
  // overwrite question does): waits for the dialog window, then sends each step to xdotool.
  // Returns once the command has answered.
  void act(const std::vector<std::vector<std::string>>& steps) {
    std::atomic<bool> failed = false;
    std::thread user([&] {
      auto found = run_command(
          {"xdotool", "search", "--sync", "--onlyvisible", "--class", "lumora-tests"}, 10s);
      if (found.exit_code != 0) {
        failed = true;
        return;
      }
      std::this_thread::sleep_for(300ms);  // let the dialog take the focus
      for (auto step : steps) {
        if (step.front() == "pause") {
          std::this_thread::sleep_for(800ms);
          continue;
        }
        step.insert(step.begin(), "xdotool");
        if (run_command(step).exit_code != 0) failed = true;
      }
    });
    const bool answered = pump_until([this] { return answer_.arrived.load(); }, 20s);
    user.join();
    ASSERT_FALSE(failed) << "the dialog did not appear or xdotool failed";
    ASSERT_TRUE(answered) << "no answer";
    std::lock_guard guard(answer_.lock);
  }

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
  act({{"key", "ctrl+a"}, {"type", "--delay", "20", path}, {"key", "Return"}});
  EXPECT_TRUE(answer_.ok) << answer_.payload;
  EXPECT_EQ(answer_.payload, "true");
  EXPECT_EQ(read_file(path), std::string(bytes.begin(), bytes.end()));
}

TEST_F(SaveImageDialog, SavingOverAnExistingFileReplacesIt) {
  const std::string path = dir_ + "/existing.png";
  std::ofstream(path) << "an older and much longer content than the new one";
  start({'n', 'e', 'w'}, "existing.png");
  // The toolkit asks before replacing; the user agrees.
  act({{"key", "ctrl+a"},
       {"type", "--delay", "20", path},
       {"key", "Return"},
       {"pause"},
       {"key", "Return"}});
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
