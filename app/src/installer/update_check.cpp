/*
 * Asks the feed's endpoints in turn for a release manifest and decides whether it offers this
 * platform something newer. A single deadline is shared by every request, so slow endpoints use up
 * the time of later ones. The first manifest that can be read ends the loop; comparing versions,
 * picking the platform entry and requiring https come after it.
 */
#include "installer/update_check.h"

#include <chrono>

#include "common/text.h"
#include "json/bounded.h"

namespace dorvex {

std::string fill_endpoint(const std::string& tmpl, const std::string& current_version, const UpdateTarget& target) {
  // Pairs run in order over the whole text. With target "windows" and version 0.1.38,
  // "/{{target}}/{{current_version}}" becomes "/windows/0.1.38". The pointers refer to the
  // arguments, so the table must not outlive the call.
  const std::pair<const char*, const std::string*> kPlaceholders[] = {
      {"%7B%7Bcurrent_version%7D%7D", &current_version}, {"%7B%7Btarget%7D%7D", &target.target},
      {"%7B%7Barch%7D%7D", &target.arch},                {"%7B%7Bbundle_type%7D%7D", &target.bundle_type},
      {"{{current_version}}", &current_version},         {"{{target}}", &target.target},
      {"{{arch}}", &target.arch},                        {"{{bundle_type}}", &target.bundle_type},
  };
  std::string url = tmpl;
  for (const auto& [from, to] : kPlaceholders) url = text::replace_all(url, from, *to);
  return url;
}

Result<std::optional<AvailableUpdate>> check_for_update(HttpClient& client, const Updater& updater) {
  if (updater.settings.endpoints.empty()) return fail("Updater does not have any endpoints set.");
  const std::string current = updater.current_version.to_string();

  const auto limit = updater.https.check_time_limit;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Once the time is up, no further endpoint is asked.
  const auto given_up = [&](const std::string& error) {
    return fail("the update check took longer than " + std::to_string(limit.count()) + " s: " + error);
  };
  const auto time_is_up = [&] { return std::chrono::steady_clock::now() >= deadline; };

  std::optional<std::string> last_error;
  std::optional<ReleaseManifest> release;
  for (const auto& tmpl : updater.settings.endpoints) {
    const std::string url = fill_endpoint(tmpl, current, updater.target);
    // A malformed address ends the whole check, while a failed request moves on to the next
    // endpoint.
    if (auto ok = check_url(url); !ok) return std::move(ok).take_error();

    HttpGet request;
    request.url = url;
    request.accept = "application/json";
    request.max_body = kMaxManifestBytes;
    request.deadline = deadline;
    auto response = client.get(request);
    if (!response) {
      if (time_is_up()) return given_up(response.error());
      last_error = response.error();
      continue;
    }
    const long status = response->status;
    if (status == 204) return std::optional<AvailableUpdate>();
    // last_error stays as it was. If the first endpoint cannot be reached and the second answers
    // 404, the first one's error is reported; if both answer 404, the general message after the
    // loop is.
    if (status < 200 || status > 299) continue;
    if (!response->body_error.empty()) {
      return time_is_up() ? given_up(response->body_error) : fail(response->body_error);
    }

    // Depth is measured on the raw text, so an over-nested body is refused before a tree is built
    // from it.
    if (json::nests_deeper_than(response->body, json::kMaxDepth)) {
      return fail("error decoding response body from " + url + ": nested too deeply");
    }
    nlohmann::json body;
    try {
      body = nlohmann::json::parse(response->body);
    } catch (const nlohmann::json::exception& e) {
      // Text that is not JSON ends the check, whereas valid JSON that is not a usable manifest
      // lets the next endpoint be tried.
      return fail("error decoding response body from " + url + ": " + e.what());
    }
    auto manifest = read_release_manifest(body);
    if (!manifest) {
      last_error = manifest.error();
      continue;
    }
    release = std::move(*manifest);
    // Forgets failures of earlier endpoints; one left here would be returned below in spite of the
    // release found.
    last_error.reset();
    break;
  }
  if (last_error) return fail(*last_error);
  if (!release) return fail("Could not fetch a valid release JSON from the remote");

  const bool newer = release->version > updater.current_version;
  // Looked up before `newer` is acted on, so a feed without an entry for this platform is an error
  // even when its version is not newer.
  auto entry = find_platform_entry(*release, updater.target.platform_keys());
  if (!entry) return std::move(entry).take_error();
  if (!newer) return std::optional<AvailableUpdate>();
  // Updates come over HTTPS only, the download too.
  if (!entry->url.starts_with("https://")) {
    return fail("the update's download address is not an https:// address: " + entry->url);
  }
  return std::optional<AvailableUpdate>(AvailableUpdate{release->version, updater.current_version, entry->url,
                                                        entry->signature, release->notes, release->pub_date});
}

}  // namespace dorvex
