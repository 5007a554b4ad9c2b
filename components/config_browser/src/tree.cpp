// The configuration tree: nodes, reading the registry, enumerations and numbering.
#include <cstring>
#include <filesystem>

#include <qor/os/registry.h>
#include <qor/os/text.h>

#include "zqcb/config_browser.h"

namespace zqcb {

namespace reg = qor::os::reg;

namespace {
// Builds a tree of ConfigNode objects from a registry key under the local machine hive and answers
// lookups on it. ReadKey walks the keys depth first, and MakeChild picks the kind of each node and
// notes devices and configurations in two flat lists, which point into the tree that root_ owns.
// Most queries come as first and next pairs whose position lives in shared cursors: configCursor_
// and deviceCursor_ in the browser, a value and a child cursor in each node. A next call therefore
// needs its first call before it, and another query in between can move the same cursor. Unload
// drops the lists, the cursors and the tree together.
constexpr const char* kRootKey = "Software\\Vantrel";
constexpr int kMaxKeyDepth = 512;

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The hook is a function-local static, so it is constructed on first use and does not depend on
// the order in which other statics are set up.
std::function<void(const char*)>& FaultHook() {
    static std::function<void(const char*)> hook;
    return hook;
}
} // namespace

// Replaces the hook set before; an empty function switches it off, because RunFaultHook tests it
// before the call.
void SetFaultHook(std::function<void(const char*)> hook) {
    FaultHook() = std::move(hook);
}

void RunFaultHook(const char* member) {
    if (FaultHook()) FaultHook()(member);
}

// Strings are converted directly and VT_EMPTY gives an empty text. Other types go through
// VariantChangeType, so a LONG of 5 becomes "5", and a type that has no string form gives an empty
// text too, which callers cannot tell from an empty value.
std::string VariantText(const VARIANT& v) {
    if (v.vt == VT_BSTR) return qor::com::BstrToUtf8(v.bstrVal);
    if (v.vt == VT_EMPTY) return {};
    CComVariant text;
    if (FAILED(VariantChangeType(&text, &v, 0, VT_BSTR))) return {};
    return qor::com::BstrToUtf8(text.bstrVal);
}

// ---- ConfigNode ------------------------------------------------------------------------------

void ConfigNode::AddValue(const std::string& name, const VARIANT& value) {
    // try_emplace keeps the value already stored, so the first of two equal names wins.
    values_.try_emplace(name, value);
}

// Takes ownership and returns a plain pointer. It stays valid when children_ grows, since only the
// unique_ptr moves and not the node; devices_ and configs_ rely on that.
ConfigNode* ConfigNode::AddChild(std::unique_ptr<ConfigNode> child) {
    children_.push_back(std::move(child));
    return children_.back().get();
}

// Restarts the walk over the values. On an empty node it returns false and leaves both outputs as
// they were. value may be null, but otherwise must be an initialised VARIANT, because VariantCopy
// clears the target before it copies.
bool ConfigNode::FirstValue(std::string* name, VARIANT* value) {
    valueCursor_.reset();
    if (values_.empty()) return false;
    valueCursor_ = values_.cbegin();
    *name = (*valueCursor_)->first;
    if (value) VariantCopy(value, &(*valueCursor_)->second);
    return true;
}

bool ConfigNode::NextValue(std::string* name, VARIANT* value) {
    if (!valueCursor_) return false;
    ++*valueCursor_;
    if (*valueCursor_ == values_.cend()) {
        // The cursor is dropped at the end, so further calls return false until FirstValue starts
        // again, and the end iterator is never advanced.
        valueCursor_.reset();
        return false;
    }
    *name = (*valueCursor_)->first;
    if (value) VariantCopy(value, &(*valueCursor_)->second);
    return true;
}

// Compares at most the first 16 bytes of both names: "szConfigDisplayName" is cut to
// "szConfigDisplayN" and would also match "szConfigDisplayNumber". The first match in container
// order wins. The pointer refers to the value inside the node and ends with it.
const VARIANT* ConfigNode::FindValue(std::string_view key) const {
    const std::string_view k = key.substr(0, 16);
    for (const auto& [name, value] : values_)
        if (qor::os::IEquals(std::string_view(name).substr(0, 16), k)) return &value;
    return nullptr;
}

// Compares the whole name, unlike FindValue; use it where a similar name must not be taken for the
// wanted one.
const VARIANT* ConfigNode::ExactValue(std::string_view key) const {
    const auto it = values_.find(std::string(key));
    return it == values_.end() ? nullptr : &it->second;
}

ConfigNode* ConfigNode::FirstChild() {
    childCursor_.reset();
    if (children_.empty()) return nullptr;
    childCursor_ = 0;
    return children_[0].get();
}

ConfigNode* ConfigNode::NextChild() {
    if (!childCursor_) return nullptr;
    // The position is an index, so it survives a growing children_. With two children it goes 0,
    // 1, and then 2 ends the walk and empties the cursor.
    if (++*childCursor_ >= children_.size()) {
        childCursor_.reset();
        return nullptr;
    }
    return children_[*childCursor_].get();
}

// Returns the first descendant with this exact name in pre-order, so a later node of the same name
// is not reachable this way. The starting node itself is not compared, and no child cursor is
// moved.
ConfigNode* ConfigNode::FindNode(std::string_view name) {
    // Iterative pre-order walk: imported trees are bounded, registry trees too, but the walk
    // needs no stack of its own either way.
    std::vector<std::pair<ConfigNode*, size_t>> stack{{this, 0}};
    while (!stack.empty()) {
        // These are references into the stack, so the index++ below is stored in the entry itself.
        // They must not be used after emplace_back, which may move the entries to new memory.
        auto& [node, index] = stack.back();
        if (index >= node->children_.size()) {
            stack.pop_back();
            continue;
        }
        ConfigNode* child = node->children_[index++].get();
        if (child->name_ == name) return child;
        stack.emplace_back(child, 0);
    }
    return nullptr;
}

// ---- ConfigBrowser: tree -----------------------------------------------------------------------

ConfigBrowser::ConfigBrowser() = default;

ConfigBrowser::~ConfigBrowser() {
    Unload();
    // Called here as well because Unload returns early, without this step, when no tree is loaded.
    CleanupTempFolder();
}

// The name of the parent decides first, at any depth: a child of "Monos" is a device and a child
// of "SystemConfigurations" a configuration. Both are entered in their list as plain pointers
// before the caller attaches them, so the returned node must go into the tree, or the list is left
// with a dangling entry.
std::unique_ptr<ConfigNode> ConfigBrowser::MakeChild(ConfigNode* parent, std::string name) {
    static const char* const kDeviceParents[] = {"FilterWheels", "Detectors",    "Monos",
                                                 "Lifetimes",    "Polarizers",   "SampleChangers",
                                                 "XYStages",     "LightSources", "TemperatureControls"};
    for (const char* p : kDeviceParents)
        if (parent->Name() == p) {
            auto node = std::make_unique<ConfigNode>(std::move(name), NodeKind::Device);
            devices_.push_back(node.get());
            return node;
        }
    if (parent->Name() == "SystemConfigurations") {
        auto node = std::make_unique<ConfigNode>(std::move(name), NodeKind::Configuration);
        configs_.push_back(node.get());
        return node;
    }
    // Everything below a device or a configuration becomes a DevicePart, and the kind passes on
    // downwards because a DevicePart is not Plain either.
    if (parent->Kind() != NodeKind::Plain)
        return std::make_unique<ConfigNode>(std::move(name), NodeKind::DevicePart);
    return std::make_unique<ConfigNode>(std::move(name), NodeKind::Plain);
}

// Reads the values of one key, then its subkeys in pre-order, which fixes the order of devices_
// and configs_. A value that cannot be read, or whose size does not fit its type, is left out and
// the rest still loads.
void ConfigBrowser::ReadKey(const std::string& path, ConfigNode* node, int depth) {
    for (const std::string& name : reg::ValueNames(reg::Hive::LocalMachine, path)) {
        const auto value = reg::GetValue(reg::Hive::LocalMachine, path, name);
        if (!value) continue;
        switch (value->type) {
        case qor::os::REG_SZ:
        case qor::os::REG_EXPAND_SZ:
            node->AddValue(name, CComVariant(value->AsString().c_str()));
            break;
        case qor::os::REG_DWORD:
            if (value->data.size() <= 4) {
                // Starts at zero so that data shorter than four bytes leaves the upper bytes
                // clear. The cast to LONG keeps the bits, so 0xFFFFFFFF is stored as -1.
                uint32_t v = 0;
                std::memcpy(&v, value->data.data(), value->data.size());
                node->AddValue(name, CComVariant(static_cast<LONG>(v)));
            }
            break;
        case qor::os::REG_BINARY:
            // Binary data of exactly eight bytes is taken as the memory image of a double; other
            // lengths are dropped.
            if (value->data.size() == 8) {
                double d = 0;
                std::memcpy(&d, value->data.data(), 8);
                node->AddValue(name, CComVariant(d));
            }
            break;
        default: // multi-strings, 64-bit numbers and untyped values have no form in the tree
            break;
        }
    }
    // Bounds the recursion. A key at the limit keeps its own values but gets no children.
    if (depth >= kMaxKeyDepth) return;
    for (const std::string& sub : reg::SubKeys(reg::Hive::LocalMachine, path)) {
        // The child is attached before its own subkeys are read, so it is already owned by the
        // tree while the recursion fills it.
        ConfigNode* child = node->AddChild(MakeChild(node, sub));
        ReadKey(path + "\\" + sub, child, depth + 1);
    }
}

void ConfigBrowser::Load() {
    // A second Load replaces the tree (the lists would otherwise hold every device twice); the
    // support folder stays.
    const std::string support = std::move(support_);
    // support_ has to be empty while Unload runs, since Unload ends with CleanupTempFolder. The
    // explicit clear is needed because a moved-from string has no guaranteed content.
    support_.clear();
    Unload();
    support_ = support;
    root_ = std::make_unique<ConfigNode>("ZQConfigBrowser", NodeKind::Plain);
    // Without the key the tree is just an empty root: queries find nothing, and Unload still
    // returns 0.
    if (!reg::KeyExists(reg::Hive::LocalMachine, kRootKey)) return;
    ReadKey(kRootKey, root_.get(), 0);
}

// Returns 1 when there is no tree and 0 after removing one. The lists and cursors refer to nodes
// that root_ owns, so they have to be emptied along with it.
int ConfigBrowser::Unload() {
    if (!root_) return 1;
    configs_.clear();
    devices_.clear();
    configCursor_.reset();
    deviceCursor_.reset();
    root_.reset();
    components_.clear();
    related_.clear();
    componentCursor_.reset();
    relatedCursor_.reset();
    highest_ = 0;
    CleanupTempFolder();
    return 0;
}

// ---- configurations ---------------------------------------------------------------------------

ConfigBrowser::Pair ConfigBrowser::ReadConfig(ConfigNode* node, bool first) {
    Pair out;
    const VARIANT* display = node->ExactValue("szConfigDisplayName");
    // The first configuration is returned even without a display name, with an empty name. A later
    // one without it ends the walk, and configurations after it are not reached.
    if (!display && !first) {
        configCursor_.reset();
        return out;
    }
    out.setName = out.setId = true;
    // The id is the key name, except that a name containing "GlobalSystemProperties" is handed out
    // as an empty id.
    out.id = Contains(node->Name(), "GlobalSystemProperties") ? std::string() : node->Name();
    out.name = display ? VariantText(*display) : std::string();
    return out;
}

ConfigBrowser::Pair ConfigBrowser::GetFirstConfig() {
    if (configs_.empty()) {
        // With no configurations only the name is set, to an empty text; setId stays false.
        configCursor_.reset();
        Pair out;
        out.setName = true;
        out.name = std::string();
        return out;
    }
    configCursor_ = 0;
    return ReadConfig(configs_[0], true);
}

ConfigBrowser::Pair ConfigBrowser::GetNextConfig() {
    if (!configCursor_) return {};
    if (++*configCursor_ >= configs_.size()) {
        configCursor_.reset();
        return {};
    }
    return ReadConfig(configs_[*configCursor_], false);
}

// ---- devices ----------------------------------------------------------------------------------

ConfigBrowser::Pair ConfigBrowser::DeviceOutputs(ConfigNode* node) {
    // Both outputs are marked as set, and a missing value becomes an empty text instead of null.
    // Callers use a null id as the end of a walk, so an empty id still counts as a device.
    Pair out;
    out.setName = out.setId = true;
    const VARIANT* id = node->FindValue("szUniqueId");
    const VARIANT* name = node->FindValue("szName");
    out.id = id ? VariantText(*id) : std::string();
    out.name = name ? VariantText(*name) : std::string();
    return out;
}

namespace {
// Both outputs are marked as set but hold no text, which is how the device walks report that
// nothing was found.
ConfigBrowser::Pair BothNull() {
    ConfigBrowser::Pair out;
    out.setName = out.setId = true;
    return out;
}
} // namespace

ConfigBrowser::Pair ConfigBrowser::GetFirstDevice() {
    deviceCursor_.reset();
    // A device key without "szUniqueId" has no identifier to hand out: it is passed over.
    for (size_t i = 0; i < devices_.size(); ++i)
        if (devices_[i]->ExactValue("szUniqueId")) {
            deviceCursor_ = i;
            Pair out = DeviceOutputs(devices_[i]);
            // Replaces the id from DeviceOutputs, which searched by shortened name, with the value
            // under the exact name.
            out.id = VariantText(*devices_[i]->ExactValue("szUniqueId"));
            return out;
        }
    return BothNull();
}

ConfigBrowser::Pair ConfigBrowser::GetNextDevice() {
    if (!deviceCursor_) return BothNull();
    // Goes on after the marked device. deviceCursor_ is shared with the class walks and with
    // FindDevice, so a call to those in between changes where this continues.
    for (size_t i = *deviceCursor_ + 1; i < devices_.size(); ++i)
        if (devices_[i]->ExactValue("szUniqueId")) {
            deviceCursor_ = i;
            Pair out = DeviceOutputs(devices_[i]);
            out.id = VariantText(*devices_[i]->ExactValue("szUniqueId"));
            return out;
        }
    deviceCursor_.reset();
    Pair out;
    out.setId = true; // the name stays as it was
    return out;
}

// Matches on the device's key name from index from onwards and leaves deviceCursor_ on the hit, or
// empty if there is none. Unlike GetFirstDevice it does not ask for "szUniqueId", so the id may
// come back as an empty text.
ConfigBrowser::Pair ConfigBrowser::ScanClass(size_t from, std::string_view text, bool accessory) {
    for (size_t i = from; i < devices_.size(); ++i) {
        const std::string& name = devices_[i]->Name();
        bool match =
            text == kDetectorClass ? (Contains(name, "CCD") || Contains(name, "SCD")) : Contains(name, text);
        // An accessory type without a text of its own searches for "", which every name contains.
        // This exclusion keeps detectors and monochromators out: "FW1" then matches, "CCD1" does
        // not.
        if (accessory && (Contains(name, "SCD") || Contains(name, "CCD") || Contains(name, "Mono")))
            match = false;
        if (match) {
            deviceCursor_ = i;
            return DeviceOutputs(devices_[i]);
        }
    }
    deviceCursor_.reset();
    return BothNull();
}

ConfigBrowser::Pair ConfigBrowser::FirstOfClass(std::string_view text, bool accessory) {
    return ScanClass(0, text, accessory);
}

ConfigBrowser::Pair ConfigBrowser::NextOfClass(std::string_view text, bool accessory) {
    if (!deviceCursor_) return BothNull();
    return ScanClass(*deviceCursor_ + 1, text, accessory);
}

namespace {
const char* AccessoryText(long accType) {
    switch (static_cast<unsigned long>(accType)) {
    case 1:
        return "FW";
    case 2:
        return "Polarizer";
    case 3:
        return "XYS";
    case 4:
        return "SCH";
    case 5:
        return "TC";
    default:
        return "";
    }
}
} // namespace

ConfigBrowser::Pair ConfigBrowser::FirstAccessory(long accType) {
    // Type 0 finds nothing and leaves deviceCursor_ alone, whereas other unlisted types search
    // with an empty text.
    if (accType == 0) return BothNull();
    return FirstOfClass(AccessoryText(accType), true);
}

ConfigBrowser::Pair ConfigBrowser::NextAccessory(long accType) {
    if (accType == 0) return BothNull();
    return NextOfClass(AccessoryText(accType), true);
}

// ---- devices of a configuration ---------------------------------------------------------------

ConfigBrowser::Pair ConfigBrowser::GetFirstDeviceByConfig(const std::optional<std::string>& configId) {
    return DeviceByConfig(configId, true);
}

ConfigBrowser::Pair ConfigBrowser::GetNextDeviceByConfig(const std::optional<std::string>& configId) {
    // configCursor_ is only tested here as a sign that a walk is open; DeviceByConfig looks the
    // configuration up again by its id.
    if (!configCursor_) return {};
    return DeviceByConfig(configId, false);
}

ConfigBrowser::Pair ConfigBrowser::DeviceByConfig(const std::optional<std::string>& configId, bool first) {
    if (configs_.empty() || !configId) {
        configCursor_.reset();
        return {};
    }
    std::optional<size_t> found;
    for (size_t i = 0; i < configs_.size(); ++i)
        if (configs_[i]->Name() == *configId) {
            found = i;
            break;
        }
    // Also moves the position of GetNextConfig, which then continues after this configuration.
    configCursor_ = found;
    if (!found) return {};
    ConfigNode* devices = nullptr;
    // This uses the child cursor of the configuration node. The position among the entries is kept
    // in the "Devices" node, so repeating this search does not disturb it.
    for (ConfigNode* c = configs_[*found]->FirstChild(); c; c = configs_[*found]->NextChild())
        if (c->Name() == "Devices") {
            devices = c;
            break;
        }
    if (!devices) {
        configCursor_.reset();
        return {};
    }
    ConfigNode* entry = first ? devices->FirstChild() : devices->NextChild();
    if (!entry) {
        if (!first) configCursor_.reset();
        return {};
    }
    // Matches the entry's key name against the "szUniqueId" of each device and moves deviceCursor_
    // on the way. An entry without a device gives an empty Pair, but the position in "Devices" has
    // already advanced, so the next call takes the following entry.
    for (Pair d = GetFirstDevice(); d.id; d = GetNextDevice())
        if (*d.id == entry->Name()) return d;
    return {};
}

// ---- contents of one device -------------------------------------------------------------------

ConfigNode* ConfigBrowser::FindDevice(const std::string& devId) {
    // The exact identifier first, so that "CCD1" never lands on "CCD10"; a part of a name as before.
    for (size_t i = 0; i < devices_.size(); ++i)
        if (devices_[i]->Name() == devId) {
            deviceCursor_ = i;
            return devices_[i];
        }
    // Reached only when no name is equal. If the tree has "CCD10" but no "CCD1", looking for
    // "CCD1" ends up at "CCD10".
    for (size_t i = 0; i < devices_.size(); ++i)
        if (Contains(devices_[i]->Name(), devId)) {
            deviceCursor_ = i;
            return devices_[i];
        }
    deviceCursor_.reset();
    return nullptr;
}

ConfigBrowser::ValueOut ConfigBrowser::GetFirstDevValue(const std::optional<std::string>& devId) {
    ValueOut out;
    out.setName = true;
    if (devices_.empty() || !devId) {
        deviceCursor_.reset();
        return out;
    }
    ConfigNode* dev = FindDevice(*devId);
    if (!dev) return out;
    std::string name;
    // Starts the value cursor inside the device node, and FindDevice has set deviceCursor_;
    // GetNextDevValue needs both.
    if (dev->FirstValue(&name, &out.value)) out.hasValue = true;
    out.name = name;
    return out;
}

ConfigBrowser::ValueOut ConfigBrowser::GetNextDevValue(const std::optional<std::string>& devId) {
    ValueOut out;
    if (!deviceCursor_ || !devId) {
        out.setName = true;
        return out;
    }
    std::string name;
    CComVariant value;
    // The device is the one deviceCursor_ marks; devId only has to be present and is not looked up
    // again.
    if (!devices_[*deviceCursor_]->NextValue(&name, &value)) {
        deviceCursor_.reset();
        // At the end neither setName nor hasValue is set, unlike the case above where no walk is
        // open.
        return out;
    }
    out.setName = out.hasValue = true;
    out.name = name;
    // The value is handed out as text here, so a stored LONG of 5 becomes the string "5";
    // GetFirstDevValue passes on the stored type.
    out.value = CComVariant(VariantText(value).c_str());
    return out;
}

ConfigBrowser::Out ConfigBrowser::GetFirstDevNode(const std::optional<std::string>& devId) {
    if (devices_.empty() || !devId) {
        deviceCursor_.reset();
        return std::nullopt;
    }
    ConfigNode* dev = FindDevice(*devId);
    if (!dev) return std::nullopt;
    ConfigNode* child = dev->FirstChild();
    return child ? Out(child->Name()) : std::nullopt;
}

ConfigBrowser::Out ConfigBrowser::GetNextDevNode(const std::optional<std::string>& devId) {
    if (devices_.empty() || !devId || !deviceCursor_) {
        deviceCursor_.reset();
        return std::nullopt;
    }
    // Looks the device up again by name. The position is kept in the child cursor of its node, so
    // a repeated lookup does not restart the walk.
    ConfigNode* dev = FindDevice(*devId);
    if (!dev) return std::nullopt;
    ConfigNode* child = dev->NextChild();
    if (!child) {
        // Closing the walk empties deviceCursor_, which also ends a GetNextDevValue walk on the
        // same device.
        deviceCursor_.reset();
        return std::nullopt;
    }
    return child->Name();
}

// ---- any node by name -------------------------------------------------------------------------

namespace {
// The value `step` (ConfigNode::FirstValue or NextValue) moves to, as text. emptyName: an empty
// name is given back even when there is no value.
ConfigBrowser::ValueOut StepValue(ConfigNode* node, bool (ConfigNode::*step)(std::string*, VARIANT*),
                                  bool emptyName) {
    ConfigBrowser::ValueOut out;
    out.setName = true;
    // An unknown node gives a name marked as set but holding no text.
    if (!node) return out;
    std::string name;
    CComVariant value;
    if ((node->*step)(&name, &value)) {
        out.hasValue = true;
        out.value = CComVariant(VariantText(value).c_str());
        out.name = name;
    } else if (emptyName) {
        out.name = name;
    }
    return out;
}
} // namespace

ConfigBrowser::ValueOut ConfigBrowser::GetFirstNodeValue(const std::optional<std::string>& nodeName) {
    ConfigNode* node = (root_ && nodeName) ? root_->FindNode(*nodeName) : nullptr;
    return StepValue(node, &ConfigNode::FirstValue, true);
}

ConfigBrowser::ValueOut ConfigBrowser::GetNextNodeValue(const std::optional<std::string>& nodeName) {
    // The node is searched anew on each call, and its own value cursor remembers the position. The
    // cursors of the browser are not involved.
    ConfigNode* node = (root_ && nodeName) ? root_->FindNode(*nodeName) : nullptr;
    return StepValue(node, &ConfigNode::NextValue, false);
}

ConfigBrowser::Out ConfigBrowser::GetFirstDevNodeChild(const std::optional<std::string>& nodeName) {
    ConfigNode* node = (root_ && nodeName) ? root_->FindNode(*nodeName) : nullptr;
    ConfigNode* child = node ? node->FirstChild() : nullptr;
    return child ? Out(child->Name()) : std::nullopt;
}

ConfigBrowser::Out ConfigBrowser::GetNextDevNodeChild(const std::optional<std::string>& nodeName) {
    ConfigNode* node = (root_ && nodeName) ? root_->FindNode(*nodeName) : nullptr;
    // Shares the child cursor of the node with GetNextDevNode and DeviceByConfig, so walks over
    // the same node affect each other.
    ConfigNode* child = node ? node->NextChild() : nullptr;
    return child ? Out(child->Name()) : std::nullopt;
}

// ---- numbering --------------------------------------------------------------------------------

ConfigBrowser::Out ConfigBrowser::GetNextAvailableID(long devClass, long devType) {
    const unsigned long cls = static_cast<unsigned long>(devClass);
    // The unsigned cast turns negative classes into large numbers, so this one test refuses them
    // as well.
    if (cls >= 7) return std::nullopt;
    // Stays empty for a pair of class and type that is not listed; the result is then a number
    // without a prefix.
    std::string prefix;
    switch (cls) {
    case 1:
        prefix = devType == 1 ? "CCD" : (devType == 2 || devType == 11) ? "SCD" : "";
        break;
    case 2:
        prefix = devType == 3 ? "Mono" : "";
        break;
    case 3:
        switch (devType) {
        case 4:
            prefix = "FW";
            break;
        case 5:
            prefix = "Polarizer";
            break;
        case 6:
            prefix = "TC";
            break;
        case 7:
            prefix = "XYS";
            break;
        case 9:
            prefix = "SCH";
            break;
        default:
            break;
        }
        break;
    case 4:
        prefix = "LS";
        break;
    case 5:
        prefix = devType == 13 ? "LT" : "";
        break;
    case 6:
        prefix = "DEV";
        break;
    default:
        break;
    }
    highest_ = 0;
    // This walk uses deviceCursor_ and leaves it empty, so an open device walk has to be restarted
    // afterwards.
    for (Pair d = GetFirstDevice(); d.id; d = GetNextDevice()) {
        if (!Contains(*d.id, prefix)) continue;
        const std::string digits = d.id->substr(prefix.size() <= d.id->size() ? prefix.size() : d.id->size());
        const int n = qor::os::AtoI(digits);
        // Keeps the largest number and does not fill gaps: "CCD1" and "CCD3" lead to "CCD4". With
        // no matching device it stays 0 and the numbering starts at 1.
        if (highest_ == 0 || highest_ < n) highest_ = n;
    }
    // At INT32_MAX the number is kept as it is, because adding one would overflow.
    const int32_t next = highest_ < INT32_MAX ? highest_ + 1 : highest_;
    highest_ = 0;
    return prefix + std::to_string(next);
}

} // namespace zqcb
