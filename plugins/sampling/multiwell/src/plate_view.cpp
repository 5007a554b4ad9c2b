#include "plate_view.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <vector>

#include "qor/dataobject/data_matrix.h"
#include "qor/os/text.h"
#include "qor/ui/message.h"

namespace qor::multiwell {

namespace {

std::vector<PlateView*>& Views() {
    static std::vector<PlateView*> views;
    return views;
}

SampleMultiWell* g_shown = nullptr;
std::int32_t g_colourSource = 0;

QColor ToQ(Rgb c) {
    return QColor(c.r, c.g, c.b);
}

void Frame3d(QPainter& p, const QRect& r, QColor topLeft, QColor bottomRight) {
    p.setPen(topLeft);
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(bottomRight);
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
}

void DrawCentredText(QPainter& p, const QRect& r, const QString& text, QColor under, QColor over) {
    p.setPen(under);
    for (const QPoint d : {QPoint(-1, 0), QPoint(1, 0), QPoint(0, -1), QPoint(0, 1)})
        p.drawText(r.translated(d), Qt::AlignCenter, text);
    p.setPen(over);
    p.drawText(r, Qt::AlignCenter, text);
}

void DrawCell(QPainter& p, QRect cell, const QString& text, std::uint32_t flags, QColor colour, int shape) {
    if (flags & kWellDisabled) return;
    p.save();
    p.setClipRect(cell);
    cell.adjust(0, 0, -1, -1);
    const bool selected = flags & kWellSelected;
    if (selected) {
        p.fillRect(cell, QColor(128, 128, 128));
        Frame3d(p, cell, Qt::black, Qt::white);
    } else {
        Frame3d(p, cell, Qt::white, QColor(85, 85, 85));
    }
    const int r = (std::min(cell.width(), cell.height()) - 6) / 2;
    if (cell.left() >= 5 && cell.top() >= 5 && r > 3) {
        const QRect inner(cell.center().x() - r, cell.center().y() - r, 2 * r, 2 * r);
        if (shape & 1) {
            p.setBrush(colour);
            p.setPen(Qt::NoPen);
            p.drawEllipse(inner);
            const QColor shades[4] = {QColor(85, 85, 85), QColor(150, 150, 150), QColor(224, 224, 224),
                                      Qt::white};
            for (int i = 0; i < 4; ++i) {
                p.setPen(shades[selected ? 3 - i : i]);
                p.setBrush(Qt::NoBrush);
                p.drawArc(inner, (45 + 90 * i) * 16, 90 * 16);
            }
        } else {
            p.fillRect(inner, colour);
            Frame3d(p, inner, selected ? Qt::white : QColor(85, 85, 85),
                    selected ? QColor(85, 85, 85) : Qt::white);
        }
    } else {
        p.fillRect(cell, colour);
    }
    if (!(shape & 4))
        DrawCentredText(p, cell, QString::fromStdString(text.toStdString()), selected ? Qt::black : Qt::white,
                        selected ? Qt::white : Qt::black);
    p.restore();
}

// The value and range of a well: the colour source when it still exists, else the plate's.
struct ColourSourceData {
    IQorDataMatrix* data = nullptr;
    double min = 0, max = 0;
};

ColourSourceData Source() {
    ColourSourceData s;
    if (g_colourSource == 0) return s;
    IQorObject* o = nullptr;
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

Plate* ShownPlate() {
    if (g_shown) return &g_shown->plate;
    SampleMultiWell* p = GlobalPlate(false);
    return p ? &p->plate : nullptr;
}

void SetShownPlate(SampleMultiWell* plate) {
    g_shown = plate;
}

std::int32_t ColourSource() {
    return g_colourSource;
}

void RedrawPlateViews(std::int32_t colourSource) {
    if (colourSource != 0) g_colourSource = colourSource;
    for (PlateView* v : Views())
        v->repaint();
}

void PaintPlate(QPainter& p, int w, int h, Plate& plate, CellGeometry* out) {
    const int textHeight = p.fontMetrics().height();
    const CellGeometry g = ComputeCells(w, h, textHeight, plate.Columns(), plate.Rows());
    if (out) *out = g;
    p.fillRect(QRect(0, 0, w, h), QColor(212, 208, 200));
    if (g.columns <= 0) return;
    const ColourSourceData source = Source();
    double min = source.min, max = source.max;
    if (!source.data) plate.GetValueRange(min, max);
    // Corner and column labels.
    p.setPen(Qt::black);
    p.drawText(QRect(0, 0, g.labelWidth, g.labelHeight), Qt::AlignCenter,
               QString::fromStdString(plate.GetWellName(-1, -1)));
    for (int c = 0; c < g.columns; ++c)
        p.drawText(QRect(g.labelWidth + c * g.cellWidth, 0, g.cellWidth, g.labelHeight), Qt::AlignCenter,
                   QString::fromStdString(plate.GetWellName(c, -1)));
    for (int r = 0; r < g.rows; ++r) {
        const int y = g.labelHeight + r * g.cellHeight;
        p.setPen(Qt::black);
        p.drawText(QRect(0, y, g.labelWidth, g.cellHeight), Qt::AlignCenter,
                   QString::fromStdString(plate.GetWellName(-1, r)));
        const void* block = nullptr;
        std::int32_t n = 0;
        if (source.data) source.data->GetBlock(r, &block, &n, ELEM_FLOAT);
        for (int c = 0; c < g.columns; ++c) {
            double v = 0;
            if (source.data)
                v = block && c < n ? static_cast<const float*>(block)[c] : 0;
            else
                v = plate.GetWellValue(c, r);
            DrawCell(p, QRect(g.labelWidth + c * g.cellWidth, y, g.cellWidth, g.cellHeight),
                     QString::fromStdString(plate.GetWellName(c, r)), plate.GetWellFlags(c, r),
                     ToQ(ValueColour(v, min, max)), plate.shape);
        }
    }
    // The colour scale at the right.
    const QRect scale(g.plateWidth + 4, 2, w - g.plateWidth - 8, h - 4);
    if (scale.width() < 4 || scale.height() < 6) return;
    Frame3d(p, scale, QColor(85, 85, 85), Qt::white);
    const int height = scale.height();
    for (int y = 0; y < height - 3; y += 2) {
        const QColor c = ToQ(PaletteColour(static_cast<double>(y) / (height - 3)));
        p.fillRect(QRect(scale.left() + 1, scale.bottom() - 1 - y - 1, scale.width() - 2, 2), c);
    }
    for (const ScaleLabel& l : ScaleLabels(min, max, height)) {
        const QString text = QString::fromStdString(os::Format("_%g_", l.value));
        const QRect r(scale.left(), scale.top() + l.y - textHeight / 2, scale.width(), textHeight);
        DrawCentredText(p, r, text, Qt::black, Qt::white);
    }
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
    mouse_ = e->position().toPoint();
    if (e->button() == Qt::LeftButton) RunCommand(defaultCommand);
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
        return a ? a->data().toInt() : 0;
    });
    if (chosen) {
        defaultCommand = chosen;
        RunCommand(chosen);
    }
}

int PlateView::RunCommand(int id) {
    Plate* plate = ShownPlate();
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
    if (!plate || !ClickedCell(geometry_, mouse_.x(), mouse_.y(), c, r)) return -2;
    switch (id) {
    case kCmdSelect:
        plate->ChangeWell(c, r, 2);
        break;
    case kCmdMoveTo: {
        if (!plate->Inside(c, r) || Failed(EnsurePlateAligned(0))) break;
        Xyz pos;
        plate->GetWellPosition(pos, c, r);
        const Xyz s = plate->PlateToStage(pos);
        if (MainDialog* m = Main()) m->MoveStageXYZ(s[0], s[1], s[2]);
        plate->ChangeWell(c, r, 2);
        break;
    }
    case kCmdDelete: {
        plate->ChangeWell(c, r, 1);
        if (SampleMapList* list = FindMapList(false)) {
            MapList& l = list->list;
            for (std::int32_t i = 0; i < l.Size(); ++i) {
                std::int32_t ec = 0, er = 0;
                l.GetPoint(i, &ec, &er, nullptr, nullptr, nullptr);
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
        m->stop = false;
        m->SetStatusText("Please wait: moving the XY(Z) stage");
    }
    if (plate && plate->nref > 0 && plate->zref != 0 && aligned && m)
        m->MoveStageZ(plate->PlateToStage({0, 0, 0})[2]);
    IQorObject* controller = nullptr;
    double v = 0;
    if (Succeeded(K()->GetMotorPosition("X", &v, nullptr, nullptr, 0, nullptr, &controller, nullptr, nullptr,
                                        0, nullptr)) &&
        controller) {
        // The stage references itself at its limits (motors 0 and 1).
        static_cast<IQorController*>(controller)->Calibrate(0, 1, 0);
        static_cast<IQorController*>(controller)->Calibrate(1, 1, 0);
    }
    if (m) m->MoveStageXY(0, 0);
    for (const char* motor : {"Z", "Autofocus"}) {
        IQorObject* c = nullptr;
        std::int32_t index = 0;
        if (Succeeded(K()->GetMotorPosition(motor, &v, nullptr, nullptr, 0, nullptr, &c, &index, nullptr, 0,
                                            nullptr)) &&
            c)
            static_cast<IQorController*>(c)->Calibrate(index, 1, 9);
    }
    if (m) m->SetStatusText(nullptr);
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
    return m && m->stop ? kFail : kOk;
}

HResult PlateView::LoadPlate(int mode) {
    if (MainDialog* m = Main()) m->stop = false;
    if (Failed(EnsureStageCalibrated())) return kFail;
    return RunPlateLoading(this, mode);
}

HResult PlateView::EnsurePlateAligned(int mode) {
    if (MainDialog* m = Main()) m->stop = false;
    if (Failed(EnsureStageCalibrated())) return kFail;
    if (aligned) return kOk;
    return LoadPlate(mode);
}

} // namespace qor::multiwell
