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
  // A 2xx body past this many bytes, or announced longer, is refused.
  std::uint64_t max_body = std::uint64_t{1} << 20;
  // When set, the request is given up at this time, answered or not.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // When not 0: once `stall_after` has passed, the transfer must have
  // averaged this many bytes a second since it began.
  std::uint64_t min_average_rate = 0;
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
  // The update check, every endpoint together, is given up after this long.
  std::chrono::seconds check_time_limit{120};
  // The largest installer accepted: a bigger download is refused.
  std::uint64_t download_ceiling = std::uint64_t{256} << 20;
  // A download slower than this on average (bytes a second) is dropped; a
  // trickle that keeps the connection alive never ends otherwise.
  std::uint64_t download_min_rate = std::uint64_t{32} << 10;
};

// HTTPS only (redirects too), peer and host name checked, a connect time-out,
// a stall guard (`stall_after`, 60 s) and each request's own bounds. No
// compressed answers are asked for or decoded: a small answer must not
// become a large one in memory.
std::unique_ptr<HttpClient> make_https_client(const HttpsOptions& options);

// The standard reason phrase of an HTTP status ("Not Found"), or empty.
std::string http_reason_phrase(long status);

}  // namespace dorvex
