// QorActiveXHost: a program of the tests that embeds the automation control as a program of
// the user would: it registers the control of its program folder, creates it by ProgID, puts
// the control's window into a window of its own ("QorActiveX Host"), and as a script makes a
// spectrum and shows it in the control's data window. Its context menu runs the control's
// Properties verb. Runs until its window is closed.
// With "--mosaic" the script instead makes a video mosaic of 3 x 2 camera frames over the stage
// (SetExtendedVideo, Video 3, then Video 2 until it gives the mosaic's id), which the control's
// data window shows.

#include <QAction>
#include <QTimer>
#include <QWidget>
#include <cmath>
#include <filesystem>
#include <string>
#include <string_view>

#include "qor/automation/qoractivex.h"
#include "qor/com/com.h"
#include "qor/com/proppage.h"
#include "qor/os/paths.h"
#include "qor/os/registry.h"
#include "qor/sim/variant_args.h"
#include "qor/ui/app.h"

namespace {

using qor::sim::Long;
using qor::sim::Str;

} // namespace

int main(int argc, char** argv) {
    qor::ui::UiApp app(argc, argv, "QorActiveXHost");
    const std::string folder = qor::os::ProgramFolder();
    qor::os::reg::DropCache();
    qor::com::SetProgramFolder(folder);
    if (FAILED(qor::com::RegisterServerLibrary(folder + "/PlugIns/Custom/QorActiveX.ocx"))) return 2;
    CComPtr<IDispatch> control;
    if (FAILED(control.CoCreateInstance(u"QORACTIVEX.QorActiveXCtrl.1"))) return 3;
    IQorControlWindow* window = nullptr;
    void* widget = nullptr;
    if (FAILED(control->QueryInterface(IQorControlWindow::uuid, reinterpret_cast<void**>(&window))) ||
        FAILED(window->GetWindow(&widget)))
        return 4;
    window->Release();
    QWidget top;
    top.setWindowTitle("QorActiveX Host");
    top.resize(720, 440);
    auto* w = static_cast<QWidget*>(widget);
    w->setParent(&top);
    w->setGeometry(10, 10, 700, 420);
    // The container's menu (right button): the control's Properties verb.
    auto* properties = new QAction("Properties...", &top);
    QObject::connect(properties, &QAction::triggered, [&] {
        CComPtr<IObjectVerbs> verbs;
        if (SUCCEEDED(control->QueryInterface(IObjectVerbs::uuid, reinterpret_cast<void**>(&verbs))))
            verbs->DoVerb(OLEIVERB_PROPERTIES, &top);
    });
    top.addAction(properties);
    top.setContextMenuPolicy(Qt::ActionsContextMenu);
    top.show();

    bool mosaic = false;
    for (int i = 1; i < argc; ++i)
        mosaic = mosaic || std::string_view(argv[i]) == "--mosaic";
    if (mosaic) {
        // The control's window goes back to the control before the host's window is gone.
        auto leave = [&](int code) {
            w->setParent(nullptr);
            return code;
        };
        VARIANT r;
        VariantInit(&r);
        qor::com::InvokeByName(control, "SetExtendedVideo", DISPATCH_METHOD,
                               {Long(3), Long(2), Long(640), Long(480), Long(10), Long(10)}, &r);
        if (r.vt != VT_I4 || r.lVal != 0) return leave(5);
        qor::com::InvokeByName(control, "Video", DISPATCH_METHOD, {Long(3)}, &r);
        if (r.vt != VT_I4 || r.lVal != 0) return leave(6);
        // Each poll runs idle passes of the control's kernel: the frames arrive, the stage moves.
        // The mosaic's id names the window; the script keeps polling, more slowly.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            VARIANT a;
            VariantInit(&a);
            qor::com::InvokeByName(control, "Video", DISPATCH_METHOD, {Long(2)}, &a);
            if (a.vt == VT_I4 && a.lVal > 0) {
                top.setWindowTitle("QorActiveX Host - mosaic " + QString::number(a.lVal));
                poll.setInterval(200);
            }
        });
        poll.start(10);
        return leave(app.run());
    }

    // The script: a spectrum of 512 values, shown in the control.
    VARIANT r;
    VariantInit(&r);
    qor::com::InvokeByName(control, "CreateDataObject", DISPATCH_METHOD,
                           {Str("Spectrum"), Long(512), Long(0), Long(0)}, &r);
    const std::int32_t id = r.vt == VT_I4 ? r.lVal : -1;
    SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, 512);
    VARIANT* d = nullptr;
    SafeArrayAccessData(sa, reinterpret_cast<void**>(&d));
    for (int i = 0; i < 512; ++i)
        d[i].vt = VT_R8, d[i].dblVal = 1000 + 700 * std::sin(i / 25.0) * std::exp(-i / 600.0) + 2 * i;
    SafeArrayUnaccessData(sa);
    VARIANT values;
    VariantInit(&values);
    values.vt = VT_ARRAY | VT_VARIANT, values.parray = sa;
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_VARIANT, ref.pvarVal = &values;
    qor::com::InvokeByName(control, "PutValue", DISPATCH_METHOD, {Long(id), Str("Data"), ref}, &r);
    VARIANT none, noneRef;
    VariantInit(&none), VariantInit(&noneRef);
    noneRef.vt = VT_BYREF | VT_VARIANT, noneRef.pvarVal = &none;
    qor::com::InvokeByName(control, "Exec", DISPATCH_METHOD, {Long(id), Long(0), noneRef}, &r);
    VariantClear(&values);
    // The script keeps polling (each poll runs one idle pass of the control's kernel).
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        VARIANT a;
        VariantInit(&a);
        qor::com::InvokeByName(control, "GetAcqID", DISPATCH_METHOD, {}, &a);
    });
    poll.start(200);
    const int code = app.run();
    w->setParent(nullptr);
    return code;
}
