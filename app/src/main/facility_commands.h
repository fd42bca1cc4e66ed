#pragma once

#include <atomic>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "main/facility_host.h"
#include "main/reply.h"

namespace dorvex {

// The texts the `shell` facility refuses with.
std::string execute_refusal(const std::string& program);
// The facility's default pattern for `open`, ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+,
// plus no control characters anywhere.
Status check_open_address(const std::string& address);
// Event names: letters, digits, '-', '/', ':' and '_', not empty.
bool is_valid_event_name(const std::string& name);

struct AppIdentity {
  std::string product_name;
  std::string version;
  std::string identifier;
};

// Runs the facility commands that admission let through. Commands the
// program does not implement answer that they are not supported; none of
// them pretends to succeed.
class FacilityCommands {
 public:
  FacilityCommands(FacilityHost& host, AppIdentity identity) : host_(host), identity_(std::move(identity)) {}

  // `name` is the full name ("plugin:dialog|message"); `args` an object.
  void run(const std::string& name, const nlohmann::json& args, Reply reply);

 private:
  void dialog_message(const std::string& name, const nlohmann::json& args, Reply reply);
  void dialog_open(const std::string& name, const nlohmann::json& args, Reply reply);
  Result<nlohmann::ordered_json> answer_now(const std::string& name, const nlohmann::json& args);

  FacilityHost& host_;
  AppIdentity identity_;
  std::atomic<unsigned> next_listener_{1};
};

}  // namespace dorvex
