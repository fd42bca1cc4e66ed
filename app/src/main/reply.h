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

  void resolve(const nlohmann::ordered_json& value) const { send(true, value.dump()); }
  void reject(const std::string& message) const { send(false, nlohmann::json(message).dump()); }
  bool used() const { return state_->used.load(); }

 private:
  struct State {
    explicit State(Sink s) : sink(std::move(s)) {}
    Sink sink;
    std::atomic<bool> used{false};
  };

  void send(bool ok, std::string json) const {
    if (state_->used.exchange(true)) return;
    state_->sink(ok, std::move(json));
  }

  std::shared_ptr<State> state_;
};

}  // namespace dorvex
