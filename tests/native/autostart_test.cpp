/*
 * Checks the autostart desktop entry against real tools. Each test works in a fresh temporary
 * directory that SetUp creates and TearDown removes, writes entries with enable, and judges the
 * result three ways: by reading the file back, by running desktop-file-validate on it, and by
 * launching it through GIO's desktop app info. The validate helper runs the validator and joins
 * its stdout and stderr into one string, so a clean pass means exit 0 and empty text. Two tests
 * change XDG_CONFIG_HOME for the whole process and restore or unset it before they end, because
 * later tests read the same environment.
 */
#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/autostart_entry.hpp"
#include "plugins/autostart.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using platform::AutostartEntry;

// desktop-file-validate's verdict on a file: its exit code and everything it printed.
std::pair<int, std::string> validate(const fs::path& file) {
  // G_SPAWN_SEARCH_PATH lets the bare tool name be found on PATH. The argv array must end in
  // nullptr. The const_cast is needed only because g_spawn_sync takes non-const strings.
  const char* argv[] = {"desktop-file-validate", file.c_str(), nullptr};
  char* out = nullptr;
  char* err = nullptr;
  int status = -1;
  GError* error = nullptr;
  // A false return means the tool could not be started at all. That case reports code -1 with
  // GLib's message, which keeps it apart from a run that fails validation and reports 1.
  if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                    nullptr, &out, &err, &status, &error)) {
    std::string message = error->message;
    g_error_free(error);
    return {-1, message};
  }
  // Either captured stream may be null, so each is guarded before the two are joined, stdout first
  // and then stderr.
  std::string text = std::string(out ? out : "") + (err ? err : "");
  g_free(out);
  g_free(err);
  // The raw wait status is not an exit code. g_spawn_check_wait_status accepts only a normal exit
  // with status 0, so every other outcome becomes 1.
  return {g_spawn_check_wait_status(status, nullptr) ? 0 : 1, text};
}

// Reads the whole file as text. A missing file yields an empty string rather than an error, and
// the launch test relies on this while it polls for its marker.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // g_mkdtemp fills in the trailing XXXXXX inside the buffer it is given, so the pattern's own
    // storage is passed and then copied into root_ once it succeeds.
    std::string pattern = std::string(g_get_tmp_dir()) + "/lumora-autostart-XXXXXX";
    ASSERT_NE(g_mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  // remove_all deletes the whole tree, including every autostart directory, program and marker a
  // test created under root_.
  void TearDown() override { fs::remove_all(root_); }

  // An executable script at `dir`/`name` that writes the path it was started as into `marker`.
  fs::path make_program(const fs::path& dir, const std::string& name, const fs::path& marker) {
    fs::create_directories(dir);
    fs::path program = dir / name;
    // The script writes its $0 and its argument count joined by '|'. A launch that keeps the path
    // intact and passes no arguments therefore leaves exactly "<path>|0" in the marker. The marker
    // path is single-quoted, and the tests only ever pass root_/marker.
    std::ofstream(program) << "#!/bin/sh\nprintf '%s|%s' \"$0\" \"$#\" > '" << marker.string()
                           << "'\n";
    // owner_all gives the owner read, write and execute, which is enough for the launcher to run
    // the script.
    fs::permissions(program, fs::perms::owner_all);
    return program;
  }

  fs::path root_;
};

TEST_F(AutostartTest, FileIsNamedAfterTheProduct) {
  // These cases fix the naming rule. The name is lower-cased, blanks and slashes collapse into
  // single hyphens, and outer blanks are dropped. A name with nothing usable left, such as
  // "../..", falls back to app.desktop.
  EXPECT_EQ(AutostartEntry::file_name_for("Lumora Chat"), "lumora-chat.desktop");
  EXPECT_EQ(AutostartEntry::file_name_for("  Lumora / Chat 2 "), "lumora-chat-2.desktop");
  EXPECT_EQ(AutostartEntry::file_name_for("../.."), "app.desktop");
}

TEST_F(AutostartTest, EnableWritesAValidEntryAndDisableRemovesIt) {
  fs::path dir = root_ / "config" / "autostart";  // not there yet
  // The executable path contains a space, so the Exec line below is expected to quote the whole
  // path.
  AutostartEntry entry("Lumora Chat", "/opt/lumora chat/lumora-chat", dir);
  EXPECT_FALSE(entry.is_enabled());
  EXPECT_NO_THROW(entry.disable()) << "disabling what is off is no failure";

  entry.enable();
  EXPECT_TRUE(entry.is_enabled());
  EXPECT_EQ(entry.path(), dir / "lumora-chat.desktop");
  std::string text = read_file(entry.path());
  EXPECT_NE(text.find("Name=Lumora Chat\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Exec=\"/opt/lumora chat/lumora-chat\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Type=Application\n"), std::string::npos) << text;

  // The validator must accept the file with no output at all. Any warning would appear in output
  // and fail the second check.
  auto [code, output] = validate(entry.path());
  EXPECT_EQ(code, 0) << output;
  EXPECT_EQ(output, "") << "no warnings either";

  // Enabling again rewrites in place; nothing else is left in the directory.
  entry.enable();
  // Exactly one file in the directory shows that the second enable overwrote the same entry and
  // left no temporary or backup file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);

  entry.disable();
  EXPECT_FALSE(fs::exists(entry.path()));
  EXPECT_FALSE(entry.is_enabled());
}

TEST_F(AutostartTest, ASwitchedOffOrBrokenEntryReadsAsOffAndEnableRepairsIt) {
  fs::path dir = root_ / "autostart";
  AutostartEntry entry("Lumora Chat", "/usr/bin/lumora-chat", dir);
  // Three existing files, each of which must read as off: one hidden, one switched off by the
  // desktop-specific enabled key, and one that is not a desktop entry at all. For each, enable
  // must overwrite the file so that it reads as on and no Hidden=true remains.
  const char* contents[] = {
      "[Desktop Entry]\nType=Application\nName=Lumora Chat\nExec=/usr/bin/lumora-chat\n"
      "Hidden=true\n",
      "[Desktop Entry]\nType=Application\nName=Lumora Chat\nExec=/usr/bin/lumora-chat\n"
      "X-GNOME-Autostart-enabled=false\n",
      "this is not a desktop entry\n",
  };
  for (const char* content : contents) {
    fs::create_directories(dir);
    // The file is written straight at entry.path(), so is_enabled has to judge the content and not
    // just whether the file exists.
    std::ofstream(entry.path()) << content;
    EXPECT_FALSE(entry.is_enabled()) << content;
    entry.enable();
    EXPECT_TRUE(entry.is_enabled()) << content;
    EXPECT_EQ(read_file(entry.path()).find("Hidden=true"), std::string::npos);
  }
}

// The desktop starts exactly the program, whatever its path holds: quotes, dollars, backticks,
// backslashes, percent signs and spaces stay literal.
TEST_F(AutostartTest, ExecStartsExactlyTheProgramWhateverItsPath) {
  // The third name combines double quotes, a shell variable, backticks, a backslash and single
  // quotes. The program itself is also named with a space.
  const std::string names[] = {
      "plain",
      "with space",
      "q\"uote $HOME `id` back\\slash 'single'",
  };
  for (const auto& name : names) {
    fs::path marker = root_ / "marker";
    fs::remove(marker);
    // Each name gets its own bin directory, but all entries share one autostart directory, so each
    // enable overwrites the entry from the previous round.
    fs::path program = make_program(root_ / name / "bin", "lumora chat", marker);
    AutostartEntry entry("Lumora Chat", program.string(), root_ / "autostart");
    entry.enable();

    auto [code, output] = validate(entry.path());
    EXPECT_EQ(code, 0) << name << ": " << output;

    // Parsing and launching through GIO uses the same Exec unquoting a desktop session applies. A
    // null info means GIO rejected the file.
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.path().c_str());
    ASSERT_NE(info, nullptr) << name;
    GError* error = nullptr;
    // Success here only means the process was spawned. The script runs on its own, so the marker
    // is polled below.
    EXPECT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error))
        << (error ? error->message : "");
    if (error) g_error_free(error);
    g_object_unref(info);

    // The marker was deleted before this launch, so an empty read means the script has not written
    // yet. Polling every 10 ms gives it up to five seconds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (read_file(marker).empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(read_file(marker), program.string() + "|0") << "started as itself, no arguments";
  }
}

// GLib looks the program up before it expands field codes, so a path with '%' is checked as
// text only: the percent is doubled and the entry still validates.
TEST_F(AutostartTest, PercentSignsInThePathAreNotFieldCodes) {
  // The path is wrapped in double quotes and its '%' is doubled, as a literal percent inside Exec
  // must be.
  EXPECT_EQ(AutostartEntry::exec_value("/opt/100%u/lumora-chat"), "\"/opt/100%%u/lumora-chat\"");
  AutostartEntry entry("Lumora Chat", "/opt/100%u/lumora-chat", root_ / "autostart");
  entry.enable();
  auto [code, output] = validate(entry.path());
  EXPECT_EQ(code, 0) << output;
}

TEST_F(AutostartTest, PathsThatCannotBeWrittenAreRefused) {
  // A newline in the path would start a new key line in the file. enable must throw and leave no
  // file behind.
  AutostartEntry entry("Lumora Chat", "/opt/evil\nX-Injected=1/lumora-chat", root_ / "autostart");
  EXPECT_THROW(entry.enable(), std::runtime_error);
  EXPECT_FALSE(fs::exists(entry.path()));
  // An empty program path is refused when enable runs, not when the entry is constructed.
  EXPECT_THROW(AutostartEntry("Lumora Chat", "", root_ / "autostart").enable(), std::runtime_error);
}

// The plug-in's entry starts this very executable from the user's autostart directory.
TEST_F(AutostartTest, PluginEntryRunsTheRunningExecutable) {
  const char* saved_config = std::getenv("XDG_CONFIG_HOME");
  // The old value is copied into a string because the pointer getenv returned may not survive the
  // setenv below.
  std::string saved = saved_config ? saved_config : "";
  setenv("XDG_CONFIG_HOME", (root_ / "cfg").c_str(), 1);
  AutostartPlugin plugin;
  auto entry = plugin.entry();
  // The plug-in's entry sits under XDG_CONFIG_HOME/autostart, with the file name derived from the
  // product name.
  EXPECT_EQ(entry.path(), root_ / "cfg" / "autostart" / "lumora-chat.desktop");
  entry.enable();
  // /proc/self/exe names the running test binary. The Exec line must start that file, quoted
  // exactly as exec_value quotes any path.
  std::string self = fs::read_symlink("/proc/self/exe").string();
  EXPECT_NE(read_file(entry.path()).find("Exec=" + AutostartEntry::exec_value(self) + "\n"),
            std::string::npos)
      << read_file(entry.path());
  // Restoring the old value, or unsetting it if there was none, means later tests in this process
  // see the environment they started with.
  if (saved_config) {
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}

TEST_F(AutostartTest, DirectoryFollowsXdgConfigHome) {
  const char* saved_config = std::getenv("XDG_CONFIG_HOME");
  std::string saved = saved_config ? saved_config : "";
  setenv("XDG_CONFIG_HOME", (root_ / "cfg").c_str(), 1);
  EXPECT_EQ(AutostartEntry::default_directory(), root_ / "cfg" / "autostart");
  setenv("XDG_CONFIG_HOME", "relative/dir", 1);  // only an absolute value counts
  // The fallback is built from HOME, so this check needs HOME to be set in the test environment.
  EXPECT_EQ(AutostartEntry::default_directory(),
            fs::path(std::getenv("HOME")) / ".config" / "autostart");
  if (saved_config) {
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
}  // namespace lumora
