/*
 * Grabs global key combinations on the X root window for the application and for pages, and routes
 * presses and releases back to whoever registered them. Accelerators parse into a Combo of key
 * code and modifiers, so different spellings of the same keys collide. Each Binding records its
 * Owner: the application through register_shortcut, or a page, by window label, through the
 * register command. One GDK filter, installed with the first grab, matches key events to bindings.
 * A page's bindings go when it unregisters them or its document goes.
 */
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "shell/global_shortcut.hpp"

namespace shell {
namespace {

using Json = nlohmann::json;

// One combination as the X server sees it: whatever its spelling, two
// accelerators with the same key code and modifiers are the same grab.
struct Combo {
  unsigned keycode = 0;
  unsigned modifiers = 0;
  bool operator==(const Combo&) const = default;
};

// Who registered a binding: the application itself, or the document shown
// in a window (by its label) at the time.
struct Owner {
  // page false means the application. Two page owners are equal only when their labels are equal.
  bool page = false;
  std::string label;
  bool operator==(const Owner&) const = default;
};

struct Binding {
  std::string accelerator;
  Combo combo;
  Owner owner;
  GlobalShortcut::Handler handler;
  // Set by a matching press and cleared by its release. It drops key-repeat presses and decides
  // which binding a release ends.
  bool down = false;
};

// Lock keys must not stop the shortcut from matching.
constexpr unsigned lock_masks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// An ASCII-only, case-blind comparison, used for modifier names and key aliases alike.
bool same_name(const std::string& a, const char* b) { return g_ascii_strcasecmp(a.c_str(), b) == 0; }

// Key names pages commonly write, as X names them.
std::string x_key_name(const std::string& key) {
  static const std::pair<const char*, const char*> aliases[] = {{"Space", "space"},
                                                                {"Enter", "Return"},
                                                                {"Esc", "Escape"},
                                                                {"Backspace", "BackSpace"},
                                                                {"PageUp", "Page_Up"},
                                                                {"PageDown", "Page_Down"},
                                                                {"ArrowUp", "Up"},
                                                                {"ArrowDown", "Down"},
                                                                {"ArrowLeft", "Left"},
                                                                {"ArrowRight", "Right"},
                                                                {"Plus", "plus"},
                                                                {"Minus", "minus"},
                                                                {"Comma", "comma"},
                                                                {"Period", "period"},
                                                                {"Slash", "slash"},
                                                                {"Backslash", "backslash"},
                                                                {"Semicolon", "semicolon"},
                                                                {"Quote", "apostrophe"},
                                                                {"Backquote", "grave"},
                                                                {"Equal", "equal"},
                                                                {"BracketLeft", "bracketleft"},
                                                                {"BracketRight", "bracketright"}};
  // A single character is lowered, so A and a both name keysym a. Aliases match without case, so
  // enter becomes Return. A name no rule knows, such as F5 or Home, passes through for X to
  // resolve.
  if (key.size() == 1) return std::string(1, g_ascii_tolower(key[0]));
  for (const auto& [alias, name] : aliases)
    if (same_name(key, alias)) return name;
  // KeyA and Digit1, as the DOM names physical keys.
  if (key.size() == 4 && key.starts_with("Key")) return std::string(1, g_ascii_tolower(key[3]));
  if (key.size() == 6 && key.starts_with("Digit")) return key.substr(5);
  return key;
}

// The only keys a page may grab with no Ctrl, Alt or Super.
bool is_function_key(KeySym sym) { return sym >= XK_F1 && sym <= XK_F35; }

struct Parsed {
  Combo combo;
  // Kept beside the combo for the function-key test in add.
  KeySym sym = NoSymbol;
};

Result<Parsed> parse(Display* x, const std::string& accelerator) {
  Parsed out;
  std::string key;
  std::size_t start = 0;
  // Trace for Ctrl++: the first '+' ends the part Ctrl. The second '+' is then both the start and
  // the last character, so it becomes the key and maps to plus. Ctrl+ instead leaves an empty key,
  // which has no keysym and is refused as an unknown key.
  while (true) {
    std::size_t plus = accelerator.find('+', start);
    // A '+' right at the end is the key itself ("Ctrl++").
    if (plus != std::string::npos && plus + 1 == accelerator.size() && plus == start) plus = std::string::npos;
    std::string part = accelerator.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    if (plus == std::string::npos) {
      key = part;
      break;
    }
    // Modifier names match without case, so ctrl+shift+k parses like Ctrl+Shift+K.
    if (same_name(part, "Super") || same_name(part, "Command") || same_name(part, "Cmd")) {
      out.combo.modifiers |= Mod4Mask;
    } else if (same_name(part, "Shift")) {
      out.combo.modifiers |= ShiftMask;
    } else if (same_name(part, "Ctrl") || same_name(part, "Control") || same_name(part, "CmdOrCtrl") ||
               same_name(part, "CommandOrControl")) {
      out.combo.modifiers |= ControlMask;
    } else if (same_name(part, "Alt") || same_name(part, "Option")) {
      out.combo.modifiers |= Mod1Mask;
    } else {
      return Error{"unknown modifier '" + part + "' in shortcut " + accelerator};
    }
    start = plus + 1;
  }
  std::string name = key == "+" ? std::string("plus") : x_key_name(key);
  out.sym = name.empty() ? NoSymbol : XStringToKeysym(name.c_str());
  // A keysym that no key on the current keyboard map produces also yields code 0. It fails with
  // the same unknown-key error as a misspelt name.
  out.combo.keycode = out.sym == NoSymbol ? 0 : XKeysymToKeycode(x, out.sym);
  if (out.combo.keycode == 0) return Error{"unknown key '" + key + "' in shortcut " + accelerator};
  return out;
}

// Every method but remove_page fails with this message on a display that GDK does not drive
// through X11.
Result<Display*> x_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return Error{"global shortcuts are not available on this display"};
  return GDK_DISPLAY_XDISPLAY(display);
}

class X11Shortcuts final : public GlobalShortcut {
 public:
  explicit X11Shortcuts(std::weak_ptr<Application> app) : app_(std::move(app)) {}
  X11Shortcuts(const X11Shortcuts&) = delete;
  X11Shortcuts& operator=(const X11Shortcuts&) = delete;
  ~X11Shortcuts() override {
    if (filtering_) gdk_window_remove_filter(nullptr, filter, this);
  }

  Result<void> register_shortcut(const std::string& accelerator, Handler handler) override {
    return add(Owner{}, accelerator, std::move(handler), false);
  }

  Result<bool> is_registered(const std::string& accelerator) override {
    auto x = x_display();
    if (!x) return Error{x.error()};
    auto parsed = parse(*x, accelerator);
    if (!parsed) return Error{parsed.error()};
    // True when anyone holds the combination, the application or any page, whatever the spelling:
    // Control+KeyA asks about the same grab as ctrl+a.
    return find(parsed->combo) != bindings_.end();
  }

  // A page's registration: never a combination the application holds, and
  // never one that takes a key from every other application's typing.
  Result<void> add_for_page(const std::string& label, const std::string& accelerator, Handler handler) {
    return add(Owner{true, label}, accelerator, std::move(handler), true);
  }

  Result<void> remove_for_page(const std::string& label, const std::string& accelerator) {
    auto x = x_display();
    if (!x) return Error{x.error()};
    auto parsed = parse(*x, accelerator);
    if (!parsed) return Error{parsed.error()};
    auto it = find(parsed->combo);
    // Only the page whose window label registered the combination may drop it. Another page, or an
    // application binding, gets this error.
    if (it == bindings_.end() || it->owner != Owner{true, label})
      return Error{"the shortcut " + accelerator + " is not registered by this page"};
    ungrab(*x, it->combo);
    bindings_.erase(it);
    return {};
  }

  // Everything the document in window `label` registered.
  void remove_page(const std::string& label) {
    auto x = x_display();
    const Owner owner{true, label};
    for (auto it = bindings_.begin(); it != bindings_.end();) {
      if (it->owner == owner) {
        // Without a display the grabs cannot be released, but the bindings are still dropped, so
        // nothing fires for the document that went.
        if (x) ungrab(*x, it->combo);
        it = bindings_.erase(it);
      } else {
        ++it;
      }
    }
  }

 private:
  Result<void> add(Owner owner, const std::string& accelerator, Handler handler, bool from_page) {
    auto x = x_display();
    if (!x) return Error{x.error()};
    auto parsed = parse(*x, accelerator);
    if (!parsed) return Error{parsed.error()};
    const Combo combo = parsed->combo;
    // Shift does not count here: Shift+A from a page is refused, while F5 alone or Ctrl+A passes.
    if (from_page && !(combo.modifiers & (ControlMask | Mod1Mask | Mod4Mask)) && !is_function_key(parsed->sym))
      return Error{"the shortcut " + accelerator +
                   " needs Ctrl, Alt or Super: it would take that key from every application"};
    // Any existing holder keeps the combination. An application grab answers reserved; one from
    // this or another page answers already registered.
    if (auto held = find(combo); held != bindings_.end()) {
      // The X server would let this client grab it again; the holder keeps it.
      if (!held->owner.page) return Error{"the shortcut " + accelerator + " is reserved by the application"};
      return Error{"the shortcut " + accelerator + " is already registered"};
    }
    GdkDisplay* display = gdk_display_get_default();
    ::Window root = DefaultRootWindow(*x);
    // XSync inside the trap makes the server answer all four grabs now, so a combination another
    // client holds shows up as an error. ungrab then undoes whichever of the four did succeed.
    gdk_x11_display_error_trap_push(display);
    for (unsigned lock : lock_masks)
      XGrabKey(*x, static_cast<int>(combo.keycode), combo.modifiers | lock, root, False, GrabModeAsync, GrabModeAsync);
    XSync(*x, False);
    if (gdk_x11_display_error_trap_pop(display) != 0) {
      ungrab(*x, combo);
      return Error{"the shortcut " + accelerator + " is already taken by another application"};
    }
    // The binding is stored only after all four grabs succeeded.
    bindings_.push_back({accelerator, combo, std::move(owner), std::move(handler)});
    if (!filtering_) {
      // The root window's key events reach GDK's filters before anything else.
      gdk_window_add_filter(nullptr, filter, this);
      filtering_ = true;
    }
    return {};
  }

  std::vector<Binding>::iterator find(const Combo& combo) {
    // add refuses duplicates, so the first match is the only binding for the combination.
    return std::find_if(bindings_.begin(), bindings_.end(), [&](const Binding& b) { return b.combo == combo; });
  }

  static void ungrab(Display* x, const Combo& combo) {
    GdkDisplay* display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(display);
    for (unsigned lock : lock_masks)
      XUngrabKey(x, static_cast<int>(combo.keycode), combo.modifiers | lock, DefaultRootWindow(x));
    // Ungrabbed before the call answers: another client may take it at once.
    XSync(x, False);
    gdk_x11_display_error_trap_pop_ignored(display);
  }

  // On a press, a binding fires only when it has the same key code, exactly its modifiers (lock
  // keys aside), and is not already down. A matched event is removed from GDK; an unmatched key
  // goes on.
  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11Shortcuts*>(data);
    auto* event = static_cast<XEvent*>(native);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const XKeyEvent& key = event->xkey;
    for (auto& b : self->bindings_) {
      if (key.keycode != b.combo.keycode) continue;
      if (event->type == KeyPress) {
        constexpr unsigned locks = LockMask | Mod2Mask;
        if ((key.state & ~locks) != b.combo.modifiers || b.down) continue;
        b.down = true;
        self->fire(b, ShortcutState::pressed);
      } else {
        // Several bindings may share the key: the one that went down ends.
        if (!b.down) continue;
        // With Ctrl+K and Alt+K both bound, a release of K ends whichever of them was pressed,
        // even after its modifier was let go.
        b.down = false;
        self->fire(b, ShortcutState::released);
      }
      return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
  }

  // The handler may release bindings: it gets copies.
  void fire(const Binding& binding, ShortcutState state) {
    if (auto app = app_.lock()) {
      auto handler = binding.handler;
      const std::string accelerator = binding.accelerator;
      handler(*app, accelerator, state);
    }
  }

  std::weak_ptr<Application> app_;
  std::vector<Binding> bindings_;
  bool filtering_ = false;
};

// A press or release, to the page's callback in the document that
// registered it (its shortcuts go with it, so it is the one shown).
void call_page(Application& app, const std::string& label, std::int64_t handler, const std::string& accelerator,
               ShortcutState state) {
  // A window closed meanwhile makes the event vanish.
  auto window = app.get_window(label);
  if (!window) return;
  const Json payload = {{"shortcut", accelerator}, {"state", state == ShortcutState::pressed ? "pressed" : "released"}};
  // The script calls the page's callback by its id with {shortcut, state}. The && guard makes the
  // script do nothing when the page's bridge object is absent. The dump escapes non-ASCII and
  // replaces invalid UTF-8.
  window->eval("window.__ZOVRIN_INTERNALS__&&window.__ZOVRIN_INTERNALS__.runCallback(" + std::to_string(handler) + "," +
               payload.dump(-1, ' ', true, Json::error_handler_t::replace) + ")");
}

class GlobalShortcutComponent final : public Component {
 public:
  std::string_view name() const override { return "global-shortcut"; }
  Result<void> initialize(Application& app) override {
    shortcuts_ = std::make_shared<X11Shortcuts>(app.handle());
    app.manage<GlobalShortcut>(shortcuts_);
    return {};
  }

  bool handle(std::string_view command, PageCall& call) override {
    // take_text runs first, which also checks that the payload is an object; take_handler relies
    // on that.
    if (command != "register" && command != "unregister" && command != "is_registered") return false;
    auto shortcut = take_text(call, "shortcut");
    if (!shortcut) {
      std::move(call.reply).reject(shortcut.error());
      return true;
    }
    // shortcuts_ is set in initialize, so this answers only calls that arrive before it.
    if (!shortcuts_) {
      std::move(call.reply).reject("global shortcuts are not available on this display");
      return true;
    }
    if (command == "is_registered") {
      auto held = shortcuts_->is_registered(*shortcut);
      if (held)
        std::move(call.reply).resolve(*held);
      else
        std::move(call.reply).reject(held.error());
      return true;
    }
    Result<void> done;
    // Both register and unregister are scoped to the calling window's label, so one page cannot
    // drop another's shortcut.
    if (command == "unregister") {
      done = shortcuts_->remove_for_page(call.window_label, *shortcut);
    } else {
      auto handler = take_handler(call);
      if (!handler) {
        std::move(call.reply).reject(handler.error());
        return true;
      }
      // The handler keeps the label and callback id by value. If the window is gone when the key
      // fires, call_page does nothing.
      done = shortcuts_->add_for_page(call.window_label, *shortcut,
                                      [label = call.window_label, id = *handler](
                                          Application& app, const std::string& accelerator, ShortcutState state) {
                                        call_page(app, label, id, accelerator, state);
                                      });
    }
    if (done)
      std::move(call.reply).resolve(nullptr);
    else
      std::move(call.reply).reject(done.error());
    return true;
  }

  void on_document_gone(Application&, const std::string& label) override {
    // When a window's document goes, its page grabs are released, and another client may then take
    // those keys.
    if (shortcuts_) shortcuts_->remove_page(label);
  }

 private:
  static Result<std::int64_t> take_handler(const PageCall& call) {
    const Json& args = std::get<Json>(call.payload);  // take_text read an object
    auto id = args.find("handler");
    // A missing handler key and a non-integer one, such as 2.5 or a string, give separate
    // invalid-argument messages naming the command.
    if (id == args.end())
      return Error{
          invalid_args_message("handler", call.command, "command " + call.command + " missing required key handler")};
    if (!id->is_number_integer())
      return Error{invalid_args_message("handler", call.command,
                                        "invalid type: " + describe_json_value(*id) + ", expected a callback id")};
    return id->get<std::int64_t>();
  }

  // The same object is handed to the application through manage, so register_shortcut callers and
  // pages share one binding list.
  std::shared_ptr<X11Shortcuts> shortcuts_;
};

}  // namespace

std::shared_ptr<Component> make_global_shortcut_component() { return std::make_shared<GlobalShortcutComponent>(); }

}  // namespace shell
