// The update check against a real HTTPS server on the loopback, with a
// certificate from a CA made for the test.
#include "installer/update_check.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "common/text.h"
#include "support/e2e.h"
#include "support/temp_dir.h"
#include "support/update_feed.h"

namespace dorvex {
namespace {

using testing::HttpsServer;
using testing::Route;

// `extra` is spliced in raw before the closing brace, so it has to bring its own leading comma, as
// `,"pub_date":"1 Dec 2026"` does. The address is https because the check refuses a release whose
// download is not.
std::string manifest(const std::string& version, const std::string& extra = "") {
  return R"({"version":")" + version + R"(","url":"https://127.0.0.1/f.deb","signature":"c2ln")" + extra + "}";
}

// Each test gets a new fixture, so routes, recorded requests and hit counts start empty. A test
// sets its routes, runs the check through check() or offered(), and can then read the server's
// record to see which endpoints were asked.
class UpdateCheck : public ::testing::Test {
 protected:
  UpdateCheck() : pki_(testing::make_test_pki(dir_.path())), server_(pki_) {}

  // The check over the given endpoint paths of the server; `tweak` changes
  // the client's settings first.
  Result<std::optional<AvailableUpdate>> check(const std::vector<std::string>& paths,
                                               const std::function<void(HttpsOptions&)>& tweak = {}) {
    std::vector<std::string> endpoints;
    // An entry with a scheme goes through unchanged and a bare path is put on the test server, so
    // one list can mix a closed port or plain HTTP with served paths.
    for (const auto& p : paths) endpoints.push_back(p.find("://") != std::string::npos ? p : server_.url(p));
    auto t = testing::test_updater(endpoints, pki_, "");
    // Has to come before the client is made, since the client is built from these options.
    if (tweak) tweak(t.updater.https);
    const auto client = make_https_client(t.updater.https);
    return check_for_update(*client, t.updater);
  }
  // Flattens the three outcomes into one comparable string: "error: " and the text, "none" when
  // the check worked but offers nothing, or the version. It is printed from the parsed version,
  // which is why v0.1.39 in a feed shows as 0.1.39.
  std::string offered(const std::vector<std::string>& paths, const std::function<void(HttpsOptions&)>& tweak = {}) {
    auto r = check(paths, tweak);
    if (!r) return "error: " + r.error();
    return *r ? (*r)->version.to_string() : "none";
  }
  // An address where nothing listens.
  std::string closed_endpoint() {
    std::uint16_t port;
    {
      HttpsServer gone(pki_);
      port = gone.port();
    }
    return "https://127.0.0.1:" + std::to_string(port) + "/feed.json";
  }

  // Declaration order is construction order: the certificates are made from dir_'s path, and the
  // server needs the certificates. Destruction runs backwards, so the server goes before the
  // folder.
  testing::TempDir dir_;
  testing::TestPki pki_;
  HttpsServer server_;
};

TEST_F(UpdateCheck, OffersOnlyGreaterVersionsInCanonicalForm) {
  struct Case {
    const char* version;
    const char* offered;
  };
  // The running version is 0.1.38. A pre-release sorts below its release, so 0.1.38-rc.1 is older
  // while 0.1.39-beta.1 is newer. Build metadata counts here as greater than none, although SemVer
  // precedence ignores it: 0.1.38+build.5 is offered.
  const Case cases[] = {{"0.1.38", "none"},         {"v0.1.39", "0.1.39"},         {"0.1.37", "none"},
                        {"0.1.39-beta.1", "0.1.39-beta.1"}, {"0.1.38-rc.1", "none"}, {"0.1.38+build.5", "0.1.38+build.5"},
                        {"1.0.0", "1.0.0"}};
  for (const auto& c : cases) {
    server_.route("/feed.json", Route{200, manifest(c.version)});
    EXPECT_EQ(offered({"/feed.json"}), c.offered) << c.version;
  }
  const auto seen = server_.requests().back();
  EXPECT_EQ(seen.headers.at("accept"), "application/json");
  EXPECT_EQ(seen.headers.at("user-agent"), "dorvex-updater/0.1.38");
}

TEST_F(UpdateCheck, FillsTheTemplateForThisPlatform) {
  server_.route("/dorvex-halvik-sandbox/linux-x86_64/latest-v2.json", Route{200, manifest("0.1.39")});
  EXPECT_EQ(offered({"/dorvex-halvik-sandbox/{{target}}-{{arch}}/latest-v2.json"}), "0.1.39");
}

TEST_F(UpdateCheck, NoContentEndsTheCheckWithoutAskingLaterEndpoints) {
  // 204 is a full answer, meaning no update, and not a failure to be made good by the next
  // endpoint. /b would offer 0.1.39, so "none" already shows that it was not used.
  server_.route("/a", Route{204, ""});
  server_.route("/b", Route{200, manifest("0.1.39")});
  EXPECT_EQ(offered({"/a", "/b"}), "none");
  EXPECT_EQ(server_.hits("/b"), 0);
}

TEST_F(UpdateCheck, PicksThePlatformEntry) {
  // The generic entry stands first, so taking the first match in feed order would fail here: the
  // key with the bundle type has to win.
  server_.route("/both", Route{200, R"({"version":"0.1.39","platforms":{
      "linux-x86_64":{"url":"https://h/generic.deb","signature":"g"},
      "linux-x86_64-deb":{"url":"https://h/bundle.deb","signature":"d"}}})"});
  server_.route("/fallback", Route{200, R"({"version":"0.1.39","platforms":{
      "linux-x86_64":{"url":"https://h/generic.deb","signature":"g"}}})"});
  server_.route("/other", Route{200, R"({"version":"0.1.38","platforms":{
      "windows-x86_64":{"url":"https://h/w.exe","signature":"w"}}})"});
  auto both = check({"/both"});
  ASSERT_TRUE(both && *both);
  EXPECT_EQ((*both)->download_url, "https://h/bundle.deb");
  EXPECT_EQ((*both)->signature, "d");
  auto fallback = check({"/fallback"});
  ASSERT_TRUE(fallback && *fallback);
  EXPECT_EQ((*fallback)->download_url, "https://h/generic.deb");
  // Not newer, and still an error: no entry for this program.
  EXPECT_EQ(offered({"/other"}),
            "error: None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were found in the "
            "response `platforms` object");
}

// A bad status, a failed request or an incomplete manifest lets the next endpoint be tried, and
// one remembered failure decides the answer if none succeeds. A bad status does not replace what
// is remembered, a request or manifest failure does, and a good manifest wipes it. With only bad
// statuses the general text is left.
TEST_F(UpdateCheck, ErrorPrecedenceAcrossEndpoints) {
  server_.route("/404", Route{404, "gone"});
  server_.route("/500", Route{500, "oops"});
  server_.route("/good", Route{200, manifest("0.1.39")});
  server_.route("/bad-manifest", Route{200, R"({"version":"0.1.39","url":"https://h/f"})"});
  server_.route("/bad-date", Route{200, manifest("0.1.39", R"(,"pub_date":"1 Dec 2026")")});
  const std::string closed = closed_endpoint();

  EXPECT_EQ(offered({"/404"}), "error: Could not fetch a valid release JSON from the remote");
  EXPECT_EQ(offered({"/404", "/500"}), "error: Could not fetch a valid release JSON from the remote");
  EXPECT_EQ(offered({"/500", "/good"}), "0.1.39");
  // A failure read from one endpoint stays the answer when later ones fail by status...
  EXPECT_EQ(offered({"/bad-manifest", "/404"}), "error: the `signature` field was not set on the updater response");
  // ...and the most recent failure counts.
  const auto sent = offered({"/bad-manifest", closed, "/500"});
  EXPECT_TRUE(sent.starts_with("error: error sending request for url (" + closed + ")")) << sent;
  EXPECT_EQ(offered({closed, "/bad-manifest"}), "error: the `signature` field was not set on the updater response");
  // A manifest read after a failure clears it.
  EXPECT_EQ(offered({closed, "/bad-manifest", "/good"}), "0.1.39");
  const auto date = offered({"/bad-date"});
  EXPECT_TRUE(date.starts_with("error: invalid value for `pub_date`: ")) << date;
}

// A 2xx body that is not JSON stops the loop, unlike a JSON manifest with a field missing, after
// which the next endpoint is still asked. The zero hits on /good show the difference.
TEST_F(UpdateCheck, ABodyThatIsNotJsonEndsTheCheck) {
  server_.route("/html", Route{200, "<!DOCTYPE html><p>maintenance</p>"});
  server_.route("/good", Route{200, manifest("0.1.39")});
  const auto r = offered({"/html", "/good"});
  EXPECT_TRUE(r.starts_with("error: error decoding response body from " + server_.url("/html"))) << r;
  EXPECT_EQ(server_.hits("/good"), 0);
}

TEST_F(UpdateCheck, ABodyThatBreaksOffEndsTheCheck) {
  // The body is a manifest that would be accepted whole, so only the break can cause the failure.
  Route cut{200, manifest("0.1.39")};
  cut.cut_short = true;
  server_.route("/cut", cut);
  server_.route("/good", Route{200, manifest("0.1.39")});
  const auto r = offered({"/cut", "/good"});
  EXPECT_TRUE(r.starts_with("error: error decoding response body from " + server_.url("/cut"))) << r;
  EXPECT_EQ(server_.hits("/good"), 0);
}

TEST_F(UpdateCheck, A2xxWhoseBodyNeverStartsEndsTheCheck) {
  // The answer's head arrives, then nothing: an answer that cannot be read,
  // not a request that could not be sent.
  std::promise<void> released;
  Route silent{200, ""};
  silent.hold_open = released.get_future().share();
  server_.route("/silent", silent);
  server_.route("/good", Route{200, manifest("0.1.39")});
  // One second keeps the test short; the stall guard, not the server, has to end the wait.
  const auto r = offered({"/silent", "/good"}, [](HttpsOptions& o) { o.stall_after = std::chrono::seconds(1); });
  released.set_value();
  EXPECT_TRUE(r.starts_with("error: error decoding response body from " + server_.url("/silent") + ": ")) << r;
  EXPECT_EQ(server_.hits("/good"), 0);
}

TEST_F(UpdateCheck, AFeedThatTricklesIsGivenUpAtTheCheckTimeLimit) {
  // Ten bytes every 100 ms never trip the stall guard.
  Route trickle{200, std::string(4000, ' ') + manifest("0.1.39")};
  trickle.trickle_every = std::chrono::milliseconds(100);
  server_.route("/trickle", trickle);
  server_.route("/good", Route{200, manifest("0.1.39")});
  // The limit covers the whole check and not one endpoint, so /good is not asked once it has run
  // out.
  const auto r = offered({"/trickle", "/good"}, [](HttpsOptions& o) { o.check_time_limit = std::chrono::seconds(2); });
  EXPECT_TRUE(r.starts_with("error: the update check took longer than 2 s: error decoding response body from " +
                            server_.url("/trickle") + ": "))
      << r;
  EXPECT_EQ(server_.hits("/good"), 0);
}

TEST_F(UpdateCheck, AsksForNoCompressionAndBoundsTheManifest) {
  const std::string good = manifest("0.1.39");
  // Holds a good manifest: a client that unpacked it would offer 0.1.39, so the syntax error
  // expected below shows that the raw bytes reached the parser.
  Route compressed{200, testing::gzip(good)};
  compressed.headers = {{"Content-Encoding", "gzip"}};
  Route announced{200, good};
  // Announces 1 GiB and carries a small body, so the bound has to be applied to the announced
  // length.
  announced.content_length = std::uint64_t{1} << 30;
  struct Case {
    const char* what;
    Route answer;
    std::string error;  // after "error decoding response body from URL: "
  };
  const Case cases[] = {
      // Sent compressed although not asked: the bytes are what came.
      {"compressed", compressed, "syntax error"},
      {"past 1 MiB", Route{200, std::string(std::size_t{2} << 20, ' ') + good},
       "the answer is larger than its limit of 1 MiB"},
      {"announced past 1 MiB", announced, "the answer is larger than its limit of 1 MiB"},
  };
  for (const auto& c : cases) {
    server_.route("/feed.json", c.answer);
    const auto r = offered({"/feed.json"});
    EXPECT_TRUE(r.starts_with("error: error decoding response body from " + server_.url("/feed.json") + ": ")) << r;
    EXPECT_TRUE(text::contains(r, c.error)) << c.what << ": " << r;
    EXPECT_EQ(server_.requests().back().headers.count("accept-encoding"), 0u) << c.what;
  }
}

// The peak resident memory of the largest child this process has waited for.
long largest_child_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  // Linux gives KiB here, and the value is a maximum that does not fall again. The plain run
  // therefore has to come first: after the large one, a baseline would already include its peak.
  return usage.ru_maxrss;
}

TEST_F(UpdateCheck, ACompressedBombTakesNoMemory) {
  // The check runs in the program's own process (the dispatch driver), so
  // its peak memory is measured alone: against a plain manifest first,
  // then against a small answer that would decode to 128 MiB.
  const std::string good = manifest("0.1.39");
  // Spaces compress to very little, and the good manifest at the end makes the decoded text a
  // valid feed.
  Route bomb{200, testing::gzip(std::string(std::size_t{128} << 20, ' ') + good)};
  bomb.headers = {{"Content-Encoding", "gzip"}};
  server_.route("/plain.json", Route{200, good});
  server_.route("/bomb.json", bomb);
  const auto driver_check = [&](const std::string& path) {
    return testing::driver_call("check_for_updates", nlohmann::json::object(),
                                {"--updater-endpoint", server_.url(path), "--updater-test-ca", pki_.ca_cert.string()});
  };
  const auto plain = driver_check("/plain.json");
  ASSERT_TRUE(plain.ok) << plain.error;
  EXPECT_EQ(plain.value, "0.1.39");
  const long baseline = largest_child_kib();

  const auto bombed = driver_check("/bomb.json");
  EXPECT_FALSE(bombed.ok);
  EXPECT_TRUE(bombed.error.starts_with("error decoding response body from ")) << bombed.error;
  // 16 * 1024 KiB leaves 16 MiB for ordinary variation; holding the decoded 128 MiB would
  // overshoot that eight times over.
  EXPECT_LE(largest_child_kib(), baseline + 16 * 1024) << "KiB; the baseline was " << baseline << " KiB";
}

TEST_F(UpdateCheck, NoEndpointsAndBadTemplates) {
  EXPECT_EQ(offered({}), "error: Updater does not have any endpoints set.");
  EXPECT_EQ(offered({"https://127.0.0.1:1/a b"}), "error: invalid character in URL");
  EXPECT_EQ(server_.requests().size(), 0u);
}

TEST_F(UpdateCheck, HttpsOnlyWithTheCertificateChecked) {
  server_.route("/good", Route{200, manifest("0.1.39")});
  // Without the test's CA the server is not trusted.
  auto t = testing::test_updater({server_.url("/good")}, pki_, "");
  // The CA is the one thing taken away, so the failure must come from the certificate check.
  t.updater.https.extra_ca_file.clear();
  auto untrusted = check_for_update(*make_https_client(t.updater.https), t.updater);
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().starts_with("error sending request for url (")) << untrusted.error();

  // Plain HTTP is not spoken, not even through a redirect.
  const std::string plain = "http://127.0.0.1:" + std::to_string(server_.port()) + "/good";
  const auto direct = offered({plain});
  EXPECT_TRUE(direct.starts_with("error: error sending request for url (" + plain + ")")) << direct;
  server_.route("/moved", Route{302, "", plain});
  const auto redirected = offered({"/moved"});
  EXPECT_TRUE(redirected.starts_with("error: error sending request for url (")) << redirected;

  // A release whose download is not HTTPS is refused.
  server_.route("/plain-download", Route{200, R"({"version":"0.1.39","url":"http://h/f.deb","signature":"s"})"});
  EXPECT_EQ(offered({"/plain-download"}),
            "error: the update's download address is not an https:// address: http://h/f.deb");
}

}  // namespace
}  // namespace dorvex
