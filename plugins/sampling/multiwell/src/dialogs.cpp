/*
 * Holds the module's shared dialog templates as code, and the helpers with which its dialogs
 * prompt for files and deal with mappers. Each template is a function-local static, built on the
 * first call and handed out by reference, so a dialog may keep its address. The mapper helpers
 * work with two forms of a name: the kernel knows a mapper with the "MWMapper." prefix, while
 * combo boxes and settings hold the name without it.
 */
#include "dialogs.h"

#include <QStringList>

#include "objects.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "qor/ui/code_templates.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

namespace qor::multiwell {

namespace {

using Kind = os::res::ControlKind;
namespace res = os::res;

// Leaves the style at the template's default; a template that needs another one sets it on the
// result, as MainTemplate and NextButtonTemplate do. Sizes are in dialog units, not pixels.
res::DialogTemplate Make(std::uint32_t id, std::string caption, int w, int h,
                         std::vector<res::DialogControl> controls) {
    res::DialogTemplate t;
    t.id = id;
    t.caption = std::move(caption);
    t.width = w;
    t.height = h;
    t.controls = std::move(controls);
    return t;
}

} // namespace

// The control ids are what the window's code looks up and receives as commands, so an id changed
// here must change there too. 6002 serves both as the template's id and as that of the text line
// at the bottom.
const res::DialogTemplate& MainTemplate() {
    static const res::DialogTemplate t = [] {
        auto t = Make(
            6002, "MultiWell", 520, 330,
            {Ctl(10, Kind::Button, "Clear", {4, 4, 36, 13}), Ctl(11, Kind::Button, "Open", {42, 4, 36, 13}),
             Ctl(12, Kind::Button, "Save", {80, 4, 36, 13}), Ctl(25, Kind::Button, "Plate", {130, 4, 40, 13}),
             Ctl(23, Kind::Button, "Mapping", {172, 4, 40, 13}),
             Ctl(22, Kind::Button, "Acquisition", {214, 4, 46, 13}),
             Ctl(24, Kind::Button, "Output", {262, 4, 40, 13}),
             Ctl(6056, Kind::Button, "List", {304, 4, 36, 13}),
             Ctl(6055, Kind::Button, "Select", {354, 4, 40, 13}),
             Ctl(16, Kind::Button, "Start", {396, 4, 40, 13}),
             Ctl(17, Kind::Button, "Stop", {438, 4, 40, 13}), Ctl(6001, Kind::Static, "", {4, 22, 30, 280}),
             Ctl(6004, Kind::Static, "", {486, 22, 30, 280}),
             Ctl(6002, Kind::Static, " ", {4, 316, 512, 10})});
        // A sizing border: the window lays its panes out to its size (and takes a small screen's
        // work area).
        t.style = res::WS_POPUP | res::WS_CAPTION | res::WS_SYSMENU | 0x00040000u;
        return t;
    }();
    return t;
}
QOR_CODE_TEMPLATE(MainTemplate);

// The group box has the id -1 because nothing needs to address it; the other controls are reached
// by their ids.
const res::DialogTemplate& SelectTemplate() {
    static const res::DialogTemplate t =
        Make(6014, "Selection", 220, 110,
             {Ctl(-1, Kind::GroupBox, " Parameters ", {4, 4, 130, 30}),
              Ctl(6059, Kind::ComboBox, "", {8, 14, 80, 60}, res::CBS_DROPDOWNLIST),
              Ctl(6060, Kind::Button, "Mapping", {92, 14, 38, 13}),
              Ctl(6076, Kind::CheckBox, "XYZ", {140, 6, 30, 10}),
              Ctl(6077, Kind::Edit, "", {140, 18, 70, 12}, res::ES_READONLY),
              Ctl(6080, Kind::Edit, "", {140, 32, 70, 12}, res::ES_READONLY),
              Ctl(6081, Kind::Edit, "", {140, 46, 70, 12}, res::ES_READONLY),
              Ctl(6063, Kind::Static, "Please select position and click OK", {4, 40, 130, 30}),
              Ctl(1, Kind::Button, "OK", {4, 90, 50, 14}, res::BS_DEFPUSHBUTTON),
              Ctl(2, Kind::Button, "Cancel", {60, 90, 50, 14}),
              Ctl(6062, Kind::Button, "Next Well", {116, 90, 50, 14})});
    return t;
}
QOR_CODE_TEMPLATE(SelectTemplate);

// Without a caption or border of its own: the child style makes it a part of the pane that hosts
// it.
const res::DialogTemplate& NextButtonTemplate() {
    static const res::DialogTemplate t = [] {
        auto t = Make(6021, "", 16, 14, {Ctl(6073, Kind::Button, ">", {1, 1, 14, 12})});
        t.style = res::WS_CHILD | res::WS_VISIBLE;
        return t;
    }();
    return t;
}
QOR_CODE_TEMPLATE(NextButtonTemplate);

const res::DialogTemplate& PlateIdTemplate() {
    static const res::DialogTemplate t =
        Make(6016, "Plate ID", 160, 50,
             {Ctl(1022, Kind::Edit, "", {8, 8, 144, 12}, res::ES_AUTOHSCROLL),
              Ctl(1, Kind::Button, "OK", {55, 28, 50, 14}, res::BS_DEFPUSHBUTTON)});
    return t;
}
QOR_CODE_TEMPLATE(PlateIdTemplate);

// The caption and the text 6063 are empty here, so they show only what the code that opens the
// window puts in.
const res::DialogTemplate& LoadingTemplate() {
    static const res::DialogTemplate t =
        Make(6019, "", 180, 70,
             {Ctl(6063, Kind::Static, "", {8, 8, 164, 30}, res::SS_CENTER),
              Ctl(1, Kind::Button, "OK", {30, 48, 50, 14}, res::BS_DEFPUSHBUTTON),
              Ctl(2, Kind::Button, "Cancel", {100, 48, 50, 14})});
    return t;
}
QOR_CODE_TEMPLATE(LoadingTemplate);

// The prompt belongs to the main window when there is one, otherwise it has no parent. `path` goes
// in as the start and comes back as the choice.
int RunFilePrompt(bool save, const std::string& filter, const std::string& ext, std::string& path) {
    return ui::FilePrompt(static_cast<QWidget*>(Main() ? Main()->Window() : nullptr), save, filter, ext,
                          path);
}

void FillMapperCombo(QWidget* combo, const std::string& current) {
    if (!combo) return;
    ui::ResetContent(combo);
    // The registrations are counted up from 0 until the kernel refuses an index, which is the only
    // way out of the loop; entries that are not mappers are passed over.
    for (std::int32_t i = 0;; ++i) {
        const char* value = nullptr;
        if (Failed(K()->GetRegistration("MultiWell", &value, i, nullptr, nullptr, nullptr, nullptr, nullptr)))
            break;
        // The 9 is the length of "MWMapper.", so "MWMapper.Line" is listed as "Line". SetupMapper
        // puts the same prefix back; the two must stay in step.
        if (value && os::IStartsWith(value, "MWMapper.")) ui::AddItem(combo, value + 9);
    }
    if (!current.empty()) ui::SetCurSel(combo, ui::FindStringExact(combo, current));
}

// Does nothing when the name is empty, the mapper cannot be had or there is no plate, so no
// settings window opens then.
void SetupMapper(const std::string& name, QWidget* parent) {
    if (name.empty()) return;
    IQorObject* o = nullptr;
    const std::string full = "MWMapper." + name;
    if (Failed(K()->FindObject(full.c_str(), nullptr, &o, nullptr, nullptr)) || !o) return;
    SampleMultiWell* plate = GlobalPlate(false);
    if (!plate) return;
    double size[3] = {plate->plate.wsizes[0], plate->plate.wsizes[1], plate->plate.wsizes[2]};
    // The well goes in before the settings open, so that they start from the present plate's size
    // and shape. The cast is unchecked and relies on objects named "MWMapper." being mappers.
    static_cast<IQorMapper*>(o)->SetWell(size, plate->plate.shape);
    o->Properties(ui::toHandle(parent), 0, nullptr);
}

} // namespace qor::multiwell
