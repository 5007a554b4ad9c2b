/*
 * Runs the CCD setup dialog: the operator enters an exposure area and integration time, starts an
 * acquisition and sees the result as a curve or an image with four statistics. Fields reach the
 * member variables through UpdateData, and change flags decide which of them the next Acquire
 * sends to the core. The result comes back separately, as an Update event that the sink passes to
 * DisplayResult. OnInitDialog connects the sink, and Disconnect must cut it before the dialog
 * goes. Acquire stays disabled from its press until a result or failure, so each way out must
 * enable it.
 */
#include <qor/os/dialog_builder.h>
#include <qor/os/text.h>
#include <qor/ui/message.h>
#include <qor/ui/window.h>
#include <zq/component_helpers.h>

#include <cmath>
#include <cstdio>
#include <exception>
#include <vector>

#include "zqccd/ccd_ui.h"

// Qt last: its keywords would clash with the COM headers.
#include "qor/ui/code_templates.h"
#include "zqccd/ccd_charts.h"

#include <QVBoxLayout>

using namespace qor::ui;
namespace res = qor::os::res;

namespace zqccd {

// Receives the object's events on its thread and hands the Update events to the dialog.
class SetupEventSink final : public IDispatch {
public:
    explicit SetupEventSink(CCCDSetupDialog* dialog) : dialog_(dialog) {}
    // Cuts the link back to the dialog. The object may hold a reference to the sink for longer
    // than the dialog lives, and Invoke then finds a null pointer and does nothing.
    void Detach() { dialog_ = nullptr; }
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        // The event interface has no vtable of its own here: its events arrive through
        // IDispatch::Invoke, so all three ids get the same pointer.
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == DIID__IZQDeviceReqdEvents) {
            *out = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // The count is copied first because refs_ no longer exists once the sink has deleted
        // itself.
        const ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    HRESULT GetTypeInfoCount(UINT* n) override {
        if (n) *n = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
        constexpr DISPID kUpdate = 3;
        // Other events, and an Update that comes after Detach, are accepted with S_OK and dropped.
        if (id != kUpdate || !dialog_) return S_OK;
        try {
            qor::com::DispArgs args(params);
            CComPtr<IZQEventInfo> info;
            args.GetInterface(1, &info.p);
            dialog_->DisplayResult(info);
        } catch (...) {
            // nothing thrown while showing a result leaves the sink
        }
        return S_OK;
    }

private:
    CCCDSetupDialog* dialog_;
    // Starts at 1 for the dialog that creates the sink; Disconnect gives that reference back.
    ULONG refs_ = 1;
};

namespace {

constexpr uint32_t kTabStop = res::WS_TABSTOP;
using K = res::ControlKind;

res::DialogTemplate MakeSetupTemplate() {
    res::DialogTemplate t;
    t.id = kSetupDialogId;
    t.caption = "CCD Setup";
    t.width = 366; // within a 1024 x 768 screen at a font half as large again
    t.height = 261;
    t.style |= 0x00040000u; // a sizing border
    auto add = [&t](uint32_t id, K kind, const char* text, res::DialogRect r, uint32_t style,
                    const char* className = "") { res::AddControl(t, id, kind, text, r, style, className); };
    // Both charts take the same rectangle. SetScanMode and SetImageMode show one and hide the
    // other.
    add(kCurveChart, K::Custom, "", {7, 7, 246, 190}, 0, "CurveChart");
    add(kGridChart, K::Custom, "", {7, 7, 246, 190}, 0, "GridChart");
    add(IDOK, K::Button, "OK", {309, 7, 50, 14}, res::BS_DEFPUSHBUTTON | kTabStop);
    add(IDCANCEL, K::Button, "Cancel", {309, 24, 50, 14}, kTabStop);
    add(34, K::GroupBox, "Area", {259, 42, 100, 112}, 0);
    add(242, K::Static, "Max X:", {264, 52, 35, 8}, 0);
    add(kMaxX, K::Static, "Unknown", {304, 52, 50, 8}, 0);
    add(235, K::Static, "Max Y:", {264, 62, 35, 8}, 0);
    add(kMaxY, K::Static, "Unknown", {304, 62, 50, 8}, 0);
    const std::pair<int, const char*> fields[] = {{kXStart, "X Start:"}, {kYStart, "Y Start:"},
                                                  {kXSize, "X Size:"},   {kYSize, "Y Size:"},
                                                  {kXBin, "X Bin"},      {kYBin, "Y Bin"}};
    // Six rows of 13 units put the edits at 74, 87, 100, 113, 126 and 139. The last one ends at
    // 151, inside the "Area" box, which ends at 42 + 112 = 154; another row would not fit.
    int y = 74;
    for (auto [id, label] : fields) {
        // A label's id is its edit's id plus 18, and it sits 2 units lower so that its text lines
        // up with the edit's.
        add(static_cast<uint32_t>(id + 18), K::Static, label, {264, y + 2, 35, 8}, 0);
        add(static_cast<uint32_t>(id), K::Edit, "", {304, y, 50, 12}, kTabStop);
        y += 13;
    }
    add(kUseFile, K::CheckBox, "Use File", {264, 156, 40, 10}, kTabStop);
    add(kAreaFileBrowse, K::Button, "...", {341, 155, 14, 12}, kTabStop);
    // Read-only, so the path changes through the browse button, which stores it in areaFile_ as
    // well.
    add(kAreaFile, K::Edit, "", {259, 167, 100, 12}, res::ES_READONLY);
    add(233, K::GroupBox, "Mode", {259, 181, 100, 24}, 0);
    // WS_GROUP opens the radio group. Only the first button is a tab stop; the arrow keys lead to
    // the second.
    add(kScan, K::RadioButton, "Scan", {264, 191, 40, 10}, res::WS_GROUP | kTabStop);
    add(kImage, K::RadioButton, "Image", {306, 191, 40, 10}, 0);
    add(252, K::GroupBox, "Stats", {224, 207, 138, 50}, 0);
    add(244, K::Static, "Min:", {227, 217, 18, 8}, 0);
    add(kMin, K::Edit, "", {246, 215, 40, 12}, res::ES_READONLY);
    add(247, K::Static, "Max:", {288, 217, 28, 8}, 0);
    add(kMax, K::Edit, "", {317, 215, 40, 12}, res::ES_READONLY);
    add(251, K::Static, "Avg:", {227, 233, 18, 8}, 0);
    add(kAvg, K::Edit, "", {246, 231, 40, 12}, res::ES_READONLY);
    add(250, K::Static, "StdDev:", {288, 233, 28, 8}, 0);
    add(kStdDev, K::Edit, "", {317, 231, 40, 12}, res::ES_READONLY);
    add(210, K::Static, "Integration Time:", {7, 203, 60, 8}, 0);
    add(kIntegrationTime, K::Edit, "", {70, 201, 50, 12}, kTabStop);
    add(215, K::Static, "(ms)", {123, 203, 20, 8}, 0);
    add(kAcquire, K::Button, "Acquire", {7, 218, 50, 14}, kTabStop);
    add(kContinuous, K::CheckBox, "Continuous Mode", {62, 220, 80, 10}, res::WS_DISABLED | kTabStop);
    add(kSaveData, K::CheckBox, "Save Data", {7, 236, 52, 10}, kTabStop);
    add(kSavePath, K::Edit, "", {62, 235, 144, 12}, kTabStop);
    add(kSaveBrowse, K::Button, "...", {208, 235, 14, 12}, kTabStop);
    add(249, K::Static, "Status: ", {7, 250, 30, 8}, 0);
    add(kStatus, K::Static, "Idle", {40, 250, 150, 8}, 0);
    return t;
}

// The numbers of an array of numbers (any dimensions; the first index varies fastest).
std::vector<double> ArrayValues(const VARIANT& v) {
    // An empty vector is the answer for whatever can't be read: no array, no elements, no access
    // or an element type outside the switch.
    std::vector<double> out;
    if (!(v.vt & VT_ARRAY) || !v.parray) return out;
    SAFEARRAY* sa = v.parray;
    size_t count = 1;
    for (UINT d = 1; d <= SafeArrayGetDim(sa); ++d) {
        // These defaults describe an empty dimension, so bounds that can't be read make the count
        // 0 instead of leaving it to chance. Bounds 1..1024 and 1..256 give 1024 * 256 = 262144.
        LONG lo = 0, hi = -1;
        SafeArrayGetLBound(sa, d, &lo);
        SafeArrayGetUBound(sa, d, &hi);
        count *= hi >= lo ? static_cast<size_t>(hi - lo + 1) : 0;
    }
    void* data = nullptr;
    // The count is tested first, so an empty array is never locked and needs no unlock.
    if (count == 0 || FAILED(SafeArrayAccessData(sa, &data))) return out;
    out.resize(count);
    // Takes the VT_ARRAY flag off, leaving the element type: VT_ARRAY | VT_R4 becomes VT_R4.
    const VARTYPE vt = v.vt & VT_TYPEMASK;
    // The element type comes from the pointer each case passes in, so one loop serves every
    // numeric type.
    auto copy = [&](auto* p) {
        for (size_t i = 0; i < count; ++i)
            out[i] = static_cast<double>(p[i]);
    };
    switch (vt) {
    case VT_I2:
        copy(static_cast<const int16_t*>(data));
        break;
    case VT_UI2:
        copy(static_cast<const uint16_t*>(data));
        break;
    case VT_I4:
    case VT_INT:
        copy(static_cast<const int32_t*>(data));
        break;
    case VT_UI4:
    case VT_UINT:
        copy(static_cast<const uint32_t*>(data));
        break;
    case VT_R4:
        copy(static_cast<const float*>(data));
        break;
    case VT_R8:
        copy(static_cast<const double*>(data));
        break;
    case VT_UI1:
        copy(static_cast<const uint8_t*>(data));
        break;
    default:
        // out already holds count zeros here. Clearing it keeps them from being plotted as data.
        out.clear();
        break;
    }
    // Pairs with the successful SafeArrayAccessData. The switch breaks instead of returning so
    // that this line is reached for unknown types too.
    SafeArrayUnaccessData(sa);
    return out;
}

// Gives the text for one statistics field, such as "12.500" for 12.5. If the analysis fails or its
// result does not convert to a double, the text is empty and the field goes blank.
std::string Statistic(IZQDataObject* data, zqAnalysisOperation op) {
    CComVariant v;
    if (FAILED(data->PerformAnalysis(op, &v)) || FAILED(VariantChangeType(&v, &v, 0, VT_R8))) return {};
    return qor::os::Format("%.3f", v.dblVal); // a decimal point in every locale
}

// Plot scales from the sizes in use (both 100, the longer side in proportion).
std::pair<double, double> PlotScales(long w, long h) {
    double x = 100.0, y = 100.0;
    // Without two positive sizes there is no proportion to work out, and both scales stay 100.
    if (w > 0 && h > 0) {
        if (w > h)
            x = static_cast<double>(w / h) * 100;
        else
            y = static_cast<double>(h / w) * 100;
    }
    return {x, y};
}

} // namespace

const res::DialogTemplate& SetupDialogTemplate() {
    // Built on the first call and kept from then on. The dialog's constructor passes on its
    // address, so it has to outlive the dialogs.
    static const res::DialogTemplate t = MakeSetupTemplate();
    return t;
}
QOR_CODE_TEMPLATE(SetupDialogTemplate);

CCCDSetupDialog::CCCDSetupDialog(CoreAccess core, IZQCCDReqd* object, QWidget* parent)
    : Dialog(&SetupDialogTemplate(), parent), core_(std::move(core)), object_(object) {
    // Reads core_, since the parameter has been moved from. The accessor may be empty or return
    // null; both sizes are then 0 and "0" is shown as the maximum.
    CZQCCDBase* c = core_ ? core_() : nullptr;
    long w = 0, h = 0;
    if (c) c->GetChipSize(&w, &h);
    maxX_ = std::to_string(w);
    maxY_ = std::to_string(h);
    xSize_ = static_cast<int>(w);
    ySize_ = static_cast<int>(h);
}

CCCDSetupDialog::~CCCDSetupDialog() {
    // OnDestroy normally did this already, and a second call does nothing. It matters for a dialog
    // that is deleted without that call, whose sink would keep a dangling pointer.
    Disconnect();
}

// Ties controls to members in both directions: UpdateData(true) reads the controls,
// UpdateData(false) fills them. The Scan and Image buttons are not listed, because mode_ is kept
// by SetScanMode and SetImageMode.
void CCCDSetupDialog::DoDataExchange(DataExchange& dx) {
    dx.Text(kIntegrationTime, time_);
    dx.Text(kMaxX, maxX_);
    dx.Text(kMaxY, maxY_);
    dx.Text(kSavePath, savePath_);
    dx.Text(kXBin, xBin_);
    dx.Text(kXSize, xSize_);
    dx.Text(kXStart, xStart_);
    dx.Text(kYBin, yBin_);
    dx.Text(kYSize, ySize_);
    dx.Text(kYStart, yStart_);
    dx.Check(kContinuous, continuous_);
    dx.Check(kUseFile, useFile_);
    dx.Text(kAreaFile, areaFile_);
    dx.Text(kStatus, status_);
    dx.Text(kMin, min_);
    dx.Text(kMax, max_);
    dx.Text(kAvg, avg_);
    dx.Text(kStdDev, stdDev_);
}

bool CCCDSetupDialog::OnInitDialog() {
    // Filling the edits raises EN_CHANGE, which OnCommand ignores while this is set.
    filling_ = true;
    for (int id : {kCurveChart, kGridChart}) {
        QWidget* host = GetDlgItem(id);
        if (!host) continue;
        // The layout and the chart are children of the host widget, which deletes them. A host
        // that is not found leaves its chart out, hence the tests of curve_ and grid_ before use.
        auto* layout = new QVBoxLayout(host);
        layout->setContentsMargins(0, 0, 0, 0);
        if (id == kCurveChart)
            layout->addWidget(curve_ = new CurveChart(host));
        else
            layout->addWidget(grid_ = new GridChart(host));
    }
    CZQCCDBase* core = core_ ? core_() : nullptr;
    // Without a core the dialog opens in scan mode.
    long format = ZQMCD_ACQ_FORMAT_SCAN;
    if (core) {
        long areas = 0;
        core->GetAcqFormat(&format, &areas);
        double t = 0;
        core->GetIntegrationTime(&t);
        // The field takes whole milliseconds, so 20.7 is shown as 20.
        time_ = static_cast<int>(std::trunc(t));
        long first = 0;
        if (FAILED(core->GetFirstArea(&first))) {
            // No area yet: the whole chip as area 1, sent at once.
            long w = 0, h = 0;
            core->GetChipSize(&w, &h);
            xSize_ = static_cast<int>(w);
            ySize_ = static_cast<int>(h);
            // Starts count from 1. With yBin_ equal to the height the rows are binned into one: a
            // 1024 x 256 chip gets start 1, 1, size 1024 x 256 and bins 1 x 256.
            xStart_ = yStart_ = xBin_ = 1;
            yBin_ = ySize_;
            mode_ = ZQMCD_ACQ_FORMAT_SCAN;
            time_ = 20;
            core->DefineAcqFormat(mode_, 1);
            core->DefineArea(1, 1, 1, w, h, 1, h);
            core->SetIntegrationTime(20.0);
        } else {
            long xo = 0, yo = 0, xs = 0, ys = 0, xb = 0, yb = 0;
            core->GetArea(first, &xo, &yo, &xs, &ys, &xb, &yb);
            xStart_ = static_cast<int>(xo);
            yStart_ = static_cast<int>(yo);
            xSize_ = static_cast<int>(xs);
            ySize_ = static_cast<int>(ys);
            xBin_ = static_cast<int>(xb);
            yBin_ = static_cast<int>(yb);
        }
    }
    // Has to come before the mode is set: SetScanMode and SetImageMode read all the controls back,
    // and would replace the values just loaded with the template's empty texts.
    UpdateData(false);
    if (format != ZQMCD_ACQ_FORMAT_IMAGE) {
        SetCheck(GetDlgItem(kScan), 1);
        SetScanMode();
    } else {
        SetCheck(GetDlgItem(kImage), 1);
        SetImageMode();
    }
    std::u16string name;
    if (core) core->GetName(&name);
    SetWindowText(window(), "Setup - [" + qor::com::Utf16ToUtf8(name) + "]");
    if (object_) {
        // The new sink's single reference belongs to the dialog. If the connection fails, cookie_
        // is 0 and Disconnect skips the unadvise but still releases the sink.
        sink_ = new SetupEventSink(this);
        if (FAILED(AtlAdvise(object_, sink_, DIID__IZQDeviceReqdEvents, &cookie_))) cookie_ = 0;
    }
    if (curve_) curve_->SetXRange(0.0, xSize_);
    filling_ = false;
    // Makes the first Acquire send area and time and check readiness, even if the operator edits
    // nothing.
    areasChanged_ = timeChanged_ = checkReady_ = true;
    return true;
}

// Can be called repeatedly, as sink_ is null after the first time. The order counts: stop the
// events, detach in case the object still holds the sink, then drop the dialog's own reference.
void CCCDSetupDialog::Disconnect() {
    if (!sink_) return;
    if (cookie_ && object_) AtlUnadvise(object_, DIID__IZQDeviceReqdEvents, cookie_);
    cookie_ = 0;
    sink_->Detach();
    sink_->Release();
    sink_ = nullptr;
}

void CCCDSetupDialog::OnDestroy() {
    Disconnect();
    Dialog::OnDestroy();
}

void CCCDSetupDialog::SetScanMode() {
    mode_ = ZQMCD_ACQ_FORMAT_SCAN;
    SetCheck(GetDlgItem(kScan), 1);
    SetCheck(GetDlgItem(kImage), 0);
    // Picks up a Y Size that was typed but not yet read, because the Y Bin is taken from it: a
    // size of 256 gives a bin of 256. A Y Bin entered earlier is replaced.
    UpdateData(true);
    yBin_ = ySize_;
    SetDlgItemInt(window(), kYBin, yBin_);
    if (curve_) ShowWindow(GetDlgItem(kCurveChart), true);
    ShowWindow(GetDlgItem(kGridChart), false);
    areasChanged_ = timeChanged_ = true;
}

void CCCDSetupDialog::SetImageMode() {
    mode_ = ZQMCD_ACQ_FORMAT_IMAGE;
    SetCheck(GetDlgItem(kImage), 1);
    SetCheck(GetDlgItem(kScan), 0);
    // Reads the other fields before the Y Bin is reset to 1, which keeps the rows apart for the
    // image.
    UpdateData(true);
    yBin_ = 1;
    SetDlgItemInt(window(), kYBin, yBin_);
    ShowWindow(GetDlgItem(kGridChart), true);
    ShowWindow(GetDlgItem(kCurveChart), false);
    areasChanged_ = timeChanged_ = true;
}

bool CCCDSetupDialog::OnCommand(int id, int notifyCode) {
    if (notifyCode == EN_CHANGE) {
        if (filling_) return true;
        if (id == kIntegrationTime)
            timeChanged_ = true;
        else if (id >= kXStart && id <= kYBin)
            areasChanged_ = true;
        return true;
    }
    if (notifyCode != BN_CLICKED) return Dialog::OnCommand(id, notifyCode);
    switch (id) {
    case kScan:
        SetScanMode();
        return true;
    case kImage:
        SetImageMode();
        return true;
    case kUseFile:
        // The tick itself is read by the UpdateData in OnAcquire. Here the area is only marked, so
        // that the next acquisition defines it from the new source.
        areasChanged_ = timeChanged_ = true;
        return true;
    case kAreaFileBrowse: {
        Prompt p;
        p.kind = Prompt::FileOpen;
        p.path = GetDlgItemText(window(), kAreaFile);
        if (PromptService::run(p, [] { return static_cast<int>(IDCANCEL); }) != IDOK || p.path.empty())
            return true;
        areasChanged_ = timeChanged_ = true;
        areaFile_ = p.path;
        UpdateData(false);
        return true;
    }
    case kAcquire:
        OnAcquire();
        return true;
    case kSaveData:
    case kSaveBrowse:
        return true;
    default:
        return Dialog::OnCommand(id, notifyCode);
    }
}

void CCCDSetupDialog::Status(const char* text) {
    // Writes this one control and the member behind it. The other fields, which the operator may
    // be editing, are left as they are.
    status_ = text;
    SetDlgItemText(window(), kStatus, status_);
}

// Every stop of an acquisition gives "Acquire" back.
void CCCDSetupDialog::Fail(const char* text, unsigned icon) {
    PromptService::messageBox(window(), text, "", MB_OK | icon);
    EnableWindow(GetDlgItem(kAcquire), true);
}

void CCCDSetupDialog::Idle() {
    EnableWindow(GetDlgItem(kAcquire), true);
    Status("Idle");
}

void CCCDSetupDialog::OnAcquire() {
    UpdateData(true); // an acquisition goes on with the values that were taken
    // Blocks a second press while this acquisition runs. From here on each failure has to go
    // through Fail, which enables the button again.
    EnableWindow(GetDlgItem(kAcquire), false);
    CZQCCDBase* core = core_ ? core_() : nullptr;
    if (!core) return Fail("Controller Not Ready!!", MB_ICONEXCLAMATION);
    try {
        VARIANT_BOOL ready = 0;
        core->GetReadyForAcquisition(&ready);
        if (ready != VARIANT_TRUE) return Fail("Controller Not Ready!!", MB_ICONEXCLAMATION);
        Acquire(*core);
    } catch (const std::exception&) {
        Fail("The acquisition failed.", MB_ICONEXCLAMATION);
    }
}

// Sends what has changed, then starts the acquisition. On success it returns with the button still
// disabled; DisplayResult enables it when the result comes in.
void CCCDSetupDialog::Acquire(CZQCCDBase& core) {
    UpdateData(true);
    Status("Acquiring...");
    if (xSize_ < 1 || ySize_ < 1 || xBin_ < 1 || yBin_ < 1)
        return Fail("The area sizes and binnings must be 1 or more.", MB_ICONEXCLAMATION);
    if (timeChanged_) {
        core.SetIntegrationTime(static_cast<double>(time_));
        timeChanged_ = false;
    }
    // The dialog edits a single area and sends it under the number of the core's first one.
    long area = 1;
    if (FAILED(core.GetFirstArea(&area))) area = 1; // no area left (an empty area list file)
    if (areasChanged_) {
        // Set before the first call that can fail. The failing returns below leave areasChanged_
        // set too, so the next press defines everything again.
        checkReady_ = true;
        if (FAILED(core.DefineAcqFormat(mode_, 1))) return Fail("Failed to Define Acquisition Format");
        // With the box ticked the area comes from the file and the six typed fields are not sent.
        if (useFile_ == 1) {
            core.DefineAreaByFile(areaFile_);
        } else if (FAILED(core.DefineArea(area, xStart_, yStart_, xSize_, ySize_, xBin_, yBin_))) {
            return Fail("Failed to Define Area");
        }
        // The size depends on the format and area just defined, so it is asked for after them; the
        // curve needs it as its point count.
        long size = 0;
        if (FAILED(core.GetDataSize(&size))) return Fail("Failed to Get Data Size");
        if (mode_ == ZQMCD_ACQ_FORMAT_SCAN && curve_) curve_->SetPointCount(static_cast<int>(size));
        areasChanged_ = false;
    }
    // Runs once after a change of area and is skipped for repeats with the same one. A refusal
    // leaves checkReady_ set, so the next press asks again.
    if (checkReady_) {
        VARIANT_BOOL ready = 0;
        core.GetReadyForAcquisition(&ready);
        if (ready == VARIANT_FALSE) return Fail("Ready For Acquisition Failed", MB_ICONEXCLAMATION);
        checkReady_ = false;
    }
    // An event raised during DoAcquisition may already have run DisplayResult, and both its Fail
    // and its Idle enable the button. A button that is still disabled means nobody has reported
    // the stop yet.
    if (FAILED(core.DoAcquisition(VARIANT_TRUE)) && !IsWindowEnabled(GetDlgItem(kAcquire)))
        Fail("The acquisition failed.", MB_ICONEXCLAMATION);
}

void CCCDSetupDialog::DisplayResult(IZQEventInfo* info) {
    UpdateData(true);
    Status("Reading Data");
    CComPtr<IZQResultsObject> result;
    CComPtr<IZQDataObject> first;
    // Each step needs the pointer from the one before, so the chain ends at the first failure or
    // null.
    if (!info || FAILED(info->GetResult(&result)) || !result || FAILED(result->GetFirstDataObject(&first)) ||
        !first)
        return Fail("Failed to Get Data");
    min_ = Statistic(first, zqAnalysisMin);
    max_ = Statistic(first, zqAnalysisMax);
    avg_ = Statistic(first, zqAnalysisAvg);
    stdDev_ = Statistic(first, zqAnalysisStdDev);
    // Writes the four controls directly. The members keep the same texts, so a later
    // UpdateData(false) shows them again.
    for (auto [id, text] :
         {std::pair<int, std::string*>{kMin, &min_}, {kMax, &max_}, {kAvg, &avg_}, {kStdDev, &stdDev_}})
        SetDlgItemText(window(), id, *text);
    LONG count = 0;
    result->get_DataObjectCount(&count);
    if (mode_ == ZQMCD_ACQ_FORMAT_SCAN) {
        if (count > 1) {
            // Several spectra: only the statistics of the first are shown.
            EnableWindow(GetDlgItem(kAcquire), true);
            return;
        }
        CComVariant array;
        first->GetDataAsArray(&array, CComVariant::Missing(), CComVariant::Missing());
        Status("Displaying Data");
        if (curve_) {
            curve_->SetBatch(true);
            // Replaces the range from 0 that OnInitDialog set: start 1 and size 1024 run from 1 to
            // 1025.
            curve_->SetXRange(xStart_, xStart_ + xSize_);
            curve_->SetValues(ArrayValues(array));
            curve_->SetBatch(false);
        }
    } else {
        Status("Displaying Data");
        CComVariant array;
        long w = xSize_, h = ySize_;
        // Several data objects are put together into one picture of the whole chip, so width and
        // height become the chip's. A single object already covers the area, and the area's own
        // sizes stand.
        if (count > 1) {
            CZQCCDBase* core = core_ ? core_() : nullptr;
            w = h = 0;
            if (core) core->GetChipSize(&w, &h);
            result->InterpretAsImage(w, h, &array);
        } else {
            first->GetDataAsArray(&array, CComVariant::Missing(), CComVariant::Missing());
        }
        if (grid_) {
            grid_->SetBatch(true);
            grid_->SetGrid(xStart_, yStart_, static_cast<int>(w), static_cast<int>(h));
            const auto [sx, sy] = PlotScales(w, h);
            grid_->SetScales(sx, sy);
            grid_->SetValues(ArrayValues(array));
            grid_->SetBatch(false);
        }
    }
    Idle();
}

} // namespace zqccd
