/*
 * Keeps the points of a run as fixed-size entries that refer by index to shared object states and
 * set-up images, and archives the whole. AddPoint hands a state and a set-up to the FindOrAdd
 * methods, which reuse an equal stored copy or append a new one, and puts the returned index in
 * the entry. GetPoint turns those indices back into pointers that the list still owns. Because
 * entries hold positions in `memos` and `setups`, code that removes an element there has to
 * renumber the entries, as Compact does.
 */
#include "map_list.h"

#include <algorithm>
#include <cstring>

#include "qor/os/archive.h"

namespace qor::multiwell {

// Looks for a NUL with at least one byte before it and one after it, so {'A', 0, 5, 6} counts as
// filled and {'A', 'B', 'C', 0} as empty. GetName and RestoreInto rely on this for their own
// search to succeed.
bool StateMemo::Empty() const {
    if (bytes_.size() <= 3) return true;
    for (std::size_t i = 1; i + 1 < bytes_.size(); ++i)
        if (bytes_[i] == 0) return false;
    return true;
}

HResult StateMemo::Capture(const std::string& name, IQorObject* object) {
    Reset();
    if (!object) return kFail;
    try {
        os::MemoryStream stream;
        {
            os::Archive ar(stream, os::Archive::store);
            if (Failed(object->Serialize(&ar))) return kFail;
            ar.Flush();
        }
        std::vector<std::uint8_t> bytes(name.begin(), name.end());
        bytes.push_back(0);
        bytes.insert(bytes.end(), stream.Bytes().begin(), stream.Bytes().end());
        // The member is set as the last step, so a failure before it leaves the memo as Reset made
        // it.
        bytes_ = std::move(bytes);
    } catch (const os::ArchiveError&) {
        return kFail;
    } catch (const std::bad_alloc&) {
        return kFail;
    }
    return kOk;
}

HResult StateMemo::GetName(std::string& name) const {
    name.clear();
    if (Empty()) return kFail;
    const auto nul = std::find(bytes_.begin(), bytes_.end(), 0);
    name.assign(bytes_.begin(), nul);
    return kOk;
}

HResult StateMemo::RestoreInto(IQorObject* object) const {
    if (Empty() || !object) return kFail;
    const auto nul = std::find(bytes_.begin(), bytes_.end(), 0);
    try {
        // Empty() was false, so a NUL stands before the last byte and nul + 1 is a valid start. A
        // failure does not undo what Serialize already changed in `object`.
        os::MemoryStream stream(std::vector<std::uint8_t>(nul + 1, bytes_.end()));
        os::Archive ar(stream, os::Archive::load);
        return object->Serialize(&ar);
    } catch (const os::ArchiveError&) {
        return kFail;
    } catch (const std::bad_alloc&) {
        return kFail;
    }
}

HResult StateMemo::Save(os::Archive& ar) const {
    ar << static_cast<std::int32_t>(bytes_.size());
    if (!bytes_.empty()) ar.Write(bytes_.data(), bytes_.size());
    return kOk;
}

HResult StateMemo::Load(os::Archive& ar) {
    Reset();
    std::int32_t length = 0;
    ar >> length;
    if (length < 4) return kOk;
    // Checked before the vector is allocated, so a corrupt length cannot ask for more memory than
    // the record could fill.
    if (static_cast<std::uint64_t>(length) > ar.Remaining()) return kFail;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    ar.Read(bytes.data(), bytes.size());
    bytes_ = std::move(bytes);
    return kOk;
}

int AcqSetup::Compare(const AcqSetup& o) const {
    if (bytes.size() != o.bytes.size()) return -1;
    if (bytes.empty()) return 0;
    const int c = std::memcmp(bytes.data(), o.bytes.data(), bytes.size());
    return c == 0 ? 0 : (c < 0 ? -1 : 1);
}

HResult AcqSetup::Save(os::Archive& ar) const {
    ar.WriteCount(bytes.size());
    if (!bytes.empty()) ar.Write(bytes.data(), bytes.size());
    return kOk;
}

HResult AcqSetup::Load(os::Archive& ar) {
    std::vector<std::uint8_t> b(ar.ReadCount(1));
    if (!b.empty()) ar.Read(b.data(), b.size());
    bytes = std::move(b);
    return kOk;
}

void MapList::Reset() {
    entries.clear();
    memos.clear();
    setups.clear();
    current = -1;
}

HResult MapList::AddPoint(std::int32_t c, std::int32_t r, const double xyz[3], const StateMemo* memo,
                          const AcqSetup* setup) {
    MapListEntry e;
    e.x = xyz[0];
    e.y = xyz[1];
    e.z = xyz[2];
    e.SetColumn(c);
    e.SetRow(r);
    // The narrowing loses nothing: the FindOrAdd methods return -1 or an index of at most 0x7FFE.
    // They also return -1 when the table is full, and the point is then stored without that state
    // or set-up.
    e.memo = static_cast<std::int16_t>(FindOrAddMemo(memo));
    e.setup = static_cast<std::int16_t>(FindOrAddAcqSetup(setup));
    entries.push_back(e);
    return kOk;
}

HResult MapList::GetPoint(std::int32_t index, std::int32_t* c, std::int32_t* r, double* xyz,
                          const StateMemo** memo, const AcqSetup** setup) const {
    if (index < 0 || index >= Size()) return kFail;
    const MapListEntry& e = entries[static_cast<std::size_t>(index)];
    if (c) *c = e.Column();
    if (r) *r = e.Row();
    if (xyz) {
        xyz[0] = e.x;
        xyz[1] = e.y;
        xyz[2] = e.z;
    }
    // Load takes entry indices as they stand in the record, so the range is checked here and a bad
    // index gives null. The pointer is borrowed: adding points keeps it valid, Reset or a Compact
    // that deletes its object does not.
    if (memo)
        *memo = e.memo >= 0 && e.memo < static_cast<std::int32_t>(memos.size())
                    ? memos[static_cast<std::size_t>(e.memo)].get()
                    : nullptr;
    if (setup)
        *setup = e.setup >= 0 && e.setup < static_cast<std::int32_t>(setups.size())
                     ? setups[static_cast<std::size_t>(e.setup)].get()
                     : nullptr;
    return e.Excluded() ? kFail : kOk;
}

// Changes bit 15 of `place` alone, so row and column survive an exclusion: 0x00020005 (row 2,
// column 5) becomes 0x00028005 and can be switched back.
std::int32_t MapList::SetUse(std::int32_t index, std::int32_t mode) {
    if (index < 0 || index >= Size()) return 0;
    MapListEntry& e = entries[static_cast<std::size_t>(index)];
    if (mode == 0)
        e.place |= 0x8000;
    else if (mode > 0)
        e.place &= ~0x8000u;
    return e.Excluded() ? 0 : 1;
}

std::int32_t MapList::FindOrAddMemo(const StateMemo* memo) {
    if (!memo) return -1;
    for (std::size_t i = 0; i < memos.size(); ++i)
        if (*memos[i] == *memo) return static_cast<std::int32_t>(i);
    // The index must fit the entry's signed 16-bit field. The search runs first, so a full table
    // still finds an equal memo.
    if (memos.size() >= 0x7FFF) return -1;
    memos.push_back(memo->Clone());
    return static_cast<std::int32_t>(memos.size() - 1);
}

std::int32_t MapList::FindOrAddAcqSetup(const AcqSetup* setup) {
    if (!setup) return -1;
    for (std::size_t i = 0; i < setups.size(); ++i)
        if (setups[i]->Compare(*setup) == 0) return static_cast<std::int32_t>(i);
    if (setups.size() >= 0x7FFF) return -1;
    setups.push_back(std::make_unique<AcqSetup>(*setup));
    return static_cast<std::int32_t>(setups.size() - 1);
}

void MapList::Compact() {
    if (entries.empty()) {
        Reset();
        return;
    }
    auto compact = [&](auto& array, auto member) {
        // Runs from the last index down, so an erase shifts only elements already checked. With
        // four memos and entries naming 0 and 3, erasing 2 turns the 3 into 2, erasing 1 turns
        // that into 1, and two memos remain.
        for (std::int32_t i = static_cast<std::int32_t>(array.size()) - 1; i >= 0; --i) {
            const bool used = std::any_of(entries.begin(), entries.end(),
                                          [&](const MapListEntry& e) { return e.*member == i; });
            if (used) continue;
            array.erase(array.begin() + i);
            for (MapListEntry& e : entries)
                if (e.*member > i) --(e.*member);
        }
    };
    compact(memos, &MapListEntry::memo);
    compact(setups, &MapListEntry::setup);
}

HResult MapList::Save(os::Archive& ar) const {
    try {
        ar << static_cast<std::int32_t>(kMapListVersion);
        ar.WriteCount(entries.size());
        // Entries go out as raw memory, so the packed layout of MapListEntry is the record format;
        // changing a field changes the file.
        if (!entries.empty()) ar.Write(entries.data(), entries.size() * sizeof(MapListEntry));
        ar << current;
        ar << static_cast<std::int32_t>(memos.size());
        for (const auto& m : memos) {
            m->Save(ar);
            ar.Flush();
        }
        ar << static_cast<std::int32_t>(setups.size());
        for (const auto& s : setups) {
            s->Save(ar);
            ar.Flush();
        }
    } catch (const os::ArchiveError&) {
        return kFail;
    }
    return kOk;
}

HResult MapList::Load(os::Archive& ar) {
    Reset();
    try {
        std::int32_t version = 0;
        ar >> version;
        if (static_cast<std::uint32_t>(version) != kMapListVersion) return kFail;
        // Filled on the side and moved into the list at the end, so the early returns leave *this
        // empty from the Reset above.
        MapList loaded;
        loaded.entries.resize(ar.ReadCount(sizeof(MapListEntry)));
        if (!loaded.entries.empty())
            ar.Read(loaded.entries.data(), loaded.entries.size() * sizeof(MapListEntry));
        ar >> loaded.current;
        std::int32_t n = 0;
        ar >> n;
        // A memo takes at least its 4-byte length, which bounds the count before the loop starts.
        if (n < 0 || static_cast<std::uint64_t>(n) * 4 > ar.Remaining()) return kFail;
        for (std::int32_t i = 0; i < n; ++i) {
            auto m = std::make_unique<StateMemo>();
            if (Failed(m->Load(ar))) return kFail;
            loaded.memos.push_back(std::move(m));
        }
        ar >> n;
        if (n < 0 || static_cast<std::uint64_t>(n) > ar.Remaining()) return kFail;
        for (std::int32_t i = 0; i < n; ++i) {
            auto s = std::make_unique<AcqSetup>();
            s->Load(ar);
            loaded.setups.push_back(std::move(s));
        }
        *this = std::move(loaded);
    } catch (const os::ArchiveError&) {
        Reset();
        return kFail;
    } catch (const std::bad_alloc&) {
        Reset();
        return kFail;
    }
    return kOk;
}

} // namespace qor::multiwell
