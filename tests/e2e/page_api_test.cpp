// The shell's page API (window.__ZOVRIN__) from a page in a real window,
// admitted by the product's access table: launch at login against the real
// autostart file, clipboard text against xclip, notifications against a
// notification server on a session bus of the test's own (and without one),
// the operating system, and shell.open against a stand-in xdg-open.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
// After the test framework: the X11 headers define macros such as None.
#include <gio/gio.h>
#include <sys/utsname.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.hpp"
#include "shell/clipboard.hpp"
#include "support/desktop_session.hpp"
#include "support/notification_mock.hpp"

using e2e::Child;
using e2e::Harness;
using e2e::Json;
using e2e::PrivateBus;
using e2e::PrivateDisplay;
using e2e::run_tool;
using e2e::TempDir;
using e2e::ToolRun;
using ::testing::ElementsAre;

namespace fs = std::filesystem;

namespace {

// The single page's path, used both when serving it and when building its local address, so the
// two stay the same.
const std::string page_path = "/page.html";

// Builds harness options serving one page at page_path with no navigation policy; the access test
// passes true for `web` when it loads the product's https hosts.
e2e::Options with_page(bool web = false) { return {{{page_path, "<!DOCTYPE html><p>page API</p>"}}, web, {}}; }

// Loads `url` and waits until it is the window's settled document: under
// load the harness's first about:blank may still be finishing, and its end
// would otherwise count as this load's.
void open_page(Harness& h, const std::string& url) {
  // Starts the load; the wait below decides when it counts as done.
  h.load(url);
  // The wait is bounded by the limit passed to run_until; if that runs out, the assertion fails
  // and names the address.
  ASSERT_TRUE(h.run_until(
      [&] {
        // The URI can be null before any load has committed. Comparing it with `url` compares
        // text, and requiring that nothing is still loading keeps an earlier document's end from
        // being taken for this one.
        const char* now = webkit_web_view_get_uri(h.view());
        return now && now == url && !webkit_web_view_is_loading(h.view());
      },
      30))
      << url;
}

// Runs `expression` (a promise) in the page: {"ok": value} or {"err": text}.
Json page(Harness& h, const std::string& expression) {
  // The await inside try turns a rejected promise into {err: e}, so r.ok is false only when the
  // script itself could not run. EXPECT rather than ASSERT lets the caller still compare the
  // returned value.
  auto r = h.call("try { return {ok: await " + expression + "}; } catch (e) { return {err: e}; }");
  EXPECT_TRUE(r.ok) << r.error;
  return r.value;
}

// Expected shape of a resolved call, e.g. ok(nullptr) is {"ok": null}.
Json ok(Json value) { return Json{{"ok", std::move(value)}}; }
// Expected shape of a rejected call, whose reason is compared as plain text.
Json err(const std::string& text) { return Json{{"err", text}}; }

// Reads in binary mode and in full, so NUL and \x01 bytes in the opener's log survive.
std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// ---- Through the access table ----------------------------------------------

// Each function answers from the product's origins and is refused, before
// it runs, where the table admits nothing.
TEST(PageApiAccess, RemoteOriginsReachTheComponentsAndPlainHttpIsRefused) {
  if (e2e::ran_in_own_process()) return;
  TempDir config;
  // A fresh config folder means no autostart entry, so isEnabled answers false, and the user's own
  // autostart folder is left alone.
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  // A bus with no notification server, so isPermissionGranted answers false.
  PrivateBus bus;
  auto options = with_page(true);
  // Lets the http page load at all, so that any refusal below comes from the access table and not
  // from navigation.
  options.policy = [](std::string_view) { return true; };  // plain http too
  Harness h(options);
  struct Call {
    const char* expression;
    const char* key;
    Json answer;
  };
  // Each call lists the command key that the refusal text names and the answer expected where it
  // is allowed.
  const Call calls[] = {
      {"__ZOVRIN__.os.platform()", "plugin:os|platform", "linux"},
      {"__ZOVRIN__.autostart.isEnabled()", "plugin:autostart|is_enabled", false},
      {"__ZOVRIN__.notification.isPermissionGranted()", "plugin:notification|is_permission_granted", false},
  };
  for (const std::string host : {ZOVRIN_WEB_HOST, ZOVRIN_SECOND_HOST, ZOVRIN_SIGNIN_HOST}) {
    open_page(h, "https://" + host + "/index.html");
    for (const auto& c : calls) EXPECT_EQ(page(h, c.expression), ok(c.answer)) << host << " " << c.expression;
  }
  // The same host over plain http, where every call must fail with its own key in the message.
  open_page(h, "http://" + std::string(ZOVRIN_WEB_HOST) + "/index.html");
  for (const auto& c : calls)
    EXPECT_EQ(page(h, c.expression), err("Command " + std::string(c.key) + " not allowed by ACL")) << c.expression;
}

// ---- Operating system ----------------------------------------------------------

// The distribution's version as the shell reads os-release, else the kernel's.
std::string expected_version() {
  // Sources the first readable file among /etc/os-release and /usr/lib/os-release and prints its
  // VERSION_ID. If there is none, or it sets no VERSION_ID, the output is empty and the kernel
  // release from uname is used.
  std::string version = e2e::run_now(
      "sh -c 'for f in /etc/os-release /usr/lib/os-release; do [ -r $f ] && { . $f; break; }; done; "
      "printf %s \"$VERSION_ID\"'");
  if (!version.empty()) return version;
  utsname names{};
  uname(&names);
  return names.release;
}

TEST(PageApiOs, PlatformAndVersionAndOnlyThoseTwo) {
  Harness h(with_page());
  open_page(h, e2e::local_url(page_path));
  EXPECT_EQ(page(h, "__ZOVRIN__.os.platform()"), ok("linux"));
  const std::string version = expected_version();
  // Keeps an empty expectation from matching an empty answer by accident.
  ASSERT_FALSE(version.empty());
  EXPECT_EQ(page(h, "__ZOVRIN__.os.version()"), ok(version));
  // The component's other names are not in the table.
  for (const char* key : {"plugin:os|arch", "plugin:os|hostname", "plugin:os|os_type"})
    EXPECT_EQ(page(h, "__ZOVRIN__.core.invoke('" + std::string(key) + "', {})"),
              err("Command " + std::string(key) + " not allowed by ACL"));
}

// ---- Shell open ----------------------------------------------------------------

// An xdg-open first on PATH that appends each call's argument count and
// arguments (separated by \x01) to a log, one record per call.
class OpenerLog {
 public:
  // The script writes "$#" and then each argument preceded by \x01, ending the record with a NUL.
  // For example, one call with "a b" appends "1\x01a b\0", so a split argument shows up as a
  // different count.
  OpenerLog() {
    fs::create_directories(dir_.path() / "bin");
    const fs::path script = dir_.path() / "bin" / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nr=\"$#\"\nfor a; do r=\"$r$(printf '\\001')$a\"; done\n"
                             "printf '%s\\0' \"$r\" >>'"
                          << log().string() << "'\n";
    // owner_all includes execute, so the shell can run the script.
    fs::permissions(script, fs::perms::owner_all);
    setenv("PATH", ((dir_.path() / "bin").string() + ":" + getenv("PATH")).c_str(), 1);
  }
  fs::path log() const { return dir_.path() / "log"; }
  fs::path bin() const { return dir_.path() / "bin"; }
  // Each call's arguments.
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> out;
    std::istringstream records(read_all(log()));
    // Records end with NUL, so std::getline with '\0' yields one record per call.
    for (std::string record; std::getline(records, record, '\0');) {
      std::vector<std::string> args;
      std::istringstream fields(record);
      std::string count;
      // The first field is the count that the shell reported.
      std::getline(fields, count, '\x01');
      for (std::string arg; std::getline(fields, arg, '\x01');) args.push_back(arg);
      // A mismatch adds a marker entry so the comparison fails visibly. For example, a call with
      // one empty argument gives "1\x01", no field is parsed, 0 differs from "1", and the marker
      // is appended.
      if (std::to_string(args.size()) != count) args.push_back("<" + count + " arguments recorded>");
      out.push_back(args);
    }
    return out;
  }
  // Removing the log makes calls() empty until the next call; a log that is already missing is not
  // an error.
  void clear() const { fs::remove(log()); }

 private:
  TempDir dir_;
};

// Json::dump yields a JavaScript literal, quoted and escaped for strings and bare for numbers and
// null, so non-string arguments can be sent too.
std::string open_call(const Json& path) { return "__ZOVRIN__.shell.open(" + path.dump() + ")"; }

// The refusal text, which quotes the path exactly as given.
std::string refused(const std::string& path) {
  return "refusing to open \"" + path + "\": pages may open only http, https, mailto and tel addresses";
}

// The addresses carry spaces, quotes, an ampersand, a semicolon and an upper-case scheme, and each
// must reach the opener unchanged as a single argument.
TEST(PageApiShellOpen, WebMailAndTelephoneAddressesAreHandedToTheOpenerAsOneArgument) {
  Harness h(with_page());
  OpenerLog opener;
  open_page(h, e2e::local_url(page_path));
  for (const std::string address : {"https://example.com/a?b=c d&e='f';g", "http://127.0.0.1:8080/",
                                    "HTTPS://Example.COM", "mailto:someone@example.com", "tel:+15555550100"}) {
    // Clearing first means only this address's record is counted.
    opener.clear();
    EXPECT_EQ(page(h, open_call(address)), ok(nullptr)) << address;
    // The opener runs after the promise resolves, so the log is polled instead of being read at
    // once.
    ASSERT_TRUE(h.run_until([&] { return !opener.calls().empty(); })) << address;
    EXPECT_THAT(opener.calls(), ElementsAre(ElementsAre(address))) << address;
  }
}

TEST(PageApiShellOpen, OtherTargetsAreRefusedAndNothingStarts) {
  Harness h(with_page());
  OpenerLog opener;
  open_page(h, e2e::local_url(page_path));
  struct Case {
    Json path;
    std::string error;
  };
  // The command key that the invalid-argument messages name.
  const std::string command = "plugin:shell|open";
  const Case cases[] = {
      {"file:///etc/passwd", refused("file:///etc/passwd")},
      {"/usr/bin/xterm", refused("/usr/bin/xterm")},
      {"-e", refused("-e")},
      {"--help https://example.com", refused("--help https://example.com")},
      {"javascript:alert(1)", refused("javascript:alert(1)")},
      {"ftp://example.com/", refused("ftp://example.com/")},
      {"https://", refused("https://")},
      {"http:///etc/passwd", refused("http:///etc/passwd")},
      {"mailto:", refused("mailto:")},
      {"", refused("")},
      {std::string("https://example.com/\0x", 21), "nul byte found in provided data"},
      {5, shell::invalid_args_message("path", command, "invalid type: integer `5`, expected a string")},
      {nullptr, shell::invalid_args_message("path", command, "invalid type: null, expected a string")},
  };
  for (const auto& c : cases) {
    // Each case starts with an empty log.
    opener.clear();
    EXPECT_EQ(page(h, open_call(c.path)), err(c.error)) << c.path;
    // Had the refused call started the opener, its record would come first.
    const std::string after = "https://example.com/after";
    EXPECT_EQ(page(h, open_call(after)), ok(nullptr));
    ASSERT_TRUE(h.run_until([&] { return !opener.calls().empty(); }));
    EXPECT_THAT(opener.calls(), ElementsAre(ElementsAre(after))) << c.path;
  }
  opener.clear();
  // An empty argument object reaches the command with no path key at all.
  EXPECT_EQ(page(h, "__ZOVRIN__.core.invoke('plugin:shell|open', {})"),
            err(shell::invalid_args_message("path", command, "command plugin:shell|open missing required key path")));
}

TEST(PageApiShellOpen, AnOpenerThatCannotStartRejectsWithTheSystemsText) {
  Harness h(with_page());
  TempDir empty;
  open_page(h, e2e::local_url(page_path));
  // PATH is saved here and put back after the call; EXPECT does not return early, so the restore
  // always runs.
  const std::string path = getenv("PATH");  // for the tests after this one
  // An empty folder as the whole PATH leaves no xdg-open to find, which gives the system's "not
  // found" text with error code 2.
  setenv("PATH", empty.path().c_str(), 1);
  EXPECT_EQ(page(h, open_call("https://example.com/")), err("No such file or directory (os error 2)"));
  setenv("PATH", path.c_str(), 1);
}

// ---- Launch at login -----------------------------------------------------------

TEST(PageApiAutostart, EnableDisableAndIsEnabledFollowTheAutostartFile) {
  TempDir config;
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  // The entry lives in the temp config folder set just above.
  const fs::path entry = config.path() / "autostart" / "Zovrin.desktop";
  Harness h(with_page());
  open_page(h, e2e::local_url(page_path));
  struct Step {
    const char* call;
    Json answer;
    bool file_after;
  };
  // Enabling twice keeps one file, and disabling with no file still resolves with null. The file's
  // presence is checked after every step.
  const Step steps[] = {
      {"isEnabled", false, false}, {"enable", nullptr, true},   {"isEnabled", true, true},   {"enable", nullptr, true},
      {"disable", nullptr, false}, {"isEnabled", false, false}, {"disable", nullptr, false},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(page(h, "__ZOVRIN__.autostart." + std::string(s.call) + "()"), ok(s.answer)) << s.call;
    EXPECT_EQ(fs::exists(entry), s.file_after) << s.call;
    // When the file exists, its header, its name and an Exec line quoting this test binary's
    // resolved path must all be present; /proc/self/exe resolves to the running executable.
    if (fs::exists(entry)) {
      const std::string text = read_all(entry);
      EXPECT_THAT(text, ::testing::StartsWith("[Desktop Entry]\nType=Application\n"));
      EXPECT_THAT(text, ::testing::HasSubstr("\nName=Zovrin\n"));
      EXPECT_THAT(text, ::testing::HasSubstr("\nExec=\"" + fs::canonical("/proc/self/exe").string() + "\"\n"));
    }
  }
  // The registration lives with the system: a file put there by another
  // program counts, and one removed by another program does not.
  fs::create_directories(entry.parent_path());
  // Only a header line: isEnabled must answer from the file's existence, not from its content.
  std::ofstream(entry) << "[Desktop Entry]\n";
  EXPECT_EQ(page(h, "__ZOVRIN__.autostart.isEnabled()"), ok(true));
  fs::remove(entry);
  EXPECT_EQ(page(h, "__ZOVRIN__.autostart.isEnabled()"), ok(false));
}

TEST(PageApiAutostart, AFolderThatCannotBeMadeRejectsWithTheSystemsText) {
  TempDir config;
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  // A file where the autostart folder belongs.
  std::ofstream(config.path() / "autostart") << "not a folder";
  Harness h(with_page());
  open_page(h, e2e::local_url(page_path));
  // With a file named autostart, the folder cannot be created and the system's ENOTDIR text, code
  // 20, comes back.
  EXPECT_EQ(page(h, "__ZOVRIN__.autostart.enable()"), err("Not a directory (os error 20)"));
  // The entry cannot exist under a plain file, so the answer is false rather than an error.
  EXPECT_EQ(page(h, "__ZOVRIN__.autostart.isEnabled()"), ok(false));
  // Removing an entry under a plain file also fails with ENOTDIR rather than as "not found", so
  // disable reports it.
  EXPECT_EQ(page(h, "__ZOVRIN__.autostart.disable()"), err("Not a directory (os error 20)"));
}

// ---- Clipboard -------------------------------------------------------------------

// Hands `bytes` to xclip and waits until the child it leaves behind owns
// the clipboard and gives them back.
bool xclip_owns(Harness& h, const std::string& bytes) {
  // xclip -i reads `bytes` on stdin and leaves a child behind that serves the selection; a nonzero
  // status means it could not take it.
  if (run_tool(h, {"xclip", "-selection", "clipboard", "-i"}, &bytes, false).status != 0) return false;
  // Polls a second xclip until it returns the same bytes, or until the limit of 20 runs out.
  return h.run_until(
      [&] {
        auto got = run_tool(h, {"xclip", "-o", "-selection", "clipboard"});
        return got.status == 0 && got.out == bytes;
      },
      20);
}

// A named clipboard text; the name labels failure messages.
struct ClipText {
  const char* name;
  std::string text;
};

// The NUL case has an explicit length of 7 (a, CR, LF, b, NUL, c, LF), so the NUL stays in the
// middle.
const ClipText clip_texts[] = {
    {"plain", "copied text"},
    {"line ends and NUL", std::string("a\r\nb\0c\n", 7)},
    {"beyond the BMP", "\xF0\x9F\x98\x80 \xE2\x82\xAC \xC3\xA9"},
    {"empty", ""},
};

TEST(PageApiClipboard, PageTextReachesOtherProgramsAndTheirsReachesThePage) {
  if (e2e::ran_in_own_process()) return;
  // A new display, so the clipboard starts with no owner.
  PrivateDisplay display(false);
  Harness h(with_page());
  open_page(h, e2e::local_url(page_path));
  for (const auto& c : clip_texts) {
    // There is no wait between writeText and xclip: once the promise resolves, the text must
    // already be readable by another program.
    EXPECT_EQ(page(h, "__ZOVRIN__.clipboardManager.writeText(" + Json(c.text).dump() + ")"), ok(nullptr)) << c.name;
    auto other = run_tool(h, {"xclip", "-o", "-selection", "clipboard"});
    EXPECT_EQ(other.status, 0) << c.name;
    EXPECT_EQ(other.out, c.text) << c.name;
    EXPECT_EQ(page(h, "__ZOVRIN__.clipboardManager.readText()"), ok(c.text)) << c.name;
  }
  // The other direction: another program owns the clipboard and the page reads from it.
  for (const auto& c : clip_texts) {
    if (c.text.empty()) continue;  // xclip offers nothing for an empty input
    ASSERT_TRUE(xclip_owns(h, c.text)) << c.name;
    EXPECT_EQ(page(h, "__ZOVRIN__.clipboardManager.readText()"), ok(c.text)) << c.name;
  }
}

TEST(PageApiClipboard, AnEmptyClipboardAndBadArgumentsReject) {
  if (e2e::ran_in_own_process()) return;
  PrivateDisplay display(false);
  Harness h(with_page());
  open_page(h, e2e::local_url(page_path));
  // Nobody owns the selection on a new display.
  EXPECT_EQ(page(h, "__ZOVRIN__.clipboardManager.readText()"), err(std::string(shell::clipboard_empty_message)));
  const std::string command = "plugin:clipboard-manager|write_text";
  struct Case {
    std::string argument;
    std::string error;
  };
  // An empty argument makes the call writeText() with no text key at all.
  const Case cases[] = {
      {"", shell::invalid_args_message("text", command, "command " + command + " missing required key text")},
      {"5", shell::invalid_args_message("text", command, "invalid type: integer `5`, expected a string")},
      {"['a']", shell::invalid_args_message("text", command, "invalid type: sequence, expected a string")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(page(h, "__ZOVRIN__.clipboardManager.writeText(" + c.argument + ")"), err(c.error)) << c.argument;
  // Nothing was written by the refused calls.
  EXPECT_NE(run_tool(h, {"xclip", "-o", "-selection", "clipboard"}).status, 0);
}

// ---- Notifications ---------------------------------------------------------------

// A session bus of the test's own on which the notification service is
// not running but can be started (a service file names it).
class ActivatableBus {
 public:
  // The service file names org.freedesktop.Notifications with Exec=/bin/false, so the service is
  // listed as startable though it never actually runs.
  ActivatableBus() {
    fs::create_directories(dir_.path() / "services");
    std::ofstream(dir_.path() / "services" / "org.freedesktop.Notifications.service")
        << "[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=/bin/false\n";
    // The bus listens in the temp folder, reads services from its services folder, and its policy
    // lets any name be owned and any message sent.
    std::ofstream(dir_.path() / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:dir="
        << dir_.path().string() << "</listen><servicedir>" << (dir_.path() / "services").string()
        << "</servicedir><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/><allow "
           "own=\"*\"/>"
           "<allow eavesdrop=\"true\"/></policy></busconfig>\n";
    // --print-address=1 writes the bus address on standard output, and --nofork keeps the daemon
    // as the child started here.
    const std::string address = daemon_.start(
        {"dbus-daemon", "--config-file=" + (dir_.path() / "bus.conf").string(), "--print-address=1", "--nofork"}, true);
    // With no address the shell would have no bus, so the test stops here.
    if (address.empty()) throw std::runtime_error("dbus-daemon did not start");
    // Points the shell's session bus at this daemon.
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }

 private:
  // Declared before daemon_, so the daemon is stopped before its folder is removed.
  TempDir dir_;
  Child daemon_;
};

// The command key named in the notify argument errors.
const std::string notify_command = "plugin:notification|notify";

TEST(PageApiNotification, WithAServerPermissionIsGrantedAndNotificationsArrive) {
  if (e2e::ran_in_own_process()) return;
  PrivateBus bus;
  e2e::NotificationMock server;
  Harness h(with_page());
  open_page(h, e2e::local_url(page_path));
  // With a server on the bus, the permission check and the request both report granted.
  EXPECT_EQ(page(h, "__ZOVRIN__.notification.isPermissionGranted()"), ok(true));
  EXPECT_EQ(page(h, "__ZOVRIN__.notification.requestPermission()"), ok("granted"));
  // Refused first: had one been handed over, it would reach the server
  // before the good ones (one worker shows them in turn).
  struct Case {
    const char* options;
    std::string error;
  };
  const Case bad[] = {
      {"", shell::invalid_args_message("options", notify_command,
                                       "command " + notify_command + " missing required key options")},
      {"null", shell::invalid_args_message("options", notify_command, "invalid type: null, expected a map")},
      {"{body: 'no title'}", shell::invalid_args_message("options", notify_command, "missing field `title`")},
      {"{title: 5}",
       shell::invalid_args_message("options", notify_command, "invalid type: integer `5`, expected a string")},
      {"{title: 't', body: ['b']}",
       shell::invalid_args_message("options", notify_command, "invalid type: sequence, expected a string")},
      {"[]", shell::invalid_args_message("options", notify_command, "invalid type: sequence, expected a map")},
  };
  for (const auto& c : bad)
    EXPECT_EQ(page(h, "__ZOVRIN__.notification.notify(" + std::string(c.options) + ")"), err(c.error)) << c.options;
  // "\\n" in C++ is \n in the JavaScript source, so the body carries a real line break.
  EXPECT_EQ(page(h, "__ZOVRIN__.notification.notify({title: 'Done', body: 'line 1\\nline 2'})"), ok(nullptr));
  // A string argument alone is taken as the title, and the body arrives empty.
  EXPECT_EQ(page(h, "__ZOVRIN__.notification.notify('Title alone')"), ok(nullptr));
  // A null body arrives as an empty body.
  EXPECT_EQ(page(h, "__ZOVRIN__.notification.notify({title: 'Null body', body: null})"), ok(nullptr));
  std::vector<e2e::Shown> shown;
  // This wait is not asserted, so the comparison below still reports whatever arrived in time.
  h.run_until(
      [&] {
        shown = server.shown();
        return shown.size() >= 3;
      },
      20);
  // Only the three good ones, in order.
  EXPECT_THAT(shown, ElementsAre(e2e::Shown{"Done", "line 1\nline 2"}, e2e::Shown{"Title alone", ""},
                                 e2e::Shown{"Null body", ""}));
}

TEST(PageApiNotification, WithoutAServerPermissionIsDeniedAndNotifyRejects) {
  if (e2e::ran_in_own_process()) return;
  PrivateBus bus;
  Harness h(with_page());
  open_page(h, e2e::local_url(page_path));
  // PrivateBus alone has no notification server, so both the check and the request report no
  // permission.
  EXPECT_EQ(page(h, "__ZOVRIN__.notification.isPermissionGranted()"), ok(false));
  EXPECT_EQ(page(h, "__ZOVRIN__.notification.requestPermission()"), ok("denied"));
  EXPECT_EQ(page(h, "__ZOVRIN__.notification.notify({title: 'lost'})"),
            err("notifications are not available: no notification server on the session bus"));
}

TEST(PageApiNotification, AServerTheBusCanStartCountsAsGranted) {
  if (e2e::ran_in_own_process()) return;
  ActivatableBus bus;
  Harness h(with_page());
  open_page(h, e2e::local_url(page_path));
  // Only a startable service is needed here: nothing is shown, so /bin/false never runs.
  EXPECT_EQ(page(h, "__ZOVRIN__.notification.isPermissionGranted()"), ok(true));
  EXPECT_EQ(page(h, "__ZOVRIN__.notification.requestPermission()"), ok("granted"));
}

}  // namespace
