// QorFourier: the module frame.
#include "fourier_commander.h"
#include "qor/os/resources.h"
#ifdef QOR_FOURIER_WITH_UI
#include "fourier_dialog.h"
#endif

namespace {
// Makes the commander available to the kernel by name and, in a build with windows, adds its
// painter, its dialog and the pointer area that sets the limit.
const qor::sdk::CreatorEntry kObjects[] = {
    {"Commander.Fourier", &qor::sdk::Make<qor::fourier::FourierCommander>},
#ifdef QOR_FOURIER_WITH_UI
    {"Painter.Fourier", &qor::sdk::Make<qor::fourier::FourierPainter>},
#endif
};
} // namespace
QOR_DEFINE_OBJECT_CREATOR(kObjects)
QOR_DEFINE_INIT {
#ifdef QOR_FOURIER_WITH_UI
    qor::fourier::InstallFourierDialog();
    // FourLimits must keep this name: FourierCommander reads that parameter to notice a moved
    // limit and writes it in FilterAgain.
    kernel->AddRegistration("Area.Fourier", "Painter.Pointer.Four(Mode=0,ParamName=FourLimits)", 0, 104,
                            nullptr);
#endif
    return qor::kOk;
}

using namespace qor::os::res;
QOR_MODULE_RESOURCES({
    .strings =
        {
            {1, "Fourier"},
            {1000, "Fourier  transform"},
        },
    .bitmaps = {{0, "MAINTOOLBAR.TREAT.ICON0", "res/fourier.bmp"},
                {0, "MAINTOOLBAR.TREAT.ICON0M", "res/fourier_small.bmp"}},
})
