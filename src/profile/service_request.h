// The pure parts of a request to the profile service: the query encoding
// and the address, kept apart from the code that speaks HTTP.
#pragma once

#include <optional>
#include <string>

namespace tamblix {

// Letters, digits, "@", ".", "_" and "-" stay as they are; every other byte
// becomes %XX (upper-case hex).
std::string encode_query_value(const std::string& value);

// "https://" + server + ":" + port + path_and_query, as curl understands it,
// or nullopt when that would not reach exactly `server` on `port` with
// exactly that path and query (e.g. a server text "host/x?y#", a blank, an
// empty text, a port outside 1..65535).
std::optional<std::string> service_url(const std::string& server, long long port, const std::string& path_and_query);

}  // namespace tamblix
