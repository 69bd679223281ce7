// The page's update commands in a real window against a local HTTPS server
// (test CA made by openssl, archives signed by minisign), with the real
// updater installing into a temporary folder.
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
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const char* page = "<!DOCTYPE html><html><body><p>updates</p></body></html>";
const std::string& exe = updfix::installed_exe;

// Builds a script body that awaits the expression and gives {ok: value}, or {err: e} when it
// rejects. The harness call therefore succeeds either way, and the updater's rejection text can be
// compared as data.
std::string settle(const std::string& expression) {
  return "try { return {ok: await (" + expression + ")}; } catch (e) { return {err: e}; }";
}

// The fixture packs releases under *root_/www, writes a manifest named after the test, and starts
// a window whose updater reads that manifest and installs into install_.
class Updates : public updfix::InstalledBuildTest {
 protected:
  // An archive of the new build named FILE in the server's folder.
  std::string make_release(const std::string& file, const std::string& content = "new build") {
    // Each release gets its own source folder src-FILE, so two releases in one test never share
    // files.
    std::string src = *root_ + "/src-" + file;
    fs::create_directories(src);
    updfix::write_file(src + "/" + exe, content);
    // The owner execute bit is packed into the archive, so the installed program can be started
    // after an update.
    fs::permissions(src + "/" + exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    updfix::write_file(src + "/data", "new data");
    // The archive lands in the served folder. The returned path is what sign and file_size read.
    updfix::make_archive(*root_ + "/www/" + file, src);
    return *root_ + "/www/" + file;
  }
  // Writes the manifest for this test and gives its address.
  std::string manifest(const std::string& version, const std::string& url, const std::string& signature) {
    // The version is compared with the running 1.2.23 that start checks for, and linux-x86_64 is
    // the platform entry the updater picks.
    Json m = {{"version", version},
              {"notes", "test"},
              {"pub_date", "2026-01-01T00:00:00Z"},
              {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}};
    // The file name depends only on name_, so rewriting it in the middle of a test changes what
    // the next check reads while the endpoint address stays the same.
    updfix::write_file(*root_ + "/www/" + name_ + ".json", m.dump());
    return server_->url("plain", name_ + ".json");
  }

  std::unique_ptr<Harness> start(std::vector<std::string> endpoints) {
    e2e::Options options{{{"/page.html", page}}, false, {}};
    // The real updater component, told to install into install_ and to treat exe as the program
    // file.
    auto updater = shell::make_updater_component(shell::InstallTarget{install_, exe});
    options.components = {updater};
    Json settings = {
        {"endpoints", endpoints}, {"pubkey", pki_->pubkey()}, {"transport", {{"ca_file", pki_->ca_file()}}}};
    // The lambda takes settings by value because it runs when the application is built, after this
    // scope has ended.
    options.adjust_context = [settings](shell::Context& c) { c.plugin_settings["updater"] = settings; };
    auto h = std::make_unique<Harness>(std::move(options));
    h->load(e2e::local_url("/page.html"));
    // Every event is appended as [name, payload] to window.__events, in arrival order. Awaiting
    // getVersion last makes sure all three listeners are registered before any check runs.
    auto r = h->call(
        "window.__events = []; const N = __ZOVRIN_NATIVE__;"
        "N.onUpdateAvailable(p => __events.push(['update-available', p]));"
        "N.onUpdateProgress(p => __events.push(['update-progress', p]));"
        "N.onUpdateDownloaded(p => __events.push(['update-downloaded', p]));"
        "return await N.getVersion();");  // after the listeners are in
    // 1.2.23 is the running version that every manifest in this file is compared against.
    EXPECT_EQ(r.value, "1.2.23") << r.error;
    return h;
  }

  static Json check(Harness& h) {
    // seen holds the names of the events already delivered when the check settled. This separates
    // events sent before the reply from events sent after it.
    auto r = h.call("const r = await (async () => {" + settle("__ZOVRIN_NATIVE__.checkForUpdates()") +
                    "})(); r.seen = __events.map(e => e[0]); return r;");
    // r.ok only says the script ran; a rejection by the updater arrives as err inside r.value.
    EXPECT_TRUE(r.ok) << r.error;
    return r.value;
  }
  static Json events(Harness& h) { return h.call("return __events;").value; }

  // Waits until the download of `path` was asked for and the updater's work
  // folder is gone, that is, the download-and-install has ended.
  bool until_done(Harness& h, const std::string& path) {
    // Done needs both conditions. Checking the request first keeps the loop from ending before the
    // work folder has even been created.
    return h.run_until(
        [&] {
          auto requests = server_->requests();
          if (std::find(requests.begin(), requests.end(), path) == requests.end()) return false;
          for (const auto& e : fs::directory_iterator(install_))
            if (e.path().filename().string().starts_with(".zovrin-update-")) return false;
          return true;
        },
        30);
  }
  // Besides the unchanged contents, the exact directory listing catches a leftover work folder or
  // stray new files after a failed update.
  void expect_old_files_whole() {
    EXPECT_EQ(updfix::read_file(install_ + "/" + exe), "old build");
    EXPECT_EQ(updfix::read_file(install_ + "/data"), "old data");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(install_)) names.push_back(e.path().filename());
    EXPECT_THAT(names, ::testing::UnorderedElementsAre(exe, "data"));
  }
};

// Builds the expected progress event, for example ["update-progress", {"percent": 50}].
Json progress(int percent) { return Json::array({"update-progress", {{"percent", percent}}}); }

TEST_F(Updates, NoUpdateRepliesFalseAndSendsNothing) {
  auto h = start({manifest("1.2.23", server_->url("plain", "x.tar.gz"), "c2ln")});
  EXPECT_EQ(check(*h), (Json{{"ok", false}, {"seen", Json::array()}}));
  // A predicate that is never true just waits the full 0.5, so late events would show up in the
  // next assertion.
  h->run_until([] { return false; }, 0.5);
  EXPECT_EQ(events(*h), Json::array());
}

TEST_F(Updates, AnUpdateIsAnnouncedDownloadedInPiecesAndInstalled) {
  std::string archive = make_release("zovrin-1.2.24.tar.gz");
  auto size = fs::file_size(archive);
  // Cuts at a quarter and at half: percents by whole-number arithmetic.
  auto q = size / 4, half = size / 2;
  std::string path = "/pieces/zovrin-1.2.24.tar.gz";
  std::string url =
      server_->url("pieces", "zovrin-1.2.24.tar.gz", "cuts=" + std::to_string(q) + "," + std::to_string(half));
  auto h = start(
      {manifest("1.2.24", url,
                updfix::sign(pki_->seckey(), archive, updfix::release_comment("zovrin-1.2.24.tar.gz", "1.2.24")))});
  EXPECT_EQ(check(*h), (Json{{"ok", true}, {"seen", {"update-available"}}}));
  ASSERT_TRUE(until_done(*h, path));
  // Events reach the page after the install has finished, so this waits for at least six of them.
  h->run_until([&] { return events(*h).size() >= 6; }, 5);
  auto pct = [&](std::uint64_t n) { return static_cast<int>(std::min<std::uint64_t>(n * 100 / size, 99)); };
  // Each piece arrives as one chunk unless the machine is so busy that the
  // transfer reads two pieces at once, or TLS splits one: then the percents
  // are still the running totals' ones, rising, ending at 99.
  Json got = events(*h);
  ASSERT_GE(got.size(), 4u) << got.dump();
  EXPECT_EQ(got.front(), Json::array({"update-available", {{"version", "1.2.24"}}}));
  // Whatever the chunking, the tail is fixed: 99 once the whole archive is in, then 100, then
  // update-downloaded.
  EXPECT_EQ(got[got.size() - 3], progress(99)) << got.dump();
  EXPECT_EQ(got[got.size() - 2], progress(100));
  EXPECT_EQ(got.back(), Json::array({"update-downloaded", {{"version", "1.2.24"}}}));
  int last = 0;
  // Checks only the events between update-available and the fixed three-event tail.
  for (std::size_t i = 1; i + 3 < got.size(); ++i) {
    int p = got[i][1]["percent"].get<int>();
    EXPECT_LE(last, p) << got.dump();
    EXPECT_LT(p, 99) << got.dump();
    last = p;
  }
  // The exact percents can be checked only when exactly two chunks came before the last one.
  if (got.size() == 6) {
    EXPECT_EQ(
        got,
        (Json::array({got.front(), progress(pct(q)), progress(pct(half)), progress(99), progress(100), got.back()})));
  }
  EXPECT_EQ(updfix::read_file(install_ + "/" + exe), "new build");
  EXPECT_EQ(updfix::read_file(install_ + "/data"), "new data");
}

TEST_F(Updates, WithoutContentLengthEveryChunkSaysZero) {
  std::string archive = make_release("zovrin-nolength.tar.gz");
  auto h = start(
      {manifest("1.2.24", server_->url("nolength", "zovrin-nolength.tar.gz"),
                updfix::sign(pki_->seckey(), archive, updfix::release_comment("zovrin-nolength.tar.gz", "1.2.24")))});
  EXPECT_EQ(check(*h)["ok"], true);
  ASSERT_TRUE(until_done(*h, "/nolength/zovrin-nolength.tar.gz"));
  h->run_until([&] { return events(*h).size() >= 5; }, 5);
  // Without a length the percent cannot be computed, so the two chunks report 0, and only the
  // final 100 is exact.
  EXPECT_EQ(events(*h),
            (Json::array({Json::array({"update-available", {{"version", "1.2.24"}}}), progress(0), progress(0),
                          progress(100), Json::array({"update-downloaded", {{"version", "1.2.24"}}})})));
  EXPECT_EQ(updfix::read_file(install_ + "/" + exe), "new build");
}

TEST_F(Updates, FailedDownloadsSendNoEndAndInstallNothing) {
  std::string archive = make_release("zovrin-cut.tar.gz");
  struct Case {
    std::string mode, file;
    Json progress_events;
  };
  // For a size of 1000, the cut case expects 500*100/1000 = 50. The 404 case expects no progress
  // at all.
  const std::vector<Case> cases = {
      {"plain", "missing.tar.gz", Json::array()},  // 404: no event at all
      {"cut", "zovrin-cut.tar.gz",
       Json::array({progress(static_cast<int>(fs::file_size(archive) / 2 * 100 / fs::file_size(archive)))})},
  };
  // One window; the manifest changes between cases.
  auto h = start({manifest("1.2.23", "https://127.0.0.1/none", "c2ln")});
  for (const auto& c : cases) {
    manifest("1.2.24", server_->url(c.mode, c.file),
             updfix::sign(pki_->seckey(), archive, updfix::release_comment(c.file, "1.2.24")));
    // Clears the events so that each case compares only its own.
    h->call("__events = []; return 0;");
    EXPECT_EQ(check(*h)["ok"], true) << c.mode;
    ASSERT_TRUE(until_done(*h, "/" + c.mode + "/" + c.file)) << c.mode;
    h->run_until([] { return false; }, 0.5);
    Json expected = Json::array({Json::array({"update-available", {{"version", "1.2.24"}}})});
    for (const auto& e : c.progress_events) expected.push_back(e);
    EXPECT_EQ(events(*h), expected) << c.mode;
    // A failed download must leave the old files and no work folder behind.
    expect_old_files_whole();
  }
}

TEST_F(Updates, BadSignaturesGiveTheEndEventsButInstallNothing) {
  std::string archive = make_release("zovrin-signed.tar.gz");
  // Different program content gives different archive bytes, which the genuine archive's signature
  // cannot match.
  std::string tampered = make_release("zovrin-tampered.tar.gz", "evil build");
  const std::string good_comment = updfix::release_comment("zovrin-signed.tar.gz", "1.2.24");
  struct Case {
    const char* name;
    std::string file, signature;
  };
  const std::vector<Case> cases = {
      // The signature of the genuine archive, served with other bytes.
      {"tampered", "zovrin-tampered.tar.gz",
       updfix::sign(pki_->seckey(), archive, updfix::release_comment("zovrin-tampered.tar.gz", "1.2.24"))},
      {"other key", "zovrin-signed.tar.gz", updfix::sign(pki_->seckey("other"), archive, good_comment)},
      {"wrong key id", "zovrin-signed.tar.gz", updfix::sign(pki_->seckey(), archive, good_comment, "bad-key-id")},
      // A genuine older release replayed as 1.2.24.
      {"replayed", "zovrin-signed.tar.gz",
       updfix::sign(pki_->seckey(), archive, updfix::release_comment("zovrin-signed.tar.gz", "1.2.20"))},
  };
  auto h = start({manifest("1.2.23", "https://127.0.0.1/none", "c2ln")});
  for (const auto& c : cases) {
    manifest("1.2.24", server_->url("plain", c.file), c.signature);
    h->call("__events = []; return 0;");
    EXPECT_EQ(check(*h)["ok"], true) << c.name;
    ASSERT_TRUE(until_done(*h, "/plain/" + c.file)) << c.name;
    // Each case downloads anew: the request log is cleared.
    updfix::write_file(*root_ + "/www/requests.log", "");
    h->run_until([] { return false; }, 0.3);
    auto got = events(*h);
    ASSERT_GE(got.size(), 3u) << c.name;
    // The download itself completed, so the end events are sent even though verification refuses
    // the install.
    EXPECT_EQ(got[got.size() - 2], progress(100)) << c.name;
    EXPECT_EQ(got.back(), Json::array({"update-downloaded", {{"version", "1.2.24"}}})) << c.name;
    expect_old_files_whole();
  }
}

// One process per case: the settings are fixed when the application is built.
class Refusals : public Updates, public ::testing::WithParamInterface<std::string> {};

TEST_P(Refusals, RejectWithTheUpdatersText) {
  std::string port = std::to_string(server_->port());
  std::string http_archive = "http://127.0.0.1:" + port + "/plain/zovrin-http.tar.gz";
  std::vector<std::string> endpoints;
  std::string error;
  bool exact = false;
  if (GetParam() == "no_endpoints") {
    error = "Updater does not have any endpoints set.";
    // Only the no-endpoints text is compared whole; the other texts carry addresses or details, so
    // they are matched by substring.
    exact = true;
  } else if (GetParam() == "http_endpoint") {
    endpoints = {"http://127.0.0.1:" + port + "/plain/x.json"};
    error = "the release manifest could not be fetched: refusing to fetch an address that is not HTTPS: http://";
  } else if (GetParam() == "http_archive") {
    endpoints = {manifest("1.2.24", http_archive, "c2ln")};
    error = "the release manifest's archive address is not HTTPS: " + http_archive;
  } else {
    endpoints = {server_->url("plain", "none.json")};
    error = "with status 404";
  }
  auto h = start(endpoints);
  auto r = check(*h);
  ASSERT_TRUE(r.contains("err")) << r.dump();
  if (exact) {
    EXPECT_EQ(r["err"], error);
  } else {
    EXPECT_THAT(r["err"].get<std::string>(), HasSubstr(error));
  }
  // A refused check delivers no event before it rejects.
  EXPECT_EQ(r["seen"], Json::array());
}

INSTANTIATE_TEST_SUITE_P(Updates, Refusals,
                         ::testing::Values("no_endpoints", "http_endpoint", "http_archive", "manifest_404"));

TEST_F(Updates, TwoChecksInARowAnnounceTwiceAndDownloadOnce) {
  std::string archive = make_release("zovrin-twice.tar.gz");
  // A single cut at half the archive.
  std::string url = server_->url("pieces", "zovrin-twice.tar.gz", "cuts=" + std::to_string(fs::file_size(archive) / 2));
  auto h = start({manifest(
      "1.2.24", url, updfix::sign(pki_->seckey(), archive, updfix::release_comment("zovrin-twice.tar.gz", "1.2.24")))});
  EXPECT_EQ(check(*h)["ok"], true);
  // The second check comes while the first download may still be running. It is announced again
  // but must not start a second download.
  EXPECT_EQ(check(*h)["ok"], true);
  ASSERT_TRUE(until_done(*h, "/pieces/zovrin-twice.tar.gz"));
  h->run_until([] { return false; }, 0.5);
  auto requests = server_->requests();
  // Exactly one request for the archive shows that the second check reused or skipped the
  // download.
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "/pieces/zovrin-twice.tar.gz"), 1);
  auto got = events(*h);
  EXPECT_EQ(std::count(got.begin(), got.end(), Json::array({"update-available", {{"version", "1.2.24"}}})), 2);
  EXPECT_EQ(std::count(got.begin(), got.end(), Json::array({"update-downloaded", {{"version", "1.2.24"}}})), 1);
  EXPECT_EQ(updfix::read_file(install_ + "/" + exe), "new build");
}

// A restart whose new program cannot start leaves the application running,
// answers the page with the reason, and lets later installs proceed.
TEST_F(Updates, ARestartThatCannotStartTheProgramIsRejectedAndTheAppRunsOn) {
  struct Case {
    std::string name, content;
    fs::perms perms;
    std::string reason;
  };
  // Cases: no execute bit gives Permission denied, an executable text file gives Exec format
  // error, and no file at all gives No such file or directory.
  const std::vector<Case> cases = {
      {"not executable", "old build", fs::perms::owner_read | fs::perms::owner_write, "Permission denied"},
      {"not a program", "old build", fs::perms::owner_all, "Exec format error"},
      {"missing", "", fs::perms::none, "No such file or directory"},
  };
  std::string archive = make_release("zovrin-after.tar.gz");
  auto h = start(
      {manifest("1.2.24", server_->url("plain", "zovrin-after.tar.gz"),
                updfix::sign(pki_->seckey(), archive, updfix::release_comment("zovrin-after.tar.gz", "1.2.24")))});
  const std::string program = install_ + "/" + exe;
  for (const auto& c : cases) {
    // Removing the program first gives each case a fresh state; for the missing case nothing is
    // written back.
    fs::remove(program);
    if (!c.content.empty()) {
      updfix::write_file(program, c.content);
      fs::permissions(program, c.perms);
    }
    // installUpdate asks for the restart; it must reject with the reason instead of ending the
    // application.
    auto r = h->call(settle("__ZOVRIN_NATIVE__.installUpdate()"));
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_TRUE(r.value.contains("err")) << c.name << ": " << r.value.dump();
    EXPECT_THAT(r.value["err"].get<std::string>(), HasSubstr("cannot start " + program + ": " + c.reason)) << c.name;
    // The old version still answering shows that the application kept running.
    EXPECT_EQ(h->call("return await __ZOVRIN_NATIVE__.getVersion();").value, "1.2.23") << c.name;
  }
  // The failed restarts hold nothing back: the update still installs.
  EXPECT_EQ(check(*h)["ok"], true);
  ASSERT_TRUE(until_done(*h, "/plain/zovrin-after.tar.gz"));
  EXPECT_EQ(updfix::read_file(program), "new build");
}

}  // namespace
