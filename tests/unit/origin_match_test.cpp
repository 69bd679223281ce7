// The origin match of remote grants, checked against a plain reference rule
// over many generated URLs.
#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "shell/acl.hpp"

using shell::acl::is_https_default_port_url_of;

namespace {

// Reference: printable ASCII only; scheme https in any case; "//"; optional
// user information up to the last '@' of the authority; the host in any
// case; no port, an empty one, or 443 with leading zeros; then the end or a
// path, query or fragment.
std::regex reference_rule(const std::string& host) {
  std::string escaped;
  for (char c : host) {
    if (c == '.') escaped += '\\';
    escaped += c;
  }
  return std::regex("https://([^/?#\\\\]*@)?" + escaped + "(:0*443|:)?([/?#\\\\].*)?",
                    std::regex::icase | std::regex::ECMAScript);
}

bool reference_match(const std::string& url, const std::regex& rule) {
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) return false;
  return std::regex_match(url, rule);
}

TEST(OriginMatch, AgreesWithTheReferenceRuleOnGeneratedUrls) {
  const std::string host = "app.zovrin.ai";
  const std::regex rule = reference_rule(host);
  const std::vector<std::string> schemes = {"https", "HTTPS", "Https", "http", "ftp", "https+x", "", "file", "wss"};
  const std::vector<std::string> seps = {"://", ":/", ":", ":///", ":\\\\", "://\\"};
  const std::vector<std::string> users = {"", "u@", "u:p@", "@", "a@b@", "app.zovrin.ai@", "x:443@", "%40@"};
  const std::vector<std::string> hosts = {host,
                                          "APP.Zovrin.AI",
                                          "app.zovrin.ai.",
                                          "app.zovrin.aiz",
                                          "xapp.zovrin.ai",
                                          "a.app.zovrin.ai",
                                          "pp.zovrin.ai",
                                          "evil.example",
                                          "",
                                          "app.zovrin.ai:",
                                          "[::1]",
                                          "app%2ezovrin.ai",
                                          "app.zovrin.a",
                                          "app.zovrin.ai\t",
                                          "app .zovrin.ai"};
  const std::vector<std::string> ports = {"",    ":",     ":443",  ":0443", ":00443", ":8443",
                                          ":44", ":4430", ":443a", ":-443", ":+443",  ":99999999999999999999443"};
  const std::vector<std::string> tails = {"",      "/",   "/dashboard",     "?q=1",
                                          "#f",    "\\x", "/@evil.example", "@evil.example/",
                                          ":443/", "/ x", "/\xc3\xa9",      "?@"};
  std::mt19937 rng(20261217);
  // Each list starts with a piece of an admitted URL; favour it so that
  // both outcomes come up often.
  auto pick = [&](const std::vector<std::string>& v) { return rng() % 3 ? v[0] : v[rng() % v.size()]; };
  int admitted = 0;
  for (int i = 0; i < 40000; ++i) {
    std::string url = pick(schemes) + pick(seps) + pick(users) + pick(hosts) + pick(ports) + pick(tails);
    if (rng() % 8 == 0) {  // a random byte somewhere
      std::size_t at = rng() % (url.size() + 1);
      url.insert(url.begin() + static_cast<std::ptrdiff_t>(at), static_cast<char>(rng() % 256));
    }
    bool expected = reference_match(url, rule);
    admitted += expected;
    ASSERT_EQ(is_https_default_port_url_of(url, host), expected) << '"' << url << '"';
  }
  // The generator must reach both outcomes often enough to mean something.
  EXPECT_GT(admitted, 1000);
  EXPECT_LT(admitted, 39000);
}

}  // namespace
