/*
 * Keeps a table of instruments in one file, each a serial number with the contents of four
 * configuration files. Load reads the table once into content_, from the plain file or else from a
 * compressed one that it expands and stores as the plain file. Apply copies the set of a serial
 * number into the program folder, and Store does the reverse and rewrites the table. Both look the
 * number up through IndexOf, which loads the table when needed. A table found damaged is not
 * overwritten by Store.
 */
#include "instrument_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "qor/os/archive.h"
#include "qor/os/file.h"
#include "qor/os/profile.h"
#include "qor/os/text.h"

namespace qor::config {

namespace fs = std::filesystem;

namespace {

// Has to equal the number of names in SetFiles(), because Apply uses positions in that list to
// index a set.
constexpr std::size_t kSetFiles = 4;

} // namespace

// Writes the file count, the number of serials, the serials themselves and then, serial by serial,
// four blocks that each start with their size. ReadTable depends on this order.
Bytes WriteTable(const TableContent& table) {
    os::MemoryStream stream;
    {
        os::Archive ar(stream, os::Archive::store);
        ar << static_cast<std::uint32_t>(kSetFiles);
        ar.WriteCount(table.serials.size());
        for (const auto& s : table.serials)
            ar.WriteString(s);
        for (std::size_t i = 0; i < table.serials.size(); ++i)
            for (std::size_t f = 0; f < kSetFiles; ++f) {
                // Stands in for a missing set or file: a block of size 0 keeps the blocks after it
                // in step.
                static const Bytes kEmpty;
                const Bytes& b =
                    i < table.sets.size() && f < table.sets[i].size() ? table.sets[i][f] : kEmpty;
                ar.WriteCount(b.size());
                if (!b.empty()) ar.Write(b.data(), b.size());
            }
        // The archive is flushed and gone before the stream's bytes are taken.
        ar.Flush();
    }
    return stream.TakeBytes();
}

bool ReadTable(const Bytes& data, TableContent& table, std::string* error) {
    table = {};
    os::MemoryStream stream(data);
    os::Archive ar(stream, os::Archive::load);
    try {
        std::uint32_t n = 0;
        ar >> n;
        // A stored count of 0x24, for example, is read as 4.
        n &= 0x1F; // only the low five bits count
        // Each serial number takes at least its length byte.
        const std::uint64_t count = ar.ReadCount(1);
        std::vector<std::string> serials;
        for (std::uint64_t i = 0; i < count; ++i)
            serials.push_back(ar.ReadString());
        for (const auto& serial : serials) {
            std::vector<Bytes> set;
            for (std::uint32_t f = 0; f < n; ++f) {
                const std::uint64_t size = ar.ReadCount(1);
                Bytes b(static_cast<std::size_t>(size));
                if (size) ar.Read(b.data(), b.size());
                // Blocks beyond the fourth are still read, since the next set starts after them,
                // but they are not kept.
                if (set.size() < kSetFiles) set.push_back(std::move(b));
            }
            // A table with fewer files per set is filled up with empty ones, so each set can be
            // indexed up to kSetFiles.
            set.resize(kSetFiles);
            table.serials.push_back(serial);
            table.sets.push_back(std::move(set));
        }
        return true;
    } catch (const os::ArchiveError& e) {
        if (error) *error = e.what();
        return false;
    }
}

// Expands the SZDD format of the old compress tool, an LZSS scheme with a 4096-byte ring buffer.
// On failure `out` is empty and `error`, if given, holds the reason.
bool ExpandSzdd(const Bytes& data, Bytes& out, std::string* error) {
    out.clear();
    static const std::uint8_t kMagic[8] = {'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33};
    auto fail = [&](const char* why) {
        out.clear();
        if (error) *error = why;
        return false;
    };
    if (data.size() < 14 || !std::equal(kMagic, kMagic + 8, data.begin()))
        return fail("not a compressed file");
    if (data[8] != 'A') return fail("unknown compression mode");
    // Little-endian. The top byte is made unsigned first, as shifting it as an int could reach the
    // sign bit.
    const std::uint32_t length =
        data[10] | (data[11] << 8) | (data[12] << 16) | (std::uint32_t(data[13]) << 24);
    // The header's length sizes nothing: the output grows as it is expanded, and is checked
    // against the length at the end.
    std::uint8_t window[4096];
    // A match may point to window positions that no output has reached yet, and the format defines
    // those as spaces.
    std::fill(std::begin(window), std::end(window), ' ');
    std::size_t pos = 4096 - 16;
    std::size_t in = 14;
    while (in < data.size()) {
        const std::uint8_t control = data[in++];
        // Flags are taken from the lowest bit up, 1 for a literal byte and 0 for a match. The last
        // control byte may have flags left over, so the loop also ends with the data.
        for (int bit = 0; bit < 8 && in < data.size(); ++bit) {
            if (control & (1 << bit)) {
                const std::uint8_t c = data[in++];
                out.push_back(c);
                window[pos] = c;
                pos = (pos + 1) & 4095;
            } else {
                if (in + 1 >= data.size()) return fail("the compressed data end inside a match");
                // Twelve bits of position and four of length: the bytes F0 F2 give offset 0xFF0
                // and count 2 + 3 = 5.
                std::size_t offset = data[in] | ((data[in + 1] & 0xF0) << 4);
                const std::size_t count = (data[in + 1] & 0x0F) + 3;
                in += 2;
                // Copied byte by byte because a match may overlap its own output. After a first
                // literal 'a' at 0xFF0, the match F0 F2 reads each 'a' just written and yields
                // five more.
                for (std::size_t k = 0; k < count; ++k) {
                    const std::uint8_t c = window[offset];
                    offset = (offset + 1) & 4095;
                    out.push_back(c);
                    window[pos] = c;
                    pos = (pos + 1) & 4095;
                }
            }
            // Checked after each item, so the output exceeds the announced length by at most one
            // match of 18 bytes.
            if (out.size() > length) return fail("the expanded data are longer than announced");
        }
    }
    if (out.size() != length) return fail("the compressed data are truncated");
    return true;
}

// An empty file gives empty bytes; nullopt means that it could not be opened or read. Load and
// Store depend on the difference.
std::optional<Bytes> ReadWholeFile(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    Bytes b;
    std::uint8_t buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        b.insert(b.end(), buf, buf + n);
    // The error flag has to be read before fclose ends the life of the stream.
    const bool bad = std::ferror(f);
    std::fclose(f);
    if (bad) return std::nullopt;
    return b;
}

// Returns true on success. An error while creating the folders is not reported by itself, but
// shows when the write fails.
bool WriteFileAtomically(const std::string& path, const Bytes& data) {
    const fs::path target(path);
    std::error_code ec;
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    qor::os::AtomicWriteOptions options;
    options.mode = 0644;
    return !qor::os::WriteFileAtomic(
        path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), options);
}

const std::vector<std::string>& InstrumentTable::SetFiles() {
    static const std::vector<std::string> files = {
        "PlugIns/QorConfig.ini", "PlugIns/Hardware/Drivers/Dat/hardware.dat",
        "PlugIns/Hardware/Drivers/Dat/focus.dat", "PlugIns/Hardware/Drivers/Dat/detector.dat"};
    return files;
}

InstrumentTable::InstrumentTable(std::string programFolder) : folder_(std::move(programFolder)) {}

InstrumentTable::State InstrumentTable::Load() {
    // A loaded or damaged table is not read again. An empty result is not final: the next call
    // looks at the files once more.
    if (!content_.serials.empty() || state_ == State::Damaged) return state_;
    std::error_code ec;
    if (!fs::exists(TablePath(), ec)) {
        auto packed = ReadWholeFile(CompressedPath());
        // Neither file exists or can be read, which is the normal start before the first Store and
        // not an error.
        if (!packed) return state_ = State::Empty;
        Bytes expanded;
        if (!ExpandSzdd(*packed, expanded, &error_)) {
            error_ = CompressedPath() + ": " + error_;
            return state_ = State::Damaged;
        }
        // Checked first: a damaged table inside a sound compressed file leaves no table file.
        if (!ReadTable(expanded, content_, &error_)) {
            error_ = CompressedPath() + ": " + error_;
            return state_ = State::Damaged;
        }
        // The expanded table is used even when its file cannot be written.
        if (!WriteFileAtomically(TablePath(), expanded)) error_ = TablePath() + ": cannot be written";
        return state_ = content_.serials.empty() ? State::Empty : State::Loaded;
    }
    auto data = ReadWholeFile(TablePath());
    if (!data) {
        error_ = TablePath() + ": cannot be read";
        return state_ = State::Damaged;
    }
    if (!ReadTable(*data, content_, &error_)) {
        error_ = TablePath() + ": " + error_;
        return state_ = State::Damaged;
    }
    return state_ = content_.serials.empty() ? State::Empty : State::Loaded;
}

// Returns the number of serials when there is no match, so callers compare with the size. Case is
// ignored.
std::size_t InstrumentTable::IndexOf(std::string_view serial) {
    Load();
    for (std::size_t i = 0; i < content_.serials.size(); ++i)
        if (os::IEquals(content_.serials[i], serial)) return i;
    return content_.serials.size();
}

InstrumentTable::Result InstrumentTable::Apply(std::string_view serial, const Ask& ask) {
    Result r;
    const std::size_t i = IndexOf(serial);
    if (i >= content_.serials.size()) {
        // Nothing can be written for a serial number the table does not hold.
        ask("Can not find configuration file", false);
        r.error = "Can not find configuration file";
        return r;
    }
    std::error_code ec;
    // The first file alone decides whether a configuration exists that needs the user's consent.
    if (fs::exists(folder_ + "/" + SetFiles()[0], ec) &&
        !ask("Current configuration will be replaced", true)) {
        r.error = "cancelled";
        return r;
    }
    // One failed file does not stop the others, so `done` and a non-empty `failed` can occur
    // together. A file stored as empty is written as an empty file.
    for (std::size_t f = 0; f < SetFiles().size(); ++f) {
        const std::string path = folder_ + "/" + SetFiles()[f];
        if (WriteFileAtomically(path, content_.sets[i][f]))
            r.done = true;
        else
            r.failed.push_back(path);
    }
    return r;
}

InstrumentTable::Result InstrumentTable::Store(std::string_view serial) {
    Result r;
    // Refused before anything is touched, as rewriting the table would destroy what may still be
    // recoverable in it.
    if (Load() == State::Damaged) {
        r.error = "The instrument table is damaged and is left as it is: " + error_;
        return r;
    }
    // Comes before the files are read, so that the stored copy of the first file already carries
    // this serial number.
    if (!WriteSerialNumber(serial)) r.failed.push_back(folder_ + "/" + SetFiles()[0]);
    const std::size_t i = IndexOf(serial);
    std::vector<Bytes> set;
    for (const auto& file : SetFiles())
        set.push_back(ReadWholeFile(folder_ + "/" + file).value_or(Bytes{}));
    if (i == content_.serials.size()) {
        content_.serials.emplace_back(serial);
        content_.sets.push_back(std::move(set));
    } else {
        // The match ignored case, so the table takes over the spelling given last.
        content_.serials[i] = std::string(serial);
        content_.sets[i] = std::move(set);
    }
    state_ = State::Loaded;
    if (WriteFileAtomically(TablePath(), WriteTable(content_)))
        r.done = true;
    else
        r.failed.push_back(TablePath());
    return r;
}

std::string InstrumentTable::ReadSerialNumber() const {
    // Cut to 79 characters, the same limit that WriteSerialNumber applies.
    return os::profile::ReadString(folder_ + "/" + SetFiles()[0], "Application", "SerNumb").substr(0, 79);
}

bool InstrumentTable::WriteSerialNumber(std::string_view serial) const {
    // The copy also supplies the terminating null that the profile call needs and a string_view
    // lacks.
    const std::string s(serial.substr(0, 79));
    return os::WritePrivateProfileString("Application", "SerNumb", s.c_str(),
                                         (folder_ + "/" + SetFiles()[0]).c_str());
}

} // namespace qor::config
