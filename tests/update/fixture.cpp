/*
 * Provides helpers for the update tests: running shell commands and capturing their output,
 * quoting arguments for the shell, making temporary folders, reading and writing files, and
 * recording a folder tree as a map. Pki, make_archive and sign each run the Python script named by
 * UPDATE_FIXTURE with a subcommand, and every argument goes through quote. Server forks the Python
 * program named by UPDATE_SERVER with the Pki's certificate and key and a root folder. It waits
 * for that program's "ready <port>" line, and on destruction closes its stdin and terminates it.
 * url builds addresses on that port, and requests reads the log found under the root.
 */
#include "fixture.hpp"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace updfix {

// All output is read before pclose, so the exit status is known only once the output is drained; a
// nonzero status throws. Trailing newlines and spaces are trimmed, e.g. "abc \n" becomes "abc".
std::string sh(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run: " + command);
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  if (pclose(pipe) != 0) throw std::runtime_error("failed: " + command);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Wraps text in single quotes for sh and turns each embedded quote into '\'' (close, escaped
// quote, reopen), e.g. it's becomes 'it'\''s'.
std::string quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string temp_dir() {
  // mkdtemp rewrites the trailing XXXXXX in place, so the array must be writable.
  char tmpl[] = "/tmp/zovrin-update-test-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Keys are paths relative to dir, each mapped to "folder", "file <content>" or "link <target>".
// Symlinks are tested first, so a link to a folder is recorded as a link. Because Tree is a
// std::map, two snapshots compare equal only when every path and its content match.
Tree snapshot(const std::string& dir) {
  namespace fs = std::filesystem;
  Tree out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    auto rel = fs::relative(it->path(), dir).string();
    if (it->is_symlink()) {
      out[rel] = "link " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "folder";
    } else {
      out[rel] = "file " + read_file(it->path());
    }
  }
  return out;
}

void write_program(const std::string& path, const std::string& content) {
  namespace fs = std::filesystem;
  write_file(path, content);
  // Mode 750: owner rwx, group r-x, nothing for others.
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

namespace {
// Prefix of every script call; the trailing space lets the subcommand be appended directly.
std::string fixture() { return std::string("python3 ") + UPDATE_FIXTURE + " "; }
}  // namespace

// Runs the script's pki subcommand in the constructor, so a failure throws before the object
// exists.
Pki::Pki(std::string d) : dir(std::move(d)) { sh(fixture() + "pki " + quote(dir)); }

std::string Pki::pubkey(const std::string& name) const {
  return sh(fixture() + "pubkey " + quote(dir + "/" + name + ".pub"));
}

void make_archive(const std::string& out, const std::string& src) {
  sh(fixture() + "archive " + quote(out) + " " + quote(src));
}

std::string sign(const std::string& seckey, const std::string& file, const std::string& comment,
                 const std::string& variant) {
  return sh(fixture() + "sign " + quote(seckey) + " " + quote(file) + " " + quote(comment) + " " + quote(variant));
}

std::string release_comment(const std::string& file_name, const std::string& version) {
  // Tab-separated name:value fields with a fixed timestamp, so equal inputs always give equal
  // comments.
  return "timestamp:1700000000\tfile:" + file_name + "\tversion:" + version;
}

// The pipe in becomes the child's stdin and stays open in the parent; the pipe out carries the
// child's stdout only until the ready line has been read.
Server::Server(const Pki& pki, std::string root) : root_(std::move(root)) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[1]);
    close(out[0]);
    execlp("python3", "python3", UPDATE_SERVER, (pki.dir + "/cert.pem").c_str(), (pki.dir + "/key.pem").c_str(),
           root_.c_str(), static_cast<char*>(nullptr));
    // _exit keeps a failed exec from running the forked test process's destructors and atexit
    // handlers.
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  stdin_ = in[1];
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  if (!line.starts_with("ready ")) throw std::runtime_error("update server did not start: " + line);
  // E.g. "ready 8443" gives port 8443.
  port_ = std::stoi(line.substr(6));
}

Server::~Server() {
  if (stdin_ >= 0) close(stdin_);
  if (pid_ > 0) {
    // waitpid reaps the terminated child so no zombie outlives the fixture.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::string Server::url(const std::string& mode, const std::string& file, const std::string& query) const {
  return "https://127.0.0.1:" + std::to_string(port_) + "/" + mode + "/" + file + (query.empty() ? "" : "?" + query);
}

std::vector<std::string> Server::requests() const {
  std::istringstream in(read_file(root_ + "/requests.log"));
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace updfix
