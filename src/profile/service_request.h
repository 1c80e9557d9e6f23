// The pure parts of a request to the profile service: the query encoding,
// the address and the admission of an answer's body, kept apart from the
// code that speaks HTTP.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "profile/profile.h"

namespace tamblix {

// Letters, digits, "@", ".", "_" and "-" stay as they are; every other byte
// becomes %XX (upper-case hex).
std::string encode_query_value(const std::string& value);

// "https://" + server + ":" + port + path_and_query, as curl understands it,
// or nullopt when that would not reach exactly `server` on `port` with
// exactly that path and query (e.g. a server text "host/x?y#", a blank, an
// empty text, a port outside 1..65535).
std::optional<std::string> service_url(const std::string& server, long long port, const std::string& path_and_query);

// The most of a login answer's body the client reads; a longer answer
// ends the request as a transport failure.
inline constexpr std::size_t kMaxAnswerBytes = 16u * 1024 * 1024;
// Arrays and objects nested deeper than this are not read: copying or
// printing such a document would recurse once per level.
inline constexpr int kMaxDocumentDepth = 128;

// What the body of a login answer with status 200 is: a profile document,
// no JSON text (or one nested deeper than kMaxDocumentDepth), or JSON that
// is not an object holding "0Version".
enum class BodyVerdict { Admitted, NotJson, NotProfile };
// Fills `document` only when the verdict is Admitted.
BodyVerdict admit_profile_body(const std::string& body, Json& document);

}  // namespace tamblix
