#pragma once

#include <cstdint>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"

namespace dorvex {

// One answer of the update server. The body is kept only for 2xx statuses;
// `body_error` says why a 2xx body broke off (the answer came, its body did
// not arrive whole).
struct HttpResponse {
  long status = 0;
  std::string body;
  std::string body_error;
};

struct HttpGet {
  std::string url;
  std::string accept;
  // Called for each received chunk of a 2xx body: its size and the total
  // announced by Content-Length, when there is a valid one.
  std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)> on_chunk;
};

// The updater's HTTPS client. A failure is a request that could not be
// sent, got no answer or whose body broke off: the error names the URL.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual Result<HttpResponse> get(const HttpGet& request) = 0;
};

struct HttpsOptions {
  std::string user_agent;
  // Test-only: one more CA certificate (PEM file) to trust besides the
  // system's. Only code sets it; no configuration key reaches it.
  std::filesystem::path extra_ca_file;
  // A transfer that receives no byte for this long is dropped. Only tests
  // shorten it.
  std::chrono::seconds stall_after{60};
};

// HTTPS only (redirects too), peer and host name checked, a connect time-out
// and a stall guard (`stall_after`, 60 s).
std::unique_ptr<HttpClient> make_https_client(const HttpsOptions& options);

// The standard reason phrase of an HTTP status ("Not Found"), or empty.
std::string http_reason_phrase(long status);

}  // namespace dorvex
