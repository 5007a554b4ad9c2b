// The painters' property dialogs: templates of the module's resources and the dialog base
// that restores and saves the window placement, exchanges pens, fonts, brushes and colours
// through the "Picker" object and opens the help topic.
#pragma once

#include <string>
#include <vector>

#include "painters.h"
#include "qor/os/resources.h"
#include "qor/ui/dialog.h"
#include "qor/ui/window.h"

namespace qor::painters {

// Dialog template ids.
enum : std::uint32_t {
    kDlgAxes = 1007,
    kDlgAxes3D = 1040,
    kDlgSpectrum = 1034,
    kDlgSpectra = 1045,
    kDlgImage = 1041,
    kDlgImage3D = 1042,
    kDlgImposition = 1047,
    kDlgPointer = 1035,
    kDlgScaleBar = 1049,
    kDlgLegend = 1050,
};

// Every template of the module.
std::vector<os::res::DialogTemplate> PainterDialogTemplates();

// Picker kinds.
enum : std::uint32_t {
    kPickPen = 0,
    kPickFont = 1,
    kPickBrush = 2,
    kPickColour = 3,
    kPickActivePen = 256,
    kPickActiveColour = 259
};

class PainterDialog : public ui::Dialog {
public:
    PainterDialog(IQorObject* painter, std::uint32_t templateId, const char* helpTopic, QWidget* parent);
    bool OnCommand(int id, int notifyCode) override;

protected:
    bool OnInitDialog() override;
    void DoDataExchange(ui::DataExchange& dx) override;
    // The painter's own controls.
    virtual void Exchange(ui::DataExchange& dx) = 0;
    // A pen, font, brush or colour through the "Picker" object (value null: the active data's pen).
    void Pick(ui::DataExchange& dx, int id, std::uint32_t kind, void* value, std::uint32_t* extra = nullptr);
    void PickPen(ui::DataExchange& dx, int id, Record16& pen);
    void PickBrush(ui::DataExchange& dx, int id, Record12& brush);
    // A set of bits as one check box.
    static void CheckBit(ui::DataExchange& dx, int id, std::uint32_t& word, std::uint32_t bit);

    IQorObject* painter_;
    std::string help_;
};

// Runs a painter dialog modally; 1 (IDOK) or 2 (IDCANCEL).
int RunPainterDialog(PainterDialog& dialog);

// A painter's Properties: its dialog D over the parent window, run modally.
template <class D, class Painter> HResult ShowPainterDialog(Painter& painter, WindowHandle parent) {
    D dlg(painter, ui::toWidget(parent));
    RunPainterDialog(dlg);
    return kOk;
}

} // namespace qor::painters
