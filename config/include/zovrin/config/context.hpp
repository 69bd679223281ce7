#pragma once
// The start-up bundle the shell is built from.
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/acl.hpp"
#include "shell/assets.hpp"
#include "shell/semver.hpp"
#include "zovrin/config/app_configuration.hpp"
#include "zovrin/config/asset_table.hpp"

namespace zovrin::config {

struct PackageIdentity {
  std::string name;
  shell::SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;  // internal package name
};

using CommandAuthority = shell::acl::RuntimeAuthority;

struct AppContext {
  AppConfiguration config;
  PackageIdentity package_info;
  std::optional<shell::Image> app_icon;
  shell::Image default_window_icon;
  std::optional<shell::Image> tray_icon;
  std::unique_ptr<CommandAuthority> authority;
  std::unique_ptr<shell::AssetProvider> assets;
  // The shell's page API scripts, in injection order.
  std::vector<std::string_view> global_api_scripts;
};

// The compiled-in values the context is assembled from. The program uses
// `compiled()`; tests hand in others to see a bad value stop the start.
struct ContextSources {
  std::string version_text;
  std::string window_pattern;
  std::string web_host, second_host, signin_host;
  static ContextSources compiled();
};

// A place in the source, taken where a failure is made.
struct SourcePosition {
  const char* file;
  unsigned line;
  unsigned column;  // 0 when the compiler cannot tell
#if __has_builtin(__builtin_COLUMN)
  static SourcePosition here(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                             unsigned column = __builtin_COLUMN()) {
    return {file, line, column};
  }
#else
  static SourcePosition here(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) {
    return {file, line, 0};
  }
#endif
};

// A failure to build the context: the parser's text and where the assembly
// met it.
struct ContextError {
  std::string message;
  SourcePosition where;
  std::string describe() const;
};

// Builds the context; a value that does not parse gives a ContextError.
// Memory exhaustion does not return (see the program's allocation handler).
std::variant<AppContext, ContextError> build_app_context(FrontendAssetTable assets,
                                                         const ContextSources& sources = ContextSources::compiled());

// The application icon (512 x 512, opaque RGBA), compiled in.
shell::Image application_icon();

}  // namespace zovrin::config
