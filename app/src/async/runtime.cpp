/*
 * Runs tasks on a thread pool and offers two blocking TCP probes. Each probe drives its own
 * io_context on the calling thread through run_until, which pumps handlers until the probe's
 * finished flag is set or the deadline passes. The handlers therefore share the probe's local
 * variables without locking.
 */
#include "async/runtime.h"

#include <algorithm>
#include <thread>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>

#include "common/os_error.h"

namespace dorvex {

AsyncRuntime::AsyncRuntime(std::size_t threads, std::shared_ptr<Clock> clock)
    : pool_(threads), clock_(std::move(clock)) {}

AsyncRuntime::~AsyncRuntime() { join(); }

// hardware_concurrency() may return 0, and the floor of 32 then applies; 16 hardware threads give
// 64.
std::size_t AsyncRuntime::default_threads() {
  // Tasks block on child processes rather than computing, so the pool is
  // wider than the machine.
  return std::max<std::size_t>(32, 4 * std::thread::hardware_concurrency());
}

void AsyncRuntime::spawn(std::function<void()> task) { asio::post(pool_, std::move(task)); }

void AsyncRuntime::join() { pool_.join(); }

namespace {

std::string connect_error_text(const std::error_code& ec) {
  if (ec == asio::error::timed_out || ec == asio::error::operation_aborted) return "connection timed out";
  return os_error_text(ec);
}

// Runs the io_context until `done` or `timeout`; on time-out the socket is
// closed so that pending operations finish with operation_aborted.
template <class Done>
bool run_until(asio::io_context& io, asio::ip::tcp::socket& socket, std::chrono::milliseconds timeout,
               Done done) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    // A context that ran out of work stays stopped, and run_one_for would then return at once
    // without running anything.
    if (io.stopped()) io.restart();
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      std::error_code ignored;
      socket.close(ignored);
      // Runs the aborted handlers now, while the caller's locals that they capture by reference
      // still exist.
      io.restart();
      io.run();
      return false;
    }
    io.run_one_for(deadline - now);
  }
  return true;
}

}  // namespace

Status tcp_connect(const asio::ip::tcp::endpoint& to, std::chrono::milliseconds timeout) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  bool finished = false;
  std::error_code result;
  socket.async_connect(to, [&](const std::error_code& ec) {
    finished = true;
    result = ec;
  });
  if (!run_until(io, socket, timeout, [&] { return finished; })) return fail("connection timed out");
  if (result) return fail(connect_error_text(result));
  std::error_code ignored;
  socket.close(ignored);
  return {};
}

Result<std::string> tcp_read_greeting(const asio::ip::tcp::endpoint& to, std::chrono::milliseconds timeout,
                                      std::size_t max_bytes) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  asio::streambuf buffer(max_bytes);
  bool finished = false;
  std::error_code result;
  socket.async_connect(to, [&](const std::error_code& ec) {
    if (ec) {
      finished = true;
      result = ec;
      return;
    }
    asio::async_read_until(socket, buffer, '\n', [&](const std::error_code& read_ec, std::size_t) {
      finished = true;
      // A full buffer without a line end still gives what arrived.
      if (read_ec && read_ec != asio::error::not_found) result = read_ec;
    });
  });
  if (!run_until(io, socket, timeout, [&] { return finished; })) return fail("connection timed out");
  // A peer that closes before sending a line feed gives an error too, but the bytes it sent are
  // still returned; only an empty buffer makes the error a failure.
  if (result && buffer.size() == 0) return fail(connect_error_text(result));
  std::string line(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data()));
  // The read may have fetched bytes beyond the line feed, so "hi\r\nmore" is cut to "hi\r" here
  // and to "hi" below.
  if (const auto nl = line.find('\n'); nl != std::string::npos) line.resize(nl);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::error_code ignored;
  socket.close(ignored);
  return line;
}

}  // namespace dorvex
