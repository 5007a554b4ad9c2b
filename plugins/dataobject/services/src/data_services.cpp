/*
 * Saves the state of kernel objects to pairs of temporary files and loads them back; undo, redo
 * and the snapshot slots are all built on this. History entries sit in one list: position_ is
 * where the next save goes, top_ the newest entry redo can reach, and entries with the same group
 * number are undone together. Step records the live state before the first undo after a save, then
 * loads entries in either direction. Separate parts copy objects through a blob file, convert
 * units, start treatments by name and derive a matrix that is linked to a slice of another.
 */
#include "qor/dataobject/data_services.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

#include "qor/dataobject/data_matrix.h"
#include "qor/os/archive.h"
#include "qor/os/file.h"
#include "qor/os/text.h"

namespace qor {

namespace {

// Two missing texts are equal, a missing and a present one are not. An axis without a unit
// therefore matches only another axis without one.
bool sameText(const char* a, const char* b) {
    if (!a || !b) return a == b;
    return os::IEquals(a, b);
}

} // namespace

// The slots exist from the start, because the snapshot methods index them up to kSnapshotSlots
// without checking the vector's size.
DataServices::DataServices(HostKernel& kernel) : k_(kernel), slots_(kSnapshotSlots) {}

DataServices::~DataServices() {
    Shutdown();
}

// ---- files ------------------------------------------------------------------------------

DataServices::Files DataServices::newFiles() {
    // Only names are made here, no files. The process id keeps two running programs apart and the
    // counter keeps the calls within one apart: process 812 at counter 3 gets Qor812_3.tmp for the
    // object data and Qor812_3.ini for the parameters.
    const char* folder = nullptr;
    k_.GetTempFile(&folder);
    std::string base = folder ? folder : std::filesystem::temp_directory_path().string();
    if (!base.empty() && base.back() != '/') base += '/';
    const std::string stem = base + "Qor" + std::to_string(::getpid()) + "_" + std::to_string(++fileCounter_);
    return Files{stem + ".tmp", stem + ".ini"};
}

void DataServices::deleteFiles(const Files& f) {
    if (!f.state.empty()) os::RemoveFile(f.state);
    if (!f.params.empty()) os::RemoveFile(f.params);
}

// Lists the object before its descendants, depth first. Children are asked for by number, 0, 1, 2
// and so on, until the kernel has no more, so the set of children must not change during the walk.
void DataServices::collectTree(IQorObject* object, std::vector<IQorObject*>& out) {
    out.push_back(object);
    for (std::int32_t skip = 0;; ++skip) {
        IQorObject* child = nullptr;
        if (Failed(k_.LookupObject(nullptr, nullptr, nullptr, &child, object, &skip)) || !child) break;
        collectTree(child, out);
    }
}

// The state file is a row of blocks, each a 4-byte object id, a 4-byte length and the serialized
// data, closed by an id of 0. Parameters go to the second file through the kernel. Returns false
// if the data could not be written, and then the parameter file is left as it was.
bool DataServices::writeState(IQorObject* object, const Files& f) {
    std::vector<IQorObject*> tree;
    collectTree(object, tree);
    // Each object streams straight into the file (no copy of the data in memory); the file takes
    // the state's name only once it is complete (a temporary file of its own, never a link or a
    // pipe at a fixed name), so a failed write leaves the old state.
    std::optional<std::string> tooLarge; // the title of a data object past the memory allowed
    const bool written = !os::WriteFileStreamed(f.state, [&](os::FileStream& file) {
        auto put = [&file](std::uint32_t v) { file.Write(&v, 4); };
        for (IQorObject* o : tree) {
            // An object without an id is left out: loadState finds objects by id and takes 0 as
            // the end of the file.
            std::int32_t id = 0;
            if (Failed(k_.GetObjectInfo(o, &id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) ||
                id == 0)
                continue;
            // Checked before Serialize runs, so the encoding of an oversized matrix is never
            // started.
            tooLarge = tooLargeForUndo(o);
            if (tooLarge) return false;
            put(static_cast<std::uint32_t>(id));
            const std::uint64_t lengthAt = file.Position();
            // Holds the place of the length, which is known only after the object has written
            // itself. The length counts its own four bytes: 100 bytes of data give 104.
            put(0);
            {
                // The inner scope ends the archive before the position is read, so the length is
                // measured with the archive finished.
                os::Archive ar(file, os::Archive::store);
                o->Serialize(&ar);
            }
            const std::uint64_t end = file.Position();
            if (end - lengthAt > 0xFFFFFFFFu) return false; // the block length field holds 32 bits
            file.Seek(lengthAt);
            put(static_cast<std::uint32_t>(end - lengthAt));
            // Back to the end of the block, or the next id would overwrite the data just written.
            file.Seek(end);
        }
        put(0);
        return true;
    });
    if (!written) {
        // Told once the file is gone and nothing is held: the box may run other work meanwhile.
        if (tooLarge)
            k_.ReportError(
                nullptr, 0,
                "\"%s\" is too large to be saved for Undo within the memory allowed for it (%s MB).",
                *tooLarge, std::to_string(UndoMemoryBudget() >> 20), 0);
        return false;
    }
    // History entries and slots reuse their file names, so the old parameters are removed first
    // and cannot mix with the new ones. The two writes that follow are matched by the two reads at
    // the end of loadState.
    os::RemoveFile(f.params);
    k_.WriteIni(object, nullptr, nullptr, 0, 0, f.params.c_str(), nullptr);
    k_.WriteIni(object, nullptr, nullptr, PARAM_DEFAULT_INI, 0, f.params.c_str(), nullptr);
    return true;
}

// Brings the object and its descendants back to the saved state. Objects are matched by id, so one
// destroyed since the save is passed over and not made again.
bool DataServices::loadState(IQorObject* object, const Files& f) {
    // Each object reads its block from the file; the loop seeks to the next block itself.
    std::unique_ptr<os::FileStream> file;
    try {
        file = std::make_unique<os::FileStream>(f.state, "rb");
    } catch (const std::exception&) {
        return false;
    }
    std::vector<IQorObject*> tree;
    collectTree(object, tree);
    // Resetting comes before reading, so an object that has no block in the file ends up empty
    // rather than keeping its present data, unless it is marked OBJ_NO_RESET.
    for (IQorObject* o : tree)
        if (!(k_.ObjectFlagsOf(o) & OBJ_NO_RESET)) o->Reset();
    const std::uint64_t size = file->Size();
    // pos never passes size, so the unsigned subtraction cannot wrap around; the length check
    // below keeps it that way.
    for (std::uint64_t pos = 0; size - pos >= 4;) {
        std::uint32_t id = 0, len = 0;
        file->Seek(pos);
        if (file->Read(&id, 4) != 4) return false;
        pos += 4;
        if (id == 0) break;
        if (size - pos < 4 || file->Read(&len, 4) != 4) return false;
        if (len < 4 || len > size - pos) return false; // a damaged stream: stop here
        // pos stands at the length field, which counts itself, so adding it lands on the next id.
        // With the first id at 0 and a length of 104 at 4, the next block starts at 108, however
        // much the object reads.
        pos += len;
        IQorObject* target = nullptr;
        const std::int32_t want = static_cast<std::int32_t>(id);
        if (Failed(k_.LookupObject(nullptr, nullptr, &want, &target, nullptr, nullptr)) || !target) continue;
        try {
            // Read from the file itself: the object's own decoding is the only copy in memory.
            os::Archive ar(*file, os::Archive::load);
            target->Serialize(&ar);
        } catch (const std::exception&) {
            // the block's end is known: go on with the next object
        }
    }
    k_.ReadIni(object, nullptr, nullptr, 0, 0, f.params.c_str(), nullptr);
    k_.ReadIni(object, nullptr, nullptr, PARAM_DEFAULT_INI, 0, f.params.c_str(), nullptr);
    return true;
}

// Counts up the object's first info word and has the kernel update it. Loading alone does neither,
// so callers do this after they have replaced an object's data.
void DataServices::touch(IQorObject* object) {
    InfoBlock* info = nullptr;
    if (Succeeded(object->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr)) && info) ++info->words[0];
    k_.UpdateObject(object, 0, nullptr);
}

// ---- undo history ---------------------------------------------------------------------

HResult DataServices::SaveUndoState(IQorObject* object, std::int32_t* id, std::uint32_t flags, Word) {
    // Bit 1 of flags says that more saves of the same group follow; bit 2 sends the request to the
    // snapshot slots instead of the history. Call it before the object changes, since the entry
    // holds the state that undo returns to.
    if (!object) return kFail;
    if (flags & 2) return TakeSnapshot(object, id, flags, nullptr);
    // With the list full the oldest entry goes, and both indexes move down by one to keep pointing
    // at the same entries.
    if (position_ >= kMaxEntries) {
        deleteFiles(entries_.front().files);
        entries_.erase(entries_.begin());
        --position_;
        if (top_ > 0) --top_;
    }
    // After an undo, position_ lies inside the list and the entry there is overwritten, files
    // included. Otherwise the list grows by one.
    const bool added = entries_.size() <= position_;
    if (added) entries_.resize(position_ + 1);
    Entry& e = entries_[position_];
    if (e.files.state.empty()) e.files = newFiles();
    if (!writeState(object, e.files)) {
        // No step was recorded: an entry made for it goes again.
        if (added) {
            deleteFiles(entries_.back().files);
            entries_.pop_back();
        }
        return kFail;
    }
    std::error_code ec;
    // The size of both files is what the entry counts against the room for undo. A size that
    // cannot be read counts as nothing.
    e.bytes = std::filesystem::file_size(e.files.state, ec);
    if (ec) e.bytes = 0;
    const auto params = std::filesystem::file_size(e.files.params, ec);
    if (!ec) e.bytes += params;
    e.object = object;
    e.flags = flags;
    e.id = ++idCounter_;
    e.group = groupCounter_;
    // The group number moves on only with the last save of a group. Saves with flags 1, 1, 0 share
    // one number and are undone in one step.
    if (!(flags & 1)) ++groupCounter_;
    if (id) *id = e.id;
    // The entry just written becomes the newest, which ends redo: entries further up stay in the
    // list but can no longer be reached.
    top_ = position_;
    ++position_;
    // The live objects may now differ from everything on file, so the next Step must first record
    // them.
    dirty_ = true;
    lastDirection_ = 1;
    // No trimming while Step records the live state, since that could drop the very group it is
    // about to load.
    if (!inStep_ && !keepWithinBudget()) return kFail;
    return kOk;
}

std::uint64_t DataServices::UndoBytes() const {
    std::uint64_t total = 0;
    for (const Entry& e : entries_)
        total += e.bytes;
    return total;
}

namespace {
// The machine's memory divided by `share`, at least 256 MB.
std::uint64_t ShareOfMemory(std::uint64_t share) {
    // If the system does not tell its memory, the result is the 256 MB minimum. With 16 GB a share
    // of 8 gives 2 GB; with 1 GB it would give 128 MB and is raised to 256.
    const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGE_SIZE);
    const std::uint64_t memory =
        pages > 0 && size > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size) : 0;
    return std::max<std::uint64_t>(memory / share, std::uint64_t{256} << 20);
}
} // namespace

std::uint64_t DataServices::DefaultUndoBudget() {
    return ShareOfMemory(8);
}

// A size in MB from the "Undo" section of the program's ini file; `fallback` without it or at 0.
std::uint64_t DataServices::SettingBytes(const char* key, std::uint64_t fallback) const {
    std::uint32_t megabytes = 0;
    // Widened to 64 bits before the shift, as 4096 MB and more do not fit in 32 bits when counted
    // in bytes.
    if (Succeeded(k_.ReadIni(nullptr, key, &megabytes, PARAM_UINT32, 1, nullptr, "Undo")) && megabytes > 0)
        return std::uint64_t{megabytes} << 20;
    return fallback;
}

// Limits the files of the whole history together. A budget set on this object comes first, then
// the ini file, then an eighth of the memory.
std::uint64_t DataServices::UndoBudget() const {
    return budget_ > 0 ? budget_ : SettingBytes("UndoRoomMB", DefaultUndoBudget());
}

// Limits a single matrix, not the history: tooLargeForUndo holds the size of its values against
// this.
std::uint64_t DataServices::UndoMemoryBudget() const {
    return memoryBudget_ > 0 ? memoryBudget_ : SettingBytes("UndoMemoryMB", ShareOfMemory(4));
}

// Gives the title if the object must not be saved, and nothing if it may. A matrix without a title
// gives an empty text, which still means too large; test whether there is a value, not whether the
// text is empty.
std::optional<std::string> DataServices::tooLargeForUndo(IQorObject* object) {
    const char* kind = nullptr;
    if (Failed(k_.GetObjectInfo(object, nullptr, &kind, nullptr, nullptr, nullptr, nullptr, nullptr)) ||
        !kind || std::strcmp(kind, "DataMatrix") != 0)
        return std::nullopt;
    std::int32_t n = 0, type = 0;
    const std::int32_t* sizes = nullptr;
    if (Failed(static_cast<IQorDataMatrix*>(object)->GetDimensions(&n, &sizes, &type, 0, nullptr)) || !sizes)
        return std::nullopt; // no values: nothing large to encode
    // The values' bytes (an unknown element type counted as the widest number), compared without
    // overflow.
    const std::uint64_t limit = UndoMemoryBudget();
    std::uint64_t bytes = ElementSize(type) ? ElementSize(type) : 8;
    bool over = bytes > limit;
    for (std::int32_t i = 0; i < n && !over; ++i) {
        if (sizes[i] <= 0) return std::nullopt; // no values
        const auto size = static_cast<std::uint64_t>(sizes[i]);
        // Dividing the limit avoids a product that could overflow. With a limit of 1 GB and 20000
        // x 10000 values of 8 bytes, 8 passes against 53687, then 160000 exceeds 107374 and the
        // matrix is too large.
        over = bytes > limit / size;
        bytes *= size;
    }
    if (!over) return std::nullopt;
    const char* title = nullptr;
    k_.GetObjectInfo(object, nullptr, nullptr, nullptr, nullptr, &title, nullptr, nullptr);
    return std::string(title ? title : "");
}

// Brings the history back within its budget by deleting entries with their files. Returns false
// only if the newest group had to go, which SaveUndoState passes on as a failure.
bool DataServices::keepWithinBudget() {
    const std::uint64_t budget = UndoBudget();
    std::uint64_t total = UndoBytes();
    // The steps that cannot be redone any more (past the top) go first, then the oldest groups.
    while (entries_.size() > top_ + 1 && total > budget) {
        total -= entries_.back().bytes;
        deleteFiles(entries_.back().files);
        entries_.pop_back();
    }
    // A step larger than the room for undo by itself is not recorded; the older ones stay.
    std::uint64_t newest = 0;
    std::size_t first = entries_.size();
    // Walks back over the newest group, leaving first at its first entry. A group is judged as a
    // whole, since undoing a part of it would leave its objects out of step with each other.
    while (first > 0 && entries_[first - 1].group == entries_.back().group)
        newest += entries_[--first].bytes;
    if (newest > budget) {
        for (std::size_t i = first; i < entries_.size(); ++i)
            deleteFiles(entries_[i].files);
        entries_.resize(first);
        position_ = first;
        top_ = first > 0 ? first - 1 : 0;
        return false;
    }
    bool dropped = false;
    // The newest group fits by itself, so the loop ends before it gets there. With a budget of 100
    // MB and groups of 40, 50 and 30, dropping the 40 leaves 80.
    while (total > budget && !entries_.empty()) {
        const std::int32_t oldest = entries_.front().group;
        std::size_t n = 0;
        while (n < entries_.size() && entries_[n].group == oldest) {
            total -= entries_[n].bytes;
            deleteFiles(entries_[n].files);
            ++n;
        }
        entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(n));
        // The remaining entries moved down by n, so both indexes follow, stopping at 0.
        position_ = position_ > n ? position_ - n : 0;
        top_ = top_ > n ? top_ - n : 0;
        dropped = true;
    }
    if (dropped)
        k_.ReportError(nullptr, 0,
                       "The oldest Undo steps were dropped to keep within the room for Undo (%s MB).",
                       std::to_string(budget >> 20), 0, 0);
    return true;
}

HResult DataServices::Undo(IQorObject**) {
    return Step(-1, nullptr);
}
HResult DataServices::Redo(IQorObject**) {
    return Step(1, nullptr);
}

// Moves through the history, -1 for undo and 1 for redo. Without a target one group is loaded;
// with one, each entry on the way is loaded until the entry with that id has been.
HResult DataServices::Step(int dir, const std::int32_t* target) {
    if (entries_.empty()) return kFail;
    if (dirty_) {
        inStep_ = true;
        // Record the current state of the objects of the last group first, so redo can return.
        std::vector<Entry> group;
        // The entries are copied, since SaveUndoState below changes the list they come from. The
        // new saves carry bit 1 on all but the last, so they form one group, and bit 2 is cleared
        // to keep them out of the snapshot slots.
        for (std::size_t i = top_ + 1; i-- > 0;) {
            if (entries_[i].group != entries_[top_].group) break;
            group.insert(group.begin(), entries_[i]);
        }
        // The state before the undo is what Redo returns to: without it nothing is undone.
        for (std::size_t i = 0; i < group.size(); ++i)
            if (group[i].object && // an object destroyed meanwhile has no state to return to
                Failed(SaveUndoState(group[i].object, nullptr,
                                     (group[i].flags & ~3u) | (i + 1 < group.size() ? 1u : 0u), 0))) {
                inStep_ = false;
                return kFail;
            }
        inStep_ = false;
        dirty_ = false;
    }
    // Nothing older to undo, or nothing newer to redo, counts as success and changes no object.
    if (dir < 0 && position_ == 0) return kOk;
    if (dir > 0 && (top_ < position_ || entries_.empty())) return kOk;
    long pos = static_cast<long>(position_);
    if (dir < 0) --pos;
    // On a change of direction the group at the cursor is the one the objects already show, so it
    // is skipped. After one save, the first undo records the live state as entry 1, skips it and
    // loads entry 0; redo then skips entry 0 and loads entry 1.
    if (!target && dir != lastDirection_) {
        const std::int32_t g = entries_[static_cast<std::size_t>(pos)].group;
        while (pos >= 0 && pos <= static_cast<long>(top_) &&
               entries_[static_cast<std::size_t>(pos)].group == g)
            pos += dir;
        // No other group lies that way: the cursor goes to the end of the list it ran into and
        // nothing is loaded.
        if (pos < 0 || pos > static_cast<long>(top_)) {
            position_ = static_cast<std::size_t>(std::max(0L, dir < 0 ? 0L : pos));
            lastDirection_ = dir;
            return kOk;
        }
    }
    const std::int32_t group = entries_[static_cast<std::size_t>(pos)].group;
    std::vector<IQorObject*> reloaded;
    long last = pos;
    for (;;) {
        const Entry& e = entries_[static_cast<std::size_t>(pos)];
        // An entry whose object was destroyed is passed over but still counts as part of the step.
        if (e.object) {
            loadState(e.object, e.files);
            reloaded.push_back(e.object);
        }
        last = pos;
        const bool wasTarget = target && e.id == *target;
        const long next = pos + dir;
        // Both ends are tested before the entry at next is looked at, which keeps the index below
        // within the list.
        if (dir < 0 && next < 0) break;
        if (dir > 0 && next > static_cast<long>(top_)) break;
        if (target ? wasTarget : entries_[static_cast<std::size_t>(next)].group != group) break;
        pos = next;
    }
    // After an undo the cursor stands on the last entry loaded, after a redo just past it. The
    // next step in the same direction thus begins with the neighbouring group, and a new save
    // after an undo overwrites the group undone.
    position_ = static_cast<std::size_t>(dir < 0 ? last : last + 1);
    // Each object once, at its last occurrence in the range.
    for (std::size_t i = 0; i < reloaded.size(); ++i)
        if (std::find(reloaded.begin() + static_cast<std::ptrdiff_t>(i) + 1, reloaded.end(), reloaded[i]) ==
            reloaded.end())
            touch(reloaded[i]);
    lastDirection_ = dir;
    return kOk;
}

// Bit 1 means undo is possible, bit 2 redo. The check for an empty list is needed because both
// indexes are then 0 and would pass for a redo. No object is ever named.
HResult DataServices::GetUndoState(std::uint32_t* flags, IQorObject** object) {
    std::uint32_t f = 0;
    if (position_ > 0) f |= 1;
    if (!entries_.empty() && top_ >= position_) f |= 2;
    if (flags) *flags = f;
    if (object) *object = nullptr;
    return kOk;
}

// To be called when an object is destroyed, as entries and slots hold plain pointers. History
// entries keep their place so indexes and groups stay valid; a slot becomes free, and its files
// are reused by the next snapshot.
void DataServices::ForgetObject(IQorObject* object) {
    for (auto& e : entries_)
        if (e.object == object) e.object = nullptr;
    for (auto& s : slots_)
        if (s.object == object) {
            s.object = nullptr;
            s.id = 0;
        }
}

// Can run more than once, as it also does from the destructor: the second time there are no
// entries and the slots have no file names. The counters go on, so file names are not used twice.
void DataServices::Shutdown() {
    for (auto& e : entries_)
        deleteFiles(e.files);
    for (auto& s : slots_)
        deleteFiles(s.files);
    entries_.clear();
    // Emptied but not shortened, so that snapshots can still be taken afterwards.
    slots_.assign(kSnapshotSlots, Slot{});
    position_ = top_ = 0;
    dirty_ = false;
}

// ---- snapshots ------------------------------------------------------------------------

HResult DataServices::TakeSnapshot(IQorObject* object, std::int32_t* id, std::uint32_t flags,
                                   std::int32_t* slotOut) {
    if (!object) return kFail;
    // Takes the first free slot, one whose id is 0. If none is free, the last slot is overwritten.
    std::size_t slot = kSnapshotSlots - 1;
    for (std::size_t i = 0; i < kSnapshotSlots; ++i)
        if (slots_[i].id == 0) {
            slot = i;
            break;
        }
    Slot& s = slots_[slot];
    if (s.files.state.empty()) s.files = newFiles();
    if (!writeState(object, s.files)) return kFail;
    s.object = object;
    // Bit 2 is dropped because RestoreSnapshot may pass these flags to SaveUndoState, where it
    // would lead back here.
    s.flags = flags & ~2u;
    s.id = snapshotCounter_;
    // With bit 1 set the next snapshot gets the same id. Two objects saved with flags 1 and 0
    // share an id and are restored by one call.
    if (!(flags & 1)) ++snapshotCounter_;
    if (id) *id = s.id;
    if (slotOut) *slotOut = static_cast<std::int32_t>(slot);
    return kOk;
}

// Handles the slots with the given id, or all used ones if the pointer is null. Mode 0 loads the
// saved state, mode 2 turns it into an undo step, any other mode only gives the slots up. A
// handled slot is free afterwards in every mode.
HResult DataServices::RestoreSnapshot(std::int32_t* snapshotId, std::int32_t mode) {
    HResult result = kOk;
    for (std::size_t i = 0; i < kSnapshotSlots; ++i) {
        Slot& s = slots_[i];
        if (s.id == 0 || (snapshotId && s.id != *snapshotId)) continue;
        if (s.object) {
            if (mode == 0) {
                loadState(s.object, s.files);
            } else if (mode == 2) {
                std::int32_t tempSlot = -1;
                const std::int32_t savedCounter = snapshotCounter_;
                // An undo entry can be written only from a live object. So the present state is
                // put aside, the snapshot loaded and saved to the history, and the present state
                // loaded again.
                if (Succeeded(TakeSnapshot(s.object, nullptr, 1, &tempSlot))) {
                    Slot& temp = slots_[static_cast<std::size_t>(tempSlot)];
                    loadState(s.object, s.files);
                    if (Failed(SaveUndoState(s.object, nullptr, s.flags, 0))) result = kFail;
                    loadState(s.object, temp.files);
                    // Freed at once, or the loop could come to this slot and treat it as a
                    // snapshot to restore.
                    temp.id = 0;
                    temp.object = nullptr;
                } else {
                    result = kFail;
                }
                snapshotCounter_ = savedCounter;
            }
        }
        s.id = 0;
        s.object = nullptr;
    }
    return result;
}

// ---- duplication --------------------------------------------------------------------------

bool DataServices::writeBlob(IQorObject* object, const std::string& path) {
    // Unlike writeState, this stores the data of one object without its id or its children, so
    // that readBlob can load it into a different object.
    os::MemoryStream ms;
    try {
        os::Archive ar(ms, os::Archive::store);
        if (Failed(object->Serialize(&ar))) return false;
    } catch (const std::exception&) {
        return false;
    }
    const auto& b = ms.Bytes();
    // Both file helpers return an error value, so a true result means failure. Mode 0600 leaves
    // the file readable by its owner only.
    return !os::WriteFileAtomic(path, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()),
                                os::AtomicWriteOptions{false, 0600});
}

bool DataServices::readBlob(IQorObject* object, const std::string& path) {
    std::string bytes;
    if (os::ReadWholeFile(path, bytes)) return false;
    os::MemoryStream ms(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    try {
        os::Archive ar(ms, os::Archive::load);
        return Succeeded(object->Serialize(&ar));
    } catch (const std::exception&) {
        return false;
    }
}

// Makes an object of the same kind, instance and title under the given parent and carries the data
// over through a temporary file.
HResult DataServices::DuplicateObject(IQorObject* object, IQorObject** newObject, IQorObject* parent) {
    const char* name = nullptr;
    const char* instance = nullptr;
    const char* title = nullptr;
    if (!object ||
        Failed(k_.GetObjectInfo(object, nullptr, &name, &instance, nullptr, &title, nullptr, nullptr)))
        return kFail;
    // Copied before CreateObject runs, so the arguments do not depend on texts the kernel owns.
    const std::string n = name ? name : "", i = instance ? instance : "", t = title ? title : "";
    IQorObject* made = nullptr;
    if (Failed(k_.CreateObject(n.c_str(), i.empty() ? nullptr : i.c_str(), &made, parent, nullptr,
                               t.empty() ? nullptr : t.c_str(), nullptr, nullptr)) ||
        !made)
        return kOk; // creation failed: the pointer is not set
    const Files f = newFiles();
    if (writeBlob(object, f.state)) readBlob(made, f.state);
    deleteFiles(f);
    if (newObject) *newObject = made;
    return kOk;
}

// Fills an existing destination, or makes a new one if the pointer holds null; parent matters only
// then. The destination is marked as changed only if its data was really read.
HResult DataServices::CopyObjectData(IQorObject* source, IQorObject** destination, IQorObject* parent) {
    if (!source || !destination) return kFail;
    if (!*destination) return DuplicateObject(source, destination, parent);
    const Files f = newFiles();
    const bool ok = writeBlob(source, f.state) && readBlob(*destination, f.state);
    deleteFiles(f);
    if (ok) touch(*destination);
    return ok ? kOk : kFail;
}

// ---- units ------------------------------------------------------------------------------

IQorObject* DataServices::converter() {
    // Looked up on first use and then kept. A failed search leaves the pointer null, so the next
    // call tries again.
    if (!converter_) k_.FindObject("Converter.Dispather", nullptr, &converter_, nullptr, nullptr);
    return converter_;
}

// Gives access to the converter's own list of units, not a copy, which is what lets SetViewUnit
// write to it. Null if there is no converter or no list.
const std::string* DataServices::viewUnits(std::int32_t* count) {
    IQorObject* c = converter();
    if (!c) return nullptr;
    void* storage = nullptr;
    std::int32_t n = 0;
    if (Failed(k_.GetParam(c, "ViewUnits", &storage, PARAM_STRING, nullptr, &n, 0)) || !storage)
        return nullptr;
    if (count) *count = n;
    return static_cast<const std::string*>(storage);
}

// Converts the values in place, from unit to the other unit if direction is not 0 and back if it
// is. With nm, cm-1 and direction 1, the values go from nm to cm-1. Without otherUnit the first
// view unit is used.
HResult DataServices::ConvertUnit(double* values, const char* unit, std::int32_t direction,
                                  std::int32_t count, Word context, Word, const char* otherUnit) {
    IQorObject* c = converter();
    if (!c) return kFail;
    std::string other;
    if (otherUnit) {
        other = otherUnit;
    } else {
        std::int32_t n = 0;
        const std::string* v = viewUnits(&n);
        if (!v || n < 1) return kFail;
        other = v[0];
    }
    const char* from = direction ? unit : other.c_str();
    const char* to = direction ? other.c_str() : unit;
    const HResult r = static_cast<IQorConverter*>(c)->Convert(
        "Spectr", 0, from, to, values, count, reinterpret_cast<IQorObject*>(context), nullptr, 0, 9);
    return Failed(r) ? r : kOk;
}

HResult DataServices::GetViewUnit(const char** unit, const char* kind) {
    std::int32_t n = 0;
    const std::string* v = viewUnits(&n);
    if (!v || n < 2) return kFail;
    // No kind gives entry 0, SpectrS gives entry 2 if the list is that long, and everything else
    // gives entry 1.
    std::size_t i = 1;
    if (!kind)
        i = 0;
    else if (sameText(kind, "SpectrS") && n > 2)
        i = 2;
    // Kept in a member so the pointer handed out stays valid after the return, until the next call
    // replaces the text.
    viewUnitText_ = v[i];
    if (unit) *unit = viewUnitText_.c_str();
    return kOk;
}

HResult DataServices::SetViewUnit(const char* unit, std::int32_t which) {
    IQorObject* c = converter();
    std::int32_t n = 0;
    const std::string* v = viewUnits(&n);
    if (!c || !v || !unit || n < 2) return kFail;
    // Entry 0 for which = 0, entry 1 for every other value. This writes past the kernel, so the
    // notice that follows is needed to make the change known.
    const_cast<std::string*>(v)[which == 0 ? 0 : 1] = unit;
    k_.NotifyParamsChanged(c, 0, 0);
    return kOk;
}

// ---- treatments -------------------------------------------------------------------------

HResult DataServices::ExecTreatment(const char* treatment, IQorObject* data, IQorObject* sink, Word,
                                    std::int32_t* treaterId, Word, Word) {
    if (!treatment) return kFail;
    const std::string text = treatment;
    // Split at the first dot: Spectra.Fit.Fast asks the object Commander.Spectra for the treatment
    // Fit.Fast. A text without a dot is refused.
    const auto dot = text.find('.');
    if (dot == std::string::npos) return kFail;
    IQorObject* commander = nullptr;
    const std::string commanderName = "Commander." + text.substr(0, dot);
    HResult r = k_.FindObject(commanderName.c_str(), nullptr, &commander, nullptr, nullptr);
    if (Failed(r) || !commander) return Failed(r) ? r : kFail;
    std::int32_t function = 0;
    r = static_cast<IQorCommander*>(commander)->GetTreatment(text.substr(dot + 1).c_str(), &function, sink);
    if (Failed(r)) return r;
    IQorObject* treater = nullptr;
    std::int32_t id = 0;
    r = k_.CreateObject("Process.Treater", nullptr, &treater, nullptr, &id, nullptr, nullptr, nullptr);
    if (Failed(r) || !treater) return Failed(r) ? r : kFail;
    // Handed out before Start, so the caller has the id even if starting fails.
    if (treaterId) *treaterId = id;
    std::int32_t dataId = 0;
    if (data) k_.GetObjectInfo(data, &dataId, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    return static_cast<IQorProcess*>(treater)->Start(
        function, 0, commander, data ? reinterpret_cast<Word>(&dataId) : 0, 0, reinterpret_cast<Word>(sink));
}

// ---- data extraction ----------------------------------------------------------------------

HResult DataServices::ExtractData(IQorObject* source, IQorObject** result, std::int32_t slice,
                                  const std::int32_t* kept, std::int32_t count, std::int32_t* lastSlice,
                                  std::int32_t* resultId, const char* instance, const char* title,
                                  std::uint32_t flags, std::int32_t* fourth, std::int32_t* created) {
    // Bits of flags: 1 removes the result, 2 refreshes it even if nothing differs, 4 leaves the
    // axis past the last dimension out of the comparison, 8 keeps the dimensions as they are if
    // they already fit. resultId and lastSlice carry the caller's state from one call to the next.
    if (created) *created = 0;
    IQorObject* existing = nullptr;
    if (resultId && *resultId != 0) k_.LookupObject(nullptr, nullptr, resultId, &existing, nullptr, nullptr);
    if (!source || (flags & 1)) {
        if (existing) k_.DestroyObject(existing);
        if (resultId) *resultId = 0;
        if (result) *result = nullptr;
        if (!source && lastSlice) *lastSlice = 0;
        return kOk;
    }
    if (existing) {
        // The second case is a result that was made earlier and has been destroyed since: it is
        // not made again until a different slice is asked for.
        k_.SetObjectInfo(existing, nullptr, nullptr, nullptr, title, nullptr, nullptr);
    } else if (resultId && *resultId != 0 && lastSlice && slice == *lastSlice) {
        if (result) *result = nullptr;
        return kOk;
    }
    if (lastSlice) *lastSlice = slice;
    auto* src = static_cast<IQorDataMatrix*>(source);
    std::int32_t n = 0;
    const std::int32_t* sizesPtr = nullptr;
    if (Failed(src->GetDimensions(&n, &sizesPtr, nullptr, 0, nullptr)) || n <= 0) return kFail;
    const std::vector<std::int32_t> srcSizes(sizesPtr, sizesPtr + n);
    if (count < 0 || count > n) return kFail;
    std::vector<std::int32_t> keep(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        // keep[i] is the source dimension behind result dimension i; without a list the first
        // count are taken. A source of 10 x 20 x 30 with kept 2, 0 gives a result of 30 x 10.
        keep[static_cast<std::size_t>(i)] = kept ? kept[i] : i;
        if (keep[static_cast<std::size_t>(i)] < 0 || keep[static_cast<std::size_t>(i)] >= n) return kFail;
    }
    // Also used further down to replace a result that has the wrong number of dimensions. It
    // updates resultId and existing, so pointers taken from the old result must be fetched again.
    auto createResult = [&]() -> HResult {
        IQorObject* made = nullptr;
        std::int32_t id = 0;
        const HResult r =
            k_.CreateObject("DataMatrix", instance, &made, nullptr, &id, title, nullptr, nullptr);
        if (Failed(r) || !made) return Failed(r) ? r : kFail;
        if (resultId) *resultId = id;
        if (created) *created = 1;
        InfoBlock* info = nullptr;
        if (Succeeded(made->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr)) && info)
            info->words[2] |= 1;
        for (const char* t : {"Acq", "Param", "Hist", "Sign"}) {
            IQorObject* table = nullptr;
            if (Succeeded(k_.LookupObject("Table", t, nullptr, &table, source, nullptr)) && table)
                DuplicateObject(table, nullptr, made);
        }
        existing = made;
        return kOk;
    };
    if (!existing) {
        const HResult r = createResult();
        if (Failed(r)) return r;
    }
    if (result) *result = existing;
    auto* res = static_cast<IQorDataMatrix*>(existing);
    // No values are copied in this function; the result is given the slice and the kept
    // dimensions, and below its sizes and axes.
    res->SetParentLink(slice, keep.data(), count);

    // Compare structure and descriptions.
    std::int32_t rn = 0;
    const std::int32_t* rsizes = nullptr;
    const bool hasDims = Succeeded(res->GetDimensions(&rn, &rsizes, nullptr, 0, nullptr));
    bool structure = hasDims && rn >= count;
    for (std::int32_t i = 0; structure && i < count; ++i)
        structure = rsizes[i] == srcSizes[static_cast<std::size_t>(keep[static_cast<std::size_t>(i)])];
    bool same = structure;
    auto sameAxis = [&](std::int32_t sa, std::int32_t ra) {
        const char *st = nullptr, *sn = nullptr, *su = nullptr, *rt = nullptr, *rnm = nullptr, *ru = nullptr;
        // An axis that cannot be read on either side counts as different. Texts and ranges are
        // compared, not the single values of an axis table.
        if (Failed(src->GetAxis(sa, nullptr, nullptr, &st, &sn, &su, 0, ELEM_FLOAT)) ||
            Failed(res->GetAxis(ra, nullptr, nullptr, &rt, &rnm, &ru, 0, ELEM_FLOAT)))
            return false;
        double s0 = 0, s1 = 0, r0 = 0, r1 = 0;
        src->GetAxisRange(sa, &s0, &s1, 0, ELEM_DOUBLE);
        res->GetAxisRange(ra, &r0, &r1, 0, ELEM_DOUBLE);
        return sameText(st, rt) && sameText(sn, rnm) && sameText(su, ru) && s0 == r0 && s1 == r1;
    };
    for (std::int32_t i = 0; same && i < count; ++i)
        same = sameAxis(keep[static_cast<std::size_t>(i)], i);
    // Index n, one past the source's last dimension, is a further axis that belongs to index count
    // in the result.
    if (same && !(flags & 4)) same = sameAxis(n, count);
    // A result with another number of dimensions is replaced rather than resized. One with none
    // yet, such as a new matrix, is filled in below.
    if (hasDims && rn != count && rn != 0) {
        k_.DestroyObject(existing);
        existing = nullptr;
        const HResult r = createResult();
        if (Failed(r)) return r;
        if (result) *result = existing;
        res = static_cast<IQorDataMatrix*>(existing);
        res->SetParentLink(slice, keep.data(), count);
        structure = same = false;
    } else if (structure && same && !(flags & 2)) {
        return kOk;
    }
    if (!(structure && (flags & 8))) {
        std::vector<std::int32_t> sizes(static_cast<std::size_t>(count));
        for (std::int32_t i = 0; i < count; ++i)
            sizes[static_cast<std::size_t>(i)] =
                srcSizes[static_cast<std::size_t>(keep[static_cast<std::size_t>(i)])];
        const HResult r = res->SetDimensions(count, sizes.data(), ELEM_FLOAT, fourth ? *fourth : -1);
        if (Failed(r)) return r;
    }
    // The axis table follows the source's.
    IQorObject* srcAxisTable = nullptr;
    IQorObject* resAxisTable = nullptr;
    k_.LookupObject("Table", "Axis", nullptr, &srcAxisTable, source, nullptr);
    // The result has an Axis table only if the source has one; a leftover table is removed.
    if (srcAxisTable) {
        k_.FindObject("Table", "Axis", &resAxisTable, existing, nullptr);
    } else if (Succeeded(k_.LookupObject("Table", "Axis", nullptr, &resAxisTable, existing, nullptr)) &&
               resAxisTable) {
        k_.DestroyObject(resAxisTable);
        resAxisTable = nullptr;
    }
    auto copyAxis = [&](std::int32_t u, std::int32_t i) {
        // Goes through the numbered descriptions of the axis, from 0 until the source has no more.
        for (std::int32_t j = 0;; ++j) {
            double first = 0, last = 0;
            if (Failed(src->GetAxisRange(u, &first, &last, j, ELEM_DOUBLE))) break;
            const void* values = nullptr;
            std::int32_t cnt = 0;
            const char *t = nullptr, *nm = nullptr, *un = nullptr;
            if (Failed(src->GetAxis(u, &values, &cnt, &t, &nm, &un, j, ELEM_FLOAT))) break;
            // Texts and values are copied first, so that the calls on the result do not work from
            // pointers into the source.
            const std::string ts = t ? t : "", ns = nm ? nm : "", us = un ? un : "";
            const std::vector<float> table(static_cast<const float*>(values),
                                           static_cast<const float*>(values) + (values ? cnt : 0));
            // A range describes an axis without table; a table replaces the range.
            if (i < count && table.empty()) res->SetAxisRange(i, &first, &last, j, ELEM_DOUBLE);
            res->SetAxis(i, table.empty() ? nullptr : table.data(), static_cast<std::int32_t>(table.size()),
                         ts.c_str(), ns.c_str(), us.c_str(), j, ELEM_FLOAT);
        }
        if (srcAxisTable && resAxisTable) {
            auto* st = static_cast<IQorTable*>(srcAxisTable);
            auto* rt = static_cast<IQorTable*>(resAxisTable);
            std::int32_t rows = 0;
            st->GetSize(&rows, nullptr);
            for (std::int32_t r = 0; r < rows; ++r) {
                // Rows keep their number while the column moves from the source axis to the result
                // axis: with kept 2, 0, column 2 goes to column 0. Cells that cannot be read as
                // numbers are left alone.
                std::int32_t row = r, col = u;
                double v = 0;
                if (Failed(st->GetCell(nullptr, &row, nullptr, &col, &v, CELL_DOUBLE))) continue;
                std::int32_t rrow = r, rcol = i;
                rt->SetCell(nullptr, &rrow, nullptr, &rcol, &v, CELL_DOUBLE);
            }
        }
    };
    for (std::int32_t i = 0; i < count; ++i)
        copyAxis(keep[static_cast<std::size_t>(i)], i);
    copyAxis(n, count);
    return kOk;
}

} // namespace qor
