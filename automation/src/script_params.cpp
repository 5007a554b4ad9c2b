// Script parameters and motor status through the control: SetScriptParamOptions,
// SetSingleScriptParam (the launcher's "ScriptParam.ini" or the control's internal table saved
// in "ScriptInternalParam.ini"), SetCustomSingleScriptParam, SetCustomScriptParamOptions and
// GetMotorStatus. The control's Invoke hands the Value of the two single-parameter methods over
// as the caller passed it, so that only a variable passed by reference receives a value.

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "control.h"
#include "qor/os/clock.h"
#include "qor/os/number_parser.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"

namespace qor::automation {

namespace {

constexpr int kScriptSlots = 20; // script slots of "ScriptParam.ini"
constexpr int kParams = 10;      // parameters a script has there (20 written, 10 read)
constexpr int kInternal = 100;   // slots and positions of the internal table
// Lies outside the real slots 0 to 19, so keys such as "ConfigParam_1000" never collide with those
// of a script that owns a slot.
constexpr int kNoSlot = 1000;    // the slot number used when every slot is taken

// root starts as null, so if the kernel supplies no directory the path is built from an empty one
// instead of a null pointer.
std::string IniPath(IHostKernel* k, const char* file) {
    const char* root = nullptr;
    k->GetStatus(STATUS_MODE, nullptr, nullptr, &root);
    return os::JoinPath(root ? root : "", file);
}

// The slot number becomes part of the ini key: "ConfigValue" and slot 3 give "ConfigValue_3".
std::string Key(const char* base, int slot) {
    return std::string(base) + "_" + std::to_string(slot);
}

// The type and value texts of a value; false (texts unchanged) for types without texts. For a
// variable passed by reference its own type decides.
bool ValueTexts(const VARIANT* v, std::string* type, std::string* value) {
    // Only one level of reference is followed. The variable's own type then selects the case
    // below.
    if (v && v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
    if (!v) return false;
    char buffer[64];
    // Six significant digits are kept, with a point as the decimal sign whatever the locale:
    // 0.123456789 becomes "0.123457" and 1234567 becomes "1.23457e+06". A stored float therefore
    // comes back rounded.
    auto general = [&](double d) {
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::general, 6);
        return std::string(buffer, r.ptr);
    };
    switch (v->vt) {
    case VT_I2:
        *type = "int", *value = std::to_string(static_cast<int>(v->iVal));
        return true;
    case VT_I4:
        *type = "int", *value = std::to_string(v->lVal);
        return true;
    case VT_R4:
        *type = "float", *value = general(static_cast<double>(v->fltVal));
        return true;
    case VT_R8:
        *type = "float", *value = general(v->dblVal);
        return true;
    case VT_BSTR:
        *type = "string", *value = Text(v->bstrVal);
        return true;
    default:
        return false;
    }
}

// A variable passed by reference receives a stored value, converted by its type text; a
// literal (or a reference to anything but a VARIANT) receives nothing.
QOR_NUMBER_PARSER_BEGIN
void Receive(VARIANT* v, const std::string& type, const std::string& value) {
    if (!v || v->vt != (VT_BYREF | VT_VARIANT) || !v->pvarVal) return;
    VARIANT* target = v->pvarVal;
    const char* first = value.data();
    const char* last = first + value.size();
    // from_chars accepts neither leading blanks nor a plus sign, so both are skipped first: " +5"
    // is read as 5.
    while (first < last && (*first == ' ' || *first == '\t'))
        ++first;
    if (first < last && *first == '+') ++first;
    if (type == "int") {
        std::int32_t i = 0;
        // Text that is no number, or one beyond 32 bits such as "3000000000", gives 0. Parsing
        // stops at the first character that does not fit, so "12.7" gives 12.
        if (std::from_chars(first, last, i).ec != std::errc()) i = 0;
        // Frees what the variable held, such as an earlier string, before its type is overwritten.
        // This happens inside each branch, so an unknown type text leaves the variable as it was.
        VariantClear(target);
        target->vt = VT_I4, target->lVal = i;
    } else if (type == "float") {
        double d = 0;
        if (std::from_chars(first, last, d).ec != std::errc()) d = 0;
        VariantClear(target);
        target->vt = VT_R8, target->dblVal = d;
    } else if (type == "string") {
        VariantClear(target);
        // The new string belongs to the caller's variable from here on, and its next VariantClear
        // frees it.
        target->vt = VT_BSTR, target->bstrVal = com::AllocBstr(value);
    }
}
QOR_NUMBER_PARSER_END

// The slot of the current script: the last whose path equals it, else the first free one
// (`fresh` set), else -1.
int SlotOf(const std::string* paths, int count, const std::string& script, bool* fresh) {
    // The whole list is searched before a free slot counts, because the script may stand behind a
    // gap. With paths A, empty, B, A the script A gets 3, and C gets 1 with fresh set.
    int own = -1, free = -1;
    for (int i = 0; i < count; ++i) {
        if (paths[i] == script) own = i;
        if (free < 0 && paths[i].empty()) free = i;
    }
    *fresh = own < 0 && free >= 0;
    return own >= 0 ? own : free;
}

} // namespace

HRESULT CQorActiveXCtrl::Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                VARIANT* result, EXCEPINFO* excep, UINT* argErr) {
    // Only a plain call of one of the two single-parameter methods, with four positional
    // arguments, is handled here. Whatever does not fit, including texts that are not strings or a
    // Mode that cannot become an integer, falls through to the general dispatch at the end.
    if ((id == 25 || id == 43) && params && params->cArgs == 4 && params->cNamedArgs == 0 &&
        (flags & DISPATCH_METHOD) && params->rgvarg) {
        // Arguments arrive last first: Mode, Value, the second text, the first text.
        VARIANT* a = params->rgvarg;
        // Script engines often pass variables as references to a VARIANT. The texts and Mode are
        // looked through, but a[1] goes on untouched: its copy still points to the caller's
        // variable, which is how Receive can write there.
        auto deref = [](VARIANT* v) {
            return v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal ? v->pvarVal : v;
        };
        VARIANT* first = deref(&a[3]);
        VARIANT* second = deref(&a[2]);
        LONG mode = 0;
        VARIANT m;
        VariantInit(&m);
        if (first->vt == VT_BSTR && second->vt == VT_BSTR &&
            SUCCEEDED(VariantChangeType(&m, deref(&a[0]), 0, VT_I4))) {
            mode = m.lVal;
            LONG r = 0;
            const HRESULT hr =
                id == 25 ? SetSingleScriptParam(first->bstrVal, second->bstrVal, a[1], mode, &r)
                         : SetCustomSingleScriptParam(first->bstrVal, second->bstrVal, a[1], mode, &r);
            // A caller that drops the return value passes no result, so it is filled only when
            // present.
            if (result) {
                VariantInit(result);
                result->vt = VT_I4, result->lVal = r;
            }
            return hr;
        }
    }
    return IDispatchImpl<CQorActiveXCtrl, _DQorActiveX>::Invoke(id, riid, lcid, flags, params, result, excep,
                                                                argErr);
}

// Registers the current script and its description in "ScriptParam.ini" and, depending on Mode,
// has the launcher open its parameter window. The method itself returns S_OK; failures show up in
// *pResult.
HRESULT CQorActiveXCtrl::SetScriptParamOptions(BSTR Description, LONG Mode, LONG* pResult) {
    const std::string description = Text(Description);
    *pResult = Framed("SetScriptParam", 0, [&](LONG& r) {
        IHostKernel* k = K();
        IQorObject* launcher = LookupName("Commander.VBSLauncher");
        if (!launcher) {
            r = -1; // nobody would show the window
            return;
        }
        const std::string file = IniPath(k, "ScriptParam.ini");
        std::string paths[kScriptSlots], descriptions[kScriptSlots];
        std::uint32_t show[kScriptSlots] = {};
        // The three lists are read in full because each write puts back all twenty entries.
        // Without the read, a write would wipe the entries of other scripts.
        k->ReadIni(launcher, "ConfigPath", paths, PARAM_STRING, kScriptSlots, file.c_str(), nullptr);
        k->ReadIni(launcher, "Description", descriptions, PARAM_STRING, kScriptSlots, file.c_str(), nullptr);
        k->ReadIni(launcher, "ShowConfig", show, PARAM_UINT32, kScriptSlots, file.c_str(), nullptr);
        bool fresh = false;
        const int slot = SlotOf(paths, kScriptSlots, scriptPath_, &fresh);
        if (slot < 0) throw MethodError{"SetScriptParamOptions\nNo free slot", -1}; // every slot is another's
        auto write = [&](const char* name, void* values, std::uint32_t type) {
            k->WriteIni(launcher, name, values, type, kScriptSlots, file.c_str(), nullptr);
        };
        // Sets the launcher's flag to 1 and blocks until something else changes it. WaitStep runs
        // between the looks at the flag, and a launcher without the flag is not waited for.
        auto openByRequest = [&] {
            auto* launch = Param<std::uint32_t>(launcher, "LaunchConfig", PARAM_UINT32);
            if (!launch) return;
            *launch = 1;
            while (*launch == 1)
                WaitStep();
        };
        if (!fresh) {
            // A changed description makes the new Mode count. With the same description the stored
            // setting wins: a script that passes Mode 1 while 2 is stored gets no window.
            if (descriptions[slot] != description) {
                descriptions[slot] = description;
                write("Description", descriptions, PARAM_STRING);
                show[slot] = static_cast<std::uint32_t>(Mode);
                write("ShowConfig", show, PARAM_UINT32);
                if (Mode < 2) openByRequest();
            } else {
                write("ShowConfig", show, PARAM_UINT32);
                // Here only a stored 1 opens the window, whereas the other branches open it for
                // each Mode below 2, so 0 opens it once and then stays quiet.
                if (show[slot] == 1) openByRequest();
            }
        } else {
            // A first-time script claims its free slot by writing its path. All three lists are in
            // the file before the launcher is told to act, so it can find the new entry there.
            paths[slot] = scriptPath_;
            write("ConfigPath", paths, PARAM_STRING);
            descriptions[slot] = description;
            write("Description", descriptions, PARAM_STRING);
            show[slot] = static_cast<std::uint32_t>(Mode);
            write("ShowConfig", show, PARAM_UINT32);
            if (Mode < 2) {
                // The command is sent through OnWindowThread, as windows belong to that thread.
                // The cast relies on the object found under this name being a commander.
                OnWindowThread([&] { static_cast<IQorCommander*>(launcher)->OnCommand(100, nullptr); });
                StopIfExiting();
            }
        }
        r = 0;
    });
    return S_OK;
}

// Mode picks the store and the action. Below 2 the launcher's file is used: an existing parameter
// is read back, or overwritten when Mode is 1, and a new one is stored. From 2 on the internal
// table is used: 2 stores, 3 reads, 4 loads the table from its file, 5 saves it and 6 removes a
// name. The table modes 2, 3 and 6 touch no file. Unit is used only when a parameter is written to
// the launcher's file.
HRESULT CQorActiveXCtrl::SetSingleScriptParam(BSTR Name, BSTR Unit, VARIANT Value, LONG Mode, LONG* pResult) {
    const std::string name = Text(Name), unit = Text(Unit);
    *pResult = Framed("SetSingleScriptParam", 0, [&](LONG& r) {
        IHostKernel* k = K();
        r = 0;
        if (Mode < 2) {
            IQorObject* launcher = LookupName("Commander.VBSLauncher");
            if (!launcher) throw MethodError{"SetSingleScriptParam\nNo launcher", -1};
            const std::string file = IniPath(k, "ScriptParam.ini");
            std::string paths[kScriptSlots];
            k->ReadIni(launcher, "ConfigPath", paths, PARAM_STRING, kScriptSlots, file.c_str(), nullptr);
            bool fresh = false;
            int slot = SlotOf(paths, kScriptSlots, scriptPath_, &fresh);
            if (slot < 0) slot = kNoSlot; // read and written under 1000, no slot claimed
            std::string names[kScriptSlots], units[kScriptSlots], values[kScriptSlots], types[kScriptSlots];
            std::string* lists[4] = {names, units, values, types};
            const char* bases[4] = {"ConfigParam", "ConfigUnit", "ConfigValue", "ConfigType"};
            // The lists have room for twenty entries but only ten are read, so places 10 to 19
            // stay empty here.
            for (int i = 0; i < 4; ++i)
                k->ReadIni(launcher, Key(bases[i], slot).c_str(), lists[i], PARAM_STRING, kParams,
                           file.c_str(), nullptr);
            int position = -1;
            bool found = false;
            if (fresh) {
                // A free slot may still have keys left from a former owner. Clearing what was just
                // read lets the new script start with an empty set at position 0.
                for (std::string* list : lists)
                    for (int i = 0; i < kScriptSlots; ++i)
                        list[i].clear();
                paths[slot] = scriptPath_;
                position = 0;
            } else {
                // A name match anywhere goes before a free place, so this loop has to finish
                // first. With names "a", empty, "b", the name "b" takes position 2 and "c" takes
                // position 1.
                for (int i = 0; i < kParams; ++i)
                    if (names[i] == name) position = i, found = true;
                if (!found)
                    for (int i = 0; i < kParams && position < 0; ++i)
                        if (names[i].empty()) position = i;
                if (position < 0) // a script holds ten parameters here
                    throw MethodError{"SetSingleScriptParam\nNo free parameter place", -1};
            }
            // A known parameter is handed back with result 1 and nothing is written. A script can
            // thus pass its default each time with Mode 0: the first call stores it with result 0,
            // later calls return the stored value.
            if (found && Mode != 1) {
                r = 1;
                Receive(&Value, types[position], values[position]);
                return;
            }
            // The result is ignored: a Value of a type without texts keeps the type and value
            // texts already at this position, while name and unit are still set.
            ValueTexts(&Value, &types[position], &values[position]);
            names[position] = name, units[position] = unit;
            // The write below covers twenty entries, so the places beyond the ten usable ones are
            // emptied first.
            for (std::string* list : lists)
                for (int i = kParams; i < kScriptSlots; ++i)
                    list[i].clear();
            // Under slot 1000 this list goes back without the script's path in it; only the
            // parameter keys ending in "_1000" carry its data.
            k->WriteIni(launcher, "ConfigPath", paths, PARAM_STRING, kScriptSlots, file.c_str(), nullptr);
            for (int i = 0; i < 4; ++i)
                k->WriteIni(launcher, Key(bases[i], slot).c_str(), lists[i], PARAM_STRING, kScriptSlots,
                            file.c_str(), nullptr);
            return;
        }
        if (Mode > 6) return;
        // The four tables are sized together on first use. The code below indexes them up to 99
        // and hands their data to the kernel as 100 entries, so none may be shorter.
        if (internalPaths_.empty()) {
            internalPaths_.resize(kInternal), internalNames_.resize(kInternal);
            internalValues_.resize(kInternal), internalTypes_.resize(kInternal);
        }
        // Gives the place holding the name, else the first empty one, else -1 when all hundred are
        // taken. Callers must test for -1 before indexing.
        auto positionOf = [&]() {
            int p = -1;
            for (int i = 0; i < kInternal; ++i)
                if (internalNames_[static_cast<std::size_t>(i)] == name) p = i;
            for (int i = 0; i < kInternal && p < 0; ++i)
                if (internalNames_[static_cast<std::size_t>(i)].empty()) p = i;
            return p;
        };
        IQorObject* launcher = nullptr;
        std::string file;
        // Only loading and saving need the launcher and the file, so the other table modes work
        // without a launcher.
        if (Mode == 4 || Mode == 5) {
            launcher = LookupName("Commander.VBSLauncher");
            if (!launcher) throw MethodError{"SetSingleScriptParam\nNo launcher", -1};
            file = IniPath(k, "ScriptInternalParam.ini");
        }
        // Names, values and types run in parallel, with one index for a parameter in all three.
        // Both arrays keep the same order, since load and save pair them by index. The internal
        // table has no units.
        const char* bases[3] = {"ConfigParam", "ConfigValue", "ConfigType"};
        std::vector<std::string>* tables[3] = {&internalNames_, &internalValues_, &internalTypes_};
        switch (Mode) {
        case 2: {
            const int p = positionOf();
            if (p < 0) throw MethodError{"SetSingleScriptParam\nNo free parameter place", -1};
            const auto i = static_cast<std::size_t>(p);
            ValueTexts(&Value, &internalTypes_[i], &internalValues_[i]);
            internalNames_[i] = name;
            return;
        }
        case 3: {
            // Set before the lookup, so 1 does not tell whether the name was stored. A free place
            // with an empty type text makes Receive leave the variable alone.
            r = 1;
            const int p = positionOf();
            if (p >= 0)
                Receive(&Value, internalTypes_[static_cast<std::size_t>(p)],
                        internalValues_[static_cast<std::size_t>(p)]);
            return;
        }
        case 4: {
            k->ReadIni(launcher, "ConfigPath", internalPaths_.data(), PARAM_STRING, kInternal, file.c_str(),
                       nullptr);
            bool fresh = false;
            const int slot = SlotOf(internalPaths_.data(), kInternal, scriptPath_, &fresh);
            // Kept for a later save with Mode 5. It is stored before the check, so a failed load
            // also blocks saving under the slot of an earlier one.
            internalSlot_ = slot;
            if (slot < 0) throw MethodError{"SetSingleScriptParam\nNo free slot", -1}; // nothing to save to
            // A new script begins with empty tables, dropping what was set before the load. Its
            // path is entered in memory only; the file changes when Mode 5 saves.
            if (fresh) {
                for (auto* t : tables)
                    for (std::string& s : *t)
                        s.clear();
                internalPaths_[static_cast<std::size_t>(slot)] = scriptPath_;
                return;
            }
            // Replaces the tables in memory with those of the script's slot, so values set with
            // Mode 2 should be saved before loading again.
            for (int i = 0; i < 3; ++i)
                k->ReadIni(launcher, Key(bases[i], slot).c_str(), tables[i]->data(), PARAM_STRING, kInternal,
                           file.c_str(), nullptr);
            return;
        }
        case 5:
            // Saving before a load would replace every script's paths with empty ones.
            if (internalSlot_ < 0) throw MethodError{"SetSingleScriptParam\nNothing loaded", -1};
            // Writes the path list as of the last load along with this slot's three tables, so
            // that the next load finds the slot by its path.
            k->WriteIni(launcher, "ConfigPath", internalPaths_.data(), PARAM_STRING, kInternal, file.c_str(),
                        nullptr);
            for (int i = 0; i < 3; ++i)
                k->WriteIni(launcher, Key(bases[i], internalSlot_).c_str(), tables[i]->data(), PARAM_STRING,
                            kInternal, file.c_str(), nullptr);
            return;
        case 6:
            // Clears each place holding the name in all three tables, which makes it free for
            // positionOf again. The file keeps the parameter until a save, and an absent name
            // changes nothing.
            for (int i = 0; i < kInternal; ++i)
                if (internalNames_[static_cast<std::size_t>(i)] == name)
                    internalNames_[static_cast<std::size_t>(i)].clear(),
                        internalValues_[static_cast<std::size_t>(i)].clear(),
                        internalTypes_[static_cast<std::size_t>(i)].clear();
            return;
        default:
            return;
        }
    });
    return S_OK;
}

// Reads a parameter from another commander object. Despite the name nothing is stored: Value
// serves only as the target, and the mode argument is unused.
HRESULT CQorActiveXCtrl::SetCustomSingleScriptParam(BSTR ObjectName, BSTR ParamName, VARIANT Value, LONG,
                                                    LONG* pResult) {
    const std::string object = Text(ObjectName), param = Text(ParamName);
    *pResult = Framed("SetCustomSingleScriptParam", -1, [&](LONG& r) {
        IQorObject* commander = Find(("Commander." + object).c_str());
        if (!commander) throw MethodError{"Config Object not found", -1};
        auto* text = Param<std::string>(commander, param.c_str(), PARAM_STRING);
        // Without this parameter the method ends quietly and r stays as Framed supplied it,
        // whereas a missing type below is reported as an error.
        if (!text) return;
        // The type text sits in a companion parameter: for "Gain" it is "GainType". Receive needs
        // it to choose the conversion.
        auto* type = Param<std::string>(commander, (param + "Type").c_str(), PARAM_STRING);
        if (!type) throw MethodError{"Config Parameter not found", -1};
        Receive(&Value, *type, *text);
        r = 0;
    });
    return S_OK;
}

HRESULT CQorActiveXCtrl::SetCustomScriptParamOptions(BSTR ObjectName, LONG ConfigWindow, LONG* pResult) {
    const std::string object = Text(ObjectName);
    Framed("SetCustomScriptParamOptions", -1, [&](LONG&) {
        IQorObject* commander = Find(("Commander." + object).c_str());
        if (!commander) throw MethodError{"Config Object not found", -1};
        auto* startOnScript = Param<std::uint32_t>(commander, "StartConfigOnScript", PARAM_UINT32);
        // An object without this parameter counts as set to 1, so its window is requested; another
        // value suppresses it.
        const bool launch = !startOnScript || *startOnScript == 1;
        auto* launchConfig = Param<std::uint32_t>(commander, "LaunchConfig", PARAM_UINT32);
        if (launchConfig) *launchConfig = 1;
        // The object's own LaunchConfig stays at 1 in this case, and the call returns without
        // waiting.
        if (!launch) return;
        IQorObject* launcher = LookupName("Commander.VBSLauncher");
        auto* request = Param<std::uint32_t>(launcher, "LaunchCustomConfig", PARAM_UINT32);
        auto* name = Param<std::string>(launcher, "CustomConfigObjectName", PARAM_STRING);
        auto* window = Param<std::uint32_t>(launcher, "CustomConfigWindow", PARAM_UINT32);
        if (!request || !name || !window) {
            if (launchConfig) *launchConfig = 0; // nobody would open the window and close it again
            return;
        }
        *request = 1, *name = object, *window = static_cast<std::uint32_t>(ConfigWindow);
        // The script is held until LaunchConfig is changed from 1, so its next step sees the
        // settings made in the window.
        if (launchConfig)
            while (*launchConfig == 1)
                WaitStep();
    });
    *pResult = -1;
    return S_OK;
}

// Answers from one of three sources: a positive MotorID asks about that move, else a motor name
// asks about that motor, else the whole system is asked. The result is 1 for busy, 0 for at rest
// and -1 for a failure.
HRESULT CQorActiveXCtrl::GetMotorStatus(BSTR MotorName, LONG MotorID, LONG* pResult) {
    const std::string motor = Text(MotorName);
    *pResult = Framed("GetMotorStatus", -1, [&](LONG& r) {
        IHostKernel* k = K();
        IdlePass();
        if (MotorID > 0) {
            // A move that failed after it was queued (refused at its start, not confirmed) is
            // read as its failure, with the kernel's reason, never as "not busy".
            std::int32_t busy = 0;
            const char* reason = nullptr;
            const HResult status = k->GetMoveStatus(MotorID, &busy, nullptr, reinterpret_cast<Word>(&reason));
            if (Failed(status))
                throw MethodError{reason && *reason ? Trimmed(reason) : "Motor move failed", -1};
            // Only bit 0 counts: a busy value of 3 gives 1 and a value of 2 gives 0.
            r = busy & 1;
            return;
        }
        if (!motor.empty()) {
            const std::string name = MotorNameFor(motor);
            std::uint32_t status = 0;
            IQorObject* controller = nullptr;
            std::int32_t channel = -1;
            if (Failed(k->GetMotorPosition(name.c_str(), nullptr, nullptr, nullptr, 0, nullptr, &controller,
                                           &channel, &status, 0, nullptr)))
                throw MethodError{"invalid Motor", -1};
            r = static_cast<LONG>(status & 1u);
            // The last move this control gave the motor is busy until the kernel has ended it: a
            // move queued and not started yet leaves the motor itself at rest.
            const std::pair<IQorObject*, std::int32_t> key{controller, channel};
            std::int32_t id = 0;
            {
                // The lock covers only the lookup and is released before the kernel is asked, so
                // other threads using lastMoves_ do not wait for that call.
                std::lock_guard<std::mutex> lock(movesMutex_);
                const auto last = lastMoves_.find(key);
                if (last != lastMoves_.end()) id = last->second;
            }
            if (id > 0) {
                std::int32_t busy = 0;
                const HResult moving = k->GetMoveStatus(id, &busy, nullptr, 0);
                if (Succeeded(moving) && (busy & 1)) {
                    r = 1;
                } else {
                    // Ended (or failed: the motor's own state stands); forgotten unless a newer
                    // move took its place meanwhile.
                    std::lock_guard<std::mutex> lock(movesMutex_);
                    // Searched again, because the map may have changed while unlocked and the
                    // earlier iterator is out of scope.
                    const auto last = lastMoves_.find(key);
                    if (last != lastMoves_.end() && last->second == id) lastMoves_.erase(last);
                }
            }
            return;
        }
        std::int32_t busy = 0;
        if (Failed(k->GetStatus(STATUS_BUSY, &busy, nullptr, nullptr)))
            throw MethodError{"invalid Motor", -1};
        // The overall state uses bit 1, not bit 0 as above: a busy value of 2 gives 1 and a value
        // of 1 gives 0.
        r = (busy >> 1) & 1;
    });
    // The pause also follows a failure, since -1 is not 0; only an "at rest" answer returns at
    // once.
    if (*pResult != 0) os::Sleep(100); // a polling script does not spin
    return S_OK;
}

} // namespace qor::automation
