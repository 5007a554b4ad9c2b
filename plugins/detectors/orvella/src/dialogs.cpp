// The detector's panels: the acquisition panel (8000), the configuration page (8001) and the
// trigger dialog (8008). The panels read and change the object's parameters and apply them
// through its Configure commands.

#include "dialogs.h"
#include "qor/os/text.h"
#include "qor/os/typed_number.h"
#include "qor/ui/code_templates.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

#include <QApplication>
#include <QWidget>
#include <cmath>

namespace qor::orvella {

namespace res = os::res;
using namespace dialog_ids;

namespace {

// Fetches the host kernel anew on each call, so no pointer to it is kept between calls.
IHostKernel* DialogsK() {
    return sdk::Kernel();
}

// Gathers one dialog template control by control, in call order. The helpers fix the height and
// base style of their kind of control and return the builder, so a whole row can be written as one
// chain.
struct Builder {
    res::DialogTemplate t;
    // For a child panel the style is replaced outright by WS_CHILD and WS_VISIBLE; otherwise the
    // template keeps its own default style, as the modal trigger dialog does.
    Builder(std::uint32_t id, const char* name, const char* caption, int w, int h, bool child) {
        t.id = id, t.name = name, t.caption = caption, t.width = w, t.height = h;
        if (child) t.style = res::WS_CHILD | res::WS_VISIBLE;
    }
    Builder& Add(res::ControlKind kind, int id, const char* caption, int x, int y, int cx, int cy,
                 std::uint32_t style = 0) {
        res::DialogControl c;
        c.id = static_cast<std::uint32_t>(id), c.kind = kind, c.caption = caption, c.rect = {x, y, cx, cy};
        c.style = style;
        t.controls.push_back(std::move(c));
        return *this;
    }
    // The text sits two units lower than the row and is 10 high, so it ends level with a 12-unit
    // edit field: at y 6 the label covers 8 to 18 and the edit 6 to 18.
    Builder& Label(int id, const char* text, int x, int y, int cx) {
        return Add(res::ControlKind::Static, id, text, x, y + 2, cx, 10);
    }
    Builder& Edit(int id, int x, int y, int cx, std::uint32_t style = 0) {
        return Add(res::ControlKind::Edit, id, "", x, y, cx, 12, res::WS_TABSTOP | style);
    }
    Builder& List(int id, int x, int y, int cx, std::uint32_t style = 0) {
        return Add(res::ControlKind::ComboBox, id, "", x, y, cx, 80,
                   res::CBS_DROPDOWNLIST | res::WS_TABSTOP | res::WS_VSCROLL | style);
    }
    Builder& Button(int id, const char* caption, int x, int y, int cx, std::uint32_t style = 0) {
        return Add(res::ControlKind::Button, id, caption, x, y, cx, 14, res::WS_TABSTOP | style);
    }
    Builder& Check(int id, const char* caption, int x, int y, int cx, std::uint32_t style = 0) {
        return Add(res::ControlKind::CheckBox, id, caption, x, y, cx, 10, res::WS_TABSTOP | style);
    }
};

// Built on the first call and then kept for the life of the program. The dialogs take the address
// of this object in their constructors, so it has to be a static and not a temporary.
const res::DialogTemplate& PanelTemplate() {
    static const res::DialogTemplate t = [] {
        Builder b(8000, "OrvellaPanel", "", 276, 65, true);
        b.Check(kHighGain, "High Gain", 6, 8, 60);
        b.Label(res::IDC_STATIC, "ADC", 70, 6, 20).List(kAdcList, 92, 6, 110);
        b.Label(res::IDC_STATIC, "Shift", 206, 6, 22).Edit(kShift, 230, 6, 40);
        // The literal is split after \xB0 because a hex escape swallows all hex digits that follow
        // it, and C is one. The bytes C2 B0 are the degree sign in UTF-8.
        b.Label(res::IDC_STATIC,
                "T\xC2\xB0"
                "C",
                6, 26, 20)
            .Edit(kTemperature, 30, 26, 40);
        b.Button(kSet, "Set", 76, 25, 30)
            .Button(kGet, "Get", 110, 25, 30)
            .Button(kTriggers, "Triggers", 150, 25, 50);
        b.Button(ui::IDOK, "OK", 164, 46, 50).Button(ui::IDCANCEL, "Cancel", 220, 46, 50);
        return b.t;
    }();
    return t;
}
QOR_CODE_TEMPLATE(PanelTemplate);

const res::DialogTemplate& ConfigTemplate() {
    static const res::DialogTemplate t = [] {
        Builder b(8001, "OrvellaConfig", "", 320, 226, true);
        // These fields start locked. ConfigDialog::Fill unlocks the four lists and the address by
        // user level and the unique id for one object name; it leaves the two sizes locked, so
        // they show what the object holds.
        const std::uint32_t disabled = res::WS_DISABLED;
        b.Label(kStatus, "", 6, 4, 200).Button(kAutoDetect, "Auto-Detect", 240, 4, 70);
        b.Label(res::IDC_STATIC, "Size", 6, 22, 40).Edit(kWidth, 50, 22, 40, disabled);
        b.Label(res::IDC_STATIC, "x", 94, 22, 8).Edit(kHeight, 104, 22, 40, disabled);
        b.Label(kUniqueIdLabel, "Unique ID :", 6, 40, 44).Edit(kUniqueId, 50, 40, 94, disabled);
        b.Label(res::IDC_STATIC, "Low Gain :", 6, 58, 60).List(kLowGain, 80, 58, 120, disabled);
        b.Label(res::IDC_STATIC, "High Gain :", 6, 76, 60).List(kHighGainList, 80, 76, 120, disabled);
        b.Label(res::IDC_STATIC, "Spectrum ADC :", 6, 94, 70).List(kSpectrumAdc, 80, 94, 120, disabled);
        b.Label(res::IDC_STATIC, "Fleetmap ADC :", 6, 112, 70).List(kFleetmapAdc, 80, 112, 120, disabled);
        b.Button(kIp, "IP", 6, 132, 30)
            .Label(kAddressLabel, "Address:", 40, 132, 36)
            .Edit(kAddress, 80, 132, 120, disabled);
        b.Check(kReverse, "Reverse Image (Y Axis)", 6, 152, 120).Button(kTrigger, "Trigger", 240, 150, 70);
        b.Check(kFleetmap, "Fleetmap", 6, 168, 80);
        b.Label(kCentreLabel, "Centr Pixel :", 130, 168, 50).Edit(kCentre, 184, 168, 40);
        b.Button(ui::IDOK, "OK", 200, 206, 50).Button(ui::IDCANCEL, "Cancel", 262, 206, 50);
        return b.t;
    }();
    return t;
}
QOR_CODE_TEMPLATE(ConfigTemplate);

// The one template here that is not a child: RunTriggerDialog shows it modally, while the other
// two are placed inside a host window.
const res::DialogTemplate& TriggerTemplate() {
    static const res::DialogTemplate t = [] {
        // Within a 1024 x 768 screen at a font half as large again.
        Builder b(8008, "OrvellaTriggers", "Dialog", 358, 132, false);
        b.Add(res::ControlKind::GroupBox, res::IDC_STATIC, "Input Triggers", 4, 4, 170, 100);
        b.Check(kInEnabled, "Enabled", 10, 16, 60);
        b.Label(res::IDC_STATIC, "HW Address", 10, 32, 50).List(kInAddress, 64, 32, 100);
        b.Label(res::IDC_STATIC, "Event", 10, 50, 50).List(kInEvent, 64, 50, 100);
        b.Label(res::IDC_STATIC, "Signal Type", 10, 68, 50).List(kInSignal, 64, 68, 100);
        b.Add(res::ControlKind::GroupBox, res::IDC_STATIC, "Output Triggers", 182, 4, 172, 100);
        b.Check(kOutEnabled, "Enabled", 188, 16, 60);
        b.Label(res::IDC_STATIC, "HW Address", 188, 32, 50).List(kOutAddress, 242, 32, 100);
        b.Label(res::IDC_STATIC, "Event", 188, 50, 50).List(kOutEvent, 242, 50, 100);
        b.Label(res::IDC_STATIC, "Signal Type", 188, 68, 50).List(kOutSignal, 242, 68, 100);
        // WS_GROUP opens the radio pair, so that Before and After exclude each other. The dialog
        // hides both as it opens, and they then merely carry the preset value through to OnOK.
        b.Add(res::ControlKind::RadioButton, kBefore, "Before Event", 188, 86, 60, 10, res::WS_GROUP);
        b.Add(res::ControlKind::RadioButton, kAfter, "After Event", 252, 86, 60, 10);
        b.Button(ui::IDOK, "OK", 236, 112, 56).Button(ui::IDCANCEL, "Cancel", 298, 112, 56);
        return b.t;
    }();
    return t;
}
QOR_CODE_TEMPLATE(TriggerTemplate);

// A list of (text, token) entries shown in a drop-down list; the tokens stand for item data.
struct TokenList {
    // Parallel to the drop-down's items: the item at index i stands for tokens[i]. Items must
    // therefore be added through Fill alone, or the two run out of step.
    std::vector<std::int64_t> tokens;
    // Stops at the shorter of the two inputs, so that an item never lacks a token. Three texts
    // with two tokens give two items, and the third text is dropped.
    void Fill(QWidget* dialog, int id, const std::vector<std::string>& texts,
              const std::vector<std::int64_t>& data) {
        QWidget* w = ui::GetDlgItem(dialog, id);
        ui::ResetContent(w);
        tokens.clear();
        for (std::size_t i = 0; i < texts.size() && i < data.size(); ++i) {
            ui::AddItem(w, texts[i]);
            tokens.push_back(data[i]);
        }
    }
    // Picks the first item that carries the token, so a duplicate further down is never chosen.
    // With tokens {4, 7}, token 7 selects index 1, while 9 is not found and selects the fallback;
    // the default of -1 clears the selection.
    void Select(QWidget* dialog, int id, std::int64_t token, int fallback = -1) {
        int index = fallback;
        for (std::size_t i = 0; i < tokens.size(); ++i)
            if (tokens[i] == token) {
                index = static_cast<int>(i);
                break;
            }
        ui::SetCurSel(ui::GetDlgItem(dialog, id), index);
    }
    // The token of the selection; `none` when nothing is selected.
    std::int64_t Selected(QWidget* dialog, int id, std::int64_t none = -1) const {
        const int i = ui::GetCurSel(ui::GetDlgItem(dialog, id));
        // The index is checked against the tokens as well as for -1, so a list that was never
        // filled through Fill yields `none` instead of a read past the end.
        return i >= 0 && static_cast<std::size_t>(i) < tokens.size() ? tokens[static_cast<std::size_t>(i)]
                                                                     : none;
    }
};

// Widening from unsigned keeps a token of 0xFFFFFFFF as 4294967295. It thus stays distinct from
// the -1 that Selected returns when nothing is chosen.
std::vector<std::int64_t> Widen(const std::vector<std::uint32_t>& v) {
    return {v.begin(), v.end()};
}

// The format must take exactly one double. Longer results are cut to 63 characters by snprintf and
// not written past the buffer.
std::string Number(const char* format, double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, v);
    return buffer;
}

// ---- the trigger dialog ---------------------------------------------------------------------------

class TriggerDialog final : public ui::Dialog {
public:
    // Works on its own two copies, in_ and out_, and never touches the detector. The caller sets
    // both sides before DoModal and reads them back after IDOK. The component pointer may be null;
    // the dialog then opens with empty lists.
    explicit TriggerDialog(IZQCCDReqd* ccd) : ui::Dialog(&TriggerTemplate()), ccd_(ccd) {}
    // The last member, `before`, has no use on the input side and is fixed at 0.
    void SetInput(int enabled, int address, int event, int signal) {
        in_ = {enabled, address, event, signal, 0};
    }
    void SetOutput(int enabled, int address, int event, int signal, int before) {
        out_ = {enabled, address, event, signal, before};
    }
    // Returns the enabled flag. For a disabled side the three outputs are left unwritten, so a
    // caller must test the result before using them.
    int GetInput(int* address, int* event, int* signal) const {
        if (!in_.enabled) return 0;
        *address = in_.address, *event = in_.event, *signal = in_.signal;
        return 1;
    }
    int GetOutput(int* address, int* event, int* signal, int* before) const {
        if (!out_.enabled) return 0;
        *address = out_.address, *event = out_.event, *signal = out_.signal, *before = out_.before;
        return 1;
    }

    // Clicking either Enabled box only greys or frees that side's lists; the choices reach in_ and
    // out_ in OnOK. Other commands, OK and Cancel among them, go to the base class.
    bool OnCommand(int id, int code) override {
        if (code == ui::BN_CLICKED && (id == kInEnabled || id == kOutEnabled)) {
            Enables();
            return true;
        }
        return ui::Dialog::OnCommand(id, code);
    }

protected:
    struct Side {
        int enabled, address, event, signal, before;
    };
    // The order matters: the lists are filled first, then the check boxes are set, and Enables
    // comes last because it reads those boxes to decide which lists are usable.
    bool OnInitDialog() override {
        QWidget* w = window();
        if (!ccd_) {
            ui::PromptService::messageBox(w, "Can't Setup Triggers without Detector Interface set", "",
                                          ui::MB_ICONERROR);
        } else {
            Fill(true);
            Fill(false);
        }
        ui::CheckDlgButton(w, kInEnabled, in_.enabled ? 1 : 0);
        ui::CheckDlgButton(w, kOutEnabled, out_.enabled ? 1 : 0);
        ui::CheckRadioButton(w, kBefore, kAfter, out_.before ? kBefore : kAfter);
        // The radio pair is hidden but was set just above, and OnOK reads it back. The preset
        // `before` value therefore survives the dialog, reduced to 0 or 1.
        ui::ShowWindow(ui::GetDlgItem(w, kBefore), false);
        ui::ShowWindow(ui::GetDlgItem(w, kAfter), false);
        Enables();
        return true;
    }
    void OnOK() override {
        QWidget* w = window();
        in_.enabled = ui::IsDlgButtonChecked(w, kInEnabled) ? 1 : 0;
        out_.enabled = ui::IsDlgButtonChecked(w, kOutEnabled) ? 1 : 0;
        out_.before = ui::IsDlgButtonChecked(w, kBefore) ? 1 : 0;
        // The present value is passed as the fallback, so an empty list, as when there is no
        // component, leaves the address, event or signal as it was preset.
        in_.address = static_cast<int>(lists_[0].Selected(w, kInAddress, in_.address));
        in_.event = static_cast<int>(lists_[1].Selected(w, kInEvent, in_.event));
        in_.signal = static_cast<int>(lists_[2].Selected(w, kInSignal, in_.signal));
        out_.address = static_cast<int>(lists_[3].Selected(w, kOutAddress, out_.address));
        out_.event = static_cast<int>(lists_[4].Selected(w, kOutEvent, out_.event));
        out_.signal = static_cast<int>(lists_[5].Selected(w, kOutSignal, out_.signal));
        EndDialog(ui::IDOK);
    }

private:
    // The lists of one side from the component's enumerations (each bounded).
    void Fill(bool input) {
        QWidget* w = window();
        std::vector<std::string> texts;
        std::vector<std::int64_t> tokens;
        // Walks a first/next enumeration into texts and tokens, replacing what they held. It ends
        // at the first failure or negative value, or after 256 entries, so a component that never
        // reports an end cannot hold the dialog up for good.
        auto collect = [&](auto first, auto next) {
            texts.clear(), tokens.clear();
            for (int i = 0; i < 256; ++i) {
                // Starts at -1 so that an address call which succeeds without writing a value also
                // ends the walk.
                LONG value = -1;
                CComBSTR text;
                if (FAILED(i == 0 ? first(&value, &text) : next(&value, &text)) || value < 0) break;
                texts.push_back(text.utf8());
                tokens.push_back(value);
            }
        };
        // The input side owns lists_[0] to lists_[2] and the output side lists_[3] to lists_[5],
        // each in the order address, event, signal. The id table is indexed by !input: row 0 is
        // input, row 1 output.
        const int base = input ? 0 : 3;
        const int ids[2][3] = {{kInAddress, kInEvent, kInSignal}, {kOutAddress, kOutEvent, kOutSignal}};
        const Side& side = input ? in_ : out_;
        if (input)
            collect([&](LONG* v, BSTR* t) { return ccd_->GetFirstSupportedInputTriggerAddress(v, t); },
                    [&](LONG* v, BSTR* t) { return ccd_->GetNextSupportedInputTriggerAddress(v, t); });
        else
            collect([&](LONG* v, BSTR* t) { return ccd_->GetFirstSupportedOutputTriggerAddress(v, t); },
                    [&](LONG* v, BSTR* t) { return ccd_->GetNextSupportedOutputTriggerAddress(v, t); });
        lists_[base].Fill(w, ids[!input][0], texts, tokens);
        // Read before the next collect clears `tokens`. The events are listed for the first
        // address the component reported, or for 0 when it reported none.
        const LONG address = tokens.empty() ? 0 : static_cast<LONG>(tokens.front());
        auto events = [&](LONG* v, BSTR* t, bool first) {
            // The component writes its own enum type here. The wrapper turns it into a LONG so
            // that the same collect loop serves addresses, events and signal types.
            zqTriggerEvent e{};
            const HRESULT hr = input ? (first ? ccd_->GetFirstSupportedInputTriggerEvent(address, &e, t)
                                              : ccd_->GetNextSupportedInputTriggerEvent(address, &e, t))
                                     : (first ? ccd_->GetFirstSupportedOutputTriggerEvent(address, &e, t)
                                              : ccd_->GetNextSupportedOutputTriggerEvent(address, &e, t));
            *v = static_cast<LONG>(e);
            return hr;
        };
        collect([&](LONG* v, BSTR* t) { return events(v, t, true); },
                [&](LONG* v, BSTR* t) { return events(v, t, false); });
        lists_[base + 1].Fill(w, ids[!input][1], texts, tokens);
        const LONG signalAddress = input ? 0 : address;
        // At this point `tokens` holds the events, no longer the addresses. The output side asks
        // for the signal types of its first event, or of event 0 when the list is empty; the input
        // side asks with the fixed pair of address 0 and event 1.
        const zqTriggerEvent signalEvent =
            input ? static_cast<zqTriggerEvent>(1)
                  : static_cast<zqTriggerEvent>(tokens.empty() ? 0 : tokens.front());
        auto signalTypes = [&](LONG* v, BSTR* t, bool first) {
            zqTriggerSignalType s{};
            const HRESULT hr =
                input
                    ? (first
                           ? ccd_->GetFirstSupportedInputTriggerSignalType(signalAddress, signalEvent, &s, t)
                           : ccd_->GetNextSupportedInputTriggerSignalType(signalAddress, signalEvent, &s, t))
                    : (first
                           ? ccd_->GetFirstSupportedOutputTriggerSignalType(signalAddress, signalEvent, &s, t)
                           : ccd_->GetNextSupportedOutputTriggerSignalType(signalAddress, signalEvent, &s,
                                                                           t));
            *v = static_cast<LONG>(s);
            return hr;
        };
        collect([&](LONG* v, BSTR* t) { return signalTypes(v, t, true); },
                [&](LONG* v, BSTR* t) { return signalTypes(v, t, false); });
        lists_[base + 2].Fill(w, ids[!input][2], texts, tokens);
        // A preset token that is not in its list falls back to the first item, and OK then stores
        // that item's token. With events {1, 2} and a preset of -1, item 0 is shown and OK yields
        // 1.
        lists_[base].Select(w, ids[!input][0], side.address, 0);
        lists_[base + 1].Select(w, ids[!input][1], side.event, 0);
        lists_[base + 2].Select(w, ids[!input][2], side.signal, 0);
    }
    // Goes by the check boxes and not by in_ and out_, because those two change only when OK is
    // pressed.
    void Enables() {
        QWidget* w = window();
        const bool in = ui::IsDlgButtonChecked(w, kInEnabled) != 0,
                   out = ui::IsDlgButtonChecked(w, kOutEnabled) != 0;
        for (int id : {kInAddress, kInEvent, kInSignal})
            ui::EnableWindow(ui::GetDlgItem(w, id), in);
        for (int id : {kOutAddress, kOutEvent, kOutSignal})
            ui::EnableWindow(ui::GetDlgItem(w, id), out);
    }

    CComPtr<IZQCCDReqd> ccd_; // held while the dialog exists
    // Starting values, replaced when SetInput and SetOutput are called, as RunTriggerDialog does.
    // An event or signal of -1 can match no item, since collect drops negative values.
    Side in_{0, 0, -1, -1, 0}, out_{0, 9, -1, -1, 1};
    TokenList lists_[6];
};

// Runs the trigger dialog preset from `values` (the nine trigger parameters); on OK the values
// take the dialog's choices. True on OK.
bool RunTriggerDialog(IZQCCDReqd* ccd, std::int32_t* values) {
    // The nine values are laid out as input enabled, address, event, signal at 0 to 3, then output
    // enabled, address, event, signal, before at 4 to 8. On anything but OK they are left as they
    // came.
    TriggerDialog dialog(ccd);
    dialog.SetInput(values[0], values[1], values[2], values[3]);
    dialog.SetOutput(values[4], values[5], values[6], values[7], values[8]);
    if (dialog.DoModal() != ui::IDOK) return false;
    int a = 0, e = 0, s = 0, b = 0;
    values[0] = dialog.GetInput(&a, &e, &s);
    // A side that was switched off keeps its old tokens. If values 0 to 3 were {1, 0, 2, 3} and
    // the user clears Enabled, they become {0, 0, 2, 3}, and the former choice is preset again
    // next time.
    if (values[0]) values[1] = a, values[2] = e, values[3] = s;
    values[4] = dialog.GetOutput(&a, &e, &s, &b);
    if (values[4]) values[5] = a, values[6] = e, values[7] = s, values[8] = b;
    return true;
}

// ---- the acquisition panel --------------------------------------------------------------------------

class PanelDialog final : public ui::Dialog {
public:
    // The detector is held by plain pointer. That holds because the detector owns its panels
    // through panels_, so they are destroyed no later than it is.
    explicit PanelDialog(OrvellaDetector* d) : ui::Dialog(&PanelTemplate()), d_(d) {}

    bool OnCommand(int id, int code) override {
        QWidget* w = window();
        if (id == kAdcList && code == ui::CBN_SELCHANGE) {
            if (opening_) return true; // the panel's own choice (as it opens, or taken back)
            // The shift field still shows the ADC that was chosen before, so its text is stored
            // under previous_ before previous_ moves on. With 12 typed for ADC 0, choosing ADC 1
            // stores 12 in offsets_[0] and then shows offsets_[1], or 0 if there is none.
            ui::DataExchange dx(w, true);
            if (!KeepShift(dx)) { // the ADC and its typed shift stay
                opening_ = true;
                ui::SetCurSel(ui::GetDlgItem(w, kAdcList), previous_);
                opening_ = false;
                return true;
            }
            previous_ = ui::GetCurSel(ui::GetDlgItem(w, kAdcList));
            ShowShift();
            return true;
        }
        if (code == ui::BN_CLICKED) {
            if (id == kGet) {
                ReadTemperature();
                return true;
            }
            if (id == kSet) {
                // The whole text as a number (its whole degrees are sent); anything else is refused.
                double t = 0;
                ui::DataExchange dx(w, true);
                ReadTemperatureField(dx, t);
                // Truncation is toward zero: -70.9 is sent as -70, not -71. Nothing is sent if the
                // field was refused.
                if (!dx.failed()) d_->SetTemperature(static_cast<int>(std::trunc(t)));
                return true;
            }
            if (id == kTriggers) {
                d_->Configure("ShowTriggers", nullptr, 0);
                return true;
            }
        }
        return ui::Dialog::OnCommand(id, code);
    }

protected:
    bool OnInitDialog() override {
        QWidget* w = window();
        previous_ = -1;
        ui::CheckDlgButton(w, kHighGain, d_->activeHighGain_ == 1 ? 1 : 0);
        ReadTemperature();
        // The panel edits a copy. The detector's own offsets change when OnOK assigns the copy
        // back, so switching between ADCs here does not affect them.
        offsets_ = d_->offset_;
        QWidget* list = ui::GetDlgItem(w, kAdcList);
        if (!d_->adcDescr_.empty()) {
            adcs_.Fill(w, kAdcList, d_->adcDescr_, Widen(d_->adcToken_));
            // Without the guard, this selection could run the change branch of OnCommand, which
            // would read the shift field before ShowShift has put anything into it.
            opening_ = true;
            ui::SetCurSel(list, d_->CurrentAdcIndex());
            opening_ = false;
            previous_ = d_->CurrentAdcIndex();
        } else {
            ui::EnableWindow(list, false);
        }
        ShowShift();
        return true;
    }
    void OnOK() override {
        // The temperature is sent by "Set" only, but a text in it that is no number is refused
        // here too rather than left behind. One message for the first field that does not read.
        double t = 0;
        ui::DataExchange dx(window(), true);
        ReadTemperatureField(dx, t);
        // The first test short-circuits the second, so the shift is not even read once the
        // temperature has been refused. KeepShift writes only to the panel's copy, never to the
        // detector.
        if (dx.failed() || !KeepShift(dx)) {
            // A field is no number: nothing is taken, and the dialog holding the panel stays.
            std::int32_t failed = 1;
            DialogsK()->AccessDialogResult(&failed, 1);
            return;
        }
        QWidget* w = window();
        // The parameter is set before the command because RefreshGain is passed no value of its
        // own. The same holds for adc_ and RefreshADC below.
        d_->activeHighGain_ = ui::IsDlgButtonChecked(w, kHighGain) ? 1 : 0;
        d_->Configure("RefreshGain", nullptr, 0);
        const int selected = ui::GetCurSel(ui::GetDlgItem(w, kAdcList));
        // The ADC is refreshed only if the selected index differs from the detector's current one;
        // -1, nothing selected, changes nothing.
        if (selected >= 0 && selected != d_->CurrentAdcIndex()) {
            d_->adc_ = static_cast<std::uint32_t>(adcs_.Selected(w, kAdcList, d_->adc_));
            d_->Configure("RefreshADC", nullptr, 0);
        }
        // Replaces the whole array, so shifts typed for several ADCs while the panel was open are
        // all taken at once, not just the one on show.
        d_->offset_ = offsets_;
        // A child panel stays; the host decides when it goes.
    }

private:
    void ReadTemperature() {
        double celsius = 0;
        d_->GetTemperature(&celsius);
        ui::SetWindowText(ui::GetDlgItem(window(), kTemperature), Number("%0.1f", celsius));
    }
    // What the fields take: the cooler's set point in whole degrees, a shift in counts.
    bool opening_ = false;
    // The temperature range equals kMinSetPoint to kMaxSetPoint in the detector's header. If one
    // changes, the other should follow, or the panel accepts values outside what the object asks a
    // camera for.
    static constexpr double kMinTemperature = -273, kMaxTemperature = 100, kMaxShift = 1e6;
    void ReadTemperatureField(ui::DataExchange& dx, double& t) {
        dx.Number(kTemperature, t, kMinTemperature, kMaxTemperature,
                  "Temperature (\xC2\xB0"
                  "C)");
    }
    // Keeps the typed shift of the ADC shown; a text that is no number is refused with its
    // message (unless `dx` failed already) and the ADC's shift stays as it was.
    bool KeepShift(ui::DataExchange& dx) {
        // The text is checked even while no ADC is chosen (the shift then belongs to none).
        double v = 0;
        dx.Number(kShift, v, -kMaxShift, kMaxShift, "Shift");
        if (dx.failed()) return false;
        if (previous_ < 0) return true;
        // The array may be shorter than the ADC list and grows on demand, with zeros in the gap.
        // Storing a shift for index 3 in an array of one entry makes it four long, with entries 1
        // and 2 at 0.
        if (offsets_.size() <= static_cast<std::size_t>(previous_)) offsets_.resize(previous_ + 1, 0.0);
        offsets_[static_cast<std::size_t>(previous_)] = v;
        return true;
    }
    // An ADC beyond the end of the array shows 0 and the array is not grown; KeepShift does that
    // when the value is stored.
    void ShowShift() {
        const double v = previous_ >= 0 && static_cast<std::size_t>(previous_) < offsets_.size()
                             ? offsets_[static_cast<std::size_t>(previous_)]
                             : 0.0;
        ui::SetWindowText(ui::GetDlgItem(window(), kShift), Number("%g", v));
    }

    OrvellaDetector* d_;
    // Index of the ADC whose shift the field currently shows, -1 for none. It trails the list's
    // selection during a change, and that is how KeepShift knows which ADC the typed text belongs
    // to.
    int previous_ = -1;
    // Indexed by position in the ADC list, not by token.
    std::vector<double> offsets_;
    TokenList adcs_;
};

// ---- the configuration page -------------------------------------------------------------------------

class ConfigDialog final : public ui::Dialog {
public:
    // Fill copies the object's parameters into the controls, Take brings back the address and the
    // Fleetmap box, and OnOK brings back the rest after checking the numbers.
    explicit ConfigDialog(OrvellaDetector* d) : ui::Dialog(&ConfigTemplate()), d_(d) {}

    bool OnCommand(int id, int code) override {
        if (code == ui::BN_CLICKED) {
            if (id == kAutoDetect) {
                // Take must come before Fill, which rewrites the controls from the object and
                // would otherwise wipe out the typed address and the Fleetmap box. Choices that
                // Take does not cover return to the object's values.
                Take();
                d_->width_ = 0;
                std::int32_t width = 0;
                d_->GetDetectorInfo(&width, nullptr, nullptr, nullptr);
                Fill();
                return true;
            }
            if (id == kIp) {
                // Stores the typed address first, so the object already holds it when the command
                // runs.
                Take();
                d_->Configure("ShowConfig", nullptr, 0);
                return true;
            }
            if (id == kTrigger) {
                Fill();
                // Starts as null and may stay so if the call hands out no component; the trigger
                // dialog then shows its message instead of filling its lists.
                IZQCCDReqd* ccd = nullptr;
                d_->GetSensorInfo("ZQCCD", &ccd, nullptr);
                std::int32_t values[9];
                std::copy(d_->trig_, d_->trig_ + 9, values);
                // The result can be ignored: after Cancel, `values` still equals the copy taken
                // from trig_, so writing it back changes nothing.
                RunTriggerDialog(ccd, values);
                // The enabled flags always, the tokens of an enabled side only.
                d_->trig_[0] = values[0];
                if (values[0]) std::copy(values + 1, values + 4, d_->trig_ + 1);
                d_->trig_[4] = values[4];
                if (values[4]) std::copy(values + 5, values + 9, d_->trig_ + 5);
                return true;
            }
        }
        return ui::Dialog::OnCommand(id, code);
    }

protected:
    bool OnInitDialog() override {
        Fill();
        return true;
    }
    void OnOK() override {
        // The sizes and the centre first: a text that is no whole number stops OK, nothing taken.
        std::uint32_t width = 0, height = 0, centreValue = 0;
        QWidget* centreEdit = GetDlgItem(kCentre);
        // isVisibleTo asks whether the field itself is hidden, without regard to the state of
        // windows above. Fill shows it only when a spectrometer centre exists, so a hidden field
        // is neither checked nor stored.
        const bool centreShown = centreEdit && centreEdit->isVisibleTo(window());
        // Evaluation stops at the first bad field, so the user gets one message and the focus
        // lands on that field. Past this point nothing can refuse, and the parameters are taken as
        // a set.
        if (!Whole(kWidth, &width) || !Whole(kHeight, &height) ||
            (centreShown && !Whole(kCentre, &centreValue)))
            return;
        Take();
        QWidget* w = window();
        d_->ipAddress_ = ui::GetWindowText(ui::GetDlgItem(w, kAddress));
        d_->uniqueId_ = ui::GetWindowText(ui::GetDlgItem(w, kUniqueId));
        const std::int64_t low = gains_[0].Selected(w, kLowGain), high = gains_[1].Selected(w, kHighGainList),
                           adc = adcs_[0].Selected(w, kSpectrumAdc);
        // -1 means nothing is selected, as when the lists are still empty, and the stored token is
        // then kept.
        if (low != -1) d_->gain_ = static_cast<std::uint32_t>(low);
        if (high != -1) d_->highGain_ = static_cast<std::uint32_t>(high);
        if (adc != -1) d_->adc_ = static_cast<std::uint32_t>(adc);
        // Here -1 is a value in its own right: it is the token of the "No change" entry and is
        // stored as such.
        d_->fleetmapAdc_ = static_cast<std::int32_t>(adcs_[1].Selected(w, kFleetmapAdc, -1));
        d_->width_ = width;
        d_->height_ = height;
        d_->reverseImage_ = ui::IsDlgButtonChecked(w, kReverse) ? 1 : 0;
        // The pointer is looked up again and not kept from Fill, because the array belongs to
        // another object. The new value goes straight into that object's parameter, first element
        // only.
        if (std::vector<std::uint32_t>* centre = Centre(); centreShown && centre && !centre->empty())
            (*centre)[0] = centreValue;
    }

private:
    // A size typed into `id`: a whole number, 0 for a negative one as before; anything else is
    // refused with its message.
    bool Whole(int id, std::uint32_t* value) {
        // A missing control counts as valid and leaves the caller's value, 0 in OnOK, as it is.
        QWidget* edit = ui::GetDlgItem(window(), id);
        if (!edit) return true;
        const auto v = os::ReadTypedInteger(ui::GetWindowText(edit));
        // The upper limit is that of a signed 32-bit number, so 3000000000 is refused although the
        // target is unsigned. Negative numbers pass this test and become 0 below: -5 gives 0.
        if (!v || *v > 2147483647) {
            ui::PromptService::messageBox(window(), "Please enter an integer.", "",
                                          ui::MB_OK | ui::MB_ICONEXCLAMATION);
            edit->setFocus();
            return false;
        }
        *value = static_cast<std::uint32_t>(std::max<long long>(0, *v));
        return true;
    }
    // Gives the spectrometer's own "Center" array, or null when the object or the parameter cannot
    // be found. The array can also be empty, so callers check that before they touch the first
    // element.
    static std::vector<std::uint32_t>* Centre() {
        IQorObject* spectrometer = nullptr;
        if (Failed(DialogsK()->LookupObject("Spectrometer", nullptr, nullptr, &spectrometer, nullptr,
                                            nullptr)) ||
            !spectrometer)
            return nullptr;
        std::vector<std::uint32_t>* centre = nullptr;
        if (Failed(DialogsK()->GetParam(spectrometer, "Center", &centre, PARAM_UINT32 | PARAM_ARRAY, nullptr,
                                        nullptr, 0)))
            return nullptr;
        return centre;
    }
    // The check boxes the page exchanges directly.
    void Take() {
        QWidget* w = window();
        d_->useFleetmap_ = ui::IsDlgButtonChecked(w, kFleetmap) ? 1 : 0;
        d_->ipAddress_ = ui::GetWindowText(ui::GetDlgItem(w, kAddress));
    }
    void Fill() {
        QWidget* w = window();
        const std::string& name = d_->ObjectName();
        // Objects with these four names, in any case, get no address controls at all; for the
        // others they are shown.
        const bool network =
            !(os::IEquals(name, "detector.velloran") || os::IEquals(name, "detector.OKVCompact") ||
              os::IEquals(name, "detector.InGaAsQ52") || os::IEquals(name, "detector.CCDQ52"));
        for (int id : {kAddress, kAddressLabel, kIp})
            ui::ShowWindow(ui::GetDlgItem(w, id), network);
        if (os::IEquals(name, "detector.ZQOEM")) ui::EnableWindow(ui::GetDlgItem(w, kUniqueId), true);
        ui::SetWindowText(ui::GetDlgItem(w, kUniqueId), d_->uniqueId_);
        ui::SetWindowText(ui::GetDlgItem(w, kAddress), d_->ipAddress_);
        ui::SetWindowText(ui::GetDlgItem(w, kWidth), std::to_string(d_->width_));
        ui::SetWindowText(ui::GetDlgItem(w, kHeight), std::to_string(d_->height_));
        ui::CheckDlgButton(w, kReverse, d_->reverseImage_ == 1 ? 1 : 0);
        ui::CheckDlgButton(w, kFleetmap, d_->useFleetmap_ ? 1 : 0);
        const std::vector<std::uint32_t>* centre = Centre();
        // Also decides what OnOK does later, since that goes by whether this field is visible.
        const bool showCentre = centre && !centre->empty();
        ui::ShowWindow(ui::GetDlgItem(w, kCentre), showCentre);
        ui::ShowWindow(ui::GetDlgItem(w, kCentreLabel), showCentre);
        if (showCentre) ui::SetWindowText(ui::GetDlgItem(w, kCentre), std::to_string(centre->front()));
        ui::SetWindowText(ui::GetDlgItem(w, kStatus),
                          d_->gainDescr_.empty() || d_->adcDescr_.empty() ? "Get infos from detector :" : "");
        gains_[0].Fill(w, kLowGain, d_->gainDescr_, Widen(d_->gainToken_));
        // A stored gain of 0xFFFFFFFF, the initial value, normally matches no token. The list then
        // shows no selection, and OnOK leaves the gain alone.
        gains_[0].Select(w, kLowGain, d_->gain_);
        gains_[1].Fill(w, kHighGainList, d_->gainDescr_, Widen(d_->gainToken_));
        gains_[1].Select(w, kHighGainList, d_->highGain_);
        adcs_[0].Fill(w, kSpectrumAdc, d_->adcDescr_, Widen(d_->adcToken_));
        adcs_[0].Select(w, kSpectrumAdc, d_->adc_);
        // The extra entry goes in front of both arrays so that they stay parallel: ADC 0 is item
        // 1, ADC 1 is item 2. The fallback of 0 below therefore lands on "No change" when the
        // stored token is not listed.
        std::vector<std::string> texts = {"No change"};
        texts.insert(texts.end(), d_->adcDescr_.begin(), d_->adcDescr_.end());
        std::vector<std::int64_t> tokens = {-1};
        for (std::uint32_t t : d_->adcToken_)
            tokens.push_back(t);
        adcs_[1].Fill(w, kFleetmapAdc, texts, tokens);
        adcs_[1].Select(w, kFleetmapAdc, d_->fleetmapAdc_, 0);
        std::int32_t level = 0;
        DialogsK()->GetUserInfo(nullptr, nullptr, &level, 0);
        // Both low bits must be set: levels 3 and 7 qualify, while 1, 2 and 4 do not. The level
        // starts at 0, so the fields stay locked if the call does not supply one.
        const bool service = (level & 3) == 3;
        ui::EnableWindow(ui::GetDlgItem(w, kSpectrumAdc), service && !d_->adcToken_.empty());
        ui::EnableWindow(ui::GetDlgItem(w, kFleetmapAdc), service && !d_->adcToken_.empty());
        ui::EnableWindow(ui::GetDlgItem(w, kLowGain), service && !d_->gainToken_.empty());
        ui::EnableWindow(ui::GetDlgItem(w, kHighGainList), service && !d_->gainToken_.empty());
        // Unlike the lists, the address does not depend on what the detector has reported, so it
        // can be typed before the first connection.
        ui::EnableWindow(ui::GetDlgItem(w, kAddress), service);
    }

    OrvellaDetector* d_;
    // gains_[0] is the low gain and gains_[1] the high gain; adcs_[0] is the spectrum ADC and
    // adcs_[1] the Fleetmap ADC, whose items are shifted by one.
    TokenList gains_[2], adcs_[2];
};

} // namespace

// The panels the object made; each goes with its window or with the object.
struct OrvellaPanels {
    std::vector<std::unique_ptr<ui::Dialog>> dialogs;
};

// Mode 1 opens the acquisition panel and mode 2 the configuration page, both as children of
// `parent`. Mode 1234 lists the component's gains in message boxes. Other modes do nothing and
// succeed. An exception ends in a message box and kOk, so it does not reach the caller.
HResult OrvellaDetector::Properties(WindowHandle parent, std::int32_t mode, void** window) {
    try {
        if (mode == 1234) {
            Initialize();
            TraceF(" Gain Loop");
            // Checked after Initialize because its result is not looked at: the component pointer
            // itself tells whether there is anything to ask.
            if (!ccd_) return kOk;
            // The bound ends the listing even if the component never reports a last gain. An entry
            // whose token is still -1 is shown once and then ends it too.
            for (int i = 0; i < 257; ++i) {
                CComBSTR text;
                LONG token = -1;
                if (FAILED(i == 0 ? ccd_->GetFirstGain(&text, &token) : ccd_->GetNextGain(&text, &token)))
                    break;
                ShowBox(Format("Gain : %s - Token : %i", text.utf8().c_str(), static_cast<int>(token)),
                        "Gain", ui::MB_OK);
                if (token == -1) break;
            }
            return kOk;
        }
        if (mode != 1 && mode != 2) return kOk;
        QWidget* host = ui::toWidget(parent);
        // Widgets need a QApplication; a process with only a QCoreApplication, or with none, gets
        // kFail here before a dialog is built.
        if (!host || !qobject_cast<QApplication*>(QCoreApplication::instance())) return kFail;
        if (!panels_) panels_.reset(new OrvellaPanels);
        std::unique_ptr<ui::Dialog> dialog;
        if (mode == 1)
            dialog = std::make_unique<PanelDialog>(this);
        else
            dialog = std::make_unique<ConfigDialog>(this);
        // On failure the local pointer destroys the dialog, so a panel without a window never
        // enters the list.
        if (!dialog->CreateChild(host)) return kFail;
        ui::ShowWindow(dialog->window(), true);
        if (mode == 1 && window) *window = ui::toHandle(dialog->window());
        // Must stay last: after the move `dialog` is empty and its window can no longer be reached
        // through it.
        panels_->dialogs.push_back(std::move(dialog));
        return kOk;
    } catch (...) {
        ShowBox("Properties", "OKVDetector error", ui::MB_ICONERROR);
        return kOk;
    }
}

void OrvellaDetector::ShowTriggerDialog() {
    std::int32_t values[9];
    // Copies nine of the ten trigger parameters; the tenth is neither shown nor changed. As in the
    // configuration page, a side's tokens are written back only if that side is enabled.
    std::copy(trig_, trig_ + 9, values);
    if (!RunTriggerDialog(ccd_, values)) return;
    trig_[0] = values[0];
    if (values[0]) std::copy(values + 1, values + 4, trig_ + 1);
    trig_[4] = values[4];
    if (values[4]) std::copy(values + 5, values + 9, trig_ + 5);
}

// Lives here because OrvellaPanels is complete only in this file. The header merely declares the
// type and gives panels_ this function as its deleter.
void DeletePanels(OrvellaPanels* panels) {
    delete panels;
}

// Destroys all the dialogs together with their list. panels_ is null afterwards, and the next call
// of Properties that opens a panel makes a new list.
void OrvellaDetector::ClosePanels() {
    panels_.reset();
}

} // namespace qor::orvella
