// Object table, names and the object tree.

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "kernel_state.h"
#include "qor/os/number_parser.h"

namespace qor {

namespace {

// DataMatrix has to match as a whole, while the other kinds match by prefix, so "Process.Fit" gets
// OBJ_PROCESS. A name that fits none gets no flags and is then skipped by the code that tests
// OBJ_AREA or OBJ_CONTROLLER.
std::uint32_t FlagsFromName(std::string_view name) {
    if (SameText(name, "DataMatrix")) return OBJ_DATAMATRIX;
    if (StartsWithText(name, "Process")) return OBJ_PROCESS;
    if (StartsWithText(name, "Controller")) return OBJ_CONTROLLER;
    if (StartsWithText(name, "Commander")) return OBJ_COMMANDER;
    if (StartsWithText(name, "Painter")) return OBJ_PAINTER | OBJ_SAVE_IF_CHANGED;
    if (StartsWithText(name, "Area")) return OBJ_AREA | OBJ_NO_RESET;
    return 0;
}

// The data list of an area, as a vector.
std::vector<IQorObject*> AreaData(IQorObject* area) {
    // Returns a copy, so a caller can go on walking it while it destroys or updates the objects in
    // it.
    std::vector<IQorObject*> out;
    IQorObject** list = nullptr;
    std::int32_t count = 0;
    // A failed call, a null list or a count of zero or less all give an empty vector. The cast is
    // unchecked, so the caller must pass an object that really is an area.
    if (Succeeded(static_cast<IQorArea*>(area)->GetDataList(&list, &count)) && list && count > 0)
        out.assign(list, list + count);
    return out;
}

// The folder a module runs in: its own, or the one above a "Debug" or "Release" folder.
std::string ModuleRunFolder(const std::string& path) {
    // For example "/app/mod/Debug/x.dll" gives "/app/mod", and "/app/mod/x.dll" gives the same
    // folder. One level at most is stripped.
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::string last = folder.filename().string();
    if (SameText(last, "Debug") || SameText(last, "Release")) folder = folder.parent_path();
    return folder.string();
}

// Scope guard for the working folder. That folder belongs to the whole process, so it is put back
// on each way out of the scope, an early break or an exception included.
class CurrentFolder {
public:
    CurrentFolder() {
        std::error_code ec;
        // The error_code overloads keep file system errors from throwing. If the folder can't be
        // read, saved_ stays empty and the destructor then changes nothing.
        saved_ = std::filesystem::current_path(ec);
    }
    ~CurrentFolder() {
        std::error_code ec;
        if (!saved_.empty()) std::filesystem::current_path(saved_, ec);
    }
    // May be called several times within one scope; the folder restored at the end is still the
    // one found by the constructor. A folder that can't be entered leaves the current one in
    // place.
    void Enter(const std::string& folder) {
        std::error_code ec;
        std::filesystem::current_path(folder, ec);
    }

private:
    std::filesystem::path saved_;
};

// The parent column that rows under `parent` carry; one no row carries when the parent is
// not in the table.
std::uint32_t ParentColumn(const KernelState& s, IQorObject* parent) {
    // Parents are stored as row plus one, so row 4 is written as 5 and 0 means "no parent". An
    // unknown parent must not yield 0 here, or a search under it would match the top-level
    // objects.
    const int row = s.Row(parent);
    return row < 0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(row) + 1;
}

} // namespace

// ---- table helpers --------------------------------------------------------------------

int KernelState::Row(const IQorObject* object) const {
    // Linear search by address. It also finds rows marked OBJ_RELEASED, so callers that care test
    // that flag themselves. The number holds only until a row is removed.
    if (!object) return -1;
    for (std::size_t i = 0; i < objects.size(); ++i)
        if (objects[i].object == object) return static_cast<int>(i);
    return -1;
}

// Counts the earlier rows with the same parent, name and instance. If rows 2, 5 and 9 are such
// twins, row 9 gets 2 and row 2 gets 0. The row must be valid, as it is used unchecked.
std::int32_t KernelState::InstanceNumber(int row) const {
    const ObjectRow& r = objects[static_cast<std::size_t>(row)];
    std::int32_t n = 0;
    for (int i = 0; i < row; ++i) {
        const ObjectRow& o = objects[static_cast<std::size_t>(i)];
        if (o.parent == r.parent && SameText(o.name, r.name) && SameText(o.instance, r.instance)) ++n;
    }
    return n;
}

// Walks from the object up to its top-level ancestor and puts each piece in front of the path. A
// DataMatrix without an instance under "Controller" with instance "A" gives
// "Controller.A(0).DataMatrix(0)" when no twins precede the controller. An object not in the table
// gives "Application" and kind 0.
std::string KernelState::FullPath(IQorObject* object, std::uint32_t* kind) {
    if (kind) *kind = 0;
    int row = Row(object);
    if (row < 0) return "Application";
    // The kind is that of the object asked for, not of an ancestor, so it is taken before the walk
    // moves the row.
    if (kind) *kind = objects[static_cast<std::size_t>(row)].flags & OBJ_KIND_MASK;
    std::string path;
    bool self = true;
    // A parent chain is never longer than the table (the cycle guard keeps it a tree).
    for (std::size_t steps = 0; row >= 0 && steps <= objects.size(); ++steps) {
        const ObjectRow& r = objects[static_cast<std::size_t>(row)];
        std::string part = r.instance.empty() ? r.name : r.name + "." + r.instance;
        std::int32_t number = (noInstance || SameText(r.name, "DataMatrix")) ? 0 : InstanceNumber(row);
        std::string piece = part + "(" + std::to_string(number) + ")";
        path = self ? piece : piece + "." + path;
        self = false;
        // Stops at a top-level object, or right after the object's own piece when objectOnlyPath
        // is set.
        if (objectOnlyPath || r.parent == 0) break;
        row = static_cast<int>(r.parent) - 1;
    }
    return path;
}

// Erasing a row shifts the later ones down, so the parent columns have to be renumbered in the
// same step. Removing row 3 means column 4: a parent of 4 becomes 0, which makes the child top
// level, a parent of 6 becomes 5, and a parent of 2 stays.
void KernelState::RemoveRow(int row) {
    objects.erase(objects.begin() + row);
    motorCacheStale = true; // the cache holds row numbers
    const std::uint32_t removed = static_cast<std::uint32_t>(row) + 1;
    for (ObjectRow& r : objects) {
        if (r.parent == removed)
            r.parent = 0;
        else if (r.parent > removed)
            --r.parent;
    }
}

// Offers the kind to each module in list order until one makes the object, then to the built-in
// creator. The row is added only after the creator has returned, so a creator that looks its own
// object up in the table doesn't find it yet.
HResult KernelState::CreateFromModules(const std::string& kindName, const std::string& recordedName,
                                       const char* instance, IQorObject** made) {
    IQorObject* object = nullptr;
    {
        // The guard lives in this inner block, so the former working folder is back before the
        // built-in creator runs.
        CurrentFolder folder;
        for (std::size_t i = 0; i < modules.size();) {
            ModuleRow& module = modules[i];
            // Modules are loaded on first need. One that can't be loaded, or that lacks the
            // creator function, is dropped from the list, and the index stays put because the next
            // module moves into its place.
            if (!module.handle) {
                folder.Enter(ModuleRunFolder(module.path));
                if (!LoadModule(module)) {
                    RemoveModule(i);
                    continue;
                }
            }
            auto creator = os::GetProcAddressAs<QorCreatorFn>(module.handle, "QorObjectCreator");
            if (!creator) {
                RemoveModule(i);
                continue;
            }
            // Entered again even after a load: a module loaded by an earlier call skips the branch
            // above, and the previous turn of the loop may have left another module's folder
            // current.
            folder.Enter(ModuleRunFolder(module.path));
            IQorObject* candidate = nullptr;
            HResult r = creator(&candidate, kindName.c_str(), kernel);
            // Success without an object counts as a refusal, and the search goes on with the next
            // module.
            if (r >= 0 && candidate) {
                ++module.usage;
                object = candidate;
                break;
            }
            ++i;
        }
    }
    // Reached with no object only when every module has declined, so a module takes precedence
    // over a built-in of the same kind.
    if (!object && builtin) {
        IQorObject* candidate = nullptr;
        if (builtin(&candidate, kindName.c_str(), kernel) >= 0 && candidate) object = candidate;
    }
    if (!object) return kFail;
    ObjectRow row;
    row.object = object;
    // Flags and name come from the recorded name, not from the possibly shortened kind that the
    // creator accepted.
    row.flags = FlagsFromName(recordedName);
    row.name = recordedName;
    row.id = nextId++;
    row.instance = instance ? instance : "";
    objects.push_back(std::move(row));
    // The row has been moved from by now, so the flags are read from the table. A new controller
    // may bring new motors, which makes the motor cache stale.
    if (objects.back().flags & OBJ_CONTROLLER) motorCacheStale = true;
    ++objectChangeCounter;
    *made = object;
    return kOk;
}

// ---- slots ------------------------------------------------------------------------------

HResult HostKernel::CreateObject(const char* name, const char* instance, IQorObject** objectOut,
                                 IQorObject* parent, std::int32_t* idOut, const char* title,
                                 const char* filePath, IQorObject* origin) {
    if (!name || !*name) return kFail;
    KernelState& s = *s_;
    const std::string full(name);
    // The name may carry assignments in parentheses. "Process.Fit(a=1,b=2)" is recorded as
    // "Process.Fit"; without a parenthesis the whole name is recorded.
    const std::size_t paren = full.find('(');
    const std::string recorded = full.substr(0, paren);
    std::string kind = recorded;
    IQorObject* object = nullptr;
    // Falls back to ever more general kinds by cutting at the last dot: "Process.Fit.Line", then
    // "Process.Fit", then "Process". The object keeps the full recorded name whichever of them was
    // accepted. With no dot left, creation fails.
    for (;;) {
        s.objectsCreated = false;
        HResult r = s.CreateFromModules(kind, recorded, instance, &object);
        s.objectsCreated = true;
        if (Succeeded(r)) break;
        std::size_t dot = kind.rfind('.');
        if (dot == std::string::npos) return kFail;
        kind.resize(dot);
    }
    // The reference to the row is confined to the block below, because Init further down may
    // create objects, which can move the table's storage.
    int row = s.Row(object);
    {
        ObjectRow& r = s.objects[static_cast<std::size_t>(row)];
        r.filePath = filePath ? filePath : "";
        // An explicit title wins, even an empty one. Otherwise a path such as "data/scan.1.dat"
        // gives "scan.1", since only the last extension goes. With no file, the part after the
        // last dot of the instance, or of the recorded name, is used: "Area.Graph" gives "Graph".
        if (title) {
            r.title = title;
        } else if (filePath && *filePath) {
            std::string file(filePath);
            std::size_t sep = file.find_last_of("/\\");
            if (sep != std::string::npos) file = file.substr(sep + 1);
            std::size_t ext = file.rfind('.');
            if (ext != std::string::npos) file.resize(ext);
            r.title = file;
        } else {
            std::string from = (instance && *instance) ? std::string(instance) : recorded;
            std::size_t dot = from.rfind('.');
            r.title = dot == std::string::npos ? from : from.substr(dot + 1);
        }
        // The origin is kept as a name rather than a pointer, so it stays readable after the
        // origin object is gone. A null or unknown origin leaves it empty.
        int originRow = s.Row(origin);
        if (originRow >= 0) r.origin = s.objects[static_cast<std::size_t>(originRow)].name;
    }
    // Creation-time assignments "(name=value,...)": applied only when ',' or ')' follows.
    if (paren != std::string::npos) {
        // For "X(a=1,b=2)" the first turn takes key "a" and value "1" and moves past the comma,
        // and the second takes "b" and "2" and stops at the parenthesis. Spaces are not trimmed,
        // so they become part of the key or value.
        std::size_t pos = paren + 1;
        while (pos < full.size()) {
            std::size_t eq = full.find('=', pos);
            if (eq == std::string::npos) break;
            std::size_t end = full.find_first_of(",)", eq + 1);
            if (end == std::string::npos) break;
            std::string key = full.substr(pos, eq - pos);
            std::string value = full.substr(eq + 1, end - eq - 1);
            void* storage = nullptr;
            // The object's own parameter decides the type: the key is looked up as an unsigned
            // number first and as a string only if that fails. A key that is neither is skipped
            // without an error.
            if (Succeeded(GetParam(object, key.c_str(), &storage, PARAM_UINT32, nullptr, nullptr, 0)) &&
                storage) {
                QOR_NUMBER_PARSER_BEGIN
                *static_cast<std::uint32_t*>(storage) =
                    static_cast<std::uint32_t>(std::strtoll(value.c_str(), nullptr, 10));
                QOR_NUMBER_PARSER_END
            } else if (Succeeded(
                           GetParam(object, key.c_str(), &storage, PARAM_STRING, nullptr, nullptr, 0)) &&
                       storage) {
                *static_cast<std::string*>(storage) = value;
            }
            pos = end + 1;
            if (full[end] == ')') break;
        }
    }
    // Has to come before the parameters are read again below, as their section depends on the
    // parent. The result is not checked: with a parent that isn't in the table, the object stays
    // at top level.
    if (parent) SetObjectParent(object, parent, 0);
    // Parameters registered while the creator ran: their section depends on the parent.
    {
        // Works on copies, so the loop doesn't depend on s.params staying unchanged while
        // ReadParam runs.
        std::vector<ParamRow> own;
        for (const ParamRow& p : s.params)
            if (p.owner == object) own.push_back(p);
        for (const ParamRow& p : own)
            s.ReadParam(object, p.name, p.value, p.flags, p.count, nullptr, nullptr, p.limit);
    }
    // Comes before Init, so that Init starts from the values as read and shared.
    s.SyncSharedParams(object, 0);
    // A failed Init undoes the creation through DestroyObject, and the caller gets a null object.
    // The id output is not written in that case.
    if (object->Init() < 0) {
        DestroyObject(object);
        if (objectOut) *objectOut = nullptr;
        return kFail;
    }
    // Init may have created or destroyed objects, so the earlier row number can't be relied on. If
    // the object has no row any more, the id given is 0.
    row = s.Row(object);
    if (objectOut) *objectOut = object;
    if (idOut) *idOut = row >= 0 ? s.objects[static_cast<std::size_t>(row)].id : 0;
    return kOk;
}

HResult HostKernel::FindObject(const char* name, const char* instance, IQorObject** objectOut,
                               IQorObject* parent, std::int32_t* idOut) {
    // Finds or makes: the first live row that matches is returned, and without a match the object
    // is created. A null instance or parent matches any. Use LookupObject to ask without creating.
    if (!name) return kFail;
    KernelState& s = *s_;
    // A parent missing from the table gives a column that no row carries, so nothing matches and
    // the creation at the end is tried.
    const std::uint32_t parentColumn = parent ? ParentColumn(s, parent) : 0;
    for (const ObjectRow& r : s.objects) {
        if (r.flags & OBJ_RELEASED) continue;
        if (!SameText(r.name, name)) continue;
        if (instance && !SameText(r.instance, instance)) continue;
        if (parent && r.parent != parentColumn) continue;
        if (objectOut) *objectOut = r.object;
        if (idOut) *idOut = r.id;
        return kOk;
    }
    return CreateObject(name, instance, objectOut, parent, idOut, nullptr, nullptr, nullptr);
}

HResult HostKernel::LookupObject(const char* name, const char* instance, const std::int32_t* idFilter,
                                 IQorObject** objectOut, IQorObject* parent, const std::int32_t* skip) {
    KernelState& s = *s_;
    // An id filter of 0 can match nothing, since 0 is the value that other calls hand out for "not
    // in the table". A null filter means any id.
    if (idFilter && *idFilter == 0) return kFail;
    const std::uint32_t parentColumn = parent ? ParentColumn(s, parent) : 0;
    // A skip of 2 returns the third match. This is a local count, so the caller's number is left
    // as it was.
    std::int32_t toSkip = skip ? *skip : 0;
    // Unlike FindObject, this search also matches rows that are marked released.
    for (const ObjectRow& r : s.objects) {
        if (parent && r.parent != parentColumn) continue;
        if (name && !SameText(r.name, name)) continue;
        if (instance && !SameText(r.instance, instance)) continue;
        if (idFilter && r.id != *idFilter) continue;
        // Comes after all the filters, so that only rows that match use up the count.
        if (toSkip-- > 0) continue;
        if (objectOut) *objectOut = r.object;
        return kOk;
    }
    return kFail;
}

HResult HostKernel::SetObjectParent(IQorObject* object, IQorObject* parent, Word) {
    KernelState& s = *s_;
    int row = s.Row(object);
    if (row < 0) return kFail;
    // A null parent detaches the object and makes it top level, whereas a parent that isn't in the
    // table is refused and the old one stays.
    if (!parent) {
        s.objects[static_cast<std::size_t>(row)].parent = 0;
        return kOk;
    }
    int parentRow = s.Row(parent);
    if (parentRow < 0) return kFail;
    // A parent may not be the object itself or one of its descendants (no cycles).
    for (int r = parentRow, steps = 0; r >= 0 && steps <= static_cast<int>(s.objects.size()); ++steps) {
        // Climbs from the new parent to the top. If A in row 1 is to go under B in row 2, and B
        // already lies under A, the climb goes 2, 1 and meets A, so the call fails with A's old
        // parent kept. FullPath relies on this.
        if (r == row) return kFail;
        r = static_cast<int>(s.objects[static_cast<std::size_t>(r)].parent) - 1;
    }
    s.objects[static_cast<std::size_t>(row)].parent = static_cast<std::uint32_t>(parentRow + 1);
    return kOk;
}

HResult HostKernel::ShowObject(IQorObject* object) {
    KernelState& s = *s_;
    int row = s.Row(object);
    if (!object || row < 0 || (s.objects[static_cast<std::size_t>(row)].flags & OBJ_RELEASED)) return kFail;
    // While the kernel is locked the request is only queued. The kOk then means accepted, not yet
    // shown.
    if (s.Locked()) {
        std::lock_guard<std::mutex> g(s.queueMutex);
        s.showQueue.push_back(object);
        return kOk;
    }
    // The instance and the views are copied, since the calls into areas and the user interface
    // below may change both tables.
    const std::string instance = s.objects[static_cast<std::size_t>(row)].instance;
    const std::vector<View> views = s.views;
    // An object shown again stays in the view that shows it: an area that takes one object only
    // refuses it a second time, which must not open another window of the same data.
    for (const View& v : views) {
        if (!v.area) continue;
        IQorObject** list = nullptr;
        std::int32_t count = 0;
        if (Failed(static_cast<IQorArea*>(v.area)->GetDataList(&list, &count)) || !list) continue;
        if (std::find(list, list + std::max<std::int32_t>(count, 0), object) !=
            list + std::max<std::int32_t>(count, 0)) {
            // The view already has the object, so a refusal here is no failure: the area is
            // redrawn instead. Either way its view comes to the front.
            auto* area = static_cast<IQorArea*>(v.area);
            if (Failed(area->AddData(object, instance.c_str()))) area->Update(nullptr, nullptr, nullptr);
            ApplyViewOption(v.area);
            s.ui->ActivateView(v.document, v.area);
            return kOk;
        }
    }
    for (const View& v : views) {
        if (!v.area) continue;
        auto* area = static_cast<IQorArea*>(v.area);
        // The first view that accepts the object takes it, so the order of the views decides.
        if (Succeeded(area->AcceptData(object, instance.c_str()))) {
            area->AddData(object, instance.c_str());
            ApplyViewOption(v.area);
            s.ui->ActivateView(v.document, v.area);
            return kOk;
        }
    }
    // Has to be set before the document is opened, so that the new document can collect the object
    // with TakePendingObject while it is being built.
    s.pendingObject = object;
    s.ui->OpenNewDocument(object);
    return kOk;
}

HResult HostKernel::UpdateObject(IQorObject* object, std::uint32_t flags, void* hint) {
    if (!object) return kFail;
    KernelState& s = *s_;
    // There are three ways through: a call from another thread is queued, a call with bit 0 of
    // flags set is queued together with the areas that show the object, and any other call updates
    // at once.
    if (!s.OnKernelThread()) {
        // Another thread never walks the tables: the idle pass adds the areas that show it.
        std::lock_guard<std::mutex> g(s.queueMutex);
        // An object already waiting is not queued again, so a burst of calls leads to one update.
        if (std::find(s.updateQueue.begin(), s.updateQueue.end(), object) == s.updateQueue.end())
            s.updateQueue.push_back(object);
        if (std::find(s.updateAreasOf.begin(), s.updateAreasOf.end(), object) == s.updateAreasOf.end())
            s.updateAreasOf.push_back(object);
        return kOk;
    }
    if (flags & 1) {
        // The areas are asked before the lock is taken. The mutex isn't recursive, so an area that
        // queued something in its answer would otherwise block this thread.
        std::vector<IQorObject*> areas;
        for (const ObjectRow& r : s.objects)
            if ((r.flags & OBJ_AREA) && !(r.flags & OBJ_RELEASED)) {
                auto list = AreaData(r.object);
                if (std::find(list.begin(), list.end(), object) != list.end()) areas.push_back(r.object);
            }
        std::lock_guard<std::mutex> g(s.queueMutex);
        auto add = [&](IQorObject* o) {
            if (std::find(s.updateQueue.begin(), s.updateQueue.end(), o) == s.updateQueue.end())
                s.updateQueue.push_back(o);
        };
        // The object goes in ahead of its areas, so an area that wasn't already waiting stands
        // behind it in the queue.
        add(object);
        for (IQorObject* a : areas)
            add(a);
        return kOk;
    }
    // Recursion through parents and "View" lists is bounded by the table size.
    static thread_local int depth = 0;
    if (depth > static_cast<int>(s.objects.size()) + 1) return kOk;
    // Each path from here on must reach the matching decrement at the end; an early return would
    // use up the depth for good on this thread.
    ++depth;
    // Gathered first and updated afterwards, because an Update may add or remove objects and so
    // disturb a walk over the table.
    std::vector<IQorObject*> areas;
    for (const ObjectRow& r : s.objects)
        if ((r.flags & OBJ_AREA) && !(r.flags & OBJ_RELEASED)) {
            auto list = AreaData(r.object);
            if (std::find(list.begin(), list.end(), object) != list.end()) areas.push_back(r.object);
        }
    for (IQorObject* a : areas)
        a->Update(nullptr, nullptr, nullptr);
    int row = s.Row(object);
    if (row >= 0) s.objects[static_cast<std::size_t>(row)].flags |= OBJ_CHANGED;
    object->Update(nullptr, nullptr, hint);
    // Looked up again, as the object's Update may have changed the table. The parent is then
    // updated with this object as its hint, which carries the change up to the top level.
    row = s.Row(object);
    if (row >= 0 && s.objects[static_cast<std::size_t>(row)].parent) {
        IQorObject* parent = s.objects[s.objects[static_cast<std::size_t>(row)].parent - 1].object;
        UpdateObject(parent, flags, object);
    }
    std::vector<IQorObject*> viewers;
    // Flags are compared as a whole, so lists held in a vector (PARAM_ARRAY) are left out and the
    // value can be read as a plain array. Only the first entry counts: an owner that has the
    // object further down its "View" list is not updated.
    for (const ParamRow& p : s.params)
        if (p.flags == PARAM_OBJECT_LIST && SameText(p.name, "View") && p.count > 0 && p.value &&
            static_cast<IQorObject**>(p.value)[0] == object)
            viewers.push_back(p.owner);
    for (IQorObject* v : viewers)
        UpdateObject(v, 0, nullptr);
    --depth;
    return kOk;
}

HResult HostKernel::GetObjectInfo(IQorObject* object, std::int32_t* id, const char** name,
                                  const char** instance, IQorObject** parent, const char** title,
                                  const char** filePath, const char** origin) {
    KernelState& s = *s_;
    int row = s.Row(object);
    if (row < 0) return kFail;
    // The strings handed out point into this row. They are good only until the row is changed or
    // removed or the table grows, so a caller that keeps them has to copy them.
    const ObjectRow& r = s.objects[static_cast<std::size_t>(row)];
    if (id) *id = r.id;
    if (name) *name = r.name.c_str();
    if (instance) *instance = r.instance.c_str();
    if (parent) *parent = r.parent ? s.objects[r.parent - 1].object : nullptr;
    if (title) *title = r.title.c_str();
    if (filePath) *filePath = r.filePath.c_str();
    if (origin) *origin = r.origin.c_str();
    return kOk;
}

HResult HostKernel::SetObjectInfo(IQorObject* object, const char* name, const char* instance,
                                  IQorObject* parent, const char* title, const char* filePath,
                                  const char* origin) {
    KernelState& s = *s_;
    int row = s.Row(object);
    if (row < 0) return kFail;
    HResult result = kOk;
    // A null parent means "leave as is", as with the other arguments. To detach an object through
    // this call, the parent has to be one that isn't in the table.
    if (parent) {
        int parentRow = s.Row(parent);
        if (parentRow < 0)
            s.objects[static_cast<std::size_t>(row)].parent = 0;
        else
            result = SetObjectParent(object, parent, 0);
    }
    // The texts are written even if the new parent was refused, and the refusal is still returned.
    // The row's flags are not worked out again from a new name.
    ObjectRow& r = s.objects[static_cast<std::size_t>(row)];
    if (name) r.name = name;
    if (instance) r.instance = instance;
    if (title) r.title = title;
    if (filePath) r.filePath = filePath;
    if (origin) r.origin = origin;
    return result;
}

HResult HostKernel::GetActiveObject(IQorObject** objectOut, std::int32_t* idOut, const char* prefix) {
    KernelState& s = *s_;
    // Without a prefix the answer is simply the current object, provided it is still in the table.
    if (!prefix) {
        int row = s.Row(s.currentObject);
        if (row < 0) return kFail;
        if (objectOut) *objectOut = s.currentObject;
        if (idOut) *idOut = s.objects[static_cast<std::size_t>(row)].id;
        return kOk;
    }
    // With a prefix, the areas' active data are searched. The active area wins, then the
    // previously active one, then the first view in the list that has a match.
    std::string want(prefix);
    for (int pass = 0; pass < 2; ++pass) {
        IQorObject* first = nullptr;
        IQorObject* fromPrevious = nullptr;
        const std::vector<View> views = s.views; // an area's answer may change the list
        for (const View& v : views) {
            if (!v.area) continue;
            IQorObject* data = nullptr;
            if (Failed(static_cast<IQorArea*>(v.area)->GetActiveData(&data)) || !data) continue;
            int row = s.Row(data);
            if (row < 0 || !StartsWithText(s.objects[static_cast<std::size_t>(row)].name, want)) continue;
            if (v.area == s.activeArea) {
                if (objectOut) *objectOut = data;
                if (idOut) *idOut = s.objects[static_cast<std::size_t>(row)].id;
                return kOk;
            }
            // Only remembered, not returned, since the active area may still come later in the
            // list.
            if (v.area == s.previousArea && !fromPrevious) fromPrevious = data;
            if (!first) first = data;
        }
        IQorObject* found = fromPrevious ? fromPrevious : first;
        if (found) {
            if (objectOut) *objectOut = found;
            if (idOut) *idOut = s.objects[static_cast<std::size_t>(s.Row(found))].id;
            return kOk;
        }
        // Only this prefix gets a second pass, under the replacement name; any other fails after
        // the first. The pass limit ends the search if the second finds nothing either.
        if (!SameText(want, "SpIm")) break;
        want = "Data.MW";
    }
    return kFail;
}

HResult HostKernel::SetActiveObject(IQorObject* object, std::int32_t mode) {
    KernelState& s = *s_;
    // Mode 0 only records the object, without checking that it is in the table. Mode 1 makes it
    // the active data of the areas and leaves the current object alone. Other modes do nothing and
    // still return kOk.
    if (mode == 0) {
        s.currentObject = object;
    } else if (mode == 1) {
        std::vector<IQorObject*> areas;
        for (const ObjectRow& r : s.objects)
            if (StartsWithText(r.name, "Area")) areas.push_back(r.object);
        for (IQorObject* a : areas) {
            IQorObject* active = nullptr;
            auto* area = static_cast<IQorArea*>(a);
            // Areas where the object is already active are left alone, so they are not set a
            // second time.
            if (Succeeded(area->GetActiveData(&active)) && active == object) continue;
            area->SetActiveData(object, nullptr);
        }
    }
    return kOk;
}

HResult HostKernel::GetActiveArea(IQorObject** area, std::int32_t* id) {
    KernelState& s = *s_;
    if (!s.activeArea) return kFail;
    if (area) *area = s.activeArea;
    if (id) {
        int row = s.Row(s.activeArea);
        *id = row >= 0 ? s.objects[static_cast<std::size_t>(row)].id : 0;
    }
    return kOk;
}

HResult HostKernel::SetActiveArea(IQorObject* area) {
    KernelState& s = *s_;
    // Only a real change moves the old area to previousArea. Activating the same area twice would
    // otherwise make it its own predecessor, and GetActiveObject would lose its second choice.
    if (area != s.activeArea) {
        s.previousArea = s.activeArea;
        s.activeArea = area;
    }
    if (area) {
        IQorObject* data = nullptr;
        // If the area can't answer, the current object stays as it was. An area that answers with
        // null clears it.
        if (Succeeded(static_cast<IQorArea*>(area)->GetActiveData(&data))) s.currentObject = data;
    }
    UpdateLinkedObjects(nullptr);
    return kOk;
}

HResult HostKernel::DestroyObject(IQorObject* object) {
    KernelState& s = *s_;
    // Takes the object out of everything that refers to it and marks its row released. Neither the
    // object nor its row is deleted here, so row numbers stay valid throughout the nested calls.
    if (!object || s.terminating) return kFail;
    if (s.Locked()) {
        std::lock_guard<std::mutex> g(s.queueMutex);
        s.destroyQueue.push_back(object);
        return kOk;
    }
    int row = s.Row(object);
    // Destroying twice is harmless and counts as success. An object that has no row still goes on,
    // so that references to it are cleared.
    if (row >= 0 && (s.objects[static_cast<std::size_t>(row)].flags & OBJ_RELEASED)) return kOk;
    s.motorCacheStale = true;
    ++s.objectChangeCounter;
    s.data->ForgetObject(object);
    if (s.previousArea == object) s.previousArea = nullptr;
    // The previous area moves up to active, and nothing is left to fall back on after it.
    if (s.activeArea == object) {
        s.activeArea = s.previousArea;
        s.previousArea = nullptr;
    }
    if (s.currentObject == object) s.currentObject = nullptr;
    // Views of this area: destroy the data only this view shows.
    for (std::size_t v = 0; v < s.views.size();) {
        if (s.views[v].area != object) {
            ++v;
            continue;
        }
        for (IQorObject* data : AreaData(object)) {
            bool elsewhere = false;
            for (const View& other : s.views) {
                // The view being closed doesn't count, so data survives only if an area other than
                // this one shows it.
                if (other.area == object || !other.area) continue;
                auto list = AreaData(other.area);
                if (std::find(list.begin(), list.end(), data) != list.end()) elsewhere = true;
            }
            if (!elsewhere) DestroyObject(data);
        }
        s.views.erase(s.views.begin() + static_cast<std::ptrdiff_t>(v));
    }
    // Object lists and the parameters that follow them.
    std::vector<IQorObject*> changedOwners;
    for (std::size_t i = 0; i < s.params.size(); ++i) {
        ParamRow& p = s.params[i];
        if ((p.flags & PARAM_TYPE_MASK) != PARAM_OBJECT_LIST || !p.value) continue;
        // A plain array has a fixed size, so the entry is set to null and the others keep their
        // positions. A list in a vector shrinks instead, and the parameters tied to it have to
        // shrink with it.
        if (!(p.flags & PARAM_ARRAY)) {
            auto* list = static_cast<IQorObject**>(p.value);
            bool changed = false;
            for (std::int32_t k = 0; k < p.count; ++k)
                if (list[k] == object) list[k] = nullptr, changed = true;
            if (changed) changedOwners.push_back(p.owner);
            continue;
        }
        auto& list = *static_cast<std::vector<IQorObject*>*>(p.value);
        // Runs from the end, so that an erase doesn't shift the positions still to be visited when
        // the object is listed more than once.
        for (std::size_t pos = list.size(); pos-- > 0;) {
            if (list[pos] != object) continue;
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(pos));
            changedOwners.push_back(p.owner);
            // Only parameters registered after the list, by the same owner, are taken as its
            // followers, so the order of registration matters.
            for (std::size_t j = i + 1; j < s.params.size(); ++j) {
                ParamRow& f = s.params[j];
                if (f.owner != p.owner || !(f.flags & PARAM_FOLLOWS_LIST) || !f.value) continue;
                if (f.flags & PARAM_LIST_INDEX) {
                    auto* index = static_cast<std::uint32_t*>(f.value);
                    // A selected index is kept inside the shortened list: with three entries cut
                    // to two the limit is 1, so an index of 2 becomes 1. When the list becomes
                    // empty the unsigned limit wraps to 0xFFFFFFFF and the index stays unchanged.
                    std::uint32_t limit = static_cast<std::uint32_t>(list.size()) - 1u;
                    if (*index > limit) *index = limit;
                } else if (f.flags & PARAM_ARRAY) {
                    // Follower vectors run parallel to the list. Removing B from [A, B, C] turns
                    // the floats [1, 2, 3] into [1, 3]. The element type must be known to erase
                    // correctly, so other types are left as they are, and a vector too short for
                    // the position is skipped.
                    switch (f.flags & PARAM_TYPE_MASK) {
                    case PARAM_UINT32: {
                        auto& v = *static_cast<std::vector<std::uint32_t>*>(f.value);
                        if (pos < v.size()) v.erase(v.begin() + static_cast<std::ptrdiff_t>(pos));
                        break;
                    }
                    case PARAM_FLOAT: {
                        auto& v = *static_cast<std::vector<float>*>(f.value);
                        if (pos < v.size()) v.erase(v.begin() + static_cast<std::ptrdiff_t>(pos));
                        break;
                    }
                    case PARAM_RECORD16: {
                        auto& v = *static_cast<std::vector<Record16>*>(f.value);
                        if (pos < v.size()) v.erase(v.begin() + static_cast<std::ptrdiff_t>(pos));
                        break;
                    }
                    default:
                        break;
                    }
                }
            }
        }
    }
    // An owner may have been noted several times. Sorting brings equal pointers together for
    // unique, so each owner is updated once, after all the lists are in order.
    std::sort(changedOwners.begin(), changedOwners.end());
    changedOwners.erase(std::unique(changedOwners.begin(), changedOwners.end()), changedOwners.end());
    for (IQorObject* owner : changedOwners)
        if (owner && owner != object) owner->Update(nullptr, nullptr, nullptr);
    // The row is released; its children follow.
    row = s.Row(object);
    if (row >= 0) {
        // Set before the children are destroyed, so a nested call that comes back to this object
        // returns at once.
        s.objects[static_cast<std::size_t>(row)].flags |= OBJ_RELEASED;
        const std::uint32_t column = static_cast<std::uint32_t>(row) + 1;
        // Collected first, because destroying a child can run code that changes the table.
        std::vector<IQorObject*> children;
        for (const ObjectRow& r : s.objects)
            if (r.parent == column) children.push_back(r.object);
        for (IQorObject* c : children)
            DestroyObject(c);
    }
    // Link pairs.
    for (std::size_t i = 0; i < s.links.size();) {
        // The pair is copied, so both pointers can still be used whatever the Update below does to
        // the list.
        auto [dependent, source] = s.links[i];
        if (dependent != object && source != object) {
            ++i;
            continue;
        }
        // Only a dependent that loses its source is told. When the dependent itself goes, the pair
        // is just dropped.
        if (source == object && dependent) dependent->Update(nullptr, nullptr, nullptr);
        s.links.erase(s.links.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return kOk;
}

// ---- inspection -----------------------------------------------------------------------

std::size_t HostKernel::ObjectCount() const {
    // Released rows count too until they are removed, so callers walking by row number should
    // check ObjectFlagsOf.
    return s_->objects.size();
}
IQorObject* HostKernel::ObjectAt(std::size_t row) const {
    return row < s_->objects.size() ? s_->objects[row].object : nullptr;
}
std::uint32_t HostKernel::ObjectFlagsOf(IQorObject* object) const {
    int row = s_->Row(object);
    return row < 0 ? 0 : s_->objects[static_cast<std::size_t>(row)].flags;
}
std::string HostKernel::ObjectFullPath(IQorObject* object, bool objectOnly) {
    // FullPath reads this setting from the shared state, so it is switched for the one call and
    // then put back.
    const bool saved = s_->objectOnlyPath;
    s_->objectOnlyPath = objectOnly;
    std::string path = s_->FullPath(object);
    s_->objectOnlyPath = saved;
    return path;
}

void HostKernel::TouchObject(IQorObject* object) {
    if (!object) return;
    // Raises the first word of the object's info block, so that whoever compares that word sees a
    // change. An object that gives no info block is left as it is.
    InfoBlock* info = nullptr;
    if (Succeeded(object->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr)) && info) ++info->words[0];
}

// The rows are copied, but each value still points to the parameter's own storage, so writing
// through it changes the live parameter.
std::vector<HostKernel::ParamInfo> HostKernel::ParamsOf(IQorObject* owner) const {
    std::vector<ParamInfo> out;
    for (const ParamRow& p : s_->params)
        if (p.owner == owner) out.push_back(ParamInfo{p.name, p.value, p.flags, p.count});
    return out;
}

void HostKernel::ApplyViewOption(IQorObject* area) {
    KernelState& s = *s_;
    if (!s.viewOptionArmed) return;
    // Disarmed before anything else is checked, so the option is used up by the first call even if
    // there is no option or area to apply. Later views are not affected until it is armed again.
    s.viewOptionArmed = false;
    if (!s.viewOption || !area) return;
    std::vector<std::uint32_t>* option = nullptr;
    if (Succeeded(GetParam(area, "Option", &option, PARAM_UINT32 | PARAM_ARRAY, nullptr, nullptr, 0)) &&
        option && !option->empty())
        (*option)[0] = static_cast<std::uint32_t>(*s.viewOption);
}
// Goes up with creations and destructions. A caller can keep the last value and compare it to
// learn whether its own list of objects is out of date.
std::uint32_t HostKernel::ObjectChangeCounter() const {
    return s_->objectChangeCounter;
}

void HostKernel::AddView(void* document, IQorObject* area) {
    s_->views.push_back({document, area});
}
// Drops all views of the document but leaves their areas alone; destroying those is a separate
// DestroyObject call.
void HostKernel::RemoveViews(void* document) {
    auto& v = s_->views;
    v.erase(std::remove_if(v.begin(), v.end(), [&](const View& x) { return x.document == document; }),
            v.end());
}
std::vector<HostKernel::View> HostKernel::Views() const {
    return s_->views;
}
// Hands the object over once: a second call gets null until ShowObject sets another.
IQorObject* HostKernel::TakePendingObject() {
    IQorObject* o = s_->pendingObject;
    s_->pendingObject = nullptr;
    return o;
}
std::int32_t* HostKernel::PendingViewOption() const {
    return s_->viewOption;
}

} // namespace qor
