/*
 * Shows a multiwell plate as a grid of coloured cells and turns clicks on it into plate and stage
 * commands. Painting leaves the cell layout in the view, and a click is later mapped to a well
 * with that layout, so the commands on wells depend on an earlier paint. The shown plate and the
 * colour source are shared by all views, which register themselves so that one call can refresh
 * them together. Stage commands pass through two states kept in each view: the stage must be
 * calibrated before a plate can be loaded, and the plate aligned before the stage moves to a well.
 */
#include "plate_view.h"

#include "plate_paint.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QEnterEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <vector>

#include "qor/dataobject/data_matrix.h"
#include "qor/os/text.h"
#include "qor/ui/code_templates.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

namespace qor::multiwell {

namespace {

// The living views: the constructor adds to the list and the destructor removes, so
// RedrawPlateViews never meets a deleted one.
std::vector<PlateView*>& Views() {
    static std::vector<PlateView*> views;
    return views;
}

// Borrowed, and null for the global plate. Nothing here notices when the object goes, so
// SetShownPlate must be given another plate or null first.
SampleMultiWell* g_shown = nullptr;
// An object id and not a pointer: it is looked up at each paint, so a source that has been
// destroyed simply falls back to the plate's own values.
std::int32_t g_colourSource = 0;

// The rename popup (131): one edit; it sits 52 pixels left of and 15 above the given screen
// point and ends with OK when the edit loses the focus.
const os::res::DialogTemplate& RenameTemplate() {
    static const os::res::DialogTemplate t = [] {
        os::res::DialogTemplate t;
        t.id = 131;
        t.width = 60;
        t.height = 14;
        t.style = os::res::WS_POPUP;
        os::res::DialogControl edit;
        edit.id = 1019;
        edit.kind = os::res::ControlKind::Edit;
        edit.rect = {0, 0, 60, 14};
        edit.style = os::res::WS_VISIBLE | os::res::WS_CHILD | os::res::ES_AUTOHSCROLL;
        t.controls = {edit};
        return t;
    }();
    return t;
}
QOR_CODE_TEMPLATE(RenameTemplate);

// The text goes in as the old name and comes out as the new one; it is replaced only in OnOK(), so
// the caller can compare the two.
class RenameDialog : public ui::Dialog {
public:
    RenameDialog(std::string text, QPoint screen)
        : ui::Dialog(&RenameTemplate()), text(std::move(text)), at_(screen) {}
    std::string text;

protected:
    bool OnInitDialog() override {
        ui::SetDlgItemText(window(), 1019, text);
        window()->move(at_.x() - 52, at_.y() - 15);
        return true;
    }
    bool OnCommand(int id, int code) override {
        if (id == 1019 && code == ui::EN_KILLFOCUS) {
            OnOK();
            return true;
        }
        return ui::Dialog::OnCommand(id, code);
    }
    void OnOK() override {
        text = ui::GetDlgItemText(window(), 1019);
        EndDialog(1);
    }

private:
    QPoint at_;
};

// The value and range of a well: the colour source when it still exists, else the plate's.
struct ColourSourceData {
    IQorDataMatrix* data = nullptr;
    double min = 0, max = 0;
};

ColourSourceData Source() {
    ColourSourceData s;
    if (g_colourSource == 0) return s;
    IQorObject* o = nullptr;
    // The lookup takes the id by pointer, so it gets a copy and the shared one stays as it is.
    std::int32_t id = g_colourSource;
    if (Failed(K()->LookupObject(nullptr, nullptr, &id, &o, nullptr, nullptr)) || !o) return s;
    s.data = static_cast<IQorDataMatrix*>(o);
    float lo = 0, hi = 0;
    s.data->GetAxisRange(2, &lo, &hi, 0, ELEM_FLOAT);
    s.min = lo;
    s.max = hi;
    return s;
}

} // namespace

// Null when no plate was set and there is no global one, so callers have to check. The pointer
// lies inside the sample object and lives no longer than it.
Plate* ShownPlate() {
    if (g_shown) return &g_shown->plate;
    SampleMultiWell* p = GlobalPlate(false);
    return p ? &p->plate : nullptr;
}

// Does not repaint; the views show the new plate at their next paint or after RedrawPlateViews.
void SetShownPlate(SampleMultiWell* plate) {
    g_shown = plate;
}

std::int32_t ColourSource() {
    return g_colourSource;
}

void RedrawPlateViews(std::int32_t colourSource) {
    // 0 means repaint only; it does not clear the source.
    if (colourSource != 0) g_colourSource = colourSource;
    // Asked for from kernel notifications, which may come inside another window's paint (an
    // area of the same window): a repaint there would paint the window's backing store while
    // that paint's painter is active. The views paint in the next pass of the event loop.
    for (PlateView* v : Views())
        v->update();
}

void PaintPlate(QPainter& p, int w, int h, Plate& plate, CellGeometry* out) {
    const ColourSourceData source = Source();
    double min = source.min, max = source.max;
    if (!source.data) plate.GetValueRange(min, max);
    const void* block = nullptr;
    std::int32_t blockRow = -1, n = 0;
    PaintPlateCells(
        p, w, h, plate,
        [&](int c, int r) -> double {
            if (!source.data) return plate.GetWellValue(c, r);
            // The block of the last row is kept, so neighbouring wells of one row cost a single
            // fetch. The start value -1 forces the fetch for row 0, and clearing the block first
            // keeps a failed fetch from reusing the previous row.
            if (r != blockRow) {
                blockRow = r;
                block = nullptr;
                n = 0;
                source.data->GetBlock(r, &block, &n, ELEM_FLOAT);
            }
            // Wells the source does not cover count as 0: with 8 values in a row, columns 8 to 11
            // of a 12-column plate get 0.0.
            return block && c < n ? static_cast<const float*>(block)[c] : 0.0;
        },
        min, max, out);
}

PlateView::PlateView(QWidget* parent) : QWidget(parent) {
    Views().push_back(this);
    setMinimumSize(100, 80);
}

PlateView::~PlateView() {
    std::erase(Views(), this);
}

void PlateView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (Plate* plate = ShownPlate()) PaintPlate(p, width(), height(), *plate, &geometry_);
}

void PlateView::mousePressEvent(QMouseEvent* e) {
    // The position is remembered for every button, but only the left one runs a command.
    mouse_ = e->position().toPoint();
    if (e->button() == Qt::LeftButton) RunCommand(defaultCommand);
}

void PlateView::enterEvent(QEnterEvent* e) {
    // The default command is a public member and can change without a call to UpdateCursor(), so
    // the cursor is brought up to date on entry.
    UpdateCursor();
    QWidget::enterEvent(e);
}

void PlateView::UpdateCursor() {
    switch (defaultCommand) {
    case kCmdMoveTo:
        setCursor(Qt::CrossCursor);
        return;
    case kCmdRename:
        setCursor(Qt::IBeamCursor);
        return;
    case kCmdDelete: {
        CursorHandle kernelCursor = nullptr;
        if (Succeeded(K()->GetCursor(8, &kernelCursor)) && kernelCursor) {
            setCursor(*static_cast<QCursor*>(kernelCursor));
            return;
        }
        // Without a kernel cursor the arrow below is used.
        break;
    }
    default:
        break;
    }
    setCursor(Qt::ArrowCursor);
}

void PlateView::contextMenuEvent(QContextMenuEvent* e) {
    mouse_ = e->pos();
    QMenu menu(this);
    const std::pair<int, const char*> items[] = {
        {kCmdSelect, "&Select"},    {kCmdMoveTo, "&Move to point"}, {kCmdDelete, "&Delete/restore"},
        {kCmdRename, "Re&name"},    {kCmdUnload, "&Unload plate"},  {kCmdLoad, "&Load plate"},
        {kCmdSetup, "&Plate setup"}};
    for (const auto& [id, text] : items) {
        QAction* a = menu.addAction(QString::fromUtf8(text).replace('&', "&&").replace("&&", "&"));
        a->setData(id);
    }
    ui::Prompt prompt;
    prompt.kind = ui::Prompt::PopupMenu;
    prompt.menu = &menu;
    const int chosen = ui::PromptService::run(prompt, [&]() -> int {
        QAction* a = menu.exec(e->globalPos());
        // 0 stands for a menu closed without a choice; no command has that id.
        return a ? a->data().toInt() : 0;
    });
    if (chosen) {
        // The choice also becomes the command of later left clicks, whichever item it was.
        defaultCommand = chosen;
        UpdateCursor();
        RunCommand(chosen);
    }
}

int PlateView::RunCommand(int id) {
    Plate* plate = ShownPlate();
    // Unload, load and set-up come first because they need neither a plate nor a clicked well.
    if (id == kCmdUnload) {
        UnloadPlate();
        return 0;
    }
    if (id == kCmdLoad) {
        LoadPlate(-1);
        return 0;
    }
    if (id == kCmdSetup) {
        PlateSetupLoop(this);
        repaint();
        return 0;
    }
    if (id != kCmdSelect && id != kCmdMoveTo && id != kCmdDelete && id != kCmdRename) return -1;
    int c = 0, r = 0;
    // From here on c or r may be -1, which stands for a whole row or column picked by its label.
    if (!plate || !ClickedCell(geometry_, mouse_.x(), mouse_.y(), c, r)) return -2;
    switch (id) {
    case kCmdSelect:
        plate->ChangeWell(c, r, 2);
        break;
    case kCmdMoveTo: {
        // A label is no target for the stage. The alignment may first take the user through
        // calibration and plate loading, and if that fails neither the stage nor the selection
        // changes.
        if (!plate->Inside(c, r) || Failed(EnsurePlateAligned(0))) break;
        Xyz pos;
        plate->GetWellPosition(pos, c, r);
        const Xyz s = plate->PlateToStage(pos);
        if (MainDialog* m = Main()) m->MoveStageXYZ(s[0], s[1], s[2]);
        plate->ChangeWell(c, r, 2);
        break;
    }
    case kCmdRename: {
        const std::string old = plate->GetWellName(c, r);
        // The middle of the cell: with a label width of 20 and cells 30 wide, column 2 gives 20 +
        // 60 + 15 = 95. Column -1 gives 5, which lies in the label strip.
        const QPoint centre(geometry_.labelWidth + c * geometry_.cellWidth + geometry_.cellWidth / 2,
                            geometry_.labelHeight + r * geometry_.cellHeight + geometry_.cellHeight / 2);
        RenameDialog dlg(old, mapToGlobal(centre));
        if (dlg.DoModal() == 1 && dlg.text != old) plate->SetWellLabel(c, r, dlg.text.c_str());
        break;
    }
    case kCmdDelete: {
        // The wells change first, because the loop below reads their new flags and carries them
        // over to the points of the map list.
        plate->ChangeWell(c, r, 1);
        if (SampleMapList* list = FindMapList(false)) {
            MapList& l = list->list;
            for (std::int32_t i = 0; i < l.Size(); ++i) {
                std::int32_t ec = 0, er = 0;
                l.GetPoint(i, &ec, &er, nullptr, nullptr, nullptr);
                // -1 matches every column or row, so c = -1 with r = 3 covers all of row 3. Points
                // outside the plate keep their use mark, and Inside() is tested before the flags
                // are read.
                if ((c == -1 || ec == c) && (r == -1 || er == r) && plate->Inside(ec, er))
                    l.SetUse(i, (plate->GetWellFlags(ec, er) & kWellDisabled) ? 0 : 1);
            }
            if (MainDialog* m = Main()) m->RefreshListWindow();
        }
        break;
    }
    default:
        break;
    }
    repaint();
    return 0;
}

void PlateView::UnloadPlate() {
    MainDialog* m = Main();
    Plate* plate = ShownPlate();
    if (m) {
        // Cleared before the run, so a stop found by EnsureStageCalibrated afterwards belongs to
        // this run.
        m->stop = false;
        m->SetStatusText("Please wait: moving the XY(Z) stage");
    }
    // The height of the plate's origin is worked out through the alignment, so this move is made
    // only while that is valid and the plate has Z information.
    if (plate && plate->nref > 0 && plate->zref != 0 && aligned && m)
        m->MoveStageZ(plate->PlateToStage({0, 0, 0})[2]);
    IQorObject* controller = nullptr;
    if (Succeeded(K()->GetMotorPosition("X", nullptr, nullptr, nullptr, 0, nullptr, &controller, nullptr,
                                        nullptr, 0, nullptr)) &&
        controller) {
        // The stage references itself at its limits (motors 0 and 1).
        for (std::int32_t motor : {0, 1})
            if (Failed(static_cast<IQorController*>(controller)->Calibrate(motor, 1, 0)))
                K()->ReportError(nullptr, 0, "The reference run of %s was refused by its controller\n",
                                 motor == 0 ? "X" : "Y", nullptr, 0);
    }
    if (m) m->MoveStageXY(0, 0);
    // These two are optional: a motor that is not found is skipped. A refusal is reported and the
    // run goes on.
    for (const char* motor : {"Z", "Autofocus"}) {
        IQorObject* c = nullptr;
        std::int32_t index = 0;
        if (Succeeded(K()->GetMotorPosition(motor, nullptr, nullptr, nullptr, 0, nullptr, &c, &index, nullptr,
                                            0, nullptr)) &&
            c && Failed(static_cast<IQorController*>(c)->Calibrate(index, 1, 9)))
            K()->ReportError(nullptr, 0, "The command to %s was refused by its controller\n", motor, nullptr,
                             0);
    }
    if (m) m->SetStatusText(nullptr);
    // The reference run ends the old alignment, so the next move to a well has to load the plate
    // again. The calibrated flag keeps EnsureStageCalibrated from asking a second time.
    aligned = false;
    calibrated = true;
}

HResult PlateView::EnsureStageCalibrated() {
    if (calibrated) return kOk;
    if (Box("Stage will go to unload position", "Stage calibration", ui::MB_OKCANCEL | ui::MB_TASKMODAL) !=
        ui::IDOK)
        return kFail;
    UnloadPlate();
    MainDialog* m = Main();
    // UnloadPlate returns nothing, so a stop by the user is seen only through this flag.
    return m && m->stop ? kFail : kOk;
}

HResult PlateView::LoadPlate(int mode) {
    if (MainDialog* m = Main()) m->stop = false;
    if (Failed(EnsureStageCalibrated())) return kFail;
    return RunPlateLoading(this, mode);
}

HResult PlateView::EnsurePlateAligned(int mode) {
    if (MainDialog* m = Main()) m->stop = false;
    // Calibration is checked before the alignment because the unloading it may start resets the
    // aligned flag.
    if (Failed(EnsureStageCalibrated())) return kFail;
    if (aligned) return kOk;
    return LoadPlate(mode);
}

} // namespace qor::multiwell
