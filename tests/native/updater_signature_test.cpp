/*
 * Tests the updater's signature checks through install_update_file and verify_update_file. SetUp
 * signs one package in several ways and writes an installed program with mode 0751. Each test
 * stages bytes beside that program and installs them or verifies them. In the main table,
 * minisign's own command-line verdict is asserted first for every case, so the expectations for
 * the updater rest on a checked basis. After each case the program's bytes, mode and directory
 * listing are checked, and the original program is written back before the next case.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/minisign.hpp"
#include "plugins/updater_install.hpp"
#include "updater_fixtures.hpp"

namespace lumora {
namespace {

using namespace updater_test;

// Replaces the signature line's algorithm bytes, keeping everything else as signed.
std::string with_algorithm(const std::string& signature_file, const char algorithm[2]) {
  // The text is split into lines: start lies just past the first newline, after the untrusted
  // comment, and end is the next newline. The base64 line between them decodes to bytes whose
  // first two are the algorithm tag.
  std::size_t start = signature_file.find('\n') + 1;
  std::size_t end = signature_file.find('\n', start);
  gsize size = 0;
  guchar* raw = g_base64_decode(signature_file.substr(start, end - start).c_str(), &size);
  raw[0] = static_cast<guchar>(algorithm[0]);
  raw[1] = static_cast<guchar>(algorithm[1]);
  // Only the two tag bytes change; the key id and signature bytes are re-encoded as they were.
  // Verification can then fail only because the tag disagrees with how the bytes were signed.
  std::string line = base64(std::string(reinterpret_cast<char*>(raw), size));
  g_free(raw);
  return signature_file.substr(0, start) + line + signature_file.substr(end);
}

// Replaces only the first occurrence. `from` must be present, because if find returns npos,
// std::string::replace throws std::out_of_range.
std::string replace_once(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

class UpdaterSignature : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = generate_key(dir_.path(), "release");
    other_key_ = generate_key(dir_.path(), "other");
    package_ = sample_bytes(300 * 1024 + 7, 1);
    write_bytes(dir_.path() / "package", package_);
    // prehashed_ carries the trusted comment "lumora-chat 0.4.0 linux-x86_64", as the last test
    // checks. The other variants differ in mode (legacy), key, or trusted comment, which covers an
    // older version, another platform, or free text.
    prehashed_ = sign(key_, dir_.path() / "package");
    legacy_ = sign(key_, dir_.path() / "package", true);
    by_other_key_ = sign(other_key_, dir_.path() / "package");
    for_older_ = sign(key_, dir_.path() / "package", false, release_comment("0.3.10"));
    for_other_platform_ =
        sign(key_, dir_.path() / "package", false, "lumora-chat 0.4.0 windows-x86_64");
    without_release_comment_ = sign(key_, dir_.path() / "package", false, "lumora test package");
    // The signatures are kept as strings, so the .minisig file that the signing step left beside
    // the package is removed.
    fs::remove(dir_.path() / "package.minisig");

    program_dir_ = dir_.path() / "bin";
    fs::create_directory(program_dir_);
    original_ = sample_bytes(4096, 2);
    // The program starts with mode 0751. Every case later requires the same mode, whether the
    // install succeeded or failed.
    write_bytes(program(), original_);
    ::chmod(program().c_str(), 0751);
  }

  fs::path program() const { return program_dir_ / "lumora-chat"; }

  // The URL points at port 1 and is never fetched, because the tests hand the bytes over through a
  // StagedFile. The signature is the whole .minisig text, base64-encoded.
  UpdateOffer offer(const std::string& signature_file, const std::string& version = "0.4.0") {
    UpdateOffer o;
    o.current_version = "0.3.18";
    o.version = version;
    o.url = "http://127.0.0.1:1/package";
    o.signature = base64(signature_file);
    return o;
  }

  // Stages the bytes beside the program, as a download does, and installs them.
  void install(const UpdateOffer& offer, const std::vector<std::uint8_t>& package,
               const platform::MinisignPublicKey& key) {
    // The staged file is created next to the program. If install_update_file throws, the exception
    // propagates and the staged file goes out of scope; each case then requires that no file other
    // than the program remains.
    platform::StagedFile staged(program());
    staged.write(package);
    install_update_file(offer, staged, key, "0.3.18");
  }

  // What minisign itself says of a signature over the package.
  bool minisign_accepts(const std::string& signature_file, const std::vector<std::uint8_t>& data) {
    write_bytes(dir_.path() / "check", data);
    write_text(dir_.path() / "check.minisig", signature_file);
    // Following minisign's naming, verifying "check" reads "check.minisig" beside it. -q
    // suppresses output, so only the exit status decides.
    return run({"minisign", "-V", "-q", "-p", key_.public_file.string(), "-m",
                (dir_.path() / "check").string()})
               .status == 0;
  }

  TempDir dir_;
  MinisignKeyPair key_, other_key_;
  std::vector<std::uint8_t> package_, original_;
  std::string prehashed_, legacy_, by_other_key_, for_older_, for_other_platform_,
      without_release_comment_;
  fs::path program_dir_;
};

TEST_F(UpdaterSignature, OnlyAValidSignatureByTheKeyInstalls) {
  auto key = platform::parse_minisign_pubkey(key_.public_base64());
  auto flipped = package_;
  // Flips the lowest bit of the middle byte, so the package keeps its length but has different
  // content.
  flipped[flipped.size() / 2] ^= 0x01;
  // Keeps the untrusted comment and the signature line, cutting everything from "trusted comment:"
  // on, including the global signature.
  std::string signature_only = prehashed_.substr(0, prehashed_.find("trusted comment:"));
  struct Case {
    const char* name;
    std::string signature;
    std::vector<std::uint8_t> package;
    bool valid;             // minisign's own verdict
    // Defaults to valid. The cases that pass false as a fifth value are ones minisign accepts but
    // the updater must refuse.
    bool installs = valid;  // the updater's
  };
  const Case cases[] = {
      {"prehashed", prehashed_, package_, true},
      // Checked from the file in pieces, which a legacy signature of the whole file cannot be.
      {"legacy", legacy_, package_, true, false},
      // The manifest is not signed; the trusted comment is what ties the bytes to a version.
      {"signed for an older release", for_older_, package_, true, false},
      {"signed for another platform", for_other_platform_, package_, true, false},
      {"signed without the release comment", without_release_comment_, package_, true, false},
      {"one flipped byte", prehashed_, flipped, false},
      {"one flipped byte, legacy", legacy_, flipped, false},
      {"another key", by_other_key_, package_, false},
      {"truncated", prehashed_.substr(0, prehashed_.size() / 2), package_, false},
      {"without the trusted comment", signature_only, package_, false},
      {"signature line cut short",
       replace_once(prehashed_, prehashed_.substr(prehashed_.find('\n') + 1, 20), ""), package_,
       false},
      {"not a signature", "untrusted comment: x\nnot base64\n", package_, false},
      {"unknown algorithm", with_algorithm(prehashed_, "EC"), package_, false},
      {"prehashed claimed legacy", with_algorithm(prehashed_, "Ed"), package_, false},
      {"legacy claimed prehashed", with_algorithm(legacy_, "ED"), package_, false},
      {"tampered trusted comment",
       replace_once(prehashed_, "trusted comment: lumora-chat 0.4.0 linux-x86_64",
                    "trusted comment: lumora-chat 0.4.1 linux-x86_64"),
       package_, false},
  };
  // Each case ends by writing the original program back, so a case that installed does not affect
  // the next one.
  for (const auto& c : cases) {
    // minisign itself is the oracle for which cases are valid.
    ASSERT_EQ(minisign_accepts(c.signature, c.package), c.valid) << c.name;
    std::string failure;
    try {
      install(offer(c.signature), c.package, key);
    } catch (const UpdaterError& e) {
      failure = e.what();
    }
    // Installed means no UpdaterError was thrown. Any other exception type escapes the loop and
    // fails the test.
    EXPECT_EQ(failure.empty(), c.installs) << c.name << ": " << failure;
    EXPECT_EQ(read_bytes(program()), c.installs ? c.package : original_) << c.name;
    EXPECT_TRUE(other_files(program_dir_, {"lumora-chat"}).empty()) << c.name;
    struct stat st {};
    ::stat(program().c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0751u) << c.name;
    write_bytes(program(), original_);
  }
}

TEST_F(UpdaterSignature, SignatureFileTextIsAcceptedAsIsAndLineWrappedBase64Too) {
  auto key = platform::parse_minisign_pubkey(key_.public_base64());
  std::string file = (dir_.path() / "package").string();
  UpdateOffer raw = offer(prehashed_);
  // The unencoded .minisig text is given as-is, in place of its base64 form.
  raw.signature = prehashed_;
  EXPECT_NO_THROW(verify_update_file(raw, file, key, "0.3.18"));
  UpdateOffer wrapped = offer(prehashed_);
  // Inserts a newline every 76 characters: first at 76, then at 153, because the character just
  // inserted shifts the rest by one. Every line therefore holds 76 base64 characters.
  for (std::size_t at = 76; at < wrapped.signature.size(); at += 77)
    wrapped.signature.insert(at, "\n");
  EXPECT_NO_THROW(verify_update_file(wrapped, file, key, "0.3.18"));
}

TEST_F(UpdaterSignature, AVersionNotAboveTheRunningOneIsNeverInstalled) {
  auto key = platform::parse_minisign_pubkey(key_.public_base64());
  // Refused cases: the same version, an older one, a prerelease of the running version (which
  // ranks below 0.3.18), and a string that does not parse. The signature itself is valid in every
  // case.
  for (const char* version : {"0.3.18", "0.3.17", "0.3.18-rc.1", "not a version"}) {
    EXPECT_THROW(install(offer(prehashed_, version), package_, key), UpdaterError) << version;
    EXPECT_EQ(read_bytes(program()), original_) << version;
  }
}

TEST_F(UpdaterSignature, TheBuildsKeyFormIsTheMinisignPublicKeyFile) {
  auto key = platform::parse_minisign_pubkey(key_.public_base64());
  auto other = platform::parse_minisign_pubkey(other_key_.public_base64());
  // The two keys have different ids, so the key id in a signature tells which key made it.
  EXPECT_NE(key.key_id, other.key_id);
  auto signature = platform::parse_minisign_signature(prehashed_);
  EXPECT_EQ(signature.key_id, key.key_id);
  EXPECT_EQ(signature.algorithm, platform::MinisignSignature::Algorithm::Prehashed);
  EXPECT_EQ(signature.trusted_comment, "lumora-chat 0.4.0 linux-x86_64");
  EXPECT_EQ(platform::parse_minisign_signature(legacy_).algorithm,
            platform::MinisignSignature::Algorithm::Legacy);
}

}  // namespace
}  // namespace lumora
