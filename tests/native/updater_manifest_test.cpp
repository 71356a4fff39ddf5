/*
 * Tests the ordering of versions and the check step of the update client. It checks
 * SemanticVersion parsing and precedence first. Then check() runs against a loopback FeedServer
 * with manifests that are newer, equal, older, malformed, oversized or deeply nested, and each
 * case expects either an offered version or an exact error text. Each case builds a fresh client
 * with running version 0.3.18 and empty key and program settings. Later tests show that an offer
 * carries every manifest field, and that the client moves past failing endpoints to later ones.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "plugins/updater_client.hpp"
#include "plugins/updater_version.hpp"
#include "updater_fixtures.hpp"

namespace lumora {
namespace {

using namespace updater_test;
using nlohmann::json;

TEST(UpdaterVersion, OrdersByPrecedence) {
  // Each is below the next.
  const char* ascending[] = {"0.3.9",
                             "0.3.18-alpha",
                             "0.3.18-alpha.1",
                             "0.3.18-alpha.beta",
                             "0.3.18-beta",
                             "0.3.18-beta.2",
                             "0.3.18-beta.11",
                             "0.3.18-rc.1",
                             "0.3.18",
                             "0.3.19-0",
                             "0.3.19",
                             "0.4.0",
                             "0.10.0",
                             "1.0.0",
                             "18446744073709551615.0.0"};
  // Each adjacent pair is checked both ways, so < and > are each exercised. This covers
  // pre-release below release, beta.2 below beta.11 (numeric comparison), alpha.1 below
  // alpha.beta, and alpha below alpha.1.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto low = SemanticVersion::parse(ascending[i]);
    auto high = SemanticVersion::parse(ascending[i + 1]);
    ASSERT_TRUE(low && high) << ascending[i] << " / " << ascending[i + 1];
    EXPECT_LT(*low, *high) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(*high, *low) << ascending[i + 1] << " > " << ascending[i];
  }
  // Build metadata does not count.
  EXPECT_EQ(*SemanticVersion::parse("0.3.18+build.7"), *SemanticVersion::parse("0.3.18"));
  // Refused forms include a missing patch, an extra part, a "v" prefix, leading zeros in a number
  // or numeric identifier, empty identifiers, empty build metadata, and a leading space. The
  // largest 64-bit number parses above, while one more must be refused.
  for (const char* bad :
       {"", "0.3", "0.3.18.1", "v0.4.0", "01.2.3", "0.3.x", "0.3.18-", "0.3.18-01", "0.3.18-a..b",
        "0.3.18+", " 0.3.18", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(SemanticVersion::parse(bad)) << bad;
  }
}

json manifest(const std::string& version, json platforms) {
  return {{"version", version},
          {"notes", "Bug fixes"},
          {"pub_date", "2025-01-02T03:04:05Z"},
          {"platforms", std::move(platforms)}};
}

json linux_entry() {
  // The URL uses port 1 and is never fetched by these checks.
  return {{"linux-x86_64", {{"url", "http://127.0.0.1:1/p"}, {"signature", "c2ln"}}}};
}

// The check as the shell runs it, against a real HTTP server on loopback.
TEST(UpdaterCheck, ManifestAnswers) {
  struct Case {
    const char* name;
    unsigned status;
    std::string body;
    std::optional<std::string> offered;  // the version offered, when one is
    std::string error;                   // the failure text, when it fails
  };
  // Deep enough to overflow the stack of anything that copies it recursively.
  const std::string deep_notes =
      manifest("0.4.0", linux_entry())
          .dump()
          .insert(1, "\"extra\":" + std::string(64000, '[') + std::string(64000, ']') + ",");
  // 63 arrays inside the top-level object make 64 levels in all, which must still be accepted.
  std::string just_deep_enough =
      manifest("0.4.0", linux_entry())
          .dump()
          .insert(1, "\"extra\":" + std::string(63, '[') + std::string(63, ']') + ",");
  const std::string no_platform =
      manifest("0.4.0", {{"darwin-aarch64", {{"url", "u"}, {"signature", "s"}}}}).dump();
  // Equal and older versions give neither an offer nor an error, and then need no platform entry.
  // 0.3.19-beta.1 is above 0.3.18 and offered, while 0.3.18-rc.1 is below it. A 204 means no
  // update, and any other non-2xx status fails. A url of the wrong type counts as missing. The 1
  // MiB pad pushes the body past the 1048576-byte cap.
  const Case cases[] = {
      {"newer", 200, manifest("0.4.0", linux_entry()).dump(), "0.4.0", ""},
      {"equal", 200, manifest("0.3.18", linux_entry()).dump(), std::nullopt, ""},
      {"older", 200, manifest("0.3.9", linux_entry()).dump(), std::nullopt, ""},
      {"pre-release of the next", 200, manifest("0.3.19-beta.1", linux_entry()).dump(),
       "0.3.19-beta.1", ""},
      {"pre-release of the running", 200, manifest("0.3.18-rc.1", linux_entry()).dump(),
       std::nullopt, ""},
      {"not newer needs no platform", 200, manifest("0.3.18", json::object()).dump(), std::nullopt,
       ""},
      {"204", 204, "", std::nullopt, ""},
      {"404", 404, "nope", std::nullopt,
       "update endpoint did not respond with a successful status code"},
      {"500", 500, manifest("0.4.0", linux_entry()).dump(), std::nullopt,
       "update endpoint did not respond with a successful status code"},
      {"missing platform", 200, no_platform, std::nullopt,
       "the platform `linux-x86_64` was not found in the updater response"},
      {"no platforms", 200, json{{"version", "0.4.0"}}.dump(), std::nullopt,
       "the platform `linux-x86_64` was not found in the updater response"},
      {"missing url", 200, manifest("0.4.0", {{"linux-x86_64", {{"signature", "c2ln"}}}}).dump(),
       std::nullopt, "the `url` field was not set on the updater response"},
      {"missing signature", 200,
       manifest("0.4.0", {{"linux-x86_64", {{"url", "http://127.0.0.1:1/p"}}}}).dump(),
       std::nullopt, "the `signature` field was not set on the updater response"},
      {"malformed JSON", 200, R"({"version": "0.4.0", "platforms": {)", std::nullopt,
       "the updater response is not a JSON object"},
      {"not a version", 200, manifest("v0.4.0", linux_entry()).dump(), std::nullopt,
       "the `version` field of the updater response is not a semantic version"},
      {"nested 64,000 deep", 200, deep_notes, std::nullopt,
       "the updater response is not a JSON object"},
      {"nested 64 deep", 200, just_deep_enough, "0.4.0", ""},
      {"larger than a manifest can be", 200,
       manifest("0.4.0", linux_entry())
           .dump()
           .insert(1, "\"pad\":\"" + std::string(1024 * 1024, 'x') + "\","),
       std::nullopt, "the updater response is larger than 1048576 bytes"},
      {"fields of the wrong type", 200,
       manifest("0.4.0", {{"linux-x86_64", {{"url", 7}, {"signature", "c2ln"}}}}).dump(),
       std::nullopt, "the `url` field was not set on the updater response"},
  };
  // One server serves every row; each row replaces the answer for the same path.
  FeedServer server;
  for (const auto& c : cases) {
    server.set("/downloads/pc/latest.json", {c.status, c.body});
    // The settings are the endpoints, an empty public key, the running version and an empty
    // program path.
    UpdateClient client({{server.url("/downloads/pc/latest.json")}, {}, "0.3.18", {}});
    bool done = false;
    std::optional<UpdateOffer> offer;
    UpdateClient::Error error;
    client.check([&](std::optional<UpdateOffer> o, UpdateClient::Error e) {
      offer = std::move(o);
      error = std::move(e);
      done = true;
    });
    ASSERT_TRUE(wait_for([&] { return done; })) << c.name;
    EXPECT_EQ(error.value_or(""), c.error) << c.name;
    // Versions are compared only when an offer was made; otherwise both sides must be empty.
    EXPECT_EQ(offer ? std::optional(offer->version) : std::nullopt, c.offered) << c.name;
    // What the page is handed is a copy of the whole manifest.
    if (offer) {
      // Copying raw into a new json must keep every top-level member, including in the 64-deep
      // row.
      EXPECT_EQ(json(offer->raw).size(), offer->raw.size()) << c.name;
    }
  }
}

TEST(UpdaterCheck, OfferCarriesTheManifest) {
  FeedServer server;
  json body = manifest("0.4.0", linux_entry());
  server.set("/feed.json", {200, body.dump()});
  UpdateClient client({{server.url("/feed.json")}, {}, "0.3.18", {}});
  std::optional<UpdateOffer> offer;
  bool done = false;
  client.check([&](std::optional<UpdateOffer> o, UpdateClient::Error) {
    offer = std::move(o);
    done = true;
  });
  ASSERT_TRUE(wait_for([&] { return done; }));
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->current_version, "0.3.18");
  EXPECT_EQ(offer->date, "2025-01-02T03:04:05Z");
  EXPECT_EQ(offer->notes, "Bug fixes");
  EXPECT_EQ(offer->url, "http://127.0.0.1:1/p");
  EXPECT_EQ(offer->signature, "c2ln");
  // raw must equal the served manifest exactly, not only the fields the offer extracts.
  EXPECT_EQ(offer->raw, body);
}

TEST(UpdaterCheck, LaterEndpointsStandInForFailingOnes) {
  FeedServer server;
  server.set("/a.json", {500, ""});
  server.set("/b.json", {200, manifest("0.4.0", linux_entry()).dump()});
  // The file URL never reaches the server and the 500 from /a.json does not end the check. The
  // offer comes from /b.json, and the server sees only /a.json then /b.json.
  UpdateClient client(
      {{"file:///etc/passwd", server.url("/a.json"), server.url("/b.json")}, {}, "0.3.18", {}});
  std::optional<UpdateOffer> offer;
  bool done = false;
  client.check([&](std::optional<UpdateOffer> o, UpdateClient::Error) {
    offer = std::move(o);
    done = true;
  });
  ASSERT_TRUE(wait_for([&] { return done; }));
  ASSERT_TRUE(offer);
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"/a.json", "/b.json"}));

  // No server at all: the transport's failure is the answer.
  UpdateClient unreachable({{"http://127.0.0.1:1/latest.json"}, {}, "0.3.18", {}});
  UpdateClient::Error error;
  done = false;
  unreachable.check([&](std::optional<UpdateOffer>, UpdateClient::Error e) {
    error = std::move(e);
    done = true;
  });
  ASSERT_TRUE(wait_for([&] { return done; }));
  // Only that some text is present is checked, since the wording comes from the transport.
  EXPECT_TRUE(error && !error->empty());
}

}  // namespace
}  // namespace lumora
