// The registration pool and CreateWidgets.

#include <algorithm>

#include "kernel_state.h"

namespace qor {

// Holds a pool of key and value entries and serves them back by key and rank. Insertion keeps the
// entries of one key in ascending priority, so a caller can count an index up from 0 until the
// lookup fails; filling a widget bar does this to find the objects that supply its windows. An
// entry belongs to the module given or, without one, to the module being initialised, and that
// field decides what goes when a module's registrations are removed.
HResult HostKernel::AddRegistration(const char* key, const char* value, std::int32_t number,
                                    std::int32_t priority, ModuleInstance module) {
    KernelState& s = *s_;
    if (!key) return kFail;
    auto entry = std::make_unique<Registration>();
    entry->key = key;
    entry->value = value ? value : "";
    entry->number = number;
    entry->priority = priority;
    entry->module = module ? module : s.initialising;
    // Goes before the first entry of this key with a higher priority, so equal priorities keep
    // their order of arrival: with 5 and 9 present, a new 5 lands between them. With none higher
    // it goes to the end.
    auto at = std::find_if(s.registrations.begin(), s.registrations.end(),
                           [&](const auto& r) { return SameText(r->key, key) && r->priority > priority; });
    s.registrations.insert(at, std::move(entry));
    return kOk;
}

// The index counts entries of this key only. The value returned points into the entry's own string
// and ends with the entry. Asking for the object may create it; if that fails too, the call still
// succeeds and the object is null.
HResult HostKernel::GetRegistration(const char* key, const char** value, std::int32_t index,
                                    std::int32_t* number, IQorObject** object, IQorObject* parent,
                                    ModuleInstance* module, std::int32_t* priority) {
    KernelState& s = *s_;
    if (!key || index < 0) return kFail;
    Registration* found = nullptr;
    std::int32_t rank = 0;
    for (const auto& r : s.registrations) {
        if (!SameText(r->key, key)) continue;
        if (rank++ == index) {
            found = r.get();
            break;
        }
    }
    if (!found) return kFail;
    if (value) *value = found->value.c_str();
    if (number) *number = found->number;
    if (module) *module = found->module;
    if (priority) *priority = found->priority;
    if (object) {
        *object = nullptr;
        const std::string name = found->value;
        IQorObject* o = nullptr;
        if (Succeeded(LookupObject(name.c_str(), nullptr, nullptr, &o, parent, nullptr)) ||
            Succeeded(CreateObject(name.c_str(), nullptr, &o, parent, nullptr, nullptr, nullptr, nullptr)))
            *object = o;
    }
    return kOk;
}

void KernelState::RemoveModuleRegistrations(ModuleInstance module) {
    registrations.erase(std::remove_if(registrations.begin(), registrations.end(),
                                       [&](const auto& r) { return r->module == module; }),
                        registrations.end());
}

// Item 0 describes the bar, and each child's parent is the bar's group word. A commander is asked
// for children 0, 1, 2 and so on until it fails; a null child is left out without ending the
// count. Returns the number of windows added.
std::int32_t HostKernel::CreateWidgets(WindowHandle bar, const char* key, std::int32_t layoutWord1,
                                       std::int32_t layoutWord2, std::int32_t* size, std::int32_t direction,
                                       std::int32_t flag, const std::int32_t* layoutBlock, Word option) {
    TraceLog("Start CreateWidgets", key, 0, 0);
    std::vector<DialogLayoutItem> items(1);
    DialogLayoutItem& container = items[0];
    container.group = layoutWord1;
    container.parent = layoutWord2;
    container.flags = flag;
    container.window = bar;
    if (direction)
        container.columns = 1;
    else
        container.rows = 1;
    if (layoutBlock) {
        std::int32_t* words[6] = {&container.x,      &container.y,         &container.width,
                                  &container.height, &container.leftInset, &container.topInset};
        for (int i = 0; i < 6; ++i)
            *words[i] = layoutBlock[i];
    } else if (direction) {
        container.topInset = 6;
    } else {
        container.leftInset = 6;
    }
    std::int32_t created = 0;
    const char* value = nullptr;
    for (std::int32_t i = 0;
         key && Succeeded(GetRegistration(key, &value, i, nullptr, nullptr, nullptr, nullptr, nullptr));
         ++i) {
        const std::string name = value ? value : "";
        IQorObject* object = nullptr;
        if (Failed(FindObject(name.c_str(), nullptr, &object, nullptr, nullptr)) || !object) continue;
        auto* commander = static_cast<IQorCommander*>(object);
        for (std::int32_t j = 0;; ++j) {
            TraceLog("CreateChild", name.c_str(), j, 0);
            WindowHandle child = nullptr;
            if (Failed(commander->CreateWidget(j, key, bar, &child))) break;
            if (child) {
                DialogLayoutItem item;
                item.parent = layoutWord1;
                item.window = child;
                items.push_back(item);
                ++created;
            }
        }
    }
    s_->ui->LayoutDialog(bar, items.data(), static_cast<std::int32_t>(items.size()),
                         static_cast<std::uint32_t>(option), nullptr);
    // Read after the layout and through items[0]: push_back may have moved the vector, which
    // leaves the container reference dangling.
    if (size) {
        size[0] = items[0].width + 4;
        size[1] = items[0].height + 4;
    }
    TraceLog("Finihs CreateWidgets", key, 0, 0);
    return created;
}

} // namespace qor
