#pragma once
// Owning pointers for GLib objects and the signal connections of one owner,
// for every library of the shell that uses GLib.
#include <glib-object.h>

#include <memory>
#include <vector>

namespace shell::glib {

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

// Signal handlers connected to objects that outlive their owner's interest;
// disconnected when the owner goes.
class Connections {
 public:
  Connections() = default;
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;
  ~Connections() { clear(); }
  void add(gpointer instance, gulong id) {
    std::erase_if(entries_, [](const Entry& e) { return e.instance == nullptr; });
    g_object_weak_ref(G_OBJECT(instance), forget, this);
    entries_.push_back({instance, id});
  }
  void clear() {
    for (auto& e : entries_)
      if (e.instance) {
        g_object_weak_unref(G_OBJECT(e.instance), forget, this);
        g_signal_handler_disconnect(e.instance, e.id);
      }
    entries_.clear();
  }

 private:
  struct Entry {
    gpointer instance;
    gulong id;
  };
  static void forget(gpointer self, GObject* gone) {
    for (auto& e : static_cast<Connections*>(self)->entries_)
      if (e.instance == gone) e.instance = nullptr;
  }
  std::vector<Entry> entries_;
};

}  // namespace shell::glib
