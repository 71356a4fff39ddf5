/*
 * Turns the command line and environment into service settings, and in a second step makes sure
 * the signing secret and admin token exist. parse fills a ServiceSettings from argv, picks the
 * data directory and reads the secrets and realtime key from environment variables. prepare must
 * run after parse, because it uses memory and data_dir to decide whether the secrets live only in
 * the process or in a secrets.json file under the data directory, which it loads or creates.
 */
#include "service_settings.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "crypto_util.hpp"

namespace lumora::service {

namespace {

// An unset variable reads as the empty string, so callers cannot tell unset apart from set to
// empty.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// For example, XDG_DATA_HOME unset and HOME=/home/u give /home/u/.local/share/lumora-service; with
// neither set, the result is the relative path ./lumora-service.
std::string default_data_dir() {
  std::string base = env("XDG_DATA_HOME");
  if (base.empty()) base = env("HOME").empty() ? "." : env("HOME") + "/.local/share";
  return base + "/lumora-service";
}

bool is_loopback(const std::string& host) {
  return host == "127.0.0.1" || host == "::1" || host == "localhost" || host.rfind("127.", 0) == 0;
}

}  // namespace

std::string usage_text() {
  return "usage: lumora-service [--host 127.0.0.1] [--port 8787] [--data DIR | --memory]\n"
         "                      [--no-demo] [--updates DIR] [--public-url URL]\n";
}

std::optional<ServiceSettings> ServiceSettings::parse(int argc, char** argv, std::string& error) {
  ServiceSettings s;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as this option's value by advancing the loop index, so the value is
    // never read as an option itself; at the end of argv it sets error instead.
    const auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) {
        error = arg + " needs a value";
        return std::nullopt;
      }
      return std::string(argv[++i]);
    };
    if (arg == "--host") {
      auto v = value();
      if (!v) return std::nullopt;
      s.host = *v;
    } else if (arg == "--port") {
      auto v = value();
      if (!v) return std::nullopt;
      try {
        // used must cover the whole string: "80x" parses as 80 but is refused, as is any number
        // outside 0..65535.
        std::size_t used = 0;
        s.port = std::stoi(*v, &used);
        if (used != v->size() || s.port < 0 || s.port > 65535) throw std::out_of_range("port");
      } catch (const std::exception&) {
        error = "invalid port " + *v;
        return std::nullopt;
      }
    } else if (arg == "--data") {
      auto v = value();
      if (!v) return std::nullopt;
      s.data_dir = *v;
    } else if (arg == "--memory") {
      s.memory = true;
    } else if (arg == "--no-demo") {
      s.demo = false;
    } else if (arg == "--updates") {
      auto v = value();
      if (!v) return std::nullopt;
      s.updates_dir = *v;
    } else if (arg == "--public-url") {
      auto v = value();
      if (!v) return std::nullopt;
      s.public_url = *v;
    } else {
      error = "unknown option " + arg;
      return std::nullopt;
    }
  }
  // An explicit --data together with --memory is an error; without --data, a run that is not in
  // memory falls back to the default directory.
  if (s.memory && !s.data_dir.empty()) {
    error = "--data and --memory exclude each other";
    return std::nullopt;
  }
  if (!s.memory && s.data_dir.empty()) s.data_dir = default_data_dir();
  s.secret = env("LUMORA_SERVICE_SECRET");
  s.admin_token = env("LUMORA_ADMIN_TOKEN");
  s.realtime_key = env("LUMORA_REALTIME_KEY");
  // Picking any member without a password is for a developer's own machine only.
  s.login_page = is_loopback(s.host) || env("LUMORA_DEMO_LOGIN") == "1";
  return s;
}

bool ServiceSettings::prepare(std::string& error) {
  if (memory) {
    // In memory mode, secrets the environment does not give are random for each process and never
    // stored, so they change on every start.
    if (secret.empty()) secret = random_hex(32);
    if (admin_token.empty()) admin_token = random_hex(24);
    return true;
  }
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) {
    error = "cannot create " + data_dir + ": " + ec.message();
    return false;
  }
  ::chmod(data_dir.c_str(), 0700);
  const std::string file = data_dir + "/secrets.json";
  nlohmann::json stored = nlohmann::json::object();
  // A missing file leaves stored empty, so both secrets are created below. A file that is present
  // but is not a JSON object stops startup rather than being overwritten.
  if (std::ifstream in(file); in) {
    stored = nlohmann::json::parse(in, nullptr, false);
    if (!stored.is_object()) {
      error = file + " is damaged; remove it to make new secrets";
      return false;
    }
  }
  bool changed = false;
  // A value from the environment wins and is not written to the file. Otherwise the stored string
  // is used, or a fresh random one is stored when the key is missing or is not a string.
  const auto fill = [&](std::string& field, const char* key, std::size_t bytes) {
    if (!field.empty()) return;
    if (!stored.contains(key) || !stored[key].is_string()) {
      stored[key] = random_hex(bytes);
      changed = true;
    }
    field = stored[key].get<std::string>();
  };
  fill(secret, "service_secret", 32);
  fill(admin_token, "admin_token", 24);
  // The file is written under a temporary name and then renamed over the old one, so a failed
  // write leaves the previous secrets.json in place.
  if (changed) {
    const std::string tmp = file + ".tmp";
    {
      std::ofstream out(tmp, std::ios::trunc);
      ::chmod(tmp.c_str(), 0600);
      out << stored.dump(2) << "\n";
      // Checked after the dump, so a write failure is reported before the rename can replace the
      // file.
      if (!out) {
        error = "cannot write " + tmp;
        return false;
      }
    }
    std::filesystem::rename(tmp, file, ec);
    if (ec) {
      error = "cannot write " + file + ": " + ec.message();
      return false;
    }
  }
  ::chmod(file.c_str(), 0600);
  return true;
}

}  // namespace lumora::service
