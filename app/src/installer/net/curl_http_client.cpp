// The updater's HTTPS client on libcurl.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>

#include "installer/http_client.h"

namespace dorvex {
namespace {

constexpr long kConnectTimeoutSeconds = 30;
constexpr long kMaxRedirects = 10;
constexpr const char* kTimeLimitText = "the time limit ran out";

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { ::curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Clock = std::chrono::steady_clock;

struct Transfer {
  CURL* curl = nullptr;
  const HttpGet* request = nullptr;
  std::chrono::seconds stall_after{};
  Clock::time_point started = Clock::now();
  HttpResponse response;
  bool status_known = false;
  bool keep_body = false;
  // The body of an answer outside 2xx was left unread on purpose.
  bool dropped = false;
  std::optional<std::uint64_t> total;
  // Why this side ended the transfer, in place of curl's own words.
  std::string refusal;
};

long status_of(CURL* curl) {
  long status = 0;
  ::curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// "1 MiB", "64 KiB" or "1000 bytes".
std::string size_text(std::uint64_t bytes) {
  if (bytes != 0 && bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes != 0 && bytes % (1 << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

bool refuse_transfer(Transfer& t, std::string why) {
  t.refusal = std::move(why);
  return false;
}

bool refuse_too_large(Transfer& t) {
  return refuse_transfer(t, "the answer is larger than its limit of " + size_text(t.request->max_body));
}

// The head of an answer is complete: its status decides whether its body is
// kept. A 2xx body announced past its bound is refused before any of it is
// read; one within it is reserved whole.
bool answer_begins(Transfer& t) {
  t.status_known = true;
  const long status = status_of(t.curl);
  t.keep_body = status >= 200 && status <= 299;
  curl_off_t length = -1;
  if (::curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
    t.total = static_cast<std::uint64_t>(length);
  }
  if (!t.keep_body || !t.total) return true;
  if (*t.total > t.request->max_body) return refuse_too_large(t);
  try {
    t.response.body.reserve(static_cast<size_t>(*t.total));
  } catch (const std::exception&) {
    return refuse_transfer(t, "no memory for an answer of " + size_text(*t.total));
  }
  return true;
}

// A 2xx body is kept up to its bound and its announced length; the body
// of any other answer is not read at all.
size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!t.status_known && !answer_begins(t)) return CURL_WRITEFUNC_ERROR;
  if (!t.keep_body) {
    t.dropped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  const std::uint64_t after = t.response.body.size() + std::uint64_t{n};
  if (after > t.request->max_body) {
    refuse_too_large(t);
    return CURL_WRITEFUNC_ERROR;
  }
  if (t.total && after > *t.total) {
    refuse_transfer(t, "the answer is longer than it announced");
    return CURL_WRITEFUNC_ERROR;
  }
  try {
    t.response.body.append(data, n);
  } catch (const std::exception&) {
    return CURL_WRITEFUNC_ERROR;
  }
  if (t.request->on_chunk) t.request->on_chunk(n, t.total);
  return n;
}

// A redirect starts a new answer: its status and length are read afresh.
// The blank line ends an answer's head (a 2xx whose body never comes is
// still an answer that came).
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    t.status_known = false;
    t.total.reset();
    t.response.body.clear();
  } else if (!t.status_known && (line == "\r\n" || line == "\n")) {
    if (!answer_begins(t)) return 0;
  }
  return n;
}

// Called at least once a second, also while nothing arrives: the request's
// time limit and the least average rate of its transfer. Bytes curl reads
// and drops itself (the body of a redirect) count against the bound too.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  const HttpGet& r = *t.request;
  constexpr int kAbort = 1;
  const auto now = Clock::now();
  if (r.deadline && now >= *r.deadline) {
    refuse_transfer(t, kTimeLimitText);
    return kAbort;
  }
  if (received > 0 && static_cast<std::uint64_t>(received) > r.max_body) {
    refuse_too_large(t);
    return kAbort;
  }
  const auto elapsed = std::chrono::duration<double>(now - t.started);
  if (r.min_average_rate > 0 && elapsed >= t.stall_after &&
      static_cast<double>(received) < static_cast<double>(r.min_average_rate) * elapsed.count()) {
    refuse_transfer(t, "the transfer averaged less than " + size_text(r.min_average_rate) + " a second");
    return kAbort;
  }
  return 0;
}

class CurlClient final : public HttpClient {
 public:
  explicit CurlClient(HttpsOptions options) : options_(std::move(options)) {}

  Result<HttpResponse> get(const HttpGet& request) override {
    global_init();
    CURL* curl = ::curl_easy_init();
    if (!curl) return fail("error sending request for url (" + request.url + "): the HTTP client is not available");
    Transfer t;
    t.curl = curl;
    t.request = &request;
    t.stall_after = options_.stall_after;
    char errbuf[CURL_ERROR_SIZE] = {};

    curl_slist* headers = nullptr;
    headers = ::curl_slist_append(headers, ("Accept: " + request.accept).c_str());

    ::curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    ::curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    ::curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    ::curl_easy_setopt(curl, CURLOPT_USERAGENT, options_.user_agent.c_str());
    ::curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    ::curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    ::curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    ::curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    ::curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    ::curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    ::curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    ::curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    ::curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.stall_after.count()));
    ::curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // No Accept-Encoding is sent, and a compressed answer sent anyway stays
    // as it came: a few hundred KiB must not decode into gigabytes.
    ::curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    ::curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    ::curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
    ::curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    if (request.deadline) {
      // Only a backstop: the progress guard ends it first, with its reason.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*request.deadline - Clock::now());
      ::curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(left.count(), 1) + 1000));
    }
    ::curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    ::curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_data);
    ::curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    ::curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
    ::curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    if (!options_.extra_ca_file.empty()) {
      // Test-only: this bundle (the CA made by the test) is trusted.
      ::curl_easy_setopt(curl, CURLOPT_CAINFO, options_.extra_ca_file.c_str());
    }

    const CURLcode code = ::curl_easy_perform(curl);
    t.response.status = status_of(curl);
    ::curl_slist_free_all(headers);
    ::curl_easy_cleanup(curl);
    if (code != CURLE_OK && t.dropped) {
      t.response.body.clear();
      return std::move(t.response);
    }
    if (code != CURLE_OK) {
      std::string detail = !t.refusal.empty() ? t.refusal : errbuf[0] ? errbuf : ::curl_easy_strerror(code);
      if (code == CURLE_OPERATION_TIMEDOUT && request.deadline && Clock::now() >= *request.deadline) {
        detail = kTimeLimitText;
      }
      if (t.status_known && t.keep_body) {
        t.response.body.clear();
        t.response.body_error = "error decoding response body from " + request.url + ": " + detail;
        return std::move(t.response);
      }
      return fail("error sending request for url (" + request.url + "): " + detail);
    }
    if (t.response.status < 200 || t.response.status > 299) t.response.body.clear();
    return std::move(t.response);
  }

 private:
  HttpsOptions options_;
};

}  // namespace

std::unique_ptr<HttpClient> make_https_client(const HttpsOptions& options) {
  return std::make_unique<CurlClient>(options);
}

}  // namespace dorvex
