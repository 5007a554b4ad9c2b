#include "point_list.h"

#include <algorithm>
#include <cstring>

#include "qor/os/archive.h"
#include "qor/os/file.h"

namespace qor::multipoint {

void PointList::Reset() {
    points.clear();
    centre = {0, 0};
    unload = {0, 0};
}

HResult PointList::GetPoint(std::int32_t index, double* xyz, const char** comment) const {
    if (!Valid(index)) return kFail;
    const MultiPointRecord& r = points[static_cast<std::size_t>(index)];
    if (xyz) {
        xyz[0] = r.x;
        xyz[1] = r.y;
        xyz[2] = r.z;
    }
    if (comment) *comment = r.comment;
    return (r.flags & kExcluded) ? kFail : kOk;
}

std::int32_t PointList::SetPointUse(std::int32_t index, std::int32_t mode) {
    if (!Valid(index)) return 0;
    std::uint32_t& f = points[static_cast<std::size_t>(index)].flags;
    if (mode < 0) return (f & kExcluded) ? 0 : 1;
    if (mode > 0) {
        f &= ~kExcluded;
        return 1;
    }
    f |= kExcluded;
    return 0;
}

void PointList::SetComment(std::int32_t index, std::string_view text) {
    if (!Valid(index)) return;
    char* c = points[static_cast<std::size_t>(index)].comment;
    std::memset(c, 0, sizeof(MultiPointRecord::comment));
    const std::size_t cut = text.find('\0');
    if (cut != std::string_view::npos) text = text.substr(0, cut);
    std::memcpy(c, text.data(), std::min<std::size_t>(text.size(), sizeof(MultiPointRecord::comment) - 1));
}

std::int32_t PointList::Insert(std::int32_t row) {
    if (row >= 0 && row < Count()) {
        points.insert(points.begin() + row, MultiPointRecord{});
        return row;
    }
    points.push_back(MultiPointRecord{});
    return Count() - 1;
}

void PointList::Remove(std::int32_t row) {
    if (Valid(row)) points.erase(points.begin() + row);
}

namespace {

void SaveDoubles(os::Archive& ar, const std::array<double, 2>& v) {
    ar.WriteCount(v.size());
    for (double d : v)
        ar << d;
}

// An array of doubles as the list stores it; more or fewer than two values keep what fits.
void LoadDoubles(os::Archive& ar, std::array<double, 2>& v) {
    const std::uint64_t n = ar.ReadCount(sizeof(double));
    v = {0, 0};
    for (std::uint64_t i = 0; i < n; ++i) {
        double d = 0;
        ar >> d;
        if (i < v.size()) v[i] = d;
    }
}

} // namespace

void PointList::Save(os::Archive& ar) const {
    ar << kListVersion;
    ar.WriteCount(points.size());
    for (const MultiPointRecord& r : points)
        ar.Write(&r, sizeof r);
    SaveDoubles(ar, centre);
    SaveDoubles(ar, unload);
}

HResult PointList::Load(os::Archive& ar) {
    PointList read;
    try {
        std::uint32_t version = 0;
        ar >> version;
        if (version != kListVersion && version != kListVersionNoCoordinates) {
            Reset();
            return kFail;
        }
        const std::uint64_t n = ar.ReadCount(sizeof(MultiPointRecord));
        read.points.resize(static_cast<std::size_t>(n));
        for (MultiPointRecord& r : read.points) {
            ar.Read(&r, sizeof r);
            r.comment[sizeof r.comment - 1] = '\0';
        }
        if (version == kListVersion) {
            LoadDoubles(ar, read.centre);
            LoadDoubles(ar, read.unload);
        }
    } catch (const os::ArchiveError&) {
        return kFail;
    } catch (const std::bad_alloc&) {
        return kFail;
    }
    *this = std::move(read);
    return kOk;
}

HResult WriteMplFile(const std::string& nativePath, std::string_view description, const PointList& list) {
    try {
        os::MemoryStream stream;
        {
            os::Archive ar(stream, os::Archive::store);
            ar.Write(kMplMagic, sizeof kMplMagic);
            ar.WriteString(description);
            list.Save(ar);
            ar.Flush();
        }
        const auto& b = stream.Bytes();
        if (os::WriteFileAtomic(nativePath,
                                std::string_view(reinterpret_cast<const char*>(b.data()), b.size())))
            return kFail;
        return kOk;
    } catch (const os::ArchiveError&) {
        return kFail;
    } catch (const std::bad_alloc&) {
        return kFail;
    }
}

MplResult ReadMplFile(const std::string& nativePath, std::string& description, PointList& list) {
    std::string bytes;
    if (os::ReadWholeFile(nativePath, bytes)) return MplResult::CannotOpen;
    if (bytes.size() < 4 || std::memcmp(bytes.data(), kMplMagic, 4) != 0) return MplResult::NotMpl;
    try {
        os::MemoryStream stream(std::vector<std::uint8_t>(bytes.begin() + 4, bytes.end()));
        os::Archive ar(stream, os::Archive::load);
        std::string text = ar.ReadString();
        PointList read;
        const std::uint64_t start = ar.GetPosition();
        std::uint32_t version = 0;
        ar >> version;
        if (version != kListVersion && version != kListVersionNoCoordinates) {
            description = std::move(text);
            list.Reset();
            return MplResult::WrongVersion;
        }
        ar.Seek(start);
        if (Failed(read.Load(ar))) return MplResult::Corrupt;
        description = std::move(text);
        list = std::move(read);
        return MplResult::Ok;
    } catch (const os::ArchiveError&) {
        return MplResult::Corrupt;
    } catch (const std::bad_alloc&) {
        return MplResult::Corrupt;
    }
}

} // namespace qor::multipoint
