#pragma once
// A private D-Bus session for tests that talk to real desktop services.
//
// GLib keeps one session-bus connection per process (and would exit the process when that bus
// goes away), so the private bus lives for the whole test run: it is started before the first
// test, DBUS_SESSION_BUS_ADDRESS points at it, and its service directory is empty, so nothing is
// started behind a test's back. Tests start the services they need (and stop them again) with
// `ServiceProcess` or the `PrivateSession` helpers.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lumora::test {

using namespace std::chrono_literals;

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// Runs the default main context until `done` holds or `timeout` passes; returns `done()`.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s);
// Runs the default main context for `duration`.
void pump_for(std::chrono::milliseconds duration);

// Initialises GTK once on the test run's display (program name "lumora-tests", which is also
// the class of its windows for xdotool); false when there is no display.
bool init_gtk();

// The address of the private bus (starts it when no test environment has done so yet).
const std::string& private_bus_address();

// True when `name` has an owner on the private bus.
bool name_has_owner(const std::string& name);
// Waits (running the main context) until `name` has an owner; false on timeout.
bool wait_for_name(const std::string& name, std::chrono::milliseconds timeout = 5s);
// Waits until `name` has no owner; false on timeout.
bool wait_for_name_gone(const std::string& name, std::chrono::milliseconds timeout = 5s);

// A child process started for a test, stopped (SIGTERM, then SIGKILL) when destroyed. It dies
// with the test process, too.
class ServiceProcess {
 public:
  struct Options {
    std::string stdin_text;                  // written to its stdin, then stdin is closed
    std::map<std::string, std::string> env;  // added to (or replacing in) the environment
    bool quiet = true;                       // stdout and stderr to /dev/null
  };

  ServiceProcess() = default;
  ServiceProcess(const std::vector<std::string>& argv, const Options& options);
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;
  ServiceProcess(ServiceProcess&& other) noexcept;
  ServiceProcess& operator=(ServiceProcess&& other) noexcept;
  ~ServiceProcess();

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }
  // Stops the process and waits for it; returns its wait status (-1 when it was not running).
  int stop(std::chrono::milliseconds grace = 3s);
  // Waits for the process to end by itself; returns its exit code, or -1 on timeout or signal.
  int wait(std::chrono::milliseconds timeout = 10s);

 private:
  pid_t pid_ = -1;
};

// Runs a command to completion (stdin empty); returns its exit code and stdout.
struct CommandResult {
  int exit_code = -1;
  std::string output;
};
CommandResult run_command(const std::vector<std::string>& argv,
                          std::chrono::milliseconds timeout = 10s);
// Same, while the default main context keeps running (for commands that talk to this process,
// e.g. reading a selection this process owns).
CommandResult run_command_pumping(const std::vector<std::string>& argv,
                                  std::chrono::milliseconds timeout = 10s);

// Starts gnome-keyring-daemon with an unlocked login keyring (secrets only) in a fresh data
// directory and waits for org.freedesktop.secrets. Empty process on failure (the test asserts).
ServiceProcess start_keyring();
// Starts dunst on the test's display and waits for org.freedesktop.Notifications.
ServiceProcess start_dunst();
// Starts any command and waits for `bus_name` (when not empty) to appear on the private bus.
ServiceProcess start_service(const std::vector<std::string>& argv, const std::string& bus_name,
                             const ServiceProcess::Options& options = {});

// Collects the signals of one interface and member seen on the private bus, through its own
// connection (as a dock or a notification host would see them).
class BusWatcher {
 public:
  struct Signal {
    std::string sender;
    std::string path;
    VariantPtr parameters;
  };

  BusWatcher();
  BusWatcher(const BusWatcher&) = delete;
  BusWatcher& operator=(const BusWatcher&) = delete;
  ~BusWatcher();

  // Starts collecting `interface`.`member` (any sender, any path). Returns the collected list,
  // which grows while the main context runs.
  const std::vector<Signal>& subscribe(const std::string& interface, const std::string& member);
  // Waits until `count` signals of that subscription arrived; false on timeout.
  bool wait_for(const std::string& interface, const std::string& member, size_t count,
                std::chrono::milliseconds timeout = 5s);
  // The signals collected so far for that subscription.
  const std::vector<Signal>& received(const std::string& interface, const std::string& member);
  // Makes sure everything sent before this call has been delivered: a round trip to the bus.
  void sync();
  GDBusConnection* connection() const { return connection_; }

 private:
  struct Subscription {
    guint id = 0;
    std::vector<Signal> signals;
  };
  GDBusConnection* connection_ = nullptr;
  std::map<std::string, std::unique_ptr<Subscription>> subscriptions_;
};

// Base fixture: makes sure the private bus runs and stops every service the test started.
class PrivateSessionTest : public ::testing::Test {
 protected:
  void TearDown() override;
  // Keeps the process until the end of the test.
  ServiceProcess& keep(ServiceProcess process);

  std::deque<ServiceProcess> services_;
};

}  // namespace lumora::test
