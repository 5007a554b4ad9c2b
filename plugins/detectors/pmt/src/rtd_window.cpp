// The PMT real-time window: a scrolling chart of the last 128 readings and the command panel
// that moves the spectrograph step by step.
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QObject>
#include <QRect>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "pmt.h"
#include "pmt_ids.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/os/clock.h"
#include "qor/os/messages.h"
#include "qor/os/text.h"
#include "qor/ui/dialog.h"
#include "qor/ui/enter_key.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

namespace qor::pmt {

namespace {

// Shows live PMT readings in a chart and lets the user step the spectrograph or send it to a
// position. The window's Refresh first starts a detector reading or collects a finished one, then
// calls the panel's Refresh, which updates the fields and moves the stepping on by one state. Both
// work on the panel's running, acquiring and moving flags, and a reading or a move is followed
// over many calls, so progress depends on Refresh being called repeatedly. Closed windows stay
// listed until the next one opens, and callers test their pointer against that list.
constexpr std::int32_t kChartSize = 128;
constexpr std::uint32_t kTriggerWaitMs = 10000;

// Starts (or stops) the acquisition triggers for the detector and waits, pumping, until the
// dispatcher is no longer busy; a trigger that never finishes is given up after 10 s.
void RunTriggers(IQorDetector* detector, bool start) {
    auto* dispatcher = static_cast<IQorTrigger*>(FindObj("Trigger.Dispather"));
    if (!dispatcher || !detector) return;
    if (start)
        dispatcher->Start(nullptr, 8, nullptr, nullptr, 0, nullptr, nullptr, 0, detector, nullptr);
    else
        dispatcher->Stop(0);
    const os::Deadline deadline(kTriggerWaitMs);
    // Pumping lets other handlers run inside this loop, so a caller has to have its own state in
    // order before it calls. A status call that fails ends the wait like one that reports idle.
    for (;;) {
        std::int32_t busy = 0;
        if (Failed(dispatcher->GetStatus(nullptr, &busy, nullptr)) || !busy || deadline.Expired()) break;
        os::PumpMessages();
        os::Sleep(1);
    }
}

} // namespace

// The command panel (dialog 1009).
class CommandsProperty : public ui::Dialog, public QObject {
public:
    explicit CommandsProperty(CQorPMTRTDProperty& owner)
        : ui::Dialog(sdk::ThisModule(), kPanelDialog, nullptr), owner_(owner) {}

    bool OnCommand(int id, int code) override;
    void Refresh();
    // Start, Stop, Detector Setup.
    void StartReadings();
    void StopReadings();

    // 0 for no step wanted, 1 for down, 2 for up.
    int direction = 0;
    // 1 for a single step, 2 for continuous, 0 while neither button has been pressed since the
    // last stop.
    int stepMode = 0;
    std::uint32_t exposureStart = 0;
    bool running = false;
    // What the fields take: an exposure time in seconds, positions and increments in the view unit.
    static constexpr double kMaxTime = 1e5, kMaxPosition = 1e7;
    float exposureTime = 1.0f;
    // True from the Refresh that begins or follows a reading until its data has been fetched; the
    // stepping waits on it in state 1.
    bool acquiring = false;
    // True while a step is under way; the window then leaves the detector alone.
    bool moving = false;
    // 0 settles after a move, 1 waits for the reading, 2 issues the step, 3 waits for the motor.
    int stepState = 0;
    std::int32_t moveId = 0;
    // Set by a key press in the position edit and cleared when Enter is released. While it is set,
    // Refresh does not overwrite the text being typed.
    bool typing = false;
    ui::EnterKey enterKey_; // Enter in the position edit

protected:
    bool OnInitDialog() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Step(double sign);
    bool MotorPosition(double& view, std::string& unit);
    [[maybe_unused]] CQorPMTRTDProperty& owner_;
};

class CQorPMTRTDProperty : public ui::Dialog {
public:
    CQorPMTRTDProperty() : ui::Dialog(sdk::ThisModule(), kRtdDialog, nullptr), panel_(*this) {}

    void Refresh();
    IQorDetector* Detector() const { return detector_; }
    IQorDataMatrix* Chart() const { return data_; }
    CommandsProperty& Panel() { return panel_; }

protected:
    bool OnInitDialog() override;
    void OnOK() override { Close(); }
    void OnCancel() override { Close(); }
    // However the window goes, the panel's window goes first.
    void OnDestroy() override { panel_.DestroyWindow(); }

private:
    void Close();
    void AddReading(const void* value, std::int32_t type);

    std::vector<DialogLayoutItem> layout_;
    IQorObject* area_ = nullptr;
    IQorDataMatrix* data_ = nullptr;
    IQorObject* dataObject_ = nullptr;
    // Fetched once in OnInitDialog and kept for the window's life; null when there was none, and
    // then no readings are taken.
    IQorDetector* detector_ = nullptr;
    CommandsProperty panel_;
    // The detector has been started and its data not yet fetched. Keeps Refresh from starting it
    // again at each call.
    bool readingStarted_ = false;
    // Number of chart points in use, 0 to 128; once it reaches 128, AddReading scrolls instead.
    std::int32_t filled_ = 0;
};

// ---- window ------------------------------------------------------------------------------------

bool CQorPMTRTDProperty::OnInitDialog() {
    IHostKernel* k = K();
    WindowHandle areaWindow = nullptr;
    if (Succeeded(k->CreateObject("Area", "PMTRTD", &area_, nullptr, nullptr, nullptr, nullptr, nullptr)) &&
        area_)
        area_->Properties(ui::toHandle(window()), 256, reinterpret_cast<void**>(&areaWindow));
    // The chart takes the group box's room: the layout measures it from this size.
    if (QWidget* chart = ui::toWidget(areaWindow)) {
        chart->setMinimumSize(200, 150);
        chart->resize(400, 300);
    }
    if (Succeeded(k->CreateObject("DataMatrix", "PMTRTDDATA", &dataObject_, nullptr, nullptr, nullptr,
                                  nullptr, nullptr)) &&
        dataObject_) {
        data_ = static_cast<IQorDataMatrix*>(dataObject_);
        const std::int32_t sizes[1] = {kChartSize};
        data_->SetDimensions(1, sizes, ELEM_FLOAT, -1);
        if (area_) static_cast<IQorArea*>(area_)->AddData(dataObject_, "PMTRTDDATA");
    }
    detector_ = ActiveDetector(Spectrometer());
    // The window still opens without a detector: Refresh and RunTriggers both check for null.
    if (!detector_) {
        ErrorBox("Could Not Find PMT Detector", "PMT Detector");
    } else if (data_) {
        const char* name = nullptr;
        const char* unit = nullptr;
        if (Succeeded(detector_->GetUnits(2, 0, 0, 0, 0, reinterpret_cast<Word>(&name),
                                          reinterpret_cast<Word>(&unit))))
            data_->SetAxis(1, nullptr, 0, nullptr, name, unit, 0, ELEM_FLOAT);
    }
    // Created before the layout rows are filled, because the last row needs the panel's window
    // handle.
    panel_.CreateChild(window());
    if (panel_.window()) panel_.window()->show();
    layout_.assign(5, DialogLayoutItem{});
    // The parameter names differ from the fields they fill: w1 goes to flags, and the parameter
    // called flags goes to parent.
    auto set = [&](std::size_t i, std::int32_t kind, std::int32_t w1, std::int32_t id, std::int32_t w3,
                   std::int32_t w4, std::int32_t flags, WindowHandle w) {
        DialogLayoutItem& r = layout_[i];
        r.group = kind;
        r.flags = w1;
        r.controlId = id;
        r.rows = w3;
        r.columns = w4;
        r.parent = flags;
        r.window = w;
    };
    set(0, 1, 0, kRtdGroup, 1, 0, 0, nullptr);
    set(1, 2, 9, kRtdGroup, 0, 1, 1, nullptr);
    set(2, 3, 1, 0, 0, 0, 2, areaWindow);
    set(3, 8, 2, 0, 0, 1, 1, nullptr);
    set(4, 0, 2, 0, 0, 0, 8, ui::toHandle(panel_.window()));
    k->LayoutDialog(ui::toHandle(window()), layout_.data(), static_cast<std::int32_t>(layout_.size()), 0,
                    nullptr);
    // The window holds whatever the layout placed.
    const QRect placed = window()->childrenRect();
    window()->resize(std::max(window()->width(), placed.right() + 8),
                     std::max(window()->height(), placed.bottom() + 8));
    // Reset before RunTriggers, which pumps messages and so may let other handlers in.
    readingStarted_ = false;
    k->PlaceWindow(LookupObj("Commander.PMTAcquisition"), ui::toHandle(window()), 2, "RTDProperty");
    RunTriggers(detector_, true);
    return true;
}

// PlaceWindow needs the window handle, so it comes before DestroyWindow. The C++ object outlives
// the call: it stays in the list with a null window until the next OpenRealTimeWindow removes it,
// so the handler that called Close returns into a live object.
void CQorPMTRTDProperty::Close() {
    K()->PlaceWindow(LookupObj("Commander.PMTAcquisition"), ui::toHandle(window()), 1, "RTDProperty");
    RunTriggers(detector_, false);
    EndDialog(ui::IDCANCEL);
    DestroyWindow();
}

// The first 128 readings fill indices 0 to 127 in turn. After that the block is copied out,
// shifted left by one and written back: the value at index 1 moves to 0, the one at 127 to 126,
// and the new reading takes 127. If the block cannot be had as 128 floats, the reading is dropped.
void CQorPMTRTDProperty::AddReading(const void* value, std::int32_t type) {
    if (!data_ || !value) return;
    if (filled_ < kChartSize) {
        data_->SetValue(filled_++, value, type);
        return;
    }
    const void* block = nullptr;
    std::int32_t count = 0;
    if (Failed(data_->GetBlock(0, &block, &count, ELEM_FLOAT)) || !block || count != kChartSize) return;
    std::array<float, kChartSize> values{};
    std::copy_n(static_cast<const float*>(block), kChartSize, values.begin());
    // The oldest value lands at the end, where the SetValue below replaces it.
    std::rotate(values.begin(), values.begin() + 1, values.end());
    data_->SetBlock(0, values.data(), kChartSize, 0, ELEM_FLOAT);
    data_->SetValue(kChartSize - 1, value, type);
}

void CQorPMTRTDProperty::Refresh() {
    try {
        CommandsProperty& p = panel_;
        // A running step holds the reading back: no start and no fetch until the stepping has
        // passed state 0 and cleared moving.
        if (p.running && !p.moving && detector_) {
            if (!readingStarted_) {
                detector_->Start(nullptr, 1, 1, p.exposureTime);
                p.exposureStart = Tick();
            }
            p.acquiring = true;
            readingStarted_ = true;
            // Starts at 0, so if the status call leaves it untouched, the elapsed time alone
            // decides.
            std::uint32_t busy = 0;
            detector_->GetStatus(&busy);
            // Tick arithmetic, wrap-safe: a float of the tick count would be off by up to
            // 128 ms once the machine has run for a few weeks.
            const double ms =
                std::isfinite(p.exposureTime) ? std::clamp(p.exposureTime * 1000.0, 0.0, 2.0e9) : 0.0;
            // Both conditions must hold: the detector is idle and more than the exposure time has
            // gone by. An exposure of 0.5 s is fetched from 501 ms after its start.
            if (!busy && os::TickDiff(Tick(), p.exposureStart + static_cast<std::uint32_t>(ms)) > 0) {
                std::int32_t type = ELEM_FLOAT;
                void* value = nullptr;
                std::int32_t sizes[2] = {0, 0};
                const HResult r = detector_->GetData(nullptr, 0, sizes, &type, &value, nullptr, nullptr, 0,
                                                     nullptr, nullptr);
                std::int32_t over = 0, size = 4;
                if (Succeeded(detector_->GetSensorInfo("OverRange", &over, &size)))
                    ui::SetWindowText(p.GetDlgItem(kOverRange), over ? "OVER RANGE" : "");
                // Cleared even when GetData failed, so the next Refresh starts a fresh reading
                // instead of waiting on this one.
                readingStarted_ = false;
                if (Succeeded(r)) AddReading(value, type);
                p.acquiring = false;
                if (dataObject_) K()->UpdateObject(dataObject_, 0, nullptr);
            }
        }
        // Runs after the reading has been handled, so state 1 sees a cleared acquiring flag in
        // this same call.
        p.Refresh();
    } catch (...) {
        ErrorBox("CQorPMTRTDProperty:Refresh()", "PMTAcquisition Error");
    }
}

// ---- command panel -----------------------------------------------------------------------------

bool CommandsProperty::OnInitDialog() {
    for (const auto& [id, bitmap] : {std::pair{kStepDown, 1007}, std::pair{kStepUp, 1008},
                                     std::pair{kSingleStep, 1010}, std::pair{kContinuous, 1011}})
        K()->SetButtonImage(ui::toHandle(window()), id, sdk::ThisModule(), bitmap, nullptr);
    exposureStart = Tick();
    direction = stepMode = stepState = 0;
    running = acquiring = moving = false;
    // Fallback texts for when the commander's values cannot be read. The fields must be filled
    // before the Refresh below, which copies them into exposureTime and back into the commander.
    ui::SetWindowText(GetDlgItem(kTime), "1");
    ui::SetWindowText(GetDlgItem(kIncrement), "10");
    if (IQorObject* c = FindObj("Commander.PMTAcquisition")) {
        double* t = nullptr;
        double* inc = nullptr;
        if (Succeeded(K()->GetParam(c, "PMTTime", &t, PARAM_DOUBLE, nullptr, nullptr, 0)) && t)
            ui::SetWindowText(GetDlgItem(kTime), os::Format("%g", *t));
        if (Succeeded(K()->GetParam(c, "PMTInc", &inc, PARAM_DOUBLE, nullptr, nullptr, 0)) && inc)
            ui::SetWindowText(GetDlgItem(kIncrement), os::Format("%g", *inc));
    }
    if (QWidget* edit = GetDlgItem(kPosition)) edit->installEventFilter(this);
    Refresh();
    return true;
}

// Gives the position in the view unit but the name of the motor's own unit, so the caller can
// convert a target back before a move. ConvertUnit works in place; its third argument is 1 towards
// the view unit and 0 towards the named one. On false the outputs are not to be used.
bool CommandsProperty::MotorPosition(double& view, std::string& unit) {
    const char* u = nullptr;
    if (Failed(K()->GetMotorPosition("Spectro", &view, &u, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0,
                                     nullptr)))
        return false;
    unit = u ? u : "";
    K()->ConvertUnit(&view, unit.c_str(), 1, 1, 0, 0, nullptr);
    return true;
}

void CommandsProperty::Refresh() {
    try {
        // The fields are read at every refresh: a value is taken only while its text reads whole
        // (no message here; the step and the move say it when they need the value).
        const auto time = ui::ReadNumberField(ui::GetWindowText(GetDlgItem(kTime)), 0, kMaxTime, "Time");
        const auto increment = ui::ReadNumberField(ui::GetWindowText(GetDlgItem(kIncrement)), -kMaxPosition,
                                                   kMaxPosition, "Increment");
        if (time) exposureTime = static_cast<float>(*time);
        double position = 0;
        std::string unit;
        if (MotorPosition(position, unit) && !typing) {
            const std::string text = os::Format("%.3f", position);
            // Writes only on a change, which spares the edit a new text at each refresh.
            if (ui::GetWindowText(GetDlgItem(kPosition)) != text)
                ui::SetWindowText(GetDlgItem(kPosition), text);
        }
        const char* view = nullptr;
        if (Succeeded(K()->GetViewUnit(&view, nullptr)) && view)
            ui::SetWindowText(GetDlgItem(kUnitLabel), view);
        // GetParam hands out pointers to the commander's own values, so these assignments store
        // the fields there, and the next window opens with them. A field that does not read leaves
        // its value as it was.
        if (IQorObject* c = FindObj("Commander.PMTAcquisition")) {
            double* t = nullptr;
            double* inc = nullptr;
            if (time && Succeeded(K()->GetParam(c, "PMTTime", &t, PARAM_DOUBLE, nullptr, nullptr, 0)) && t)
                *t = *time;
            if (increment && Succeeded(K()->GetParam(c, "PMTInc", &inc, PARAM_DOUBLE, nullptr, nullptr, 0)) &&
                inc)
                *inc = *increment;
        }
        if (!running) return;
        // One state per call. For a step: state 2 calls Step, state 3 polls the motor until it
        // stops, state 0 clears moving so that readings go on, and state 1 holds until acquiring
        // is false. With no direction set the cycle runs on without moving anything.
        switch (stepState) {
        case 0:
            moving = false;
            stepState = 1;
            break;
        case 1:
            if (!acquiring) stepState = 2;
            break;
        case 2:
            if (direction == 1) Step(-1);
            if (direction == 2) Step(+1);
            // Single step drops the direction after one move but keeps the mode, so the next arrow
            // press gives one more step. In modes 0 and 2 the direction stays and the steps
            // repeat.
            if (stepMode == 1) direction = 0;
            stepState = 3;
            break;
        default: {
            // Starts at 1, so a call that succeeds without filling it does not pass for an
            // arrival.
            std::int32_t busy = 1;
            // A step that failed (the kernel has told the user) is over like one that arrived.
            if (Failed(K()->GetMoveStatus(moveId, &busy, nullptr, 0)) || !busy) stepState = 0;
            break;
        }
        }
    } catch (...) {
        ErrorBox("CommandsProperty:Refresh()", "PMTAcquisition Error");
    }
}

// Reckons in the view unit and converts just before the move: at 500 with an increment of 10, sign
// -1 gives 490, which then goes into the motor's unit. A negative increment turns the arrows
// round.
void CommandsProperty::Step(double sign) {
    double increment = 0;
    ui::DataExchange dx(window(), true);
    dx.Number(kIncrement, increment, -kMaxPosition, kMaxPosition, "Increment");
    if (dx.failed()) {
        direction = 0; // stepping stops at an increment that is no number
        return;
    }
    double position = 0;
    std::string unit;
    if (!MotorPosition(position, unit)) return;
    position += sign * increment;
    K()->ConvertUnit(&position, unit.c_str(), 0, 1, 0, 0, nullptr);
    std::int32_t id = 0;
    // A step refused (the kernel has told the user why) is no step under way.
    if (Failed(K()->MoveMotor("Spectro", position, unit.c_str(), 1, reinterpret_cast<Word>(&id)))) return;
    // Set only once the move is accepted. After a refusal moving stays false, and state 3 polls
    // the previous id.
    moveId = id;
    moving = true;
}

void CommandsProperty::StartReadings() {
    // A process that LookupObj already knows is not started a second time.
    if (!LookupObj("Process.SpectrumRTDPMT")) {
        if (auto* p = static_cast<IQorProcess*>(FindObj("Process.SpectrumRTDPMT")))
            p->Start(0, 0, nullptr, 0, 0, 0);
    }
    MainShutter(1);
    running = true;
    acquiring = false;
}

// stepState and moving are left as they are, so a move still under way is followed to its end once
// readings start again.
void CommandsProperty::StopReadings() {
    MainShutter(0);
    direction = stepMode = 0;
    running = acquiring = false;
}

bool CommandsProperty::OnCommand(int id, int code) {
    if (code != ui::BN_CLICKED) return ui::Dialog::OnCommand(id, code);
    switch (id) {
    case kStart:
        StartReadings();
        return true;
    case kStop:
        StopReadings();
        return true;
    case kDetectorSetup: {
        // Readings end and the shutter closes before the detector's own dialog opens. If there is
        // no detector, or it cannot show its properties, the button is greyed out.
        StopReadings();
        IQorSpectrometer* s = Spectrometer();
        SelectSlot(s, "PMT");
        IQorDetector* d = ActiveDetector(s);
        if (!d || Failed(d->Properties(ui::toHandle(window()), 0, nullptr)))
            ui::EnableWindow(GetDlgItem(kDetectorSetup), false);
        return true;
    }
    case kStepDown:
        direction = 1;
        return true;
    case kStepUp:
        direction = 2;
        return true;
    case kSingleStep:
        stepMode = 1;
        return true;
    case kContinuous:
        stepMode = 2;
        return true;
    default:
        return ui::Dialog::OnCommand(id, code);
    }
}

// Watches the position edit. The move is made on the release of Enter, not on the press, and text
// that is no number within the limits moves nothing.
bool CommandsProperty::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        typing = true;
        enterKey_.Pressed(watched, event);
    } else if (event->type() == QEvent::KeyRelease) {
        if (enterKey_.Released(watched, event)) {
            typing = false;
            double value = 0;
            ui::DataExchange dx(window(), true);
            dx.Number(kPosition, value, -kMaxPosition, kMaxPosition, "Position");
            if (dx.failed()) return true; // nothing moves
            const char* unit = nullptr;
            double current = 0;
            // The position read here is not used; the call is made for the motor's unit. No move
            // id is asked for, so the stepping states do not follow this move.
            if (Succeeded(K()->GetMotorPosition("Spectro", &current, &unit, nullptr, 0, nullptr, nullptr,
                                                nullptr, nullptr, 0, nullptr))) {
                // The typed value is in the view unit: into the motor's own unit for the move.
                const std::string motorUnit = unit ? unit : "";
                K()->ConvertUnit(&value, motorUnit.c_str(), 0, 1, 0, 0, nullptr);
                Unheeded(K(), K()->MoveMotor("Spectro", value, motorUnit.c_str(), 1, 0),
                         "the user's move, told by the kernel");
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

namespace {
std::vector<std::unique_ptr<CQorPMTRTDProperty>>& Windows() {
    static std::vector<std::unique_ptr<CQorPMTRTDProperty>> windows;
    return windows;
}
} // namespace

// Returns a borrowed pointer, or null without a QApplication, which widgets need, or when Create
// fails. The list owns the window.
CQorPMTRTDProperty* OpenRealTimeWindow() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
    auto& all = Windows();
    // Objects of closed windows are freed here, so a pointer kept from an earlier window may
    // dangle from now on; test it with RealTimeWindowAlive first.
    all.erase(std::remove_if(all.begin(), all.end(), [](const auto& w) { return !w->window(); }), all.end());
    auto w = std::make_unique<CQorPMTRTDProperty>();
    if (!w->Create(true)) return nullptr;
    // Listed only after Create, so while OnInitDialog pumps messages the window does not yet count
    // as alive. The list holds pointers, so its growth does not move the windows.
    all.push_back(std::move(w));
    return all.back().get();
}

// Compares addresses without touching the object, so a stale or null pointer may be passed in. A
// listed window that has been closed gives false.
bool RealTimeWindowAlive(CQorPMTRTDProperty* window) {
    for (const auto& w : Windows())
        if (w.get() == window) return w->window() != nullptr;
    return false;
}

void RefreshRealTimeWindow(CQorPMTRTDProperty* window) {
    if (RealTimeWindowAlive(window)) window->Refresh();
}

} // namespace qor::pmt
