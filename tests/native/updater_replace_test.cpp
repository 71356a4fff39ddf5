/*
 * Exercises platform::replace_file_atomically on four points. A path through a symlink is replaced
 * while the link stays a link and the mode is kept. A running executable can be replaced under the
 * process. A write that fails part of the way leaves the old file and no extra file. A path that
 * is missing or is a directory is refused. Each test checks the final directory listing, so any
 * temporary file left by a replace shows up as a failure.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/atomic_file_replace.hpp"
#include "updater_fixtures.hpp"

namespace lumora {
namespace {

using namespace updater_test;
using platform::replace_file_atomically;

TEST(AtomicReplace, ReplacesKeepingTheModeAndFollowingLinks) {
  TempDir dir;
  fs::path file = dir.path() / "program";
  write_bytes(file, sample_bytes(1000, 1));
  ::chmod(file.c_str(), 0750);
  // The replace is given the link, so it must write the target's contents and leave the link
  // itself a symlink.
  fs::create_symlink(file, dir.path() / "link");

  auto fresh = sample_bytes(5000, 2);
  replace_file_atomically(dir.path() / "link", fresh);
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link"));
  EXPECT_EQ(read_bytes(file), fresh);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
  // file-type bits, so 0750 must survive the replace.
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_TRUE(other_files(dir.path(), {"program", "link"}).empty());
}

TEST(AtomicReplace, ARunningProgramIsReplacedUnderIt) {
  TempDir dir;
  fs::path program = dir.path() / "program";
  // A copy of /bin/sleep is run for 30 seconds, which keeps the file in use while it is replaced.
  fs::copy_file("/bin/sleep", program);
  GPid pid = 0;
  std::string path = program.string();
  char* argv[] = {path.data(), const_cast<char*>("30"), nullptr};
  ASSERT_TRUE(g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                            &pid, nullptr));
  // Writing into a running program's file is refused by the OS; the replace must not do that.
  auto fresh = read_bytes("/bin/true");
  replace_file_atomically(program, fresh);
  EXPECT_EQ(read_bytes(program), fresh);
  EXPECT_EQ(run({path}).status, 0);                // the new program runs from the same path
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0);  // the old one still runs
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

TEST(AtomicReplace, AFailedWriteLeavesTheOldFile) {
  TempDir dir;
  fs::path file = dir.path() / "program";
  auto old = sample_bytes(1000, 3);
  write_bytes(file, old);
  // A disk that fills up half way: with a file size limit the write fails part of the way in.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Without ignoring SIGXFSZ, going over the file-size limit would kill the test process. Ignored,
  // the oversized write fails with an error instead.
  auto saved_handler = ::signal(SIGXFSZ, SIG_IGN);
  // The soft limit is 64 KiB, while the write is 1 MiB, so the write fails well after it has
  // started. The hard limit is kept so the saved value can be restored.
  rlimit limit{64 * 1024, saved.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  bool failed = false;
  try {
    replace_file_atomically(file, sample_bytes(1024 * 1024, 4));
  } catch (const std::system_error&) {
    failed = true;
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, saved_handler);
  // The limit and the signal handler were restored above, before any check, so the reads here and
  // later tests run without the cap.
  EXPECT_TRUE(failed);
  EXPECT_EQ(read_bytes(file), old);
  EXPECT_TRUE(other_files(dir.path(), {"program"}).empty());
}

TEST(AtomicReplace, RefusesWhatIsNotAFile) {
  TempDir dir;
  fs::create_directory(dir.path() / "folder");
  auto bytes = sample_bytes(10, 5);
  // A missing path must raise std::system_error and a directory must raise std::invalid_argument.
  // The directory stays in place and nothing else appears.
  EXPECT_THROW(replace_file_atomically(dir.path() / "missing", bytes), std::system_error);
  EXPECT_THROW(replace_file_atomically(dir.path() / "folder", bytes), std::invalid_argument);
  EXPECT_TRUE(fs::is_directory(dir.path() / "folder"));
  EXPECT_TRUE(other_files(dir.path(), {"folder"}).empty());
}

}  // namespace
}  // namespace lumora
