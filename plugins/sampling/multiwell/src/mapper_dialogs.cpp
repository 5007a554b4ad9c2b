// The settings dialogs of the XY image (6008) and Z profile (6009) mappers.
#include <algorithm>
#include <cmath>
#include <limits>

#include "dialogs.h"
#include "objects.h"
#include "qor/os/text.h"
#include "qor/ui/code_templates.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

namespace qor::multiwell {

namespace {

using Kind = os::res::ControlKind;
namespace res = os::res;

// Both layouts are function-local statics, built together on the first call whichever one is asked
// for. They then live until the program ends, which MapperDialog needs because it hands the base
// class a pointer to the returned template.
const res::DialogTemplate& MapperTemplate(bool xy) {
    static const res::DialogTemplate xyT = [] {
        res::DialogTemplate t;
        t.id = 6008;
        t.caption = "Mapping Setup : XY Image";
        t.width = 220;
        t.height = 120;
        // The ids must match the AxisIds tables and the literal ids in MapperDialog. In the Y row
        // the step is 1029 and the points 1030, while X uses 6037 and 1028. WS_GROUP on 6034
        // starts the radio group that 6035 joins.
        t.controls = {
            Ctl(6061, Kind::CheckBox, " Full well", {8, 6, 60, 10}),
            Ctl(6039, Kind::ComboBox, "", {80, 4, 70, 60}, res::CBS_DROPDOWNLIST, {"Rectangle", "Circle"}),
            Ctl(-1, Kind::Static, "X from/to", {8, 24, 40, 8}),
            Ctl(6028, Kind::Edit, "", {50, 22, 40, 12}, res::ES_AUTOHSCROLL),
            Ctl(6029, Kind::Edit, "", {94, 22, 40, 12}, res::ES_AUTOHSCROLL),
            Ctl(6037, Kind::Edit, "", {138, 22, 36, 12}, res::ES_AUTOHSCROLL),
            Ctl(1028, Kind::Edit, "", {178, 22, 34, 12}, res::ES_AUTOHSCROLL),
            Ctl(-1, Kind::Static, "Y from/to", {8, 42, 40, 8}),
            Ctl(6030, Kind::Edit, "", {50, 40, 40, 12}, res::ES_AUTOHSCROLL),
            Ctl(6031, Kind::Edit, "", {94, 40, 40, 12}, res::ES_AUTOHSCROLL),
            Ctl(1029, Kind::Edit, "", {138, 40, 36, 12}, res::ES_AUTOHSCROLL),
            Ctl(1030, Kind::Edit, "", {178, 40, 34, 12}, res::ES_AUTOHSCROLL),
            Ctl(6034, Kind::RadioButton, "Step", {138, 60, 36, 10}, res::WS_GROUP),
            Ctl(6035, Kind::RadioButton, "Points", {178, 60, 36, 10}),
            Ctl(1, Kind::Button, "OK", {160, 100, 50, 14}, res::BS_DEFPUSHBUTTON)};
        return t;
    }();
    static const res::DialogTemplate zT = [] {
        res::DialogTemplate t;
        t.id = 6009;
        t.caption = "Mapping Setup : Z Profile";
        t.width = 220;
        t.height = 80;
        // The Z row reuses the X row's ids, and the radio and OK ids are shared too, so
        // MapperDialog can drive this layout as an XY dialog with one axis.
        t.controls = {Ctl(-1, Kind::Static, "Z from/to", {8, 8, 40, 8}),
                      Ctl(6028, Kind::Edit, "", {50, 6, 40, 12}, res::ES_AUTOHSCROLL),
                      Ctl(6029, Kind::Edit, "", {94, 6, 40, 12}, res::ES_AUTOHSCROLL),
                      Ctl(6037, Kind::Edit, "", {138, 6, 36, 12}, res::ES_AUTOHSCROLL),
                      Ctl(1028, Kind::Edit, "", {178, 6, 34, 12}, res::ES_AUTOHSCROLL),
                      Ctl(6034, Kind::RadioButton, "Step", {138, 26, 36, 10}, res::WS_GROUP),
                      Ctl(6035, Kind::RadioButton, "Points", {178, 26, 36, 10}),
                      Ctl(1, Kind::Button, "OK", {160, 60, 50, 14}, res::BS_DEFPUSHBUTTON)};
        return t;
    }();
    return xy ? xyT : zT;
}
const res::DialogTemplate& XYMapperTemplate() {
    return MapperTemplate(true);
}
const res::DialogTemplate& ZMapperTemplate() {
    return MapperTemplate(false);
}
QOR_CODE_TEMPLATE(XYMapperTemplate);
QOR_CODE_TEMPLATE(ZMapperTemplate);

// A field's number while the operator types: taken only when the whole text reads as one (the
// field keeps its last number otherwise; OK names the field that does not read).
void ReadNumber(QWidget* parent, int id, double& value) {
    // The range spans every finite double, so no finite number is turned away for its size.
    const double any = std::numeric_limits<double>::max();
    if (const auto v = ui::ReadNumberField(ui::GetDlgItemText(parent, id), -any, any, {})) value = *v;
}

// One axis of a dialog: from, to, step and point edits.
struct AxisIds {
    // The tables below fill these by position, so the order of the members matters.
    int from, to, step, points;
};

// Serves both mappers. The caller fills the public fields, runs DoModal and reads them back only
// when it returns 1. Changed does the real work in between: it moves the edits into the fields and
// derives the point count from the step, or the step from the count, depending on the radio
// button.
class MapperDialog : public ui::Dialog {
public:
    MapperDialog(bool xy, QWidget* parent) : ui::Dialog(&MapperTemplate(xy), parent), xy_(xy) {}

    // Values in and out (the step is never stored).
    double lims[4] = {0, 0, 0, 0};
    // Indexed by axis, X then Y. The Z profile uses only the first entry, as it does with steps
    // and the first pair of lims.
    std::int64_t points[2] = {1, 1};
    double steps[2] = {0, 0};
    bool fullWell = false;
    int shape = 0;
    // Read when the dialog opens and written on OK. In between, the radio buttons hold the current
    // mode.
    bool pointsMode = false;
    WellGeometry well;

protected:
    bool OnInitDialog() override {
        QWidget* w = window();
        const AxisIds ids[2] = {{6028, 6029, 6037, 1028}, {6030, 6031, 1029, 1030}};
        for (int a = 0; a < (xy_ ? 2 : 1); ++a) {
            ui::SetDlgItemText(w, ids[a].from, os::FormatG(lims[2 * a]));
            ui::SetDlgItemText(w, ids[a].to, os::FormatG(lims[2 * a + 1]));
            ui::SetDlgItemText(w, ids[a].points, os::Format("%i", static_cast<int>(points[a])));
            // Only limits and counts come in from the caller, so the step to show has to be worked
            // out from them.
            steps[a] = StepFromPoints(lims[2 * a], lims[2 * a + 1], points[a]);
            ui::SetDlgItemText(w, ids[a].step, os::FormatG(steps[a]));
        }
        if (xy_) {
            ui::SetCheck(GetDlgItem(6061), fullWell ? 1 : 0);
            ui::SetCurSel(GetDlgItem(6039), shape);
        }
        const bool stepMode = !pointsMode;
        // Points is selected first even when the dialog should open in Step mode. This pass
        // derives the step from the stored count, using the well's limits if "Full well" has
        // replaced them. Switching to Step afterwards starts from that matching step; going there
        // directly would recompute the count from a step that belonged to the old limits.
        ui::CheckRadioButton(w, 6034, 6035, 6035);
        Changed();
        if (stepMode) {
            ui::CheckRadioButton(w, 6034, 6035, 6034);
            Changed();
        }
        K()->PlaceWindow(nullptr, ui::toHandle(w), 2, xy_ ? "MapXYImageDlg" : "MapZProfileDlg");
        return true;
    }
    bool OnCommand(int id, int code) override {
        if (id == 1) {
            // Every field reads whole before anything is taken.
            {
                // This pass only checks: v and n are thrown away, and the values come from the
                // call to Changed below. The limit on points here is a coarse one, with
                // kMaxAxisPoints applied in Changed.
                ui::DataExchange dx(window(), true);
                const double any = std::numeric_limits<double>::max();
                const AxisIds ids[2] = {{6028, 6029, 6037, 1028}, {6030, 6031, 1029, 1030}};
                // Completes the field names given to the exchange: "From X" or "Step Y" for the
                // image, plain "From" or "Step" for the single Z axis.
                const char* const axis[2] = {xy_ ? " X" : "", " Y"};
                for (int a = 0; a < (xy_ ? 2 : 1); ++a) {
                    double v = 0;
                    long long n = 0;
                    dx.Number(ids[a].from, v, -any, any, std::string("From") + axis[a]);
                    dx.Number(ids[a].to, v, -any, any, std::string("To") + axis[a]);
                    dx.Number(ids[a].step, v, -any, any, std::string("Step") + axis[a]);
                    dx.Integer(ids[a].points, n, 0, 1000000000, std::string("Points") + axis[a]);
                }
                if (dx.failed()) return true; // the dialog stays open
            }
            // Runs once more so that the fields and refused_ reflect exactly the text that has
            // just been checked.
            Changed();
            if (refused_) {
                ui::PromptService::messageBox(window(), "Too many points: please choose a larger step.", "",
                                              ui::MB_OK);
                return true; // the dialog stays open
            }
            pointsMode = ui::IsDlgButtonChecked(window(), 6035) != 0;
            // The shape list has no change handling of its own, so its choice is picked up here.
            // With nothing selected the index is negative and becomes 0, the rectangle.
            if (xy_) shape = std::max(0, ui::GetCurSel(GetDlgItem(6039)));
            K()->PlaceWindow(nullptr, ui::toHandle(window()), 1, xy_ ? "MapXYImageDlg" : "MapZProfileDlg");
            EndDialog(1);
            return true;
        }
        // The code test catches typing in any edit, while the ids cover the check box and the two
        // mode buttons. The base class handles the command before Changed reads the controls.
        if (id == 6061 || id == 6034 || id == 6035 || code == 0x300 /* EN_CHANGE */) {
            const bool result = ui::Dialog::OnCommand(id, code);
            Changed();
            return result;
        }
        return ui::Dialog::OnCommand(id, code);
    }

public:
    // The change handler: reads the edits, applies "Full well" and the count rules.
    void Changed() {
        // The texts written below can raise EN_CHANGE, which leads back here through OnCommand.
        // Without the guard, the method would re-enter itself with the fields half updated.
        if (guard_) return;
        guard_ = true;
        QWidget* w = window();
        const AxisIds ids[2] = {{6028, 6029, 6037, 1028}, {6030, 6031, 1029, 1030}};
        const int axes = xy_ ? 2 : 1;
        for (int a = 0; a < axes; ++a) {
            ReadNumber(w, ids[a].from, lims[2 * a]);
            ReadNumber(w, ids[a].to, lims[2 * a + 1]);
            ReadNumber(w, ids[a].step, steps[a]);
            // Starts from the current count, so text that does not read leaves it unchanged.
            double n = static_cast<double>(points[a]);
            ReadNumber(w, ids[a].points, n);
            // Clamping first keeps the conversion to an integer defined for huge input. Fractions
            // are cut off and negatives become zero: 12.7 gives 12 and -5 gives 0.
            points[a] = static_cast<std::int64_t>(std::clamp(n, 0.0, 1e15));
        }
        if (xy_) {
            fullWell = ui::GetCheck(GetDlgItem(6061)) != 0;
            // A well with a zero size has no extent to apply, so the box may be ticked while the
            // limits stay as typed and editable.
            const bool full = fullWell && well.size[0] != 0 && well.size[1] != 0;
            if (full) {
                shape = well.shape;
                ui::SetCurSel(GetDlgItem(6039), shape);
                // The well is centred on the origin: a size of 6 gives limits of -3 and 3.
                lims[0] = -well.size[0] / 2;
                lims[1] = well.size[0] / 2;
                lims[2] = -well.size[1] / 2;
                lims[3] = well.size[1] / 2;
                for (int a = 0; a < 2; ++a) {
                    ui::SetDlgItemText(w, ids[a].from, os::FormatG(lims[2 * a]));
                    ui::SetDlgItemText(w, ids[a].to, os::FormatG(lims[2 * a + 1]));
                }
            }
            // The limits are locked while the well dictates them. Unticking the box unlocks them
            // with the well's values still in place.
            for (int id : {6028, 6029, 6030, 6031})
                ui::SetStyle(GetDlgItem(id), full ? (ui::GetStyle(GetDlgItem(id)) | res::ES_READONLY)
                                                  : (ui::GetStyle(GetDlgItem(id)) & ~res::ES_READONLY));
        }
        // Judged afresh on each pass; one bad axis is enough to set it.
        refused_ = false;
        const bool byPoints = ui::IsDlgButtonChecked(w, 6035) != 0;
        for (int a = 0; a < axes; ++a) {
            if (!byPoints) {
                std::int64_t n = 1;
                if (!PointsFromStep(lims[2 * a], lims[2 * a + 1], steps[a], n)) {
                    // The step gives no usable count, so the previous one is kept and OK is
                    // blocked until the input changes.
                    refused_ = true;
                    n = points[a];
                }
                points[a] = n;
                ui::SetDlgItemText(w, ids[a].step, os::FormatG(steps[a]));
                ui::SetDlgItemText(w, ids[a].points, os::Format("%i", static_cast<int>(points[a])));
            } else if (points[a] != 0) {
                // Reached only with a nonzero count; at zero the step keeps its last value.
                steps[a] = StepFromPoints(lims[2 * a], lims[2 * a + 1], points[a]);
                ui::SetDlgItemText(w, ids[a].step, os::FormatG(steps[a]));
            }
            // The derived edit is read-only and the other one open: the step is locked in Points
            // mode, the count in Step mode.
            ui::SetStyle(GetDlgItem(ids[a].step),
                         byPoints ? (ui::GetStyle(GetDlgItem(ids[a].step)) | res::ES_READONLY)
                                  : (ui::GetStyle(GetDlgItem(ids[a].step)) & ~res::ES_READONLY));
            ui::SetStyle(GetDlgItem(ids[a].points),
                         byPoints ? (ui::GetStyle(GetDlgItem(ids[a].points)) & ~res::ES_READONLY)
                                  : (ui::GetStyle(GetDlgItem(ids[a].points)) | res::ES_READONLY));
            // The ceiling applies in both modes. Exceeding it leaves the typed text alone and only
            // stops OK.
            if (points[a] < 0 || points[a] > kMaxAxisPoints) refused_ = true;
        }
        guard_ = false;
    }

private:
    bool xy_;
    bool guard_ = false;
    // Set by Changed and read by OnCommand when OK is pressed.
    bool refused_ = false;
};

} // namespace

// The dialog works on copies, so leaving it by any way other than OK keeps the settings as they
// were. WriteSettings runs and kOk is returned in either case.
HResult MapperXYImage::Properties(WindowHandle parent, std::int32_t, void**) {
    MapperDialog dlg(true, ui::toWidget(parent));
    std::copy(settings.lims, settings.lims + 4, dlg.lims);
    dlg.points[0] = settings.sizes[0];
    dlg.points[1] = settings.sizes[1];
    // Any nonzero mode shows as ticked, and OK writes it back as exactly 1.
    dlg.fullWell = settings.mode != 0;
    dlg.shape = static_cast<int>(settings.shape);
    dlg.pointsMode = radio != 0;
    dlg.well = well_;
    if (dlg.DoModal() == 1) {
        std::copy(dlg.lims, dlg.lims + 4, settings.lims);
        // The floor at zero comes before the narrowing, since a negative count would wrap to a
        // huge unsigned one. The upper end is already held by the kMaxAxisPoints check that OK has
        // to pass.
        settings.sizes[0] = static_cast<std::uint32_t>(std::max<std::int64_t>(dlg.points[0], 0));
        settings.sizes[1] = static_cast<std::uint32_t>(std::max<std::int64_t>(dlg.points[1], 0));
        settings.mode = dlg.fullWell ? 1 : 0;
        settings.shape = static_cast<std::uint32_t>(dlg.shape);
        radio = dlg.pointsMode ? 1 : 0;
    }
    WriteSettings();
    return kOk;
}

// Follows the same pattern as the XY mapper with one axis, so no well, shape or full-well state is
// passed in or read back.
HResult MapperZProfile::Properties(WindowHandle parent, std::int32_t, void**) {
    MapperDialog dlg(false, ui::toWidget(parent));
    dlg.lims[0] = settings.lims[0];
    dlg.lims[1] = settings.lims[1];
    dlg.points[0] = settings.size;
    dlg.pointsMode = radio != 0;
    if (dlg.DoModal() == 1) {
        settings.lims[0] = dlg.lims[0];
        settings.lims[1] = dlg.lims[1];
        settings.size = static_cast<std::uint32_t>(std::max<std::int64_t>(dlg.points[0], 0));
        radio = dlg.pointsMode ? 1 : 0;
    }
    WriteSettings();
    return kOk;
}

} // namespace qor::multiwell
