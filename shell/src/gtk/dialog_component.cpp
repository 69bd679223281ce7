/*
 * Shows the desktop's native file chooser for a page's open or save call and answers that call
 * when the chooser closes. handle reads the options leniently and builds a modal chooser. It hands
 * a heap Pending, holding the chooser and the moved reply, to on_response, which owns it from then
 * on. The answer is null on cancel, one path for a single pick or a save, or an array of paths
 * when multiple was asked.
 */
#include <gtk/gtk.h>

#include "gobject_ptr.hpp"
#include "shell/dialog.hpp"

namespace shell {
namespace {

using Json = nlohmann::json;

// One open dialog and the call that waits for it.
struct Pending {
  GtkFileChooserNative* chooser;
  Reply reply;
  bool multiple;
};

// A missing key or a value of another type reads as an empty string. bool_option likewise reads
// anything but a true boolean as false, never as an error.
std::string string_option(const Json& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool bool_option(const Json& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && it->is_boolean() && it->get<bool>();
}

void on_response(GtkNativeDialog* dialog, int response, gpointer data) {
  // Owning the Pending here frees it once the answer is sent. The reply is resolved before the
  // chooser's reference is dropped.
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  Json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    Json paths = Json::array();
    for (GSList* f = files; f; f = f->next) paths.push_back(static_cast<char*>(f->data));
    g_slist_free_full(files, g_free);
    // With multiple, an accept yields the whole array, possibly empty. Otherwise only the first
    // path goes back, and an empty selection answers null.
    if (pending->multiple)
      answer = std::move(paths);
    else if (!paths.empty())
      answer = paths[0];
  }
  std::move(pending->reply).resolve(std::move(answer));
  g_object_unref(pending->chooser);
}

class DialogComponent final : public Component {
 public:
  std::string_view name() const override { return "dialog"; }
  Result<void> initialize(Application&) override { return {}; }

  bool handle(std::string_view command, PageCall& call) override {
    if (command != "open" && command != "save") return false;
    const bool save = command == "save";
    const Json* json = std::get_if<Json>(&call.payload);
    // A null payload is allowed and read as no options. Any other non-object is refused with the
    // invalid-arguments message.
    if (!json || !(json->is_object() || json->is_null())) {
      std::move(call.reply)
          .reject(invalid_args_message("options", "plugin:dialog|" + std::string(command),
                                       "expected a map of dialog options"));
      return true;
    }
    // Read in place: the page's value is never copied.
    static const Json no_options = Json::object();
    const Json& options = json->is_object() ? *json : no_options;
    // A save ignores directory and multiple even when they are true.
    const bool directory = !save && bool_option(options, "directory");
    const bool multiple = !save && bool_option(options, "multiple");
    std::string title = string_option(options, "title");
    GtkWindow* parent = nullptr;
    if (call.app)
      if (auto window = call.app->get_window(call.window_label)) parent = window->gtk_window();
    auto action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.empty() ? (save        ? "Save File"
                                                                                 : directory ? "Open Folder"
                                                                                             : "Open File")
                                                                              : title.c_str(),
                                                                parent, action, nullptr, nullptr);
    auto* chooser_if = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(chooser_if, multiple);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser_if, TRUE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    // A defaultPath that is a folder opens there. For a save of a file path, the base name also
    // fills the name field, so /tmp/report.txt shows report.txt ready to save.
    if (std::string path = string_option(options, "defaultPath"); !path.empty()) {
      if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser_if, path.c_str());
      } else if (save) {
        gtk_file_chooser_set_filename(chooser_if, path.c_str());
        glib::GCharPtr base(g_path_get_basename(path.c_str()));
        gtk_file_chooser_set_current_name(chooser_if, base.get());
      } else {
        gtk_file_chooser_set_filename(chooser_if, path.c_str());
      }
    }
    if (auto filters = options.find("filters"); filters != options.end() && filters->is_array()) {
      // Each object entry becomes a filter with the given name (empty when absent) and one pattern
      // per string extension. For example, {name: Images, extensions: [png, jpg]} adds *.png and
      // *.jpg; non-object entries are skipped.
      for (const auto& f : *filters) {
        if (!f.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, string_option(f, "name").c_str());
        if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array())
          for (const auto& e : *ext)
            if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
        gtk_file_chooser_add_filter(chooser_if, filter);
      }
    }
    // The reply moves into Pending, so call.reply is spent here and only on_response answers the
    // call.
    auto* pending = new Pending{chooser, std::move(call.reply), multiple};
    g_signal_connect(chooser, "response", G_CALLBACK(on_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    return true;
  }
};

}  // namespace

std::shared_ptr<Component> make_dialog_component() { return std::make_shared<DialogComponent>(); }

}  // namespace shell
