/*
 * Connects the two update commands to the updater held by the app handle. Each call builds its own
 * HTTPS client from the updater's settings and passes errors on unchanged. Nothing is carried from
 * a check to an install, which finds the release for itself.
 */
#include "installer/update_commands.h"

#include "installer/update_check.h"
#include "installer/update_install.h"

namespace dorvex {

Result<std::optional<std::string>> check_for_updates(const AppHandle& app) {
  auto updater = app.updater();
  if (!updater) return std::move(updater).take_error();
  const auto client = make_https_client((*updater)->https);
  auto update = check_for_update(*client, **updater);
  if (!update) return std::move(update).take_error();
  if (!*update) return std::optional<std::string>();
  return std::optional<std::string>((*update)->version.to_string());
}

Result<std::optional<std::string>> install_update(const AppHandle& app) {
  auto updater = app.updater();
  if (!updater) return std::move(updater).take_error();
  const auto client = make_https_client((*updater)->https);
  return perform_update(*client, **updater);
}

}  // namespace dorvex
