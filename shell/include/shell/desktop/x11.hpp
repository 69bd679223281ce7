#pragma once
// A connection of our own to the X display, for the desktop automation
// worker. It is not the toolkit's connection: it is used from one thread at a
// time, and a protocol error on it (a window that vanished between two
// requests) is recorded instead of ending the process.
#include <X11/Xlib.h>

#include <map>
#include <memory>
#include <string>

#include "shell/result.hpp"

namespace shell::x11 {

class Connection {
 public:
  // Opens the display that DISPLAY names (or `name` when given).
  static Result<std::unique_ptr<Connection>> open(const std::string& name = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* display() const { return display_; }
  ::Window root() const { return DefaultRootWindow(display_); }
  // Interned once per name.
  Atom atom(const char* name);

  // Waits for the server to have handled every request sent so far and
  // gives the code of the first protocol error among them (0: none), then
  // forgets it.
  int sync_and_take_error();

 private:
  explicit Connection(Display* display) : display_(display) {}
  Display* display_;
  std::map<std::string, Atom, std::less<>> atoms_;
};

// Puts our error handler in front of whatever handler is installed; errors
// on other connections still reach that one. The toolkit swaps handlers
// while it traps errors, so call this on its thread (the main thread) once
// it has opened its display; Connection::open calls it too, for programs
// without a toolkit. Safe to call more than once.
void install_error_handler();

}  // namespace shell::x11
