// Building the application: GTK, the web context and the components.
#include <algorithm>
#include <cstdint>

#include "app_impl.hpp"
#include "restart.hpp"
#include "shell/desktop/x11.hpp"
#include "shell/main_thread.hpp"
#include "shell/updater.hpp"

namespace shell {

Builder& Builder::plugin(std::shared_ptr<Component> component) {
  components_.push_back(std::move(component));
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

namespace {
struct MakeShared : Application {};
}  // namespace

Result<AppHandle> Builder::build(Context context) {
  wait_for_restarting_process();
  if (!context.authority) return Error{"no command access authority in the context"};
  adopt_main_thread();
  // Tasks on other threads hold handles too; the last one may go there, but
  // the toolkit objects it owns may only be released on the main thread.
  std::shared_ptr<Application> app(new MakeShared, [](MakeShared* a) {
    if (on_main_thread()) {
      delete a;
    } else {
      post([a] { delete a; });
    }
  });
  auto impl = std::make_unique<Application::Impl>();
  impl->self = app;
  impl->components = std::move(components_);
  impl->setup = std::move(setup_);
  impl->handler = std::move(handler_);
  impl->context = std::move(context);
  // One instance per user session when a single-instance component is
  // registered, shared on our own terms (single_instance.hpp): GLib's
  // uniqueness is not used, and GLib never reads a launch's arguments.
  const bool single = std::any_of(impl->components.begin(), impl->components.end(), [](const auto& c) {
    return dynamic_cast<const SingleInstanceComponent*>(c.get()) != nullptr;
  });
  if (single) impl->launches = std::make_unique<LaunchService>(impl->context.identifier);
  app->impl_ = std::move(impl);
  // A later launch of a single-instance application only hands over its
  // launch (Application::run): it needs no display, toolkit or web context.
  if (app->impl_->launches && !app->impl_->launches->claim()) return AppHandle(app);
  if (auto r = set_up_toolkit(*app); !r) return Error{r.error()};
  if (auto r = become_first_instance(*app); !r) return Error{r.error()};
  return AppHandle(app);
}

namespace {

// The window's icon in the sizes taskbars and switchers ask for. GDK on X11
// drops an icon whose pixels exceed what one property may carry (a single
// 512 x 512 image does), so the large original is never given as it is.
void set_default_window_icons(const Image& icon) {
  if (!icon.width || !icon.height || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) return;
  GdkPixbuf* original =
      gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                               static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
  GList* list = nullptr;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    const int width =
        std::max(1, static_cast<int>(std::int64_t{size} * icon.width / std::max(icon.width, icon.height)));
    const int height =
        std::max(1, static_cast<int>(std::int64_t{size} * icon.height / std::max(icon.width, icon.height)));
    if (GdkPixbuf* scaled = gdk_pixbuf_scale_simple(original, width, height, GDK_INTERP_HYPER))
      list = g_list_append(list, scaled);
  }
  gtk_window_set_default_icon_list(list);
  g_list_free_full(list, g_object_unref);
  g_object_unref(original);
}

}  // namespace

Result<void> set_up_toolkit(Application& app) {
  auto* impl = ImplAccess::of(app);
  // Global keys and the status icon are X11 features: on a Wayland session
  // the application runs through XWayland.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return Error{"failed to initialize GTK: cannot open the display"};
  // Here, on the thread where GTK swaps X error handlers, before any other
  // thread opens an X connection of its own.
  x11::install_error_handler();
  (void)installed_executable();  // a restart starts the path of this moment
  impl->gtk_app = gtk_application_new(impl->context.identifier.c_str(), G_APPLICATION_NON_UNIQUE);
  if (!impl->gtk_app) return Error{"invalid application identifier '" + impl->context.identifier + "'"};
  impl->web_context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(impl->web_context, std::string(local_scheme).c_str(), on_app_scheme, impl,
                                         nullptr);
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(impl->web_context);
  if (!impl->context.proxy_url.empty()) {
    WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(impl->context.proxy_url.c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
  }
  for (const auto& [pem, host] : impl->context.trusted_certificates) {
    GError* error = nullptr;
    GTlsCertificate* cert = g_tls_certificate_new_from_pem(pem.c_str(), -1, &error);
    if (!cert) {
      GErrorPtr owned(error);
      return Error{std::string("bad trusted certificate: ") + owned->message};
    }
    webkit_web_context_allow_tls_certificate_for_host(impl->web_context, cert, host.c_str());
    g_object_unref(cert);
  }
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(local_scheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(local_scheme).c_str());

  set_default_window_icons(impl->context.default_window_icon);
  impl->connections.add(impl->gtk_app, g_signal_connect(impl->gtk_app, "activate", G_CALLBACK(on_activate), impl));
  return {};
}

}  // namespace shell
