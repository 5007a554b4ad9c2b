// The configuration browser engine: the component configuration below HKLM "Software\Vantrel"
// read into a tree, its enumerations, its XML form and the support information gathered from it.
// No Qt; the COM class (zqcb/browser_com.h) forwards every member here.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qor/com/com.h>

namespace zqcb {

// The class text of the detector enumeration: a name that contains "CCD" or "SCD".
inline constexpr std::string_view kDetectorClass = "\x01"
                                                   "detector";

enum class NodeKind { Plain = 0, Device = 1, Configuration = 2, DevicePart = 3 };

// One registry key (or one element of a configuration XML file).
class ConfigNode {
public:
    ConfigNode(std::string name, NodeKind kind) : name_(std::move(name)), kind_(kind) {}
    virtual ~ConfigNode() = default;

    const std::string& Name() const { return name_; }
    NodeKind Kind() const { return kind_; }

    // Keeps the first value of a name.
    void AddValue(const std::string& name, const VARIANT& value);
    ConfigNode* AddChild(std::unique_ptr<ConfigNode> child);

    // Value cursor. False (and the cursor cleared) when there is no (further) value.
    bool FirstValue(std::string* name, VARIANT* value);
    bool NextValue(std::string* name, VARIANT* value);
    // The first value whose name equals `key` ignoring ASCII case, comparing at most 16
    // characters. Null when none.
    const VARIANT* FindValue(std::string_view key) const;
    // Exact (case-sensitive) value name.
    const VARIANT* ExactValue(std::string_view key) const;

    // Child cursor.
    ConfigNode* FirstChild();
    ConfigNode* NextChild();
    // Depth-first pre-order search of the descendants for an exact name.
    ConfigNode* FindNode(std::string_view name);

    const std::map<std::string, CComVariant>& Values() const { return values_; }
    const std::vector<std::unique_ptr<ConfigNode>>& Children() const { return children_; }

private:
    std::map<std::string, CComVariant> values_; // byte order of the names
    std::optional<std::map<std::string, CComVariant>::const_iterator> valueCursor_;
    std::vector<std::unique_ptr<ConfigNode>> children_;
    std::string name_;
    NodeKind kind_;
    std::optional<size_t> childCursor_;
};

// A library or related file with its version and last-write time.
struct ComponentRecord {
    std::string version;
    std::optional<std::time_t> written;
};

// Text of a VARIANT value as the browser hands it out (VT_BSTR; numbers with '.').
std::string VariantText(const VARIANT& v);

// Name escapes of the configuration XML.
std::string EscapeElementName(std::string_view name);
std::string UnescapeElementName(std::string_view name);

// "%A, %B %d, %Y,  %H:%M:%S" in the C locale, local time.
std::string FormatFileDate(std::time_t t);

// The product version "%u.%u.%u.%u" of a module file, read from the version record the build puts
// into the file (without loading it). Empty when the file has none.
std::string ReadModuleVersion(const std::string& path);

class ConfigBrowser {
public:
    ConfigBrowser();
    virtual ~ConfigBrowser();
    ConfigBrowser(const ConfigBrowser&) = delete;
    ConfigBrowser& operator=(const ConfigBrowser&) = delete;

    // ---- tree (registry) ----
    void Load();
    // 1 when there was no tree, else 0.
    int Unload();
    bool HasTree() const { return root_ != nullptr; }
    ConfigNode* Root() { return root_.get(); }

    // Outputs: nullopt = null BSTR, and "untouched" where noted by the callers below.
    using Out = std::optional<std::string>;
    struct Pair {
        bool setName = false, setId = false;
        Out name, id;
    };
    Pair GetFirstConfig();
    Pair GetNextConfig();
    Pair GetFirstDevice();
    Pair GetNextDevice();
    // Class enumerations: `text` the contained text; accessory: exclude detectors and monos.
    Pair FirstOfClass(std::string_view text, bool accessory);
    Pair NextOfClass(std::string_view text, bool accessory);
    Pair FirstAccessory(long accType);
    Pair NextAccessory(long accType);
    Pair GetFirstDeviceByConfig(const std::optional<std::string>& configId);
    Pair GetNextDeviceByConfig(const std::optional<std::string>& configId);

    struct ValueOut {
        bool setName = false;
        Out name;
        bool hasValue = false;
        CComVariant value;
    };
    ValueOut GetFirstDevValue(const std::optional<std::string>& devId);
    ValueOut GetNextDevValue(const std::optional<std::string>& devId);
    Out GetFirstDevNode(const std::optional<std::string>& devId);
    Out GetNextDevNode(const std::optional<std::string>& devId);
    ValueOut GetFirstNodeValue(const std::optional<std::string>& nodeName);
    ValueOut GetNextNodeValue(const std::optional<std::string>& nodeName);
    Out GetFirstDevNodeChild(const std::optional<std::string>& nodeName);
    Out GetNextDevNodeChild(const std::optional<std::string>& nodeName);
    Out GetNextAvailableID(long devClass, long devType);

    // ---- XML ----
    // False when the file could not be written (nothing is left at the path then).
    bool WriteToFile(const std::string& path);
    // False when the file was not read; the tree is then unchanged.
    bool LoadFromFile(const std::string& path);
    // The document as text (no declaration).
    std::string ToXml();

    // ---- support information ----
    struct ComponentOut {
        bool set = false, setDate = false;
        std::string name, date, version;
    };
    ComponentOut GetFirstComponent();
    ComponentOut GetNextComponent();
    ComponentOut GetFirstRelatedComponent();
    ComponentOut GetNextRelatedComponent();
    void GatherOriginInfo();
    void GatherCCDInfo();
    void GatherDatabaseInfo();
    void GatherVersionInfo();
    void GatherRegistryInfo();
    void GatherLogInfo();
    // False when packing failed (reported; the support folder is kept).
    bool PackageSupportInfo(const std::string& zipPath);
    // The object's support folder ("" until a gathering made it).
    const std::string& SupportFolder() const { return support_; }
    const std::string& ComponentsFile() const { return componentsFile_; }

    // Where the related files and the hosts file are looked up (the system folder stand-in);
    // defaults to <data root>/windows/system32.
    void SetSystemFolder(std::string folder) { systemFolder_ = std::move(folder); }
    // Where the support folder is made (defaults to $TMPDIR or /tmp).
    void SetTempBase(std::string folder) { tempBase_ = std::move(folder); }

private:
    using List = std::vector<ConfigNode*>;
    using ComponentList = std::map<std::string, ComponentRecord>;

    std::unique_ptr<ConfigNode> MakeChild(ConfigNode* parent, std::string name);
    void ReadKey(const std::string& path, ConfigNode* node, int depth);
    Pair ReadConfig(ConfigNode* node, bool first);
    Pair DeviceOutputs(ConfigNode* node);
    Pair ScanClass(size_t from, std::string_view text, bool accessory);
    Pair DeviceByConfig(const std::optional<std::string>& configId, bool first);
    ConfigNode* FindDevice(const std::string& devId);
    std::optional<std::string> RootText(std::string_view name) const;
    void ScanComponentFolder(const std::string& folder, int depth);
    ComponentOut Current(ComponentList& list, std::optional<ComponentList::iterator>& cursor, bool clearDate);
    ComponentOut Advance(ComponentList& list, std::optional<ComponentList::iterator>& cursor);
    // The support folder's sub-folder, made fresh (emptied) unless `keep`; "" on failure.
    std::string MakeSubFolder(const std::string& name, bool keep = false);
    void CleanupTempFolder();
    void ImportElement(const void* element, ConfigNode* node, int depth);

    List configs_;
    List devices_;
    std::optional<size_t> configCursor_;
    std::optional<size_t> deviceCursor_;
    std::unique_ptr<ConfigNode> root_;
    ComponentList components_;
    ComponentList related_;
    std::optional<ComponentList::iterator> componentCursor_;
    std::optional<ComponentList::iterator> relatedCursor_;
    std::string componentsFile_;
    int32_t highest_ = 0;

    std::string support_; // private support folder (mkdtemp, 0700) holding "ZQ"
    std::string systemFolder_;
    std::string tempBase_;
};

// Deepest element nesting that the XML import accepts.
inline constexpr int kMaxXmlDepth = 256;

// A hook the tests use to make a member fail inside (called at the start of every COM member with
// its name).
void SetFaultHook(std::function<void(const char* member)> hook);
void RunFaultHook(const char* member);

} // namespace zqcb
