// Keys held down: the program's rule (a key's repeats act only in the window that took its fresh
// press, menus included) and a box's (it takes only keys pressed since it opened). Repeats come
// flagged, or unflagged at the time of the key's last release; a tool's keys may carry no time.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "qor/ui/app.h"
#include "qor/ui/message.h"
#include "support/test_app.h"

using namespace qor::ui;

namespace {
// A top-level window that counts the presses it is given.
class Counter : public QWidget {
public:
    int presses = 0;

protected:
    void keyPressEvent(QKeyEvent* e) override {
        ++presses;
        e->accept();
    }
};

struct Key {
    enum Kind { Press, Release } kind;
    int window;      // 0 or 1
    bool flagged;    // marked as a repeat by the window system
    unsigned long t; // its time; 0 for none
};

void Send(QWidget* to, int key, const Key& k) {
    QKeyEvent e(k.kind == Key::Press ? QEvent::KeyPress : QEvent::KeyRelease, key, Qt::NoModifier, QString(),
                k.flagged);
    e.setTimestamp(k.t);
    QCoreApplication::sendEvent(to, &e);
}

struct Case {
    const char* what;
    std::vector<Key> keys;
    int presses[2]; // the presses each window takes
};

// Each case with a key of its own, so that what one case left behind is no key of another.
const Case kCases[] = {
    {"a key pressed and held repeats in its window",
     {{Key::Press, 0, false, 100}, {Key::Release, 0, true, 140}, {Key::Press, 0, true, 140}},
     {2, 0}},
    {"its unflagged repeats come at the time of the release before them",
     {{Key::Press, 0, false, 100}, {Key::Release, 0, false, 140}, {Key::Press, 0, false, 140}},
     {2, 0}},
    {"held while its window gave way to another, it does not repeat there",
     {{Key::Press, 0, false, 100}, {Key::Release, 1, true, 140}, {Key::Press, 1, true, 140}},
     {1, 0}},
    {"nor unflagged",
     {{Key::Press, 0, false, 100}, {Key::Release, 1, false, 140}, {Key::Press, 1, false, 140}},
     {1, 0}},
    {"pressed anew there, it acts there and repeats there",
     {{Key::Press, 0, false, 100},
      {Key::Press, 1, true, 140},
      {Key::Release, 1, false, 170},
      {Key::Press, 1, false, 200},
      {Key::Press, 1, true, 240}},
     {1, 2}},
    {"a tool's keys without a time are pressed anew each time",
     {{Key::Press, 0, false, 0},
      {Key::Release, 0, false, 0},
      {Key::Press, 1, false, 0},
      {Key::Release, 1, false, 0},
      {Key::Press, 1, false, 0}},
     {1, 2}},
};
} // namespace

TEST(KeyRepeatGuard, AKeysRepeatsActOnlyInTheWindowOfItsFreshPress) {
    test::App();
    int key = Qt::Key_A;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Counter windows[2];
        for (Counter& w : windows)
            w.show();
        for (const Key& k : c.keys)
            Send(&windows[k.window], key, k);
        EXPECT_EQ(windows[0].presses, c.presses[0]);
        EXPECT_EQ(windows[1].presses, c.presses[1]);
        ++key;
    }
}

// A menu that opens while a key is held (an Escape left down as its window closed) stays open
// through the key's repeats, and closes at a fresh press of it.
TEST(KeyRepeatGuard, AMenuOpenedWhileAKeyIsHeldStaysOpenThroughItsRepeats) {
    test::App();
    Counter frame;
    frame.show();
    Send(&frame, Qt::Key_Escape, {Key::Press, 0, false, 1000});
    QMenu menu;
    menu.addAction("Options");
    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(UiApp::pumpUntil([&] { return menu.isVisible(); }, 5000));
    const std::vector<Key> repeats = {{Key::Release, 0, true, 1040},
                                      {Key::Press, 0, true, 1040},
                                      {Key::Release, 0, false, 1080},
                                      {Key::Press, 0, false, 1080}};
    for (const Key& k : repeats)
        Send(&menu, Qt::Key_Escape, k);
    EXPECT_TRUE(menu.isVisible()) << "a repeat of the held Escape closed the menu";
    Send(&menu, Qt::Key_Escape, {Key::Release, 0, false, 1100});
    Send(&menu, Qt::Key_Escape, {Key::Press, 0, false, 1200});
    EXPECT_TRUE(UiApp::pumpUntil([&] { return !menu.isVisible(); }, 5000)) << "a fresh Escape left it open";
}

// A box takes only keys pressed since it opened: a key held from before does not answer it, a
// fresh press does, a tool's key without a time too.
TEST(HeldKeys, ABoxTakesOnlyKeysPressedSinceItOpened) {
    test::App();
    struct BoxCase {
        const char* what;
        std::vector<Key> keys; // all to the box
        int presses;
    };
    const BoxCase cases[] = {
        {"repeats of a key held from before", {{Key::Press, 0, true, 5040}, {Key::Press, 0, true, 5080}}, 0},
        {"unflagged repeats of it", {{Key::Release, 0, false, 6040}, {Key::Press, 0, false, 6040}}, 0},
        {"a fresh press, then its repeats",
         {{Key::Press, 0, true, 7040},
          {Key::Release, 0, false, 7100},
          {Key::Press, 0, false, 7200},
          {Key::Press, 0, true, 7240}},
         2},
        {"a tool's release and press without a time",
         {{Key::Release, 0, false, 0}, {Key::Press, 0, false, 0}},
         1},
    };
    int key = Qt::Key_0;
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(c.what);
        Counter box;
        box.show();
        HeldKeys held(&box);
        for (const Key& k : c.keys)
            Send(&box, key, k);
        EXPECT_EQ(box.presses, c.presses);
        ++key;
    }
}
