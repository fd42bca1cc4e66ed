#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "installer/updater.h"

namespace dorvex::testing {

// A CA and a server certificate for 127.0.0.1, made with openssl in `dir`.
struct TestPki {
  std::filesystem::path ca_cert;
  std::filesystem::path server_cert;
  std::filesystem::path server_key;
};
TestPki make_test_pki(const std::filesystem::path& dir);

// One canned answer.
struct Route {
  int status = 200;
  std::string body;
  std::string location;  // a Location header (redirects)
  // When set, the answer waits until it is ready (a transfer in flight).
  std::shared_future<void> gate;
  // The body is announced longer than it is, and the connection closes.
  bool cut_short = false;
  // When set, the body is announced longer than it is and, once sent, the
  // connection stays open and silent until this is ready.
  std::shared_future<void> hold_open;
  // More header lines, e.g. {"Content-Encoding", "gzip"}.
  std::vector<std::pair<std::string, std::string>> headers;
  // When set, the body goes out `trickle_bytes` at a time, one piece each
  // `trickle_every`, until it is sent or the client has gone.
  std::chrono::milliseconds trickle_every{0};
  std::size_t trickle_bytes = 10;
  // When set, the announced length instead of the body's own.
  std::optional<std::uint64_t> content_length;
};

// What a request carried.
struct SeenRequest {
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
};

// A loopback HTTPS server (TLS from the given certificate) answering each
// path from its route; unknown paths get 404. One thread per connection.
class HttpsServer {
 public:
  HttpsServer(const TestPki& pki);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  void route(const std::string& path, Route r);
  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;
  std::vector<SeenRequest> requests() const;
  int hits(const std::string& path) const;

 private:
  struct Impl;
  void serve(int fd);
  std::unique_ptr<Impl> impl_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const Route>> routes_;
  std::vector<SeenRequest> seen_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// Throwaway minisign keys made with Debian's minisign.
struct MinisignKeys {
  std::filesystem::path public_key;
  std::filesystem::path secret_key;
  std::string configured() const;  // Base64 of the public-key file, as configured
};
MinisignKeys make_minisign_keys(const std::filesystem::path& dir, const std::string& name = "update");

// Signs `file` (prehashed by default, `legacy` for minisign -l) and returns
// the Base64 of the signature file, as a feed serves it.
std::string minisign_sign(const MinisignKeys& keys, const std::filesystem::path& file,
                          const std::string& trusted_comment = "timestamp:1 file:update", bool legacy = false);

// A small Debian package (control file only) made with dpkg-deb in `dir`;
// `control` adds lines to its control file (e.g. "Depends: x\n").
std::filesystem::path make_test_deb(const std::filesystem::path& dir, const std::string& name,
                                    const std::string& version, const std::string& control = {});

// `bytes` compressed by gzip, as a server sends a Content-Encoding: gzip body.
std::string gzip(const std::string& bytes);

// The program's updater pointed at `endpoint`, trusting the test's CA, with
// `pubkey` as the configured key; the exit hook counts instead of exiting,
// and /bin/false stands in for pkexec.
struct TestUpdater {
  Updater updater;
  std::shared_ptr<std::atomic<int>> exits = std::make_shared<std::atomic<int>>(0);
};
TestUpdater test_updater(const std::vector<std::string>& endpoints, const TestPki& pki, const std::string& pubkey);

}  // namespace dorvex::testing
