// A throw-away system for tests: a temporary working directory, the
// stand-in sudo and sleep first on PATH, a scenario, and the journal of
// every command they were given.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tamblix::test {

struct JournalEntry {
  std::string tool;               // "sudo" or "sleep"
  std::vector<std::string> argv;  // the words after sudo (or sleep's words)
  std::string stdin_text;         // what tee read
  std::string cwd;
};

class FakeSystem {
 public:
  FakeSystem();
  ~FakeSystem();
  FakeSystem(const FakeSystem&) = delete;
  FakeSystem& operator=(const FakeSystem&) = delete;

  // The scenario text (see tests/support/fake-sudo).
  void set_scenario(const std::string& text);
  // Puts an executable stub NAME on PATH (e.g. "ipsec", so a PATH lookup finds it).
  void provide_on_path(const std::string& name);

  // Working directory for the code under test; /etc/... of pass-through
  // tools lands under root().
  const std::string& dir() const { return dir_; }
  std::string root() const { return dir_ + "/fake-root"; }
  std::string path_value() const;  // PATH with the stand-ins first, /usr/sbin left out

  // Environment for a child process (PATH, journal, scenario, root, HOME).
  std::map<std::string, std::string> environment() const;
  // For in-process tests: sets the variables in this process and chdir()s
  // into dir(); the destructor restores both.
  void enter();

  std::vector<JournalEntry> journal() const;
  // Each entry as "sudo ip a show ToKavroWG" / "sleep 3".
  std::vector<std::string> journal_lines() const;
  std::string read_file(const std::string& relative_or_rooted) const;

 private:
  std::string dir_;
  std::string bin_dir_;
  std::string stub_dir_;
  bool entered_ = false;
  std::string saved_cwd_;
  std::map<std::string, std::string> saved_env_;
};

}  // namespace tamblix::test
