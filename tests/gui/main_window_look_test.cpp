// The main window as built: title, theme, styles, widgets and their
// placement, read back from the real Tk.
#include <gtest/gtest.h>

#include "window_fixture.h"

namespace tamblix::test {
namespace {

namespace p = main_paths;

class MainWindowLookTest : public WindowTest {};

struct Fact {
  std::vector<std::string> command;  // a Tk command; its result is compared
  // Compared with the exact string Tk returns, so lists come back in Tk's quoting, e.g. a font
  // family with spaces inside braces.
  std::string expected;
};

TEST_F(MainWindowLookTest, WindowThemeAndStyles) {
  open();
  // Style options read back as Tk strings: padding "25 2" is horizontal then vertical, and a map
  // reads as state and value pairs such as "active #C0C0C0".
  const std::vector<Fact> facts = {
      {{"wm", "title", "."}, "Norvane Tamblix Client V1.0"},
      {{".", "cget", "-background"}, "#E9EFF1"},
      {{"ttk::style", "theme", "use"}, "clam"},
      {{"ttk::style", "configure", ".", "-font"}, "{Noto Sans TC} 11"},
      {{"ttk::style", "configure", "TEntry", "-padding"}, "2"},
      {{"ttk::style", "configure", "TLabel", "-background"}, "white"},
      {{"ttk::style", "configure", "TLabel", "-foreground"}, "#333"},
      {{"ttk::style", "configure", "TCombobox", "-fieldbackground"}, "lightgrey"},
      {{"ttk::style", "configure", "TCombobox", "-background"}, "lightgrey"},
      {{"ttk::style", "configure", "InitialConnect.TButton", "-background"}, "#D3D3D3"},
      {{"ttk::style", "configure", "InitialConnect.TButton", "-foreground"}, "black"},
      {{"ttk::style", "configure", "InitialConnect.TButton", "-padding"}, "25 2"},
      {{"ttk::style", "map", "InitialConnect.TButton", "-background"}, "active #C0C0C0"},
      {{"ttk::style", "configure", "Disconnect.TButton", "-background"}, "#00ca9d"},
      {{"ttk::style", "configure", "Disconnect.TButton", "-foreground"}, "white"},
      {{"ttk::style", "configure", "Disconnect.TButton", "-padding"}, "25 2"},
      {{"ttk::style", "map", "Disconnect.TButton", "-background"}, "active darkgreen"},
      {{"ttk::style", "configure", "Grey.TButton", "-background"}, "lightgrey"},
      {{"ttk::style", "configure", "Grey.TButton", "-foreground"}, "white"},
      {{"ttk::style", "configure", "Grey.TButton", "-padding"}, "25 2"},
      {{"ttk::style", "map", "Grey.TButton", "-background"}, "active grey"},
      {{"ttk::style", "configure", "MoreRoute.TButton", "-background"}, "lightgrey"},
      {{"ttk::style", "configure", "MoreRoute.TButton", "-foreground"}, "black"},
      {{"ttk::style", "configure", "MoreRoute.TButton", "-padding"}, "10 0"},
      {{"ttk::style", "map", "MoreRoute.TButton", "-background"}, "active grey"},
      {{"ttk::style", "configure", "DisabledConnect.TButton", "-background"}, "#D3D3D3"},
      {{"ttk::style", "configure", "DisabledConnect.TButton", "-foreground"}, "black"},
      {{"ttk::style", "configure", "DisabledConnect.TButton", "-padding"}, "25 2"},
      {{"ttk::style", "map", "DisabledConnect.TButton", "-background"}, "active grey"},
      {{"ttk::style", "configure", "Disabled.TEntry", "-foreground"}, "black"},
      {{"ttk::style", "configure", "Disabled.TEntry", "-fieldbackground"}, "#D3D3D3"},
      {{"ttk::style", "configure", "Disabled.TEntry", "-background"}, "#D3D3D3"},
      // No state maps of our own beyond the four buttons.
      {{"ttk::style", "map", "Disabled.TEntry"}, ""},
      {{"ttk::style", "map", "TLabel"}, ""},
  };
  for (const Fact& fact : facts) {
    // Names the command in any failure from this iteration, since every fact shares one assertion
    // line.
    SCOPED_TRACE(::testing::PrintToString(fact.command));
    EXPECT_EQ(tk(fact.command), fact.expected);
  }
  // Only the size is checked; the "+x+y" position after the first 8 characters is left unchecked.
  EXPECT_EQ(tk({"wm", "geometry", "."}).substr(0, 8), "800x700+");
}

TEST_F(MainWindowLookTest, WidgetsTextsAndOptions) {
  open();
  // Builds "path cget option", the query for one configured value.
  auto cget = [](const std::string& path, const std::string& option) {
    return std::vector<std::string>{path, "cget", option};
  };
  // Each row frame holds its caption as a child named "label"; the server row also holds
  // "port_label".
  const std::string label0 = std::string(p::SERVER_ROW) + ".label";
  const std::string port_label = std::string(p::SERVER_ROW) + ".port_label";
  const std::string label2 = std::string(p::USER_ROW) + ".label";
  const std::string label3 = std::string(p::PASSWORD_ROW) + ".label";
  const std::string label4 = std::string(p::TYPE_ROW) + ".label";
  // Covers the starting state too: the port entry holds 443, verification is on, routing all
  // traffic is off, the type is Auto, and the password entry, More Route and Connect start
  // enabled. The class checks show the scrollbar and checkbuttons are classic Tk while the entries
  // and buttons are ttk.
  const std::vector<Fact> facts = {
      {cget(p::CONTAINER, "-background"), "white"},
      {cget(p::CONTAINER, "-borderwidth"), "1"},
      {cget(p::CONTAINER, "-relief"), "raised"},
      {cget(p::LOGO, "-background"), "white"},
      {{"image", "width", p::LOGO_IMAGE}, "152"},
      {{"image", "height", p::LOGO_IMAGE}, "44"},
      {cget(p::TITLE, "-text"), "Norvane Tamblix Client V1.0"},
      {cget(p::TITLE, "-font"), "{Noto Sans TC} 16 bold"},
      {cget(p::TITLE, "-background"), "white"},
      {cget(p::TITLE, "-foreground"), "#333"},
      {cget(p::FORM, "-background"), "white"},
      {cget(label0, "-text"), "VPN Server"},
      {cget(port_label, "-text"), "Port"},
      {cget(label2, "-text"), "User / Email"},
      {cget(label3, "-text"), "Password"},
      {cget(label4, "-text"), "VPN Type"},
      {cget(label0, "-anchor"), "w"},
      {cget(label3, "-background"), "white"},
      {cget(p::SERVER_ROW, "-background"), "white"},
      {cget(p::TOGGLE_ROW, "-background"), "white"},
      {cget(p::ENTRY_SERVER, "-width"), "40"},
      {cget(p::ENTRY_PORT, "-width"), "11"},
      {{p::ENTRY_PORT, "get"}, "443"},
      {cget(p::ENTRY_USERNAME, "-width"), "61"},
      {cget(p::ENTRY_PASSWORD, "-width"), "61"},
      {cget(p::ENTRY_PASSWORD, "-show"), "*"},
      {cget(p::ENTRY_PASSWORD, "-style"), ""},
      {{p::ENTRY_PASSWORD, "instate", "disabled"}, "0"},
      {cget(p::CHECK_VERIFY_CERT, "-text"), "Server Certificate Verification"},
      {{"set", p::VAR_VERIFY_CERT}, "1"},
      {cget(p::COMBO_VPN_TYPE, "-state"), "readonly"},
      {cget(p::COMBO_VPN_TYPE, "-width"), "40"},
      {cget(p::COMBO_VPN_TYPE, "-values"), "Auto WireGuard OpenVPN IPsec"},
      {{p::COMBO_VPN_TYPE, "get"}, "Auto"},
      {cget(p::BUTTON_MORE_ROUTE, "-text"), "More Route"},
      {cget(p::BUTTON_MORE_ROUTE, "-style"), "MoreRoute.TButton"},
      {{p::BUTTON_MORE_ROUTE, "instate", "disabled"}, "0"},
      {cget(p::CHECK_DEFAULT_ROUTE, "-text"), "Route All Traffic Through VPN"},
      {{"set", p::VAR_DEFAULT_ROUTE}, "0"},
      {cget(p::BUTTON_TOGGLE, "-text"), "Connect"},
      {cget(p::BUTTON_TOGGLE, "-style"), "InitialConnect.TButton"},
      {{p::BUTTON_TOGGLE, "instate", "disabled"}, "0"},
      {cget(p::OUTPUT_AREA, "-wrap"), "word"},
      {cget(p::OUTPUT_AREA, "-height"), "8"},
      {cget(p::OUTPUT_AREA, "-background"), "#f9f9f9"},
      {cget(p::OUTPUT_AREA, "-borderwidth"), "1"},
      {cget(p::OUTPUT_AREA, "-relief"), "solid"},
      {cget(p::OUTPUT_AREA, "-font"), "Consolas 11"},
      {cget(p::OUTPUT_AREA, "-state"), "normal"},
      {{p::OUTPUT_AREA, "tag", "cget", "red", "-foreground"}, "red"},
      {{p::OUTPUT_AREA, "tag", "cget", "green", "-foreground"}, "green"},
      {{p::OUTPUT_AREA, "tag", "cget", "blue", "-foreground"}, "blue"},
      {{"winfo", "class", p::OUTPUT_SCROLLBAR}, "Scrollbar"},
      {{"winfo", "class", p::CHECK_VERIFY_CERT}, "Checkbutton"},
      {{"winfo", "class", p::ENTRY_PASSWORD}, "TEntry"},
      {{"winfo", "class", p::BUTTON_TOGGLE}, "TButton"},
  };
  for (const Fact& fact : facts) {
    SCOPED_TRACE(::testing::PrintToString(fact.command));
    EXPECT_EQ(tk(fact.command), fact.expected);
  }
  // All four options are checked on both classic checkbuttons: no highlight ring, no border, and a
  // white background, also in the active state.
  for (const char* check : {p::CHECK_VERIFY_CERT, p::CHECK_DEFAULT_ROUTE}) {
    SCOPED_TRACE(check);
    EXPECT_EQ(tk({check, "cget", "-highlightthickness"}), "0");
    EXPECT_EQ(tk({check, "cget", "-borderwidth"}), "0");
    EXPECT_EQ(tk({check, "cget", "-background"}), "white");
    EXPECT_EQ(tk({check, "cget", "-activebackground"}), "white");
  }
}

// The expected options are a subset; any option not listed is not checked.
struct Placement {
  std::vector<std::string> command;  // "grid info PATH" and the like
  std::map<std::string, std::string> expected;
};

TEST_F(MainWindowLookTest, Placement) {
  open();
  // Builds "place info", "grid info" or "pack info" for one path.
  auto info = [](const char* manager, const std::string& path) {
    return std::vector<std::string>{manager, "info", path};
  };
  // Prefix of the row frames under the form, named server, user, password and type.
  const std::string row = std::string(".c.form.");
  // The container is centred at a fixed 750 by 600; the form sits inside it at 20,90 with 710 by
  // 480, and its rows 0 to 7 are gridded across four columns. The toggle row has an empty sticky,
  // so it stays centred. Two-number paddings are left or top first, then right or bottom, as "15
  // 10".
  const std::vector<Placement> placements = {
      {info("place", p::CONTAINER),
       {{"-relx", "0.5"}, {"-rely", "0.5"}, {"-anchor", "center"}, {"-width", "750"}, {"-height", "600"}}},
      {info("place", p::LOGO), {{"-x", "20"}, {"-y", "20"}, {"-anchor", "nw"}}},
      {info("place", p::TITLE), {{"-relx", "0.5"}, {"-y", "60"}, {"-anchor", "center"}}},
      {info("place", p::FORM), {{"-x", "20"}, {"-y", "90"}, {"-width", "710"}, {"-height", "480"}}},
      {info("grid", p::SERVER_ROW),
       {{"-row", "0"}, {"-column", "0"}, {"-columnspan", "4"}, {"-sticky", "w"}, {"-padx", "2"}, {"-pady", "2"}}},
      {info("grid", p::CHECK_VERIFY_CERT),
       {{"-row", "1"}, {"-columnspan", "4"}, {"-sticky", "w"}, {"-padx", "135"}, {"-pady", "2"}}},
      {info("grid", p::USER_ROW), {{"-row", "2"}, {"-columnspan", "4"}, {"-sticky", "w"}, {"-padx", "2"}}},
      {info("grid", p::PASSWORD_ROW), {{"-row", "3"}, {"-columnspan", "4"}, {"-sticky", "w"}, {"-padx", "2"}}},
      {info("grid", p::TYPE_ROW), {{"-row", "4"}, {"-columnspan", "4"}, {"-sticky", "w"}, {"-padx", "2"}}},
      {info("grid", p::ROUTE_ROW),
       {{"-row", "5"}, {"-columnspan", "4"}, {"-sticky", "w"}, {"-padx", "10"}, {"-pady", "2"}}},
      {info("grid", p::TOGGLE_ROW), {{"-row", "6"}, {"-columnspan", "4"}, {"-sticky", ""}, {"-pady", "15 10"}}},
      {info("grid", p::OUTPUT_FRAME),
       {{"-row", "7"}, {"-columnspan", "4"}, {"-sticky", "nesw"}, {"-padx", "2"}, {"-pady", "2"}}},
      {info("pack", row + "server.label"), {{"-side", "left"}, {"-padx", "0 65"}, {"-pady", "0"}}},
      {info("pack", p::ENTRY_SERVER), {{"-side", "left"}, {"-padx", "0 20"}, {"-pady", "0"}}},
      {info("pack", row + "server.port_label"), {{"-side", "left"}, {"-padx", "0 15"}}},
      {info("pack", p::ENTRY_PORT), {{"-side", "left"}, {"-padx", "2 0"}}},
      {info("pack", row + "user.label"), {{"-side", "left"}, {"-padx", "0 57"}}},
      {info("pack", p::ENTRY_USERNAME), {{"-side", "left"}, {"-padx", "2"}, {"-pady", "0"}}},
      {info("pack", row + "password.label"), {{"-side", "left"}, {"-padx", "0 73"}}},
      {info("pack", p::ENTRY_PASSWORD), {{"-side", "left"}, {"-padx", "2"}}},
      {info("pack", row + "type.label"), {{"-side", "left"}, {"-padx", "0 75"}}},
      {info("pack", p::COMBO_VPN_TYPE), {{"-side", "left"}, {"-padx", "0 40"}}},
      {info("pack", p::BUTTON_MORE_ROUTE), {{"-side", "left"}, {"-padx", "130 20"}}},
      {info("pack", p::CHECK_DEFAULT_ROUTE), {{"-side", "left"}, {"-padx", "0"}, {"-pady", "0"}}},
      {info("pack", p::BUTTON_TOGGLE), {{"-padx", "50"}, {"-ipadx", "20"}, {"-ipady", "2"}}},
      {info("pack", p::OUTPUT_SCROLLBAR), {{"-side", "right"}, {"-fill", "y"}}},
      {info("pack", p::OUTPUT_AREA), {{"-side", "left"}, {"-fill", "both"}, {"-expand", "1"}}},
  };
  for (const Placement& placement : placements) {
    SCOPED_TRACE(::testing::PrintToString(placement.command));
    // A missing key reads as "" through operator[], so an expected "" also passes when Tk leaves
    // that option out.
    std::map<std::string, std::string> actual = tk_dict(placement.command);
    for (const auto& [option, value] : placement.expected) EXPECT_EQ(actual[option], value) << option;
  }
  // All four form columns share spare width equally; of the rows, the output at 7 takes spare
  // height and the toggle row at 6 takes none.
  for (const char* column : {"0", "1", "2", "3"})
    EXPECT_EQ(tk({"grid", "columnconfigure", p::FORM, column, "-weight"}), "1") << column;
  EXPECT_EQ(tk({"grid", "rowconfigure", p::FORM, "7", "-weight"}), "1");
  EXPECT_EQ(tk({"grid", "rowconfigure", p::FORM, "6", "-weight"}), "0");
}

TEST_F(MainWindowLookTest, ContainerStaysCentredAndFixedWhenTheWindowGrows) {
  open();
  // Lets the window map and lay out before any size is read.
  pump();
  // Returns x, y, width and height in that order, with x and y relative to the parent.
  auto geometry = [&](const char* path) {
    return std::vector<int>{std::stoi(tk({"winfo", "x", path})), std::stoi(tk({"winfo", "y", path})),
                            std::stoi(tk({"winfo", "width", path})), std::stoi(tk({"winfo", "height", path}))};
  };
  // The first size is the starting one, the second a larger window; the container must not grow
  // with it.
  for (auto [wanted_width, wanted_height] : {std::pair{800, 700}, std::pair{1100, 900}}) {
    const std::string size = std::to_string(wanted_width) + "x" + std::to_string(wanted_height);
    SCOPED_TRACE(size);
    tk({"wm", "geometry", ".", size});
    // The window manager applies the new geometry asynchronously, so events are pumped until the
    // width reaches the request.
    ASSERT_TRUE(pump_until([&] { return tk({"winfo", "width", "."}) == std::to_string(wanted_width); }));
    const int width = std::stoi(tk({"winfo", "width", "."}));
    const int height = std::stoi(tk({"winfo", "height", "."}));
    std::vector<int> container = geometry(p::CONTAINER);
    EXPECT_EQ(container[2], 750);
    EXPECT_EQ(container[3], 600);
    // Centred placement: at 800 by 700 the container sits at (800-750)/2 = 25 and (700-600)/2 =
    // 50; at 1100 by 900 it sits at 175 and 150.
    EXPECT_EQ(container[0], (width - 750) / 2);
    EXPECT_EQ(container[1], (height - 600) / 2);
    std::vector<int> form = geometry(p::FORM);
    // The form keeps its fixed 710 by 480 inside the container at every window size.
    EXPECT_EQ(form[2], 710);
    EXPECT_EQ(form[3], 480);
  }
}

}  // namespace
}  // namespace tamblix::test
