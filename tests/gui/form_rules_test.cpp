// The window's rules as plain values: white space, the loose e-mail test,
// the port field, the subnet check and the button looks.
#include <gtest/gtest.h>

#include "gui/form_rules.h"
#include "gui/more_route_window.h"

namespace tamblix::gui {
namespace {

// Besides ASCII white space, the separators 0x1c to 0x1f and Unicode spaces in UTF-8 are stripped
// from both ends; other characters, invalid bytes and NUL stay. The NUL case is built with an
// explicit length so that the NUL is not cut off.
TEST(GuiFormRulesTest, TrimWhiteSpaceAsPythonStripDoes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"   ", ""},
      {" \t\r\n\v\f10.0.0.0/8 \n", "10.0.0.0/8"},
      {"\x1c\x1f" "a b" "\x1d", "a b"},
      {"\xc2\xa0" "x" "\xe3\x80\x80", "x"},          // no-break space, ideographic space
      {"\xe2\x80\x83" "x y" "\xe2\x80\xa8", "x y"},  // em space, line separator
      {"\xc2\xa1" "x", "\xc2\xa1" "x"},              // inverted exclamation mark is no space
      {"x\xff ", "x\xff"},                           // invalid bytes are kept
      {std::string("\0 x", 3), std::string("\0 x", 3)},
  };
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(trim_white_space(text), trimmed) << text;
}

// By these cases an '@' and a '.' anywhere are enough: their order and the parts around them are
// not checked, and surrounding spaces are ignored.
TEST(GuiFormRulesTest, LooseEmailTest) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"bob@example.com", true}, {" bob@example.com ", true}, {"a.b@c", true}, {".@", true},
      {"bob@example.", true},    {"bob@example", false},      {"bob.example", false}, {"", false},
      {"alice", false},
  };
  for (const auto& [text, email] : cases) EXPECT_EQ(looks_like_email(text), email) << text;
}

// Trimmed text made of an optional sign and decimal digits is taken as is, with no range check
// ("-1", "0"); leading zeros stay decimal, so "070" gives 70. Anything else, including a number
// too large to hold, gives 443.
TEST(GuiFormRulesTest, PortField) {
  const std::vector<std::pair<const char*, long long>> cases = {
      {"443", 443},   {"8443", 8443},      {" 10443 ", 10443}, {"\t22\n", 22},   {"+80", 80},
      {"-1", -1},     {"0", 0},            {"", 443},          {"  ", 443},      {"84x3", 443},
      {"4 43", 443},  {"0x1bb", 443},      {"1e3", 443},       {"+", 443},       {"12.0", 443},
      {"99999999999999999999", 443},       {"070", 70},
  };
  for (const auto& [text, port] : cases) EXPECT_EQ(parse_port_field(text), port) << text;
}

// Four dotted parts of 0 to 255 with leading zeros allowed, then a prefix of 0 to 32 without a
// leading zero; only ASCII digits count and nothing is trimmed. The free function and the window's
// static check must agree on every case.
TEST(GuiFormRulesTest, SubnetCheck) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"10.0.0.0/8", true},
      {"192.168.1.5/24", true},
      {"010.001.0.0/16", true},
      {"1.2.3.4/0", true},
      {"0.0.0.0/0", true},
      {"255.255.255.255/32", true},
      {"1.2.3.4/30", true},
      {"256.0.0.0/8", false},
      {"1.256.3.4/8", false},
      {"1.2.3.999/8", false},
      {"1.2.3/24", false},
      {"1.2.3.4", false},
      {"1.2.3.4/33", false},
      {"1.2.3.4/08", false},
      {"1.2.3.4/", false},
      {"", false},
      {"1.2.3.4.5/8", false},
      {"1234.1.1.1/8", false},
      {" 10.0.0.0/8", false},  // trimming is the caller's work
      {"10.0.0.0/8\n", false},
      {"a.b.c.d/8", false},
      {"\xd9\xa1.2.3.4/8", false},  // Arabic-Indic digit one
      {"1.2.3.4/24/", false},
  };
  for (const auto& [text, valid] : cases) {
    EXPECT_EQ(validate_subnet(text), valid) << text;
    EXPECT_EQ(MoreRouteWindow::validate_subnet(text), valid) << text;
  }
}

// Each button state maps to one fixed pair of text and ttk style name.
TEST(GuiFormRulesTest, ButtonLooks) {
  EXPECT_EQ(connection_look(true), (ButtonLook{"Disconnect", "Disconnect.TButton"}));
  EXPECT_EQ(connection_look(false), (ButtonLook{"Connect", "InitialConnect.TButton"}));
  EXPECT_EQ(connecting_look(), (ButtonLook{"Connecting...", "Grey.TButton"}));
  EXPECT_EQ(login_code_look(), (ButtonLook{"Get Login Code", "DisabledConnect.TButton"}));
}

// The connection name must appear with its exact case; the state that follows it does not matter.
TEST(GuiFormRulesTest, IpsecStatusNamesOurConnectionInAnyState) {
  EXPECT_TRUE(ipsec_status_names_connection("ToKavroIPsec[1]: ESTABLISHED 3 seconds ago"));
  EXPECT_TRUE(ipsec_status_names_connection("Connections:\n ToKavroIPsec:  %any...1.2.3.4  IKEv2\n"));
  EXPECT_FALSE(ipsec_status_names_connection("Security Associations (0 up, 0 connecting):\n  none\n"));
  EXPECT_FALSE(ipsec_status_names_connection("tokavroipsec"));
  EXPECT_FALSE(ipsec_status_names_connection(""));
}

}  // namespace
}  // namespace tamblix::gui
