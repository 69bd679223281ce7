// The README's release steps, taken from the README at run time and run as
// written with bash, make an archive and a signature that the real program
// at 1.2.23 downloads, installs and restarts into: the install folder then
// holds the released files and 1.2.24 runs from the same path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The commands of the fenced code blocks of the section "Release steps",
// one string a block, without the list's indentation.
std::vector<std::string> release_commands(const std::string& readme) {
  std::istringstream in(readme);
  std::vector<std::string> blocks;
  bool in_section = false, in_fence = false;
  std::size_t fence_indent = 0;
  for (std::string line; std::getline(in, line);) {
    if (!in_fence && line.starts_with("#")) {
      if (in_section) break;
      in_section = line == "### Release steps";
      continue;
    }
    if (!in_section) continue;
    const auto indent = line.find_first_not_of(' ');
    const bool fence = indent != std::string::npos && line.compare(indent, 3, "```") == 0;
    if (fence) {
      in_fence = !in_fence;
      fence_indent = indent;
      if (in_fence) blocks.emplace_back();
    } else if (in_fence) {
      line.erase(0, std::min(fence_indent, indent == std::string::npos ? line.size() : indent));
      blocks.back() += line + "\n";
    }
  }
  return blocks;
}

std::vector<std::pair<int, std::string>> report(const std::string& file) {
  std::istringstream in(updfix::read_file(file));
  std::vector<std::pair<int, std::string>> out;
  for (std::string line; std::getline(in, line);) {
    auto space = line.find(' ');
    if (space != std::string::npos) out.emplace_back(std::stoi(line.substr(0, space)), line.substr(space + 1));
  }
  return out;
}

// The path a process was started from, as the kernel names it ("" once it
// has ended).
std::string exe_of(int pid) {
  std::error_code error;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
}

// Ends every process started from a file of `dir`, also one that a restart
// spawns meanwhile, until none is left.
void end_programs_of(const std::string& dir) {
  for (int quiet = 0, round = 0; quiet < 2 && round < 100; ++round) {
    bool found = false;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      if (exe_of(std::stoi(name)).starts_with(dir + "/")) {
        kill(std::stoi(name), SIGKILL);
        found = true;
      }
    }
    quiet = found ? 0 : quiet + 1;
    std::this_thread::sleep_for(100ms);
  }
}

// Relative path of every regular file under `dir` and its content.
std::map<std::string, std::string> files_under(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file())
      out[fs::relative(entry.path(), dir).string()] = updfix::read_file(entry.path().string());
  return out;
}

TEST(Release, ReadmeStepsMakeAnUpdateTheProgramInstallsAndRestartsInto) {
  const std::string root = fs::canonical(updfix::temp_dir()).string();
  for (const char* dir : {"pki", "www", "app", "release/dist/resources/icons"})
    fs::create_directories(root + "/" + dir);
  updfix::Pki pki(root + "/pki");
  updfix::Server server(pki, root + "/www");

  // The new build as the application folder, and its release key.
  const std::string release = root + "/release";
  fs::copy_file(UPDATE_PROBE_NEW, release + "/dist/zovrin");
  updfix::write_file(release + "/dist/LICENSE", "Zovrin licence, 1.2.24\n");
  updfix::write_file(release + "/dist/resources/notes.txt", "What changed in 1.2.24\n");
  updfix::write_file(release + "/dist/resources/icons/zovrin.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n");
  // A second name for a file already there: plain tar packs it as a
  // hard-link entry, which the updater refuses.
  fs::create_hard_link(release + "/dist/LICENSE", release + "/dist/COPYING");
  ASSERT_EQ(fs::hard_link_count(release + "/dist/LICENSE"), 2U);
  updfix::sh("cd " + updfix::quote(release) + " && minisign -G -W -p release.pub -s release.key </dev/null >/dev/null");

  const auto commands = release_commands(updfix::read_file(ZOVRIN_README));
  ASSERT_FALSE(commands.empty()) << "no fenced commands in the README's Release steps";
  ASSERT_EQ(std::count_if(commands.begin(), commands.end(), [](const auto& c) { return c.starts_with("base64 "); }), 1)
      << "the Release steps have no single base64 command that prints the signature";
  std::string signature;
  for (const auto& command : commands) {
    std::string out = updfix::sh("cd " + updfix::quote(release) + " && bash -eo pipefail -c " + updfix::quote(command) +
                                 " </dev/null");
    if (command.starts_with("base64 ")) signature = out;
  }
  std::vector<std::string> archives;
  for (const auto& entry : fs::directory_iterator(release))
    if (entry.path().filename().string().ends_with(".tar.gz")) archives.push_back(entry.path().filename().string());
  ASSERT_EQ(archives.size(), 1U) << "the Release steps made no single .tar.gz archive";
  const std::string archive = archives.front();
  fs::copy_file(release + "/" + archive, root + "/www/" + archive);

  nlohmann::json manifest = {
      {"version", "1.2.24"},
      {"platforms", {{"linux-x86_64", {{"url", server.url("plain", archive)}, {"signature", signature}}}}}};
  updfix::write_file(root + "/www/latest.json", manifest.dump());

  // The installed 1.2.23, with an older file the release replaces.
  const std::string exe = root + "/app/zovrin";
  fs::copy_file(UPDATE_PROBE_OLD, exe);
  updfix::write_file(root + "/app/LICENSE", "Zovrin licence, 1.2.23\n");
  const std::string log = root + "/report";
  setenv("ZOVRIN_PROBE_ENDPOINT", server.url("plain", "latest.json").c_str(), 1);
  setenv("ZOVRIN_PROBE_PUBKEY", updfix::sh("base64 -w0 " + updfix::quote(release + "/release.pub")).c_str(), 1);
  setenv("ZOVRIN_PROBE_CA", pki.ca_file().c_str(), 1);
  setenv("ZOVRIN_PROBE_REPORT", log.c_str(), 1);

  pid_t old_pid = fork();
  if (old_pid == 0) {
    execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = -1;
  for (int i = 0; i < 600 && waitpid(old_pid, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(100ms);
  if (status == -1) {
    kill(old_pid, SIGKILL);
    waitpid(old_pid, &status, 0);
    status = -1;
  }
  int new_pid = 0;
  for (int i = 0; i < 600 && !new_pid && WIFEXITED(status) && WEXITSTATUS(status) == 0; ++i) {
    for (const auto& [pid, line] : report(log))
      if (pid != old_pid && line == "version 1.2.24") new_pid = pid;
    if (!new_pid) std::this_thread::sleep_for(100ms);
  }
  const std::string new_exe = new_pid ? exe_of(new_pid) : "";
  end_programs_of(root + "/app");

  const auto log_text = updfix::read_file(log);
  ASSERT_TRUE(WIFEXITED(status)) << "old process did not exit\n" << log_text;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_NE(new_pid, 0) << "1.2.24 did not start\n" << log_text;
  EXPECT_EQ(new_exe, exe) << "1.2.24 is not running from the installed path";
  std::vector<std::string> old_lines;
  for (const auto& [pid, line] : report(log))
    if (pid == old_pid) old_lines.push_back(line);
  EXPECT_THAT(old_lines, ::testing::IsSupersetOf({"version 1.2.23", "checked true", "downloaded 1.2.24"}));
  const auto released = files_under(release + "/dist");
  const auto installed = files_under(root + "/app");
  for (const auto& [path, content] : released) {
    ASSERT_TRUE(installed.count(path)) << path << " was not installed";
    EXPECT_TRUE(installed.at(path) == content) << path << " differs from the released file";
  }
  for (const char* name : {"LICENSE", "COPYING"}) {
    ASSERT_TRUE(installed.count(name)) << name << ", one of two names of a hard-linked file, was not installed";
    EXPECT_EQ(installed.at(name), "Zovrin licence, 1.2.24\n") << name;
  }
  EXPECT_NE(fs::status(exe).permissions() & fs::perms::owner_exec, fs::perms::none);
  fs::remove_all(root);
}

}  // namespace
