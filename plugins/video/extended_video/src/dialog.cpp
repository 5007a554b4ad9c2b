// "Commander.ExtendedVideo" and its dialog (4000): the mosaic's size from a minimum size in µm
// and a maximum size in pixels; "Start Video" runs the mosaic.
#include <QWidget>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "mosaic.h"
#include "qor/os/dialog_builder.h"
#include "qor/os/resources.h"
#include "qor/sdk/objects.h"
#include "qor/services/spectrometer.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

namespace qor::mosaic {

namespace {
using namespace os::res;

// kNumberX to kOverlapY must stay one unbroken run: OnCommand tests the range from kNumberX to
// kOverlapY to decide which edits recompute the totals. The total fields and the minimum sizes lie
// outside it on purpose, since totals are output and a minimum size takes the route through
// ComputeImageCount.
constexpr int kNumberX = 4000, kNumberY = 4001, kMaxX = 4002, kMaxY = 4003, kOverlapX = 4004,
              kOverlapY = 4005;
constexpr int kTotalX = 4006, kTotalY = 4007, kStart = 4008, kHelp = 4009, kMinX = 4010, kMinY = 4011,
              kSmooth = 4012;

// Objects are looked up by name at each use and no pointer is cached. Null is an ordinary result
// that ParamOf and Measure turn into "not available".
IQorObject* FindObj(const char* name) {
    return sdk::FindObj(name);
}

// Returns a pointer to the parameter's own storage, so callers both read settings and write them
// through it. T has to match the type constant, because the pointer comes back as void* and is
// simply cast. A null owner or a failed lookup gives null, which callers take as "leave the field
// or the parameter alone".
template <class T> T* ParamOf(IQorObject* owner, const char* name, std::uint32_t type) {
    void* p = nullptr;
    if (!owner || Failed(sdk::Kernel()->GetParam(owner, name, &p, type, nullptr, nullptr, 0))) return nullptr;
    return static_cast<T*>(p);
}

std::string Format(const char* format, double v) {
    char text[48];
    // The output is bounded by the buffer: a text longer than 47 characters is cut, not overrun.
    std::snprintf(text, sizeof text, format, v);
    return text;
}

// The frame size and the calibration; a bounded number of tries (a camera that reports no frame
// leaves the size 0).
bool Measure(std::int32_t* w, std::int32_t* h, double limits[4]) {
    *w = *h = 0;
    // The size is zeroed before this lookup, so a missing spectrometer or calibration cannot leave
    // the size of an earlier measurement in the caller's members.
    IQorObject* s = FindObj("Spectrometer");
    if (!s) return false;
    IQorObject* source = nullptr;
    if (Failed(static_cast<IQorSpectrometer*>(s)->GetVideoCalibration(limits, nullptr, nullptr, nullptr,
                                                                      nullptr, &source)) ||
        !source)
        return false;
    // Only the width is tested for another try; the tries follow each other without a wait. The
    // height is checked once, in the return value.
    for (int i = 0; i < 20 && *w == 0; ++i)
        static_cast<IQorVideo*>(source)->GetFrameInfo(w, h, nullptr, nullptr, nullptr);
    return *w > 0 && *h > 0;
}

// Reads the four offsets that ComputeGeometry takes. A missing parameter gives four zeros, a
// shorter array leaves the rest at zero (a count of 2 fills out[0] and out[1]), and a longer one
// is cut at four. It calls the kernel directly because ParamOf refuses a null owner and does not
// return the count.
void Offsets(float out[4]) {
    out[0] = out[1] = out[2] = out[3] = 0;
    float* p = nullptr;
    std::int32_t count = 0;
    if (Succeeded(sdk::Kernel()->GetParam(nullptr, "VideoOffset", &p, PARAM_FLOAT, nullptr, &count, 0)) && p)
        for (int i = 0; i < std::min(count, 4); ++i)
            out[i] = p[i];
}

class MosaicDialog : public ui::Dialog {
public:
    MosaicDialog() : ui::Dialog(sdk::ThisModule(), kMosaicDialog, nullptr) {}
    bool OnCommand(int id, int code) override {
        if (code == ui::EN_CHANGE) {
            // The dialog's own writes to its fields also arrive as changes. They are swallowed
            // here, otherwise filling in one field would start a calculation on a half-updated
            // form.
            if (showing_) return true;
            if (id >= kNumberX && id <= kOverlapY) Recompute();
            // ComputeImageCount ends with Recompute itself, so a new minimum size updates the
            // counts first and the totals after them.
            if (id == kMinX || id == kMinY) ComputeImageCount();
            return true;
        }
        if (code == ui::BN_CLICKED && id == kSmooth) {
            // The overlaps go first because the image count is worked out from the overlap fields.
            SetOverlaps();
            ComputeImageCount();
            return true;
        }
        if (code == ui::BN_CLICKED && id == kStart) {
            if (!OverlapOk()) return true;
            IQorObject* process = FindObj("Process.Video");
            IQorObject* supporter = FindObj("Supporter.ExtendedVideo");
            // The supporter travels to the process as a pointer in the last argument. If either
            // object is missing nothing is started, but the settings are still stored and the
            // dialog closes.
            if (process && supporter)
                static_cast<IQorProcess*>(process)->Start(0, 0, nullptr, 0, 0,
                                                          reinterpret_cast<Word>(supporter));
            Store();
            EndDialog(IDOK);
            return true;
        }
        if (code == ui::BN_CLICKED && id == kHelp) {
            sdk::Kernel()->ShowHelp(0, "ExtendedVideo", 0, 0);
            return true;
        }
        return ui::Dialog::OnCommand(id, code);
    }

protected:
    bool OnInitDialog() override {
        Place(2);
        // Read still parses these two fields and SetOverlaps still fills them, so the controls
        // must exist even though the operator never sees them.
        for (int id : {kOverlapX, kOverlapY})
            if (QWidget* w = GetDlgItem(id)) w->hide(); // kept, not shown
        IQorObject* init = FindObj("Supporter.InitVideo");
        if (IQorObject* process = FindObj("Process.Video"))
            static_cast<IQorProcess*>(process)->Start(0, 0, nullptr, 0, 0, reinterpret_cast<Word>(init));
        IQorObject* s = FindObj("Supporter.ExtendedVideo");
        // Held over the whole filling: without it each text set below would run Recompute while
        // later fields are still empty.
        showing_ = true;
        auto setInt = [&](int id, const char* name) {
            if (auto* v = ParamOf<std::uint32_t>(s, name, PARAM_UINT32))
                ui::SetWindowText(GetDlgItem(id), std::to_string(*v));
        };
        setInt(kMaxX, "MaximumSizeX");
        setInt(kMaxY, "MaximumSizeY");
        setInt(kNumberX, "NumberOfImageX");
        setInt(kNumberY, "NumberOfImageY");
        if (auto* v = ParamOf<double>(s, "MinimumImageSizeX", PARAM_DOUBLE))
            ui::SetWindowText(GetDlgItem(kMinX), Format("%g", *v));
        if (auto* v = ParamOf<double>(s, "MinimumImageSizeY", PARAM_DOUBLE))
            ui::SetWindowText(GetDlgItem(kMinY), Format("%g", *v));
        // Only a stored 1 ticks the box; a missing parameter or another value leaves it clear.
        auto* use = ParamOf<std::uint32_t>(s, "UseOverlap", PARAM_UINT32);
        ui::SetCheck(GetDlgItem(kSmooth), use && *use == 1 ? 1 : 0);
        showing_ = false;
        // The overlaps are derived from the check box, not from the stored OverlapX and OverlapY,
        // and must be in place before Recompute reads them.
        SetOverlaps();
        Recompute();
        return true;
    }
    void OnOK() override {
        // Returning without EndDialog keeps the dialog open so the operator can correct the entry.
        if (!OverlapOk()) return;
        Store();
        Place(1);
        EndDialog(IDOK);
    }

private:
    // The placement is kept with the commander: 2 restores it, 1 saves it.
    void Place(std::uint32_t flags) {
        IQorObject* commander = nullptr;
        sdk::Kernel()->LookupObject("Commander.ExtendedVideo", nullptr, nullptr, &commander, nullptr,
                                    nullptr);
        if (window())
            sdk::Kernel()->PlaceWindow(commander, ui::toHandle(window()), flags, "ExtendedVideoDlg");
    }
    // The fields as numbers, each read whole and in its range. `dx` null: quietly (while the
    // operator types, nothing is recomputed from a field that is no number yet); otherwise the
    // first field that does not read gives its message.
    struct Fields {
        int numberX = 1, numberY = 1, maxX = 1, maxY = 1, overlapX = 1, overlapY = 1;
        double minX = 0, minY = 0;
    };
    std::optional<Fields> Read(ui::DataExchange* dx) {
        Fields f;
        // Used in the quiet mode only. With `dx` the two lambdas return early, this stays true,
        // and failure is taken from dx->failed() instead. Either way the caller gets all eight
        // values or none.
        bool ok = true;
        auto integer = [&](int id, int& v, int lo, int hi, const char* name) {
            if (dx) return dx->Integer(id, v, lo, hi, name);
            const auto r =
                ui::ReadNumberField(ui::GetWindowText(GetDlgItem(id)), lo, hi, name, nullptr, true);
            if (r) v = static_cast<int>(*r);
            ok = ok && r;
        };
        auto real = [&](int id, double& v, const char* name) {
            if (dx) return dx->Number(id, v, 0, kMaxMicrons, name);
            const auto r = ui::ReadNumberField(ui::GetWindowText(GetDlgItem(id)), 0, kMaxMicrons, name);
            if (r) v = *r;
            ok = ok && r;
        };
        integer(kNumberX, f.numberX, 1, kMaxImages, "Number of images X");
        integer(kNumberY, f.numberY, 1, kMaxImages, "Number of images Y");
        integer(kMaxX, f.maxX, 1, kMaxPixels, "Maximum size X");
        integer(kMaxY, f.maxY, 1, kMaxPixels, "Maximum size Y");
        integer(kOverlapX, f.overlapX, 0, kMaxPixels, "Overlap X");
        integer(kOverlapY, f.overlapY, 0, kMaxPixels, "Overlap Y");
        real(kMinX, f.minX, "Minimum image size X");
        real(kMinY, f.minY, "Minimum image size Y");
        if (!ok || (dx && dx->failed())) return std::nullopt;
        return f;
    }
    // Upper bounds for Read. A number of images above 1000 in the field makes Read fail, and
    // Recompute then shows totals of 0. The length limit of 1e6 µm is one metre.
    static constexpr int kMaxImages = 1000, kMaxPixels = 1000000;
    static constexpr double kMaxMicrons = 1e6;
    // Writes a field without setting off OnCommand's recalculation, so a caller that wants one
    // must call it. The flag is cleared at the end, not restored, so this must not be used inside
    // OnInitDialog's filling block.
    void Put(int id, const std::string& text) {
        showing_ = true;
        ui::SetWindowText(GetDlgItem(id), text);
        showing_ = false;
    }
    // Smooth stitches overlap neighbours by just under half a frame: a 640 x 480 frame gives 640 /
    // 2 - 1 = 319 and 480 / 2 - 1 = 239. Otherwise the overlap is 1 pixel. With no frame size the
    // smooth value is -1, which is below Read's lower limit of 0, so Recompute shows totals of 0.
    void SetOverlaps() {
        double limits[4];
        Measure(&w_, &h_, limits);
        const bool smooth = ui::GetCheck(GetDlgItem(kSmooth)) != 0;
        Put(kOverlapX, smooth ? std::to_string(w_ / 2 - 1) : "1");
        Put(kOverlapY, smooth ? std::to_string(h_ / 2 - 1) : "1");
    }
    // Every field reads whole (one message otherwise) and the overlap fits the frame.
    bool OverlapOk() {
        ui::DataExchange dx(window(), true);
        const auto f = Read(&dx);
        if (!f) return false;
        // An empty text means the overlap fits. The frame size used is the one from the latest
        // Measure, not a fresh one.
        const std::string e = OverlapError(w_, h_, f->overlapX, f->overlapY);
        if (e.empty()) return true;
        ui::PromptService::messageBox(nullptr, e, "Overlap Error", ui::MB_OK | ui::MB_ICONERROR);
        return false;
    }
    // Turns the minimum size into a number of images per axis. If the frame, the geometry or a
    // field cannot be read, the counts and totals stay as they are.
    void ComputeImageCount() {
        double limits[4];
        if (!Measure(&w_, &h_, limits)) return;
        float o[4];
        Offsets(o);
        Geometry g;
        // A trial run with 1 for each count, overlap and maximum size: only the pixel size and the
        // cropped frame size are taken from it.
        if (!ComputeGeometry(w_, h_, o, limits, 1, 1, 1, 1, 1, 1, g, nullptr)) return;
        const auto f = Read(nullptr);
        if (!f) return;
        // The frame's extent is cut to whole µm and spread over its pixels again. With 0.157 µm
        // per pixel and 640 pixels, 100.48 becomes 100 and the pixel size 0.15625. The absolute
        // value is needed because the calibration may run in the negative direction.
        const double px = std::trunc(std::abs(g.pixelX * g.croppedW)) / g.croppedW;
        const double py = std::trunc(std::abs(g.pixelY * g.croppedH)) / g.croppedH;
        Put(kNumberX, std::to_string(ImageCount(f->minX, px, g.croppedW, f->overlapX)));
        Put(kNumberY, std::to_string(ImageCount(f->minY, py, g.croppedH, f->overlapY)));
        // Needed because Put suppressed the change messages of both counts; this way the totals
        // are calculated once, with both counts in place.
        Recompute();
    }
    // Works out the totals and passes the geometry on to the supporter while the operator edits,
    // not just on OK. The ratios, single and full image sizes and pixel sizes are written nowhere
    // else in the dialog, so Start Video relies on the last successful run of this method.
    void Recompute() {
        double limits[4];
        Measure(&w_, &h_, limits);
        float o[4];
        Offsets(o);
        Geometry g;
        const auto f = Read(nullptr);
        if (!f || !ComputeGeometry(w_, h_, o, limits, f->numberX, f->numberY, f->overlapX, f->overlapY,
                                   f->maxX, f->maxY, g, nullptr)) {
            // Leaving here keeps the supporter's parameters from the last valid input; only the
            // displayed totals drop to 0.
            Put(kTotalX, "0");
            Put(kTotalY, "0");
            return;
        }
        Put(kTotalX, Format("%0.0f", g.totalX));
        Put(kTotalY, Format("%0.0f", g.totalY));
        IQorObject* s = FindObj("Supporter.ExtendedVideo");
        auto setU = [&](const char* name, std::int32_t v) {
            if (auto* p = ParamOf<std::uint32_t>(s, name, PARAM_UINT32)) *p = static_cast<std::uint32_t>(v);
        };
        setU("RatioX", g.ratioX), setU("RatioY", g.ratioY);
        setU("SingleImageSizeX", g.croppedW), setU("SingleImageSizeY", g.croppedH);
        setU("FullImageSizeX", g.fullX), setU("FullImageSizeY", g.fullY);
        setU("NumberOfImageX", f->numberX), setU("NumberOfImageY", f->numberY);
        setU("OverlapX", f->overlapX), setU("OverlapY", f->overlapY);
        setU("MaximumSizeX", f->maxX), setU("MaximumSizeY", f->maxY);
        // The pixel size goes out as calculated, with its sign and without the rounding that
        // ComputeImageCount applies.
        if (auto* p = ParamOf<double>(s, "PixelSizeX", PARAM_DOUBLE)) *p = g.pixelX;
        if (auto* p = ParamOf<double>(s, "PixelSizeY", PARAM_DOUBLE)) *p = g.pixelY;
    }
    // Called after OverlapOk: every field reads whole.
    void Store() {
        const auto f = Read(nullptr);
        if (!f) return;
        IQorObject* s = FindObj("Supporter.ExtendedVideo");
        auto setU = [&](const char* name, std::int32_t v) {
            if (auto* p = ParamOf<std::uint32_t>(s, name, PARAM_UINT32)) *p = static_cast<std::uint32_t>(v);
        };
        setU("NumberOfImageX", f->numberX), setU("NumberOfImageY", f->numberY);
        setU("MaximumSizeX", f->maxX), setU("MaximumSizeY", f->maxY);
        setU("OverlapX", f->overlapX), setU("OverlapY", f->overlapY);
        // This flag and the two minimum sizes reach the supporter only through Store, unlike the
        // counts, maximum sizes and overlaps, which Recompute also writes.
        setU("UseOverlap", ui::GetCheck(GetDlgItem(kSmooth)) ? 1 : 0);
        if (auto* p = ParamOf<double>(s, "MinimumImageSizeX", PARAM_DOUBLE)) *p = f->minX;
        if (auto* p = ParamOf<double>(s, "MinimumImageSizeY", PARAM_DOUBLE)) *p = f->minY;
    }

    // Frame size in pixels from the latest Measure, 0 if none was obtained. SetOverlaps,
    // ComputeImageCount and Recompute refresh it; OverlapOk relies on it.
    std::int32_t w_ = 0, h_ = 0;
    // True while the dialog itself writes fields, so that OnCommand ignores the resulting changes.
    bool showing_ = false;
};

// Owns the dialogs it opens, as they have to outlive the command that created them.
class MosaicCommander : public sdk::CommanderBase {
public:
    HResult OnCommand(std::int32_t command, const char**) override {
        if (command != 0) return kOk;
        // Closed dialogs are freed here, at the next command 0, so a dialog object is not
        // destroyed from within its own handler that calls EndDialog.
        std::erase_if(dialogs_,
                      [](const std::unique_ptr<ui::Dialog>& d) { return !d->window() || d->ended(); });
        auto d = std::make_unique<MosaicDialog>();
        // A dialog whose window could not be created is not kept and is destroyed on return.
        if (d->Create(true)) dialogs_.push_back(std::move(d));
        return kOk;
    }
    HResult CreateWidget(std::int32_t, const char*, WindowHandle, WindowHandle*) override { return kOk; }

private:
    std::vector<std::unique_ptr<ui::Dialog>> dialogs_;
};

// Adds the visible and child styles to each control, so a control that should start hidden has to
// lose WS_VISIBLE afterwards.
DialogControl Ctl(int id, ControlKind kind, std::string caption, DialogRect r, std::uint32_t style = 0) {
    return qor::os::res::MakeControl(static_cast<std::uint32_t>(id), kind, std::move(caption), r,
                                     style | WS_VISIBLE | WS_CHILD);
}

} // namespace

os::res::DialogTemplate MosaicTemplate() {
    DialogTemplate t;
    t.id = kMosaicDialog;
    t.caption = "Extended Video";
    t.width = 220;
    t.height = 130;
    DialogControl hiddenX = Ctl(kOverlapX, ControlKind::Edit, "", {160, 4, 20, 12});
    DialogControl hiddenY = Ctl(kOverlapY, ControlKind::Edit, "", {184, 4, 20, 12});
    hiddenX.style &= ~WS_VISIBLE;
    hiddenY.style &= ~WS_VISIBLE;
    // The number fields are read-only: their values come from the stored parameters or from
    // ComputeImageCount. The caption's two escaped bytes are the UTF-8 form of the micro sign.
    t.controls = {
        Ctl(static_cast<int>(IDC_STATIC), ControlKind::Static, "Minimum image size (\xC2\xB5m)",
            {6, 8, 90, 10}),
        Ctl(kMinX, ControlKind::Edit, "", {100, 6, 50, 14}, ES_AUTOHSCROLL),
        Ctl(kMinY, ControlKind::Edit, "", {156, 6, 50, 14}, ES_AUTOHSCROLL),
        Ctl(static_cast<int>(IDC_STATIC), ControlKind::Static, "Maximum Size (pixels)", {6, 26, 90, 10}),
        Ctl(kMaxX, ControlKind::Edit, "", {100, 24, 50, 14}, ES_AUTOHSCROLL),
        Ctl(kMaxY, ControlKind::Edit, "", {156, 24, 50, 14}, ES_AUTOHSCROLL),
        Ctl(static_cast<int>(IDC_STATIC), ControlKind::Static, "Number of Images", {6, 44, 90, 10}),
        Ctl(kNumberX, ControlKind::Edit, "", {100, 42, 50, 14}, ES_READONLY),
        Ctl(kNumberY, ControlKind::Edit, "", {156, 42, 50, 14}, ES_READONLY),
        Ctl(static_cast<int>(IDC_STATIC), ControlKind::Static, "Total Size", {6, 62, 90, 10}),
        Ctl(kTotalX, ControlKind::Edit, "", {100, 60, 50, 14}, ES_READONLY),
        Ctl(kTotalY, ControlKind::Edit, "", {156, 60, 50, 14}, ES_READONLY),
        Ctl(kSmooth, ControlKind::CheckBox, "Smooth stitches", {6, 80, 100, 12}),
        hiddenX,
        hiddenY,
        Ctl(kStart, ControlKind::Button, "Start Video", {6, 106, 50, 14}),
        Ctl(IDOK, ControlKind::Button, "OK", {60, 106, 46, 14}, BS_DEFPUSHBUTTON),
        Ctl(IDCANCEL, ControlKind::Button, "Cancel", {110, 106, 46, 14}),
        Ctl(kHelp, ControlKind::Button, "Help", {160, 106, 46, 14})};
    return t;
}

// Gives null instead of throwing when memory runs out, so the caller has to check the result.
IQorObject* MakeMosaicCommander() {
    return new (std::nothrow) MosaicCommander();
}

} // namespace qor::mosaic
