#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace dorvex {

// The answer channel of one command call. It is used exactly once: the
// first resolve or reject goes through, anything after it is dropped.
class Reply {
 public:
  // `ok` tells resolve from reject; `json` is the compact JSON text of the
  // value (for a rejection: of the message string).
  using Sink = std::function<void(bool ok, std::string json)>;

  explicit Reply(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

  // Text that is not valid UTF-8 (a path from a Latin-1 HOME in an error
  // text) is sent with replacement characters: no answer may throw.
  void resolve(const nlohmann::ordered_json& value) const { send(true, encode(value)); }
  void reject(const std::string& message) const { send(false, encode(nlohmann::ordered_json(message))); }
  bool used() const { return state_->used.load(); }

 private:
  struct State {
    explicit State(Sink s) : sink(std::move(s)) {}
    Sink sink;
    std::atomic<bool> used{false};
  };

  static std::string encode(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }

  void send(bool ok, std::string json) const {
    if (state_->used.exchange(true)) return;
    state_->sink(ok, std::move(json));
  }

  std::shared_ptr<State> state_;
};

}  // namespace dorvex
