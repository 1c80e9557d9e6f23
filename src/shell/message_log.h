// The message log: keyword filter, colours, debug echo, and where a shown
// line goes (standard output, or the window's log area once it plugs in).
#pragma once

#include <array>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace tamblix {

enum class Colour { None, Red, Green, Blue };

// "red", "green", "blue"; anything else is no colour.
Colour colour_from_name(std::string_view name);
// Tk's colour name for a colour; empty for none.
std::string_view colour_name(Colour colour);

extern const std::array<std::string_view, 26> LOG_KEYWORDS;

// True when one of the keywords occurs in the message (case-sensitive).
bool message_has_keyword(std::string_view message);

// The debug echo of a message: "[DEBUG]: " + message + "\n".
std::string debug_echo_text(std::string_view message);

class MessageLog {
 public:
  // Shows one line in the window's log area (append, scroll, repaint) and
  // returns when it is on screen. Set by the window run before its first
  // message; called on whichever thread logs.
  using WindowSink = std::function<void(const std::string& message, Colour colour)>;

  void set_window_sink(WindowSink sink);
  bool has_window() const;

  // Never throws towards its caller.
  void log_message(const std::string& message, const std::string& color = "");
  void log_message(const std::string& message, Colour colour);

 private:
  WindowSink window_sink_;
  mutable std::mutex sink_mutex_;  // the sink may be set or cleared while workers log
  std::mutex stdout_mutex_;
};

}  // namespace tamblix
