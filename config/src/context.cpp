/*
 * Assembles the AppContext from compiled settings: configuration sections, a package identity
 * parsed from the version text, the icon, a command authority built from the resolved capability,
 * the frontend assets and page scripts. A failed version parse or capability resolution returns a
 * ContextError carrying its source position instead of a partial context.
 */
#include "zovrin/config/context.hpp"

#include "shell/page_scripts.hpp"
#include "zovrin/config/access_table.hpp"
#include "zovrin/config/build_settings.hpp"
#include "zovrin/config/manifests.hpp"

extern "C" const unsigned char zovrin_icon_rgba[];
extern "C" const unsigned char zovrin_icon_rgba_end[];

namespace zovrin::config {

// Holds the version text, the window pattern "main" and the three hosts from build settings.
ContextSources ContextSources::compiled() {
  return ContextSources{std::string(settings::version_text), "main", std::string(settings::web_host),
                        std::string(settings::second_host), std::string(settings::signin_host)};
}

std::string ContextError::describe() const {
  std::string out = "a result held an error: ";
  out.append(message).append(" (at ").append(where.file).append(":").append(std::to_string(where.line));
  if (where.column) out.append(":").append(std::to_string(where.column));
  out.append(")");
  return out;
}

shell::Image application_icon() {
  auto size = static_cast<std::size_t>(zovrin_icon_rgba_end - zovrin_icon_rgba);
  // The dimensions are fixed at 512 by 512; the byte span comes from the linked symbols.
  return shell::Image{512, 512, {zovrin_icon_rgba, size}};
}

std::variant<AppContext, ContextError> build_app_context(FrontendAssetTable assets, const ContextSources& sources) {
  AppConfiguration config;
  config.product_name = std::string(settings::product_name);
  config.version = sources.version_text;
  config.identifier = std::string(settings::identifier);
  config.app = make_app_section();
  config.build = make_build_section();
  config.bundle = make_bundle_section();
  config.plugins = make_plugin_settings();

  auto boxed_assets = std::make_unique<FrontendAssetTable>(std::move(assets));

  auto version = shell::SemVer::parse(sources.version_text);
  if (!version)
    return ContextError{"version '" + sources.version_text + "': " + version.error(), SourcePosition::here()};
  PackageIdentity package{std::string(settings::product_name), std::move(*version), "", "", "zovrin"};

  auto manifests = build_manifest_table();
  Capability capability = app_capability(sources.web_host, sources.second_host, sources.signin_host);
  // Replaces the "main" window set by app_capability with the sources' pattern.
  capability.windows = {sources.window_pattern};
  auto resolved = resolve_capability(manifests, capability);
  if (!resolved) return ContextError{resolved.error(), SourcePosition::here()};
  // The manifests move into the authority only after resolve_capability has read them.
  auto authority = std::make_unique<CommandAuthority>(std::move(manifests), std::move(*resolved));

  AppContext context;
  context.config = std::move(config);
  context.package_info = std::move(package);
  context.default_window_icon = application_icon();
  context.authority = std::move(authority);
  context.assets = std::move(boxed_assets);
  auto scripts = shell::global_api_scripts();
  // Copies the shell's page scripts into the context's own vector.
  context.global_api_scripts.assign(scripts.begin(), scripts.end());
  return context;
}

}  // namespace zovrin::config
