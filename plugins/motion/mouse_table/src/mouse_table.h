// QorMouseTable: the stage moved from the live video image. "Painter.MouseTableMove" turns a press
// or a drag into stage moves towards the pointer, "Painter.MouseTableSpectrum" brings a clicked
// image point under the laser spot, "Commander.MouseTable" runs the drag from the idle cycle.
#pragma once

#include <cstdint>
#include <memory>

#include <QPointer>
#include <QTimer>

#include "qor/display/painter_base.h"
#include "qor/os/resources.h"
#include "qor/sdk/object_base.h"
#include "qor/ui/dialog.h"

class QObject;

namespace qor::mousetable {

inline constexpr int kZTemplate = 14000, kZSlider = 14000, kZTop = 14001, kZBottom = 14002, kZGroup = 14003;
os::res::DialogTemplate ZPanelTemplate();

inline constexpr int kIncTemplate = 14003, kIncLess = 14002, kIncEdit = 14005, kIncMore = 14008;
os::res::DialogTemplate IncrementalTemplate();

class ZMotorBox;
class IncrementalMoveWindow;

class MouseTableCommander final : public sdk::CommanderBase {
public:
    MouseTableCommander();
    ~MouseTableCommander() override;
    HResult CreateWidget(std::int32_t index, const char* bar, WindowHandle parent,
                         WindowHandle* child) override;
    HResult OnCommand(std::int32_t index, const char**) override;
    HResult OnUpdateCommand(std::int32_t id, ICmdUi* ui, std::int32_t* state) override;

    double maxZ_ = -100, minZ_ = 100;
    std::uint32_t refreshTime_ = 200;
    double inc_[3] = {1, 1, 1};
    bool releaseZ_ = false;
    void PanelGone(ZMotorBox* p);

private:
    std::uint64_t lastRefresh_ = 0;
    std::unique_ptr<ZMotorBox> panel_;
    std::unique_ptr<IncrementalMoveWindow> incremental_;
};

// "XYZ Incremential moves": "<" and ">" move "X", "Y" or "Z" by the step in their edit.
class IncrementalMoveWindow final : public ui::Dialog {
public:
    explicit IncrementalMoveWindow(MouseTableCommander* owner);
    bool OnCommand(int id, int code) override;
    void OnOK() override { Close(); }
    void OnCancel() override { Close(); }

protected:
    bool OnInitDialog() override;

private:
    void Close();
    MouseTableCommander* owner_;
    double taken_[3];
};

// The Z slider of the bottom bar: the slider runs from "MaxZSlider" (top) to "MinZSlider"
// (bottom); moving it moves "Z" there at full speed.
class ZMotorBox final : public ui::Dialog {
public:
    explicit ZMotorBox(MouseTableCommander* owner);
    ~ZMotorBox() override;
    void Refresh();
    void Tick(); // the 100 ms timer
    void OnOK() override;
    void OnCancel() override {}
    void OnDestroy() override;
    bool OnCommand(int id, int code) override;

protected:
    bool OnInitDialog() override;
    void OnHScroll(int id, int pos) override;

private:
    bool Commit(int id);
    void Show(int id);
    void StopTimer();
    double Target() const;
    void MoveStep();

    MouseTableCommander* owner_;
    double lastTarget_ = 0;
    bool dragged_ = false, loading_ = false;
    QPointer<QTimer> timer_; // a child of the panel's window
};

class MouseTableMovePainter final : public display::PainterBase {
public:
    MouseTableMovePainter();
    ~MouseTableMovePainter() override;
    HResult GetPaintInfo(std::uint32_t* flags, std::int32_t, IQorObject*, IQorObject*) override;
    HResult Draw(std::uint32_t, DcHandle dc, Rect*, IQorObject*, void* drawing, IQorObject*,
                 std::int32_t*) override;
    HResult OnMouseMove(std::uint32_t, MouseRecord mouse, IQorObject*, void* drawing, IQorObject*,
                        std::int32_t*) override;
    HResult OnMouseClick(std::uint32_t, MouseRecord mouse, IQorObject*, void* drawing, IQorObject*,
                         std::int32_t*) override;
    HResult OnMouseUp(std::uint32_t, MouseRecord, IQorObject*, void*, IQorObject*, std::int32_t*) override;
    // One step of the drag, from the commander's idle hook.
    void IdleStep();
    // The drag ends and the stage stops (button up, lost capture or focus, hidden window).
    void EndDrag();

private:
    void Geometry(void* drawing);
    void MoveXY();
    void MoveZ();
    void Watch(void* drawing);

    int px_ = 0, py_ = 0;       // pointer, pixels
    double X_ = 0, Y_ = 0;      // pointer, image coordinates
    int lastX_ = 0, lastY_ = 0; // where the last move was issued
    int prevX_ = 0, prevY_ = 0; // pointer at the previous idle step
    int stable_ = 0;
    bool tracking_ = false;
    double Xe_ = 0, Ye_ = 0; // the image's far corner, coordinates
    int W_ = 0, H_ = 0;      // and pixels
    float marker_ = 0.5f;
    bool zDrag_ = false;
    std::unique_ptr<QObject> watch_;
};

class MouseTableSpectrumPainter final : public display::PainterBase {
public:
    HResult GetPaintInfo(std::uint32_t* flags, std::int32_t, IQorObject*, IQorObject*) override;
    HResult Draw(std::uint32_t, DcHandle dc, Rect*, IQorObject*, void* drawing, IQorObject*,
                 std::int32_t*) override;
    HResult OnMouseClick(std::uint32_t, MouseRecord mouse, IQorObject*, void* drawing, IQorObject*,
                         std::int32_t*) override;

private:
    int clickX_ = 0, clickY_ = 0;
    double offset_[2] = {0, 0};
};

} // namespace qor::mousetable
