// A build without the updater's network part: updates are refused.
#include "installer/http_client.h"
#include "installer/minisign_signature.h"

namespace dorvex {
namespace {

class NoClient final : public HttpClient {
 public:
  Result<HttpResponse> get(const HttpGet&) override { return fail("this build cannot download updates"); }
};

}  // namespace

std::unique_ptr<HttpClient> make_https_client(const HttpsOptions&) { return std::make_unique<NoClient>(); }

Status verify_minisign(const MinisignPublicKey&, const MinisignSignature&, std::string_view) {
  return fail("this build cannot check update signatures");
}

}  // namespace dorvex
