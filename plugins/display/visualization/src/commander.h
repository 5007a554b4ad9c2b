// The visualization module's commander ("Commander.Area"): the tool pane, the graph-mode bar
// and the data strip that follow the active area, and the area menu's commands.
#pragma once

#include <QPushButton>

#include <cstdint>
#include <string>
#include <vector>

#include "qor/sdk/object_base.h"
#include "qor/ui/dc.h"
#include "qor/ui/dialog.h"

namespace qor::display {

class AreaCommander;

// Owner-drawn button of the panes: a tool (painter picture), a graph mode, or a data object.
class CPaneButton : public QPushButton {
public:
    CPaneButton(QWidget* parent, bool tool, int modeValue);

    bool hover = false;
    bool redrawAllowed = true;
    int modeValue = 0;            // 1 single, 2 multiple, 3 settings; 0 tool and data buttons
    std::uint32_t storedMode = 1; // display mode the multiple button restores
    int index = 0;                // painter or data index
    int painterMode = 0;          // the tool picture number
    IQorObject* area = nullptr;
    bool tool = true;
    bool selected = false;
    bool hidden = false; // data buttons: bit 31 of the option word
    ui::Bitmap picture;

    // What a press by the user does; `ctrl` with the Ctrl key held.
    void Click(bool ctrl);
    // The button drawn as the pane shows it (tests read it back pixel by pixel).
    ui::Bitmap Render() const;
    void SetSelected(bool s);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    bool pressed_ = false;
};

// A pane of buttons: kind 0 the tool pane, 1 the data strip.
class CPaneDialog : public ui::Dialog {
public:
    CPaneDialog(int kind, QWidget* parent);
    ~CPaneDialog() override;
    int kind() const { return kind_; }
    std::vector<CPaneButton*> buttons;

protected:
    void OnDestroy() override;

private:
    int kind_;
};

// The bar of the three graph-mode buttons (single, multiple, settings).
class CGraphModeBar : public ui::Dialog {
public:
    explicit CGraphModeBar(QWidget* parent);
    CPaneButton* single = nullptr;   // 21039
    CPaneButton* multiple = nullptr; // 21040
    CPaneButton* settings = nullptr; // 21041

protected:
    bool OnInitDialog() override;
};

class AreaCommander : public sdk::CommanderBase {
public:
    AreaCommander();
    ~AreaCommander() override;

    HResult CreateWidget(std::int32_t index, const char* container, WindowHandle parent,
                         WindowHandle* child) override;
    HResult OnCommand(std::int32_t command, const char** text) override;
    HResult OnUpdateCommand(std::int32_t command, ICmdUi* ui, std::int32_t* state) override;
    HResult Exec(const char* command, Word a1, Word a2, Word a3) override;

    void RefreshToolPane();
    void RefreshDataStrip();

    CPaneDialog* toolPane() const { return toolPane_; }
    CPaneDialog* dataStrip() const { return dataStrip_; }
    CGraphModeBar* graphBar() const { return graphBar_; }
    // Times the panes were built anew (the refreshes rebuild only on a change).
    int toolRebuilds = 0, dataRebuilds = 0;

private:
    int zoomButton_ = 0;
    std::size_t builtButtons_ = 0;
    std::uint32_t lastFlags_ = 0xFFFFFFFF;
    std::int32_t lastArea_ = -1, lastDataArea_ = -1;
    std::int32_t lastView_ = -2;
    std::int64_t lastIndex_ = -1, lastPainters_ = -1, lastData_ = -1, lastColours_ = -1, lastRevision_ = -1;
    CGraphModeBar* graphBar_ = nullptr;
    CPaneDialog* toolPane_ = nullptr;
    CPaneDialog* dataStrip_ = nullptr;
};

// The one commander of the running system (null before it is made and after it is gone).
AreaCommander* TheAreaCommander();

// The bytes of the module's generated pictures (0-11 palettes, 12-17 the dialogs' and bars').
const std::vector<unsigned char>& VisualizationBitmap(int which);
// The module's dialog templates (panes, graph-mode bar, format and colours).
std::vector<os::res::DialogTemplate> VisualizationDialogTemplates();
// The format dialog of an area (its Properties without a window) and the colours dialog of
// the active area; IDOK or IDCANCEL.
int RunFormatDialog(IQorObject* area);
int RunColorsDialog(IQorObject* area);

} // namespace qor::display
