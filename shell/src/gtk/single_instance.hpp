#pragma once
// One instance per user session, on our own terms over the session bus: the
// first process owns the application's name there; a later launch hands its
// arguments to the owner and waits however long the owner is busy, or
// becomes the first instance when the owner has gone. The component that
// asks for it is here too: the builder looks for it.
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/single_instance.hpp"

namespace shell {

// A launch of the program: its arguments without the program name, byte for
// byte, and its working directory.
struct LaunchRequest {
  std::vector<std::string> args;
  std::string cwd;
};

class LaunchService {
 public:
  // Main thread; called for each handed-over launch once the service is
  // open. The launch counts as delivered when it returns.
  using Receiver = std::function<void(const LaunchRequest&)>;

  explicit LaunchService(std::string identifier);
  ~LaunchService();
  LaunchService(const LaunchService&) = delete;
  LaunchService& operator=(const LaunchService&) = delete;

  // Asks for the name. True when this process owns it now, or when there is
  // no session bus (there is nothing to share then); false while another
  // process owns it.
  bool claim();
  bool owner() const { return owner_; }
  // A process that does not own the name: hands `launch` to the owner. True
  // once the owner has delivered it; false when the owner went away and this
  // process has taken the name instead. Never gives up meanwhile.
  bool hand_over(const LaunchRequest& launch);
  // After hand_over() took the name: waits until the process that owned it
  // last has ended, so that what it held on the desktop (its key grab) is
  // free for this one.
  void wait_for_former_owner() const;
  // Main thread: launches handed over from now on (and those that waited)
  // go to `receiver`.
  void open(Receiver receiver);
  // Main thread: gives up the name first, then turns away every launch not
  // yet delivered, so that its launcher takes the name or reaches the next
  // owner.
  void release();

  // The launch of this process, as the system gave it.
  static LaunchRequest of_this_process(int argc, char** argv);

  struct Shared;

 private:
  bool register_object();
  void unregister_object();

  std::string name_;
  std::string path_;
  GDBusConnection* bus_ = nullptr;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread reader_;
  guint object_id_ = 0;
  bool owner_ = false;
  int former_owner_ = 0;
  std::shared_ptr<Shared> shared_;
};

// Registered, it makes the application one instance per user session
// (Builder::build); launches handed over reach its callback.
class SingleInstanceComponent final : public Component {
 public:
  explicit SingleInstanceComponent(SecondInstanceCallback callback);
  std::string_view name() const override;
  Result<void> initialize(Application&) override;
  void on_launch(Application& app, const std::vector<std::string>& args, const std::string& cwd,
                 bool handed_over) override;

 private:
  SecondInstanceCallback callback_;
};

}  // namespace shell
