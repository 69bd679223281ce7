#pragma once
// Test fixtures of the updater: real openssl and minisign runs, archives,
// and the HTTPS file server of fixtures/update_server.py.
#include <map>
#include <string>
#include <vector>

namespace updfix {

// Runs a shell command; its trimmed standard output. Throws when it fails.
std::string sh(const std::string& command);
std::string quote(const std::string& text);
std::string temp_dir();
void write_file(const std::string& path, const std::string& content);
std::string read_file(const std::string& path);

// Every path under `dir` with what it is: file content, folder, link target.
using Tree = std::map<std::string, std::string>;
Tree snapshot(const std::string& dir);
// A file with execute permission.
void write_program(const std::string& path, const std::string& content);

// Test CA, server certificate for 127.0.0.1 and two minisign key pairs in
// `dir`, made afresh.
struct Pki {
  explicit Pki(std::string dir);
  std::string dir;
  std::string ca_file() const { return dir + "/ca.pem"; }
  std::string pubkey(const std::string& name = "main") const;  // Base64 setting
  std::string seckey(const std::string& name = "main") const { return dir + "/" + name + ".key"; }
};

// Gzip'd tar of the files of `src`; returns nothing.
void make_archive(const std::string& out, const std::string& src);
// Base64 of a minisign signature file; variant "", "legacy" or "bad-key-id".
std::string sign(const std::string& seckey, const std::string& file, const std::string& comment,
                 const std::string& variant = "");
std::string release_comment(const std::string& file_name, const std::string& version);

class Server {
 public:
  Server(const Pki& pki, std::string root);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  int port() const { return port_; }
  std::string url(const std::string& mode, const std::string& file, const std::string& query = "") const;
  std::vector<std::string> requests() const;
  const std::string& root() const { return root_; }

 private:
  std::string root_;
  int pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

}  // namespace updfix
