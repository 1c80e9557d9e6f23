// The additional routes window: its look, the subnet check in use, the
// duplicate and no-selection boxes, removal, and several windows at once.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "window_fixture.h"

namespace tamblix::test {
namespace {

namespace p = main_paths;

// The toplevel path Tk's script-level tk_messageBox uses for its dialog.
const char* const kBox = ".__tk__messagebox";

// Facts read from the dialog while it is shown; shown stays false if no box appeared.
struct Box {
  std::string title, message, icon, transient;
  bool shown = false;
};

class RoutesWindowTest : public WindowTest {
 protected:
  // Every test starts with the main window opened without options.
  void SetUp() override {
    WindowTest::SetUp();
    open();
  }

  // Presses "More Route"; returns the new window's path.
  std::string open_routes() {
    // Compares the children of "." before and after the press; the one not there before is the new
    // window, and if none appears the test fails and "" is returned.
    const auto before = tk_list({"winfo", "children", "."});
    tk({p::BUTTON_MORE_ROUTE, "invoke"});
    for (const std::string& child : tk_list({"winfo", "children", "."})) {
      if (std::find(before.begin(), before.end(), child) == before.end()) return child;
    }
    ADD_FAILURE() << "no routes window opened";
    return "";
  }
  static std::string entry(const std::string& w) { return w + ".c.entry_row.subnet"; }
  static std::string add(const std::string& w) { return w + ".c.entry_row.add"; }
  static std::string list(const std::string& w) { return w + ".c.list_row.routes"; }
  static std::string remove(const std::string& w) { return w + ".c.remove"; }

  // Replaces the entry's text by widget commands, so no key events run.
  void set_entry(const std::string& w, const std::string& text) {
    tk({entry(w), "delete", 0, "end"});
    tk({entry(w), "insert", 0, text});
  }
  std::vector<std::string> list_lines(const std::string& w) { return tk_list({list(w), "get", 0, "end"}); }

  // Runs action (a press) and answers the message box it shows, if any.
  Box press_expecting_box(const std::string& button, const std::function<void()>& while_shown = {}) {
    Box box;
    every_tick_until([&] {
      if (!exists(kBox) || tk({"winfo", "ismapped", kBox}) != "1") return false;
      box = {tk({"wm", "title", kBox}), tk({std::string(kBox) + ".msg", "cget", "-text"}),
             tk({std::string(kBox) + ".bitmap", "cget", "-image"}), tk({"wm", "transient", kBox}), true};
      if (while_shown) while_shown();
      tk({std::string(kBox) + ".ok", "invoke"});
      return true;
    });
    tk({button, "invoke"});
    // Drops the check so a press that showed no box leaves nothing behind for later presses.
    tickers_.clear();
    return box;
  }
};

TEST_F(RoutesWindowTest, LooksAsLaidOut) {
  app().add_route("10.9.0.0/16");
  app().add_route("172.16.0.0/12");
  const std::string w = open_routes();
  // The window path starts with ".routes"; several windows at once get different paths.
  ASSERT_EQ(w.substr(0, 7), ".routes");
  pump();
  struct Fact {
    std::vector<std::string> command;
    std::string expected;
  };
  // An empty grab shows the window is not modal, and an empty binding list on the subnet entry
  // fits Return adding nothing.
  const std::vector<Fact> facts = {
      {{"wm", "title", w}, "Manage Additional Routes"},
      {{w, "cget", "-background"}, "#E9EFF1"},
      {{"winfo", "toplevel", w}, w},
      {{"winfo", "parent", w}, "."},
      {{"grab", "current"}, ""},
      {{w + ".c", "cget", "-background"}, "white"},
      {{w + ".c", "cget", "-borderwidth"}, "1"},
      {{w + ".c", "cget", "-relief"}, "raised"},
      {{w + ".c.title", "cget", "-text"}, "Additional Routes"},
      {{w + ".c.title", "cget", "-font"}, "{Noto Sans TC} 16 bold"},
      {{w + ".c.title", "cget", "-background"}, "white"},
      {{w + ".c.entry_row.label", "cget", "-text"}, "Subnet (e.g., 192.168.1.0/24):"},
      {{w + ".c.entry_row.label", "cget", "-anchor"}, "w"},
      {{entry(w), "cget", "-width"}, "30"},
      {{entry(w), "cget", "-background"}, "white"},
      {{"winfo", "class", entry(w)}, "Entry"},
      {{add(w), "cget", "-text"}, "Add"},
      {{add(w), "cget", "-background"}, "white"},
      {{"winfo", "class", add(w)}, "Button"},
      {{list(w), "cget", "-selectmode"}, "browse"},
      {{"winfo", "class", w + ".c.list_row.scrollbar"}, "TScrollbar"},
      {{w + ".c.list_row.scrollbar", "cget", "-orient"}, "vertical"},
      {{remove(w), "cget", "-text"}, "Remove Selected"},
      {{"winfo", "class", remove(w)}, "TButton"},
      {{"bind", entry(w)}, ""},
  };
  for (const Fact& fact : facts) {
    SCOPED_TRACE(::testing::PrintToString(fact.command));
    EXPECT_EQ(tk(fact.command), fact.expected);
  }
  // Only the size is checked; the position after "+" depends on the window manager.
  EXPECT_EQ(tk({"wm", "geometry", w}).substr(0, 8), "650x500+");
  EXPECT_EQ(list_lines(w), (std::vector<std::string>{"10.9.0.0/16", "172.16.0.0/12"}));
  // pack info returns option-value pairs as Tcl text, so asymmetric padding reads as "10 5".
  auto pack = [&](const std::string& path) { return tk_dict({"pack", "info", path}); };
  EXPECT_EQ(pack(w + ".c")["-fill"], "both");
  EXPECT_EQ(pack(w + ".c")["-padx"], "20");
  EXPECT_EQ(pack(w + ".c.title")["-pady"], "10 5");
  EXPECT_EQ(pack(w + ".c.entry_row")["-fill"], "x");
  EXPECT_EQ(pack(entry(w))["-padx"], "4");
  EXPECT_EQ(pack(w + ".c.list_row")["-expand"], "1");
  EXPECT_EQ(pack(list(w))["-side"], "left");
  EXPECT_EQ(pack(w + ".c.list_row.scrollbar")["-fill"], "y");
  EXPECT_EQ(pack(remove(w))["-pady"], "5");
  // Return in the subnet field adds nothing.
  set_entry(w, "10.0.0.0/8");
  press_key(entry(w), "Return");
  EXPECT_EQ(app().routes_copy(), (std::vector<std::string>{"10.9.0.0/16", "172.16.0.0/12"}));
}

struct AddCase {
  const char* name;
  std::string typed;
  const char* stored;  // nullptr: rejected with the error box
};

void PrintTo(const AddCase& c, std::ostream* os) { *os << c.name; }

// Accepted: four dot-separated groups of 0 to 255, leading zeros allowed, and a prefix of 0 to 32
// with no leading zero; the trimmed text is stored as typed, with host bits and zeros kept.
const AddCase kAddCases[] = {
    {"Plain", "10.0.0.0/8", "10.0.0.0/8"},
    {"SpacesAround", "  10.0.0.0/8\t", "10.0.0.0/8"},
    {"HostBitsKept", "192.168.1.5/24", "192.168.1.5/24"},
    {"LeadingZerosKept", "010.001.0.0/16", "010.001.0.0/16"},
    {"PrefixZero", "1.2.3.4/0", "1.2.3.4/0"},
    {"Everything", "0.0.0.0/0", "0.0.0.0/0"},
    {"GroupTooLarge", "256.0.0.0/8", nullptr},
    {"ThreeGroups", "1.2.3/24", nullptr},
    {"NoPrefix", "1.2.3.4", nullptr},
    {"PrefixTooLong", "1.2.3.4/33", nullptr},
    {"PrefixLeadingZero", "1.2.3.4/08", nullptr},
    {"Empty", "", nullptr},
    {"ScriptText", "[exec touch tamblix-route-marker]", nullptr},
};

class RoutesWindowAddTest : public RoutesWindowTest, public ::testing::WithParamInterface<AddCase> {};

TEST_P(RoutesWindowAddTest, AcceptsValidSubnetsOnly) {
  const AddCase& c = GetParam();
  const std::string w = open_routes();
  set_entry(w, c.typed);
  const Box box = press_expecting_box(add(w));
  if (c.stored) {
    EXPECT_FALSE(box.shown);
    EXPECT_EQ(app().routes_copy(), std::vector<std::string>{c.stored});
    EXPECT_EQ(list_lines(w), std::vector<std::string>{c.stored});
    EXPECT_EQ(tk({entry(w), "get"}), "");
    // An accepted subnet goes into the application list and the listbox, empties the entry and
    // logs one green line.
    EXPECT_EQ(log_lines(), std::vector<std::string>{std::string("Added additional route: ") + c.stored});
    EXPECT_EQ(tags_of_line(1), std::vector<std::string>{"green"});
  } else {
    ASSERT_TRUE(box.shown);
    EXPECT_EQ(box.title, "Invalid Subnet");
    EXPECT_EQ(box.message, "Please enter a valid subnet in CIDR notation (e.g., 192.168.1.0/24).");
    EXPECT_EQ(box.icon, "::tk::icons::error");
    // The box is transient for the main window, not for the routes window.
    EXPECT_EQ(box.transient, ".");
    EXPECT_TRUE(app().routes_copy().empty());
    EXPECT_TRUE(list_lines(w).empty());
    // A rejected text stays in the entry untrimmed.
    EXPECT_EQ(tk({entry(w), "get"}), c.typed);
    EXPECT_TRUE(log_lines().empty());
  }
  EXPECT_FALSE(std::filesystem::exists("tamblix-route-marker"));
}

INSTANTIATE_TEST_SUITE_P(Cases, RoutesWindowAddTest, ::testing::ValuesIn(kAddCases),
                         [](const ::testing::TestParamInfo<AddCase>& param) { return param.param.name; });

TEST_F(RoutesWindowTest, DuplicateIsExactTextAfterTrimming) {
  const std::string w = open_routes();
  for (const char* subnet : {"10.1.0.0/16", "010.001.0.0/16"}) {
    set_entry(w, subnet);
    EXPECT_FALSE(press_expecting_box(add(w)).shown) << subnet;
  }
  set_entry(w, " 10.1.0.0/16 ");
  const Box box = press_expecting_box(add(w));
  ASSERT_TRUE(box.shown);
  EXPECT_EQ(box.title, "Duplicate Route");
  EXPECT_EQ(box.message, "This subnet is already added.");
  EXPECT_EQ(box.icon, "::tk::icons::warning");
  // On a duplicate the entry keeps its untrimmed text and no log line is added, so the two
  // additions are all.
  EXPECT_EQ(tk({entry(w), "get"}), " 10.1.0.0/16 ");
  EXPECT_EQ(app().routes_copy(), (std::vector<std::string>{"10.1.0.0/16", "010.001.0.0/16"}));
  EXPECT_EQ(list_lines(w), (std::vector<std::string>{"10.1.0.0/16", "010.001.0.0/16"}));
  EXPECT_EQ(log_lines().size(), 2U);
}

TEST_F(RoutesWindowTest, RemoveSelectedAndNoSelection) {
  for (const char* subnet : {"10.1.0.0/16", "10.2.0.0/16", "10.3.0.0/16"}) app().add_route(subnet);
  const std::string w = open_routes();
  // With nothing selected the warning box shows and all three routes stay.
  const Box box = press_expecting_box(remove(w));
  ASSERT_TRUE(box.shown);
  EXPECT_EQ(box.title, "No Selection");
  EXPECT_EQ(box.message, "Please select a subnet to remove.");
  EXPECT_EQ(box.icon, "::tk::icons::warning");
  EXPECT_EQ(app().routes_copy().size(), 3U);

  // Index 1 selects the middle route, and only it is removed and logged in green.
  tk({list(w), "selection", "set", 1});
  EXPECT_FALSE(press_expecting_box(remove(w)).shown);
  EXPECT_EQ(app().routes_copy(), (std::vector<std::string>{"10.1.0.0/16", "10.3.0.0/16"}));
  EXPECT_EQ(list_lines(w), (std::vector<std::string>{"10.1.0.0/16", "10.3.0.0/16"}));
  EXPECT_EQ(log_lines(), std::vector<std::string>{"Removed additional route: 10.2.0.0/16"});
  EXPECT_EQ(tags_of_line(1), std::vector<std::string>{"green"});
}

// Each listbox is filled when its window opens and shows only that window's own later additions,
// while the duplicate check uses the shared application list.
TEST_F(RoutesWindowTest, TwoWindowsShareTheListButNotTheirListBoxes) {
  const std::string first = open_routes();
  const std::string second = open_routes();
  EXPECT_NE(first, second);
  set_entry(first, "192.168.10.0/24");
  EXPECT_FALSE(press_expecting_box(add(first)).shown);
  EXPECT_TRUE(list_lines(second).empty());
  set_entry(second, "192.168.10.0/24");
  const Box box = press_expecting_box(add(second));
  EXPECT_EQ(box.title, "Duplicate Route");
  EXPECT_TRUE(list_lines(second).empty());

  // The second window knows a subnet the first then removes.
  set_entry(second, "192.168.20.0/24");
  press_expecting_box(add(second));
  set_entry(first, "192.168.30.0/24");
  press_expecting_box(add(first));
  const std::string third = open_routes();
  // A window opened later lists every stored route in the order added.
  EXPECT_EQ(list_lines(third), (std::vector<std::string>{"192.168.10.0/24", "192.168.20.0/24", "192.168.30.0/24"}));
  tk({list(third), "selection", "set", 1});
  press_expecting_box(remove(third));
  // Removing it again from the second window only drops that line.
  tk({list(second), "selection", "set", 0});
  press_expecting_box(remove(second));
  EXPECT_TRUE(list_lines(second).empty());
  // The second window's removal of a route already gone drops only its line, leaves the shared
  // list unchanged and logs nothing.
  EXPECT_EQ(app().routes_copy(), (std::vector<std::string>{"192.168.10.0/24", "192.168.30.0/24"}));
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"Added additional route: 192.168.10.0/24",
                                                    "Added additional route: 192.168.20.0/24",
                                                    "Added additional route: 192.168.30.0/24",
                                                    "Removed additional route: 192.168.20.0/24"}));
}

TEST_F(RoutesWindowTest, RouteAllDisablesOpeningButNotAnOpenWindow) {
  const std::string w = open_routes();
  tk({p::CHECK_DEFAULT_ROUTE, "invoke"});
  const auto before = tk_list({"winfo", "children", "."});
  // With route-all on, the press opens no window, yet the window already open still adds routes.
  tk({p::BUTTON_MORE_ROUTE, "invoke"});
  EXPECT_EQ(tk_list({"winfo", "children", "."}), before);
  set_entry(w, "10.5.0.0/16");
  EXPECT_FALSE(press_expecting_box(add(w)).shown);
  EXPECT_EQ(app().routes_copy(), std::vector<std::string>{"10.5.0.0/16"});
}

TEST_F(RoutesWindowTest, ClosingTheWindowKeepsTheList) {
  const std::string w = open_routes();
  set_entry(w, "10.6.0.0/16");
  press_expecting_box(add(w));
  // Closing through the window manager destroys the window but not the application's list, which a
  // new window shows again.
  send_wm_delete(w);
  ASSERT_TRUE(pump_until([&] { return !exists(w); }));
  EXPECT_EQ(app().routes_copy(), std::vector<std::string>{"10.6.0.0/16"});
  EXPECT_EQ(list_lines(open_routes()), std::vector<std::string>{"10.6.0.0/16"});
}

TEST_F(RoutesWindowTest, WindowClosedWhileItsBoxIsShown) {
  const std::string w = open_routes();
  set_entry(w, "not a subnet");
  // The routes window is destroyed while its box is up; the box is still answered and nothing is
  // added.
  const Box box = press_expecting_box(add(w), [&] { tk({"destroy", w}); });
  EXPECT_TRUE(box.shown);
  EXPECT_FALSE(exists(w));
  EXPECT_TRUE(app().routes_copy().empty());
}

TEST_F(RoutesWindowTest, WorkerReadsCopiesWhileTheWindowChangesTheList) {
  const std::string w = open_routes();
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> largest{0};
  // Calls routes_copy in a loop on another thread while the UI thread adds 30 routes and removes
  // 10, leaving 20; largest shows the reader saw at least one non-empty copy.
  std::thread reader([&] {
    while (!stop) {
      std::vector<std::string> copy = app().routes_copy();
      if (copy.size() > largest) largest = copy.size();
    }
  });
  for (int i = 0; i < 30; ++i) {
    set_entry(w, "10." + std::to_string(i) + ".0.0/16");
    press_expecting_box(add(w));
  }
  for (int i = 0; i < 10; ++i) {
    tk({list(w), "selection", "set", 0});
    press_expecting_box(remove(w));
  }
  // The flag ends the reader's loop, and join waits for it before the checks.
  stop = true;
  reader.join();
  EXPECT_EQ(app().routes_copy().size(), 20U);
  EXPECT_GE(largest.load(), 1U);
}

}  // namespace
}  // namespace tamblix::test
