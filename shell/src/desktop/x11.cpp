/*
 * Records X errors on this program's own connections, keeping only the first unread error for
 * each, and passes errors on other connections to the handler installed before. The handler is
 * installed once, each opened connection is registered with no error, sync_and_take_error reads
 * and clears that record, and closing a connection removes it. Each connection caches the atoms it
 * interns.
 */
#include "shell/desktop/x11.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace shell::x11 {
namespace {

struct Errors {
  std::mutex mutex;
  std::map<Display*, int> first_error;  // our connections, with their first unread error
  XErrorHandler previous = nullptr;
  bool installed = false;
};

Errors& errors() {
  static Errors* e = new Errors;  // lives as long as the process: handlers may run at exit
  return *e;
}

int on_error(Display* display, XErrorEvent* event) {
  Errors& e = errors();
  XErrorHandler previous = nullptr;
  {
    std::lock_guard lock(e.mutex);
    auto ours = e.first_error.find(display);
    if (ours != e.first_error.end()) {
      // Only the first code is kept until it is read; later errors on the same connection are
      // dropped.
      if (ours->second == 0) ours->second = event->error_code;
      return 0;
    }
    previous = e.previous;
  }
  return previous ? previous(display, event) : 0;
}

}  // namespace

void install_error_handler() {
  Errors& e = errors();
  std::lock_guard lock(e.mutex);
  if (e.installed) return;
  e.previous = XSetErrorHandler(on_error);
  e.installed = true;
}

Result<std::unique_ptr<Connection>> Connection::open(const std::string& name) {
  install_error_handler();
  Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (!display) {
    const char* shown = name.empty() ? XDisplayName(nullptr) : name.c_str();
    return Error{"cannot open the X display \"" + std::string(shown ? shown : "") + "\""};
  }
  {
    Errors& e = errors();
    std::lock_guard lock(e.mutex);
    // From here on, this connection's errors are recorded instead of being forwarded.
    e.first_error[display] = 0;
  }
  return std::unique_ptr<Connection>(new Connection(display));
}

Connection::~Connection() {
  XCloseDisplay(display_);
  Errors& e = errors();
  std::lock_guard lock(e.mutex);
  e.first_error.erase(display_);
}

Atom Connection::atom(const char* name) {
  auto found = atoms_.find(name);
  if (found != atoms_.end()) return found->second;
  Atom atom = XInternAtom(display_, name, False);
  atoms_.emplace(name, atom);
  return atom;
}

int Connection::sync_and_take_error() {
  // XSync waits until the server has answered every request sent so far, so any errors those
  // requests caused have passed through on_error before the code is read.
  XSync(display_, False);
  Errors& e = errors();
  std::lock_guard lock(e.mutex);
  int code = e.first_error[display_];
  e.first_error[display_] = 0;
  return code;
}

}  // namespace shell::x11
