/*
 * Checks shell::SemVer parsing, printing and ordering. Valid strings must print back exactly as
 * given, and malformed ones must be refused. The ordering tests check that comparison follows
 * pre-release precedence, and that build metadata is ignored by == and < but not by identical().
 */
#include "shell/semver.hpp"

#include <gtest/gtest.h>

using shell::SemVer;

namespace {

TEST(SemVer, ParsesAndDisplays) {
  // The last round trip uses the largest 64-bit value as major, to show that parsing reaches the
  // top of the range without overflow; one more is refused in the next test.
  const char* round_trips[] = {
      "1.2.23",        "0.0.0", "2.0.0-beta.1+exp.7", "1.0.0-alpha", "1.0.0+20130313144700", "18446744073709551615.0.1",
      "1.0.0-x-y-z.--"};
  for (const char* text : round_trips) {
    auto v = SemVer::parse(text);
    ASSERT_TRUE(v.ok()) << text << ": " << v.error();
    EXPECT_EQ(v->to_string(), text);
  }
  auto v = SemVer::parse("2.0.0-beta.1+exp.7");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->major(), 2u);
  ASSERT_EQ(v->pre_release().size(), 2u);
  // In "beta.1" only the second identifier is all digits, so it alone is marked numeric and later
  // compares by value.
  EXPECT_TRUE(v->pre_release()[1].numeric);
  ASSERT_EQ(v->build().size(), 2u);
  EXPECT_EQ(v->build()[0].text, "exp");
}

TEST(SemVer, RejectsMalformedText) {
  // These are refused: missing or extra parts, and leading zeros in any numeric part, including a
  // numeric pre-release "01". Also refused are a leading "v", surrounding blanks, empty
  // identifiers or a bare "-" or "+", a non-ASCII letter, an underscore in build metadata, and a
  // major one past the 64-bit maximum.
  const char* bad[] = {"",           "1",        "1.2",     "1.2.3.4", "01.2.3", "1.02.3",
                       "1.2.03",     "v1.2.3",   " 1.2.3",  "1.2.3 ",  "1.2.3-", "1.2.3+",
                       "1.2.3-a..b", "1.2.3-01", "1.2.3-é", "1.2.-3",  "a.b.c",  "18446744073709551616.0.0",
                       "1.2.3+a_b"};
  for (const char* text : bad) EXPECT_FALSE(SemVer::parse(text).ok()) << '"' << text << '"';
}

TEST(SemVer, OrdersByPrecedence) {
  // Each is lower than the next (semver.org's example chain, and more).
  const char* chain[] = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
      "1.0.0",       "1.2.23",        "1.2.24-rc.1",      "1.2.24",     "1.10.0",       "2.0.0"};
  // Each adjacent pair is compared both ways, so < and > must agree. Writing i + 1 < size keeps
  // the bound check from underflowing.
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    auto a = SemVer::parse(chain[i]), b = SemVer::parse(chain[i + 1]);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_LT(*a, *b) << chain[i] << " < " << chain[i + 1];
    EXPECT_GT(*b, *a);
  }
  auto with_build = SemVer::parse("1.2.23+build.5"), plain = SemVer::parse("1.2.23");
  EXPECT_EQ(*with_build, *plain);  // build metadata has no precedence
  // identical() also compares the build part, so two versions can be equal in precedence yet not
  // identical.
  EXPECT_FALSE(with_build->identical(*plain));
}

}  // namespace
