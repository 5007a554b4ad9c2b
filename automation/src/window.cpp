// The control's windows: the control window (white while there is no data window, else the
// data window fills it), the data window holding the area of the own kernel, the about box
// (dialog 1) and the set-up dialog (dialog 103).

#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QWidget>

#include "control.h"
#include "qor/os/resources.h"
#include "qor/ui/app.h"
#include "qor/ui/dialog.h"
#include "qor/ui/window.h"

namespace qor::automation {

namespace {

// The data window: a borderless child whose area window fills it.
class DataWindow : public QWidget {
public:
    explicit DataWindow(QWidget* parent) : QWidget(parent) { setObjectName("QorActiveXData"); }
    QPointer<QWidget> area;

protected:
    void resizeEvent(QResizeEvent* e) override {
        if (area) area->setGeometry(0, 0, e->size().width(), e->size().height());
    }
};

// The control window: white while it has no data window; the data window follows its size.
class ControlWindow : public QWidget {
public:
    ControlWindow() { setObjectName("QorActiveX"); }
    QPointer<DataWindow> data;

protected:
    void paintEvent(QPaintEvent*) override {
        if (data) return;
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
    }
    void resizeEvent(QResizeEvent* e) override {
        if (data) data->setGeometry(0, 0, e->size().width(), e->size().height());
    }
};

using os::res::ControlKind;
using os::res::DialogControl;
using os::res::DialogTemplate;

DialogControl Control(std::uint32_t id, ControlKind kind, const char* caption, os::res::DialogRect rect,
                      std::uint32_t style = 0) {
    DialogControl c;
    c.id = id, c.kind = kind, c.caption = caption, c.rect = rect, c.style = style;
    return c;
}

const DialogTemplate& AboutTemplate() {
    static const DialogTemplate t = [] {
        DialogTemplate d;
        d.id = 1;
        d.caption = "About QorActiveX Control";
        d.width = 217, d.height = 55;
        d.controls.push_back(Control(os::res::IDC_STATIC, ControlKind::Static,
                                     "QorActiveX Control, Version 1.0", {40, 10, 119, 8}));
        d.controls.push_back(Control(os::res::IDC_STATIC, ControlKind::Static,
                                     "Automation of the instrument for scripts", {40, 25, 119, 8}));
        d.controls.push_back(
            Control(1, ControlKind::Button, "OK", {176, 7, 32, 14}, os::res::BS_DEFPUSHBUTTON));
        return d;
    }();
    return t;
}

const DialogTemplate& SetupTemplate() {
    static const DialogTemplate t = [] {
        DialogTemplate d;
        d.id = 103;
        d.caption = "Config";
        d.width = 300, d.height = 180;
        d.controls.push_back(Control(202, ControlKind::GroupBox, "Options", {7, 7, 140, 145}));
        d.controls.push_back(Control(203, ControlKind::GroupBox, "Instrument", {153, 7, 140, 145}));
        d.controls.push_back(
            Control(1, ControlKind::Button, "OK", {131, 159, 50, 14}, os::res::BS_DEFPUSHBUTTON));
        d.controls.push_back(Control(2, ControlKind::Button, "Cancel", {187, 159, 50, 14}));
        d.controls.push_back(Control(3, ControlKind::Button, "Apply", {243, 159, 50, 14}));
        return d;
    }();
    return t;
}

// The set-up dialog: the recorder dispatcher's two panes inside the groups; OK passes OK on to
// them. The placement is kept under "SetupDialog".
class SetupDialog : public ui::Dialog {
public:
    SetupDialog(IHostKernel* k, IQorObject* dispatcher)
        : ui::Dialog(&SetupTemplate(), nullptr), k_(k), dispatcher_(dispatcher) {}
    bool OnInitDialog() override {
        if (dispatcher_) {
            void* options = nullptr;
            void* instrument = nullptr;
            dispatcher_->Properties(ui::toHandle(window()), 0, &options);
            dispatcher_->Properties(ui::toHandle(window()), 256, &instrument);
            place(options, 202);
            place(instrument, 203);
            panes_[0] = options, panes_[1] = instrument;
        }
        k_->PlaceWindow(dispatcher_, ui::toHandle(window()), 0, "SetupDialog");
        return ui::Dialog::OnInitDialog();
    }
    void OnOK() override {
        for (void* pane : panes_)
            if (QWidget* w = ui::toWidget(pane))
                if (ui::Dialog* page = ui::Dialog::FromWindow(w)) page->OnCommand(1, 0);
        k_->PlaceWindow(dispatcher_, ui::toHandle(window()), 1, "SetupDialog");
        ui::Dialog::OnOK();
    }
    void OnCancel() override {
        k_->PlaceWindow(dispatcher_, ui::toHandle(window()), 1, "SetupDialog");
        ui::Dialog::OnCancel();
    }

private:
    void place(void* pane, int group) {
        QWidget* w = ui::toWidget(pane);
        QWidget* g = GetDlgItem(group);
        if (!w || !g) return;
        w->setParent(window());
        w->setGeometry(g->geometry().adjusted(6, 14, -6, -6));
        w->show();
    }
    IHostKernel* k_;
    IQorObject* dispatcher_;
    void* panes_[2] = {nullptr, nullptr};
};

} // namespace

HRESULT CQorActiveXCtrl::GetWindow(void** widget) {
    if (!widget) return E_POINTER;
    *widget = nullptr;
    if (!ui::UiApp::instance() || !ui::UiApp::isGuiThread()) return E_FAIL;
    if (!window_) window_ = new ControlWindow();
    *widget = window_;
    return S_OK;
}

void CQorActiveXCtrl::FinalRelease() {
    // The control window goes with the control; the data window and the area window with it.
    if (auto* w = static_cast<ControlWindow*>(window_)) {
        if (ui::UiApp::instance() && ui::UiApp::isGuiThread())
            delete w;
        else
            ui::UiApp::postToGuiThread([w] { delete w; });
    }
    window_ = nullptr;
}

void CQorActiveXCtrl::CreateDataWindow() {
    IQorObject* area = nullptr;
    if (Failed(K()->CreateObject("Area", "QorActiveX", &area, nullptr, nullptr, nullptr, nullptr, nullptr)) ||
        !area)
        return;
    dataArea_ = area;
    static_cast<IQorArea*>(area)->SetAreaInfo(nullptr, 0, "QorActiveX", nullptr, 0, nullptr);
    if (!window_) return; // no window to show it in: the area alone
    OnWindowThread([&] {
        auto* control = static_cast<ControlWindow*>(window_);
        auto* data = new DataWindow(control);
        void* areaWindow = nullptr;
        if (Succeeded(area->Properties(ui::toHandle(data), 256, &areaWindow)))
            data->area = ui::toWidget(areaWindow);
        control->data = data;
        data->setGeometry(control->rect());
        if (data->area) data->area->setGeometry(data->rect());
        data->show();
    });
}

void RunAboutBox(CQorActiveXCtrl& c) {
    c.OnWindowThread([] {
        ui::Dialog about(&AboutTemplate(), nullptr);
        about.DoModal();
    });
}

void RunSetupDialog(CQorActiveXCtrl& c) {
    IQorObject* dispatcher = c.Find("Recorder.Dispather", "ActiveX");
    c.OnWindowThread([&] {
        SetupDialog dialog(c.K(), dispatcher);
        dialog.DoModal();
    });
    c.StopIfExiting(); // what was set up is not used once the program ends
}

} // namespace qor::automation
