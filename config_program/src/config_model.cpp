/*
 * Holds the state behind the configuration dialogs and carries the user's choices into the
 * spectrometer object and the INI files. Open finds or creates the spectrometer, takes the
 * instrument mask from it and lets Build turn registrations into a flat list of tree items.
 * SelectItem fills the choices for one item, and Choose notes the pick in pending_, which
 * CurrentDevice consults before the spectrometer. Picking an instrument is the exception: it
 * changes the spectrometer at once and rebuilds the tree under the new mask. Save applies the
 * pending picks and then writes the parameters whose text differs from the snapshot that Remember
 * took.
 */
#include "config_model.h"

#include <algorithm>
#include <filesystem>

#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/os/profile.h"
#include "qor/os/resources.h"
#include "qor/os/text.h"
#include "qor/services/spectrometer.h"

namespace qor::config {

namespace {

IQorSpectrometer* AsSpectrometer(IQorObject* o) {
    return static_cast<IQorSpectrometer*>(o);
}

std::string FileName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folder name needs a separator on both sides: "/x/Custom/QorMine.so" counts, a path that
// begins with "custom/" does not.
bool IsCustomModule(const std::string& path) {
    std::string lower;
    for (char c : path)
        lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    return lower.find("/custom/") != std::string::npos || lower.find("\\custom\\") != std::string::npos;
}

// A failure does not stop the save: it clears result.ok and lists the file once, however many of
// its keys fail.
bool WriteKey(const std::string& file, const char* key, const std::string& value,
              ConfigModel::SaveResult& result) {
    if (os::WritePrivateProfileString("Application", key, value.c_str(), file.c_str())) return true;
    result.ok = false;
    if (std::find(result.failedFiles.begin(), result.failedFiles.end(), file) == result.failedFiles.end())
        result.failedFiles.push_back(file);
    return false;
}

} // namespace

// The bare name serves as key and text, and the missing mask line becomes -1, so the instrument
// mask never hides an instrument from the choices.
void RegisterInstruments(IHostKernel& kernel) {
    for (const auto& i : BuiltinInstruments())
        kernel.AddRegistration("Pool.Instrument", i.name, 0, 0, nullptr);
}

ConfigModel::ConfigModel(HostKernel& kernel) : k_(kernel) {}

std::string ConfigModel::StatusIni() const {
    // The name is appended as it is, so PluginRoot has to end with a separator.
    return k_.PluginRoot() + "QorStatus.ini";
}
std::string ConfigModel::ConfigIni() const {
    return k_.PluginRoot() + "QorConfig.ini";
}

void ConfigModel::Open() {
    // An existing spectrometer is preferred to a new one. When both calls fail the pointer stays
    // null, and the other methods check for that.
    if (Failed(k_.FindObject("Spectrometer", nullptr, &spectrometer_, nullptr, nullptr)) || !spectrometer_)
        if (Failed(k_.CreateObject("Spectrometer", nullptr, &spectrometer_, nullptr, nullptr, nullptr,
                                   nullptr, nullptr)))
            spectrometer_ = nullptr;
    if (spectrometer_) {
        // The snapshot has to be taken before a choice can alter the devices, as Save compares
        // against it.
        Remember(spectrometer_);
        const char* instrument = nullptr;
        // A separate variable, so that an instrument that is not built in leaves mask_ at -1,
        // under which nothing is filtered by instrument.
        std::int32_t m = -1;
        if (Succeeded(AsSpectrometer(spectrometer_)->GetDevice("Instrument", &instrument, nullptr)) &&
            instrument && InstrumentMask(instrument, &m))
            mask_ = m;
    }
    // Registered before Build, which finds it when it descends into the key "Config.Instrument".
    // It is done here and not in Build because Choose calls Build again and would add the entry
    // twice.
    k_.AddRegistration("Config.Instrument", "Modules", 0, 0, nullptr);
    items_.clear();
    Build("Config.Application", -1, 0);
}

// Adds the items registered under `key`, each directly followed by its own subtree, so a parent
// always has a lower index than its children. The caller clears items_ first, since index 0 has a
// special meaning below.
void ConfigModel::Build(const std::string& key, int parent, int depth) {
    // Indices of the items accepted at this level; deeper levels have a list of their own.
    std::vector<int> siblings;
    const char* value = nullptr;
    ModuleInstance module = nullptr;
    for (std::int32_t i = 0;
         Succeeded(k_.GetRegistration(key.c_str(), &value, i, nullptr, nullptr, nullptr, &module, nullptr));
         ++i) {
        // A null value is passed over; the list ends where GetRegistration fails.
        if (!value) continue;
        const ConfigEntry e = ParseConfigEntry(value);
        TreeItem item;
        item.text = e.text;
        item.childKey = e.key;
        item.role = e.role;
        item.name = ItemName(e.key);
        item.parent = parent;
        item.depth = depth;
        // Counts registrations, not accepted items: when the first one is filtered out below, no
        // other item of this level gets the mark.
        item.initiallySelected = i == 0;
        // The item's picture: the bitmap "<child key>.Icon" of the registering module, else of
        // the program; a module that carries it as an icon resource gives that.
        const std::string icon = e.key + ".Icon";
        if (module && os::LoadBitmap(module, icon)) {
            item.iconName = icon;
            item.iconModule = module;
        } else if (module && os::LoadIcon(module, icon)) {
            item.iconName = icon;
            item.iconModule = module;
            item.iconIsIcon = true;
        } else if (os::LoadBitmap(nullptr, icon)) {
            item.iconName = icon;
        }
        // Skipping the entry here also drops its subtree, because the descent comes at the end of
        // the loop body.
        if (!MaskFits(e.mask, mask_)) continue;
        bool twin = false;
        for (int s : siblings)
            twin = twin || os::IEquals(items_[static_cast<std::size_t>(s)].text, item.text);
        // Two modules may register the same item under one parent. The first one stays, with its
        // child key and picture, and texts that differ only in case count as the same.
        if (twin) continue;
        items_.push_back(std::move(item));
        const int index = static_cast<int>(items_.size()) - 1;
        siblings.push_back(index);
        // The very first item sets the current mask from the instrument choice.
        if (index == 0) SelectItem(0, -1);
        // The recursion appends to items_ and may move its elements, so it is given an index and
        // the local key rather than a reference to the new item.
        Build(e.key, index, depth + 1);
    }
}

std::string ConfigModel::CurrentDevice(const TreeItem& item) const {
    // A pick not yet saved wins over what the spectrometer reports, so that returning to an item
    // shows the user's last choice.
    auto p = pending_.find(PendingKey(item));
    if (p != pending_.end()) return p->second;
    const char* object = nullptr;
    if (spectrometer_ &&
        Succeeded(
            AsSpectrometer(spectrometer_)
                ->GetDevice(item.name.c_str(), &object, item.role.empty() ? nullptr : item.role.c_str())) &&
        object)
        return object;
    return {};
}

// The argument `mask` filters the choices, while mask_ is what the tree is built with. Passing -1
// lets through the choices of other instruments too, which the instrument item needs. An index out
// of range leaves no selection and no choices.
int ConfigModel::SelectItem(int index, std::int32_t mask) {
    choices_.clear();
    selected_ = -1;
    if (index < 0 || static_cast<std::size_t>(index) >= items_.size()) return -1;
    selected_ = index;
    const TreeItem& item = items_[static_cast<std::size_t>(index)];
    // "No" is always at index 0, so an index above 0 stands for a registered object.
    choices_.push_back({"No", "No", 0, -1});
    const std::string current = CurrentDevice(item);
    const std::string key = "Pool." + item.name;
    const char* value = nullptr;
    for (std::int32_t i = 0;
         Succeeded(k_.GetRegistration(key.c_str(), &value, i, nullptr, nullptr, nullptr, nullptr, nullptr));
         ++i) {
        if (!value) continue;
        const ConfigEntry e = ParseConfigEntry(value);
        if (!MaskFits(e.mask, mask)) continue;
        choices_.push_back({e.text, e.key, e.number, e.mask});
    }
    // Stays at "No" when the current device is empty or was filtered out above.
    int chosen = 0;
    for (std::size_t i = 1; i < choices_.size(); ++i)
        if (os::IEquals(choices_[i].object, current)) {
            chosen = static_cast<int>(i);
            break;
        }
    std::int32_t m = -1;
    // Selecting the instrument item also sets the mask for the rest of the tree. With Drayle as
    // the current device mask_ becomes 0x00200007, and the items that Build adds afterwards are
    // filtered by it.
    if (os::IEquals(item.name, "Instrument") && chosen > 0 && InstrumentMask(choices_[chosen].object, &m))
        mask_ = m;
    return chosen;
}

// False covers both a rejected index and an ordinary pick; only true means that item indices held
// by the caller are out of date.
bool ConfigModel::Choose(int index) {
    if (selected_ < 0 || index < 0 || static_cast<std::size_t>(index) >= choices_.size()) return false;
    const TreeItem item = items_[static_cast<std::size_t>(selected_)];
    const std::string object = choices_[static_cast<std::size_t>(index)].object;
    pending_[PendingKey(item)] = object;
    if (!os::IEquals(item.name, "Instrument")) return false;
    // A new instrument: its default devices at once, its mask, and a new tree.
    if (spectrometer_) {
        // Unlike other picks, this one does not wait for Save. "No" has no row in DefaultDevices,
        // so nothing is added after the reset.
        IQorSpectrometer* s = AsSpectrometer(spectrometer_);
        s->SetDevice(nullptr, nullptr, nullptr);
        for (const DefaultDevice& d : DefaultDevices(object))
            s->SetDevice(d.item.c_str(), d.object.c_str(), d.role.empty() ? nullptr : d.role.c_str());
    }
    std::int32_t m = -1;
    if (index > 0 && InstrumentMask(object, &m)) mask_ = m;
    const std::string keep = PendingKey(item);
    // The other picks were made for the previous instrument, and Save would lay them over the new
    // default devices. The instrument's own pick stays, because SelectItem reads it through
    // CurrentDevice during the rebuild.
    for (auto it = pending_.begin(); it != pending_.end();)
        it = it->first == keep ? std::next(it) : pending_.erase(it);
    // Build appends and treats index 0 as the first item, so the list must be empty. When the new
    // tree has an item, Build selects it, and choices_ and selected_ are filled again on return.
    items_.clear();
    choices_.clear();
    selected_ = -1;
    Build("Config.Application", -1, 0);
    return true;
}

IQorObject* ConfigModel::ChoiceObject(int index) {
    if (index <= 0 || static_cast<std::size_t>(index) >= choices_.size()) return nullptr;
    const std::string& name = choices_[static_cast<std::size_t>(index)].object;
    IQorObject* o = nullptr;
    if (Failed(k_.FindObject(name.c_str(), nullptr, &o, nullptr, nullptr)) || !o)
        if (Failed(k_.CreateObject(name.c_str(), nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr)))
            o = nullptr;
    // The first request takes the snapshot before the caller can show or edit the object. Further
    // requests leave the list and the snapshot alone.
    if (o && std::find(shown_.begin(), shown_.end(), o) == shown_.end()) {
        Remember(o);
        shown_.push_back(o);
    }
    return o;
}

// The caller gets the list itself and changes `enabled` in place; Save writes the flags once this
// has been called.
std::vector<OptionalModule>& ConfigModel::Modules() {
    modulesShown_ = true;
    if (modulesRead_) return modules_;
    modulesRead_ = true;
    const std::string status = StatusIni();
    for (std::size_t i = 0; i < k_.ModuleCount(); ++i) {
        const std::string path = k_.ModulePath(i);
        if (!IsCustomModule(path)) continue;
        OptionalModule m;
        m.fileName = FileName(path);
        m.text = m.fileName;
        if (ModuleInstance h = k_.ModuleHandle(i))
            if (const os::res::VersionInfo* v = os::GetVersionInfo(h))
                for (const auto& [name, text] : v->strings)
                    if (name == "FileDescription" && !text.empty() &&
                        !(text.size() >= 3 && os::IEquals(std::string_view(text).substr(0, 3), "qor")))
                        m.text = m.fileName + " (" + text + ")";
        // A module without a key counts as disabled, and the write that follows gives it the key
        // "0". Any other non-zero number is normalised to "1".
        m.enabled = os::GetPrivateProfileInt("Application", m.fileName.c_str(), 0, status.c_str()) != 0;
        os::WritePrivateProfileString("Application", m.fileName.c_str(), m.enabled ? "1" : "0",
                                      status.c_str());
        modules_.push_back(std::move(m));
    }
    return modules_;
}

// Rebuilds the device list without the given item; an empty role removes the item under each of
// its roles.
void ConfigModel::RemoveDevice(const std::string& item, const std::string& role) {
    if (!spectrometer_) return;
    std::vector<std::string>* devices = nullptr;
    std::vector<std::string>* devSel = nullptr;
    k_.GetParam(spectrometer_, "Devices", &devices, PARAM_STRING | PARAM_ARRAY, nullptr, nullptr, 0);
    k_.GetParam(spectrometer_, "DevSel", &devSel, PARAM_STRING | PARAM_ARRAY, nullptr, nullptr, 0);
    if (!devices) return;
    std::vector<DefaultDevice> keep;
    // `devices` is a flat list of item and object pairs, and `devSel` has one role per pair. In
    // {"Detector", "Detector.OldDetector", "Laser", "Controller.LaserManual"} the pair i = 1 is at
    // 2 and 3 and its role at devSel[1]. An odd entry at the end is ignored.
    for (std::size_t i = 0; 2 * i + 1 < devices->size(); ++i) {
        const std::string sel = devSel && i < devSel->size() ? (*devSel)[i] : std::string();
        if (os::IEquals((*devices)[2 * i], item) && (role.empty() || os::IEquals(sel, role))) continue;
        keep.push_back({(*devices)[2 * i], (*devices)[2 * i + 1], sel});
    }
    IQorSpectrometer* s = AsSpectrometer(spectrometer_);
    // `keep` holds copies, because the two lists belong to the spectrometer that is being changed
    // here.
    s->SetDevice(nullptr, nullptr, nullptr);
    for (const DefaultDevice& d : keep)
        s->SetDevice(d.item.c_str(), d.object.c_str(), d.role.c_str());
}

// Lets the kernel write the parameters into a scratch file and reads them back, so two states are
// compared in the very form that a save would produce. Without a scratch file the result is empty,
// and WriteObject then writes each parameter instead of missing a change.
ConfigModel::ParamTexts ConfigModel::TextsOf(IQorObject* object) {
    ParamTexts texts;
    const char* folder = nullptr;
    k_.GetTempFile(&folder);
    if (!folder) return texts;
    const std::string scratch = os::CreateTempFile("Qcf", folder);
    if (scratch.empty()) return texts;
    // Each parameter in a section of its own, so that its keys are known by parameter.
    const auto params = k_.ParamsOf(object);
    for (const HostKernel::ParamInfo& p : params)
        k_.WriteIni(object, p.name.c_str(), p.storage, p.flags, p.count, scratch.c_str(), p.name.c_str());
    for (const HostKernel::ParamInfo& p : params)
        texts[p.name] = os::profile::Section(scratch, p.name);
    os::RemoveFile(scratch);
    return texts;
}

void ConfigModel::Remember(IQorObject* object) {
    // An object keeps its first snapshot; replacing it later would hide the changes made in
    // between.
    if (!opened_.contains(object)) opened_[object] = TextsOf(object);
}

// The parameters of the object that differ from what they were when it was opened go to its
// file, as the main program's kernel writes them; one left as it was is not written, so a
// built-in default never lands in the file.
void ConfigModel::WriteObject(IQorObject* object, const ParamTexts& now) {
    const std::string section = k_.ObjectFullPath(object);
    const auto before = opened_.find(object);
    for (const HostKernel::ParamInfo& p : k_.ParamsOf(object)) {
        const auto n = now.find(p.name);
        if (before != opened_.end() && n != now.end()) {
            const auto b = before->second.find(p.name);
            // Skipped only when both texts exist and are equal. A parameter missing from either
            // snapshot is written.
            if (b != before->second.end() && b->second == n->second) continue;
        }
        k_.WriteIni(object, p.name.c_str(), p.storage, p.flags, p.count, nullptr, section.c_str());
    }
}

// The order matters: the pending picks go into the spectrometer first, so that the parameter texts
// and the device list read further down already include them.
ConfigModel::SaveResult ConfigModel::Save() {
    SaveResult result;
    const std::string status = StatusIni();
    const std::string config = ConfigIni();
    for (const auto& [key, object] : pending_) {
        // Takes PendingKey apart again: "Detector|Main" gives the item "Detector" and the role
        // "Main", "Instrument|" gives an empty role.
        const auto bar = key.find('|');
        const std::string item = key.substr(0, bar);
        const std::string role = key.substr(bar + 1);
        if (spectrometer_) {
            // "No" takes the device out of the list rather than naming a device "No".
            if (os::IEquals(object, "No"))
                RemoveDevice(item, role);
            else
                AsSpectrometer(spectrometer_)
                    ->SetDevice(item.c_str(), object.c_str(), role.empty() ? nullptr : role.c_str());
        }
        WriteKey(status, item.c_str(), object, result);
    }
    // If the module page was never opened, modules_ is empty and the keys in the file stay as they
    // are.
    if (modulesShown_)
        for (const OptionalModule& m : modules_)
            WriteKey(status, m.fileName.c_str(), m.enabled ? "1" : "0", result);
    // The kernel of this program writes nothing at exit: what changed in the spectrometer and in
    // the objects whose page was shown is written here.
    {
        // The texts first: the scratch file they pass through must not wait for the batch.
        std::vector<std::pair<IQorObject*, ParamTexts>> objects;
        if (spectrometer_) objects.emplace_back(spectrometer_, TextsOf(spectrometer_));
        for (IQorObject* o : shown_)
            if (o != spectrometer_) objects.emplace_back(o, TextsOf(o));
        os::ProfileBatch batch;
        for (const auto& [o, now] : objects)
            WriteObject(o, now);
    }
    // Hardware modules named by "Pool.CheckModule" load only when a device uses their object. A
    // save with no device chosen adds no key (an unedited configuration gains no section that
    // switches modules off); it only sets right a key the file already has.
    const bool chosen = !pending_.empty();
    std::vector<std::string>* devices = nullptr;
    if (spectrometer_)
        k_.GetParam(spectrometer_, "Devices", &devices, PARAM_STRING | PARAM_ARRAY, nullptr, nullptr, 0);
    const char* value = nullptr;
    for (std::int32_t i = 0; Succeeded(
             k_.GetRegistration("Pool.CheckModule", &value, i, nullptr, nullptr, nullptr, nullptr, nullptr));
         ++i) {
        if (!value) continue;
        const std::string v = value;
        // The value has the form "<object>=<module file>", split at its first '='; one without it
        // is ignored.
        const auto eq = v.find('=');
        if (eq == std::string::npos) continue;
        const std::string object = v.substr(0, eq);
        const std::string module = v.substr(eq + 1);
        bool used = false;
        if (devices)
            for (std::size_t d = 1; d < devices->size(); d += 2)
                used = used || os::IEquals((*devices)[d], object);
        // The main program loads a hardware module without a key: a module in use needs no key
        // of its own unless the file names it already; one not in use is switched off.
        const bool named = os::profile::Read(config, "Application", module).has_value();
        // After a pick, an unused module gets "0" whether or not the file names it. A used module
        // gets "1" only if it is named. Without a pick, unnamed modules are left out altogether.
        if ((chosen && !used) || named) WriteKey(config, module.c_str(), used ? "1" : "0", result);
    }
    return result;
}

} // namespace qor::config
