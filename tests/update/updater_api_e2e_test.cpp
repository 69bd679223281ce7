// The page's updater API (check, downloadAndInstall) in a real window,
// through the access table, against a local HTTPS release server (test CA by
// openssl, archives signed by minisign), with the real updater installing
// into a temporary folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/harness.hpp"
#include "release_server.hpp"
#include "shell/app_updater.hpp"

namespace {

namespace fs = std::filesystem;
using e2e::Harness;
using e2e::Json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const char* page = "<!DOCTYPE html><html><body><p>updater</p></body></html>";
const std::string& exe = updfix::installed_exe;
const std::string busy = "An update is already being downloaded and installed.";

class UpdaterApi : public updfix::InstalledBuildTest {
 protected:
  // A signed archive of the new build named FILE in the server's folder; its
  // signature by `key`.
  std::string release(const std::string& file, const std::string& key = "main") {
    std::string src = *root_ + "/src-" + file;
    fs::create_directories(src);
    updfix::write_file(src + "/" + exe, "new build");
    fs::permissions(src + "/" + exe, fs::perms::owner_all);
    updfix::write_file(src + "/data", "new data");
    updfix::make_archive(*root_ + "/www/" + file, src);
    return updfix::sign(pki_->seckey(key), *root_ + "/www/" + file, updfix::release_comment(file, "1.2.24"));
  }
  // Writes the manifest of this test and gives its address.
  std::string manifest(const std::string& version, const std::string& url, const std::string& signature) {
    Json m = {{"version", version}, {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}};
    updfix::write_file(*root_ + "/www/" + name_ + ".json", m.dump());
    return server_->url("plain", name_ + ".json");
  }

  std::unique_ptr<Harness> start(std::vector<std::string> endpoints) {
    e2e::Options options{{{"/page.html", page}}, false, {}};
    options.components = {shell::make_updater_component(shell::InstallTarget{install_, exe})};
    Json settings = {
        {"endpoints", endpoints}, {"pubkey", pki_->pubkey()}, {"transport", {{"ca_file", pki_->ca_file()}}}};
    options.adjust_context = [settings](shell::Context& c) { c.plugin_settings["updater"] = settings; };
    auto h = std::make_unique<Harness>(std::move(options));
    h->load(e2e::local_url("/page.html"));
    return h;
  }

  // The call's value, or {"err": text} when it was rejected.
  static Json settle(Harness& h, const std::string& expression) {
    auto r = h.call("try { return {ok: await (" + expression + ")}; } catch (e) { return {err: e}; }");
    EXPECT_TRUE(r.ok) << r.error;
    return r.value;
  }
  // Starts a call and leaves its outcome in window.outcomes[slot].
  static void begin(Harness& h, const std::string& expression, const std::string& slot) {
    auto r = h.call("window.outcomes = window.outcomes || {}; (" + expression + ").then(v => outcomes['" + slot +
                    "'] = {ok: v}, e => outcomes['" + slot + "'] = {err: e}); return 0;");
    EXPECT_TRUE(r.ok) << r.error;
  }
  static Json outcome(Harness& h, const std::string& slot) {
    Json got = nullptr;
    h.run_until(
        [&] {
          got = h.call("return (window.outcomes || {})['" + slot + "'] ?? null;").value;
          return !got.is_null();
        },
        60);
    return got;
  }

  bool seen(const std::string& path) {
    auto requests = server_->requests();
    return std::find(requests.begin(), requests.end(), path) != requests.end();
  }
  bool work_folder_left() {
    for (const auto& e : fs::directory_iterator(install_))
      if (e.path().filename().string().starts_with(".zovrin-update-")) return true;
    return false;
  }
  void expect_files(const std::string& build, const std::string& data) {
    EXPECT_EQ(updfix::read_file(install_ + "/" + exe), build);
    EXPECT_EQ(updfix::read_file(install_ + "/data"), data);
  }
};

Json ok(const Json& value) { return Json{{"ok", value}}; }

TEST_F(UpdaterApi, CheckSaysWhatIsReleasedAndDownloadsNothing) {
  const std::string signature = release("zovrin-check.tar.gz");
  auto h = start({manifest("1.2.23", "https://127.0.0.1/none", "c2ln")});
  struct Case {
    std::string version;
    Json answer;
  };
  const std::vector<Case> cases = {
      {"1.2.23", nullptr},
      {"1.2.24", Json{{"version", "1.2.24"}, {"currentVersion", "1.2.23"}}},
      {"1.2.22", nullptr},
  };
  for (const auto& c : cases) {
    manifest(c.version, server_->url("plain", "zovrin-check.tar.gz"), signature);
    EXPECT_EQ(settle(*h, "__ZOVRIN__.updater.check()"), ok(c.answer)) << c.version;
  }
  EXPECT_FALSE(seen("/plain/zovrin-check.tar.gz"));
  expect_files("old build", "old data");
}

TEST_F(UpdaterApi, DownloadAndInstallPutsTheNewReleaseInPlace) {
  const std::string signature = release("zovrin-install.tar.gz");
  auto h = start({manifest("1.2.23", server_->url("plain", "zovrin-install.tar.gz"), signature)});
  // Nothing newer: nothing fetched, nothing changed.
  EXPECT_EQ(settle(*h, "__ZOVRIN__.updater.downloadAndInstall()"), ok(false));
  EXPECT_FALSE(seen("/plain/zovrin-install.tar.gz"));
  expect_files("old build", "old data");

  manifest("1.2.24", server_->url("plain", "zovrin-install.tar.gz"), signature);
  EXPECT_EQ(settle(*h, "__ZOVRIN__.updater.downloadAndInstall()"), ok(true));
  expect_files("new build", "new data");
  EXPECT_FALSE(work_folder_left());
  // No restart: the running version answers on.
  EXPECT_EQ(h->call("return await __ZOVRIN_NATIVE__.getVersion();").value, "1.2.23");
}

TEST_F(UpdaterApi, FailuresRejectWithTheUpdatersTextAndInstallNothing) {
  const std::string good = release("zovrin-good.tar.gz");
  const std::string other_key = release("zovrin-other.tar.gz", "other");
  auto h = start({manifest("1.2.23", "https://127.0.0.1/none", "c2ln")});
  struct Case {
    const char* name;
    std::string url, signature, error;
  };
  const std::vector<Case> cases = {
      {"archive missing", server_->url("plain", "missing.tar.gz"), good, "404"},
      {"signed by another key", server_->url("plain", "zovrin-other.tar.gz"), other_key,
       "the signature was made with another key"},
      {"tampered archive", server_->url("plain", "zovrin-other.tar.gz"),
       updfix::sign(pki_->seckey(), *root_ + "/www/zovrin-good.tar.gz",
                    updfix::release_comment("zovrin-other.tar.gz", "1.2.24")),
       "the update archive's signature does not verify"},
  };
  for (const auto& c : cases) {
    manifest("1.2.24", c.url, c.signature);
    EXPECT_EQ(settle(*h, "__ZOVRIN__.updater.check()"), ok(Json{{"version", "1.2.24"}, {"currentVersion", "1.2.23"}}))
        << c.name;
    auto installed = settle(*h, "__ZOVRIN__.updater.downloadAndInstall()");
    ASSERT_TRUE(installed.contains("err")) << c.name << ": " << installed.dump();
    EXPECT_THAT(installed["err"].get<std::string>(), HasSubstr(c.error)) << c.name;
    expect_files("old build", "old data");
    EXPECT_FALSE(work_folder_left()) << c.name;
  }
}

// Settings that cannot reach a release: both calls say why. One process
// per case: the settings are fixed when the application is built.
struct Endpoints {
  const char* name;
  std::vector<std::string> endpoints;
  std::string error;  // the start of the answer
};
void PrintTo(const Endpoints& e, std::ostream* out) { *out << e.name; }
class Unreachable : public UpdaterApi, public ::testing::WithParamInterface<Endpoints> {};

TEST_P(Unreachable, BothCallsReject) {
  auto h = start(GetParam().endpoints);
  for (const char* call : {"__ZOVRIN__.updater.check()", "__ZOVRIN__.updater.downloadAndInstall()"}) {
    auto got = settle(*h, call);
    ASSERT_TRUE(got.contains("err")) << call << ": " << got.dump();
    EXPECT_THAT(got["err"].get<std::string>(), StartsWith(GetParam().error)) << call;
  }
  expect_files("old build", "old data");
}

INSTANTIATE_TEST_SUITE_P(UpdaterApi, Unreachable,
                         ::testing::Values(Endpoints{"none", {}, "Updater does not have any endpoints set."},
                                           Endpoints{"server_down",
                                                     {"https://127.0.0.1:1/latest.json"},
                                                     "the release manifest could not be fetched: "}),
                         [](const ::testing::TestParamInfo<Endpoints>& param) {
                           return std::string(param.param.name);
                         });

// One download-and-install at a time, whoever started the first: the page's
// own update flow or this API. The first one's archive server hangs until
// it is stopped, so the first is certainly still running.
struct First {
  const char* name;
  std::string call;
  bool answers_at_once;  // with true, before its download has ended
};
void PrintTo(const First& f, std::ostream* out) { *out << f.name; }
class OneAtATime : public UpdaterApi, public ::testing::WithParamInterface<First> {};

TEST_P(OneAtATime, ASecondDownloadWhileOneRunsIsRefused) {
  const First& first = GetParam();
  const std::string signature = release("zovrin-slow.tar.gz");
  auto hanging = std::make_unique<updfix::Server>(*pki_, *root_ + "/www");
  auto h = start({manifest("1.2.24", hanging->url("hang", "zovrin-slow.tar.gz"), signature)});
  // The suite's log of requests holds those of its earlier tests too.
  auto archive_requests = [&] {
    auto requests = server_->requests();
    return std::count(requests.begin(), requests.end(), "/hang/zovrin-slow.tar.gz");
  };
  const auto before = archive_requests();
  begin(*h, first.call, "first");
  if (first.answers_at_once) {
    EXPECT_EQ(outcome(*h, "first"), ok(true));
  }
  // The archive is asked for only once the first holds the one slot.
  ASSERT_TRUE(h->run_until([&] { return archive_requests() > before; }, 30));

  EXPECT_EQ(settle(*h, "__ZOVRIN__.updater.downloadAndInstall()"), (Json{{"err", busy}}));
  // A check still answers meanwhile, and nothing was asked for twice.
  EXPECT_EQ(settle(*h, "__ZOVRIN__.updater.check()"), ok(Json{{"version", "1.2.24"}, {"currentVersion", "1.2.23"}}));
  EXPECT_EQ(archive_requests() - before, 1);

  // The server goes: the first download fails and installs nothing.
  hanging.reset();
  ASSERT_TRUE(h->run_until([&] { return !work_folder_left(); }, 60));
  if (!first.answers_at_once) {
    auto got = outcome(*h, "first");
    EXPECT_TRUE(got.contains("err")) << got.dump();
  }
  expect_files("old build", "old data");
}

INSTANTIATE_TEST_SUITE_P(UpdaterApi, OneAtATime,
                         ::testing::Values(First{"api", "__ZOVRIN__.updater.downloadAndInstall()", false},
                                           First{"page_command", "__ZOVRIN_NATIVE__.checkForUpdates()", true}),
                         [](const ::testing::TestParamInfo<First>& param) { return std::string(param.param.name); });

}  // namespace
