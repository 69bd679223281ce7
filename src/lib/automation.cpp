#include "zovrin/automation.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

#include "zovrin/script.hpp"

namespace zovrin {

namespace {

constexpr std::array<std::string_view, 4> modifier_names = {"command", "control", "option", "shift"};

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// The items of a key code's "using" list, one for each modifier in the
// given order: "Shift" is "shift down".
std::vector<std::string> modifier_down_items(const std::vector<std::string>& modifiers) {
  std::vector<std::string> items;
  items.reserve(modifiers.size());
  for (const auto& name : modifiers) items.push_back(ascii_lower(name) + " down");
  return items;
}

// System Events does the work; each command is one script.
class AppleScriptAutomation final : public DesktopAutomation {
 public:
  shell::Result<std::string> frontmost_app() override { return run_script(FRONTMOST_APP_SCRIPT); }
  shell::Result<std::string> active_window_title() override { return run_script(ACTIVE_WINDOW_TITLE_SCRIPT); }
  shell::Result<std::string> running_apps() override { return run_script(RUNNING_APPS_SCRIPT); }
  shell::Result<std::string> browser_tab() override { return run_script(BROWSER_TAB_SCRIPT); }
  shell::Result<std::string> type_text(const std::string& text) override { return run_script(keystroke(text)); }

  shell::Result<std::string> press_key(const std::string& key, const std::vector<std::string>& modifiers) override {
    if (modifiers.empty()) return run_script(keystroke(key));
    std::string script = "tell application \"System Events\" to key code \"";
    script += escape_applescript_string(key);
    script += "\" using {";
    const auto items = modifier_down_items(modifiers);
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) script += ", ";
      script += items[i];
    }
    script += '}';
    return run_script(script);
  }

  shell::Result<std::string> activate_app(const std::string& name) override {
    std::string script = "tell application \"";
    script += escape_applescript_string(name);
    script += "\" to activate";
    return run_script(script);
  }

  bool can_drive_desktop() override { return run_script(FRONTMOST_APP_SCRIPT).ok(); }

 private:
  static std::string keystroke(std::string_view text) {
    std::string script = "tell application \"System Events\" to keystroke \"";
    script += escape_applescript_string(text);
    script += '"';
    return script;
  }
};

}  // namespace

std::string escape_applescript_string(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  std::string quoted;
  quoted.reserve(escaped.size());
  for (char c : escaped) {
    if (c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted;
}

shell::Result<std::vector<std::string>> checked_modifiers(const std::vector<std::string>& modifiers) {
  std::vector<std::string> names;
  names.reserve(modifiers.size());
  for (const auto& name : modifiers) {
    auto lower = ascii_lower(name);
    if (std::find(modifier_names.begin(), modifier_names.end(), lower) == modifier_names.end()) {
      return shell::Error{"unknown modifier \"" + name + "\": expected command, control, option or shift"};
    }
    names.push_back(std::move(lower));
  }
  return names;
}

std::unique_ptr<DesktopAutomation> make_applescript_automation() { return std::make_unique<AppleScriptAutomation>(); }

std::unique_ptr<DesktopAutomation> make_platform_automation() {
#if defined(__APPLE__)
  return make_applescript_automation();
#else
  return make_x11_automation();
#endif
}

shell::Result<std::string> get_frontmost_app(DesktopAutomation& desktop) { return desktop.frontmost_app(); }
shell::Result<std::string> get_active_window_title(DesktopAutomation& desktop) { return desktop.active_window_title(); }
shell::Result<std::string> get_running_apps(DesktopAutomation& desktop) { return desktop.running_apps(); }
shell::Result<std::string> get_browser_tab(DesktopAutomation& desktop) { return desktop.browser_tab(); }
shell::Result<std::string> type_text(DesktopAutomation& desktop, const std::string& text) {
  return desktop.type_text(text);
}

shell::Result<std::string> press_key(DesktopAutomation& desktop, const std::string& key,
                                     const std::vector<std::string>& modifiers) {
  auto names = checked_modifiers(modifiers);
  if (!names) return shell::Error{names.error()};
  return desktop.press_key(key, *names);
}

shell::Result<std::string> activate_app(DesktopAutomation& desktop, const std::string& name) {
  return desktop.activate_app(name);
}

shell::Result<std::string> run_applescript(const std::string& script) { return run_script(script); }

shell::Result<void> open_url(const shell::AppHandle& /*app*/, const std::string& url) { return open_in_browser(url); }

// ---- The worker ---------------------------------------------------------------

struct AutomationWorker::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Job> jobs;
  bool stopping = false;
};

AutomationWorker::AutomationWorker(std::function<std::unique_ptr<DesktopAutomation>()> make_backend)
    : state_(std::make_shared<State>()) {
  thread_ = std::thread([state = state_, make_backend = std::move(make_backend)] {
    std::unique_ptr<DesktopAutomation> backend;
    for (;;) {
      Job job;
      {
        std::unique_lock lock(state->mutex);
        state->changed.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
        if (state->jobs.empty()) return;
        job = std::move(state->jobs.front());
        state->jobs.pop_front();
      }
      if (!backend) backend = make_backend();
      try {
        job(*backend);
      } catch (const std::exception&) {
        // The job's caller hears nothing more; later jobs still run.
      }
    }
  });
}

AutomationWorker::~AutomationWorker() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  thread_.join();
}

void AutomationWorker::submit(Job job) {
  {
    std::lock_guard lock(state_->mutex);
    state_->jobs.push_back(std::move(job));
  }
  state_->changed.notify_one();
}

namespace {
std::mutex process_worker_mutex;
// Never destroyed: a job may still run while the process exits.
AutomationWorker* process_worker = nullptr;
}  // namespace

AutomationWorker& automation_worker() {
  std::lock_guard lock(process_worker_mutex);
  if (!process_worker) process_worker = new AutomationWorker(make_platform_automation);
  return *process_worker;
}

void use_automation_backend(std::function<std::unique_ptr<DesktopAutomation>()> make_backend) {
  std::lock_guard lock(process_worker_mutex);
  delete process_worker;
  process_worker = new AutomationWorker(std::move(make_backend));
}

}  // namespace zovrin
