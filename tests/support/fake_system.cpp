#include "fake_system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace tamblix::test {
namespace {

std::string make_temp_dir() {
  std::string pattern = "/tmp/tamblix-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

void remove_tree(const std::string& dir) {
  // Only paths under the directory prefix this file creates are removed, which keeps remove_all
  // away from any other path.
  if (dir.rfind("/tmp/tamblix-test-", 0) != 0) return;
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace

FakeSystem::FakeSystem() : dir_(make_temp_dir()) {
  bin_dir_ = dir_ + "/.fake-bin";
  stub_dir_ = dir_ + "/.fake-stubs";
  mkdir(bin_dir_.c_str(), 0755);
  mkdir(stub_dir_.c_str(), 0755);
  mkdir(root().c_str(), 0755);
  std::string support = TAMBLIX_SUPPORT_DIR;
  if (symlink((support + "/fake-sudo").c_str(), (bin_dir_ + "/sudo").c_str()) != 0 ||
      symlink((support + "/fake-sleep").c_str(), (bin_dir_ + "/sleep").c_str()) != 0)
    throw std::runtime_error("cannot link the stand-ins");
  // An empty scenario exists from the start, so a child always finds the file named in
  // FAKE_SUDO_SCENARIO.
  write_text(dir_ + "/.scenario", "");
}

FakeSystem::~FakeSystem() {
  if (entered_) {
    if (chdir(saved_cwd_.c_str()) != 0) {
    }
    for (const auto& [name, value] : saved_env_) {
      if (value == "\x01unset") unsetenv(name.c_str());
      else setenv(name.c_str(), value.c_str(), 1);
    }
  }
  remove_tree(dir_);
}

void FakeSystem::set_scenario(const std::string& text) {
  write_text(dir_ + "/.scenario", text);
  // Also deletes .scenario.used when present. The failure when it is absent is ignored.
  unlink((dir_ + "/.scenario.used").c_str());
}

void FakeSystem::provide_on_path(const std::string& name) {
  std::string path = stub_dir_ + "/" + name;
  // The stub exits 0 and prints nothing; it only needs to be found by a PATH lookup.
  write_text(path, "#!/bin/sh\nexit 0\n");
  chmod(path.c_str(), 0755);
}

std::string FakeSystem::path_value() const { return bin_dir_ + ":" + stub_dir_ + ":/usr/bin:/bin"; }

std::map<std::string, std::string> FakeSystem::environment() const {
  std::map<std::string, std::string> env;
  env["PATH"] = path_value();
  env["HOME"] = dir_;
  env["LANG"] = "C.UTF-8";
  env["FAKE_SUDO_JOURNAL"] = dir_ + "/.journal";
  env["FAKE_SUDO_SCENARIO"] = dir_ + "/.scenario";
  env["FAKE_SUDO_ROOT"] = root();
  // Each of these is copied only when set in the test process, so TLS, display and sanitizer
  // settings reach the child.
  for (const char* keep : {"SSL_CERT_FILE", "SSL_CERT_DIR", "DISPLAY", "XAUTHORITY", "ASAN_OPTIONS",
                           "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(keep)) env[keep] = value;
  }
  return env;
}

// A second call does nothing. Each variable's old value is saved before being overwritten, with
// "\x01unset" marking a variable that was absent so the destructor unsets it rather than setting
// it to empty.
void FakeSystem::enter() {
  if (entered_) return;
  entered_ = true;
  char buffer[4096];
  // If the current directory cannot be read, "/" is restored instead.
  saved_cwd_ = getcwd(buffer, sizeof buffer) ? buffer : "/";
  for (const auto& [name, value] : environment()) {
    const char* old = std::getenv(name.c_str());
    saved_env_[name] = old ? old : "\x01unset";
    setenv(name.c_str(), value.c_str(), 1);
  }
  if (chdir(dir_.c_str()) != 0) throw std::runtime_error("chdir failed");
}

// Each line must be one JSON object with tool, argv, stdin and cwd; otherwise parse or at throws.
// With no journal file yet, the result is empty.
std::vector<JournalEntry> FakeSystem::journal() const {
  std::vector<JournalEntry> entries;
  std::ifstream in(dir_ + "/.journal");
  std::string line;
  while (std::getline(in, line)) {
    auto json = nlohmann::json::parse(line);
    JournalEntry entry;
    entry.tool = json.at("tool").get<std::string>();
    entry.argv = json.at("argv").get<std::vector<std::string>>();
    entry.stdin_text = json.at("stdin").get<std::string>();
    entry.cwd = json.at("cwd").get<std::string>();
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<std::string> FakeSystem::journal_lines() const {
  std::vector<std::string> lines;
  for (const auto& entry : journal()) {
    std::string line = entry.tool;
    for (const auto& word : entry.argv) line += " " + word;
    lines.push_back(line);
  }
  return lines;
}

std::string FakeSystem::read_file(const std::string& name) const {
  // A name starting with '/' is read under root(), so "/etc/x" becomes dir/fake-root/etc/x. Any
  // other name is relative to dir(). A missing file reads as an empty string.
  std::string path = name.rfind('/', 0) == 0 ? root() + name : dir_ + "/" + name;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace tamblix::test
