// A fast stand-in for sudo, for tests that run the set-ups hundreds of
// times: tee, chmod and cp run for real (an absolute path among their words
// is moved below $FAKE_SUDO_ROOT, as fake-sudo does); every other tool
// succeeds at once without running. Nothing is recorded.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void make_parents(const std::string& path) {
  for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    if (mkdir(path.substr(0, at).c_str(), 0755) != 0 && errno != EEXIST) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  const std::string tool = argv[1];
  if (tool != "tee" && tool != "chmod" && tool != "cp") return 0;
  const char* root = std::getenv("FAKE_SUDO_ROOT");
  std::vector<std::string> words = {"/usr/bin/" + tool};
  for (int i = 2; i < argc; ++i) {
    std::string word = argv[i];
    if (!word.empty() && word[0] == '/') {
      if (root == nullptr || *root == '\0') {
        std::fprintf(stderr, "quick-sudo: refusing absolute path without FAKE_SUDO_ROOT: %s\n", word.c_str());
        return 1;
      }
      word = root + word;
      make_parents(word);
    }
    words.push_back(word);
  }
  std::vector<char*> args;
  for (auto& word : words) args.push_back(word.data());
  args.push_back(nullptr);
  execv(args[0], args.data());
  std::perror("quick-sudo");
  return 127;
}
