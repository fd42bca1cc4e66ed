// The updater's HTTPS client on libcurl.
#include <curl/curl.h>

#include <limits>
#include <mutex>

#include "installer/http_client.h"

namespace dorvex {
namespace {

constexpr long kConnectTimeoutSeconds = 30;
constexpr long kMaxRedirects = 10;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { ::curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  CURL* curl = nullptr;
  const HttpGet* request = nullptr;
  HttpResponse response;
  bool status_known = false;
  bool keep_body = false;
  std::optional<std::uint64_t> total;
};

long status_of(CURL* curl) {
  long status = 0;
  ::curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// The body of a 2xx answer is kept (reserved whole when its length is
// announced); any other answer's body is read and dropped.
size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!t.status_known) {
    t.status_known = true;
    const long status = status_of(t.curl);
    t.keep_body = status >= 200 && status <= 299;
    curl_off_t length = -1;
    if (::curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
      t.total = static_cast<std::uint64_t>(length);
      if (t.keep_body && t.total <= t.response.body.max_size()) {
        try {
          t.response.body.reserve(static_cast<size_t>(*t.total));
        } catch (const std::exception&) {
          return CURL_WRITEFUNC_ERROR;
        }
      }
    }
  }
  if (!t.keep_body) return n;
  try {
    t.response.body.append(data, n);
  } catch (const std::exception&) {
    return CURL_WRITEFUNC_ERROR;
  }
  if (t.request->on_chunk) t.request->on_chunk(n, t.total);
  return n;
}

// A redirect starts a new answer: its status and length are read afresh.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t.status_known = false;
    t.response.body.clear();
  }
  return size * count;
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
    ::curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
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
    if (code != CURLE_OK) {
      const std::string detail = errbuf[0] ? errbuf : ::curl_easy_strerror(code);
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
