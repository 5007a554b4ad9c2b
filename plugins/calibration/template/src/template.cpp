// "Commander.Template": Exec, the template slots, ".tpl" files and the snapshot, the transfer to
// and from the acquisition objects, the current state and apply.

#include "template.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "calibration_common.h"
#include "qor/os/file.h"
#include "qor/os/file_name.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "qor/ui/message.h"

namespace qor::templates {

using calibration::Find;
using calibration::K;
using calibration::Lookup;
using calibration::ParamPtr;

namespace {

// A name that stays a file name inside its folder: no separators, no drive, no parent.
std::string SafeName(const std::string& name) {
    return qor::os::SafeFileName(name);
}

// Cuts at the last separator of either kind and then at the last dot, so "sets\run.v2.tpl" gives
// "run.v2".
std::string BaseName(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

// Empty when the kernel gives no unit; ShowTemplateDialog then leaves the view unit alone on
// cancel.
std::string ViewUnit() {
    const char* unit = nullptr;
    if (Failed(K()->GetViewUnit(&unit, nullptr)) || !unit) return {};
    return unit;
}

// The current position index of a motor; false when the kernel does not know it.
bool MotorIndex(const char* name, std::int32_t* index) {
    return Succeeded(K()->GetMotorPosition(name, nullptr, nullptr, index, 0, nullptr, nullptr, nullptr,
                                           nullptr, 0, nullptr));
}

// Decides which slot counts for the hole and the slit: with 1 to 9 positions the index in ti,
// otherwise the value in td. The reference is filled in before the count is tested, so a caller
// gets it even when the answer is false.
bool Indexed(const char* name, calibration::MotorRef* ref = nullptr) {
    calibration::MotorRef m = calibration::FindMotor(name);
    if (ref) *ref = m;
    const std::int32_t n = calibration::PositionCount(m);
    return n >= 1 && n <= 9;
}

} // namespace

// The fallback is used when the kernel gives no folder or an empty one. It must not be empty
// itself, because the last character is read without a check. The result ends with a separator, so
// a name can be appended directly.
std::string InstallFolder(const char* fallback) {
    const char* text = nullptr;
    std::string root = fallback;
    if (Succeeded(K()->GetStatus(STATUS_MODE, nullptr, nullptr, &text)) && text && *text) root = text;
    if (root.back() != '\\' && root.back() != '/') root += '/';
    return root;
}

// Makes each folder that is followed by a separator, from the outermost inwards: "a/b/c" makes "a"
// and "a/b" but not "a/b/c". The last part is taken for a file name or left to the caller. If the
// path has a backslash, only backslashes count as separators.
HResult MakeParentFolders(const std::string& path) {
    const bool backslashes = path.find('\\') != std::string::npos;
    const char separator = backslashes ? '\\' : '/';
    for (std::size_t at = path.find(separator); at != std::string::npos; at = path.find(separator, at + 1)) {
        // A leading separator has no folder name before it.
        if (at == 0) continue;
        const std::string native = os::NativePath(path.substr(0, at));
        if (native.empty() || os::FolderExists(native)) continue;
        // EEXIST is accepted because the folder may have appeared since the test above.
        if (::mkdir(native.c_str(), 0777) != 0 && errno != EEXIST) return kFail;
    }
    return kOk;
}

// Registration gives the kernel the addresses of the members, so the slots can be read and written
// by parameter name as well as through this class. The defaults are set first.
TemplateCommander::TemplateCommander() {
    td[5] = 200, td[6] = 200, td[7] = 520, td[8] = 500, td[9] = 600, td[10] = 1.0;
    ti[11] = 1;
    // These two slots mirror the acquisition's AutoExpo values and have no row in the dialog: rows
    // 21 and 22 there belong to extra motors, which use extraValue instead.
    td[21] = 0.1, td[22] = 5.0;
    // Bit 0x1000 is clear, so a new commander starts with the central position and not the range.
    ti[7] = 0x2001;
    IHostKernel* k = K();
    k->RegisterParam(this, "ParamTI", ti, PARAM_INT32, kSlots);
    k->RegisterParam(this, "ParamTD", td, PARAM_DOUBLE, kSlots);
    k->RegisterParam(this, "ParamTS", ts, PARAM_STRING, kSlots);
    k->RegisterParam(this, "ParamExtraName", &extraName, PARAM_STRING | PARAM_ARRAY, 1);
    k->RegisterParam(this, "ParamExtraType", &extraType, PARAM_UINT32 | PARAM_ARRAY, 1);
    k->RegisterParam(this, "ParamExtraValue", &extraValue, PARAM_DOUBLE | PARAM_ARRAY, 1);
}

// Opens a new template without a caller's path. The result is kOk even when the user cancels,
// unlike Exec, which passes the dialog's result on.
HResult TemplateCommander::OnCommand(std::int32_t, const char**) {
    ShowTemplateDialog(nullptr, Mode::New);
    return kOk;
}

// The Word arguments carry pointers whose type depends on the command. Show and New take a
// std::string that may be null and receives the path on OK; Load, Save, Current and Apply take a C
// string path; PutParam and GetParam take a pointer to the index and one to the value.
HResult TemplateCommander::Exec(const char* command, Word, Word second, Word third) {
    if (!command) return kOk;
    const auto is = [&](const char* name) { return os::IEquals(command, name); };
    if (is("Show")) return ShowTemplateDialog(reinterpret_cast<std::string*>(second), Mode::Current);
    if (is("New")) return ShowTemplateDialog(reinterpret_cast<std::string*>(second), Mode::New);
    const bool known =
        is("Load") || is("Save") || is("Current") || is("Apply") || is("PutParam") || is("GetParam");
    // A null or unknown command is answered with kOk and its arguments are not touched, so the
    // null test below concerns known commands only.
    if (!known) return kOk;
    if (!second) return kFail;
    if (is("PutParam") || is("GetParam")) {
        if (!third) return kFail;
        const std::int32_t index = *reinterpret_cast<const std::int32_t*>(second);
        return is("PutParam") ? PutParam(index, third) : GetParam(index, third);
    }
    const std::string path = reinterpret_cast<const char*>(second);
    if (is("Load")) {
        LoadSaveObjects(FileOp::Load, path, true);
    } else if (is("Save")) {
        LoadSaveObjects(FileOp::Save, path, true);
    } else if (is("Current")) {
        // Fills the slots from the instrument first, so the file written next holds the present
        // state.
        ReadCurrentState();
        LoadSaveObjects(FileOp::Save, path, true);
    } else {
        // Loading fills the slots and the other objects; the instrument itself changes only
        // through ApplyTemplate.
        LoadSaveObjects(FileOp::Load, path, true);
        ApplyTemplate();
    }
    return kOk;
}

// The index fixes the type behind the value pointer: int32 for 0 to 4, 11 to 15, 19, 20 and 24,
// double for 5 to 10, 21 and 22, std::string for 16 to 18 and 25. Up to 22 it is also the slot
// number. Index 23 and anything out of range are ignored with kOk.
HResult TemplateCommander::PutParam(std::int32_t index, Word value) {
    if (index < 0 || index > 25 || index == 23) return kOk;
    if (index == 24) {
        // Bit 0 is forced on: 0x1000 is stored as 0x1001.
        ti[7] = *reinterpret_cast<const std::int32_t*>(value) | 1;
    } else if (index == 25) {
        templateFolder = *reinterpret_cast<const std::string*>(value);
    } else if (index >= 16 && index <= 18) {
        ts[index] = *reinterpret_cast<const std::string*>(value);
    } else if (index == 5 || index == 6) {
        td[index] = *reinterpret_cast<const double*>(value);
        calibration::MotorRef m;
        // ApplyTemplate reads ti for a motor with few positions, so the value is turned into an
        // index as well; with td alone the new setting would not take effect.
        if (Indexed(index == 5 ? "Hole" : "Slit", &m))
            m.controller->ValueToIndex(m.channel, td[index], &ti[index]);
    } else if ((index >= 7 && index <= 10) || index == 21 || index == 22) {
        td[index] = *reinterpret_cast<const double*>(value);
    } else {
        ti[index] = *reinterpret_cast<const std::int32_t*>(value);
    }
    return kOk;
}

// The counterpart of PutParam, with the same index and type rules; here the value pointer is
// written to.
HResult TemplateCommander::GetParam(std::int32_t index, Word value) {
    if (index < 0 || index > 25 || index == 23) return kOk;
    if (index == 24) {
        *reinterpret_cast<std::int32_t*>(value) = ti[7];
    } else if (index == 25) {
        *reinterpret_cast<std::string*>(value) = templateFolder;
    } else if (index >= 16 && index <= 18) {
        *reinterpret_cast<std::string*>(value) = ts[index];
    } else if (index == 5 || index == 6) {
        calibration::MotorRef m;
        // The dialog changes only the index of such a motor, so the value is refreshed from it
        // before it is returned.
        if (Indexed(index == 5 ? "Hole" : "Slit", &m))
            m.controller->IndexToValue(m.channel, ti[index], &td[index]);
        *reinterpret_cast<double*>(value) = td[index];
    } else if ((index >= 7 && index <= 10) || index == 21 || index == 22) {
        *reinterpret_cast<double*>(value) = td[index];
    } else {
        *reinterpret_cast<std::int32_t*>(value) = ti[index];
    }
    return kOk;
}

// ---- files -------------------------------------------------------------------------------------------

HResult TemplateCommander::LoadSaveObjects(FileOp op, const std::string& path, bool makeCurrent) {
    // A template file holds the parameters of all these objects together, this commander's slots
    // among them. An object that is not present is skipped.
    IQorObject* objects[5] = {Lookup("Commander.Acquisition"), Find("Source.Multi", "Main"),
                              Find("Trigger.CustomParam"), Lookup("Controller.OldDepth"),
                              Lookup("Commander.Template")};
    const std::string file = os::NativePath(path);
    for (IQorObject* o : objects) {
        if (!o) continue;
        if (op == FileOp::Notify)
            K()->NotifyParamsChanged(o, 0, 0);
        else if (op == FileOp::Load)
            K()->ReadIni(o, nullptr, nullptr, 0, 1, file.c_str(), nullptr);
        else
            K()->WriteIni(o, nullptr, nullptr, 0, 1, file.c_str(), nullptr);
    }
    // The snapshot and the notification pass false, so that they do not replace the current
    // template. Setting the name after a load also makes the file's name win over the one stored
    // inside it.
    if (makeCurrent && !path.empty()) SetTemplateFile(path);
    return kOk;
}

// Keeps the path, the title, the Name row and the dialog caption in step. For "sets/quartz.tpl"
// the name is "quartz" and the caption "Template - quartz".
void TemplateCommander::SetTemplateFile(const std::string& path) {
    currentPath = path;
    fileTitle = BaseName(path);
    ts[18] = fileTitle;
    caption = "Template - " + fileTitle;
}

// A folder set from outside comes first; without one it is the folder of the current template, or
// a default folder under the installation while no template is current. The last kind of result
// may be empty, when the current path has no folder part.
std::string TemplateCommander::ResolveDialogFolder() {
    // Makes the last level only. The result is not looked at, since the folder usually exists
    // already.
    auto makeLast = [](const std::string& folder) {
        const std::string native = os::NativePath(folder);
        ::mkdir(native.c_str(), 0777);
    };
    if (!templateFolder.empty()) {
        dialogFolder = templateFolder;
        makeLast(dialogFolder);
    } else if (currentPath.empty()) {
        dialogFolder = InstallFolder("C:\\PROGRAMME\\OstrakZQ\\QorVeltrix\\") + "GoTemplate";
        makeLast(dialogFolder);
    } else {
        const std::size_t slash = currentPath.find_last_of("\\/");
        // Keeps the trailing separator, which the other two cases may lack; BrowseTemplateFile
        // adds one where it is missing.
        dialogFolder = slash == std::string::npos ? std::string() : currentPath.substr(0, slash + 1);
    }
    return dialogFolder;
}

// Returns 1 when a file was loaded or saved, 0 when the prompt was cancelled and kFail when the
// file cannot be made. With a set folder, saving skips the prompt and uses the Name row; loading
// prompts in every case.
HResult TemplateCommander::BrowseTemplateFile(bool load) {
    const std::string folder = ResolveDialogFolder();
    if (!load && !templateFolder.empty()) {
        MakeParentFolders(templateFolder);
        // The name is typed by the user, so it is reduced to a plain file name before it is joined
        // to the folder.
        const std::string name = SafeName(ts[18]);
        std::string path = templateFolder;
        path += "\\" + name + ".tpl";
        bool ok = false;
        if (!name.empty()) {
            // Appending nothing tests whether the file can be made and opened for writing, without
            // harming an existing one. The call returns an error, hence the negation.
            os::AppendOptions made;
            made.create = true;
            made.durable = false;
            ok = !os::AppendToFile(os::NativePath(path), {}, made);
        }
        if (ok) {
            LoadSaveObjects(FileOp::Save, path, true);
            return 1;
        }
        if (name.empty())
            K()->ReportError(nullptr, 0, "Template name is empty.", nullptr, nullptr, 2);
        else
            K()->ReportError(nullptr, 0, "Cannot create template <%s>", path.c_str(), nullptr, 2);
        return kFail;
    }
    std::string initial = folder;
    if (!initial.empty() && initial.back() != '\\' && initial.back() != '/') initial += "\\";
    const std::string chosen = AskFile(load, "Routine (*.tpl)|*.tpl||", initial + fileTitle + ".tpl");
    if (chosen.empty()) return 0;
    LoadSaveObjects(load ? FileOp::Load : FileOp::Save, chosen, true);
    return 1;
}

// Works directly on the live slots and objects, with a snapshot to go back to. OK applies the
// template and puts the current path in the caller's string; any other answer restores the
// snapshot and returns kFail.
HResult TemplateCommander::ShowTemplateDialog(std::string* path, Mode mode) {
    const char* temp = nullptr;
    K()->GetTempFile(&temp);
    const std::string snapshot = std::string(temp ? temp : "") + "\\GoTemplate.ini";
    // Taken before the caller's file is loaded, so that cancelling undoes the load as well as the
    // edits.
    LoadSaveObjects(FileOp::Save, snapshot, false);
    // In New mode the file only supplies starting values and does not become the current template.
    if (path) LoadSaveObjects(FileOp::Load, *path, mode == Mode::Current);
    // Kept because the dialog's Save and "..." buttons run TransferParameters(true), which sets
    // the view unit at once; cancelling has to put it back.
    const std::string unit = ViewUnit();
    if (mode == Mode::New) {
        ts[18].clear();
        caption = "Template";
    }
    const int answer = RunTemplateDialog(this);
    const std::string native = os::NativePath(snapshot);
    if (answer == ui::IDOK) {
        os::RemoveFile(native);
        ApplyTemplate();
        if (path) *path = currentPath;
        return kOk;
    }
    if (!unit.empty()) K()->SetViewUnit(unit.c_str(), 0);
    LoadSaveObjects(FileOp::Load, snapshot, true);
    os::RemoveFile(native);
    return kFail;
}

// ---- transfer, current state, apply ---------------------------------------------------------------

void TemplateCommander::TransferParameters(bool apply) {
    // One copy serves both directions, so each parameter is paired with its slot once. The casts
    // bridge the differing types, such as an unsigned parameter and a signed slot.
    auto between = [apply](auto& parameter, auto& slot) {
        using P = std::remove_reference_t<decltype(parameter)>;
        using S = std::remove_reference_t<decltype(slot)>;
        if (apply)
            parameter = static_cast<P>(slot);
        else
            slot = static_cast<S>(parameter);
    };
    // Each object is optional: without it, or without one of its parameters, the slots concerned
    // keep their values.
    if (IQorObject* acq = Find("Commander.Acquisition")) {
        if (double* expo = ParamPtr<double>(acq, "AccExpo", PARAM_DOUBLE)) between(expo[1], td[10]);
        if (auto* number = ParamPtr<std::uint32_t>(acq, "AccNumber", PARAM_UINT32))
            between(number[1], ti[11]);
        if (double* autoExpo = ParamPtr<double>(acq, "AutoExpo", PARAM_DOUBLE)) {
            between(autoExpo[1], td[21]);
            between(autoExpo[2], td[22]);
        }
        if (auto* mode = ParamPtr<std::uint32_t>(acq, "AcqMode", PARAM_UINT32)) {
            std::uint32_t& w = mode[1];
            if (apply) {
                // Clears just the bits owned by the template, 0x2, 0x100, 0x200, 0x400 and
                // 0x800000, and keeps the others. Without this a choice of "None" could not switch
                // anything off.
                w &= 0xFF7FF8FDu;
                if (ti[13] == 1)
                    w |= 0x2;
                else if (ti[13] == 2)
                    w |= 0x800002;
                else if (ti[13] != 0)
                    w |= 0x800000;
                if (ti[14]) w |= 0x400;
                if (ti[15] & 1) w |= 0x100;
                if (ti[15] & 2) w |= 0x200;
            } else {
                const bool multi = w & 0x2, single = w & 0x800000;
                // The reverse of the coding above: 0x2 gives 1, both bits give 2, 0x800000 alone
                // gives 3, neither gives 0.
                ti[13] = multi ? (single ? 2 : 1) : (single ? 3 : 0);
                ti[14] = (w & 0x400) ? 1 : 0;
                ti[15] = ((w & 0x100) ? 1 : 0) | ((w & 0x200) ? 2 : 0);
            }
        }
        // The map size is for display only and is never written back.
        if (!apply) {
            auto* axis = ParamPtr<std::vector<std::string>>(acq, "Axis", PARAM_STRING | PARAM_ARRAY);
            auto* size = ParamPtr<std::vector<std::uint32_t>>(acq, "Size", PARAM_UINT32 | PARAM_ARRAY);
            auto* use = ParamPtr<std::vector<std::uint32_t>>(acq, "Use", PARAM_UINT32 | PARAM_ARRAY);
            if (axis && size && use) {
                std::string letters, sizes;
                // The three lists run in parallel; the shortest one ends the loop.
                for (std::size_t i = 0; i < axis->size() && i < size->size() && i < use->size(); ++i) {
                    // Only axes with bit 0 set in Use are shown. X with 50 and Y with 20 points
                    // give "XY 50x20".
                    if (!((*use)[i] & 1)) continue;
                    if (!(*axis)[i].empty()) letters += (*axis)[i][0];
                    if (!sizes.empty()) sizes += "x";
                    sizes += std::to_string(static_cast<int>((*size)[i]));
                }
                ts[16] = letters + " " + sizes;
            }
        }
    }
    if (IQorObject* multi = Find("Source.Multi", "Main")) {
        if (double* params = ParamPtr<double>(multi, "MultiParams", PARAM_DOUBLE)) {
            between(params[0], td[8]);
            between(params[1], td[9]);
        }
        // The whole mode word is exchanged, so the range bit toggled in the dialog reaches the
        // object with it.
        if (auto* mode = ParamPtr<std::uint32_t>(multi, "MultiMode", PARAM_UINT32)) between(*mode, ti[7]);
    }
    if (IQorObject* custom = Find("Trigger.CustomParam")) {
        auto* names = ParamPtr<std::vector<std::string>>(custom, "CustomName", PARAM_STRING | PARAM_ARRAY);
        auto* values = ParamPtr<std::vector<std::string>>(custom, "Value", PARAM_STRING | PARAM_ARRAY);
        if (names && values) {
            // The size stands for "not found" and is at the same time the row where a new entry
            // goes.
            std::size_t row = names->size();
            for (std::size_t i = 0; i < names->size(); ++i)
                if (os::IEquals((*names)[i], "Remark")) {
                    row = i;
                    break;
                }
            // Also runs when reading, so the object gets its Remark entry then. With three names
            // and none of them Remark, row is 3 and the name list grows to four. A found name
            // whose value is missing gets an empty value in its own row.
            if (row >= names->size() || row >= values->size()) {
                if (names->size() <= row) names->resize(row + 1);
                (*names)[row] = "Remark";
                if (values->size() <= row) values->resize(row + 1);
                (*values)[row].clear();
            }
            between((*values)[row], ts[17]);
        }
    }
    // Only the apply direction is handled here; ReadCurrentState reads the unit back into ti[12].
    if (apply) K()->SetViewUnit(ti[12] ? "nm" : "1/cm", 0);
    if (IQorObject* response = Find("Corrector.Response")) {
        ti[20] &= 1;
        if (auto* mode = ParamPtr<std::uint32_t>(response, "Mode", PARAM_UINT32)) {
            if (apply)
                *mode = static_cast<std::uint32_t>(ti[20]);
            else
                ti[20] = static_cast<std::int32_t>(*mode);
        }
        // Masked again because reading may bring in other bits of Mode, and the choice has just
        // the entries 0 and 1.
        ti[20] &= 1;
    }
    TransferExtraMotors(apply);
}

// Commander.Halcyon owns the list of extra motors and exchanges it through Exec, with pointers to
// the direction and to the lists. Without it the three lists stay as they are.
void TemplateCommander::TransferExtraMotors(bool apply) {
    auto* halcyon = static_cast<IQorCommander*>(Lookup("Commander.Halcyon"));
    if (!halcyon) return;
    std::int32_t direction = apply ? 1 : 0;
    // The exchange structure takes signed numbers while extraType is unsigned, so a copy is passed
    // and taken back only when reading.
    std::vector<std::int32_t> kinds(extraType.begin(), extraType.end());
    ExecTemplateLists lists{&extraName, &extraValue, &kinds};
    halcyon->Exec("ExtraTemplate1", 0, reinterpret_cast<Word>(&direction), reinterpret_cast<Word>(&lists));
    if (!apply) extraType.assign(kinds.begin(), kinds.end());
    // The command may change the number of names; all three lists are brought to that length
    // because the loop indexes them together.
    extraValue.resize(extraName.size(), 0.0);
    extraType.resize(extraName.size(), 0u);
    for (std::size_t i = 0; i < extraName.size(); ++i) {
        // The motor is reached through its commutation: not switched, the motor is left alone (the
        // kernel has told the user why).
        if (extraType[i] != 0 &&
            Failed(K()->MoveMotor("SetActiveComm", extraType[i], nullptr, MOVE_START_NOW, 0)))
            continue;
        if (apply) {
            Unheeded(K(),
                     K()->MoveMotor(extraName[i].c_str(), extraValue[i], nullptr,
                                    MOVE_WAIT | MOVE_START_NOW | MOVE_KIND_INDEX, 0),
                     "a template's move, told by the kernel and in the run's log");
        } else {
            // Read into a local, so a failed read leaves the stored position unchanged.
            double value = extraValue[i];
            if (Succeeded(K()->GetMotorPosition(extraName[i].c_str(), &value, nullptr, nullptr,
                                                MOVE_KIND_INDEX, nullptr, nullptr, nullptr, nullptr, 0,
                                                nullptr)))
                extraValue[i] = value;
        }
    }
}

// Takes the parameters first, then the motor positions and the view unit. A motor the kernel does
// not know leaves its slot as it was, so an older value can remain there.
void TemplateCommander::ReadCurrentState() {
    TransferParameters(false);
    // The numbers are slots and row numbers of the dialog at once; ApplyTemplate uses the same
    // pairs.
    const std::pair<const char*, int> indexed[] = {
        {"Grating", 2}, {"Laser", 0}, {"Filter", 1}, {"Polarizer1", 3}, {"Polarizer2", 4}};
    for (const auto& [name, slot] : indexed) {
        std::int32_t index = 0;
        if (MotorIndex(name, &index)) ti[slot] = index;
    }
    double value = 0;
    const char* unit = nullptr;
    if (Succeeded(K()->GetMotorPosition("Spectro", &value, &unit, nullptr, MOVE_KIND_VALUE, nullptr, nullptr,
                                        nullptr, nullptr, 0, nullptr))) {
        // Stored before the conversion, because ConvertUnit works on the slot in place.
        td[7] = value;
        const std::string motorUnit = unit ? unit : "";
        K()->ConvertUnit(&td[7], motorUnit.c_str(), 1, 1, 0, 0, nullptr);
    }
    // Anything but nm, an unknown unit included, counts as 1/cm.
    ti[12] = os::IEquals(ViewUnit(), "nm") ? 1 : 0;
    for (const auto& [name, slot] : {std::pair<const char*, int>{"Hole", 5}, {"Slit", 6}}) {
        // Just one of the two slots is updated, the one that ApplyTemplate will read for this kind
        // of motor.
        if (Indexed(name)) {
            std::int32_t index = 0;
            if (MotorIndex(name, &index)) ti[slot] = index;
        } else if (calibration::MotorValue(name, &value)) {
            td[slot] = value;
        }
    }
    std::int32_t index = 0;
    if (MotorIndex("Objective", &index)) ti[19] = index;
}

// Parameters go first, then the notification, then the motors. Each move is independent, so one
// that fails does not hold up the next.
void TemplateCommander::ApplyTemplate() {
    // Each move a template makes is a history line (the run's log, the audit trail).
    constexpr std::uint32_t kLogged = MOVE_HISTORY;
    // A move refused or not confirmed is told by the kernel and stands in the run's log; the
    // template goes on with its other settings.
    constexpr const char* kTold = "a template's move, told by the kernel and in the run's log";
    TransferParameters(true);
    // TransferParameters writes through pointers into the objects, so the kernel is told
    // afterwards that their parameters have changed. No file is involved and the path stays empty.
    LoadSaveObjects(FileOp::Notify, {}, false);
    const std::pair<const char*, int> indexed[] = {
        {"Grating", 2}, {"Laser", 0}, {"Filter", 1}, {"Polarizer1", 3}, {"Polarizer2", 4}};
    for (const auto& [name, slot] : indexed) {
        std::int32_t index = 0;
        // A motor already at its position is not moved, and one the kernel does not know is passed
        // over.
        if (MotorIndex(name, &index) && index != ti[slot])
            Unheeded(K(),
                     K()->MoveMotor(name, ti[slot], nullptr, MOVE_KIND_INDEX | MOVE_START_NOW | kLogged, 0),
                     kTold);
    }
    // With the range in use, the central position is ignored and the spectrograph is not moved
    // here.
    if (!(ti[7] & 0x1000)) {
        double value = td[7];
        const char* unit = ti[12] ? "nm" : "1/cm";
        // A centre in 1/cm is a shift from the laser line, so it is converted to an absolute
        // wavelength. The laser is at 1e7 / 500 = 20000 1/cm for 500 nm; a shift of 520 leaves
        // 19480, which is 1e7 / 19480, about 513.35 nm. The laser comes from the template's slot
        // and not from the motor's present position.
        if (!ti[12]) {
            double laser = 0;
            if (calibration::MotorRef m = calibration::FindMotor("Laser"))
                if (Failed(m.controller->IndexToValue(m.channel, ti[0], &laser))) laser = 0;
            // Guards both divisions: no laser value, or a shift equal to the laser's own
            // wavenumber. In either case the number goes on unconverted in 1/cm.
            if (laser != 0 && 1e7 / laser - value != 0) {
                value = 1e7 / (1e7 / laser - value);
                unit = "nm";
            }
        }
        // A centre without a spectrograph to take it (or no number) is said, not dropped: the
        // next spectrum would be taken where the drive stands. (A centre out of the drive's
        // limits is refused with the kernel's own message.)
        const bool drive =
            Succeeded(K()->GetMotorPosition("Spectro", nullptr, nullptr, nullptr, MOVE_KIND_VALUE, nullptr,
                                            nullptr, nullptr, nullptr, 0, nullptr));
        if (!drive || !std::isfinite(value)) {
            // The message quotes the centre as it stands in the template, not the converted
            // wavelength.
            char text[200];
            std::snprintf(text, sizeof text,
                          "The central position %g %s cannot be set: the spectrograph does not take it.\n"
                          "The spectrum stays where the spectrograph stands.",
                          td[7], ti[12] ? "nm" : "1/cm");
            ui::PromptService::messageBox(nullptr, text, "Template", ui::MB_OK | ui::MB_ICONEXCLAMATION);
        } else {
            Unheeded(K(), K()->MoveMotor("Spectro", value, unit, MOVE_KIND_VALUE | kLogged, 0), kTold);
        }
    }
    for (const auto& [name, slot] : {std::pair<const char*, int>{"Hole", 5}, {"Slit", 6}}) {
        // A motor with few positions is moved by index and only if it stands elsewhere; any other
        // is sent to its value without a comparison.
        if (Indexed(name)) {
            std::int32_t index = 0;
            if (MotorIndex(name, &index) && index != ti[slot])
                Unheeded(
                    K(),
                    K()->MoveMotor(name, ti[slot], nullptr, MOVE_KIND_INDEX | MOVE_START_NOW | kLogged, 0),
                    kTold);
        } else {
            Unheeded(K(), K()->MoveMotor(name, td[slot], nullptr, MOVE_KIND_VALUE | kLogged, 0), kTold);
        }
    }
    std::int32_t index = 0;
    if (MotorIndex("Objective", &index) && index != ti[19])
        Unheeded(K(),
                 K()->MoveMotor("Objective", ti[19], nullptr, MOVE_KIND_INDEX | MOVE_START_NOW | kLogged, 0),
                 kTold);
}

} // namespace qor::templates
