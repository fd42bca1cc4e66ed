/*
 * Reads a call's arguments by key and turns an absent or mistyped one into an error that names the
 * key and the command. find() tells absent from present, and the typed readers build on its
 * answer.
 */
#include "main/command.h"

#include "json/describe.h"

namespace dorvex {

const Json* ArgReader::find(const std::string& key) const {
  if (!call_.args.is_object()) return nullptr;
  const auto it = call_.args.find(key);
  // Points into the call's own arguments, so it is valid only as long as they are.
  return it == call_.args.end() ? nullptr : &*it;
}

Error ArgReader::arg_error(const std::string& key, const std::string& reason) const {
  return fail("invalid args `" + key + "` for command `" + call_.command + "`: " + reason);
}

Error ArgReader::missing(const std::string& key) const {
  return arg_error(key, "command " + call_.command + " missing required key " + key);
}

Result<const Json*> ArgReader::required(const std::string& key) const {
  const Json* v = find(key);
  if (!v) return missing(key);
  return v;
}

Result<std::string> ArgReader::text(const std::string& key) const {
  const Json* v = find(key);
  if (!v) return missing(key);
  if (!v->is_string()) return arg_error(key, json::invalid_type(*v, "a string"));
  return v->get<std::string>();
}

Result<std::optional<std::string>> ArgReader::optional_text(const std::string& key) const {
  const Json* v = find(key);
  // Absent and null both mean "not given" here; in text() and boolean() a null is present and
  // fails as a wrong type.
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return arg_error(key, json::invalid_type(*v, "a string"));
  return std::optional<std::string>{v->get<std::string>()};
}

Result<bool> ArgReader::boolean(const std::string& key) const {
  const Json* v = find(key);
  if (!v) return missing(key);
  if (!v->is_boolean()) return arg_error(key, json::invalid_type(*v, "a boolean"));
  return v->get<bool>();
}

}  // namespace dorvex
