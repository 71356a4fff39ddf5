// lumora-service: the local stand-in of the chat service.
#include <glib-unix.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "crypto_util.hpp"
#include "demo_data.hpp"
#include "http_server.hpp"

using namespace lumora::service;

namespace {

// Runs for SIGINT and SIGTERM: it stops the main loop so that run returns and shutdown follows,
// then removes its own source.
gboolean quit_loop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  crypto_init();
  std::string error;
  // Bad arguments exit with 2 and print the usage text; every later failure exits with 1.
  auto settings = ServiceSettings::parse(argc, argv, error);
  if (!settings) {
    std::fprintf(stderr, "%s\n%s", error.c_str(), usage_text().c_str());
    return 2;
  }
  if (!settings->prepare(error)) {
    std::fprintf(stderr, "lumora-service: %s\n", error.c_str());
    return 1;
  }
  // With --memory the media go to a private temporary directory, removed at exit.
  std::string media_dir, temp_dir;
  if (settings->memory) {
    // mkdtemp replaces the XXXXXX in place, so tmpl then names the directory it created.
    char tmpl[] = "/tmp/lumora-service-XXXXXX";
    if (!mkdtemp(tmpl)) {
      std::perror("mkdtemp");
      return 1;
    }
    temp_dir = media_dir = tmpl;
  } else {
    media_dir = settings->data_dir + "/media";
  }
  int rc = 0;
  try {
    // Database, parts and server live inside the try, so they are destroyed before the temporary
    // directory is removed, even after an exception.
    Database db(settings->memory ? ":memory:" : settings->data_dir + "/service.db");
    ServiceParts parts(db, *settings, media_dir);
    if (settings->demo && seed_demo_data(parts.store, parts.media)) {
      std::fprintf(stderr, "seeded demo data\n");
    }
    HttpServer server(parts);
    if (!server.listen(settings->host, settings->port, error)) {
      std::fprintf(stderr, "lumora-service: cannot listen on %s:%d: %s\n", settings->host.c_str(),
                   settings->port, error.c_str());
      rc = 1;
    } else {
      const std::string host = settings->host.find(':') != std::string::npos
                                   ? "[" + settings->host + "]"
                                   : settings->host;
      const std::string base = "http://" + host + ":" + std::to_string(server.port());
      // This is set after listen so that the base carries the port the server reports; signed
      // media URLs are built from this base unless a public URL was given.
      parts.media.set_public_base(settings->public_url.empty() ? base : settings->public_url);
      std::printf("lumora-service listening on %s\n", base.c_str());
      std::fflush(stdout);
      GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
      g_unix_signal_add(SIGINT, quit_loop, loop);
      g_unix_signal_add(SIGTERM, quit_loop, loop);
      g_main_loop_run(loop);
      g_main_loop_unref(loop);
      std::fprintf(stderr, "lumora-service stopping\n");
      server.shutdown();
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lumora-service: %s\n", e.what());
    rc = 1;
  }
  // This is reached on every path after mkdtemp, including caught exceptions, and errors while
  // removing the directory are ignored.
  if (!temp_dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(temp_dir, ec);
  }
  return rc;
}
