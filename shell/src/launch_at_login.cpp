/*
 * Registers a program to start when the user logs in, by writing one per-user file: a launch-agent
 * property list on macOS and an XDG autostart desktop entry elsewhere. FileRegistration holds the
 * login item and does the shared work: enabled means the file exists, enable validates the item
 * and replaces the file in one rename, and disable deletes it. Each subclass supplies only the
 * file's path and its text. The text builders are also public free functions, and the platform
 * factory picks the subclass at compile time.
 */
#include "shell/launch_at_login.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "shell/process.hpp"
#include "shell/text.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;

// The errno value is turned into its message text by the process helper.
Error os_error(int errnum) { return Error{process::os_error_message(errnum)}; }
Error os_error(const std::error_code& ec) { return os_error(ec.value()); }

// Both formats are UTF-8 text in which only tab, line feed and carriage
// return of the control characters can be written.
bool writable_text(const std::string& value) {
  // The lossy decode replaces invalid UTF-8, so any difference from the input means a bad byte.
  // For example, "a\tb" passes, while "a\x01" fails in the loop below.
  if (text::decode_utf8_lossy(value) != value) return false;
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f) return false;
  }
  return true;
}

Result<fs::path> home_folder() {
  const char* home = std::getenv("HOME");
  // An empty HOME is refused just like an unset one.
  if (!home || !*home) return Error{"the home folder is not known: HOME is not set"};
  return fs::path(home);
}

// Only the five markup characters and carriage return are rewritten. Tab and line feed stay raw.
std::string escape_xml(const std::string& value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      // A parser turns a raw carriage return into a line feed.
      case '\r':
        out += "&#13;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A desktop-entry string value: the escapes of the key-file format, so a
// value never spans lines.
std::string escape_desktop_value(const std::string& value) {
  // For example, "My App" becomes "My\sApp", and a line feed becomes the two characters \n.
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case ' ':
        out += "\\s";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// One Exec argument: always quoted, with the characters that stay special
// inside double quotes escaped, and '%' doubled so it is no field code.
std::string quote_exec_argument(const std::string& arg) {
  // For example, 50% off $x becomes "50%% off \$x". The whole Exec line is then passed through
  // escape_desktop_value, which doubles each backslash added here and turns the separating spaces
  // into \s.
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

// Writes a whole new file beside the old one and renames it over, so a
// failed write never leaves a half-written registration.
Result<void> write_file(const fs::path& file, const std::string& contents) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return os_error(ec);
  const fs::path temp = file.string() + ".new";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return os_error(errno);
  std::size_t done = 0;
  while (done < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    // An interrupted write is retried, and a short write continues from where it stopped.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int saved = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return os_error(saved);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    const int saved = errno;
    ::unlink(temp.c_str());
    return os_error(saved);
  }
  // On every failure after the open, the temporary file is unlinked. The original registration
  // stays as it was.
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temp.c_str());
    return os_error(saved);
  }
  return {};
}

class FileRegistration : public LaunchAtLogin {
 public:
  explicit FileRegistration(LoginItem item) : item_(std::move(item)) {}

  // Only existence is checked. A file with other contents still counts as enabled.
  Result<bool> is_enabled() const override {
    auto path = file();
    if (!path) return Error{path.error()};
    std::error_code ec;
    const bool exists = fs::exists(*path, ec);
    if (ec) return os_error(ec);
    return exists;
  }

  // Validation happens before any path is resolved. stat follows symlinks, so a link to a missing
  // target fails. Enabling again replaces any existing file.
  Result<void> enable() const override {
    struct stat info {};
    if (::stat(item_.app_path.c_str(), &info) != 0) return Error{"app path doesn't exist: " + item_.app_path};
    if (!fs::path(item_.app_path).is_absolute()) return Error{"app path is not absolute: " + item_.app_path};
    if (!writable_text(item_.name) || !writable_text(item_.app_path))
      return Error{"app path cannot be written to a login item: " + item_.app_path};
    for (const auto& arg : item_.args)
      if (!writable_text(arg)) return Error{"argument cannot be written to a login item: " + arg};
    auto path = file();
    if (!path) return Error{path.error()};
    return write_file(*path, contents());
  }

  Result<void> disable() const override {
    auto path = file();
    if (!path) return Error{path.error()};
    // A file that is already missing counts as success, so disabling twice is harmless.
    if (::unlink(path->c_str()) != 0 && errno != ENOENT) return os_error(errno);
    return {};
  }

 protected:
  virtual std::string contents() const = 0;
  LoginItem item_;
};

class LaunchAgent final : public FileRegistration {
 public:
  using FileRegistration::FileRegistration;
  Result<fs::path> file() const override {
    auto home = home_folder();
    if (!home) return home;
    return *home / "Library" / "LaunchAgents" / (item_.name + ".plist");
  }

 private:
  std::string contents() const override { return launch_agent_text(item_); }
};

class XdgAutostart final : public FileRegistration {
 public:
  using FileRegistration::FileRegistration;
  // For example, with XDG_CONFIG_HOME=/cfg and the name app, the file is
  // /cfg/autostart/app.desktop.
  Result<fs::path> file() const override {
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the base
    // directory rules say.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config == '/') return fs::path(config) / "autostart" / (item_.name + ".desktop");
    auto home = home_folder();
    if (!home) return home;
    return *home / ".config" / "autostart" / (item_.name + ".desktop");
  }

 private:
  std::string contents() const override { return autostart_entry_text(item_); }
};

}  // namespace

// The item name is the Label. ProgramArguments lists the app path and then each argument as its
// own string, and RunAtLoad starts the program when the agent is loaded.
std::string launch_agent_text(const LoginItem& item) {
  std::string out;
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
  out += "<plist version=\"1.0\">\n<dict>\n";
  out += "  <key>Label</key>\n";
  out.append("  <string>").append(escape_xml(item.name)).append("</string>\n");
  out += "  <key>ProgramArguments</key>\n  <array>\n";
  out.append("    <string>").append(escape_xml(item.app_path)).append("</string>\n");
  for (const auto& arg : item.args) out.append("    <string>").append(escape_xml(arg)).append("</string>\n");
  out += "  </array>\n";
  out += "  <key>RunAtLoad</key>\n  <true/>\n";
  out += "</dict>\n</plist>\n";
  return out;
}

// The Exec value is the quoted app path followed by the quoted arguments, separated by spaces. It
// then gets the same key-file escaping as Name.
std::string autostart_entry_text(const LoginItem& item) {
  std::string exec = quote_exec_argument(item.app_path);
  for (const auto& arg : item.args) exec.append(" ").append(quote_exec_argument(arg));
  std::string out;
  out += "[Desktop Entry]\nType=Application\nVersion=1.0\n";
  out.append("Name=").append(escape_desktop_value(item.name)).append("\n");
  out.append("Exec=").append(escape_desktop_value(exec)).append("\n");
  out += "X-GNOME-Autostart-enabled=true\n";
  return out;
}

std::unique_ptr<LaunchAtLogin> make_launch_agent(LoginItem item) {
  return std::make_unique<LaunchAgent>(std::move(item));
}

std::unique_ptr<LaunchAtLogin> make_xdg_autostart(LoginItem item) {
  return std::make_unique<XdgAutostart>(std::move(item));
}

// The choice is made at compile time: macOS gets the launch agent, and every other platform gets
// XDG autostart.
std::unique_ptr<LaunchAtLogin> make_platform_launch_at_login(LoginItem item) {
#if defined(__APPLE__)
  return make_launch_agent(std::move(item));
#else
  return make_xdg_autostart(std::move(item));
#endif
}

// This reads the Linux /proc link, and yields an empty string when it cannot be read.
std::string current_executable_path() {
  std::error_code ec;
  auto path = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

}  // namespace shell
