/*
 * Parses the command line with getopt_long into an Options value, worded like a common argument
 * parser: either a help text, or usage followed by "prog: error: ..." for the fault found. A
 * missing value and a bad -t or -P value fail at once. Stray words, unknown options and anything
 * after "--" are gathered and reported together after the scan. -h returns the help as soon as it
 * is met, even if later words are faulty.
 */
#include "shell/options.h"

#include <getopt.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tamblix {
namespace {

constexpr const char* kDescription = "Norvane Tamblix client with GUI/CLI";
constexpr std::array<const char*, 4> kTypes = {"Auto", "WireGuard", "OpenVPN", "IPsec"};

// These codes lie above any char value, so a long-only option can never clash with a short letter.
enum LongOnly { kCli = 1000, kDebug };

// "-" first: stray words come back in place as code 1, whatever
// POSIXLY_CORRECT says; ":" next: getopt stays silent and we word the faults.
constexpr const char* kShortOptions = "-:s:u:p:t:fdP:h";
const option kLongOptions[] = {
    {"cli", no_argument, nullptr, kCli},
    {"debug", no_argument, nullptr, kDebug},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

std::string program_name(const std::vector<std::string>& args) {
  if (args.empty() || args[0].empty()) return "tamblix-client";
  size_t slash = args[0].rfind('/');
  std::string name = slash == std::string::npos ? args[0] : args[0].substr(slash + 1);
  return name.empty() ? "tamblix-client" : name;
}

std::string usage(const std::string& prog) {
  // Continuation lines line up under "[-h]": "usage: " is 7 columns, plus the name, plus one
  // blank, which gives prog.size() + 8.
  std::string indent(prog.size() + 8, ' ');
  return "usage: " + prog + " [-h] [-s VSERVERPORT] [-u USERNAME] [-p PASSWORD]\n" + indent +
         "[-t {Auto,WireGuard,OpenVPN,IPsec}] [-f] [-d] [--cli]\n" + indent + "[-P PORT] [--debug]\n";
}

std::string help(const std::string& prog) {
  return usage(prog) + "\n" + kDescription +
         "\n"
         "\n"
         "options:\n"
         "  -h, --help            show this help message and exit\n"
         "  -s VSERVERPORT        IP/DomainName\n"
         "  -u USERNAME           UserName\n"
         "  -p PASSWORD           Password\n"
         "  -t {Auto,WireGuard,OpenVPN,IPsec}\n"
         "                        Preferred VPN type (default: Auto)\n"
         "  -f                    Use default route\n"
         "  -d                    Disconnect VPN\n"
         "  --cli                 Run in CLI mode\n"
         "  -P PORT               Specify connection port (default: 443)\n"
         "  --debug               Enable debug mode\n";
}

// A word that a common parser takes as a value although it starts with
// "-": a negative number ("-5", "-.5", "-1.5"), a lone "-", or one with a blank.
bool dash_word_is_value(const std::string& word) {
  // A lone "-" counts as a value, and so does any word with a blank, such as "-a b".
  if (word.size() <= 1 || word.find(' ') != std::string::npos) return true;
  size_t i = 1;
  size_t digits_before = 0;
  while (i < word.size() && word[i] >= '0' && word[i] <= '9') ++i, ++digits_before;
  // Example: for "-5" the scan reaches the end after one digit, so it is a value; "-x" stops at
  // 'x', which is not '.', so it is an option.
  if (i == word.size()) return digits_before > 0;
  if (word[i] != '.') return false;
  ++i;
  size_t digits_after = 0;
  while (i < word.size() && word[i] >= '0' && word[i] <= '9') ++i, ++digits_after;
  // "-.5" has no digit before the dot but one after it, so it is a value; "-5." has no digit after
  // the dot, so it is not.
  return i == word.size() && digits_after > 0;
}

// Signed decimal whole number within long long.
bool parse_port(const std::string& text, long long& port) {
  // One leading sign is allowed, so "-1" and "+443" both parse; no port range is checked here.
  size_t start = text.size() > 0 && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (start == text.size()) return false;
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 10);
  // The digit loop has already rejected blanks and trailing text, so strtoll is left to catch
  // overflow, e.g. twenty 9s give ERANGE.
  if (errno == ERANGE || end != text.c_str() + text.size()) return false;
  port = value;
  return true;
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

ParseResult parse_options(const std::vector<std::string>& args) {
  const std::string prog = program_name(args);
  ParseResult result;
  auto fail = [&](const std::string& fault) {
    result.kind = ParseResult::Kind::Error;
    result.text = usage(prog) + prog + ": error: " + fault + "\n";
    return result;
  };

  // getopt permutes and keeps pointers into argv: give it copies it may own.
  std::vector<std::string> words = args.empty() ? std::vector<std::string>{prog} : args;
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  std::vector<std::string> unrecognized;
  Options& options = result.options;
  // In glibc, optind 0 also makes getopt re-read the option string, so the leading "-" and ":"
  // take effect on every call.
  optind = 0;  // full re-initialisation of getopt's hidden state
  opterr = 0;
  while (true) {
    int long_index = -1;
    int code = getopt_long(argc, argv.data(), kShortOptions, kLongOptions, &long_index);
    if (code == -1) break;
    // Code 1 comes from the leading "-" in kShortOptions: a word that is not an option arrives
    // here, with optarg pointing at it.
    if (code == 1) {
      unrecognized.emplace_back(optarg);
      continue;
    }
    if (code == '?') {
      // optopt is the unknown short letter; for a long option, the word itself.
      if (optopt != 0 && optopt != kCli && optopt != kDebug && optopt != 'h') {
        unrecognized.push_back(std::string("-") + static_cast<char>(optopt));
      } else {
        std::string word = argv[optind - 1];
        size_t equals = word.find('=');
        // Example: "--cli=x" fails with "argument --cli: ignored explicit argument 'x'", while
        // "--nope" only joins the unrecognized list.
        if (optopt != 0 && equals != std::string::npos) {
          return fail("argument " + word.substr(0, equals) + ": ignored explicit argument " +
                      quoted(word.substr(equals + 1)));
        }
        unrecognized.push_back(word);
      }
      continue;
    }
    if (code == ':') return fail(std::string("argument -") + static_cast<char>(optopt) + ": expected one argument");

    std::string value;
    if (optarg) {
      value = optarg;
      // getopt takes the next word whatever it looks like; a common parser
      // treats an option-like word there as a missing value.
      bool separate = optarg == argv[optind - 1];
      // Example: "-s -u" fails as a missing value for -s, while "-P -5" keeps "-5" as the value
      // and parse_port then accepts it.
      if (separate && !value.empty() && value[0] == '-' && !dash_word_is_value(value))
        return fail(std::string("argument -") + static_cast<char>(code) + ": expected one argument");
    }
    switch (code) {
      case 's':
        options.VServerPort = value;
        break;
      case 'u':
        options.username = value;
        break;
      case 'p':
        options.password = value;
        break;
      case 't': {
        bool known = false;
        for (const char* type : kTypes) known = known || value == type;
        if (!known)
          return fail("argument -t: invalid choice: " + quoted(value) +
                      " (choose from 'Auto', 'WireGuard', 'OpenVPN', 'IPsec')");
        options.PREFER_TYPE = value;
        break;
      }
      case 'f':
        options.IS_DEFAULT_ROUTE = true;
        break;
      case 'd':
        options.disconnect = true;
        break;
      case 'P':
        if (!parse_port(value, options.port)) return fail("argument -P: invalid int value: " + quoted(value));
        break;
      case kCli:
        options.cli = true;
        break;
      case kDebug:
        options.debug = true;
        break;
      case 'h':
        result.kind = ParseResult::Kind::Help;
        result.text = help(prog);
        return result;
      default:
        break;
    }
  }
  // Whatever follows "--" is a stray word too.
  for (int i = optind; i < argc; ++i) unrecognized.emplace_back(argv[i]);
  if (!unrecognized.empty()) {
    std::string list;
    for (const auto& word : unrecognized) list += (list.empty() ? "" : " ") + word;
    return fail("unrecognized arguments: " + list);
  }
  return result;
}

}  // namespace tamblix
