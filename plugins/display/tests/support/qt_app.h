// The Qt side the display tests share: the off-screen application and a dialog of a test's
// own template that counts the IDOKs it receives.
#pragma once

#include <QApplication>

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

// A dialog of a template that outlives it, counting the IDOKs it receives.
class CountingDialog : public ui::Dialog {
public:
    explicit CountingDialog(const os::res::DialogTemplate& t) : ui::Dialog(&t) {}
    int oks = 0;

protected:
    void OnOK() override { ++oks; }
};

} // namespace qor::displaytest
