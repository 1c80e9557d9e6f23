// A privileged write of a working-directory file refuses whatever another
// user could have planted under that name beforehand, right before the
// write: the checked write fails with the reason, the unchecked forms run
// nothing. Files the program made itself, and system files, are written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "fake_system.h"
#include "shell/runner.h"
#include "spare_user.h"

namespace tamblix::runner {
namespace {

using test::FakeSystem;

// The exact refusal texts, compared with both write_refusal and checked_privileged_write.
const std::string kLink = "Refusing to write through a symbolic link.";
const std::string kNotRegular = "Refusing to write to something that is not a regular file.";
const std::string kOtherUser = "Refusing to write to a file of another user.";
const std::string kHardLink = "Refusing to write to a file with other hard links.";
const std::string kOpen = "Refusing to write to a file that other users can open.";

// chmod after writing makes the mode exact, whatever the umask is.
void write_file(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path, std::ios::binary) << text;
  chmod(path.c_str(), mode);
}

// Reads the whole file as bytes. A missing file gives an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One thing that may lie under the target name before the write, with the refusal it must cause.
struct Plant {
  const char* name;
  // Plants ToKavro.conf in the working directory; `victim` is a file
  // elsewhere that holds "precious\n".
  std::function<void(const std::string& dir, const std::string& victim)> plant;
  // std::nullopt means the write must go through.
  std::optional<std::string> refusal;
  // chown to another user needs root, so this plant is skipped for other users.
  bool needs_root = false;
};

TEST(PlantedFiles, AreRefusedRightBeforeTheWrite) {
  const Plant plants[] = {
      {"nothing there", [](const std::string&, const std::string&) {}, std::nullopt},
      {"our own file from an earlier run",
       [](const std::string& dir, const std::string&) { write_file(dir + "/ToKavro.conf", "old\n", 0600); },
       std::nullopt},
      {"a link to a file elsewhere",
       [](const std::string& dir, const std::string& victim) {
         ASSERT_EQ(symlink(victim.c_str(), (dir + "/ToKavro.conf").c_str()), 0);
       },
       kLink},
      {"a dangling link (it would create its target)",
       [](const std::string& dir, const std::string& victim) {
         ASSERT_EQ(symlink((victim + ".new").c_str(), (dir + "/ToKavro.conf").c_str()), 0);
       },
       kLink},
      // tee would wait for a reader for ever.
      {"a FIFO",
       [](const std::string& dir, const std::string&) { ASSERT_EQ(mkfifo((dir + "/ToKavro.conf").c_str(), 0666), 0); },
       kNotRegular},
      {"a directory",
       [](const std::string& dir, const std::string&) { ASSERT_EQ(mkdir((dir + "/ToKavro.conf").c_str(), 0777), 0); },
       kNotRegular},
      {"a hard link to a file elsewhere",
       [](const std::string& dir, const std::string& victim) {
         ASSERT_EQ(link(victim.c_str(), (dir + "/ToKavro.conf").c_str()), 0);
       },
       kHardLink},
      {"a file that others can read",
       [](const std::string& dir, const std::string&) { write_file(dir + "/ToKavro.conf", "old\n", 0644); }, kOpen},
      {"a file that others can write",
       [](const std::string& dir, const std::string&) { write_file(dir + "/ToKavro.conf", "old\n", 0620); }, kOpen},
      {"a file of another user",
       [](const std::string& dir, const std::string&) {
         write_file(dir + "/ToKavro.conf", "old\n", 0600);
         ASSERT_EQ(chown((dir + "/ToKavro.conf").c_str(), test::spare_uid(), test::spare_uid()), 0);
       },
       kOtherUser, true},
  };
  using Write = std::function<std::optional<std::string>(const std::string&, const std::string&)>;
  // The unchecked forms only report success as a bool. That is mapped to "refused", so one
  // comparison covers all three forms.
  const std::pair<const char*, Write> writes[] = {
      {"checked write", [](const std::string& f, const std::string& t) { return checked_privileged_write(f, t); }},
      {"write",
       [](const std::string& f, const std::string& t) {
         return privileged_write(f, t) ? std::nullopt : std::optional<std::string>("refused");
       }},
      {"append",
       [](const std::string& f, const std::string& t) {
         return privileged_append(f, t) ? std::nullopt : std::optional<std::string>("refused");
       }},
  };
  // Each plant is tried with each write form and with the name both bare and with a "./" prefix.
  for (const Plant& p : plants) {
    if (p.needs_root && geteuid() != 0) continue;
    for (const auto& [how, write] : writes) {
      for (const char* name : {"ToKavro.conf", "./ToKavro.conf"}) {
        SCOPED_TRACE(std::string(p.name) + ", " + how + ", " + name);
        // A fresh FakeSystem for each combination, so files and journal entries never carry over
        // between runs.
        FakeSystem system;
        system.enter();
        // The victim lies outside the working directory. Every run checks that it still holds
        // "precious\n".
        const std::string victim = system.dir() + "/elsewhere/shadow";
        mkdir((system.dir() + "/elsewhere").c_str(), 0700);
        write_file(victim, "precious\n", 0600);
        p.plant(system.dir(), victim);

        // write_refusal alone must give the same verdict that the write then acts on.
        EXPECT_EQ(write_refusal(name), p.refusal);
        const std::optional<std::string> result = write(name, "secret\n");

        if (p.refusal) {
          // Only the checked write returns the reason text. The others just report failure.
          EXPECT_EQ(result, std::string(how) == "checked write" ? *p.refusal : "refused");
          EXPECT_TRUE(system.journal().empty()) << "tee never ran";
        } else {
          EXPECT_EQ(result, std::nullopt);
          // A write that goes through leaves exactly one journal entry, the tee that wrote the
          // file.
          EXPECT_EQ(system.journal_lines().size(), 1u);
          EXPECT_NE(read_file(system.dir() + "/ToKavro.conf").find("secret\n"), std::string::npos);
        }
        EXPECT_EQ(read_file(victim), "precious\n");
        // The dangling link must not have created its target.
        EXPECT_FALSE(std::ifstream(victim + ".new").good());
      }
    }
  }
}

// /etc/ipsec.secrets and the like lie in root's own directories.
TEST(PlantedFiles, SystemFilesAreNotExamined) {
  // Paths outside the working directory get no refusal, even though /dev/null is not a regular
  // file.
  EXPECT_EQ(write_refusal("/etc/ipsec.secrets"), std::nullopt);
  EXPECT_EQ(write_refusal("/dev/null"), std::nullopt);
}

}  // namespace
}  // namespace tamblix::runner
