/*
 * Gives update tests a local feed: short-lived certificates, an HTTPS server with prepared
 * answers, Debian packages, minisign signatures and an updater set up to use them. Keys, packages
 * and signatures come from the real command-line tools, and a tool that fails throws. HttpsServer
 * accepts on one thread and serves each connection on another; the routes and the recorded
 * requests are shared between these and the test under one mutex.
 */
#include "support/update_feed.h"

#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/ssl.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>

#include "common/base64.h"
#include "common/text.h"
#include "installer/http_client.h"
#include "platform/process.h"
#include "support/loopback_listener.h"
#include "support/temp_dir.h"

namespace dorvex::testing {
namespace {

void run_or_throw(const std::string& program, const std::vector<std::string>& args) {
  ProcessSpec spec;
  spec.program = program;
  spec.args = args;
  RunOptions options;
  options.deadline = std::chrono::minutes(2);
  const auto r = run_process(spec, options);
  // Without a value, r has no output to read, so the message then comes from r.error().
  if (!r || !r.output().success()) {
    throw std::runtime_error(program + " failed: " + (r ? r.output().err + r.output().out : r.error().message));
  }
}

}  // namespace

TestPki make_test_pki(const std::filesystem::path& dir) {
  TestPki pki{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  const auto ca_key = dir / "ca.key";
  const auto csr = dir / "server.csr";
  const auto ext = dir / "server.ext";
  // url() names the server by address, and a client checks that against an IP entry in
  // subjectAltName.
  write_file(ext, "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  run_or_throw("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                           "-keyout", ca_key.string(), "-out", pki.ca_cert.string(), "-days", "2", "-subj",
                           "/CN=Dorvex test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                           "keyUsage=critical,keyCertSign,cRLSign"});
  // This makes the server's key and its signing request; the last command signs that request with
  // the CA key made by the first, so the order is fixed.
  run_or_throw("openssl", {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                           pki.server_key.string(), "-out", csr.string(), "-subj", "/CN=127.0.0.1"});
  run_or_throw("openssl", {"x509", "-req", "-in", csr.string(), "-CA", pki.ca_cert.string(), "-CAkey",
                           ca_key.string(), "-CAcreateserial", "-out", pki.server_cert.string(), "-days", "2",
                           "-extfile", ext.string()});
  return pki;
}

struct HttpsServer::Impl {
  // Sockets need an io_context to be built on, but serve() makes only blocking calls, so nothing
  // here runs it.
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_server};
};

HttpsServer::HttpsServer(const TestPki& pki) : impl_(std::make_unique<Impl>()) {
  // The certificate and key are loaded before the acceptor thread starts, because the workers use
  // this context without a lock.
  impl_->tls.use_certificate_chain_file(pki.server_cert.string());
  impl_->tls.use_private_key_file(pki.server_key.string(), asio::ssl::context::pem);

  listen_fd_ = listen_on_loopback(port_);
  acceptor_ = std::thread([this] {
    while (!stop_) {
      // The short wait brings the loop back to stop_ about every 50 ms, which bounds how long the
      // destructor waits for this thread.
      const int c = accept_within(listen_fd_, 50);
      if (c < 0) continue;
      std::lock_guard lock(mutex_);
      workers_.emplace_back([this, c] { serve(c); });
    }
  });
}

HttpsServer::~HttpsServer() {
  stop_ = true;
  // The acceptor goes first: after that nobody adds workers and the list can be walked without the
  // lock. stop_ does not interrupt a worker waiting on a gate or hold_open, so a test has to make
  // those ready before the server goes.
  acceptor_.join();
  for (auto& w : workers_) w.join();
  ::close(listen_fd_);
}

void HttpsServer::route(const std::string& path, Route r) {
  std::lock_guard lock(mutex_);
  // A worker holds its own pointer to the route it found, so replacing a route affects later
  // requests and leaves a running answer alone.
  routes_[path] = std::make_shared<const Route>(std::move(r));
}

std::string HttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<SeenRequest> HttpsServer::requests() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

int HttpsServer::hits(const std::string& path) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const auto& r : seen_) n += r.path == path;
  return n;
}

void HttpsServer::serve(int fd) {
  try {
    // The socket takes over fd and closes it on every way out, exceptions included.
    asio::ip::tcp::socket socket(impl_->io, asio::ip::tcp::v4(), fd);
    asio::ssl::stream<asio::ip::tcp::socket> tls(std::move(socket), impl_->tls);
    tls.handshake(asio::ssl::stream_base::server);
    asio::streambuf buf;
    // read_until may read beyond the blank line, so the head is cut there below; a request body is
    // not looked at.
    asio::read_until(tls, buf, "\r\n\r\n");
    std::string head(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
    head = head.substr(0, head.find("\r\n\r\n"));
    const auto lines = text::split(head, '\n');
    SeenRequest seen;
    // "GET /latest.json HTTP/1.1" gives "/latest.json" as its second part. A query string stays in
    // the path and has to be part of the route's name.
    const auto parts = text::split(text::trim(lines.at(0)), ' ');
    seen.path = parts.size() > 1 ? std::string(parts[1]) : "/";
    for (size_t i = 1; i < lines.size(); ++i) {
      const auto colon = lines[i].find(':');
      if (colon == std::string_view::npos) continue;
      seen.headers[text::ascii_lower(lines[i].substr(0, colon))] = std::string(text::trim(lines[i].substr(colon + 1)));
    }
    std::shared_ptr<const Route> route;
    {
      std::lock_guard lock(mutex_);
      // Recorded before any waiting, so a test can see the request in requests() or hits() while
      // its answer is still held back. The lock ends with this block, and a slow answer does not
      // stop the others.
      seen_.push_back(seen);
      if (const auto it = routes_.find(seen.path); it != routes_.end()) route = it->second;
    }
    static const Route kNotFound{404, "not found", {}};
    const Route& r = route ? *route : kNotFound;
    std::string reply = "HTTP/1.1 " + std::to_string(r.status) + " " + http_reason_phrase(r.status) + "\r\n";
    if (!r.location.empty()) reply += "Location: " + r.location + "\r\n";
    for (const auto& [name, value] : r.headers) reply += name + ": " + value + "\r\n";
    // A set content_length wins. Otherwise a 500-byte body that is cut short or held open is
    // announced as 600, which leaves the client waiting for 100 bytes that never come.
    const std::uint64_t length =
        r.content_length.value_or(r.body.size() + (r.cut_short || r.hold_open.valid() ? 100 : 0));
    // A 204 answer has no body, so it gets neither a length nor any of the writes below.
    if (r.status != 204) reply += "Content-Length: " + std::to_string(length) + "\r\n";
    reply += "Connection: close\r\n\r\n";
    if (r.gate.valid()) r.gate.wait();
    asio::write(tls, asio::buffer(reply));
    if (r.status != 204 && r.trickle_every.count() > 0) {
      // With a 10-byte body and trickle_bytes of 4 the pieces are 4, 4 and 2 bytes. trickle_bytes
      // must be above 0, or the position would not advance.
      for (size_t at = 0; at < r.body.size() && !stop_; at += r.trickle_bytes) {
        asio::write(tls, asio::buffer(r.body.data() + at, std::min(r.trickle_bytes, r.body.size() - at)));
        std::this_thread::sleep_for(r.trickle_every);
      }
    } else if (r.status != 204) {
      asio::write(tls, asio::buffer(r.body));
    }
    asio::error_code ec;
    if (r.hold_open.valid()) r.hold_open.wait();
    // Closes the TCP connection beneath TLS without a closing alert, so the client sees a broken
    // transfer; the shutdown below is the orderly end.
    if (r.cut_short || r.hold_open.valid()) {
      tls.next_layer().close(ec);
      return;
    }
    tls.shutdown(ec);
  } catch (const std::exception&) {
    // A client that refused the certificate or went away: nothing to do.
  }
}

std::filesystem::path make_test_deb(const std::filesystem::path& dir, const std::string& name,
                                    const std::string& version, const std::string& control) {
  const auto root = dir / ("deb-root-" + name + "-" + version);
  std::filesystem::create_directories(root / "DEBIAN");
  // The extra control text goes between two fields, so it has to be empty or whole lines that each
  // end in a newline.
  write_file(root / "DEBIAN" / "control", "Package: " + name + "\nVersion: " + version +
                                              "\nArchitecture: all\nMaintainer: tests <tests@example.invalid>\n" +
                                              control + "Description: a test package\n");
  const auto deb = dir / (name + "_" + version + "_all.deb");
  run_or_throw("dpkg-deb", {"--root-owner-group", "--build", root.string(), deb.string()});
  return deb;
}

// Encodes the whole public key file, its comment line included, and not just the key.
std::string MinisignKeys::configured() const { return base64_encode(read_file(public_key)); }

MinisignKeys make_minisign_keys(const std::filesystem::path& dir, const std::string& name) {
  MinisignKeys k{dir / (name + ".pub"), dir / (name + ".key")};
  // -W leaves the secret key without a password, so signing later does not stop to ask for one.
  run_or_throw("minisign", {"-G", "-W", "-p", k.public_key.string(), "-s", k.secret_key.string()});
  return k;
}

std::string minisign_sign(const MinisignKeys& keys, const std::filesystem::path& file,
                          const std::string& trusted_comment, bool legacy) {
  const auto sig = file.string() + ".minisig";
  std::vector<std::string> args = {"-S", "-s", keys.secret_key.string(), "-m", file.string(), "-x", sig, "-t",
                                   trusted_comment};
  // The legacy form signs the file's bytes themselves instead of a hash of them.
  if (legacy) args.push_back("-l");
  run_or_throw("minisign", args);
  return base64_encode(read_file(sig));
}

std::string gzip(const std::string& bytes) {
  ProcessSpec spec;
  spec.program = "gzip";
  spec.args = {"-c", "-9"};
  RunOptions options;
  options.deadline = std::chrono::minutes(2);
  options.stdin_mode = StdinMode::Pipe;
  options.stdin_data = bytes;
  const auto r = run_process(spec, options);
  if (!r || !r.output().success()) throw std::runtime_error("gzip failed");
  return r.output().out;
}

TestUpdater test_updater(const std::vector<std::string>& endpoints, const TestPki& pki, const std::string& pubkey) {
  TestUpdater t;
  t.updater.settings.endpoints = endpoints;
  t.updater.settings.pubkey = pubkey;
  t.updater.settings.install_mode = "passive";
  t.updater.current_version = *parse_semver("0.1.38");
  t.updater.product_name = "Dorvex Halvik Sandbox";
  t.updater.target = UpdateTarget{"linux", "x86_64", "deb"};
  t.updater.https.user_agent = "dorvex-updater/0.1.38";
  t.updater.https.extra_ca_file = pki.ca_cert;
  // Exits are counted instead of ending the test program. The lambda holds its own copy of
  // t.exits, so it does not depend on the local t once that is returned.
  t.updater.exit_program = [exits = t.exits](int) { ++*exits; };
  // Whatever reaches the privileged step is refused, as root or not.
  t.updater.privilege = PrivilegeFacts{.as_root = false, .pkexec = "/bin/false"};
  return t;
}

}  // namespace dorvex::testing
