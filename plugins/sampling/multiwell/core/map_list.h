#pragma once
// The list of points of a multi-well run, the archived state of one named object (StateMemo)
// and the instrument set-up image of one point (AcqSetup), without the kernel.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qor/object.h"
#include "qor/types.h"

namespace qor::os {
class Archive;
}

namespace qor::multiwell {

inline constexpr std::uint32_t kMapListVersion = 0x60310;

#pragma pack(push, 1)
struct MapListEntry {
    double x = 0, y = 0, z = 0;
    std::uint32_t place = 0; // bits 0-14 column, bit 15 excluded, bits 16-31 row (signed)
    std::int16_t memo = -1;
    std::int16_t setup = -1;

    std::int32_t Column() const { return static_cast<std::int32_t>(place & 0x7FFF); }
    std::int32_t Row() const { return static_cast<std::int16_t>(place >> 16); }
    bool Excluded() const { return place & 0x8000; }
    // The column is stored as a signed 16-bit number: it clears the excluded bit, and -1 sets it.
    void SetColumn(std::int32_t c) {
        place = (place & 0xFFFF0000u) | static_cast<std::uint16_t>(static_cast<std::int16_t>(c));
    }
    void SetRow(std::int32_t r) {
        place = (place & 0xFFFFu) | (static_cast<std::uint32_t>(static_cast<std::uint16_t>(r)) << 16);
    }
};
#pragma pack(pop)
static_assert(sizeof(MapListEntry) == 32);

// The archived state of one object: its name, a NUL, then the bytes its Serialize wrote.
class StateMemo {
public:
    StateMemo() = default;
    explicit StateMemo(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    void Reset() { bytes_.clear(); }
    bool Empty() const;
    // Archives `object` under `name` (in memory). E_FAIL leaves the memo empty.
    HResult Capture(const std::string& name, IQorObject* object);
    // The kept name; E_FAIL and "" when empty.
    HResult GetName(std::string& name) const;
    // Loads the kept bytes into `object` through its Serialize.
    HResult RestoreInto(IQorObject* object) const;
    std::unique_ptr<StateMemo> Clone() const { return std::make_unique<StateMemo>(bytes_); }
    bool operator==(const StateMemo& o) const { return bytes_ == o.bytes_; }
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

    // Record: int32 length, then the bytes when the length is 4 or more.
    HResult Save(os::Archive& ar) const;
    HResult Load(os::Archive& ar);

private:
    std::vector<std::uint8_t> bytes_;
};

// The image of an ini file holding the dispatcher's set-up; its record is an MFC byte array.
struct AcqSetup {
    std::vector<std::uint8_t> bytes;
    // -1 when the sizes differ; else 0 when equal, -1 / 1 by the first differing byte.
    int Compare(const AcqSetup& o) const;
    HResult Save(os::Archive& ar) const;
    HResult Load(os::Archive& ar);
};

class MapList {
public:
    std::vector<MapListEntry> entries;
    std::vector<std::unique_ptr<StateMemo>> memos;
    std::vector<std::unique_ptr<AcqSetup>> setups;
    std::int32_t current = -1;

    void Reset();
    std::int32_t Size() const { return static_cast<std::int32_t>(entries.size()); }
    HResult AddPoint(std::int32_t c, std::int32_t r, const double xyz[3], const StateMemo* memo,
                     const AcqSetup* setup);
    // E_FAIL outside (outputs untouched) or for an excluded entry (outputs filled).
    HResult GetPoint(std::int32_t index, std::int32_t* c, std::int32_t* r, double* xyz,
                     const StateMemo** memo, const AcqSetup** setup) const;
    // mode < 0 asks, 0 excludes, > 0 includes; 1 when included afterwards.
    std::int32_t SetUse(std::int32_t index, std::int32_t mode);
    std::int32_t FindOrAddMemo(const StateMemo* memo);
    std::int32_t FindOrAddAcqSetup(const AcqSetup* setup);
    // Deletes the memos and set-ups that no entry names and renumbers the rest.
    void Compact();

    HResult Save(os::Archive& ar) const;
    // Refuses another version or a short or corrupt record; the list is left empty then.
    HResult Load(os::Archive& ar);
};

} // namespace qor::multiwell
