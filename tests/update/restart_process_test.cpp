// install_update restarts the real program into the version its own update
// download installed: the old process exits 0 and the new one, started from
// the same path, answers getVersion with the new version.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Splits each line of the report file at its first space into a process id and the rest, so "4711
// version 1.2.24" becomes (4711, "version 1.2.24"). Lines without a space are skipped, and
// std::stoi throws if the text before the space is not a number.
std::vector<std::pair<int, std::string>> report(const std::string& file) {
  std::istringstream in(updfix::read_file(file));
  std::vector<std::pair<int, std::string>> out;
  for (std::string line; std::getline(in, line);) {
    auto space = line.find(' ');
    if (space != std::string::npos) out.emplace_back(std::stoi(line.substr(0, space)), line.substr(space + 1));
  }
  return out;
}

TEST(Restart, InstallUpdateStartsTheInstalledNewVersionAndTheOldExitsZero) {
  std::string root = updfix::temp_dir();
  fs::create_directories(root + "/pki");
  fs::create_directories(root + "/www");
  fs::create_directories(root + "/app");
  fs::create_directories(root + "/src");
  updfix::Pki pki(root + "/pki");
  updfix::Server server(pki, root + "/www");
  const std::string exe = root + "/app/zovrin-probe";
  // The old build is the one that runs; the new build sits in src only so that it can be packed
  // into the served archive.
  fs::copy_file(UPDATE_PROBE_OLD, exe);
  fs::copy_file(UPDATE_PROBE_NEW, root + "/src/zovrin-probe");
  const std::string archive = root + "/www/zovrin-probe-1.2.24.tar.gz";
  updfix::make_archive(archive, root + "/src");
  // The manifest offers 1.2.24 for linux-x86_64, with a signature made with the test key over the
  // archive and its release comment.
  nlohmann::json manifest = {
      {"version", "1.2.24"},
      {"platforms",
       {{"linux-x86_64",
         {{"url", server.url("plain", "zovrin-probe-1.2.24.tar.gz")},
          {"signature",
           updfix::sign(pki.seckey(), archive, updfix::release_comment("zovrin-probe-1.2.24.tar.gz", "1.2.24"))}}}}}};
  updfix::write_file(root + "/www/latest.json", manifest.dump());
  const std::string log = root + "/report";
  // These variables are set in this process before the fork, so the child inherits them through
  // execl, and so does any process that the child starts.
  setenv("ZOVRIN_PROBE_ENDPOINT", server.url("plain", "latest.json").c_str(), 1);
  setenv("ZOVRIN_PROBE_PUBKEY", pki.pubkey().c_str(), 1);
  setenv("ZOVRIN_PROBE_CA", pki.ca_file().c_str(), 1);
  setenv("ZOVRIN_PROBE_REPORT", log.c_str(), 1);

  // If exec fails, the child leaves at once with status 127 and never runs the rest of the test.
  pid_t old_pid = fork();
  if (old_pid == 0) {
    execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = -1;
  // Polls for up to 600 × 100 ms = 60 s. While the child runs, waitpid with WNOHANG returns 0 and
  // leaves status at -1.
  for (int i = 0; i < 600 && waitpid(old_pid, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(100ms);
  // After a time-out, the child is killed and reaped so it does not linger. Status is then set
  // back to -1 so that the later WIFEXITED assertion reports that it did not exit.
  if (status == -1) {
    kill(old_pid, SIGKILL);
    waitpid(old_pid, &status, 0);
    status = -1;
  }

  int new_pid = 0;
  // Waits up to 60 s for any process other than the old one to log "version 1.2.24"; that process
  // is taken as the restarted program.
  for (int i = 0; i < 600 && !new_pid; ++i) {
    for (const auto& [pid, line] : report(log))
      if (pid != old_pid && line == "version 1.2.24") new_pid = pid;
    if (!new_pid) std::this_thread::sleep_for(100ms);
  }
  // Only processes that still run the probe: a logged process that has
  // ended may have left its id to another test's process.
  const auto still_the_probe = [&](int pid) {
    std::error_code error;
    // On any error, such as a process that is already gone, read_symlink yields an empty path and
    // equivalent returns false, so such an id is never signalled.
    return fs::equivalent(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error), exe, error);
  };
  // The cleanup runs before the assertions, so a failing ASSERT cannot leave probe processes
  // behind.
  if (new_pid && still_the_probe(new_pid)) kill(new_pid, SIGTERM);
  for (const auto& [pid, line] : report(log))
    if (pid != old_pid && pid != new_pid && still_the_probe(pid)) kill(pid, SIGTERM);

  ASSERT_TRUE(WIFEXITED(status)) << "old process did not exit";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(new_pid, 0) << updfix::read_file(log);
  std::vector<std::string> old_lines;
  for (const auto& [pid, line] : report(log))
    if (pid == old_pid) old_lines.push_back(line);
  // The old process's lines must include these three in any order; other lines may appear among
  // them.
  EXPECT_THAT(old_lines, ::testing::IsSupersetOf({"version 1.2.23", "checked true", "downloaded 1.2.24"}));
  // The file at the program's path must now hold the new build byte for byte.
  EXPECT_EQ(updfix::read_file(exe), updfix::read_file(UPDATE_PROBE_NEW));
  // Gives the new process up to 10 s to end after SIGTERM before its folder is removed; kill with
  // signal 0 only tests whether the process still exists.
  for (int i = 0; i < 100 && new_pid && kill(new_pid, 0) == 0; ++i) std::this_thread::sleep_for(100ms);
  fs::remove_all(root);
}

}  // namespace
