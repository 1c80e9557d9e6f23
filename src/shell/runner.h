// The one way every system command is run: fork and exec of an argument
// vector, never a shell. Every call blocks its thread until the child ends;
// any thread may call. The runner prints and logs nothing.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tamblix::runner {

using Command = std::vector<std::string>;

// Exit status given when a child cannot be started at all.
constexpr int kNotStarted = 127;

// What a checked run fails with: the command-failure text.
using Failure = std::optional<std::string>;

// Base modes of a checked run.
enum class CheckedBase { Plain, OutputsDiscarded };

void plain_run(const Command& command);
void run_errors_discarded(const Command& command);
bool silent_probe(const Command& command);
bool capturing_probe(const Command& command);
// Whole standard output, whatever the exit status. With drop_stderr the
// child's standard error is captured as well and dropped.
std::string text_capture(const Command& command, bool drop_stderr = false);
// Empty on exit status 0, else the command-failure text.
Failure checked_run(const Command& command, CheckedBase base = CheckedBase::Plain);

// `sudo tee FILE` / `sudo tee -a FILE` with the text on standard input.
// Run with umask 077, so a file they create is never readable by others.
//
// A relative name is a file of the working directory, which other users may
// share: right before the write the name is looked at (without following
// it), and the write is refused unless it is missing or a regular file of
// this user or root, with no other hard link and no access for others.
// The unchecked forms then run nothing and give false; the checked write
// fails with the reason.
bool privileged_write(const std::string& file, const std::string& text);
Failure checked_privileged_write(const std::string& file, const std::string& text);
bool privileged_append(const std::string& file, const std::string& text);

// Why a privileged write to `file` would be refused ("Refusing to write
// through a symbolic link." ...), or nullopt when it may go ahead.
std::optional<std::string> write_refusal(const std::string& file);

// Searches the program's own PATH for an executable regular file.
bool path_lookup(const std::string& name);

// Runs `sleep N` (no sudo) as a plain run.
void wait_seconds(int seconds);

// "Command '['sudo', 'chmod', '600', 'ToKavro.ovpn']' returned non-zero exit status 1."
std::string failure_text_for_status(const Command& command, int status);
// "Command '[...]' died with SIGTERM (15)."
std::string failure_text_for_signal(const Command& command, int signal_number);

}  // namespace tamblix::runner
