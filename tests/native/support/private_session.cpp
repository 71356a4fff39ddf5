/*
 * Gives the test run a D-Bus session of its own. One dbus-daemon is started once, before the first
 * test, by a gtest global environment, and its address replaces the session bus variable, so
 * session connections made afterwards reach it. Children are forked into their own process group
 * and die with the test process; ServiceProcess owns one and stops its group, and run_command
 * collects a command's output under a deadline. BusWatcher records signals on a connection of its
 * own, and pump_until runs the default main context while waiting so D-Bus and GTK callbacks still
 * fire.
 */
#include "support/private_session.hpp"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace lumora::test {

namespace {

using Clock = std::chrono::steady_clock;

// Owns the strings so the char* array handed to exec stays valid, ending with the null pointer
// exec requires.
struct PreparedArgv {
  std::vector<std::string> storage;
  std::vector<char*> pointers;
  explicit PreparedArgv(std::vector<std::string> values) : storage(std::move(values)) {
    for (auto& value : storage) pointers.push_back(value.data());
    pointers.push_back(nullptr);
  }
};

// Keeps each inherited NAME=value whose name is not overridden, then appends the overrides, so an
// overridden name appears only with its new value.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    auto name = text.substr(0, text.find('='));
    if (!overrides.contains(name)) result.push_back(std::move(text));
  }
  for (const auto& [name, value] : overrides) result.push_back(name + "=" + value);
  return result;
}

// Forks and execs; the child gets `stdin_fd` (or /dev/null), `stdout_fd` (or /dev/null, or
// inherited when -2) and dies when the test process dies. Everything the child touches is
// prepared before fork, because other threads may hold locks.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            int stdin_fd, int stdout_fd, bool quiet_stderr) {
  PreparedArgv args(argv);
  PreparedArgv envp(environment_with(env));
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died between fork and prctl, the death signal will never come, so the child
    // leaves at once; the parent's pid was taken before fork for this check.
    if (getppid() != parent) _exit(127);
    int null_fd = open("/dev/null", O_RDWR);
    dup2(stdin_fd >= 0 ? stdin_fd : null_fd, STDIN_FILENO);
    if (stdout_fd != -2) dup2(stdout_fd >= 0 ? stdout_fd : null_fd, STDOUT_FILENO);
    if (quiet_stderr) dup2(null_fd, STDERR_FILENO);
    // A fresh process group, so stopping it also stops what it started.
    setpgid(0, 0);
    // execvpe searches PATH for argv[0] and uses the prepared environment; exit code 127 follows
    // only if exec fails.
    execvpe(args.pointers[0], args.pointers.data(), envp.pointers.data());
    _exit(127);
  }
  return pid;
}

std::string make_temp_dir(const char* prefix) {
  std::string pattern = std::string(g_get_tmp_dir()) + "/" + prefix + "-XXXXXX";
  if (!g_mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary directory");
  return pattern;
}

// The test run's private bus: one dbus-daemon with an empty service directory.
class PrivateBus {
 public:
  static PrivateBus& instance() {
    static PrivateBus bus;
    return bus;
  }
  const std::string& address() const { return address_; }
  GDBusConnection* connection() const { return connection_; }

 private:
  PrivateBus() {
    dir_ = make_temp_dir("lumora-bus");
    // Copies the system session config and swaps its standard service directories for an empty one
    // under dir_, so the daemon has no service it can activate.
    std::ifstream in("/usr/share/dbus-1/session.conf");
    std::stringstream text;
    text << in.rdbuf();
    std::string config = text.str();
    const std::string standard = "<standard_session_servicedirs />";
    auto at = config.find(standard);
    if (at == std::string::npos) throw std::runtime_error("unexpected session.conf");
    config.replace(at, standard.size(), "<servicedir>" + dir_ + "/services</servicedir>");
    g_mkdir_with_parents((dir_ + "/services").c_str(), 0700);
    std::ofstream(dir_ + "/bus.conf") << config;

    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    // --print-address=1 writes the bus address to fd 1, the pipe's write end, while stderr goes to
    // /dev/null.
    pid_ = spawn(
        {"dbus-daemon", "--config-file=" + dir_ + "/bus.conf", "--nofork", "--print-address=1"}, {},
        -1, pipe_fds[1], true);
    // The parent's copy of the write end is closed so the read below hits EOF if the daemon exits
    // without printing.
    close(pipe_fds[1]);
    std::string line;
    char c;
    while (read(pipe_fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(pipe_fds[0]);
    if (pid_ <= 0 || line.empty()) throw std::runtime_error("dbus-daemon did not start");
    address_ = line;
    // Overwrites the variable so later session-bus lookups here, and children spawned afterwards,
    // use the private bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    // Without a portal on the bus GTK would answer every file dialog with cancel.
    unsetenv("GTK_USE_PORTAL");

    // GLib shares one session connection while someone holds it; holding it for the whole run
    // keeps every user of the session bus on this one. GLib would also exit the process when it
    // closes: a test that stops the bus by accident should fail, not end the run silently.
    connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!connection_) throw std::runtime_error("cannot connect to the private bus");
    g_dbus_connection_set_exit_on_close(connection_, FALSE);
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  std::string dir_;
  std::string address_;
  pid_t pid_ = -1;
  GDBusConnection* connection_ = nullptr;  // held until the process ends
};

// Starts the bus before the first test, so that no code reaches the session bus of the outer
// session first.
class PrivateBusEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { PrivateBus::instance(); }
};

// Registering at static initialisation makes gtest run this environment before any test; gtest
// owns the object from here on.
[[maybe_unused]] ::testing::Environment* const kPrivateBusEnvironment =
    ::testing::AddGlobalTestEnvironment(new PrivateBusEnvironment);

GDBusConnection* session_bus() {
  return PrivateBus::instance().connection();
}

}  // namespace

// One non-blocking iteration per loop, sleeping 2 ms only when nothing was dispatched; at the
// deadline done is checked once more, so a condition met by the last iteration still counts.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  GMainContext* context = g_main_context_default();
  while (!done()) {
    if (Clock::now() >= deadline) return done();
    if (!g_main_context_iteration(context, FALSE)) std::this_thread::sleep_for(2ms);
  }
  return true;
}

void pump_for(std::chrono::milliseconds duration) {
  pump_until([] { return false; }, duration);
}

bool init_gtk() {
  // Runs once: the bus starts first so GTK connects to it, and the program name is set before
  // init, so the dialog tests can find windows by that class.
  static const bool ready = [] {
    private_bus_address();
    g_set_prgname("lumora-tests");
    return static_cast<bool>(gtk_init_check(nullptr, nullptr));
  }();
  return ready;
}

const std::string& private_bus_address() {
  return PrivateBus::instance().address();
}

bool name_has_owner(const std::string& name) {
  // Asks the bus daemon itself, with a 2 s timeout; a failed call counts as not owned.
  GVariant* reply = g_dbus_connection_call_sync(
      session_bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

bool wait_for_name(const std::string& name, std::chrono::milliseconds timeout) {
  return pump_until([&] { return name_has_owner(name); }, timeout);
}

bool wait_for_name_gone(const std::string& name, std::chrono::milliseconds timeout) {
  return pump_until([&] { return !name_has_owner(name); }, timeout);
}

ServiceProcess::ServiceProcess(const std::vector<std::string>& argv, const Options& options) {
  private_bus_address();
  int pipe_fds[2] = {-1, -1};
  // O_CLOEXEC keeps both pipe ends out of the child except the read end, which spawn duplicates
  // onto its stdin.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  pid_ = spawn(argv, options.env, pipe_fds[0], options.quiet ? -1 : -2, options.quiet);
  close(pipe_fds[0]);
  const char* data = options.stdin_text.data();
  size_t left = options.stdin_text.size();
  // Loops over partial writes; closing the write end afterwards gives the child EOF.
  while (pid_ > 0 && left > 0) {
    ssize_t written = write(pipe_fds[1], data, left);
    if (written <= 0) break;
    data += written;
    left -= static_cast<size_t>(written);
  }
  close(pipe_fds[1]);
}

ServiceProcess::ServiceProcess(ServiceProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)) {}

// Stops any child this object already owns before taking the other's, so no process is left
// without an owner.
ServiceProcess& ServiceProcess::operator=(ServiceProcess&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

ServiceProcess::~ServiceProcess() {
  stop();
}

// SIGTERM goes to the group (negative pid) and to the child, which is polled every 5 ms until
// grace ends; then both get SIGKILL and a blocking wait reaps it. Returns the raw wait status, or
// -1 when nothing was running.
int ServiceProcess::stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return -1;
  kill(-pid_, SIGTERM);
  kill(pid_, SIGTERM);
  int status = -1;
  const auto deadline = Clock::now() + grace;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() >= deadline) {
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  pid_ = -1;
  return status;
}

// Unlike stop, a timeout leaves the child running and still owned, and the result is the exit
// code, or -1 after a signal death or a timeout.
int ServiceProcess::wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  int status = 0;
  const auto deadline = Clock::now() + timeout;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(5ms);
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

CommandResult run_command_impl(const std::vector<std::string>& argv,
                               std::chrono::milliseconds timeout, bool pump) {
  CommandResult result;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
  pid_t pid = spawn(argv, {}, -1, pipe_fds[1], true);
  close(pipe_fds[1]);
  if (pid <= 0) {
    close(pipe_fds[0]);
    return result;
  }
  // Non-blocking reads let one loop alternate between draining output, checking for exit and
  // checking the deadline.
  fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
  const auto deadline = Clock::now() + timeout;
  int status = 0;
  bool ended = false;
  char buffer[4096];
  while (true) {
    ssize_t count;
    while ((count = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
      result.output.append(buffer, count);
    // Output is drained before and again after the child is reaped, so text written just before
    // exit is kept; the loop ends only when a read after exit gets nothing.
    if (ended && count <= 0) break;
    if (!ended && waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      continue;  // read what is left
    }
    // At the deadline the whole group is killed and reaped, and exit_code -1 marks the timeout,
    // keeping whatever output arrived.
    if (Clock::now() >= deadline) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      close(pipe_fds[0]);
      result.exit_code = -1;
      return result;
    }
    // With pump set, pending main-loop work replaces the sleep, so the caller's GTK and D-Bus
    // sources keep running during the command.
    if (!pump || !g_main_context_iteration(g_main_context_default(), FALSE)) {
      std::this_thread::sleep_for(2ms);
    }
  }
  close(pipe_fds[0]);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace

// Does not touch the main context, so it can run on a thread other than the one pumping it, as the
// dialog tests do.
CommandResult run_command(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  return run_command_impl(argv, timeout, false);
}

CommandResult run_command_pumping(const std::vector<std::string>& argv,
                                  std::chrono::milliseconds timeout) {
  return run_command_impl(argv, timeout, true);
}

// Returns an empty ServiceProcess when the child did not start or, for a non-empty bus_name, did
// not take that name within 10 s; the started process is then stopped as it goes out of scope.
ServiceProcess start_service(const std::vector<std::string>& argv, const std::string& bus_name,
                             const ServiceProcess::Options& options) {
  ServiceProcess process(argv, options);
  if (!process.running()) return {};
  if (!bus_name.empty() && !wait_for_name(bus_name, 10s)) return {};
  return process;
}

ServiceProcess start_keyring() {
  // A fresh data directory: a new login keyring, created and unlocked with the password read
  // from stdin (until EOF; no trailing newline, or it becomes part of the password).
  const std::string home = make_temp_dir("lumora-keyring");
  ServiceProcess::Options options;
  options.stdin_text = "pw";
  options.env = {{"XDG_DATA_HOME", home + "/data"},
                 {"XDG_RUNTIME_DIR", home + "/run"},
                 {"XDG_CONFIG_HOME", home + "/config"}};
  g_mkdir_with_parents((home + "/run").c_str(), 0700);
  return start_service({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                       "org.freedesktop.secrets", options);
}

ServiceProcess start_dunst() {
  return start_service({"dunst"}, "org.freedesktop.Notifications");
}

BusWatcher::BusWatcher() {
  GError* error = nullptr;
  // A connection of its own, separate from the shared session one, so the destructor can close it
  // without affecting everything else.
  connection_ = g_dbus_connection_new_for_address_sync(
      private_bus_address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!connection_) {
    std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    throw std::runtime_error("bus watcher cannot connect: " + message);
  }
  g_dbus_connection_set_exit_on_close(connection_, FALSE);
}

BusWatcher::~BusWatcher() {
  // Subscriptions are removed before closing, since each callback writes into a Subscription that
  // is freed with the watcher.
  for (auto& [key, subscription] : subscriptions_) {
    g_dbus_connection_signal_unsubscribe(connection_, subscription->id);
  }
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
}

const std::vector<BusWatcher::Signal>& BusWatcher::subscribe(const std::string& interface,
                                                             const std::string& member) {
  // Keyed by interface.member, so a second subscribe for the same pair returns the same list
  // without adding a match rule.
  const std::string key = interface + "." + member;
  auto& slot = subscriptions_[key];
  if (slot) return slot->signals;
  slot = std::make_unique<Subscription>();
  slot->id = g_dbus_connection_signal_subscribe(
      connection_, nullptr, interface.c_str(), member.c_str(), nullptr, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar* sender, const gchar* path, const gchar*, const gchar*,
         GVariant* parameters, gpointer data) {
        // GLib runs this in the thread-default main context of the subscribing thread, so signals
        // are appended only while that context is pumped.
        static_cast<Subscription*>(data)->signals.push_back(
            {sender ? sender : "", path ? path : "", VariantPtr(g_variant_ref(parameters))});
      },
      slot.get(), nullptr);
  // The match rule reaches the bus with this round trip, before the test sends anything.
  sync();
  return slot->signals;
}

// Subscribes if needed, then pumps until the stored list holds at least count signals, earlier
// arrivals included.
bool BusWatcher::wait_for(const std::string& interface, const std::string& member, size_t count,
                          std::chrono::milliseconds timeout) {
  const auto& list = subscribe(interface, member);
  return pump_until([&] { return list.size() >= count; }, timeout);
}

const std::vector<BusWatcher::Signal>& BusWatcher::received(const std::string& interface,
                                                            const std::string& member) {
  return subscribe(interface, member);
}

// A GetId round trip to the daemon, then 50 ms of pumping to dispatch anything that arrived
// meanwhile.
void BusWatcher::sync() {
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
      nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
  pump_for(50ms);
}

void PrivateSessionTest::TearDown() {
  for (auto& service : services_) service.stop();
  services_.clear();
}

// Moves the process into the fixture so TearDown stops it, and returns the kept copy for the test
// to use.
ServiceProcess& PrivateSessionTest::keep(ServiceProcess process) {
  services_.push_back(std::move(process));
  return services_.back();
}

}  // namespace lumora::test
