/*
 * Turns the texts carried in the executable into the AppContext the window needs.
 * embedded_config() gathers the texts, build_app_context() hands them to build_context(), and the
 * first check that fails ends the build with its reason. The context is filled only after every
 * check has passed, so a caller gets a complete one or an error.
 */
#include "main/app_context.h"

#include <algorithm>

#include "app_info.h"
#include "common/text.h"
#include "main/embedded_config.h"

namespace dorvex {

EmbeddedConfig embedded_config() {
  // All six members are strings, so a swapped pair would still compile: the order must follow the
  // struct's.
  return EmbeddedConfig{app_info::kProductName,
                        app_info::kVersion,
                        app_info::kIdentifier,
                        std::string(text::trim(embedded::kCsp)),
                        embedded::kCapability,
                        std::string("{\"updater\": ") + embedded::kUpdater + "}"};
}

bool is_page_asset(std::string_view key) {
  return std::find(kPageAssets.begin(), kPageAssets.end(), key) != kPageAssets.end();
}

namespace {

Result<AppContext> build_context(const EmbeddedConfig& config) {
  auto version = parse_semver(config.version);
  if (!version) return std::move(version).take_error();
  if (config.product_name.empty() || config.identifier.empty()) return fail("the identity is incomplete");
  if (config.csp.empty()) return fail("the content-security policy is empty");

  // With exceptions off, a syntax error gives a discarded value, which must be tested before use.
  const auto capability = nlohmann::json::parse(config.capability_json, nullptr, false);
  if (capability.is_discarded()) return fail("the capability is not valid JSON");
  auto permissions = resolve_capability(capability, shell_permission_definitions());
  if (!permissions) return std::move(permissions).take_error();

  auto plugins = nlohmann::json::parse(config.plugins_json, nullptr, false);
  // An array or a number is valid JSON too, but has no entries by facility name.
  if (plugins.is_discarded() || !plugins.is_object()) return fail("the facility configuration is not a JSON object");

  AppContext ctx;
  ctx.product_name = config.product_name;
  ctx.identifier = config.identifier;
  ctx.version = *version;
  ctx.version_text = config.version;
  ctx.package.name = config.product_name;
  ctx.package.version = config.version;
  // Only the title is set; the rest keeps the header's defaults, such as 720 by 620.
  WindowConfig main;
  main.title = config.product_name;
  ctx.windows.push_back(main);
  ctx.csp = config.csp;
  ctx.permissions = std::move(*permissions);
  ctx.plugins = std::move(plugins);
  return ctx;
}

}  // namespace

Result<AppContext> build_app_context(const EmbeddedConfig& config) {
  // A value of an unexpected type deep in the configuration throws from the
  // JSON reader; it is a failure of the context like any other, so that the
  // program ends with its start-up status rather than an abort.
  try {
    return build_context(config);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace dorvex
