// Between the kernel's object tree and the records of the native format.
#include "objects.h"
#include "qor/os/archive.h"
#include "qor/os/text.h"

namespace qor::dataobject {

namespace {

// Walks the tree depth first and appends each object before its children, so a parent's index is
// always smaller than theirs. createFromRecords depends on this order. An object that is left out
// takes its whole subtree with it.
void collect(IHostKernel* k, IQorObject* o, int parentIndex, std::vector<data::Record>& out) {
    const char* name = nullptr;
    const char* instance = nullptr;
    const char* title = nullptr;
    if (Failed(k->GetObjectInfo(o, nullptr, &name, &instance, nullptr, &title, nullptr, nullptr)) || !name)
        return;
    data::Record r;
    r.parent = parentIndex;
    r.instance = instance ? instance : "";
    r.title = title ? title : "";
    if (data::equalsNoCase(name, "DataMatrix")) {
        r.kind = data::Record::Kind::Matrix;
        // The kernel's name for the object is the only check before this cast, so "DataMatrix"
        // must always mean this module's class. The matrix is copied, and the object keeps its
        // own.
        r.matrix = static_cast<DataMatrixObject*>(static_cast<IQorDataMatrix*>(o))->matrix();
    } else if (data::equalsNoCase(name, "Table")) {
        r.kind = data::Record::Kind::Table;
        r.table = static_cast<TableObject*>(static_cast<IQorTable*>(o))->table();
        // The record's table is named after the object instance, whatever name the table itself
        // carried.
        r.table.setName(r.instance);
    } else if (parentIndex >= 0 && os::IStartsWith(name, "Sample.")) {
        // A sample object of another module kept with its data (the plate of a multi-well
        // run): its name and the bytes of its Serialize.
        try {
            os::MemoryStream stream;
            {
                // The inner scope ends the archive before the stream's bytes are read below.
                os::Archive ar(stream, os::Archive::store);
                if (Failed(o->Serialize(&ar))) return;
            }
            r.kind = data::Record::Kind::Plugin;
            r.objectName = name;
            r.state.assign(stream.Bytes().begin(), stream.Bytes().end());
        } catch (const std::exception&) {
            // A sample that throws or refuses to store itself is left out, and the rest of the
            // tree is still collected.
            return;
        }
        out.push_back(std::move(r));
        // Children of a sample object are not visited; only its own serialized bytes are kept.
        return;
    } else {
        return; // other children (painters, baselines) are not data
    }
    out.push_back(std::move(r));
    // Children get an index rather than a reference, because the recursion can make `out`
    // reallocate. A top object at 0 with two childless tables gives parents -1, 0, 0.
    const int me = static_cast<int>(out.size()) - 1;
    for (std::int32_t skip = 0;; ++skip) {
        IQorObject* child = nullptr;
        // The first failed lookup or null child ends the list of children.
        if (Failed(k->LookupObject(nullptr, nullptr, nullptr, &child, o, &skip)) || !child) break;
        collect(k, child, me, out);
    }
}

} // namespace

// A null kernel or object gives an empty list. The first record, if there is one, is the object
// itself with parent -1.
std::vector<data::Record> collectRecords(IHostKernel* kernel, IQorObject* top) {
    std::vector<data::Record> out;
    if (kernel && top) collect(kernel, top, -1, out);
    return out;
}

// Rebuilds the objects in list order. Matrices and tables are moved out of `records`, so the
// caller must not use their contents afterwards. `topObjects` should come in empty: on an error
// everything in it is destroyed.
HResult createFromRecords(IHostKernel* kernel, std::vector<data::Record>& records,
                          std::vector<IQorObject*>& topObjects, std::string& error) {
    // Holds the object made for each record, at the same index; null means the record was left
    // out.
    std::vector<IQorObject*> made(records.size(), nullptr);
    for (std::size_t i = 0; i < records.size(); ++i) {
        auto& r = records[i];
        // A parent must stand earlier in the list, or its entry is still null here and the child
        // is skipped. Skipping passes down the same way to the child's own children.
        IQorObject* parent = r.parent >= 0 ? made[static_cast<std::size_t>(r.parent)] : nullptr;
        if (r.parent >= 0 && !parent) continue; // its parent could not be made
        if (r.kind == data::Record::Kind::Plugin) {
            // A sample object of another module: made under its parent and loaded from its
            // bytes; one that cannot be made or refuses its bytes is left out.
            if (!parent) continue;
            IQorObject* o = nullptr;
            if (Failed(kernel->CreateObject(r.objectName.c_str(),
                                            r.instance.empty() ? nullptr : r.instance.c_str(), &o, parent,
                                            nullptr, nullptr, nullptr, nullptr)) ||
                !o)
                continue;
            HResult loaded = kFail;
            try {
                os::MemoryStream stream(std::vector<std::uint8_t>(r.state.begin(), r.state.end()));
                os::Archive ar(stream, os::Archive::load);
                loaded = o->Serialize(&ar);
            } catch (const std::exception&) {
                loaded = kFail;
            }
            if (Failed(loaded)) {
                // An object whose load failed may be half filled, so it is removed rather than
                // left under its parent.
                kernel->DestroyObject(o);
                continue;
            }
            made[i] = o;
            continue;
        }
        const bool matrix = r.kind == data::Record::Kind::Matrix;
        IQorObject* o = nullptr;
        const HResult hr = kernel->CreateObject(
            matrix ? "DataMatrix" : "Table", r.instance.empty() ? nullptr : r.instance.c_str(), &o, parent,
            nullptr, r.title.empty() ? nullptr : r.title.c_str(), nullptr, nullptr);
        if (Failed(hr) || !o) {
            // Unlike a sample object, a matrix or table that cannot be made gives up the whole
            // read, and the top objects made so far are destroyed.
            error = std::string("cannot create a ") + (matrix ? "data object" : "table");
            for (IQorObject* t : topObjects)
                kernel->DestroyObject(t);
            topObjects.clear();
            // A creation that reports success but gives no object must still come out as a
            // failure.
            return Failed(hr) ? hr : kFail;
        }
        if (matrix) {
            auto* d = static_cast<DataMatrixObject*>(static_cast<IQorDataMatrix*>(o));
            d->matrix() = std::move(r.matrix);
            d->changed();
        } else {
            auto* t = static_cast<TableObject*>(static_cast<IQorTable*>(o));
            t->table() = std::move(r.table);
            t->Touch();
        }
        made[i] = o;
        // Only roots go to the caller; the others are reached through their parents.
        if (r.parent < 0) topObjects.push_back(o);
    }
    // What was just read equals the file: nothing is changed since it was saved.
    for (IQorObject* o : made) {
        InfoBlock* info = nullptr;
        // Skips the null entries of records left out, and objects that offer no info block.
        if (o && Succeeded(o->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr)) && info)
            info->words[0] = 0;
    }
    return kOk;
}

} // namespace qor::dataobject
