// The "Plate Setup" dialog (6003), the plate set-up loop of the plate view and its size wizard.
#include <cmath>

#include "dialogs.h"
#include "param_file.h"
#include "plate_view.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/os/text.h"
#include "qor/ui/code_templates.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

namespace qor::multiwell {

namespace {

namespace res = os::res;
using Kind = res::ControlKind;

// Built once on the first call and then shared, so the address handed to the dialog stays valid.
// The order of the texts in each combo box is part of the data: the index of the chosen item is
// stored in the plate as its grid, Z information, target count or shape, so moving a text changes
// the meaning of stored plates.
const res::DialogTemplate& SetupTemplate() {
    static const res::DialogTemplate t = [] {
        res::DialogTemplate t;
        t.id = 6003;
        t.caption = "Plate Setup";
        t.width = 240;
        t.height = 170;
        const auto drop = res::CBS_DROPDOWNLIST;
        const auto edit = res::ES_AUTOHSCROLL;
        t.controls = {Ctl(6017, Kind::Static, "Plate name:", {8, 6, 224, 8}),
                      Ctl(-1, Kind::Static, "Columns", {8, 22, 60, 8}),
                      Ctl(1022, Kind::Edit, "", {80, 20, 40, 12}, edit),
                      Ctl(-1, Kind::Static, "Rows", {126, 22, 40, 8}),
                      Ctl(1023, Kind::Edit, "", {170, 20, 40, 12}, edit),
                      Ctl(-1, Kind::Static, "Distance (mm)", {8, 38, 60, 8}),
                      Ctl(1024, Kind::Edit, "", {80, 36, 40, 12}, edit),
                      Ctl(1025, Kind::Edit, "", {170, 36, 40, 12}, edit),
                      Ctl(-1, Kind::Static, "Well (mm)", {8, 54, 60, 8}),
                      Ctl(1026, Kind::Edit, "", {80, 52, 40, 12}, edit),
                      Ctl(1027, Kind::Edit, "", {126, 52, 40, 12}, edit),
                      Ctl(1029, Kind::Edit, "", {170, 52, 40, 12}, edit),
                      Ctl(-1, Kind::Static, "Grid type", {8, 70, 60, 8}),
                      Ctl(6009, Kind::ComboBox, "", {80, 68, 90, 80}, drop,
                          {"Rectangle", "Hexagonal \\", "Hexagonal /", "Circle", "Custom"}),
                      Ctl(-1, Kind::Static, "Z axis information", {8, 86, 70, 8}),
                      Ctl(6008, Kind::ComboBox, "", {80, 84, 90, 60}, drop, {"Disable", "Enable"}),
                      Ctl(-1, Kind::Static, "Number of targets", {8, 102, 70, 8}),
                      Ctl(6007, Kind::ComboBox, "", {80, 100, 90, 60}, drop, {"0", "1", "2", "3"}),
                      Ctl(-1, Kind::Static, "Shape", {8, 118, 70, 8}),
                      Ctl(6006, Kind::ComboBox, "", {80, 116, 90, 60}, drop, {"Rectangle", "Circle"}),
                      Ctl(6004, Kind::Button, "Size wizard", {8, 148, 50, 14}),
                      Ctl(11, Kind::Button, "Load", {62, 148, 40, 14}),
                      Ctl(12, Kind::Button, "Save", {106, 148, 40, 14}),
                      Ctl(1, Kind::Button, "OK", {150, 148, 40, 14}, res::BS_DEFPUSHBUTTON),
                      Ctl(2, Kind::Button, "Cancel", {194, 148, 40, 14})};
        return t;
    }();
    return t;
}
QOR_CODE_TEMPLATE(SetupTemplate);

// What the dialog edits, apart from the plate itself. The comparison is exact, doubles included,
// and decides whether the loop writes the geometry back.
struct SetupValues {
    std::int32_t columns = 0, rows = 0;
    double lengths[5] = {0, 0, 0, 0, 0}; // column and row distance, well width, height, depth (mm)
    std::int32_t grid = 0, zInfo = 0, targets = 0, shape = 0;
    bool operator==(const SetupValues&) const = default;
};

// Carries the values in and out of one showing of the dialog. They change only through a
// successful Take(), so after Cancel or Load the caller still finds what it passed in and
// HasChanged() is false.
class PlateSetupDialog : public ui::Dialog {
public:
    PlateSetupDialog(SetupValues v, std::string name)
        : ui::Dialog(&SetupTemplate()), values(v), name_(std::move(name)) {}
    // To be called before DoModal(); without it HasChanged() would compare with the all-zero
    // defaults.
    void TakeSnapshot() { snapshot_ = values; }
    bool HasChanged() const { return !(values == snapshot_); }
    SetupValues values;

protected:
    bool OnInitDialog() override {
        QWidget* w = window();
        ui::SetDlgItemText(w, 6017, "Plate name: " + name_);
        ui::SetDlgItemText(w, 1022, os::Format("%i", values.columns));
        ui::SetDlgItemText(w, 1023, os::Format("%i", values.rows));
        const int ids[5] = {1024, 1025, 1026, 1027, 1029};
        for (int i = 0; i < 5; ++i)
            ui::SetDlgItemText(w, ids[i], os::FormatG(values.lengths[i], 15));
        ui::SetCurSel(GetDlgItem(6009), values.grid);
        // Any nonzero value shows as "Enable", and Take() reads it back as 1.
        ui::SetCurSel(GetDlgItem(6008), values.zInfo ? 1 : 0);
        ui::SetCurSel(GetDlgItem(6007), values.targets);
        ui::SetCurSel(GetDlgItem(6006), values.shape);
        K()->PlaceWindow(nullptr, ui::toHandle(w), 2, "MWPlateSetupDlg");
        return true;
    }
    bool OnCommand(int id, int code) override {
        switch (id) {
        // Both buttons take the fields first, because the loop writes them into the plate before
        // it starts the wizard or saves the file. Each ends with its own id, which tells the loop
        // what to do next.
        case 6004:
        case 12:
            if (Take()) EndDialog(id); // a field that is no number keeps the dialog open
            return true;
            return true;
        // Load skips Take(): edits made so far are dropped, and a field that does not read cannot
        // block the loading.
        case 11:
            EndDialog(11);
            return true;
        default:
            return ui::Dialog::OnCommand(id, code);
        }
    }
    void OnOK() override {
        if (!Take()) return; // the dialog stays open
        EndDialog(1);
    }

private:
    // Takes the values when every field reads whole and in its range; otherwise one message names
    // the field, it takes the focus and nothing is taken ("4,5" mm is no 4, "" no 0).
    bool Take() {
        QWidget* w = window();
        K()->PlaceWindow(nullptr, ui::toHandle(w), 1, "MWPlateSetupDlg");
        ui::DataExchange dx(w, true);
        // The fields are read into a copy, so a failure halfway leaves the values as they were.
        SetupValues v = values;
        dx.Integer(1022, v.columns, 1, 100, "Columns");
        dx.Integer(1023, v.rows, 1, 100, "Rows");
        const int ids[5] = {1024, 1025, 1026, 1027, 1029};
        const char* const names[5] = {"Column distance (mm)", "Row distance (mm)", "Well width (mm)",
                                      "Well height (mm)", "Well depth (mm)"};
        for (int i = 0; i < 5; ++i)
            dx.Number(ids[i], v.lengths[i], 0, kMaxLength, names[i]);
        if (dx.failed()) return false;
        // The combo boxes are read only once all the edits are good. A negative index, as from a
        // list with no selection, becomes 0, the first item.
        v.grid = std::max(0, ui::GetCurSel(GetDlgItem(6009)));
        v.zInfo = std::max(0, ui::GetCurSel(GetDlgItem(6008)));
        v.targets = std::max(0, ui::GetCurSel(GetDlgItem(6007)));
        v.shape = std::max(0, ui::GetCurSel(GetDlgItem(6006)));
        values = v;
        return true;
    }
    static constexpr double kMaxLength = 1000; // mm: more than any plate a stage carries
    std::string name_;
    SetupValues snapshot_;
};

// The directory is cut off before the dot is looked for, so dots in folder names do no harm. Only
// the last extension goes: "plates\a.b.mwp" gives "a.b", and a name without a dot is returned
// whole.
std::string BaseName(const std::string& path) {
    std::string name =
        path.substr(path.find_last_of("\\/") == std::string::npos ? 0 : path.find_last_of("\\/") + 1);
    const std::size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// An object that is not found is no error; there is just nothing to destroy.
void DestroyNamed(const char* name, const char* instance) {
    IQorObject* o = nullptr;
    if (Succeeded(K()->LookupObject(name, instance, nullptr, &o, nullptr, nullptr)) && o)
        K()->DestroyObject(o);
}

} // namespace

// Asks the user to confirm the size and then runs the plate loading in its definition mode. kOk
// says only that this was started, as the result of RunPlateLoading is not passed on.
HResult SizeWizard(PlateView* view) {
    Plate* plate = ShownPlate();
    // The tests come before the question, so it is asked only for a plate with wells and 0 to 3
    // targets. No plate, an empty one and the answer "no" all end at the message below.
    if (plate && plate->Columns() > 0 && plate->Rows() > 0 && plate->nref >= 0 && plate->nref <= 3 &&
        AskYes(os::Format("The plate has %i x %i wells\nand %i reference target(s)", plate->Columns(),
                          plate->Rows(), plate->nref),
               "")) {
        if (Failed(view->EnsureStageCalibrated())) return kFail;
        RunPlateLoading(view, 0);
        return kOk;
    }
    Box("Please set the number of rows, columns\nand reference target(s) on the plate", "", ui::MB_OK);
    return kFail;
}

// Each pass reads the plate afresh, shows the dialog, writes changed values back and then acts on
// the button. Load and Save start another pass; the other results leave the loop.
void PlateSetupLoop(PlateView* view) {
    SampleMultiWell* object = GlobalPlate(true);
    for (;;) {
        if (!object) return;
        Plate& p = object->plate;
        SetupValues v;
        v.columns = p.Columns();
        v.rows = p.Rows();
        const double lengths[5] = {p.step[0], p.step[1], p.wsizes[0], p.wsizes[1], p.wsizes[2]};
        // The plate keeps lengths in units a thousand times smaller than the dialog's mm: a step
        // of 9000 is shown as 9.
        for (int i = 0; i < 5; ++i)
            v.lengths[i] = lengths[i] * 0.001;
        v.grid = p.DetectGrid();
        v.zInfo = p.zref;
        v.targets = p.nref;
        v.shape = p.shape;
        const std::string name = BaseName(p.fileName);
        if (MainDialog* m = Main()) {
            m->settings.plateName = name;
            K()->WriteIni(nullptr, "MWPlateName", &m->settings.plateName, PARAM_STRING, 1, nullptr, nullptr);
            ui::SetWindowText(static_cast<QWidget*>(m->Window()), "MultiWell  " + name);
        }
        PlateSetupDialog dlg(v, name);
        dlg.TakeSnapshot();
        const int result = dlg.DoModal();
        // Cancel leaves before anything of this pass reaches the plate. Changes written by an
        // earlier pass, for example one that ended with Save, stay.
        if (result != 1 && result != 11 && result != 12 && result != 6004) return;
        // An unchanged plate does not go through SetGeometry again, except for the wizard, which
        // always starts from freshly set geometry.
        if (dlg.HasChanged() || result == 6004) {
            IQorObject* again = nullptr;
            // The plate is looked up again because it may have been replaced under its name while
            // the modal dialog was running. The values then go to the new object, and the two
            // named matrices are destroyed.
            K()->LookupObject("Sample.MultiWell", "MultiWell", nullptr, &again, nullptr, nullptr);
            if (again && again != object) {
                object = static_cast<SampleMultiWell*>(again);
                DestroyNamed("DataMatrix", "Data.MW");
                DestroyNamed("DataMatrix", "Video.MW");
            }
            const SetupValues& n = dlg.values;
            // Back from mm, so 12.5 becomes 12500. The argument order differs from SetupValues:
            // targets come before the Z information here, and as both are integers a swap would
            // compile without a warning.
            object->plate.SetGeometry(n.columns, n.rows, n.lengths[0] * 1000, n.lengths[1] * 1000, n.grid,
                                      n.targets, n.zInfo, n.lengths[2] * 1000, n.lengths[3] * 1000,
                                      n.lengths[4] * 1000, n.shape);
        }
        switch (result) {
        case 6004:
            // The well positions are cleared whatever the wizard returned. The 0 given to
            // RedrawPlateViews keeps the present colour source.
            SizeWizard(view);
            object->plate.ClearWellPositions();
            RedrawPlateViews(0);
            return;
        case 1:
            object->plate.ClearWellPositions();
            RedrawPlateViews(0);
            return;
        // The break leaves the switch and not the loop, so the next pass shows the plate as the
        // file left it, or unchanged if nothing was loaded.
        case 11:
            OpenParamFile(kParamPlate);
            break;
        // The geometry was written to the plate above, so the file receives the values just
        // entered.
        case 12:
            SaveParamFile(kParamPlate);
            break;
        default:
            return;
        }
    }
}

} // namespace qor::multiwell
