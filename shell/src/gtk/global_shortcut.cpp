/*
 * Grabs key combinations on the X root window so the application hears them while another window
 * has focus. register_shortcut turns an accelerator into a key code and modifier mask and grabs it
 * under each lock state. After the first success it installs one GDK filter, which matches key
 * events against the stored bindings and calls their handlers. Registration fails on a display
 * that GDK does not drive through X11.
 */
#include "shell/global_shortcut.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace shell {
namespace {

struct Binding {
  std::string accelerator;
  unsigned keycode;
  unsigned modifiers;
  GlobalShortcut::Handler handler;
  // Marks a press already reported, so key repeat fires nothing more until the release.
  bool down = false;
};

// Lock keys must not stop the shortcut from matching.
constexpr unsigned lock_masks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

class X11Shortcuts final : public GlobalShortcut {
 public:
  explicit X11Shortcuts(std::weak_ptr<Application> app) : app_(std::move(app)) {}
  X11Shortcuts(const X11Shortcuts&) = delete;
  X11Shortcuts& operator=(const X11Shortcuts&) = delete;
  // The filter holds this object as its data, so it must be removed before the object is
  // destroyed.
  ~X11Shortcuts() override {
    if (filtering_) gdk_window_remove_filter(nullptr, filter, this);
  }

  Result<void> register_shortcut(const std::string& accelerator, Handler handler) override {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display))
      return Error{"global shortcuts are not available on this display"};
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    unsigned modifiers = 0;
    std::string key;
    std::size_t start = 0;
    // The text splits at each '+'. Every part but the last must be one of these modifier names,
    // matched with case, and the last is the key. So Ctrl+Shift+K gives ControlMask|ShiftMask with
    // key K.
    while (true) {
      std::size_t plus = accelerator.find('+', start);
      std::string part = accelerator.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
      if (plus == std::string::npos) {
        key = part;
        break;
      }
      if (part == "Super" || part == "Command" || part == "Cmd") modifiers |= Mod4Mask;
      else if (part == "Shift") modifiers |= ShiftMask;
      else if (part == "Ctrl" || part == "Control" || part == "CmdOrCtrl" || part == "CommandOrControl")
        modifiers |= ControlMask;
      else if (part == "Alt" || part == "Option") modifiers |= Mod1Mask;
      else return Error{"unknown modifier '" + part + "' in shortcut " + accelerator};
      start = plus + 1;
    }
    // A single character is lowered, so K names the same keysym as k.
    if (key.size() == 1) key[0] = static_cast<char>(g_ascii_tolower(key[0]));
    KeySym sym = XStringToKeysym(key.c_str());
    unsigned keycode = sym == NoSymbol ? 0 : XKeysymToKeycode(x, sym);
    if (keycode == 0) return Error{"unknown key '" + key + "' in shortcut " + accelerator};

    ::Window root = DefaultRootWindow(x);
    // XSync makes the server answer all four grabs before the trap is popped, so a grab another
    // client holds shows up as an error here. All four are then undone, with their own errors
    // ignored.
    gdk_x11_display_error_trap_push(display);
    for (unsigned lock : lock_masks)
      XGrabKey(x, static_cast<int>(keycode), modifiers | lock, root, False, GrabModeAsync, GrabModeAsync);
    XSync(x, False);
    if (gdk_x11_display_error_trap_pop(display) != 0) {
      gdk_x11_display_error_trap_push(display);
      for (unsigned lock : lock_masks) XUngrabKey(x, static_cast<int>(keycode), modifiers | lock, root);
      gdk_x11_display_error_trap_pop_ignored(display);
      return Error{"the shortcut " + accelerator + " is already taken by another application"};
    }
    bindings_.push_back({accelerator, keycode, modifiers, std::move(handler)});
    if (!filtering_) {
      // The root window's key events reach GDK's filters before anything else.
      gdk_window_add_filter(nullptr, filter, this);
      filtering_ = true;
    }
    return {};
  }

 private:
  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11Shortcuts*>(data);
    auto* event = static_cast<XEvent*>(native);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const XKeyEvent& key = event->xkey;
    for (auto& b : self->bindings_) {
      if (key.keycode != b.keycode) continue;
      if (event->type == KeyPress) {
        constexpr unsigned locks = LockMask | Mod2Mask;
        // A press must carry exactly the bound modifiers, lock keys aside, and a press while
        // already down is a repeat. A release needs only the key code, so letting go of Ctrl first
        // still ends the shortcut.
        if ((key.state & ~locks) != b.modifiers || b.down) continue;
        b.down = true;
        self->fire(b, ShortcutState::pressed);
      } else if (b.down) {
        b.down = false;
        self->fire(b, ShortcutState::released);
      }
      // A matched event goes no further into GDK.
      return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
  }

  void fire(Binding& binding, ShortcutState state) {
    if (auto app = app_.lock()) {
      auto handler = binding.handler;
      handler(*app, binding.accelerator, state);
    }
  }

  std::weak_ptr<Application> app_;
  std::vector<Binding> bindings_;
  bool filtering_ = false;
};

class GlobalShortcutComponent final : public Component {
 public:
  std::string_view name() const override { return "global-shortcut"; }
  // The object is made even on a non-X11 display; the failure comes with the first registration.
  Result<void> initialize(Application& app) override {
    app.manage<GlobalShortcut>(std::make_shared<X11Shortcuts>(app.handle()));
    return {};
  }
};

}  // namespace

std::shared_ptr<Component> make_global_shortcut_component() { return std::make_shared<GlobalShortcutComponent>(); }

}  // namespace shell
