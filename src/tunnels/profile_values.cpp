/*
 * Helpers for reading profile JSON: finding a kind's object, fetching string fields, the text
 * rules that decide what may go onto a configuration line, and FieldReader, which applies one rule
 * per field. A FieldReader keeps only the first fault it sees and returns empty text or nullopt on
 * every failure, so callers read all their fields and then test fault() once. The rest turns
 * faults into messages and joins lists.
 */
#include "tunnels/profile_values.h"

namespace tamblix::tunnels {

std::string fault_message(const FieldFault& fault) {
  if (fault.kind == FieldFault::Kind::Missing) return "Error! Missing profile field " + fault.field + ".";
  return "Error! Invalid value in profile field " + fault.field + ".";
}

// Anything that is not an object, at either level, yields nullptr rather than a fault; each caller
// decides whether that counts as missing.
const Json* kind_fields(const Json& entry, const char* kind) {
  if (!entry.is_object()) return nullptr;
  auto found = entry.find(kind);
  if (found == entry.end() || !found->is_object()) return nullptr;
  return &*found;
}

// Non-string values such as numbers or null read as absent, the same as a missing key.
std::optional<std::string> field_text(const Json* fields, const char* name) {
  if (fields == nullptr || !fields->is_object()) return std::nullopt;
  auto found = fields->find(name);
  if (found == fields->end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The text "null" counts as unset, so a literal "null" string behaves like an empty field.
bool is_set(const std::optional<std::string>& value) {
  return value && !value->empty() && *value != "null";
}

bool fits_one_line(const std::string& value) {
  // The explicit length 3 keeps the NUL byte in the set; built from the bare literal, the string
  // would stop before it.
  return value.find_first_of(std::string("\n\r\0", 3)) == std::string::npos;
}

bool fits_quotes(const std::string& value) {
  return fits_one_line(value) && value.find('"') == std::string::npos;
}

bool fits_inline_block(const std::string& value) { return value.find('<') == std::string::npos; }

// Identifiers go into /etc/ipsec.secrets unquoted, so blanks, quotes and # are refused, and so is
// empty text.
bool fits_secret_id(const std::string& value) {
  return !value.empty() && fits_one_line(value) && value.find_first_of(" \t\v\f\"'#") == std::string::npos;
}

void FieldReader::note(FieldFault::Kind kind, const char* name) {
  // Later faults are dropped, so the message names the earliest failing field in read order.
  if (!fault_) fault_ = FieldFault{kind, name};
}

// A missing or non-string field is a Missing fault only when required; a present field that breaks
// the rule is an Invalid fault either way.
std::optional<std::string> FieldReader::take(const char* name, bool required, bool (*rule)(const std::string&)) {
  auto text = field_text(fields_, name);
  if (!text) {
    if (required) note(FieldFault::Kind::Missing, name);
    return std::nullopt;
  }
  if (!rule(*text)) {
    note(FieldFault::Kind::Invalid, name);
    return std::nullopt;
  }
  return text;
}

std::string FieldReader::required_line(const char* name) {
  return take(name, true, fits_one_line).value_or("");
}
std::string FieldReader::required_quoted(const char* name) {
  return take(name, true, fits_quotes).value_or("");
}
std::string FieldReader::required_secret_id(const char* name) {
  return take(name, true, fits_secret_id).value_or("");
}
std::optional<std::string> FieldReader::optional_line(const char* name) {
  return take(name, false, fits_one_line);
}
std::optional<std::string> FieldReader::optional_quoted(const char* name) {
  return take(name, false, fits_quotes);
}
std::optional<std::string> FieldReader::optional_block(const char* name) {
  return take(name, false, fits_inline_block);
}

// A missing or JSON-null key gives "" with no fault; any other non-string value still fails as
// Missing through take.
std::string FieldReader::defaulted_quoted(const char* name) {
  if (fields_ != nullptr) {
    auto found = fields_->find(name);
    if (found == fields_->end() || found->is_null()) return "";
  }
  return take(name, true, fits_quotes).value_or("");
}

void FieldReader::check_line(const std::string& value, const char* name) {
  if (!fits_one_line(value)) note(FieldFault::Kind::Invalid, name);
}

std::string stored_allow_ip(const Json& wg_config) {
  auto text = field_text(kind_fields(wg_config, "WireGuard"), "WG_Allow_IP");
  // A value that spans lines is dropped without a fault, like a missing one.
  if (!text || !fits_one_line(*text)) return "";
  return *text;
}

std::string join_commas(const std::vector<std::string>& items) {
  std::string joined;
  // Example: "a", "b", "c" give "a,b,c"; an empty list gives "".
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) joined += ',';
    joined += items[i];
  }
  return joined;
}

}  // namespace tamblix::tunnels
