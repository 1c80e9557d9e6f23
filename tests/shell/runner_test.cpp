// The command runner against real children: run modes, failure texts,
// privileged writes through the stand-in sudo, PATH lookup, threads.
#include "shell/runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_system.h"
#include "stdio_capture.h"

namespace tamblix::runner {
namespace {

using test::FakeSystem;
using test::StdioCapture;

// Absolute path, so the children do not depend on PATH lookup or on what FakeSystem puts on PATH.
const std::string kPython = "/usr/bin/python3";

// A child that writes "OUT" and "ERR" to its two streams and ends with 3.
Command noisy_child() {
  // The doubled backslashes reach Python as "\n" escapes, so each stream gets one line ending in a
  // newline.
  return {kPython, "-c", "import sys; sys.stdout.write('OUT\\n'); sys.stderr.write('ERR\\n'); sys.exit(3)"};
}

// Returns the permission bits only, or 0 when stat fails. A missing file therefore fails any 0600
// comparison.
mode_t file_mode(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

void write_file(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path, std::ios::binary) << text;
  chmod(path.c_str(), mode);
}

// Each mode runs noisy_child with the test's own stdout and stderr captured. The returned value
// and what leaked to each stream are compared separately.
TEST(RunnerModes, ConnectStreamsAsEachModeSays) {
  struct Case {
    const char* name;
    std::string (*run)(const Command&);
    std::string result;  // what the mode gives the caller
    std::string own_out;
    std::string own_err;
  };
  // Per row: result is what the caller receives, own_out and own_err are what passed through to
  // this process. For example, text capture returns "OUT\n" while "ERR\n" still reaches stderr.
  const Case cases[] = {
      {"plain run", [](const Command& c) { plain_run(c); return std::string(); }, "", "OUT\n", "ERR\n"},
      {"errors discarded", [](const Command& c) { run_errors_discarded(c); return std::string(); }, "", "OUT\n",
       ""},
      {"silent probe", [](const Command& c) { return std::string(silent_probe(c) ? "ok" : "fail"); }, "fail", "",
       ""},
      {"capturing probe", [](const Command& c) { return std::string(capturing_probe(c) ? "ok" : "fail"); },
       "fail", "", ""},
      {"text capture", [](const Command& c) { return text_capture(c); }, "OUT\n", "", "ERR\n"},
      {"text capture, stderr dropped", [](const Command& c) { return text_capture(c, true); }, "OUT\n", "", ""},
      {"checked plain", [](const Command& c) { return checked_run(c).value_or("none"); },
       failure_text_for_status(noisy_child(), 3), "OUT\n", "ERR\n"},
      {"checked, outputs discarded",
       [](const Command& c) { return checked_run(c, CheckedBase::OutputsDiscarded).value_or("none"); },
       failure_text_for_status(noisy_child(), 3), "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string result;
    StdioCapture stdio;
    // The capture must be in place before the child starts, or its inherited streams would escape
    // it.
    result = c.run(noisy_child());
    EXPECT_EQ(stdio.out(), c.own_out);
    EXPECT_EQ(stdio.err(), c.own_err);
    EXPECT_EQ(result, c.result);
  }
}

// A probe is true only for exit status 0, never for a nonzero status or death by a signal.
TEST(RunnerModes, ProbesSucceedOnlyOnStatusZero) {
  EXPECT_TRUE(silent_probe({"true"}));
  EXPECT_TRUE(capturing_probe({"true"}));
  EXPECT_FALSE(silent_probe({"false"}));
  EXPECT_FALSE(capturing_probe({"false"}));
  // The child kills itself with SIGTERM, so it ends by a signal and has no exit status.
  const Command killed = {kPython, "-c", "import os, signal; os.kill(os.getpid(), signal.SIGTERM)"};
  EXPECT_FALSE(silent_probe(killed));
  EXPECT_FALSE(capturing_probe(killed));
}

TEST(RunnerModes, TextCaptureKeepsOutputOfAFailingCommandByteForByte) {
  // The length 6 keeps the embedded NUL, which a plain C string would cut off.
  std::string bytes("a\0b\xff\xfe\n", 6);
  // The child exits with 1, yet text_capture still returns every byte it wrote, including NUL and
  // non-UTF-8 bytes.
  EXPECT_EQ(text_capture({kPython, "-c", "import sys; sys.stdout.buffer.write(b'a\\0b\\xff\\xfe\\n'); sys.exit(1)"}),
            bytes);
  // A failing command with no output yields an empty string.
  EXPECT_EQ(text_capture({"false"}), "");
}

TEST(RunnerModes, CapturingProbeDrainsBothStreamsWithoutStalling) {
  // Far more than a pipe holds, on both streams, interleaved.
  const Command flood = {kPython, "-c",
                         "import sys\n"
                         "for i in range(200):\n"
                         "    sys.stdout.write('o' * 8192); sys.stderr.write('e' * 8192)\n"};
  // Each stream carries 200 × 8192 = 1638400 bytes. A reader that drained one pipe before the
  // other would leave the child blocked on the full one, and the call would never return.
  EXPECT_TRUE(capturing_probe(flood));
  // With stderr dropped, all 1638400 stdout bytes must still arrive.
  EXPECT_EQ(text_capture(flood, true).size(), 200u * 8192u);
}

TEST(RunnerModes, WordsReachTheChildUnchanged) {
  // The words reach the child's argv directly, with no shell in between. "$HOME", backquotes and
  // "; rm -rf /" stay literal, and the empty word shows as "||".
  const Command echo_words = {kPython, "-c", "import sys; print('|'.join(sys.argv[1:]))",
                              "a b", "$HOME", "`x`", "'q'", "\"d\"", "; rm -rf /", "", "*"};
  EXPECT_EQ(text_capture(echo_words), "a b|$HOME|`x`|'q'|\"d\"|; rm -rf /||*\n");
}

TEST(RunnerFailureText, RendersWordsStatusAndSignal) {
  // The words appear in Python list notation, each in single quotes, followed by the exit status.
  EXPECT_EQ(failure_text_for_status({"sudo", "chmod", "600", "ToKavro.ovpn"}, 1),
            "Command '['sudo', 'chmod', '600', 'ToKavro.ovpn']' returned non-zero exit status 1.");
  EXPECT_EQ(failure_text_for_status({"sudo", "ip", "route", "add", "10.1.0.0/16", "dev", "ToKavroOV"}, 2),
            "Command '['sudo', 'ip', 'route', 'add', '10.1.0.0/16', 'dev', 'ToKavroOV']' returned non-zero exit "
            "status 2.");
  EXPECT_EQ(failure_text_for_signal({"sudo", "x"}, SIGTERM), "Command '['sudo', 'x']' died with SIGTERM (15).");
  EXPECT_EQ(failure_text_for_signal({"sudo", "x"}, SIGKILL), "Command '['sudo', 'x']' died with SIGKILL (9).");
  // A word with a quote stays readable and unambiguous.
  EXPECT_EQ(failure_text_for_status({"it's", "a\\b", "say \"hi\" 'x'"}, 4),
            "Command '[\"it's\", 'a\\\\b', 'say \"hi\" \\'x\\'']' returned non-zero exit status 4.");
}

// Checked runs of real processes must give the same texts that failure_text_for_status and
// failure_text_for_signal build.
TEST(RunnerFailureText, CheckedRunsOfRealChildren) {
  FakeSystem system;
  system.enter();
  // The scenario makes the chmod and ip route commands end with 1 and 2. The third command, not
  // named here, ends with 0 and yields std::nullopt.
  system.set_scenario(
      "when chmod 600 ToKavro.ovpn\n  exit 1\n"
      "when ip route add 10.1.0.0/16 dev ToKavroOV\n  exit 2\n");
  EXPECT_EQ(checked_run({"sudo", "chmod", "600", "ToKavro.ovpn"}),
            "Command '['sudo', 'chmod', '600', 'ToKavro.ovpn']' returned non-zero exit status 1.");
  EXPECT_EQ(checked_run({"sudo", "ip", "route", "add", "10.1.0.0/16", "dev", "ToKavroOV"}),
            "Command '['sudo', 'ip', 'route', 'add', '10.1.0.0/16', 'dev', 'ToKavroOV']' returned non-zero exit "
            "status 2.");
  EXPECT_EQ(checked_run({"sudo", "ip", "link", "set", "up", "dev", "ToKavroWG"}), std::nullopt);
  // A failing command is still recorded. Each entry is the words of one command joined by spaces.
  EXPECT_EQ(system.journal_lines(),
            (std::vector<std::string>{"sudo chmod 600 ToKavro.ovpn", "sudo ip route add 10.1.0.0/16 dev ToKavroOV",
                                      "sudo ip link set up dev ToKavroWG"}));

  const Command killed = {kPython, "-c", "import os, signal; os.kill(os.getpid(), signal.SIGTERM)"};
  EXPECT_EQ(checked_run(killed), failure_text_for_signal(killed, SIGTERM));
  // Discarding the outputs does not change the failure text for a signal.
  EXPECT_EQ(checked_run(killed, CheckedBase::OutputsDiscarded), failure_text_for_signal(killed, SIGTERM));
}

TEST(RunnerNotStarted, MissingOrBrokenProgramIsAFailedCommand) {
  FakeSystem system;
  system.enter();
  // Executable but not a valid program, so exec itself fails with ENOEXEC.
  write_file(system.dir() + "/not-a-program", "\x7f" "ELF but not really", 0755);
  // Not executable, so the PATH search passes over it even though it lies in .fake-stubs.
  write_file(system.dir() + "/.fake-stubs/no-exec-bit", "#!/bin/sh\n", 0644);
  struct Case {
    Command command;
    std::string reason;
  };
  const Case cases[] = {
      {{"tamblix-no-such-tool", "x"}, "No such file or directory"},
      {{"no-exec-bit"}, "No such file or directory"},  // skipped by the search, as execvp does
      {{"./not-a-program"}, "Exec format error"},      // found, exec itself fails
      {{system.dir() + "/missing/tool"}, "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command[0]);
    // Rebuilds the expected word list. Only the first case has a second word, "x".
    std::string words = "'" + c.command[0] + "'";
    if (c.command.size() > 1) words += ", 'x'";
    EXPECT_EQ(checked_run(c.command), "Command '[" + words + "]' could not be started: " + c.reason + ".");
    EXPECT_FALSE(silent_probe(c.command));
    EXPECT_FALSE(capturing_probe(c.command));
    EXPECT_EQ(text_capture(c.command, true), "");
    // plain_run reports nothing. It only has to return.
    plain_run(c.command);
  }
}

TEST(RunnerNotStarted, NoSudoOnPathMeansFailedCommandsAndTheProgramGoesOn) {
  FakeSystem system;
  system.enter();
  // With only .fake-stubs on PATH, sudo cannot be found.
  setenv("PATH", (system.dir() + "/.fake-stubs").c_str(), 1);  // restored by FakeSystem
  EXPECT_EQ(checked_run({"sudo", "ip", "link"}),
            "Command '['sudo', 'ip', 'link']' could not be started: No such file or directory.");
  EXPECT_EQ(checked_privileged_write("f.txt", "x"),
            "Command '['sudo', 'tee', 'f.txt']' could not be started: No such file or directory.");
  // These calls have no result to check. The test only needs them to return, so the program goes
  // on.
  privileged_append("f.txt", "x");
  wait_seconds(1);
  // A command that never started gives empty captured text.
  EXPECT_EQ(text_capture({"sudo", "dpkg", "-l"}, true), "");
}

class RunnerPrivilegedWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    system.enter();
    // Under 022, new files would be world-readable. The 0600 checks below therefore show that the
    // runner creates files with its own mask.
    old_umask = umask(022);  // the ordinary user's mask: files would be world-readable
  }
  void TearDown() override { umask(old_umask); }
  FakeSystem system;
  mode_t old_umask = 0;
};

TEST_F(RunnerPrivilegedWrite, TextLandsByteForByteAndOwnerOnlyFromCreation) {
  // Shell-special text, lines that look like here-document markers and no final newline. Any shell
  // quoting or here-document would alter some of it.
  const std::string tricky =
      "a=$HOME `id` \\n \\\\ 'single' \"double\"\n"
      "EOF\n"
      "<<EOF\n"
      "tab\there; $(reboot)\n"
      "no final line end";
  struct Case {
    std::string file;
    std::string text;
  };
  const Case cases[] = {{"ToKavro.conf", tricky}, {"empty.key", ""}, {"./ToKavro.pem", "line\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    privileged_write(c.file, c.text);
    // Relative names land in the working directory; created under umask
    // 077, so the mode is 600 before any chmod runs.
    EXPECT_EQ(system.read_file(c.file), c.text);
    // The mode is checked on the file's full path inside the fake working directory.
    EXPECT_EQ(file_mode(system.dir() + "/" + c.file), 0600u);
  }
  // Each journal entry holds the words after sudo, the text given on stdin and the working
  // directory.
  auto journal = system.journal();
  ASSERT_EQ(journal.size(), 3u);
  EXPECT_EQ(journal[0].argv, (std::vector<std::string>{"tee", "ToKavro.conf"}));
  EXPECT_EQ(journal[0].stdin_text, tricky);
  EXPECT_EQ(journal[0].cwd, system.dir());
}

TEST_F(RunnerPrivilegedWrite, WriteReplacesAppendAddsAndCreates) {
  // The second, shorter text must fully replace the first, with no tail of the longer one left.
  privileged_write("mywg.key", "first text that is longer\n");
  privileged_write("mywg.key", "second\n");
  EXPECT_EQ(system.read_file("mywg.key"), "second\n");

  // An absolute path resolves under system.root(), which the mode check below uses.
  privileged_append("/etc/ipsec.secrets", "one\n");  // does not exist yet: created
  privileged_append("/etc/ipsec.secrets", "two");
  EXPECT_EQ(system.read_file("/etc/ipsec.secrets"), "one\ntwo");
  EXPECT_EQ(file_mode(system.root() + "/etc/ipsec.secrets"), 0600u);
  EXPECT_EQ(system.journal_lines(),
            (std::vector<std::string>{"sudo tee mywg.key", "sudo tee mywg.key", "sudo tee -a /etc/ipsec.secrets",
                                      "sudo tee -a /etc/ipsec.secrets"}));
}

TEST_F(RunnerPrivilegedWrite, CheckedWriteReportsTeeStatus) {
  system.set_scenario("when tee ToKavro.auth\n  exit 1\n");
  EXPECT_EQ(checked_privileged_write("ToKavro.auth", "user\npass\n"),
            "Command '['sudo', 'tee', 'ToKavro.auth']' returned non-zero exit status 1.");
  EXPECT_EQ(checked_privileged_write("ToKavro.ovpn", "client\n"), std::nullopt);
  EXPECT_EQ(system.read_file("ToKavro.ovpn"), "client\n");
}

// The oversized write meets a closed pipe, and the caller must survive it with no SIGPIPE left
// pending.
TEST_F(RunnerPrivilegedWrite, ChildThatStopsReadingDoesNotKillTheCaller) {
  // A "sudo" that exits without reading: the write of a large text meets a
  // closed pipe. The caller must neither die of SIGPIPE nor find one pending.
  std::string only_true = system.dir() + "/only-true";
  mkdir(only_true.c_str(), 0755);
  // /bin/true as sudo exits 0 at once without reading its stdin.
  ASSERT_EQ(symlink("/bin/true", (only_true + "/sudo").c_str()), 0);
  setenv("PATH", only_true.c_str(), 1);
  struct sigaction dfl {}, old {};
  dfl.sa_handler = SIG_DFL;
  // Default SIGPIPE disposition, so an unguarded write to the closed pipe would kill the test
  // process. The old action is restored below.
  sigaction(SIGPIPE, &dfl, &old);

  // 4 << 20 is 4194304 bytes, far more than a pipe holds, so the write must hit the closed pipe.
  privileged_write("big", std::string(4 << 20, 'x'));
  EXPECT_EQ(checked_privileged_write("big", std::string(4 << 20, 'x')), std::nullopt);  // true ends with 0

  sigset_t pending;
  sigpending(&pending);
  // A SIGPIPE left pending would be delivered later and kill the process.
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  sigaction(SIGPIPE, &old, nullptr);
}

TEST(RunnerPathLookup, SearchesTheProgramsOwnPathForExecutableFiles) {
  FakeSystem system;
  system.enter();
  // provide_on_path makes ipsec visible on the current PATH.
  system.provide_on_path("ipsec");
  EXPECT_TRUE(path_lookup("ipsec"));

  // ipsec only in a directory that is not on PATH (like /usr/sbin for a user).
  std::string sbin = system.dir() + "/sbin";
  mkdir(sbin.c_str(), 0755);
  write_file(sbin + "/ipsec", "#!/bin/sh\n", 0755);
  mkdir((sbin + "/dir-tool").c_str(), 0755);
  write_file(sbin + "/plain-file", "x", 0644);
  // Neither directory holds ipsec, so the lookup fails. The program's own PATH is what counts, not
  // a fixed list of directories.
  setenv("PATH", (system.dir() + "/.fake-bin:/nonexistent").c_str(), 1);
  EXPECT_FALSE(path_lookup("ipsec"));
  setenv("PATH", ("/nonexistent:" + sbin).c_str(), 1);
  EXPECT_TRUE(path_lookup("ipsec"));
  // A directory or a file without the execute bit does not count as found.
  EXPECT_FALSE(path_lookup("dir-tool"));
  EXPECT_FALSE(path_lookup("plain-file"));
  EXPECT_FALSE(path_lookup(""));
  // Lookup only inspects the file system and starts no child.
  EXPECT_TRUE(system.journal().empty());  // runs nothing
}

TEST(RunnerWait, RunsSleepWithoutSudo) {
  FakeSystem system;
  system.enter();
  // wait_seconds runs sleep with the number of seconds, recorded as "sleep 3" and without sudo.
  wait_seconds(3);
  wait_seconds(2);
  EXPECT_EQ(system.journal_lines(), (std::vector<std::string>{"sleep 3", "sleep 2"}));
}

TEST(RunnerThreads, ManyThreadsRunChildrenAtOnce) {
  FakeSystem system;
  system.enter();
  constexpr int kThreads = 6;
  std::vector<std::string> captured(kThreads);
  std::vector<int> probes(kThreads, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // Each thread writes only its own slot i of captured and probes, so the threads share no
    // element.
    threads.emplace_back([i, &captured, &probes] {
      std::string file = "thread" + std::to_string(i) + ".txt";
      for (int round = 0; round < 3; ++round) {
        captured[i] = text_capture({"echo", "thread", std::to_string(i)});
        // Odd threads run true and even ones run false, so probes[i] must equal i % 2.
        probes[i] = capturing_probe({i % 2 ? "true" : "false"}) ? 1 : 0;
        // Each thread writes 100000 copies of its own letter. The read below fails if another
        // thread's text ended up in the file.
        privileged_write(file, std::string(100000, static_cast<char>('a' + i)));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(captured[i], "thread " + std::to_string(i) + "\n");
    EXPECT_EQ(probes[i], i % 2);
    EXPECT_EQ(system.read_file("thread" + std::to_string(i) + ".txt"),
              std::string(100000, static_cast<char>('a' + i)));
  }
}

TEST(RunnerDescriptors, ChildInheritsNoDescriptorBeyondTheThreeStreams) {
  // A descriptor the process opened without close-on-exec (as a library
  // might) must not reach the child either.
  int leaky = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  std::string listing = text_capture({kPython, "-c", "import os; print(sorted(os.listdir('/proc/self/fd')))"});
  close(leaky);
  // Only descriptors 0, 1 and 2 may reach the child. 3 is the directory handle listdir itself
  // opens.
  EXPECT_EQ(listing, "['0', '1', '2', '3']\n");  // 3 is listdir's own handle
}

}  // namespace
}  // namespace tamblix::runner
