// Reading the fields of a profile entry, and the rules a value must pass
// before it may go into a file that root-run daemons read.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "profile/profile.h"

namespace tamblix::tunnels {

// Why a set-up refuses an entry before it writes anything.
struct FieldFault {
  enum class Kind { Missing, Invalid };
  Kind kind;
  std::string field;

  bool operator==(const FieldFault& other) const { return kind == other.kind && field == other.field; }
};

// "Error! Missing profile field X." / "Error! Invalid value in profile field X."
std::string fault_message(const FieldFault& fault);

// A value built from an entry, or the first fault found on the way.
template <class T>
struct Checked {
  std::optional<T> value;
  std::optional<FieldFault> fault;

  static Checked ok(T v) { return Checked{std::move(v), std::nullopt}; }
  static Checked fail(FieldFault f) { return Checked{std::nullopt, std::move(f)}; }
};

// The object an entry holds under its kind key ("WireGuard", "IPsec",
// "OpenVPN"); nullptr when the entry or the object is missing.
const Json* kind_fields(const Json& entry, const char* kind);

// The field when it holds a JSON text; nullopt when it is absent, null or
// of another type.
std::optional<std::string> field_text(const Json* fields, const char* name);

// An optional field is set when it is a text that is neither empty nor "null".
bool is_set(const std::optional<std::string>& value);

// No line feed, carriage return or NUL: the value stays on its own line.
bool fits_one_line(const std::string& value);
// Fits one line and holds no double quote: it cannot leave its quotes.
bool fits_quotes(const std::string& value);
// Holds no "<": it cannot close its inline block or open another.
bool fits_inline_block(const std::string& value);
// One plain, non-empty token: strongSwan reads the IDs of a secret entry up
// to " : " and splits them at blanks, so a blank, a quote or a "#" would
// give the secret to other IDs or change the entry's type.
bool fits_secret_id(const std::string& value);

// Collects the values of one entry and remembers the first fault.
class FieldReader {
 public:
  explicit FieldReader(const Json* fields) : fields_(fields) {}

  // A text the set-up cannot go without, to go onto one line.
  std::string required_line(const char* name);
  // A text the set-up cannot go without, to go between double quotes.
  std::string required_quoted(const char* name);
  // A text the set-up cannot go without, to be the ID of a secret entry.
  std::string required_secret_id(const char* name);
  // A field that may be missing: nullopt when it is not a text, else the
  // text, which must pass the same rules.
  std::optional<std::string> optional_line(const char* name);
  std::optional<std::string> optional_quoted(const char* name);
  // An inline block of a configuration file, possibly of many lines.
  std::optional<std::string> optional_block(const char* name);
  // A text to go between double quotes that reads as "" when absent or
  // null; any other non-text value counts as missing.
  std::string defaulted_quoted(const char* name);
  // A value that the set-up checks by hand, for the first fault.
  void check_line(const std::string& value, const char* name);

  const std::optional<FieldFault>& fault() const { return fault_; }

 private:
  std::optional<std::string> take(const char* name, bool required, bool (*rule)(const std::string&));
  void note(FieldFault::Kind kind, const char* name);

  const Json* fields_;
  std::optional<FieldFault> fault_;
};

// What the WireGuard and OpenVPN set-ups keep as allow_IP: WG_Allow_IP of
// the WireGuard entry when it is a text that fits one line, else "".
std::string stored_allow_ip(const Json& wg_config);

// The additional routes joined by commas, in list order.
std::string join_commas(const std::vector<std::string>& items);

}  // namespace tamblix::tunnels
