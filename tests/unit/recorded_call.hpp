#pragma once
// A page call whose answers are written down, from whichever thread gives
// them: the automation commands answer from their worker.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/page_call.hpp"

namespace zovrin::testing {

// An application handle with no desktop behind it.
struct DesktopFree : shell::Application {};

class Answers {
 public:
  void add(std::string answer) {
    {
      std::lock_guard lock(mutex_);
      answers_.push_back(std::move(answer));
    }
    changed_.notify_all();
  }
  // The answers so far, once there are `count` of them or 20 s have passed.
  std::vector<std::string> wait_for(std::size_t count = 1) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return answers_.size() >= count; });
    return answers_;
  }
  std::vector<std::string> now() {
    std::lock_guard lock(mutex_);
    return answers_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> answers_;
};

struct RecordedCall {
  shell::PageCall call;
  std::shared_ptr<Answers> answers = std::make_shared<Answers>();

  RecordedCall(std::string command, shell::Payload payload, shell::AppHandle app = std::make_shared<DesktopFree>()) {
    call.command = std::move(command);
    call.payload = std::move(payload);
    call.window_label = "main";
    call.webview_label = "main";
    call.app = std::move(app);
    call.reply = shell::Reply([answers = answers](shell::Result<nlohmann::json> answer) {
      answers->add(answer.ok() ? "resolve " + answer->dump() : "reject " + answer.error());
    });
  }
};

}  // namespace zovrin::testing
