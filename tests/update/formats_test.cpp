// Release manifests, minisign keys and signatures (made by Debian's
// minisign), trusted comments and Content-Length values.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include "fixture.hpp"
#include "shell/update/manifest.hpp"
#include "shell/update/minisign.hpp"
#include "shell/update/transfer.hpp"

namespace {

using namespace shell::update;
using ::testing::HasSubstr;

// version_text keeps the string as written while version holds the parsed SemVer, so the
// prerelease suffix -rc.1 must survive both.
TEST(Manifest, ReadsVersionAndPlatforms) {
  auto m = parse_manifest(R"({"version":"1.2.24-rc.1","notes":"n","pub_date":"2026-01-01T00:00:00Z",
    "platforms":{"linux-x86_64":{"url":"https://h/a.tar.gz","signature":"c2ln"},
                 "darwin-x86_64":{"url":"https://h/b","signature":"x"}}})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version_text, "1.2.24-rc.1");
  EXPECT_EQ(m->version, *shell::SemVer::parse("1.2.24-rc.1"));
  EXPECT_EQ(m->notes, "n");
  ASSERT_EQ(m->platforms.size(), 2u);
  EXPECT_EQ(m->platforms.at("linux-x86_64").url, "https://h/a.tar.gz");
  EXPECT_EQ(m->platforms.at("linux-x86_64").signature, "c2ln");
}

// Each case pairs an input with a substring its error must contain, so the order of checks in
// parse_manifest decides the message; e.g. a numeric version must be reported before the missing
// platforms. A leading "v" and a missing patch number are both refused as not semantic versions.
TEST(Manifest, RefusesWhatIsNotTheFormat) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "not valid JSON"},
      {"[1]", "not a JSON object"},
      {R"({"platforms":{}})", "has no \"version\""},
      {R"({"version":1,"platforms":{}})", "\"version\" is not a string"},
      {R"({"version":"v1.2.3","platforms":{}})", "not a semantic version"},
      {R"({"version":"1.2","platforms":{}})", "not a semantic version"},
      {R"({"version":"1.2.3"})", "no \"platforms\" object"},
      {R"({"version":"1.2.3","platforms":[]})", "no \"platforms\" object"},
      {R"({"version":"1.2.3","platforms":{"linux-x86_64":"x"}})", "is not an object"},
      {R"({"version":"1.2.3","platforms":{"linux-x86_64":{"signature":"s"}}})", "no \"url\""},
      {R"({"version":"1.2.3","platforms":{"linux-x86_64":{"url":"u"}}})", "no \"signature\""},
      {R"({"version":"1.2.3","notes":5,"platforms":{}})", "\"notes\" is not a string"},
  };
  for (const auto& [text, error] : cases) {
    auto m = parse_manifest(text);
    // ASSERT stops at the first input that parses, because calling error() on a value would not be
    // valid.
    ASSERT_FALSE(m) << text;
    EXPECT_THAT(m.error(), HasSubstr(error)) << text;
  }
}

// Boundaries: UINT64_MAX is accepted and one more is refused as overflow. A leading plus is
// accepted, but a lone "+", a minus sign, an inner space, a hex prefix and empty text all give
// nullopt.
TEST(ContentLength, OnlyUnsigned64BitDecimal) {
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"100", 100},
      {"+7", 7},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"1 2", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_content_length(text), value) << text;
}

// Checked against file z.tar.gz and version 1.2.24. Fields are tab-separated and may come in any
// order, and both file and version must be present and match. A timestamp is not required, a
// repeated version is refused, and space-separated fields do not count.
TEST(TrustedComment, NamesTheFileAndVersionOfTheRelease) {
  struct Case {
    std::string comment;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"timestamp:1\tfile:z.tar.gz\tversion:1.2.24", true},
      {"version:1.2.24\tfile:z.tar.gz", true},
      {"timestamp:1\tfile:z.tar.gz\tversion:1.2.20", false},    // an old release replayed
      {"timestamp:1\tfile:old.tar.gz\tversion:1.2.24", false},  // another archive
      {"timestamp:1\tfile:z.tar.gz", false},                    // minisign's default comment
      {"timestamp:1\tversion:1.2.24", false},
      {"file:z.tar.gz\tversion:1.2.24\tversion:1.2.20", false},
      {"file:z.tar.gz version:1.2.24", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_trusted_comment(c.comment, "z.tar.gz", "1.2.24").ok(), c.ok) << c.comment;
}

// Standard padded base64 through libsodium. ENCODED_LEN counts the terminating NUL that bin2base64
// writes, so the last byte is dropped; e.g. 3 input bytes give a 5-byte buffer and 4 characters
// kept.
std::string b64(const std::string& text) {
  std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

TEST(MinisignParse, RefusesMalformedFiles) {
  const std::string key_line = "RWQBAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4fICEiIyQlJico";  // 42 bytes
  // The well-formed key must parse first, so each bad case below fails for its own change alone.
  ASSERT_TRUE(parse_public_key(b64("untrusted comment: k\n" + key_line + "\n")));
  // In order: empty text, non-base64, no key line, wrong comment prefix, key line cut by four
  // characters, a 4-character key line, an extra trailing line, and 20000 characters of input.
  const std::vector<std::string> bad_keys = {"",
                                             "%%%",
                                             b64("untrusted comment: k\n"),
                                             b64("comment: k\n" + key_line + "\n"),
                                             b64("untrusted comment: k\n" + key_line.substr(4) + "\n"),
                                             b64("untrusted comment: k\nAAAA\n"),
                                             b64("untrusted comment: k\n" + key_line + "\nextra\n"),
                                             std::string(20000, 'A')};
  for (const auto& k : bad_keys) EXPECT_FALSE(parse_public_key(k)) << k;

  const std::string sig_line(100, 'A');  // 75 bytes: not 74
  // In order: empty text, no signature line, a 75-byte signature line, and a very short signature
  // line.
  const std::vector<std::string> bad_sigs = {"", b64("untrusted comment: s\n"),
                                             b64("untrusted comment: s\n" + sig_line + "\ntrusted comment: t\nAAAA\n"),
                                             b64("untrusted comment: s\nRUQ=\ntrusted comment: t\nAAAA\n")};
  for (const auto& s : bad_sigs) EXPECT_FALSE(parse_signature(s)) << s;
}

class Minisign : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so key generation happens once. The objects are held through
  // pointers because they are created here and destroyed in TearDownTestSuite. The file is 100000
  // 'z' plus "end", 100003 bytes.
  static void SetUpTestSuite() {
    dir_ = new std::string(updfix::temp_dir());
    pki_ = new updfix::Pki(*dir_);
    updfix::write_file(*dir_ + "/z.tar.gz", std::string(100000, 'z') + "end");
  }
  static void TearDownTestSuite() {
    updfix::sh("rm -rf " + updfix::quote(*dir_));
    delete pki_;
    delete dir_;
  }
  // Feeds the Blake2b512 hasher in 4093-byte pieces; for 100003 bytes that is 24 full pieces and a
  // 1771-byte tail, so a partly filled final block is exercised.
  static std::array<std::uint8_t, 64> hash_of(const std::string& path) {
    std::string bytes = updfix::read_file(path);
    Blake2b512 h;
    // In uneven pieces, as a download delivers them.
    for (std::size_t at = 0; at < bytes.size(); at += 4093)
      h.update(
          {reinterpret_cast<const std::uint8_t*>(bytes.data()) + at, std::min<std::size_t>(4093, bytes.size() - at)});
    return h.finish();
  }
  static std::string* dir_;
  static updfix::Pki* pki_;
};
// Null until SetUpTestSuite runs.
std::string* Minisign::dir_ = nullptr;
updfix::Pki* Minisign::pki_ = nullptr;

// The tampered file differs only in its last byte ('D' for 'd'), so only a check over the whole
// content can catch it. A signature from the other key pair, or one the script gives a wrong key
// id, must fail on the key-id comparison.
TEST_F(Minisign, VerifiesWhatMinisignSignedAndRefusesTheRest) {
  const std::string file = *dir_ + "/z.tar.gz";
  const std::string tampered = *dir_ + "/tampered.tar.gz";
  updfix::write_file(tampered, std::string(100000, 'z') + "enD");
  auto key = parse_public_key(pki_->pubkey());
  ASSERT_TRUE(key) << key.error();
  const std::string comment = updfix::release_comment("z.tar.gz", "1.2.24");
  struct Case {
    const char* name;
    std::string signature;
    std::string file;
    std::string error;  // empty: verifies
  };
  const std::vector<Case> cases = {
      {"prehashed", updfix::sign(pki_->seckey(), file, comment), file, ""},
      {"legacy", updfix::sign(pki_->seckey(), file, comment, "legacy"), file, ""},
      {"tampered", updfix::sign(pki_->seckey(), file, comment), tampered, "does not verify"},
      {"legacy tampered", updfix::sign(pki_->seckey(), file, comment, "legacy"), tampered, "does not verify"},
      {"other key", updfix::sign(pki_->seckey("other"), file, comment), file, "key ids differ"},
      {"bad key id", updfix::sign(pki_->seckey(), file, comment, "bad-key-id"), file, "key ids differ"},
  };
  for (const auto& c : cases) {
    auto sig = parse_signature(c.signature);
    ASSERT_TRUE(sig) << c.name << ": " << sig.error();
    // Every case signs the same comment, so the parsed trusted comment must equal it whatever the
    // variant.
    EXPECT_EQ(sig->trusted_comment, comment) << c.name;
    auto r = verify(*key, *sig, hash_of(c.file), c.file);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_THAT(r.error(), HasSubstr(c.error)) << c.name;
    }
  }
}

// Signs with version 1.2.20 and then rewrites the parsed comment to 1.2.24 while the file stays
// the same, so the failure must come from the comment and its error must say so.
TEST_F(Minisign, AChangedTrustedCommentBreaksTheGlobalSignature) {
  const std::string file = *dir_ + "/z.tar.gz";
  auto key = parse_public_key(pki_->pubkey());
  auto sig = parse_signature(updfix::sign(pki_->seckey(), file, updfix::release_comment("z.tar.gz", "1.2.20")));
  ASSERT_TRUE(key && sig);
  // The unedited signature must verify first, so the later failure can come only from the edited
  // comment.
  ASSERT_TRUE(verify(*key, *sig, hash_of(file), file));
  sig->trusted_comment = updfix::release_comment("z.tar.gz", "1.2.24");
  auto r = verify(*key, *sig, hash_of(file), file);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), HasSubstr("trusted comment does not verify"));
}

}  // namespace
