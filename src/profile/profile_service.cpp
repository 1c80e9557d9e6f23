// The three requests to the router's profile service, over libcurl.
#include "profile/profile_service.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "profile/service_request.h"
#include "shell/process_values.h"

namespace tamblix {
namespace {

const char* const kCodePath = "/cgi-bin/norv_autovpnotp.cgi";
const char* const kLoginPath = "/cgi-bin/norv_autovpn.cgi";

struct Exchange {
  enum class Outcome { Answer, TlsFailure, TransportFailure };
  Outcome outcome = Outcome::TransportFailure;
  long status = 0;
  std::string body;
  std::string description;  // of a failure; safe to show
};

struct Credentials {
  const std::string& user;
  const std::string& password;
};

// Certificate and handshake failures; everything else that leaves the
// request without an answer is a transport failure.
bool is_tls_failure(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CLIENTCERT:
      return true;
    default:
      return false;
  }
}

// The first description that shows none of the request's private texts
// (path, query, login code): curl's own message usually names only host
// and port, its generic text for the code never names the request.
std::string safe_description(const char* error_buffer, CURLcode code, const std::vector<std::string>& hidden) {
  const std::string candidates[] = {error_buffer, curl_easy_strerror(code), "the request failed"};
  for (const std::string& candidate : candidates) {
    if (candidate.empty()) continue;
    bool clean = true;
    for (const std::string& text : hidden)
      if (!text.empty() && candidate.find(text) != std::string::npos) clean = false;
    if (clean) return candidate;
  }
  return "the request failed";
}

// Where an answer's body goes: kept (up to kMaxAnswerBytes) or dropped.
struct BodySink {
  std::string* body = nullptr;  // nullptr: the body is not read
  bool too_large = false;
};

size_t collect_body(char* data, size_t size, size_t count, void* target) {
  const size_t bytes = size * count;
  auto* sink = static_cast<BodySink*>(target);
  if (sink->body == nullptr) return bytes;
  // A router that sends without end must not use up the memory.
  if (bytes > kMaxAnswerBytes - sink->body->size()) {
    sink->too_large = true;
    return 0;  // ends the transfer as a write error
  }
  try {
    sink->body->append(data, bytes);
  } catch (...) {
    return 0;
  }
  return bytes;
}

// Debian's libcurl does not read these OpenSSL variables itself; a user (or
// a test) that sets them means "trust this instead of the system store".
void apply_trust_store(CURL* handle) {
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* dir = std::getenv("SSL_CERT_DIR");
  const bool has_file = file != nullptr && *file != '\0';
  const bool has_dir = dir != nullptr && *dir != '\0';
  if (!has_file && !has_dir) return;
  curl_easy_setopt(handle, CURLOPT_CAINFO, has_file ? file : nullptr);
  curl_easy_setopt(handle, CURLOPT_CAPATH, has_dir ? dir : nullptr);
}

Exchange exchange(const ServiceTarget& target, const std::string& path_and_query, const Credentials* credentials,
                  bool keep_body, const std::vector<std::string>& hidden) {
  Exchange result;
  const std::optional<std::string> url = service_url(target.server, target.port, path_and_query);
  if (!url) {
    result.description = "invalid server address or port";
    return result;
  }
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) {
    result.description = "the request could not be prepared";
    return result;
  }
  CURL* h = handle.get();
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_URL, url->c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // the requests run on worker threads
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, target.connect_timeout_ms);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, target.total_timeout_ms);
  BodySink sink{keep_body ? &result.body : nullptr};
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  // An announced length above the limit ends the request before the body.
  if (keep_body) curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBytes));
  if (target.verify_cert) {
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    apply_trust_store(h);
  } else {
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  if (credentials != nullptr) {
    // Separate options: a ":" in either is part of it.
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_DIGEST));
    curl_easy_setopt(h, CURLOPT_USERNAME, credentials->user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, credentials->password.c_str());
  }

  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    result.outcome = is_tls_failure(code) ? Exchange::Outcome::TlsFailure : Exchange::Outcome::TransportFailure;
    const bool too_large = sink.too_large || code == CURLE_FILESIZE_EXCEEDED;
    result.description = too_large ? "the answer is larger than 16 MiB" : safe_description(error_buffer, code, hidden);
    result.body.clear();
    result.body.shrink_to_fit();
    return result;
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
  result.outcome = Exchange::Outcome::Answer;
  return result;
}

// Whether the arrays and objects of a JSON text nest deeper than `limit`,
// counted outside strings. Exact for valid JSON; anything else fails to
// parse anyway.
bool nested_deeper_than(const std::string& text, int limit) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

void report_verified(const ServiceTarget& target, MessageLog& log) {
  if (target.verify_cert) log.log_message("Server Certificate Verification Successful.", Colour::Green);
}

// Steps shared by both logins once the exchange is over.
bool admit(const ServiceTarget& target, const Exchange& answer, Profile& profile, MessageLog& log) {
  switch (answer.outcome) {
    case Exchange::Outcome::TlsFailure:
      log.log_message("Server Certificate Verification Failed.", Colour::Red);
      return false;
    case Exchange::Outcome::TransportFailure:
      log.log_message("Request Error: " + answer.description, Colour::Red);
      return false;
    case Exchange::Outcome::Answer:
      break;
  }
  report_verified(target, log);
  if (answer.status != 200) {
    log.log_message("Error! VPN connection attempt unsuccessful.", Colour::Red);
    return false;
  }
  Json document;
  switch (admit_profile_body(answer.body, document)) {
    case BodyVerdict::NotJson:
      log.log_message("Error decoding JSON response.", Colour::Red);
      return false;
    case BodyVerdict::NotProfile:
      log.log_message("Error! Invalid server response.", Colour::Red);
      return false;
    case BodyVerdict::Admitted:
      break;
  }
  profile.JSON_data = std::move(document);
  if (DEBUG) log.log_message(debug_dump_text(profile.JSON_data), Colour::Blue);
  return true;
}

}  // namespace

std::string encode_query_value(const std::string& value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(value.size());
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    const bool kept = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                      byte == '@' || byte == '.' || byte == '_' || byte == '-';
    if (kept) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    }
  }
  return encoded;
}

std::optional<std::string> service_url(const std::string& server, long long port, const std::string& path_and_query) {
  if (port < 1 || port > 65535 || server.empty()) return std::nullopt;
  const std::string port_text = std::to_string(port);
  const std::string text = "https://" + server + ":" + port_text + path_and_query;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;

  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl_url_get(url.get(), which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string copy = value;
    curl_free(value);
    return copy;
  };
  // Curl parses what it can; the address is only ours when every part is
  // exactly what we put there, so a server text holding "/", "?", "#", "@"
  // or a shorthand address is refused rather than sent somewhere else.
  if (part(CURLUPART_HOST) != server || part(CURLUPART_PORT) != port_text) return std::nullopt;
  if (part(CURLUPART_USER) || part(CURLUPART_PASSWORD) || part(CURLUPART_OPTIONS) || part(CURLUPART_FRAGMENT))
    return std::nullopt;
  const std::optional<std::string> path = part(CURLUPART_PATH);
  const std::optional<std::string> query = part(CURLUPART_QUERY);
  if (!path || *path + (query ? "?" + *query : std::string()) != path_and_query) return std::nullopt;
  return part(CURLUPART_URL);
}

BodyVerdict admit_profile_body(const std::string& body, Json& document) {
  if (nested_deeper_than(body, kMaxDocumentDepth)) return BodyVerdict::NotJson;
  Json parsed = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return BodyVerdict::NotJson;
  if (!parsed.is_object() || !parsed.contains("0Version")) return BodyVerdict::NotProfile;
  document = std::move(parsed);
  return BodyVerdict::Admitted;
}

void init_profile_service() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool request_login_code(const ServiceTarget& target, const std::string& user_name, MessageLog& log) {
  try {
    const std::string encoded = encode_query_value(user_name);
    const Exchange answer = exchange(target, std::string(kCodePath) + "?mail=" + encoded, nullptr, false, {});
    switch (answer.outcome) {
      case Exchange::Outcome::TlsFailure:
        log.log_message("Server Certificate Verification Failed.", Colour::Red);
        return false;
      case Exchange::Outcome::TransportFailure:
        log.log_message("Request Error while connecting to server.", Colour::Red);
        return false;
      case Exchange::Outcome::Answer:
        break;
    }
    // Sent, whatever the router answered: neither status nor body is read.
    report_verified(target, log);
    return true;
  } catch (...) {
    log.log_message("Request Error while connecting to server.", Colour::Red);
    return false;
  }
}

bool login_with_code(const ServiceTarget& target, const std::string& code, Profile& profile, MessageLog& log) {
  try {
    const std::string encoded = encode_query_value(code);
    const std::string path_and_query = std::string(kCodePath) + "?code=" + encoded;
    const Exchange answer =
        exchange(target, path_and_query, nullptr, true, {path_and_query, kCodePath, "code=", code, encoded});
    return admit(target, answer, profile, log);
  } catch (...) {
    log.log_message("Request Error: the request could not be completed", Colour::Red);
    return false;
  }
}

bool login_with_password(const ServiceTarget& target, const std::string& user_name, const std::string& password,
                         Profile& profile, MessageLog& log) {
  try {
    const Credentials credentials{user_name, password};
    const Exchange answer = exchange(target, kLoginPath, &credentials, true, {kLoginPath});
    return admit(target, answer, profile, log);
  } catch (...) {
    log.log_message("Request Error: the request could not be completed", Colour::Red);
    return false;
  }
}

}  // namespace tamblix
