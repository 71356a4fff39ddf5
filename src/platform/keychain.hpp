#pragma once
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace lumora::platform {

// Generic password items of one service, addressed by account. Answers arrive later, on the
// thread that asked (its main context), in the order the requests were made.
class Keychain {
 public:
  // error: nullopt on success, else the keychain's text.
  using Done = std::function<void(std::optional<std::string> error)>;
  // value: nullopt when no item exists; only meaningful without error.
  using Loaded =
      std::function<void(std::optional<std::string> error, std::optional<std::string> value)>;

  virtual ~Keychain() = default;
  // Creates the item or replaces its value.
  virtual void save(const std::string& account, const std::string& value, Done done) = 0;
  virtual void load(const std::string& account, Loaded loaded) = 0;
  // Removing an item that does not exist succeeds.
  virtual void remove(const std::string& account, Done done) = 0;
};

// The Secret Service (gnome-keyring, KeePassXC, ...) over the session bus, with attributes
// service and account. Every call is asynchronous with a time limit: a service that owns its
// name but never answers (or waits on a prompt) would otherwise hold a caller for 50 s. One
// request runs at a time, so a save followed by a load sees the saved value.
class SecretServiceKeychain final : public Keychain {
 public:
  explicit SecretServiceKeychain(std::string service,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(5));
  ~SecretServiceKeychain() override;
  SecretServiceKeychain(const SecretServiceKeychain&) = delete;
  SecretServiceKeychain& operator=(const SecretServiceKeychain&) = delete;

  void save(const std::string& account, const std::string& value, Done done) override;
  void load(const std::string& account, Loaded loaded) override;
  void remove(const std::string& account, Done done) override;

  struct Request;

 private:
  void enqueue(Request* request);
  void start_next();
  void finish(Request* request);
  // Callbacks of the asynchronous steps; each request is freed once its answer was given.
  static int on_timeout(void* data);
  static void on_opened(struct _GObject* source, struct _GAsyncResult* result, void* data);
  static void on_step_done(struct _GObject* source, struct _GAsyncResult* result, void* data);
  static void settle(Request* request);

  std::string service_;
  std::chrono::milliseconds timeout_;
  std::deque<Request*> queue_;
  Request* running_ = nullptr;
};

}  // namespace lumora::platform
