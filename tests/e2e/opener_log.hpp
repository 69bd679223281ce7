// A stand-in xdg-open first on PATH that appends each call's argument to a
// log, one line per call, so that a second call for one address shows. PATH
// is given back when it goes, for the tests after it in the same process.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace e2e {

class OpenerLog {
 public:
  explicit OpenerLog(const std::string& dir) : log_(dir + "/opened.log") {
    const std::string bin = dir + "/opener";
    mkdir(bin.c_str(), 0755);
    const std::string script = bin + "/xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << log_ << "'\n";
    chmod(script.c_str(), 0755);
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    setenv("PATH", (bin + ":" + old_path_).c_str(), 1);
  }
  ~OpenerLog() { setenv("PATH", old_path_.c_str(), 1); }
  OpenerLog(const OpenerLog&) = delete;
  OpenerLog& operator=(const OpenerLog&) = delete;

  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  std::string log_;
  std::string old_path_;
};

}  // namespace e2e
