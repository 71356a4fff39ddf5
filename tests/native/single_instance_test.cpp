/*
 * Tests the Unix socket through which a second launch hands its arguments and working directory to
 * the running copy. The listener makes a socket only its own user may use and removes it when
 * destroyed. Delivery reports no instance when nothing listens or only a stale socket is left. A
 * socket owned by another user is refused and left in place. The launch message survives an encode
 * and decode round trip.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/single_instance_socket.hpp"

namespace lumora::platform {
namespace {

namespace fs = std::filesystem;

class SingleInstanceSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    // A per-process directory, so parallel runs of the suite never share a socket path.
    dir_ = fs::temp_directory_path() / ("lumora-si-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = dir_ / "app_si.sock";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Delivers from another thread while this one runs the main loop, as two processes would.
  DeliveryResult deliver(const LaunchMessage& message, std::string& error) {
    std::atomic<bool> done = false;
    DeliveryResult result{};
    std::thread sender([&] {
      result = deliver_launch_message(path_, message, error);
      done = true;
    });
    while (!done) g_main_context_iteration(nullptr, FALSE);
    sender.join();
    // Extra iterations give the listener time to finish reading and run its callback after the
    // sender returns.
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
    return result;
  }

  void make_stale_socket() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path_.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);  // bound, never listened: what a crashed first copy leaves behind
  }

  fs::path dir_, path_;
};

TEST_F(SingleInstanceSocket, SecondCopyHandsOverArgumentsAndDirectory) {
  std::vector<LaunchMessage> received;
  std::string error;
  auto listener = LaunchListener::listen(
      path_, [&](LaunchMessage m) { received.push_back(std::move(m)); }, error);
  ASSERT_TRUE(listener) << error;
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u) << "the socket is private to its user";

  LaunchMessage message{{"lumora://login?ticket=abc", "--flag"}, "/home/member"};
  EXPECT_EQ(deliver(message, error), DeliveryResult::Delivered) << error;
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].args, message.args);
  EXPECT_EQ(received[0].cwd, message.cwd);

  listener.reset();
  EXPECT_FALSE(fs::exists(path_)) << "the socket goes away with its listener";
}

TEST_F(SingleInstanceSocket, NoInstanceAndStaleSocket) {
  std::string error;
  EXPECT_EQ(deliver_launch_message(path_, {{}, "/"}, error), DeliveryResult::NoInstance);
  make_stale_socket();
  // A socket file that was bound but never listened on counts as no instance, not as a failure.
  EXPECT_EQ(deliver_launch_message(path_, {{}, "/"}, error), DeliveryResult::NoInstance);
  auto listener = LaunchListener::listen(
      path_, [](LaunchMessage) {}, error);
  EXPECT_TRUE(listener) << "a stale socket of ours is replaced: " << error;
}

TEST_F(SingleInstanceSocket, RefusesASocketOfAnotherUser) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
  make_stale_socket();
  // Uid and gid 65534 differ from root's, which runs this test, so the file now belongs to another
  // user.
  ASSERT_EQ(::chown(path_.c_str(), 65534, 65534), 0);
  std::string error;
  EXPECT_EQ(deliver_launch_message(path_, {{"lumora://login?ticket=secret"}, "/"}, error),
            DeliveryResult::Failed);
  EXPECT_NE(error.find("not a socket of this user"), std::string::npos);
  // The listener refuses that path too and does not remove the file.
  EXPECT_FALSE(LaunchListener::listen(
      path_, [](LaunchMessage) {}, error));
  EXPECT_TRUE(fs::exists(path_)) << "a foreign file is left alone";
}

TEST(LaunchMessage, Codec) {
  // Spaces, a non-ASCII character and an empty argument must all survive unchanged.
  LaunchMessage message{{"a b", "ü", ""}, "/tmp/x y"};
  auto decoded = decode_launch_message(encode_launch_message(message));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->args, message.args);
  EXPECT_EQ(decoded->cwd, message.cwd);
  // A wrongly typed field and text that is not JSON both decode to nothing.
  EXPECT_FALSE(decode_launch_message("{\"args\": 5}"));
  EXPECT_FALSE(decode_launch_message("garbage"));
}

}  // namespace
}  // namespace lumora::platform
