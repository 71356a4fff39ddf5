/*
 * Drives the updater's download-and-install path end to end against a loopback feed. Each fixture
 * makes a real minisign key and signs a package of 1 MiB plus 3 bytes. It serves that package with
 * a manifest offering 0.4.0 and places a 2048-byte program that an install should replace. Tests
 * call check to get an offer, then download_and_install, and then compare the program file with
 * the package or the original. Failure rows change what the server sends between check and
 * install, so the offer stays well-formed while the download misbehaves. The last tests drive the
 * progress channel alone and the plugin commands through a built application.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "bridge/resource_table.hpp"
#include "plugins/updater.hpp"
#include "plugins/updater_channel.hpp"
#include "plugins/updater_client.hpp"
#include "shell/app.hpp"
#include "updater_fixtures.hpp"

namespace lumora {
namespace {

using namespace updater_test;
using nlohmann::json;

// A release on a loopback feed: a signed package and the manifest offering it, and the program
// file an install replaces.
class UpdaterDownload : public ::testing::Test {
 protected:
  // Order matters here: the package must be written before it is signed, and signature_ must exist
  // before serve_manifest embeds it in base64.
  void SetUp() override {
    key_ = generate_key(dir_.path(), "release");
    // The size 1,048,579 is odd, so it cannot split into equal power-of-two chunks.
    package_ = sample_bytes(1024 * 1024 + 3, 7);
    write_bytes(dir_.path() / "package", package_);
    signature_ = sign(key_, dir_.path() / "package");
    serve_package(package_);
    serve_manifest("0.4.0");
    // The program sits alone in its own directory, so other_files can check that an install leaves
    // nothing beside it.
    program_dir_ = dir_.path() / "bin";
    fs::create_directory(program_dir_);
    original_ = sample_bytes(2048, 8);
    write_bytes(program(), original_);
  }

  fs::path program() const { return program_dir_ / "lumora-chat"; }
  void serve_package(const std::vector<std::uint8_t>& bytes) {
    server_.set("/downloads/pc/package",
                {200, std::string(bytes.begin(), bytes.end()), "application/octet-stream"});
  }
  // Points linux-x86_64 at the served package with the current signature_. It must be called again
  // whenever signature_ changes, as resign does.
  void serve_manifest(const std::string& version) {
    json manifest = {
        {"version", version},
        {"notes", "n"},
        {"pub_date", "2025-01-02T03:04:05Z"},
        {"platforms",
         {{"linux-x86_64",
           {{"url", server_.url("/downloads/pc/package")}, {"signature", base64(signature_)}}}}}};
    server_.set("/downloads/pc/latest.json", {200, manifest.dump()});
  }
  // Positional fields: the endpoint list, the public key parsed from base64 of the public-key
  // file, the running version 0.3.18, and the program to replace.
  UpdaterSettings settings() const {
    return {{server_.url("/downloads/pc/latest.json")},
            platform::parse_minisign_pubkey(key_.public_base64()),
            "0.3.18",
            program()};
  }

  // Blocks on the main loop until the callback runs. It throws when no offer came, so a test
  // cannot go on to install nothing.
  UpdateOffer check(UpdateClient& client) {
    std::optional<UpdateOffer> offer;
    bool done = false;
    client.check([&](std::optional<UpdateOffer> o, UpdateClient::Error e) {
      EXPECT_FALSE(e) << *e;
      offer = std::move(o);
      done = true;
    });
    EXPECT_TRUE(wait_for([&] { return done; }));
    if (!offer) throw std::runtime_error("no offer");
    return *offer;
  }

  // Runs download_and_install; the events it reported and its failure text, if any.
  std::pair<std::vector<json>, UpdateClient::Error> install(UpdateClient& client,
                                                            const UpdateOffer& offer) {
    std::vector<json> events;
    UpdateClient::Error error;
    bool done = false;
    // Both callbacks run from the main loop that wait_for iterates; events keeps every progress
    // record in order.
    client.download_and_install(
        offer, [&](const json& event) { events.push_back(event); },
        [&](UpdateClient::Error e) {
          error = std::move(e);
          done = true;
        });
    EXPECT_TRUE(wait_for([&] { return done; }));
    return {events, error};
  }

  TempDir dir_;
  FeedServer server_;
  MinisignKeyPair key_;
  std::vector<std::uint8_t> package_, original_;
  std::string signature_;
  fs::path program_dir_;
};

// The expected sequence is Started with the full contentLength, then only Progress events, then
// Finished. With a 64 KiB chunk size, for example, the 1,048,579 bytes would arrive as 16 full
// chunks and one chunk of 3 bytes.
TEST_F(UpdaterDownload, StreamsWithProgressThenReplacesTheProgram) {
  UpdateClient client(settings());
  auto [events, error] = install(client, check(client));
  ASSERT_FALSE(error) << *error;
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(),
            (json{{"event", "Started"}, {"data", {{"contentLength", package_.size()}}}}));
  EXPECT_EQ(events.back(), (json{{"event", "Finished"}}));
  std::size_t received = 0;
  // Skips the first and last events, which are Started and Finished.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    ASSERT_EQ(events[i]["event"], "Progress");
    std::size_t chunk = events[i]["data"]["chunkLength"];
    EXPECT_GT(chunk, 0u);
    EXPECT_LE(chunk, UpdateClient::kChunkSize);
    received += chunk;
  }
  EXPECT_EQ(received, package_.size());
  EXPECT_EQ(read_bytes(program()), package_);
}

// Each row changes the served package only after check, so the offer still carries the good
// package's signature.
TEST_F(UpdaterDownload, FailuresLeaveTheProgramAlone) {
  auto tampered = package_;
  // Flipping one bit keeps the length the same, so only signature verification can catch it.
  tampered[12345] ^= 0x80;
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error_start;
  };
  const Case cases[] = {
      {"tampered package", [&] { serve_package(tampered); },
       "the update package failed verification"},
      {"package gone",
       [&] {
         server_.set("/downloads/pc/package", {404, "", "text/plain"});
       },
       "the update download failed with status 404"},
      {"truncated package",
       [&] {
         // The first 1000 bytes are expected to fail as a verification error, not as a length
         // error.
         serve_package({package_.begin(), package_.begin() + 1000});
       },
       "the update package failed verification"},
  };
  for (const auto& c : cases) {
    UpdateClient client(settings());
    auto offer = check(client);
    c.arrange();
    auto [events, error] = install(client, offer);
    ASSERT_TRUE(error) << c.name;
    EXPECT_TRUE(error->starts_with(c.error_start)) << c.name << ": " << *error;
    EXPECT_EQ(read_bytes(program()), original_) << c.name;
    // No partial or temporary file may remain beside the program.
    EXPECT_TRUE(other_files(program_dir_, {"lumora-chat"}).empty()) << c.name;
    // Serves the good package again for the next row.
    serve_package(package_);
  }
}

// The installer must compare the offer's version with the running version again, rather than trust
// a caller-edited offer.
TEST_F(UpdaterDownload, AnOfferNotAboveTheRunningVersionIsNotInstalled) {
  // A well-signed package offered as the running version, handed to the installer anyway.
  UpdateClient client(settings());
  UpdateOffer offer = check(client);
  offer.version = "0.3.18";
  auto [events, error] = install(client, offer);
  ASSERT_TRUE(error);
  EXPECT_EQ(read_bytes(program()), original_);
}

// What a hostile or broken feed can send: each row ends in the error state or a good install, with
// the program left whole, nothing left beside it, and memory bounded whatever the feed claims.
TEST_F(UpdaterDownload, HostileFeeds) {
  // 64 KiB of 'x', repeated forever by the endless-body row. It lives for the whole test because
  // the server's signal handler points at it.
  const std::string chunk(64 * 1024, 'x');
  // Re-signs the unchanged package with a new trusted comment (prehashed form) and republishes the
  // manifest. signature_ then carries over into later rows that do not re-sign, since SetUp runs
  // once per test.
  auto resign = [&](const std::string& comment) {
    signature_ = sign(key_, dir_.path() / "package", false, comment);
    serve_manifest("0.4.0");
  };
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::uint64_t limit;
    std::string error_start;  // empty: installs
  };
  const Case cases[] = {
      {"a Content-Length far past any memory",
       [&] {
         // Declares an enormous Content-Length but sends only 3 bytes. The client is expected to
         // refuse from the header alone, with the 256 MiB limit quoted as 268435456.
         server_.set("/downloads/pc/package", [](SoupServerMessage* msg) {
           soup_server_message_set_status(msg, 200, nullptr);
           SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
           soup_message_headers_set_content_length(headers, 4611686018427387904);
           soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_STATIC,
                                    "lie", 3);
         });
       },
       256ull * 1024 * 1024, "the update package is larger than the limit of 268435456 bytes"},
      {"a body that never ends",
       [&] {
         // With chunked encoding and accumulation off, the server keeps no body. Each wrote-chunk
         // signal appends another 64 KiB and unpauses, so the body never ends and only the 64 MiB
         // limit (67108864) can stop the client.
         server_.set("/downloads/pc/package", [&chunk](SoupServerMessage* msg) {
           soup_server_message_set_status(msg, 200, nullptr);
           soup_message_headers_set_encoding(soup_server_message_get_response_headers(msg),
                                             SOUP_ENCODING_CHUNKED);
           SoupMessageBody* body = soup_server_message_get_response_body(msg);
           soup_message_body_set_accumulate(body, FALSE);
           soup_message_body_append(body, SOUP_MEMORY_STATIC, chunk.data(), chunk.size());
           // The unary + turns the capture-less lambda into a plain function pointer for
           // G_CALLBACK. The const_cast exists only because gpointer is non-const; the callback
           // only reads the string.
           g_signal_connect(msg, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage* m, gpointer c) {
                              auto* text = static_cast<const std::string*>(c);
                              soup_message_body_append(soup_server_message_get_response_body(m),
                                                       SOUP_MEMORY_STATIC, text->data(),
                                                       text->size());
                              soup_server_message_unpause(m);
                            }),
                            const_cast<std::string*>(&chunk));
         });
       },
       64ull * 1024 * 1024, "the update package is larger than the limit of 67108864 bytes"},
      {"an older release, validly signed, offered as newer",
       [&] { resign(release_comment("0.3.10")); }, 256ull * 1024 * 1024,
       "the update package is signed for \"lumora-chat 0.3.10 linux-x86_64\""},
      {"another platform's release", [&] { resign("lumora-chat 0.4.0 windows-x86_64"); },
       256ull * 1024 * 1024, "the update package is signed for"},
      {"a signature without the release comment", [&] { resign("lumora test package"); },
       256ull * 1024 * 1024, "the update package is signed for"},
      {"a package one byte past the limit", [] {}, 1024 * 1024 + 2,
       "the update package is larger than the limit"},
      {"a good release", [&] { resign(release_comment("0.4.0")); }, 1024 * 1024 + 3, ""},
  };
  // The rows expect, in turn: an oversized header refused; an endless body stopped at the limit; a
  // replayed 0.3.10 signature refused against the 0.4.0 offer; wrong-platform and comment-less
  // signatures refused; a limit one byte below the 1,048,579-byte package refused; and that exact
  // size accepted, so the limit is inclusive.
  for (const auto& c : cases) {
    // Resets the package first. Handler rows then override it, because set(Handler) takes
    // precedence in FeedServer::handle.
    serve_package(package_);
    c.arrange();
    auto s = settings();
    s.max_package_bytes = c.limit;
    // Resets the peak before the client exists, so the measurement covers only this row.
    reset_peak_rss();
    std::size_t before = peak_rss();
    {
      // Scoped so the client is destroyed before memory and leftover files are checked.
      UpdateClient client(s);
      auto [events, error] = install(client, check(client));
      if (c.error_start.empty()) {
        EXPECT_FALSE(error) << c.name << ": " << *error;
        EXPECT_EQ(read_bytes(program()), package_) << c.name;
      } else {
        ASSERT_TRUE(error) << c.name;
        EXPECT_TRUE(error->starts_with(c.error_start)) << c.name << ": " << *error;
        EXPECT_EQ(read_bytes(program()), original_) << c.name;
      }
    }
    // The package goes to a file, never to memory: a 64 MiB body may not raise the peak by half.
    EXPECT_LT(peak_rss() - before, 32u * 1024 * 1024) << c.name;
    EXPECT_TRUE(other_files(program_dir_, {"lumora-chat"}).empty()) << c.name;
    // Restores the program, because the good row replaced it.
    write_bytes(program(), original_);
  }
}

// parse accepts only the text "__CHANNEL__:" followed by digits; the number 42 and a bare "42" are
// refused. Messages get indexes 0, 1 and so on, and end adds one end record with the next index. A
// second end and any later send produce nothing.
TEST(UpdaterChannel, NumbersMessagesAndEndsOnce) {
  EXPECT_EQ(ProgressChannel::parse("__CHANNEL__:42"), 42u);
  for (json bad : {json("__CHANNEL__:"), json("__CHANNEL__:4x"), json("42"), json(42)}) {
    EXPECT_FALSE(ProgressChannel::parse(bad)) << bad;
  }
  std::vector<json> sent;
  ProgressChannel channel(9, [&](std::uint64_t id, const json& record) {
    EXPECT_EQ(id, 9u);
    sent.push_back(record);
  });
  channel.send({{"event", "Started"}});
  channel.send({{"event", "Finished"}});
  channel.end();
  channel.end();
  channel.send({{"event", "late"}});
  EXPECT_EQ(sent, (std::vector<json>{{{"index", 0}, {"message", {{"event", "Started"}}}},
                                     {{"index", 1}, {"message", {{"event", "Finished"}}}},
                                     {{"index", 2}, {"end", true}}}));
}

// The commands as the page calls them, through a built application (no window: the channel's
// messages have no page to go to).
TEST_F(UpdaterDownload, PluginCommands) {
  // Configures the updater plugin as the build would: endpoint URLs, plus the public key as base64
  // of the public-key file.
  auto context = config::materialize_context();
  context.plugins["updater"]["endpoints"] = {server_.url("/downloads/pc/latest.json")};
  context.plugins["updater"]["pubkey"] = key_.public_base64();
  AppBuilder builder;
  builder.plugin(std::make_unique<UpdaterPlugin>(program()));
  auto app = builder.build(std::move(context), {});

  // Invokes a command as the "main" window and waits for the reply. It yields {false, "no answer"}
  // on timeout, so comparisons fail instead of hanging.
  auto call = [&](const std::string& command, json args) {
    std::optional<std::pair<bool, std::string>> answer;
    app->invoke({command, std::move(args), "main"}, bridge::Reply([&](bool ok, std::string text) {
                  answer.emplace(ok, std::move(text));
                }));
    EXPECT_TRUE(wait_for([&] { return answer.has_value(); })) << command;
    return answer.value_or(std::pair{false, std::string("no answer")});
  };

  // The answer is the offer as JSON, with rid as the resource id that later commands name.
  auto [ok, text] = call("plugin:updater|check", json::object());
  ASSERT_TRUE(ok) << text;
  json offer = json::parse(text);
  EXPECT_EQ(offer["currentVersion"], "0.3.18");
  EXPECT_EQ(offer["version"], "0.4.0");
  EXPECT_EQ(offer["date"], "2025-01-02T03:04:05Z");
  EXPECT_EQ(offer["body"], "n");
  EXPECT_EQ(offer["rawJson"]["platforms"]["linux-x86_64"]["signature"], base64(signature_));
  ASSERT_TRUE(offer["rid"].is_number_integer());

  // onEvent must be a channel string; a bare number is refused.
  auto bad_channel =
      call("plugin:updater|download_and_install", {{"onEvent", 5}, {"rid", offer["rid"]}});
  EXPECT_FALSE(bad_channel.first);
  auto bad_rid =
      call("plugin:updater|download_and_install", {{"onEvent", "__CHANNEL__:5"}, {"rid", 999}});
  // Neither refused call may touch the program.
  EXPECT_EQ(bad_rid, (std::pair<bool, std::string>{false, "resource id 999 is invalid"}));
  EXPECT_EQ(read_bytes(program()), original_);

  auto installed = call("plugin:updater|download_and_install",
                        {{"onEvent", "__CHANNEL__:5"}, {"rid", offer["rid"]}});
  // Success answers the JSON text null.
  EXPECT_EQ(installed, (std::pair<bool, std::string>{true, "null"}));
  EXPECT_EQ(read_bytes(program()), package_);

  // Nothing newer any more: the check answers null.
  serve_manifest("0.3.18");
  EXPECT_EQ(call("plugin:updater|check", json::object()),
            (std::pair<bool, std::string>{true, "null"}));

  // The separate steps: "download" hands over a checked package, "install" puts it in place.
  serve_manifest("0.4.0");
  // Restores the program so the second install is observable.
  write_bytes(program(), original_);
  json second = json::parse(call("plugin:updater|check", json::object()).second);
  // download answers with a bytes resource id as JSON; the program stays unchanged until install
  // takes both ids.
  auto bytes =
      call("plugin:updater|download", {{"onEvent", "__CHANNEL__:6"}, {"rid", second["rid"]}});
  ASSERT_TRUE(bytes.first) << bytes.second;
  EXPECT_EQ(read_bytes(program()), original_);
  auto done = call("plugin:updater|install",
                   {{"updateRid", second["rid"]}, {"bytesRid", json::parse(bytes.second)}});
  EXPECT_EQ(done, (std::pair<bool, std::string>{true, "null"}));
  EXPECT_EQ(read_bytes(program()), package_);
}

}  // namespace
}  // namespace lumora
