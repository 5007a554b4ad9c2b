// Files and configuration through the control: Save, Load, SaveConfig, loadConfig, the script's
// configuration slots in "ScriptParam.ini" (SetConfigParam, GetConfigParam) and SetScriptPath.

#include "files.h"

#include <optional>
#include <string>
#include <vector>

#include "qor/dataobject/kinds.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "qor/ui/app.h"
#include "qor/ui/message.h"

namespace qor::automation {

using os::IEquals;

namespace {

// Moves data and settings between files on disk and the kernel's objects. Load and Save turn a
// script's file name into a native path, then offer it to the registered file filters, first by
// extension and then regardless of it. SaveConfig and loadConfig write and read one recorder
// object's ini, with an optional file prompt and setup dialog. SetConfigParam keeps a table of
// slots in an ini, keyed by the path that SetScriptPath stored, so that path has to be set first.
// Failures inside the Framed bodies leave by exception or by an early return.
std::string ExtensionOf(const std::string& file) {
    const auto slash = file.find_last_of("/\\");
    const auto dot = file.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return file.substr(dot);
}

// The "FileManager" filters in registration order.
std::vector<IQorFileFilter*> Filters(IHostKernel* k) {
    // Registrations are asked for by index until the kernel reports a failure, which marks the end
    // of the list; the limit of 1000 bounds the loop should that never happen. An index that
    // succeeds without an object is skipped. The cast is unchecked, so whatever is registered
    // under "FileManager" has to be a file filter.
    std::vector<IQorFileFilter*> filters;
    const char* value = nullptr;
    for (std::int32_t i = 0; i < 1000; ++i) {
        IQorObject* o = nullptr;
        if (Failed(k->GetRegistration("FileManager", &value, i, nullptr, &o, nullptr, nullptr, nullptr)))
            break;
        if (o) filters.push_back(static_cast<IQorFileFilter*>(o));
    }
    return filters;
}

// Asks a filter for its extension, given the objects to be written, or nullptr and 0 when reading.
// A failure or a null text becomes an empty string, which matches no extension because both
// callers compare only non-empty ones.
std::string ExtensionOf(IQorFileFilter* f, IQorObject** data, std::int32_t count, std::int32_t dims) {
    const char* ext = nullptr;
    if (Failed(f->GetFilterInfo(nullptr, nullptr, &ext, data, count, dims, dims)) || !ext) return {};
    return ext;
}

// Clears the first two info words of an object that has just been read from or written to a file.
// An object whose info cannot be queried is left as it is, and the caller is not told.
void MarkSaved(IHostKernel* k, IQorObject* o) {
    InfoBlock* info = nullptr;
    if (Succeeded(o->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr)) && info)
        info->words[0] = info->words[1] = 0;
    (void)k;
}

// A file choice on the window thread, the kernel lock left meanwhile; empty when cancelled.
std::string ChooseFile(CQorActiveXCtrl& c, bool save) {
    ui::Prompt p;
    p.kind = save ? ui::Prompt::FileSave : ui::Prompt::FileOpen;
    p.text = "Routine (*.ini)|*.ini||";
    p.caption = save ? "Save" : "Open";
    // Starts as a cancel, so a prompt that never got to run counts as cancelled too.
    int answer = ui::IDCANCEL;
    c.OnWindowThread([&] { answer = ui::PathPrompt(nullptr, p); });
    if (answer != ui::IDOK || p.path.empty() || c.CancelledByExit()) return {};
    std::string path = os::FindPath(p.path);
    // Only a name to save gets the default extension: "setup" becomes "setup.ini", while
    // "setup.txt" stays. A name to open is taken as chosen.
    if (save && ExtensionOf(path).empty()) path += ".ini";
    return path;
}

} // namespace

// Throws instead of returning an empty path, so a caller cannot go on with a refused name by
// mistake. The callers here run it inside a Framed body, and a new caller needs something that
// catches MethodError as well.
std::string ScriptFileName(const std::string& name, os::ScriptUse use) {
    std::string why;
    const std::optional<std::string> path = os::ScriptPath(name, use, &why);
    if (!path) throw MethodError{"Path refused: " + why, -1};
    return *path;
}

bool ReadWithFilters(CQorActiveXCtrl& c, const std::string& file, std::vector<IQorObject*>* objects) {
    if (file.empty()) {
        c.SetError("FileName is empty");
        return false;
    }
    const std::string path = ScriptFileName(file, os::ScriptUse::Read);
    if (!os::FileExists(path)) {
        c.SetError("File does not exist");
        return false;
    }
    const std::string ext = ExtensionOf(path);
    const std::vector<IQorFileFilter*> filters = Filters(c.K());
    bool read = false;
    // A read counts only when the call succeeds and gives a list with at least one object. The
    // output vector is replaced only then, so a failed try leaves the result of an earlier filter
    // in place.
    auto tryRead = [&](IQorFileFilter* f) {
        std::int32_t wrong = 0, count = 0;
        IQorObject** list = nullptr;
        if (Failed(f->ReadFile(path.c_str(), &wrong, &list, &count)) || !list || count <= 0) return false;
        objects->assign(list, list + count);
        read = true;
        return true;
    };
    for (IQorFileFilter* f : filters)
        if (!ext.empty() && IEquals(ExtensionOf(f, nullptr, 0, 1), ext)) tryRead(f);
    // The second pass offers the file to every filter, including those that already failed on its
    // extension, so a file with a foreign or missing extension can still be read.
    if (!read)
        for (IQorFileFilter* f : filters)
            if (tryRead(f)) break;
    if (!read) c.SetError("No filter available for this format");
    return read;
}

// Writes one object, or the collected id list when ID is 0, through the first filter that
// succeeds. The name is resolved before the list is touched, so a refused name leaves the list
// intact for another try.
HRESULT CQorActiveXCtrl::Save(LONG ID, BSTR pFileName, BSTR pFormat, LONG* pResult) {
    const std::string file = Text(pFileName), format = Text(pFormat);
    *pResult = Framed("Save", -1, [&](LONG& r) {
        if (file.empty()) throw MethodError{"FileName is Empty", -1};
        const std::string path = ScriptFileName(file, os::ScriptUse::Change);
        // The format is expected without its dot: "txt" gives ".txt", in the form that ExtensionOf
        // returns. Without a format the extension of the script's file name decides.
        const std::string wanted = format.empty() ? ExtensionOf(file) : "." + format;
        std::vector<IQorObject*> data;
        if (ID != 0) {
            if (IQorObject* o = DataOf(ID)) data.push_back(o);
        } else {
            // The list is used up here, even if the save fails further down. The clear after the
            // move makes it surely empty, since a moved-from vector only promises a valid state.
            const std::vector<std::int32_t> ids = std::move(idList_);
            idList_.clear();
            for (std::int32_t id : ids) {
                IQorObject* o = DataOf(id);
                // One id without data drops the whole set, so the save fails below instead of
                // writing a file with some of the objects left out.
                if (!o) {
                    data.clear();
                    break;
                }
                data.push_back(o);
            }
        }
        if (data.empty()) throw MethodError{"Could not save Spectrum", -1};
        // The dimensions of the first object stand for the whole set when filters are asked for
        // their extension. The cast requires that the ids refer to data matrices.
        std::int32_t dims = 0;
        static_cast<IQorDataMatrix*>(data[0])->GetDimensions(&dims, nullptr, nullptr, 0, nullptr);
        const auto count = static_cast<std::int32_t>(data.size());
        const std::vector<IQorFileFilter*> filters = Filters(K());
        bool written = false;
        // Once a filter has written, the flag keeps the rest from writing over the same path. If
        // no filter of the wanted extension succeeds, the next loop tries them all in registration
        // order.
        for (IQorFileFilter* f : filters)
            if (!written && !wanted.empty() && IEquals(ExtensionOf(f, data.data(), 1, dims), wanted))
                written = Succeeded(f->WriteFile(path.c_str(), data.data(), count));
        for (IQorFileFilter* f : filters)
            if (!written) written = Succeeded(f->WriteFile(path.c_str(), data.data(), count));
        if (!written) throw MethodError{"Could not save Spectrum", -1};
        // Reached only after a successful write, so objects keep their old file name and info
        // words when saving fails.
        for (IQorObject* o : data) {
            K()->SetObjectInfo(o, "datamatrix", nullptr, nullptr, nullptr, path.c_str(), nullptr);
            MarkSaved(K(), o);
        }
        r = 0;
    });
    return S_OK;
}

HRESULT CQorActiveXCtrl::Load(BSTR pFileName, LONG* pResult) {
    const std::string file = Text(pFileName);
    *pResult = Framed("Load", -1, [&](LONG& r) {
        std::vector<IQorObject*> objects;
        // The error text is already set by ReadWithFilters, so this return only leaves r as it
        // was.
        if (!ReadWithFilters(*this, file, &objects)) return;
        // Only the first object's id goes back to the script, even if the file held several. Index
        // 0 is valid because a read without objects counts as failed. The id stays -1 if the
        // kernel does not fill it in.
        std::int32_t id = -1;
        K()->GetObjectInfo(objects[0], &id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        MarkSaved(K(), objects[0]);
        r = id;
    });
    return S_OK;
}

HRESULT CQorActiveXCtrl::SaveConfig(BSTR IniName, LONG ShowDialog, LONG* pResult) {
    const std::string ini = Text(IniName);
    *pResult = Framed("SaveConfig", 0, [&](LONG& r) {
        // The script's name is checked before any dialog opens, so a refused name fails at once
        // and not after the user has worked through the setup.
        const std::string named = ini.empty() ? std::string() : ScriptFileName(ini, os::ScriptUse::Change);
        if (ShowDialog == 1) RunSetupDialog(*this);
        const std::string file = ini.empty() ? ChooseFile(*this, true) : named;
        if (file.empty()) {
            r = -1;
            return;
        }
        // loadConfig looks up the same name, spelled the same way. The two strings have to stay
        // equal, or one method would write settings of an object that the other does not read.
        IQorObject* dispatcher = Find("Recorder.Dispather", "ActiveX");
        if (!dispatcher) return;
        static_cast<IQorRecorder*>(dispatcher)->Prepare(1, nullptr, nullptr, 0);
        K()->WriteIni(dispatcher, nullptr, nullptr, 0, 0, file.c_str(), nullptr);
    });
    return S_OK;
}

// ShowDialog selects the steps: 0 loads the file, 1 loads it and then opens the setup dialog, 2 or
// more opens the dialog alone, and a negative value does neither. A cancelled file choice gives -1
// and skips the dialog as well.
HRESULT CQorActiveXCtrl::loadConfig(BSTR IniName, LONG ShowDialog, LONG* pResult) {
    const std::string ini = Text(IniName);
    *pResult = Framed("LoadConfig", 0, [&](LONG& r) {
        if (ShowDialog == 0 || ShowDialog == 1) {
            const std::string file =
                ini.empty() ? ChooseFile(*this, false) : ScriptFileName(ini, os::ScriptUse::Read);
            if (file.empty()) {
                r = -1;
                return;
            }
            if (IQorObject* dispatcher = Find("Recorder.Dispather", "ActiveX")) {
                K()->ReadIni(dispatcher, nullptr, nullptr, 0, 0, file.c_str(), nullptr);
                dispatcher->Update(nullptr, nullptr, nullptr);
            }
        }
        if (ShowDialog >= 1) RunSetupDialog(*this);
    });
    return S_OK;
}

// ---- the script's configuration slots ---------------------------------------------------------

namespace {
// Serves twice: as the number of scripts the table can hold and as the length of each array stored
// for one script. Changing it changes both, and the length passed to ReadIni and WriteIni.
constexpr int kSlots = 20;

// The four columns of one script's slot; the same index in each describes one parameter.
// SetConfigParam fills indices 0 to 9 and leaves the others empty.
struct SlotTables {
    std::string names[kSlots], units[kSlots], values[kSlots], types[kSlots];
};

// The first 10 texts of an array argument; throws when it is not an array of at least 10.
std::vector<std::string> TenTexts(const VARIANT* v) {
    VariantList items;
    if (!ArrayElements(v, &items) || items.size() < 10) throw std::runtime_error("array");
    std::vector<std::string> out;
    for (std::size_t i = 0; i < 10; ++i) {
        // The conversion goes into a separate variant, so the script's own element keeps its type.
        // An element that cannot become text is stored as an empty one, which keeps the later
        // elements at their index.
        VARIANT s;
        VariantInit(&s);
        if (SUCCEEDED(VariantChangeType(&s, &items[i], 0, VT_BSTR)))
            out.push_back(Text(s.bstrVal));
        else
            out.push_back({});
        VariantClear(&s);
    }
    return out;
}

// Replaces the argument by a copy of its array whose elements 0..9 hold `texts`.
void PutTen(VARIANT* target, const std::string* texts) {
    // The result of ArrayElements is not needed: with no array the list is empty and ten new
    // elements are made. An array of 12 keeps its elements 10 and 11, copied so that they do not
    // depend on the array being replaced.
    VariantList items;
    ArrayElements(target, &items);
    std::vector<VARIANT> out;
    for (std::size_t i = 0; i < std::max<std::size_t>(items.size(), 10); ++i) {
        if (i < 10) {
            out.push_back(Bstr(texts[i]));
        } else {
            VARIANT copy;
            VariantInit(&copy);
            VariantCopy(&copy, &items[i]);
            out.push_back(copy);
        }
    }
    // A script variable passed by reference arrives as a variant pointing to another variant.
    // Writing to the inner one is what makes the new array visible in the script.
    VARIANT* t = target->vt == (VT_BYREF | VT_VARIANT) ? target->pvarVal : target;
    PutVariantArray(t, out);
}
} // namespace

// Finds the script's slot by its path, or takes the first empty one, stores the declared
// parameters there, may let the user edit them through the launcher, and copies the stored tables
// back into the script's arrays. Without a launcher nothing changes, including the result.
void CQorActiveXCtrl::DoSetConfigParam(const std::string& description, VARIANT* names, VARIANT* units,
                                       VARIANT* types, VARIANT* values, LONG showMode, LONG& result) {
    IHostKernel* k = K();
    IQorObject* launcher = Find("Commander.VBSLauncher");
    if (!launcher) return;
    const char* root = nullptr;
    k->GetStatus(STATUS_MODE, nullptr, nullptr, &root);
    const std::string file = os::JoinPath(root ? root : "", "ScriptParam.ini");
    std::string paths[kSlots], descriptions[kSlots];
    k->ReadIni(launcher, "ConfigPath", paths, PARAM_STRING, kSlots, file.c_str(), nullptr);
    k->ReadIni(launcher, "Description", descriptions, PARAM_STRING, kSlots, file.c_str(), nullptr);
    int own = -1, free = -1;
    for (int i = 0; i < kSlots; ++i) {
        if (paths[i] == scriptPath_) own = i;
        if (free < 0 && paths[i].empty()) free = i;
    }
    // These three are read before the first write, so an argument that is not an array of ten
    // throws while the ini is still unchanged. The values are read only for a new slot, because a
    // known script gets its stored ones.
    const std::vector<std::string> n = TenTexts(names), u = TenTexts(units), t = TenTexts(types);
    auto key = [](const char* base, int slot) { return std::string(base) + "_" + std::to_string(slot); };
    auto rw = [&](bool write, const char* base, int slot, std::string* texts) {
        const std::string name = key(base, slot);
        if (write)
            k->WriteIni(launcher, name.c_str(), texts, PARAM_STRING, kSlots, file.c_str(), nullptr);
        else
            k->ReadIni(launcher, name.c_str(), texts, PARAM_STRING, kSlots, file.c_str(), nullptr);
    };
    SlotTables s;
    int slot = -1;
    if (own >= 0) {
        slot = own, result = 1;
        // The seventh letter tells the keys apart: P, U, V, or else T for the type. A new key
        // would need a letter of its own at that place.
        for (const char* base : {"ConfigParam", "ConfigUnit", "ConfigValue", "ConfigType"})
            rw(false, base, slot,
               base[6] == 'P'   ? s.names
               : base[6] == 'U' ? s.units
               : base[6] == 'V' ? s.values
                                : s.types);
        descriptions[slot] = description;
        k->WriteIni(launcher, "Description", descriptions, PARAM_STRING, kSlots, file.c_str(), nullptr);
        for (int i = 0; i < 10; ++i)
            s.names[i] = n[static_cast<std::size_t>(i)], s.types[i] = t[static_cast<std::size_t>(i)],
            s.units[i] = u[static_cast<std::size_t>(i)];
        // Clears what an earlier declaration may have left beyond the ten, so no old row survives
        // in the rewritten tables.
        for (int i = 10; i < kSlots; ++i)
            s.names[i].clear(), s.types[i].clear(), s.units[i].clear();
        // ConfigValue is left out on purpose of the slot: values stored in an earlier run stay in
        // the file and reach the script through the read at the end.
        rw(true, "ConfigParam", slot, s.names);
        rw(true, "ConfigUnit", slot, s.units);
        rw(true, "ConfigType", slot, s.types);
        // A known script opens the launcher's command only for mode 1, a new one for any mode
        // below 2. Mode 0 therefore shows it just the first time, and mode 2 never.
        if (showMode == 1) {
            OnWindowThread([&] { static_cast<IQorCommander*>(launcher)->OnCommand(100, nullptr); });
            StopIfExiting();
        }
    } else if (free >= 0) {
        const std::vector<std::string> v = TenTexts(values);
        slot = free, result = 0;
        paths[slot] = scriptPath_;
        descriptions[slot] = description;
        for (int i = 0; i < 10; ++i) {
            s.names[i] = n[static_cast<std::size_t>(i)], s.values[i] = v[static_cast<std::size_t>(i)];
            s.units[i] = u[static_cast<std::size_t>(i)];
            std::string lower = t[static_cast<std::size_t>(i)];
            for (char& ch : lower)
                if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
            s.types[i] = lower;
        }
        k->WriteIni(launcher, "ConfigPath", paths, PARAM_STRING, kSlots, file.c_str(), nullptr);
        k->WriteIni(launcher, "Description", descriptions, PARAM_STRING, kSlots, file.c_str(), nullptr);
        rw(true, "ConfigParam", slot, s.names);
        rw(true, "ConfigUnit", slot, s.units);
        rw(true, "ConfigValue", slot, s.values);
        rw(true, "ConfigType", slot, s.types);
        if (showMode < 2) {
            OnWindowThread([&] { static_cast<IQorCommander*>(launcher)->OnCommand(100, nullptr); });
            StopIfExiting();
        }
    } else {
        // A full table: another script's slot is never overwritten.
        throw MethodError{"SetConfigParam\nNo free slot", -1};
    }
    // Reads the file again instead of using s, so changes stored while the launcher's command ran
    // reach the script too.
    SlotTables back;
    rw(false, "ConfigParam", slot, back.names);
    rw(false, "ConfigUnit", slot, back.units);
    rw(false, "ConfigValue", slot, back.values);
    rw(false, "ConfigType", slot, back.types);
    PutTen(names, back.names);
    PutTen(values, back.values);
    PutTen(types, back.types);
    PutTen(units, back.units);
}

HRESULT CQorActiveXCtrl::SetConfigParam(BSTR Description, VARIANT* pNames, VARIANT* pUnits, VARIANT* pTypes,
                                        VARIANT* pValues, LONG ShowMode, LONG* pResult) {
    const std::string description = Text(Description);
    *pResult = Framed("SetConfigParam", -1, [&](LONG& r) {
        DoSetConfigParam(description, pNames, pUnits, pTypes, pValues, ShowMode, r);
    });
    return S_OK;
}

HRESULT CQorActiveXCtrl::GetConfigParam(VARIANT* pNames, VARIANT* pUnits, VARIANT* pTypes, VARIANT* pValues,
                                        LONG* pResult) {
    try {
        for (VARIANT* v : {pNames, pUnits, pTypes, pValues}) {
            std::vector<VARIANT> items;
            for (int i = 0; i < 10; ++i)
                items.push_back(Bstr(""));
            PutVariantArray(v, items);
        }
    } catch (...) {
        // Catching everything keeps C++ exceptions from crossing the COM boundary; the script
        // learns of a failure through the error text, as the result is 0 either way.
        SetError("GetConfigParam");
    }
    *pResult = 0;
    return S_OK;
}

// The text is stored as given and compared exactly when SetConfigParam looks for the slot, so the
// same file written in different case counts as another script.
HRESULT CQorActiveXCtrl::SetScriptPath(BSTR pScriptPath, LONG* pResult) {
    scriptPath_ = Text(pScriptPath);
    *pResult = 0;
    return S_OK;
}

} // namespace qor::automation
