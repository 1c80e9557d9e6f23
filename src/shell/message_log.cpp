/*
 * Filters each message by keyword unless DEBUG is set, then sends it either to the window sink,
 * once one is plugged in, or to standard output. The sink is copied out under sink_mutex_ and
 * called without that lock. Writes to standard output take stdout_mutex_, so lines from several
 * threads do not interleave. In debug mode each message also gets a "[DEBUG]: " echo on standard
 * output.
 */
#include "shell/message_log.h"

#include <cstdio>

#include "shell/process_values.h"

namespace tamblix {

// Each entry is matched as a substring anywhere in the message, and case matters, which is why
// both "Error"/"Failed" and "failed" are listed.
const std::array<std::string_view, 26> LOG_KEYWORDS = {
    "Missing parameters.",
    "Starting New VPN Connection...",
    "Start Auto VPN ... Authentication...",
    "Trying to connect via WireGuard",
    "==> WireGuard VPN connected !!",
    "Trying to connect via OpenVPN",
    "==> OpenVPN connected !!",
    "Trying to connect via IPsec",
    "==> IPsec IKEv2 EAP VPN connected !!",
    "VPN is disconnected",
    "Error",
    "Failed",
    "Server Certificate Verification",
    "Added additional route",
    "Disabled",
    "Sent 6-digit",
    "Sent 6-digit login code",
    "IPsec VPN Service is stopped.",
    "IPsec VPN Service is already disconnected.",
    "==> Remote Subnet: ",
    "Click the 'Get Login Code' button to have the verification code sent to the email address.",
    "IPsec (IKEv1/v2) VPN connected !!",
    "Subject alternative name",
    "failed",
    "Removed additional route:",
    "==> IPsec (IKEv2 EAP) VPN connected !!",
};

Colour colour_from_name(std::string_view name) {
  if (name == "red") return Colour::Red;
  if (name == "green") return Colour::Green;
  if (name == "blue") return Colour::Blue;
  return Colour::None;
}

std::string_view colour_name(Colour colour) {
  switch (colour) {
    case Colour::Red:
      return "red";
    case Colour::Green:
      return "green";
    case Colour::Blue:
      return "blue";
    case Colour::None:
      break;
  }
  return {};
}

bool message_has_keyword(std::string_view message) {
  for (std::string_view keyword : LOG_KEYWORDS) {
    if (message.find(keyword) != std::string_view::npos) return true;
  }
  return false;
}

std::string debug_echo_text(std::string_view message) {
  std::string text = "[DEBUG]: ";
  text.append(message);
  text += '\n';
  return text;
}

void MessageLog::set_window_sink(WindowSink sink) {
  std::lock_guard<std::mutex> lock(sink_mutex_);
  window_sink_ = std::move(sink);
}

bool MessageLog::has_window() const {
  std::lock_guard<std::mutex> lock(sink_mutex_);
  return static_cast<bool>(window_sink_);
}

// Any colour name other than "red", "green" or "blue", including the default empty string, logs
// the line without colour.
void MessageLog::log_message(const std::string& message, const std::string& color) {
  log_message(message, colour_from_name(color));
}

namespace {

// One write per line, flushed at once: a reader on a pipe sees each line
// as it is logged, also when a prompt follows.
void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

void MessageLog::log_message(const std::string& message, Colour colour) {
  try {
    if (!DEBUG && !message_has_keyword(message)) return;
    WindowSink sink;
    {
      std::lock_guard<std::mutex> lock(sink_mutex_);
      // Copying the function lets the sink run without holding sink_mutex_, so set_window_sink on
      // another thread neither waits for a repaint nor replaces the function while it is being
      // called.
      sink = window_sink_;
    }
    if (sink) {
      // The window may be gone under a late worker; its line is then lost,
      // but the echo below still prints.
      try {
        sink(message, colour);
      } catch (...) {
      }
      if (DEBUG) {
        std::lock_guard<std::mutex> lock(stdout_mutex_);
        print_line(debug_echo_text(message));
      }
      return;
    }
    // With no window, the message and, when DEBUG is set, its echo are printed under one lock, so
    // the two stay next to each other.
    std::lock_guard<std::mutex> lock(stdout_mutex_);
    print_line(message + "\n");
    if (DEBUG) print_line(debug_echo_text(message));
  } catch (...) {
    // Logging must never take its caller down (e.g. out of memory).
  }
}

}  // namespace tamblix
