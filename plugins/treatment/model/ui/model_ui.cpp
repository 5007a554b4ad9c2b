// Dialog 8000 "Model": Get, Get All and Create, the options, the name, the threshold, the
// number of models and the colour of the model sum.
#include "model_ui.h"

#include <memory>

#include "model_commander.h"
#include "qor/display/display.h"
#include "qor/treatment/dialog_kit.h"
#include "qor/ui/app.h"
#include "qor/ui/code_templates.h"
#include "qor/ui/dc.h"
#include <algorithm>
#include <cstdio>

namespace qor::model {

namespace {

namespace res = qor::os::res;
using namespace qor::treatment::kit;

// Shows the model dialog and paints the models over a spectrum. The dialog moves its fields into
// the commander's public members and calls Get, GetAll or Create; the commander reaches the dialog
// only through the three hooks set by InstallModelDialog. ModelPainter reads the commander's
// options and the last results, lets the painters of area "Model<1>" draw each model with its
// score, then adds the optional sum and the legend. The painter leaves that area's id in
// paintedAreaId, which the dialog uses to repaint it.
constexpr int kGet = 4, kCreate = 5, kGetAll = 6, kNegative = 8000, kName = 8001, kErrorCheck = 8003,
              kHelp = 8004, kFactors = 8005, kThr = 8007, kSum = 8008, kNormalise = 8009, kColour = 8010,
              kClose = 8011;

IHostKernel* K() {
    return sdk::Kernel();
}

const res::DialogTemplate& Template() {
    // Built once, on first use, and kept for the life of the module, because each dialog is given
    // a pointer to it.
    static const res::DialogTemplate t = [] {
        res::DialogTemplate d = NewTemplate(8000, "Model", "Model", 200, 136);
        d.controls = {Button(kGet, "Get", 4, 4),
                      Button(kGetAll, "Get All", 48, 4),
                      Button(kCreate, "Create", 92, 4),
                      Check(kNegative, "Allow negative scores", 4, 24, 120),
                      Check(kErrorCheck, "Show error map", 4, 38, 120),
                      Check(kSum, "Model sum", 4, 52, 70),
                      Control(res::ControlKind::Button, kColour, "", 80, 50, 30, 14, res::WS_TABSTOP),
                      Check(kNormalise, "Normalize model", 4, 66, 120),
                      Label("Name", 4, 84, 30),
                      Edit(kName, 40, 82, 100),
                      Label("Thr(%)", 4, 100, 30),
                      Edit(kThr, 40, 98, 40),
                      Label("Factors", 90, 100, 30),
                      Combo(kFactors, 124, 98, 40, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}),
                      Button(kHelp, "Help", 112, 118),
                      Button(kClose, "Close", 156, 118)};
        d.controls.push_back(Button(res::IDOK, "OK", 4, 118)); // hidden: Enter takes the edits
        return d;
    }();
    return t;
}
QOR_CODE_TEMPLATE(Template);

// The commander is not owned and may go first; Forget then clears c_, and the handlers that use it
// test it. The window itself can outlive its commander.
class ModelDialog : public ui::Dialog {
public:
    explicit ModelDialog(ModelCommander& c) : ui::Dialog(&Template(), nullptr), c_(&c) {}
    void Forget() { c_ = nullptr; }

    bool OnCommand(int id, int code) override {
        if (!c_ || code != ui::BN_CLICKED) return ui::Dialog::OnCommand(id, code);
        switch (id) {
        case kGet:
            // The edits are taken first because Get titles the model with the name field; an
            // invalid field stops the command. Get All uses the titles of its sources and does not
            // need this step.
            if (UpdateData(true)) c_->Get();
            return true;
        case kGetAll:
            c_->GetAll();
            return true;
        case kCreate:
            if (UpdateData(true)) c_->Create();
            return true;
        case kNegative:
        case kErrorCheck:
        case kSum:
        case kNormalise:
        case res::IDOK:
            // A click on a check box stores all fields at once; Step notices the changed options
            // on its next call.
            UpdateData(true);
            // Repaints the area the painter drew last, so that sum and legend follow the options.
            // The lookup by id gives null if nothing was painted yet or the area is gone.
            if (IQorObject* area = [&]() -> IQorObject* {
                    IQorObject* a = nullptr;
                    std::int32_t id = c_->paintedAreaId;
                    return id && Succeeded(K()->LookupObject(nullptr, nullptr, &id, &a, nullptr, nullptr))
                               ? a
                               : nullptr;
                }())
                K()->UpdateObject(area, 0, nullptr);
            return true;
        case kHelp:
            K()->ShowHelp(0, "Model", 0, 0);
            return true;
        case kClose:
            if (UpdateData(true)) Close(); // a field that is no number: its message, the dialog stays
            return true;
        default:
            return CancelOrDefault(*this, id, code, [this] { Close(); });
        }
    }
    // The button states and the colour sample (the parameters are left as they are).
    void Refresh() {
        // While this is set, DoDataExchange skips the fields, so text the user is still typing is
        // not overwritten when the current object changes.
        refreshing_ = true;
        UpdateData(false);
        refreshing_ = false;
    }

protected:
    bool OnInitDialog() override {
        K()->PlaceWindow(c_, ui::toHandle(window()), 0, nullptr);
        if (QWidget* ok = GetDlgItem(res::IDOK)) ui::ShowWindow(ok, false);
        return ui::Dialog::OnInitDialog();
    }
    // Runs in both directions: it fills the controls from the commander, or saves them when
    // dx.saving() is true. The button states and the colour sample are handled on each run,
    // including a refresh.
    void DoDataExchange(ui::DataExchange& dx) override {
        if (!c_) return;
        if (!refreshing_) {
            // The option bits are unpacked into integers for the check boxes. kNoNormalise is
            // inverted: options 10 (8 + 2) shows the error map box checked and "Normalize model"
            // unchecked.
            int negative = (c_->options & kAllowNegative) ? 1 : 0, error = (c_->options & kErrorMap) ? 1 : 0,
                sum = (c_->options & kModelSum) ? 1 : 0, normalise = (c_->options & kNoNormalise) ? 0 : 1;
            int factors = c_->factors;
            dx.Check(kNegative, negative);
            dx.Check(kErrorCheck, error);
            dx.Check(kSum, sum);
            dx.Check(kNormalise, normalise);
            dx.Text(kName, c_->name);
            dx.Text(kThr, c_->thr);
            dx.CBIndex(kFactors, factors);
            // The options are put together only after all fields have been read without an error,
            // so a failed save leaves them unchanged.
            if (dx.saving() && !dx.failed()) {
                c_->options = (negative ? kAllowNegative : 0u) | (error ? kErrorMap : 0u) |
                              (sum ? kModelSum : 0u) | (normalise ? 0u : kNoNormalise);
                // A negative index, meaning no selection, keeps the old value. The index is stored
                // as it is: the entry "3" is index 2, and Create adds the 1.
                if (factors >= 0) c_->factors = factors;
                K()->PlaceWindow(c_, ui::toHandle(window()), 1, nullptr);
            }
        }
        IQorObject* image = nullptr;
        IQorObject* current = nullptr;
        const char* instance = nullptr;
        std::int32_t n = 0;
        // True when the active "DataMatrix" object is a spectral image, that is, its instance name
        // is "SpIm".
        const bool isImage = Succeeded(K()->GetActiveObject(&image, nullptr, "DataMatrix")) && image &&
                             Succeeded(K()->GetObjectInfo(image, nullptr, nullptr, &instance, nullptr,
                                                          nullptr, nullptr, nullptr)) &&
                             instance && std::string(instance) == "SpIm";
        if (Succeeded(K()->GetActiveObject(&current, nullptr, nullptr)) && current)
            static_cast<IQorDataMatrix*>(current)->GetDimensions(&n, nullptr, nullptr, 0, nullptr);
        // Both buttons need a spectral image to receive the model and a one-dimensional current
        // object to supply it.
        for (int id : {kGet, kGetAll})
            if (QWidget* w = GetDlgItem(id)) ui::EnableWindow(w, isImage && n == 1);
        // The colour sample depends on a "Picker" object; without one the rest of the dialog still
        // works.
        IQorObject* picker = nullptr;
        if (Succeeded(K()->FindObject("Picker", nullptr, &picker, nullptr, nullptr)) && picker)
            static_cast<display::IQorPicker*>(picker)->Exchange(&dx, ui::toHandle(window()), kColour, 3,
                                                                &c_->color, 1, nullptr);
    }

private:
    void Close() {
        // Cleared before the window is destroyed, so that the commander does not keep a pointer to
        // a closed dialog.
        if (c_) c_->dialog = nullptr;
        DestroyWindow();
    }
    ModelCommander* c_;
    bool refreshing_ = false;
};

ModelessDialogs<ModelDialog>& Dialogs() {
    static ModelessDialogs<ModelDialog> all;
    return all;
}

void Open(ModelCommander& c) {
    Dialogs().Open(c, c.dialog);
}

void Refresh(ModelCommander& c) {
    // Does nothing when the commander has no dialog shown.
    if (ModelDialog* d = Dialogs().Shown(c.dialog)) d->Refresh();
}

void Forget(ModelCommander& c) {
    Dialogs().Forget(c.dialog);
}

} // namespace

void InstallModelDialog() {
    SetModelDialogHooks({&Open, &Refresh, &Forget});
}

namespace {
// The pen record of a model in the area; blue models are drawn in 0x808000.
constexpr std::int32_t kBlue = 0xFF0000, kBlueShown = 0x808000;
} // namespace

// Draws the models of the active image with borrowed painters: the children of area "Model<1>"
// whose paint info has bit 0x2000. Pen colours and model data changed for a single draw are put
// back right after it. Without a commander it fails; with no image, area or drawing context there
// is nothing to do and it returns kOk.
HResult ModelPainter::Draw(std::uint32_t flags, DcHandle dcHandle, Rect* rect, IQorObject*, void* drawing,
                           IQorObject* area, std::int32_t* extra) {
    ModelCommander* c = TheModelCommander();
    if (!c) return kFail;
    if (!dcHandle || !drawing || !rect || !area) return kOk;
    IQorObject* image = ActiveSpectralImage();
    IQorObject* modelArea = nullptr;
    if (!image || Failed(K()->LookupObject("Area", "Model<1>", nullptr, &modelArea, nullptr, nullptr)) ||
        !modelArea)
        return kOk;
    std::vector<IQorObject*>* painters = nullptr;
    if (Failed(K()->GetParam(modelArea, "Children", &painters, PARAM_OBJECT_LIST | PARAM_ARRAY, nullptr,
                             nullptr, 0)) ||
        !painters)
        return kOk;
    K()->GetObjectInfo(modelArea, &c->paintedAreaId, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    const std::vector<IQorObject*> models = c->Models(image);
    const ModelResults& results = LastResults();
    auto* context = static_cast<display::CAreaDrawContext*>(drawing);
    auto* dc = static_cast<ui::DC*>(dcHandle);
    const std::vector<IQorObject*> list = *painters; // drawing may change the area's list
    for (IQorObject* p : list) {
        // Skips itself, since drawing itself would recurse without end.
        if (!p || p == this) continue;
        std::uint32_t info = 0;
        static_cast<IQorPainter*>(p)->GetPaintInfo(&info, 1, image, area);
        if (!(info & 0x2000)) continue;
        auto* painter = static_cast<IQorPainter*>(p);
        std::uint32_t* areaFlags = nullptr;
        static_cast<IQorArea*>(area)->GetAreaState(&areaFlags, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
        // The area flag 0x800000 is off while the single models are drawn and set again before the
        // sum.
        if (areaFlags) *areaFlags &= ~0x800000u;
        std::vector<double> sum;
        std::vector<std::string> titles;
        for (std::size_t g = 0; g < models.size(); ++g) {
            IQorObject* model = models[g];
            const void* v = nullptr;
            std::int32_t n = 0;
            if (Failed(static_cast<IQorDataMatrix*>(model)->GetBlock(0, &v, &n, ELEM_FLOAT)) || !v) break;
            // The models can outnumber the results of the last scored spectrum; the extra ones are
            // drawn with score 0.
            const double score = g < results.score.size() ? results.score[g] : 0.0;
            if (c->options & kModelSum) {
                // Grows to the longest model seen so far, with new points starting at 0. At a
                // point where two models hold 10 and 40, scores of 2 and 0.5 add up to 20 + 20 =
                // 40.
                sum.resize(std::max(sum.size(), static_cast<std::size_t>(n)), 0.0);
                for (std::int32_t k = 0; k < n; ++k)
                    sum[static_cast<std::size_t>(k)] += score * static_cast<const float*>(v)[k];
            }
            const char* title = nullptr;
            K()->GetObjectInfo(model, nullptr, nullptr, nullptr, nullptr, &title, nullptr, nullptr);
            // An entry is added even for a model without a title, so that legend line g stays with
            // model g.
            titles.emplace_back(title ? title : "");
            painter->SetRange(&score, 1);
            Record16* pen = nullptr;
            K()->GetParam(area, nullptr, &pen, PARAM_RECORD16, model, nullptr, 0);
            const std::int32_t saved = pen ? pen->v[3] : 0;
            // The pen record belongs to the area, so the substitute colour is written only for
            // this draw and the saved one is restored after it.
            if (pen && saved == kBlue) pen->v[3] = kBlueShown;
            painter->Draw(flags, dcHandle, rect, model, drawing, area, extra);
            if (pen) pen->v[3] = saved;
        }
        // The flags are fetched again because the painters have run since the pointer was
        // obtained.
        static_cast<IQorArea*>(area)->GetAreaState(&areaFlags, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
        if (models.empty()) break;
        if (areaFlags) *areaFlags |= 0x800000u;
        if ((c->options & kModelSum) && !sum.empty()) {
            // The sum has no object of its own. It is written into the last model for one draw,
            // and the model's real values are then put back.
            IQorObject* last = models.back();
            const void* v = nullptr;
            std::int32_t n = 0;
            if (Succeeded(static_cast<IQorDataMatrix*>(last)->GetBlock(0, &v, &n, ELEM_FLOAT)) && v) {
                // A real copy is needed: v points at the model's block, which SetBlock is about to
                // overwrite.
                const std::vector<float> keep(static_cast<const float*>(v), static_cast<const float*>(v) + n);
                // Cut to the last model's length, so the temporary data never exceeds what it
                // replaces: a sum of 100 points and a last model of 80 gives 80.
                std::vector<float> s(sum.begin(),
                                     sum.begin() + std::min<std::size_t>(sum.size(), keep.size()));
                InfoBlock* info = nullptr;
                last->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr);
                // The revision is kept because Step takes a changed one as a new model and would
                // score the whole image again after each repaint.
                const std::int32_t revision = info ? info->words[0] : 0;
                static_cast<IQorDataMatrix*>(last)->SetBlock(0, s.data(), static_cast<std::int32_t>(s.size()),
                                                             0, ELEM_FLOAT);
                Record16* pen = nullptr;
                K()->GetParam(area, nullptr, &pen, PARAM_RECORD16, last, nullptr, 0);
                const std::int32_t saved = pen ? pen->v[3] : 0;
                if (pen) pen->v[3] = static_cast<std::int32_t>(c->color);
                // The scores are already contained in the sum, so it is drawn with a factor of 1.
                const double one = 1;
                painter->SetRange(&one, 1);
                painter->Draw(flags, dcHandle, rect, last, drawing, area, extra);
                if (pen) pen->v[3] = saved;
                static_cast<IQorDataMatrix*>(last)->SetBlock(0, keep.data(), n, 0, ELEM_FLOAT);
                if (info) info->words[0] = revision; // the model did not change
            }
        }
        // the legend, right-aligned at the rectangle's right edge
        os::LOGFONT font{};
        font.lfHeight = -14;
        std::snprintf(font.lfFaceName, sizeof font.lfFaceName, "%s", "Times");
        const std::vector<std::string> lines = LegendLines(titles, results, c->options);
        // The rectangle may be given with its edges swapped, so top, left and right are found by
        // comparison.
        int y = std::min(rect->top, rect->bottom);
        const int right = std::max(rect->left, rect->right), left = std::min(rect->left, rect->right);
        for (std::size_t l = 0; l < lines.size(); ++l) {
            os::COLORREF colour = 0x0A0A0A;
            // Lines beyond the models, such as "Error", keep the near-black default. Model lines
            // use the colour of their pen, with the same replacement for blue as in the drawing.
            if (l < models.size()) {
                Record16* pen = nullptr;
                if (Succeeded(K()->GetParam(area, nullptr, &pen, PARAM_RECORD16, models[l], nullptr, 0)) &&
                    pen)
                    colour = static_cast<os::COLORREF>(pen->v[3] == kBlue ? kBlueShown : pen->v[3]);
            }
            context->SelectTools(nullptr, &font, &colour, nullptr);
            // At least 1, so that each line moves y down even if the text measures as empty.
            const int height = std::max(1, static_cast<int>(dc->GetTextExtent(lines[l]).cy));
            os::RECT r{left, y, right, y + height};
            dc->DrawText(lines[l], r, ui::DT_RIGHT | ui::DT_SINGLELINE);
            y += height;
        }
        context->RestoreTools();
    }
    return kOk;
}

// The dialog field is an untyped pointer that holds a ModelDialog while one is open, so it must
// not be set to anything else.
QWidget* ModelDialogWindow(ModelCommander& c) {
    auto* d = static_cast<ModelDialog*>(c.dialog);
    return d ? d->window() : nullptr;
}

} // namespace qor::model
