#pragma once
// The plate view: the wells of a plate coloured by their values, with a colour scale and the
// commands of its context menu.

#include <QWidget>

#include "objects.h"
#include "view_math.h"

class QPainter;

namespace qor::multiwell {

enum PlateCommand : int {
    kCmdSelect = 32771,
    kCmdMoveTo = 32773,
    kCmdDelete = 32776,
    kCmdRename = 32774,
    kCmdUnload = 32777,
    kCmdLoad = 32778,
    kCmdSetup = 32775,
};

// Draws `plate` into a w x h area (the painter's origin at the top left); `values` gives the
// well colours (the plate's own values when null).
void PaintPlate(QPainter& p, int w, int h, Plate& plate, CellGeometry* geometry = nullptr);

class PlateView : public QWidget {
public:
    explicit PlateView(QWidget* parent);
    ~PlateView() override;
    // 0 done, -1 unknown command, -2 the remembered position is not on a well or label.
    int RunCommand(int id);
    void UnloadPlate();
    HResult EnsureStageCalibrated();
    HResult LoadPlate(int mode);
    HResult EnsurePlateAligned(int mode);
    void SetPosition(int x, int y) { mouse_ = QPoint(x, y); }
    bool aligned = false;
    bool calibrated = false;
    int defaultCommand = kCmdSelect;
    // The pointer over the view follows the default command: a cross to move, an I-beam to
    // rename, the kernel's rectangle cursor to delete, else the arrow.
    void UpdateCursor();

protected:
    void enterEvent(QEnterEvent* e) override;
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    CellGeometry geometry_;
    QPoint mouse_;
};

// The plate loading dialog: loading (mode != 0) or definition (0) with this view.
HResult RunPlateLoading(PlateView* view, int mode);

// The plate set-up loop (dialog 6003 until OK, Cancel or the size wizard) and the wizard.
void PlateSetupLoop(PlateView* view);
HResult SizeWizard(PlateView* view);

// The plate every view shows (the "Data.MW" child when there is one, else the global plate).
Plate* ShownPlate();
void SetShownPlate(SampleMultiWell* plate);
// The colour source of the views (an object id, 0 none).
std::int32_t ColourSource();

} // namespace qor::multiwell
