// "Monochromator Accessories Configuration" (204): gratings, shutters, mirrors, turret and slits
// of the driver's tables; "Advanced Configuration" (207): the overloaded model constants.
#include <qor/ui/message.h>
#include <qor/ui/window.h>
#include <zq/component_helpers.h>

#include <array>
#include <exception>
#include <utility>
#include <vector>

#include "dialog_util.h"
#include "qor/ui/code_templates.h"
#include "zqmono/mono_catalog.h"
#include "zqmono/mono_ui.h"

// Qt last: its keywords would clash with the COM headers.
#include <QHeaderView>
#include <QTreeWidget>

using namespace qor::ui;
namespace res = qor::os::res;

namespace zqmono {

namespace {

using namespace dialogs;

// Grating rows: density, blaze, description and software offset edits of gratings 1-3.
constexpr std::array<int, 3> kDensityIds = {kAccDensity1, kAccDensity2, kAccDensity3};
constexpr std::array<int, 3> kBlazeIds = {kAccBlaze1, kAccBlaze2, kAccBlaze3};
// The id tables are parallel: index k in each of them is grating k + 1 and also entry k of the
// driver's grating tables.
constexpr std::array<int, 3> kDescriptionIds = {kAccDescription1, kAccDescription2, kAccDescription3};
constexpr std::array<int, 3> kOffsetIds = {kAccOffset1, kAccOffset2, kAccOffset3};
// Slit check boxes and type lists in the order of the dialog, and their slit locations.
constexpr std::array<int, 4> kSlitChecks = {kAccSlitFrontEntrance, kAccSlitFrontExit, kAccSlitSideEntrance,
                                            kAccSlitSideExit};
constexpr std::array<int, 4> kSlitTypeLists = {kAccSlitType1, kAccSlitType2, kAccSlitType3, kAccSlitType4};
// The dialog shows both front slits first, while the driver's tables hold Side Entrance at 1 and
// Front Exit at 2. Check box 1, Front Exit, therefore belongs to entry 2. Loading and storing must
// both go through this table.
constexpr std::array<long, 4> kSlitLocations = {0, 2, 1, 3};

// Builds the dialog's layout in code; each brace list is x, y, width and height. The ids must
// agree with the MonoAccId values that the dialog class looks its controls up by.
res::DialogTemplate MakeAccTemplate() {
    res::DialogTemplate t;
    t.id = kMonoAccDialogId;
    t.caption = "Monochromator Accessories Configuration";
    t.width = 360;
    t.height = 250;
    AddControl(t, res::IDC_STATIC, K::GroupBox, "Controller", {7, 4, 170, 28}, res::BS_GROUPBOX);
    AddControl(t, res::IDC_STATIC, K::Static, "Type", {14, 16, 30, 8}, 0);
    AddControl(t, kAccModel, K::Edit, "", {46, 14, 124, 12}, res::WS_DISABLED);
    AddControl(t, kAccFrontShutter, K::CheckBox, "Front Entrance Shutter", {184, 6, 100, 10},
               res::BS_AUTOCHECKBOX | kTab);
    AddControl(t, kAccSideShutter, K::CheckBox, "Side Entrance Shutter", {184, 18, 100, 10},
               res::BS_AUTOCHECKBOX | kTab);
    AddControl(t, kAccEntranceMirror, K::CheckBox, "Entrance Mirror", {290, 6, 66, 10},
               res::BS_AUTOCHECKBOX | kTab);
    AddControl(t, kAccExitMirror, K::CheckBox, "Exit Mirror", {290, 18, 66, 10}, res::BS_AUTOCHECKBOX | kTab);
    AddControl(t, kAccTurret, K::CheckBox, "Turret", {7, 40, 40, 10}, res::BS_AUTOCHECKBOX | kTab);
    AddControl(t, res::IDC_STATIC, K::Static, "Total Positions", {54, 41, 52, 8}, 0);
    AddControl(t, kAccTotal, K::Edit, "", {108, 39, 24, 12}, res::ES_READONLY | res::ES_NUMBER);
    const char* rows[] = {"Grating #1", "Grating #2", "Grating #3"};
    for (int g = 0; g < 3; ++g) {
        // The rows start at 58, 74 and 90.
        const int y = 58 + 16 * g;
        AddControl(t, res::IDC_STATIC, K::Static, rows[g], {7, y + 2, 44, 8}, 0);
        AddControl(t, static_cast<uint32_t>(kDensityIds[g]), K::Edit, "", {54, y, 60, 12}, kTab);
        AddControl(t, static_cast<uint32_t>(kBlazeIds[g]), K::Edit, "", {118, y, 60, 12}, kTab);
        AddControl(t, static_cast<uint32_t>(kDescriptionIds[g]), K::Edit, "", {182, y, 110, 12}, kTab);
        // Offset edits start disabled; EnableRows opens them once the software offsets are
        // checked.
        AddControl(t, static_cast<uint32_t>(kOffsetIds[g]), K::Edit, "", {296, y, 56, 12},
                   res::WS_DISABLED | kTab);
    }
    AddControl(t, kAccUseOffsets, K::CheckBox, "Use Software Offsets", {182, 108, 90, 10},
               res::BS_AUTOCHECKBOX | kTab);
    AddControl(t, kAccClearOffsets, K::Button, "Clear", {296, 106, 56, 14}, kTab);
    AddControl(t, res::IDC_STATIC, K::GroupBox, "Slits", {7, 126, 346, 58}, res::BS_GROUPBOX);
    const char* slits[] = {"Front Entrance ", "Front Exit", "Side Entrance", "Side Exit"};
    for (int s = 0; s < 4; ++s) {
        // Columns start at 14, 99, 184 and 269, so the last one ends at 347, inside the group box
        // that ends at 353.
        const int x = 14 + 85 * s;
        AddControl(t, static_cast<uint32_t>(kSlitChecks[s]), K::CheckBox, slits[s], {x, 138, 78, 10},
                   res::BS_AUTOCHECKBOX | kTab);
        AddControl(t, res::IDC_STATIC, K::Static, "Type", {x, 152, 78, 8}, 0);
        // The list sorts its entries, so an item's position says nothing about the slit type. Both
        // directions of the mapping go by name.
        AddControl(t, static_cast<uint32_t>(kSlitTypeLists[s]), K::ComboBox, "", {x, 162, 78, 100},
                   res::CBS_DROPDOWNLIST | res::CBS_SORT | kTab);
    }
    AddControl(t, kAccAdvanced, K::Button, "&Advanced...", {7, 194, 60, 14}, kTab);
    AddControl(t, kAccOK, K::Button, "OK", {244, 228, 50, 14}, kTab);
    // The default style sits on Cancel, and OnCommand treats IDOK as a cancel to match.
    AddControl(t, kAccCancel, K::Button, "Cancel", {300, 228, 50, 14}, res::BS_DEFPUSHBUTTON | kTab);
    return t;
}

// Layout of the overload editor. Unlike dialog 204 it uses the standard IDOK and IDCANCEL ids, so
// its OnCommand has no cases of its own for them.
res::DialogTemplate MakeAdvTemplate() {
    res::DialogTemplate t;
    t.id = kMonoAdvDialogId;
    t.caption = "Advanced Configuration";
    t.width = 300;
    t.height = 200;
    AddControl(t, res::IDC_STATIC, K::GroupBox, "Overloaded Default Parameters", {7, 4, 286, 168},
               res::BS_GROUPBOX);
    AddControl(t, res::IDC_STATIC, K::Static, "Name", {14, 16, 100, 8}, 0);
    AddControl(t, kAdvName, K::ComboBox, "", {14, 26, 112, 120},
               res::CBS_DROPDOWNLIST | res::CBS_SORT | kTab);
    AddControl(t, res::IDC_STATIC, K::Static, "Type", {130, 16, 100, 8}, 0);
    AddControl(t, kAdvType, K::ComboBox, "", {130, 26, 112, 60},
               res::CBS_DROPDOWNLIST | res::CBS_SORT | kTab);
    AddControl(t, res::IDC_STATIC, K::Static, "Value", {246, 16, 40, 8}, 0);
    AddControl(t, kAdvValue, K::Edit, "", {246, 26, 40, 12}, res::ES_AUTOHSCROLL | kTab);
    // A custom control of the list view class; the code reaches it through ListOf as a
    // QTreeWidget.
    AddControl(t, kAdvList, K::Custom, "", {14, 44, 210, 122}, kTab, "SysListView32");
    // Add and Remove carry the numbers 260 and 277, which are OK and Cancel in dialog 204. Ids
    // have a meaning within one dialog only, so code must not be shared between the two by id.
    AddControl(t, kAdvAdd, K::Button, "Add", {232, 44, 54, 14}, kTab);
    AddControl(t, kAdvRemove, K::Button, "Remove", {232, 62, 54, 14}, kTab);
    AddControl(t, kAdvClear, K::Button, "&Clear", {232, 80, 54, 14}, kTab);
    AddControl(t, IDOK, K::Button, "OK", {184, 178, 50, 14}, res::BS_DEFPUSHBUTTON | kTab);
    AddControl(t, IDCANCEL, K::Button, "Cancel", {240, 178, 50, 14}, kTab);
    return t;
}

// The overload names the dialog offers and the registry type of each.
struct NamedType {
    const char* name;
    // The Windows registry type number: 4 is REG_DWORD, 1 is REG_SZ.
    long type;
};
// The type is what the name preselects in the dialog, and the operator can still pick the other.
// It does not follow from the prefix: dwMaxLimit and dwMinLimit are text, which lets them hold
// signed or fractional values.
constexpr NamedType kOverloadNames[] = {
    {"dwAutoCal", 4},           {"dwBacklashAmount", 4},   {"dwBaseUnits", 4},
    {"szFocalPlaneAngle", 1},   {"szInputEbertAngle", 1},  {"szLinearDispersion", 1},
    {"dwMaxLimit", 1},          {"dwMinLimit", 1},         {"szOutputEbertAngle", 1},
    {"szOutputFocalLength", 1}, {"dwStepPerBaseUnits", 4}, {"szMultiChannelWlDirection", 1},
    {"dwTurretPositions", 4},   {"<Unknown>", 1}};
// This text is also the type's stored form in the list: OnOK looks for the word "Unsigned" in the
// row to decide on type 4. Rewording it means changing that search too.
constexpr const char* kUnsignedText = "Unsigned Integer";
constexpr const char* kTextType = "String/Float/Signed Integer";

// Gives the text for the list's second column; a type other than 4 and 1 gets a placeholder.
const char* TypeText(long type) {
    return type == 4 ? kUnsignedText : type == 1 ? kTextType : "<Unknown>";
}

// Converts a value of any variant type to UTF-8 text. A value that cannot be converted, or a null
// string, gives an empty text, so the row still appears.
std::string VariantText(const VARIANT& v) {
    CComVariant t;
    if (FAILED(VariantChangeType(&t, &v, 0, VT_BSTR)) || !t.bstrVal) return {};
    return qor::com::BstrToUtf8(t.bstrVal);
}

// Answers null for a missing control or one of another class, which is why the callers test the
// pointer before using it.
QTreeWidget* ListOf(QWidget* w) {
    return qobject_cast<QTreeWidget*>(w);
}

} // namespace

const res::DialogTemplate& MonoAccTemplate() {
    return dialogs::BuiltOnce<MakeAccTemplate>();
}
QOR_CODE_TEMPLATE(MonoAccTemplate);

const res::DialogTemplate& MonoAdvTemplate() {
    return dialogs::BuiltOnce<MakeAdvTemplate>();
}
QOR_CODE_TEMPLATE(MonoAdvTemplate);

// ---- dialog 204 ---------------------------------------------------------------------------------

CMonoConfigAcc::CMonoConfigAcc(MonoAccess driver, QWidget* parent)
    : Dialog(&MonoAccTemplate(), parent), driver_(std::move(driver)) {
    // -1 stands for no type known; OnInitDialog then leaves the list without a selection.
    slitTypes_.fill(-1);
}

CMonoConfigAcc::~CMonoConfigAcc() = default;

// Brings the enabled state in line with the check boxes and the grating count. It only reads
// state, so it can run after any change; OnCommand calls it for the slit and offset check boxes.
void CMonoConfigAcc::EnableRows() {
    QWidget* w = window();
    for (int g = 0; g < 3; ++g) {
        // With two gratings, rows 0 and 1 are open and row 2 is closed; a count of 0 closes all
        // three. The offset edits follow their check box alone.
        const bool inCount = g < gratingCount_;
        EnableWindow(GetDlgItem(kDensityIds[g]), inCount);
        EnableWindow(GetDlgItem(kBlazeIds[g]), inCount);
        EnableWindow(GetDlgItem(kDescriptionIds[g]), inCount);
        EnableWindow(GetDlgItem(kOffsetIds[g]), IsDlgButtonChecked(w, kAccUseOffsets) == 1);
    }
    for (int s = 0; s < 4; ++s)
        EnableWindow(GetDlgItem(kSlitTypeLists[s]), IsDlgButtonChecked(w, kSlitChecks[s]) == 1);
}

// Fills the type lists first, then copies the driver's tables into the controls, and selects the
// slit types last, since a selection needs its entry in the list. Without a driver the dialog
// still opens, with empty fields.
bool CMonoConfigAcc::OnInitDialog() {
    QWidget* w = window();
    for (int list : kSlitTypeLists) {
        QWidget* l = GetDlgItem(list);
        ResetContent(l);
        // Type numbers without a name are left out, so the list may be shorter than 16 entries.
        for (long type = 0; type <= 15; ++type) {
            const std::string name = CSlits::GetSlitTypeName(type);
            if (!name.empty()) AddItem(l, name);
        }
    }
    CMonoWork* d = driver_ ? driver_() : nullptr;
    if (d) {
        // Kept for the model's name below and for OnOK, which hands the same id back to the
        // driver.
        dbId_ = d->GetDBId();
        const CGratings& g = d->Gratings();
        const CSlits& s = d->Slits();
        CheckDlgButton(w, kAccEntranceMirror, d->Mirrors().m_mirrorInst[0] ? 1 : 0);
        CheckDlgButton(w, kAccExitMirror, d->Mirrors().m_mirrorInst[1] ? 1 : 0);
        CheckDlgButton(w, kAccFrontShutter, d->Shutters().m_shutterInst[0] ? 1 : 0);
        CheckDlgButton(w, kAccSideShutter, d->Shutters().m_shutterInst[1] ? 1 : 0);
        for (int i = 0; i < 4; ++i) {
            const long location = kSlitLocations[static_cast<size_t>(i)];
            CheckDlgButton(w, kSlitChecks[static_cast<size_t>(i)],
                           s.m_slitInst[static_cast<size_t>(location)] ? 1 : 0);
            // Remembered by dialog position, not by location; OnOK translates back through the
            // same table.
            slitTypes_[static_cast<size_t>(i)] = s.m_slitTypes[static_cast<size_t>(location)];
        }
        CheckDlgButton(w, kAccTurret, g.m_turretInst ? 1 : 0);
        // The count is taken once here. Its field is read-only, so it stays the same until OK.
        gratingCount_ = g.m_totalGratings;
        CheckDlgButton(w, kAccUseOffsets, g.m_useSoftwareOffsets ? 1 : 0);
        SetDlgItemText(w, kAccTotal, std::to_string(gratingCount_));
        for (int i = 0; i < 3; ++i) {
            const size_t k = static_cast<size_t>(i);
            // The count guards the index into the density, blaze and description tables. The
            // offsets below are read for all three rows, so their table needs at least three
            // entries.
            if (i < g.Count()) {
                SetDlgItemText(w, kDensityIds[k], FormatNumber(g.m_densities[k], 15));
                SetDlgItemText(w, kBlazeIds[k], g.m_blazes[k]);
                SetDlgItemText(w, kDescriptionIds[k], g.m_descriptions[k]);
            }
            SetDlgItemText(w, kOffsetIds[k], std::to_string(g.m_swStepOffsets[k]));
        }
        // Filling the offset edits counts as a change, as the edits report it.
        offsetsChanged_ = true;
    }
    // The model's name from the catalogue the driver reads its model from.
    std::string model;
    if (d) CMonoCatalog(d->CataloguePath()).GetMonoName(static_cast<int32_t>(dbId_), &model);
    SetDlgItemText(w, kAccModel, model);
    for (int i = 0; i < 4; ++i) {
        QWidget* l = GetDlgItem(kSlitTypeLists[static_cast<size_t>(i)]);
        const long type = slitTypes_[static_cast<size_t>(i)];
        // A type outside 0 to 15 clears the selection. The number itself stays in slitTypes_, so
        // OK writes it back unless the operator picks another.
        SetCurSel(l, type >= 0 && type <= 15 ? FindStringExact(l, CSlits::GetSlitTypeName(type)) : -1);
    }
    // Must come last: it reads the check boxes and the count set above.
    EnableRows();
    return true;
}

// Handles the offset edits' change notices and the clicks of the dialog's own buttons; the rest
// goes to the base class.
bool CMonoConfigAcc::OnCommand(int id, int notifyCode) {
    if (notifyCode == EN_CHANGE && (id == kAccOffset1 || id == kAccOffset2 || id == kAccOffset3)) {
        offsetsChanged_ = true;
        return true;
    }
    if (notifyCode != BN_CLICKED) return Dialog::OnCommand(id, notifyCode);
    switch (id) {
    case kAccSlitFrontEntrance:
    case kAccSlitFrontExit:
    case kAccSlitSideEntrance:
    case kAccSlitSideExit:
    case kAccUseOffsets:
        EnableRows();
        return true;
    case kAccClearOffsets:
        // Changes the edits alone; the driver keeps its offsets until OK.
        for (int e : kOffsetIds)
            SetDlgItemText(window(), e, "0");
        offsetsChanged_ = true;
        return true;
    case kAccAdvanced: {
        // This dialog saves to the driver by itself. Overloads accepted there stay saved even if
        // the accessories dialog is then cancelled.
        CMonoConfigAdv advanced(driver_, window());
        advanced.DoModal();
        return true;
    }
    case kAccOK:
        // The OK button has an id of its own, 260, so its click must be passed on to OnOK here.
        OnOK();
        return true;
    case kAccCancel:
    case IDCANCEL:
        EndDialog(IDCANCEL);
        return true;
    case IDOK: // Enter: the default button is Cancel
        EndDialog(IDCANCEL);
        return true;
    default:
        return Dialog::OnCommand(id, notifyCode);
    }
}

// Runs in stages: check the slits, read the numbers and types, write the driver's tables, save,
// close. Each refusal before the writing returns with the dialog open and the driver unchanged.
void CMonoConfigAcc::OnOK() {
    QWidget* w = window();
    std::array<long, 4> installed{};
    for (int i = 0; i < 4; ++i)
        installed[static_cast<size_t>(i)] = IsDlgButtonChecked(w, kSlitChecks[static_cast<size_t>(i)]) == 1;
    // At least one slit must be checked, or nothing else is looked at.
    if (!installed[0] && !installed[1] && !installed[2] && !installed[3]) {
        PromptService::messageBox(w, "No slit.  Please verify.", "", MB_OK);
        return;
    }
    // The numbers first: a field that is not a number stops OK with its message, nothing written.
    std::array<double, 3> densities{};
    std::array<long, 3> offsets{};
    // Limits the count to the rows the dialog has: 5 becomes 3, and -1 becomes 0.
    const long count = gratingCount_ < 0 ? 0 : (gratingCount_ > 3 ? 3 : gratingCount_);
    // Rows beyond the count are not parsed, so text left in a closed row cannot block OK. Offsets
    // of the counted rows are parsed even while software offsets are switched off.
    for (long g = 0; g < count; ++g) {
        const size_t k = static_cast<size_t>(g);
        if (!ParseNumber(GetDlgItemText(w, kDensityIds[k]), &densities[k])) {
            PromptService::messageBox(w, "Please enter a number.", "", MB_OK | MB_ICONEXCLAMATION);
            return;
        }
        if (!ParseWhole(GetDlgItemText(w, kOffsetIds[k]), &offsets[k])) {
            PromptService::messageBox(w, "Please enter an integer.", "", MB_OK | MB_ICONEXCLAMATION);
            return;
        }
    }
    for (int i = 0; i < 4; ++i) {
        QWidget* l = GetDlgItem(kSlitTypeLists[static_cast<size_t>(i)]);
        const int sel = GetCurSel(l);
        // Without a selection the type read on opening is kept.
        if (sel < 0) continue;
        const std::string name = GetItemText(l, sel);
        // Finds the number for the chosen name. The loop runs through to 15, so of two types with
        // one name the higher would win.
        for (long type = 0; type <= 15; ++type)
            if (name == CSlits::GetSlitTypeName(type)) slitTypes_[static_cast<size_t>(i)] = type;
    }
    CMonoWork* d = driver_ ? driver_() : nullptr;
    if (d) {
        d->SetDBId(static_cast<LONG>(dbId_));
        d->Mirrors().m_mirrorInst[0] = IsDlgButtonChecked(w, kAccEntranceMirror) == 1;
        d->Mirrors().m_mirrorInst[1] = IsDlgButtonChecked(w, kAccExitMirror) == 1;
        d->Shutters().m_shutterInst[0] = IsDlgButtonChecked(w, kAccFrontShutter) == 1;
        d->Shutters().m_shutterInst[1] = IsDlgButtonChecked(w, kAccSideShutter) == 1;
        for (int i = 0; i < 4; ++i) {
            // Check box 2, Side Entrance, is written to entry 1.
            const size_t location = static_cast<size_t>(kSlitLocations[static_cast<size_t>(i)]);
            d->Slits().m_slitInst[location] = installed[static_cast<size_t>(i)];
            d->Slits().m_slitTypes[location] = slitTypes_[static_cast<size_t>(i)];
        }
        CGratings& g = d->Gratings();
        g.m_turretInst = IsDlgButtonChecked(w, kAccTurret) == 1;
        g.m_useSoftwareOffsets = IsDlgButtonChecked(w, kAccUseOffsets) == 1;
        // Entries past the count keep what they had: with two gratings, entry 2 is not touched.
        for (long i = 0; i < count; ++i) {
            const size_t k = static_cast<size_t>(i);
            g.m_densities[k] = densities[k];
            g.m_blazes[k] = GetDlgItemText(w, kBlazeIds[k]);
            g.m_descriptions[k] = GetDlgItemText(w, kDescriptionIds[k]);
            g.m_swStepOffsets[k] = offsets[k];
        }
        // A failed save is shown and the dialog stays, so that nothing entered is lost unseen.
        HRESULT hr = E_FAIL;
        // An exception leaves hr at E_FAIL, so a save that throws is reported like one that
        // answers a failure.
        try {
            hr = d->Save();
        } catch (const std::exception&) {
        }
        if (FAILED(hr)) {
            PromptService::messageBox(w, "The configuration could not be saved.", "",
                                      MB_OK | MB_ICONEXCLAMATION);
            return;
        }
    }
    // Shown after a successful save. With a driver the flag has been set since the dialog was
    // filled, so the operator sees the warning on each OK that gets this far.
    if (offsetsChanged_)
        PromptService::messageBox(
            w,
            "WARNING: Any changes to offsets require a Hardware Reinitialization( Force "
            "Init )\n(This includes value changes and enabling/disabling offsets)",
            "Hardware Reinit Required", MB_OK | MB_ICONWARNING);
    EndDialog(IDOK);
}

// ---- dialog 207 ---------------------------------------------------------------------------------

CMonoConfigAdv::CMonoConfigAdv(MonoAccess driver, QWidget* parent)
    : Dialog(&MonoAdvTemplate(), parent), driver_(std::move(driver)) {}

CMonoConfigAdv::~CMonoConfigAdv() = default;

// Counts 0 when there is no list, so loops over the rows simply do not run.
int CMonoConfigAdv::RowCount() const {
    QTreeWidget* list = ListOf(GetDlgItem(kAdvList));
    return list ? list->topLevelItemCount() : 0;
}

std::array<std::string, 3> CMonoConfigAdv::Row(int index) const {
    QTreeWidget* list = ListOf(GetDlgItem(kAdvList));
    QTreeWidgetItem* item = list ? list->topLevelItem(index) : nullptr;
    // Qt answers null for an index outside the list; the caller then gets three empty strings.
    if (!item) return {};
    return {item->text(0).toStdString(), item->text(1).toStdString(), item->text(2).toStdString()};
}

// Puts the new row on top: overloads A, B, C inserted in that order read C, B, A from the top. The
// list owns the item once it is inserted.
void CMonoConfigAdv::InsertRow(const std::string& name, const std::string& type, const std::string& value) {
    QTreeWidget* list = ListOf(GetDlgItem(kAdvList));
    if (!list) return;
    auto* item = new QTreeWidgetItem(QStringList{QString::fromStdString(name), QString::fromStdString(type),
                                                 QString::fromStdString(value)});
    list->insertTopLevelItem(0, item);
}

bool CMonoConfigAdv::OnInitDialog() {
    if (QTreeWidget* list = ListOf(GetDlgItem(kAdvList))) {
        list->setColumnCount(3);
        list->setHeaderLabels({"Name", "Type", "Value"});
        list->setRootIsDecorated(false);
        // Several rows can be selected at once, which Remove has to allow for.
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        list->setSelectionBehavior(QAbstractItemView::SelectRows);
        list->setColumnWidth(0, 100);
        list->setColumnWidth(1, 110);
        list->setColumnWidth(2, 60);
        list->clear();
    }
    QWidget* names = GetDlgItem(kAdvName);
    ResetContent(names);
    for (const NamedType& n : kOverloadNames)
        AddItem(names, n.name);
    QWidget* types = GetDlgItem(kAdvType);
    ResetContent(types);
    AddItem(types, kUnsignedText);
    AddItem(types, kTextType);
    CMonoWork* d = driver_ ? driver_() : nullptr;
    // Without a driver the names and types can still be chosen, and the table starts empty.
    if (!d) return true;
    std::string name;
    long type = 0;
    CComVariant value;
    // Walks the driver's overloads by its first/next pair, so nothing in the loop may start
    // another walk or change them.
    for (bool more = d->GetFirstOverload(&name, &type, &value); more;
         more = d->GetNextOverload(&name, &type, &value)) {
        InsertRow(name, TypeText(type), VariantText(value));
        // Frees the previous value before the same variant is handed out again to be filled.
        value.Clear();
    }
    return true;
}

bool CMonoConfigAdv::OnCommand(int id, int notifyCode) {
    QWidget* w = window();
    if (id == kAdvName && notifyCode == CBN_SELCHANGE) {
        QWidget* names = GetDlgItem(kAdvName);
        const std::string name = GetItemText(names, GetCurSel(names));
        // A name that is not in the table falls back to text.
        long type = 1;
        for (const NamedType& n : kOverloadNames)
            if (name == n.name) type = n.type;
        QWidget* types = GetDlgItem(kAdvType);
        // Looked up by its text, because this list is sorted as well. Choosing dwAutoCal selects
        // the unsigned type, choosing dwMaxLimit the text type.
        SetCurSel(types, FindStringExact(types, type == 4 ? kUnsignedText : kTextType));
        return true;
    }
    if (notifyCode != BN_CLICKED) return Dialog::OnCommand(id, notifyCode);
    QTreeWidget* list = ListOf(GetDlgItem(kAdvList));
    switch (id) {
    case kAdvAdd: {
        QWidget* names = GetDlgItem(kAdvName);
        QWidget* types = GetDlgItem(kAdvType);
        const int nameSel = GetCurSel(names), typeSel = GetCurSel(types);
        const std::string name = nameSel >= 0 ? GetItemText(names, nameSel) : std::string();
        const std::string typeText = typeSel >= 0 ? GetItemText(types, typeSel) : std::string();
        const std::string value = GetDlgItemText(w, kAdvValue);
        // Drops the rows that carry the chosen name, so the new entry replaces them instead of
        // standing beside them. Counting down keeps the indexes of the rows still to be visited
        // unchanged.
        for (int r = RowCount() - 1; list && r >= 0; --r)
            if (Row(r)[0] == name) delete list->takeTopLevelItem(r);
        // Needed for the sign check alone; the row keeps the value as it was typed.
        long number = 0;
        // An unsigned entry must be a whole number of 0 or more: the registry stores it as a DWORD.
        const bool valid = nameSel >= 0 && typeSel >= 0 && !value.empty() &&
                           (typeText != kUnsignedText || (ParseWhole(value, &number) && number >= 0));
        // For the unsigned type "-1" is refused and "0" is accepted. For the text type any value
        // that is not empty will do, such as "2.5".
        if (valid)
            InsertRow(name, typeText, value);
        else
            PromptService::messageBox(w, "Invalid Entry.  Please correct and try again", "Invalid Entry",
                                      MB_OK | MB_ICONERROR);
        return true;
    }
    case kAdvRemove: {
        if (!list) return true;
        // Rows go one by one from the top, so the last one deleted sat at (highest - deleted + 1).
        int highest = -1, deleted = 0;
        // Goes from the bottom up so that taking a row out does not move those still to be
        // checked. Taking an item hands its ownership back, hence the delete.
        for (int r = RowCount() - 1; r >= 0; --r)
            if (list->topLevelItem(r)->isSelected()) {
                delete list->takeTopLevelItem(r);
                if (highest < 0) highest = r;
                ++deleted;
            }
        // With rows 2 and 3 of five deleted, highest is 3 and deleted is 2, which gives 2, the
        // place where the old row 4 now stands. Nothing selected gives -1.
        const int last = deleted ? highest - deleted + 1 : -1;
        list->clearSelection();
        if (last >= 0 && RowCount() > 0) {
            // Selecting the row that moved up lets Remove be pressed repeatedly. After the bottom
            // row is deleted no row has that index, and the selection goes to row 0.
            QTreeWidgetItem* next = list->topLevelItem(last < RowCount() ? last : 0);
            next->setSelected(true);
            list->setCurrentItem(next);
        }
        return true;
    }
    case kAdvClear:
        // Empties the table on screen after a Yes; the driver's overloads go when OK is pressed.
        if (PromptService::messageBox(w, "Are You Sure?", "Clearing All Entries",
                                      MB_YESNO | MB_ICONWARNING) == IDYES &&
            list)
            list->clear();
        return true;
    default:
        return Dialog::OnCommand(id, notifyCode);
    }
}

// Replaces the driver's whole set of overloads by the rows shown, then saves. The dialog closes
// only if the save succeeds or there is no driver.
void CMonoConfigAdv::OnOK() {
    CMonoWork* d = driver_ ? driver_() : nullptr;
    if (d) {
        HRESULT hr = E_FAIL;
        try {
            // Clearing first is what makes removed rows disappear from the driver; adding alone
            // would leave them there.
            d->ClearOverloads();
            for (int r = 0; r < RowCount(); ++r) {
                const auto row = Row(r);
                // The row holds no type number, so it is recovered from the text; a row without
                // that word is stored as text.
                const long type = row[1].find("Unsigned") != std::string::npos ? 4 : 1;
                // The value is passed on as a string for both types, so an unsigned entry also
                // reaches AddOverload as text.
                CComBSTR text(qor::com::Utf8ToUtf16(row[2]).c_str());
                CComVariant value(text);
                d->AddOverload(row[0], type, value, 0);
            }
            hr = d->Save();
        } catch (const std::exception&) {
        }
        if (FAILED(hr)) {
            PromptService::messageBox(window(), "The configuration could not be saved.", "",
                                      MB_OK | MB_ICONEXCLAMATION);
            return;
        }
    }
    EndDialog(IDOK);
}

} // namespace zqmono
