#pragma once
// Test fixtures over the update server: one signing key set and local HTTPS
// release server for a whole test suite, in a temporary folder of its own,
// and (for install tests) a folder per test that holds the old build.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "fixture.hpp"

namespace updfix {

// The executable's name in a test's install folder.
inline const std::string installed_exe = "zovrin-e2e";

class ReleaseServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new std::string(temp_dir());
    std::filesystem::create_directories(*root_ + "/pki");
    std::filesystem::create_directories(*root_ + "/www");
    pki_ = new Pki(*root_ + "/pki");
    server_ = new Server(*pki_, *root_ + "/www");
  }
  static void TearDownTestSuite() {
    delete server_;
    delete pki_;
    std::filesystem::remove_all(*root_);
    delete root_;
  }

  static inline std::string* root_ = nullptr;
  static inline Pki* pki_ = nullptr;
  static inline Server* server_ = nullptr;
};

class InstalledBuildTest : public ReleaseServerTest {
 protected:
  void SetUp() override {
    name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name_.begin(), name_.end(), '/', '_');
    install_ = *root_ + "/install-" + name_;
    std::filesystem::create_directories(install_);
    write_file(install_ + "/" + installed_exe, "old build");
    write_file(install_ + "/data", "old data");
  }

  std::string name_, install_;
};

}  // namespace updfix
