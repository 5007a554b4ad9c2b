// Dialog 3000 "Bad Pixels & Spike Removing Options": the bad-pixel table of the active detector,
// the spike settings and what the painter shows, stored one key at a time.
#include "spike_dialog.h"

#include <QWidget>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qor/dataobject/data_matrix.h"
#include "qor/os/dialog_builder.h"
#include "qor/os/resources.h"
#include "qor/services/spectrometer.h"
#include "qor/ui/app.h"
#include "qor/ui/code_templates.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"
#include "spike_remover.h"

namespace qor::spike {

namespace res = qor::os::res;

namespace {

// With ten slots the edits take the odd ids 3001 to 3019 and the checks 3025 to 3034. An eleventh
// slot would collide: its edit would get 3021 (kWidth) and its check 3035 (kFromCursor).
constexpr int kFirstEdit = 3001, kFirstCheck = 3025, kShowBad = 3020, kWidth = 3021, kHeight = 3022,
              kShowSpikes = 3024, kFromCursor = 3035, kHelp = 3036;
constexpr int kSlots = treatment::kSpikeSlots;

IHostKernel* K() {
    return sdk::Kernel();
}

res::DialogControl Control(res::ControlKind kind, int id, const std::string& caption, int x, int y, int cx,
                           int cy, std::uint32_t style = 0) {
    return qor::os::res::MakeControl(static_cast<std::uint32_t>(id), kind, caption, {x, y, cx, cy}, style);
}

const res::DialogTemplate& Template() {
    // Built once, on the first call. Each SpikeDialog passes this object's address to its base, so
    // it must stay in place and must not be changed per dialog.
    static const res::DialogTemplate t = [] {
        res::DialogTemplate d;
        d.id = 3000;
        d.caption = "Bad Pixels & Spike Removing Options";
        d.width = 250;
        d.height = 170;
        d.controls.push_back(Control(res::ControlKind::GroupBox, 0, "Bad Pixels Detector 1", 4, 4, 150, 145,
                                     res::BS_GROUPBOX));
        for (int k = 0; k < kSlots; ++k) {
            // Rows are 12 units apart: the first starts at 16, the tenth at 16 + 12 x 9 = 124 and
            // ends at 135, just above the "Show Bad Pixels" check at 138. More rows need a new
            // layout.
            const int y = 16 + 12 * k;
            d.controls.push_back(
                Control(res::ControlKind::Static, 0, "Pix. " + std::to_string(k + 1), 10, y + 2, 30, 10));
            d.controls.push_back(Control(res::ControlKind::Edit, kFirstEdit + 2 * k, "", 44, y, 60, 11,
                                         res::ES_AUTOHSCROLL | res::WS_BORDER | res::WS_TABSTOP));
            d.controls.push_back(Control(res::ControlKind::CheckBox, kFirstCheck + k, "", 110, y, 12, 11,
                                         res::BS_AUTOCHECKBOX | res::WS_TABSTOP));
        }
        d.controls.push_back(Control(res::ControlKind::CheckBox, kShowBad, "Show Bad Pixels", 10, 138, 100,
                                     10, res::BS_AUTOCHECKBOX | res::WS_TABSTOP));
        d.controls.push_back(
            Control(res::ControlKind::GroupBox, 0, "Spike Removing", 160, 4, 86, 70, res::BS_GROUPBOX));
        d.controls.push_back(Control(res::ControlKind::Static, 0, "Width", 166, 18, 30, 10));
        d.controls.push_back(Control(res::ControlKind::Edit, kWidth, "", 200, 16, 40, 11,
                                     res::ES_AUTOHSCROLL | res::WS_BORDER | res::WS_TABSTOP));
        d.controls.push_back(Control(res::ControlKind::Static, 0, "Height", 166, 34, 30, 10));
        d.controls.push_back(Control(res::ControlKind::Edit, kHeight, "", 200, 32, 40, 11,
                                     res::ES_AUTOHSCROLL | res::WS_BORDER | res::WS_TABSTOP));
        d.controls.push_back(Control(res::ControlKind::CheckBox, kShowSpikes, "Show Spikes", 166, 52, 70, 10,
                                     res::BS_AUTOCHECKBOX | res::WS_TABSTOP));
        d.controls.push_back(Control(res::ControlKind::Button, kFromCursor,
                                     "Set Bad Pixel from Cursor Position", 4, 150, 150, 14, res::WS_TABSTOP));
        d.controls.push_back(Control(res::ControlKind::Button, res::IDOK, "OK", 200, 80, 46, 14,
                                     res::BS_DEFPUSHBUTTON | res::WS_TABSTOP));
        d.controls.push_back(
            Control(res::ControlKind::Button, res::IDCANCEL, "Cancel", 200, 98, 46, 14, res::WS_TABSTOP));
        d.controls.push_back(
            Control(res::ControlKind::Button, kHelp, "Help", 200, 116, 46, 14, res::WS_TABSTOP));
        return d;
    }();
    return t;
}
QOR_CODE_TEMPLATE(Template);

// The window position is kept under this other object, not under the corrector. Null means that
// the lookup failed or found nothing; the callers then skip PlaceWindow and the dialog works
// without a stored position.
IQorObject* PlacementOwner() {
    IQorObject* o = nullptr;
    if (Failed(K()->LookupObject("Commander.ExtendedVideo", nullptr, nullptr, &o, nullptr, nullptr)))
        return nullptr;
    return o;
}

// Works on its own copies of the settings: OnInitDialog fills them from the corrector,
// DoDataExchange moves them to and from the controls, and Apply hands them back and stores them.
// The corrector is held by reference, so Forget has to remove the dialog before the corrector
// goes.
class SpikeDialog : public ui::Dialog {
public:
    explicit SpikeDialog(SpikeCorrector& c) : ui::Dialog(&Template(), nullptr), c_(c) {}
    SpikeCorrector& corrector() const { return c_; }

    // A click on a check takes effect at once, while typed text waits for the next action that
    // calls UpdateData(true), such as OK or another check. Cancel only closes the window: whatever
    // earlier clicks applied stays applied and stored.
    bool OnCommand(int id, int code) override {
        if (code != ui::BN_CLICKED) return ui::Dialog::OnCommand(id, code);
        if (id >= kFirstCheck && id < kFirstCheck + kSlots) {
            // The row's edit follows its check at once; the settings only when every field reads.
            ui::DataExchange checks(window(), true);
            // Reads the checks alone. A full UpdateData can be refused because of one bad number,
            // and the edits would then no longer match their checks.
            for (int k = 0; k < kSlots; ++k)
                checks.Check(kFirstCheck + k, checks_[static_cast<std::size_t>(k)]);
            EnableEdits();
            Apply();
            return true;
        }
        switch (id) {
        case kShowBad:
        case kShowSpikes:
            Apply();
            return true;
        case kFromCursor:
            SetBadPixelFromCursor();
            return true;
        case kHelp:
            K()->ShowHelp(0, "BadPixel", 0, 0);
            return true;
        case res::IDOK:
            if (!Apply()) return true; // a field that is no number: its message, the dialog stays
            // Has to come before DestroyWindow, because PlaceWindow needs the window's handle.
            // Cancel leaves this step out.
            if (IQorObject* owner = PlacementOwner())
                K()->PlaceWindow(owner, ui::toHandle(window()), 1, "ExtendedVideoDlg");
            DestroyWindow();
            return true;
        case res::IDCANCEL:
            DestroyWindow();
            return true;
        default:
            return ui::Dialog::OnCommand(id, code);
        }
    }

protected:
    bool OnInitDialog() override {
        if (IQorObject* owner = PlacementOwner())
            K()->PlaceWindow(owner, ui::toHandle(window()), 6, "ExtendedVideoDlg");
        // The fields are filled before the base's OnInitDialog, so that the controls are loaded
        // with the corrector's values and not with the zeros the fields start from.
        for (int k = 0; k < kSlots; ++k) {
            rows_[static_cast<std::size_t>(k)] = c_.settings.badRow[static_cast<std::size_t>(k)];
            // Only 1 counts as on. A stored 2 shows as off, and the next successful Apply writes
            // it back as 0.
            checks_[static_cast<std::size_t>(k)] = c_.settings.active[static_cast<std::size_t>(k)] == 1;
        }
        showBad_ = c_.showBadPixels == 1;
        showSpikes_ = c_.showSpikes == 1;
        width_ = c_.settings.width;
        height_ = c_.settings.height;
        const bool r = ui::Dialog::OnInitDialog();
        // Comes after the base call, since it needs the controls to exist.
        EnableEdits();
        return r;
    }
    void DoDataExchange(ui::DataExchange& dx) override {
        // A row is read only while its slot is on (its edit is enabled then); an unused row keeps
        // its value whatever its edit holds.
        for (int k = 0; k < kSlots; ++k) {
            // The check goes first: when saving, the value it has just read decides whether the
            // row's edit is read at all. In the other order the decision would rest on the old
            // state.
            dx.Check(kFirstCheck + k, checks_[static_cast<std::size_t>(k)]);
            if (!dx.saving() || checks_[static_cast<std::size_t>(k)])
                dx.Text(kFirstEdit + 2 * k, rows_[static_cast<std::size_t>(k)]);
        }
        dx.Check(kShowBad, showBad_);
        dx.Text(kWidth, width_);
        // Tests the width that the line above has just read, so the two must stay in this order.
        // The height has no such range here.
        dx.MinMax(kWidth, static_cast<long>(width_), 0L, static_cast<long>(treatment::kMaxSpikeWidth));
        dx.Text(kHeight, height_);
        dx.Check(kShowSpikes, showSpikes_);
    }

private:
    // Goes by checks_, not by the controls, so call it after checks_ has changed. A control that
    // does not exist is skipped.
    void EnableEdits() {
        for (int k = 0; k < kSlots; ++k)
            if (QWidget* e = GetDlgItem(kFirstEdit + 2 * k))
                ui::EnableWindow(e, checks_[static_cast<std::size_t>(k)]);
    }
    // Takes the fields into the corrector and stores them; false (a message shown, nothing
    // taken) when a field is no whole number of pixels.
    bool Apply() {
        if (!UpdateData(true)) return false;
        for (int k = 0; k < kSlots; ++k) {
            // Rows that are switched off are taken and stored too, with the flag 0, so their pixel
            // numbers are still there when the slot is switched on again.
            c_.settings.badRow[static_cast<std::size_t>(k)] = rows_[static_cast<std::size_t>(k)];
            c_.settings.active[static_cast<std::size_t>(k)] = checks_[static_cast<std::size_t>(k)] ? 1 : 0;
        }
        // Stored as exactly 0 or 1, because the painter and OnInitDialog compare with 1.
        c_.showBadPixels = showBad_ ? 1 : 0;
        c_.showSpikes = showSpikes_ ? 1 : 0;
        c_.settings.width = width_;
        c_.settings.height = height_;
        auto write = [&](const std::string& key, std::uint32_t* values, std::int32_t count) {
            // The entries belong to the corrector, not to the dialog; SpikeCorrector::Read and the
            // painter look them up under that same object.
            K()->WriteIni(&c_, key.c_str(), values, PARAM_UINT32, count, nullptr, nullptr);
        };
        // The table goes out twice. The plain names are the ones the painter reads; the names with
        // the detector's title, written further down, are the ones LoadDetector reads. Dropping
        // either leaves the drawing and the correction with different tables.
        write("BadPixelRow", c_.settings.badRow.data(), kSlots);
        write("ActiveBadPixel", c_.settings.active.data(), kSlots);
        write("ShowSpikes", &c_.showSpikes, 1);
        write("ShowBadPixels", &c_.showBadPixels, 1);
        write("SpikeWidth", &c_.settings.width, 1);
        write("SpikeHeight", &c_.settings.height, 1);
        // Without an active detector the table has no key of its own to go under.
        const std::string key = ActiveDetectorTitle();
        if (!key.empty()) {
            write("BadPixelRow_" + key, c_.settings.badRow.data(), kSlots);
            write("ActiveBadPixel_" + key, c_.settings.active.data(), kSlots);
        }
        return true;
    }
    // Turns the cursor's x into a point of the active data, the point into a detector pixel, and
    // puts that pixel into a free slot. If there is no area, data, detector or zone, it returns
    // without a message and changes nothing.
    void SetBadPixelFromCursor() {
        // Takes what has been typed so far into the fields first; the UpdateData(false) at the end
        // would otherwise overwrite it with old values.
        if (!UpdateData(true)) return;
        IQorObject* areaObject = nullptr;
        if (Failed(K()->GetActiveArea(&areaObject, nullptr)) || !areaObject) return;
        auto* area = static_cast<IQorArea*>(areaObject);
        // GetFormat lends the address of the area's pointer record (its x first), not a copy.
        const std::uint8_t* record = nullptr;
        if (Failed(area->GetFormat(&record)) || !record) return;
        double pointerX = 0;
        // Copied byte by byte, because a pointer to bytes does not promise the alignment that
        // reading a double through it would need.
        std::memcpy(&pointerX, record, sizeof pointerX);
        if (!std::isfinite(pointerX)) return;
        // Narrowed to float to match the ELEM_FLOAT passed to FindAxisIndex, which gets the
        // address of this variable.
        const float x = static_cast<float>(pointerX);
        IQorObject* data = nullptr;
        if (Failed(area->GetActiveData(&data)) || !data) return;
        std::int32_t index = 0;
        if (Failed(static_cast<IQorDataMatrix*>(data)->FindAxisIndex(-1, &index, &x, nullptr, nullptr, 0,
                                                                     ELEM_FLOAT)))
            return;
        IQorObject* spectrometer = nullptr;
        const std::uint32_t* zones = nullptr;
        std::int32_t zoneCount = 0;
        IQorObject* detector = nullptr;
        if (Failed(K()->LookupObject("Spectrometer", nullptr, nullptr, &spectrometer, nullptr, nullptr)) ||
            !spectrometer ||
            Failed(static_cast<IQorSpectrometer*>(spectrometer)
                       ->GetDetector(&detector, &zones, &zoneCount, 0, nullptr)) ||
            !detector || !zones || zoneCount < 1)
            return;
        // The spectrum's point `index` is detector pixel first + index x binning (the binning of
        // the zone the corrector saw last).
        const std::uint32_t binning = c_.detectorLim[2] ? c_.detectorLim[2] : 1;
        // With the first pixel 100, index 25 and binning 4 the row is 100 + 25 x 4 = 200. The
        // painter goes the other way: (200 - 100) / 4 = 25.
        const std::uint32_t row = zones[0] + static_cast<std::uint32_t>(index) * binning;
        // Takes the lowest slot that is off, and the row number it still held is replaced. With
        // slots 0, 1 and 3 on, the new pixel goes into slot 2.
        int slot = -1;
        for (int k = 0; k < kSlots && slot < 0; ++k)
            if (!checks_[static_cast<std::size_t>(k)]) slot = k;
        if (slot < 0) {
            ui::PromptService::messageBox(window(), "You cannot add more than 10 Bad Pixels per detector.",
                                          "Too many bad pixels", ui::MB_ICONHAND);
            return;
        }
        rows_[static_cast<std::size_t>(slot)] = row;
        checks_[static_cast<std::size_t>(slot)] = true;
        // The new row must reach the controls before Apply, because Apply begins by reading them
        // back. Without this step the old check and text would undo the two assignments above.
        UpdateData(false);
        EnableEdits();
        Apply();
    }

    SpikeCorrector& c_;
    std::array<unsigned, kSlots> rows_{};
    std::array<bool, kSlots> checks_{};
    bool showBad_ = false, showSpikes_ = false;
    unsigned width_ = 0, height_ = 0;
};

// Every dialog made lives until the program ends (each one is independent; a closed one has no
// window any more).
std::vector<std::unique_ptr<SpikeDialog>>& Dialogs() {
    static std::vector<std::unique_ptr<SpikeDialog>> all;
    return all;
}

void Open(SpikeCorrector& c) {
    if (!ui::UiApp::instance()) return; // a kernel without windows (headless runs, tests)
    auto dialog = std::make_unique<SpikeDialog>(c);
    // A dialog that could not be created is freed here and never enters the list. Each successful
    // call adds another dialog, even over the same corrector.
    if (!dialog->Create(true)) return;
    Dialogs().push_back(std::move(dialog));
}

void Forget(SpikeCorrector& c) {
    auto& all = Dialogs();
    // Goes through the whole list, as several dialogs can be open over one corrector. erase
    // returns the next element, so the iterator moves on only in the other branch.
    for (auto it = all.begin(); it != all.end();) {
        if (&(*it)->corrector() == &c) {
            (*it)->DestroyWindow();
            it = all.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace

void InstallSpikeDialog() {
    // Runs once per module start in module.cpp; calling it again would just set the same two
    // pointers.
    SetSpikeDialogOpener(&Open, &Forget);
}

QWidget* LastSpikeDialogWindow() {
    // Closed dialogs stay in the list, so this is also null when the last one opened has been
    // closed, even if an older one is still on screen.
    return Dialogs().empty() ? nullptr : Dialogs().back()->window();
}

} // namespace qor::spike
