// Menu items without a keyboard letter, chosen by their texts: the driver reads the menus and
// widgets the program publishes on the accessibility bus.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QImage>
#include <QRect>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gui_driver.h"
#include "qor/sim/plugin_tree.h"

using qor::smoke::GuiDriver;
using qor::smoke::LightShare;

namespace {
const char kEmulatingBox[] = "^detector not Found$";
} // namespace

// Acquisition > "Acquisition options" (no underlined letter) opens its window; its "Cancel"
// button, found by its text, closes it; File > Exit ends the program.
TEST(SmokeMenu, AnItemWithoutALetterIsChosenByItsText) {
    GuiDriver gui;
    ASSERT_TRUE(gui.StartServer()) << gui.error();
    ASSERT_TRUE(gui.EnableAccessibility()) << gui.error();
    ASSERT_TRUE(gui.StartProgram({})) << gui.error();
    const std::string frame = gui.WaitForFrameAnswering("^Veltrix$", kEmulatingBox);
    ASSERT_FALSE(frame.empty()) << gui.error();
    ASSERT_TRUE(gui.WaitAndAnswerBox(kEmulatingBox)) << gui.error();

    ASSERT_TRUE(gui.ChooseMenu(frame, {"Acquisition", "Acquisition options"})) << gui.error();
    const std::string options = gui.WaitForWindow("^Acquisition Options$");
    ASSERT_FALSE(options.empty()) << gui.error() << "; windows: " << gui.VisibleWindowNames();
    const QRect place = gui.WindowRect(options);
    ASSERT_FALSE(place.isNull()) << gui.error();
    EXPECT_GE(LightShare(gui.GrabPainted(place), place), 0.5);
    // The button's place lies inside its window.
    const QRect cancel = gui.WidgetPlace(options, "Cancel", "push button");
    ASSERT_FALSE(cancel.isNull()) << gui.error();
    EXPECT_TRUE(place.contains(cancel)) << "Cancel at " << cancel.x() << "," << cancel.y();
    ASSERT_TRUE(gui.ClickWidget(options, "Cancel", "push button")) << gui.error();
    for (int i = 0; i < 100 && !gui.FindWindow("^Acquisition Options$").empty(); ++i)
        usleep(100 * 1000);
    EXPECT_TRUE(gui.FindWindow("^Acquisition Options$").empty()) << "Cancel does not close the window";

    // An item that is not in the menu is reported as such.
    EXPECT_FALSE(gui.ChooseMenu(frame, {"Acquisition", "No Such Item"}));
    EXPECT_NE(gui.error().find("No Such Item"), std::string::npos) << gui.error();
    ASSERT_TRUE(gui.Key("Escape")) << gui.error();

    ASSERT_TRUE(gui.ChooseMenu(frame, {"File", "Exit"})) << gui.error();
    int code = -1;
    ASSERT_TRUE(gui.WaitForExit(&code)) << gui.error();
    EXPECT_EQ(code, 0);
}

namespace {

// Menu items the walk does not click, with the reason.
struct Skipped {
    const char* text;
    const char* why;
};
const Skipped kNotClicked[] = {
    {"Exit", "ends the program (chosen last, to check the exit status)"},
    {"Delete data", "destroys the data shown"},
    {"Instrument Init", "initialises the instrument's hardware again"},
};

// Submenus that are opened and listed but whose items the walk does not choose, with the reason.
const Skipped kNotChosenWithin[] = {
    {"Language", "switches the program's language: the menu texts the walk goes by would change"},
};
// Submenus inside submenus are walked down to this depth (the bar's menu is 1).
constexpr std::size_t kMaxDepth = 4;

const char* SkipReason(std::string text) {
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    for (const Skipped& s : kNotClicked)
        if (text == s.text) return s.why;
    return nullptr;
}

std::string Joined(const std::vector<std::string>& path) {
    std::string s;
    for (const std::string& p : path)
        s += (s.empty() ? "" : " > ") + p;
    return s;
}

// Walks the program's menus: opens every menu and submenu and chooses every enabled item that is
// not skipped; any window an item opens is closed (Esc, else the window manager's close).
class MenuWalk {
public:
    MenuWalk(GuiDriver& gui, const std::string& frame) : gui_(gui), frame_(frame) {
        for (const std::string& id : gui_.FindWindows("."))
            baseline_.insert(id);
    }
    // Closes every window that was not there when the walk began; false when one stays.
    bool CloseNewWindows(const std::string& after) {
        for (int round = 0; round < 20; ++round) {
            std::vector<std::string> extra;
            for (const std::string& id : gui_.FindWindows("."))
                if (!baseline_.count(id)) extra.push_back(id);
            if (extra.empty()) return true;
            for (const std::string& id : extra) {
                std::string name = gui_.WindowName(id);
                opened_.insert(after + " -> \"" + name + "\"");
                // The window manager's close first (a dialog cancels), Esc for a box that
                // ignores it.
                if (round % 2 == 0)
                    gui_.CloseWindow(id);
                else if (gui_.Focus(id))
                    gui_.Key("Escape");
            }
            for (int i = 0; i < 10 && gui_.FindWindows(".").size() > baseline_.size(); ++i)
                usleep(100 * 1000);
            if (!gui_.ProgramRunning()) return false;
        }
        return false;
    }
    // Opens the menu at `path` and handles each of its items, its submenus' items too.
    void Walk(const std::vector<std::string>& path) {
        const std::vector<GuiDriver::MenuEntry> items = gui_.OpenMenu(frame_, path);
        ASSERT_FALSE(items.empty()) << Joined(path) << ": " << gui_.error();
        ++menus_;
        CloseMenus(path.size());
        const char* notChosen = nullptr;
        for (const Skipped& s : kNotChosenWithin)
            if (path.back() == s.text) notChosen = s.why;
        for (const GuiDriver::MenuEntry& item : items) {
            if (item.text.empty() || item.role == "separator") continue;
            std::vector<std::string> at = path;
            at.push_back(item.text);
            if (!item.enabled) {
                disabled_.push_back(Joined(at));
                continue;
            }
            if (item.role == "menu") {
                if (item.subItems == 0) {
                    // Qt opens no popup for a menu without items (a template list with none).
                    skipped_.push_back(Joined(at) + ": an empty submenu");
                    continue;
                }
                if (path.size() >= kMaxDepth) {
                    skipped_.push_back(Joined(at) + ": a submenu deeper than the walk goes");
                    continue;
                }
                Walk(at);
                if (HasFatalFailure()) return;
                continue;
            }
            if (notChosen) {
                skipped_.push_back(Joined(at) + ": " + notChosen);
                continue;
            }
            if (const char* why = SkipReason(item.text)) {
                skipped_.push_back(Joined(at) + ": " + why);
                continue;
            }
            std::fprintf(stderr, "menu walk: %s\n", Joined(at).c_str());
            ASSERT_TRUE(gui_.ChooseMenu(frame_, at)) << Joined(at) << ": " << gui_.error();
            ++chosen_;
            // A window may take a moment to open; one that opens later is closed after the next
            // item.
            for (int i = 0; i < 5; ++i) {
                usleep(200 * 1000);
                if (gui_.FindWindows(".").size() > baseline_.size()) break;
            }
            ASSERT_TRUE(CloseNewWindows(Joined(at)))
                << Joined(at) << " left a window open: " << gui_.VisibleWindowNames();
            ASSERT_TRUE(gui_.ProgramRunning()) << "the program ended after " << Joined(at);
        }
    }
    // Closes the menu at a depth of `depth` (the bar's menu is 1) and the menus it opened from.
    void CloseMenus(std::size_t depth) {
        // Esc closes the open popups one level at a time, then leaves the bar; the frame keeps
        // the focus.
        for (std::size_t i = 0; i < depth + 2; ++i)
            gui_.Key("Escape");
    }
    std::string Report() const {
        std::string r =
            std::to_string(menus_) + " menus opened, " + std::to_string(chosen_) + " items chosen\n";
        for (const std::string& w : opened_)
            r += "  opened: " + w + "\n";
        for (const std::string& s : skipped_)
            r += "  not clicked: " + s + "\n";
        for (const std::string& d : disabled_)
            r += "  disabled: " + d + "\n";
        return r;
    }
    // Menus opened: the bar's and their submenus.
    int menus() const { return menus_; }
    int chosen() const { return chosen_; }

private:
    static bool HasFatalFailure() { return ::testing::Test::HasFatalFailure(); }
    GuiDriver& gui_;
    std::string frame_;
    std::set<std::string> baseline_, opened_;
    std::vector<std::string> skipped_, disabled_;
    int menus_ = 0, chosen_ = 0;
};

} // namespace

// Every top-level menu and submenu of the program with its shipped plug-ins and emulated devices
// opens, every enabled item is chosen (but those listed in kNotClicked) and every window one
// opens is closed; the program stays alive throughout, no box is left open, and File > Exit ends
// it with status 0. Built with the sanitizers (the asan preset), any report of theirs ends the
// program with a failure status, which this test sees.
TEST(SmokeMenu, EveryMenuAndEveryItemThatOpensAWindow) {
    GuiDriver gui;
    ASSERT_TRUE(gui.StartServer()) << gui.error();
    ASSERT_TRUE(gui.EnableAccessibility()) << gui.error();
    // A program built with the sanitizers writes what they report into files of the test's tree
    // (the options the test run set are kept); a program built without them ignores this.
    const std::string reports = gui.Path("sanitizer");
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const char* was = std::getenv(name);
        std::string options = was ? was : "";
        options += (options.empty() ? "" : ":") + std::string("log_path=") + reports;
        setenv(name, options.c_str(), 1);
    }
    // Whatever the sanitizers wrote, with the file names.
    const auto sanitizerReports = [&] {
        std::string all;
        std::error_code ec;
        const std::filesystem::path dir = std::filesystem::path(reports).parent_path();
        for (const auto& f : std::filesystem::directory_iterator(dir, ec))
            if (f.path().filename().string().rfind("sanitizer", 0) == 0) {
                std::ifstream in(f.path());
                std::stringstream text;
                text << in.rdbuf();
                all += f.path().string() + ":\n" + text.str().substr(0, 20000) + "\n";
            }
        return all;
    };
    ASSERT_TRUE(gui.StartProgram({})) << gui.error();
    const std::string frame = gui.WaitForFrameAnswering("^Veltrix$", kEmulatingBox);
    ASSERT_FALSE(frame.empty()) << gui.error();
    ASSERT_TRUE(gui.WaitAndAnswerBox(kEmulatingBox)) << gui.error();

    const std::vector<std::string> titles = gui.MenuBarTitles(frame);
    ASSERT_FALSE(titles.empty()) << gui.error();
    MenuWalk walk(gui, frame);
    for (const std::string& title : titles) {
        walk.Walk({title});
        ASSERT_FALSE(::testing::Test::HasFatalFailure()) << walk.Report() << sanitizerReports();
    }
    std::printf("%s", walk.Report().c_str());
    EXPECT_GT(walk.menus(), int(titles.size())) << "no submenu was opened";
    EXPECT_TRUE(walk.CloseNewWindows("the walk")) << gui.VisibleWindowNames();
    const std::string picture = qor::sim::TestOutputPath("gui_menu_walk.png");
    if (!picture.empty()) {
        EXPECT_TRUE(gui.Screenshot(picture)) << gui.error();
    }

    EXPECT_EQ("", sanitizerReports());
    ASSERT_TRUE(gui.ChooseMenu(frame, {"File", "Exit"})) << gui.error();
    int code = -1;
    ASSERT_TRUE(gui.WaitForExit(&code)) << gui.error() << "; windows: " << gui.VisibleWindowNames();
    EXPECT_EQ(code, 0);
    EXPECT_EQ("", sanitizerReports());
}
