#pragma once
// The configuration choices of QorConfig over its kernel: the tree of configuration items, the
// device choices of an item, the pending choices and the save into the kernel's files. No UI:
// the dialogs show what this holds and forward the user's actions.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "config_entry.h"
#include "qor/kernel/host_kernel.h"

namespace qor::config {

// Registers the built-in instruments under "Pool.Instrument" (before the modules are loaded).
void RegisterInstruments(IHostKernel& kernel);

struct TreeItem {
    std::string text;     // display text
    std::string childKey; // "Config.Detector", "Modules"
    std::string role;
    std::string name;     // item name ("Detector")
    std::string iconName; // "<childKey>.Icon" when a picture was found, else empty
    ModuleInstance iconModule = nullptr;
    bool iconIsIcon = false; // the picture is an icon resource, not a bitmap
    int parent = -1;         // index in Items(); -1 for a top-level item
    int depth = 0;
    bool initiallySelected = false; // came from the first value of its key
};

struct Choice {
    std::string text;
    std::string object; // "No" for the first choice
    std::int32_t number = 0;
    std::int32_t mask = -1;
};

// One module of the module page.
struct OptionalModule {
    std::string fileName; // "QorMine.so"
    std::string text;     // "QorMine.so (Spike remover)"
    bool enabled = false;
};

class ConfigModel {
public:
    explicit ConfigModel(HostKernel& kernel);

    // After InitApplication: "Spectrometer", the current mask from its instrument, the module
    // page's item and the tree.
    void Open();

    const std::vector<TreeItem>& Items() const { return items_; }
    std::int32_t CurrentMask() const { return mask_; }

    // Fills the choices of an item under `mask`; returns the index of the current choice.
    int SelectItem(int item, std::int32_t mask);
    int SelectItem(int item) { return SelectItem(item, mask_); }
    const std::vector<Choice>& Choices() const { return choices_; }
    int SelectedItem() const { return selected_; }

    // The user picked choice `index` of the selected item. Returns true when the tree was
    // rebuilt (an instrument was chosen).
    bool Choose(int index);
    const std::map<std::string, std::string>& Pending() const { return pending_; }

    // The object behind a choice of the selected item (found or created); null for "No" or when
    // it cannot be created. It is remembered as shown: Save writes its parameters.
    IQorObject* ChoiceObject(int index);

    // The module page: custom modules the kernel loaded; first call reads "QorStatus.ini" (and
    // writes the value back), later calls give the page's memory.
    std::vector<OptionalModule>& Modules();
    bool ModulesShown() const { return modulesShown_; }

    struct SaveResult {
        bool ok = true;
        std::vector<std::string> failedFiles;
    };
    SaveResult Save();

    IQorObject* Spectrometer() const { return spectrometer_; }
    std::string StatusIni() const;
    std::string ConfigIni() const;

private:
    void Build(const std::string& key, int parent, int depth);
    std::string PendingKey(const TreeItem& item) const { return item.name + "|" + item.role; }
    std::string CurrentDevice(const TreeItem& item) const;
    // The text of every parameter of an object as the kernel writes it: parameter name -> its
    // keys and values in file order.
    using ParamTexts = std::map<std::string, std::vector<std::pair<std::string, std::string>>>;
    ParamTexts TextsOf(IQorObject* object);
    // Keeps the parameters' texts of an object as they were before the user saw it.
    void Remember(IQorObject* object);
    void WriteObject(IQorObject* object, const ParamTexts& now);
    void RemoveDevice(const std::string& item, const std::string& role);

    HostKernel& k_;
    IQorObject* spectrometer_ = nullptr;
    std::vector<TreeItem> items_;
    std::vector<Choice> choices_;
    int selected_ = -1;
    std::int32_t mask_ = -1;
    std::map<std::string, std::string> pending_;
    std::vector<OptionalModule> modules_;
    bool modulesRead_ = false;
    bool modulesShown_ = false;
    std::vector<IQorObject*> shown_;
    std::map<IQorObject*, ParamTexts> opened_;
};

} // namespace qor::config
