// The Qt side the display tests share: the off-screen application, a one-button dialog
// template and a dialog of a test's own template that counts the IDOKs it receives.
#pragma once

#include <QApplication>

#include <cstdint>
#include <string>

#include "qor/os/resources.h"
#include "qor/ui/dialog.h"

namespace qor::displaytest {

// The application of the test program, made once and never destroyed: Qt's clean-up at exit
// must not run after the statics it uses (and the pointing devices of sent events) are gone.
inline void EnsureApplication(const char* name) {
    if (qApp) return;
    static int argc = 1;
    static std::string arg0;
    arg0 = name;
    static char* argv[] = {arg0.data(), nullptr};
    new QApplication(argc, argv);
}

// A dialog template of w x h with one push button `id` at (x, y), bw x bh.
inline os::res::DialogTemplate OneButtonTemplate(int w, int h, std::uint32_t id, int x, int y, int bw,
                                                 int bh) {
    os::res::DialogTemplate t;
    t.width = w, t.height = h;
    os::res::DialogControl c;
    c.id = id;
    c.kind = os::res::ControlKind::Button;
    c.rect = {x, y, bw, bh};
    t.controls.push_back(c);
    return t;
}

// A dialog of a template that outlives it, counting the IDOKs it receives.
class CountingDialog : public ui::Dialog {
public:
    explicit CountingDialog(const os::res::DialogTemplate& t) : ui::Dialog(&t) {}
    int oks = 0;

protected:
    void OnOK() override { ++oks; }
};

} // namespace qor::displaytest
