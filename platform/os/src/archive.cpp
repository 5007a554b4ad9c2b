/*
 * Moves typed values, strings and object graphs between memory and a byte stream, and writes files
 * through a temporary that replaces the target. An Archive works in one direction, load or store,
 * on a stream it holds by reference; the typed operators pass through its Write and Read, which
 * check that direction. No type information goes with plain values, so loading must ask for the
 * same types in the same order as storing wrote them. Objects and classes share one sequence of
 * numbers, kept in storeMap_ or loadMap_, and later occurrences are written as those numbers.
 * Malformed or short data ends in an ArchiveError.
 */
#include "qor/os/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "qor/os/file.h"
#include "qor/os/raw_file_write.h"
#include "qor/os/text.h"

namespace qor::os {

// ---- streams ------------------------------------------------------------------------------------

std::size_t MemoryStream::Read(void* data, std::size_t size) {
    // A short or zero count marks the end of the data and is no error here; Archive::Read turns it
    // into one. The position test comes first because the unsigned subtraction would otherwise
    // wrap.
    const std::size_t n = pos_ >= bytes_.size() ? 0 : std::min(size, bytes_.size() - pos_);
    if (n) std::memcpy(data, bytes_.data() + pos_, n);
    pos_ += n;
    return n;
}

void MemoryStream::Write(const void* data, std::size_t size) {
    // Overwrites in place and grows only by what sticks out: with 10 bytes held and the position
    // at 8, writing 4 bytes gives a size of 12.
    if (pos_ + size > bytes_.size()) bytes_.resize(pos_ + size);
    if (size) std::memcpy(bytes_.data() + pos_, data, size);
    pos_ += size;
}

void MemoryStream::Seek(std::uint64_t position) {
    // The position just after the last byte is allowed, so that writing can append there.
    if (position > bytes_.size()) throw ArchiveError("seek past the end of the data");
    pos_ = static_cast<std::size_t>(position);
}

// Plain "r" goes through fopen and follows links. The modes that can write are translated to open
// flags, because fopen has no way to ask for O_NOFOLLOW or to check the file type before use.
// Either way a failure throws, so a constructed stream starts out open.
FileStream::FileStream(const std::string& path, const char* mode) : path_(path) {
    const std::string m = mode ? mode : "";
    const bool update = m.find('+') != std::string::npos;
    if (m.empty() || (m[0] == 'r' && !update)) {
        file_ = std::fopen(path.c_str(), "rb");
    } else {
        // Written: never through a link, never waiting for a pipe's reader, regular files only.
        int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (update ? O_RDWR : O_WRONLY);
        // "r+" gets neither flag below, so it needs an existing file.
        if (m[0] == 'w') flags |= O_CREAT | O_TRUNC;
        if (m[0] == 'a') flags |= O_CREAT | O_APPEND;
        if (m.find('x') != std::string::npos) flags |= O_EXCL;
        // The archive's own file: the undo store streams its state through it into a temporary
        // file that replaces the state whole (WriteFileStreamed).
        QOR_FILE_WRITER_BEGIN("the archive stream writes a temporary file that replaces its target whole")
        const int fd = ::open(path.c_str(), flags, 0666);
        QOR_FILE_WRITER_END
        if (fd < 0)
            throw ArchiveError("cannot open \"" + path + "\": " +
                               (errno == ELOOP ? std::string("the name is a link") : std::strerror(errno)));
        // The check is made on the open descriptor, not on the name, so the file examined is the
        // very one that will be written. O_NONBLOCK has done its work once open returns and is
        // cleared after this check.
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            throw ArchiveError("cannot open \"" + path + "\": it is no regular file");
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        // 'x' was already honoured by O_EXCL at the open; fdopen creates nothing, so it gets the
        // mode without it.
        std::string fm = m;
        fm.erase(std::remove(fm.begin(), fm.end(), 'x'), fm.end());
        file_ = ::fdopen(fd, fm.c_str());
        if (!file_) ::close(fd);
    }
    if (!file_) throw ArchiveError("cannot open \"" + path + "\": " + std::strerror(errno));
    // The 64 KiB buffer has to be set before the first read or write on the stream. It keeps the
    // archive's many one- to eight-byte transfers from each becoming a system call.
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
}

// Runs `fill` on a new temporary file and renames that to `path` only when everything succeeded,
// so a failed save leaves the old target as it was. A false from `fill`, or a std::exception from
// it or from the stream, is reported as io_error; a failed rename gives its own code.
std::error_code WriteFileStreamed(const std::string& path, const std::function<bool(FileStream&)>& fill) {
    // One generator per thread, so that drawing a tag needs no lock.
    static thread_local std::mt19937_64 rng{std::random_device{}() ^ static_cast<std::uint64_t>(::getpid())};
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char tag[32];
    std::snprintf(tag, sizeof tag, "%llx", static_cast<unsigned long long>(rng()));
    // The temporary lies in the target's own folder, which keeps the rename within one directory.
    // For "/a/b.dat", process 12 and tag 1f the name is "/a/.b.dat.12.1f.tmp".
    const std::string temp = folder + "." + name + "." + std::to_string(::getpid()) + "." + tag + ".tmp";
    std::error_code ec;
    try {
        FileStream file(temp, "wbx");
        const bool complete = fill(file);
        // Closing before the rename matters: buffered bytes may reach the disk only now, and a
        // full disk then shows as an exception while the old target still stands.
        file.Close();
        if (!complete) ec = std::make_error_code(std::errc::io_error);
    } catch (const std::exception&) {
        ec = std::make_error_code(std::errc::io_error);
    }
    if (!ec) ec = RenameFile(temp, path);
    if (ec) RemoveFile(temp);
    return ec;
}

// A failure of this last flush goes unreported, since a destructor must not throw; a writer that
// needs to know calls Close() first.
FileStream::~FileStream() {
    if (file_) std::fclose(file_);
}

std::size_t FileStream::Read(void* data, std::size_t size) {
    if (!file_) throw ArchiveError("read from a closed file");
    return std::fread(data, 1, size, file_);
}

void FileStream::Write(const void* data, std::size_t size) {
    if (!file_) throw ArchiveError("write to a closed file");
    if (size && std::fwrite(data, 1, size, file_) != size)
        throw ArchiveError("cannot write \"" + path_ + "\": " + std::strerror(errno));
    // Writing may lengthen the file, so the cached size is dropped and measured again on the next
    // Size().
    size_ = kUnknown;
}

std::uint64_t FileStream::Position() const {
    const long p = file_ ? std::ftell(file_) : -1;
    return p < 0 ? 0 : static_cast<std::uint64_t>(p);
}

void FileStream::Seek(std::uint64_t position) {
    if (!file_ || std::fseek(file_, static_cast<long>(position), SEEK_SET) != 0)
        throw ArchiveError("cannot seek in \"" + path_ + "\"");
}

// Measured by seeking to the end and back, then cached. Archive::Remaining() asks for it on every
// length check, so without the cache each string read would cost extra seeks.
std::uint64_t FileStream::Size() const {
    if (!file_) return 0;
    if (size_ == kUnknown) {
        const long here = std::ftell(file_);
        std::fseek(file_, 0, SEEK_END);
        const long end = std::ftell(file_);
        std::fseek(file_, here, SEEK_SET);
        size_ = end < 0 ? 0 : static_cast<std::uint64_t>(end);
    }
    return size_;
}

void FileStream::Flush() {
    if (file_ && std::fflush(file_) != 0)
        throw ArchiveError("cannot write \"" + path_ + "\": " + std::strerror(errno));
}

void FileStream::Close() {
    if (!file_) return;
    // The member is cleared before anything can throw, so neither the destructor nor a second
    // Close() closes the same FILE twice. The error flag is fetched first because the stream is
    // gone after fclose; it brings up an earlier write error even when the close itself succeeds.
    std::FILE* f = file_;
    file_ = nullptr;
    const bool bad = std::ferror(f) != 0;
    if (std::fclose(f) != 0 || bad)
        throw ArchiveError("cannot write \"" + path_ + "\": " + std::strerror(errno));
}

// ---- archive ---------------------------------------------------------------------------------------

namespace {
// Tags that open an object record. Numbers below 0x7FFF fit in the 16-bit tag, with the top bit
// set for a class: object 5 is 0x0005, class 5 is 0x8005. From 0x7FFF on, kBigObjectTag comes
// first and a 32-bit number follows, with kBigClassTag as the class bit.
constexpr std::uint16_t kNullTag = 0;
constexpr std::uint16_t kNewClassTag = 0xFFFF;
constexpr std::uint16_t kClassTag = 0x8000;
constexpr std::uint32_t kBigClassTag = 0x80000000u;
constexpr std::uint16_t kBigObjectTag = 0x7FFF;
// Stays below bit 31, so a number can never be mistaken for one carrying kBigClassTag.
constexpr std::uint32_t kMaxMapCount = 0x3FFFFFFE;
} // namespace

Archive::Archive(ArchiveStream& stream, Mode mode) : stream_(stream), mode_(mode) {
    // With the slot taken, real entries start at 1 and a tag of 0 is free to mean null.
    if (mode_ == load) loadMap_.resize(1); // index 0 is the null object
}

Archive::~Archive() = default;

void Archive::NeedLoading() const {
    if (mode_ != load) throw ArchiveError("the archive is storing, not loading");
}

void Archive::NeedStoring() const {
    if (mode_ != store) throw ArchiveError("the archive is loading, not storing");
}

// Always throws, and callers rely on it: the code after a failed check uses the value just
// checked. The offset is the stream's current position, which lies after the field that was found
// bad.
void Archive::Fail(const std::string& what) const {
    throw ArchiveError("archive data at offset " + std::to_string(stream_.Position()) + ": " + what);
}

// Clamped at 0, because the unsigned difference would wrap to a huge value if the position were
// past the size.
std::uint64_t Archive::Remaining() const {
    const std::uint64_t size = stream_.Size(), pos = stream_.Position();
    return size > pos ? size - pos : 0;
}

void Archive::Write(const void* data, std::size_t size) {
    NeedStoring();
    stream_.Write(data, size);
}

void Archive::Read(void* data, std::size_t size) {
    NeedLoading();
    // All or nothing for the caller: a short read throws, though the stream has already moved past
    // the bytes it did get.
    const std::size_t got = stream_.Read(data, size);
    if (got != size)
        Fail("needs " + std::to_string(size) + " bytes, only " + std::to_string(got) + " were left");
}

namespace {
// Writes the lowest byte first whatever the byte order of the machine: 0x1234 becomes 34 12. A
// float or double is copied bit for bit into an unsigned integer of its size, so 1.0f becomes 00
// 00 80 3F.
template <typename T> void PutLE(Archive& ar, T v) {
    std::uint8_t b[sizeof(T)];
    using U = std::make_unsigned_t<std::conditional_t<
        std::is_floating_point_v<T>, std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>, T>>;
    U u;
    std::memcpy(&u, &v, sizeof(T));
    for (std::size_t i = 0; i < sizeof(T); ++i)
        b[i] = static_cast<std::uint8_t>(u >> (8 * i));
    ar.Write(b, sizeof b);
}
template <typename T> T GetLE(Archive& ar) {
    std::uint8_t b[sizeof(T)];
    ar.Read(b, sizeof b);
    using U = std::make_unsigned_t<std::conditional_t<
        std::is_floating_point_v<T>, std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>, T>>;
    U u = 0;
    // Each byte is widened to U before the shift; left as an int, it could not be shifted by the
    // up to 56 bits that a 64-bit value needs.
    for (std::size_t i = 0; i < sizeof(T); ++i)
        u |= static_cast<U>(static_cast<U>(b[i]) << (8 * i));
    T v;
    std::memcpy(&v, &u, sizeof(T));
    return v;
}
} // namespace

// The operand's static type alone fixes how many bytes are written, so callers cast explicitly
// wherever the width is part of the format.
Archive& Archive::operator<<(std::uint8_t v) {
    PutLE(*this, v);
    return *this;
}
Archive& Archive::operator<<(std::int8_t v) {
    PutLE(*this, v);
    return *this;
}
Archive& Archive::operator<<(std::uint16_t v) {
    PutLE(*this, v);
    return *this;
}
Archive& Archive::operator<<(std::int16_t v) {
    PutLE(*this, v);
    return *this;
}
Archive& Archive::operator<<(std::uint32_t v) {
    PutLE(*this, v);
    return *this;
}
Archive& Archive::operator<<(std::int32_t v) {
    PutLE(*this, v);
    return *this;
}
Archive& Archive::operator<<(std::uint64_t v) {
    PutLE(*this, v);
    return *this;
}
Archive& Archive::operator<<(std::int64_t v) {
    PutLE(*this, v);
    return *this;
}
Archive& Archive::operator<<(float v) {
    PutLE(*this, v);
    return *this;
}
Archive& Archive::operator<<(double v) {
    PutLE(*this, v);
    return *this;
}

// The value is assigned only after all its bytes have arrived; when the read throws, the caller's
// variable keeps its old content.
Archive& Archive::operator>>(std::uint8_t& v) {
    v = GetLE<std::uint8_t>(*this);
    return *this;
}
Archive& Archive::operator>>(std::int8_t& v) {
    v = GetLE<std::int8_t>(*this);
    return *this;
}
Archive& Archive::operator>>(std::uint16_t& v) {
    v = GetLE<std::uint16_t>(*this);
    return *this;
}
Archive& Archive::operator>>(std::int16_t& v) {
    v = GetLE<std::int16_t>(*this);
    return *this;
}
Archive& Archive::operator>>(std::uint32_t& v) {
    v = GetLE<std::uint32_t>(*this);
    return *this;
}
Archive& Archive::operator>>(std::int32_t& v) {
    v = GetLE<std::int32_t>(*this);
    return *this;
}
Archive& Archive::operator>>(std::uint64_t& v) {
    v = GetLE<std::uint64_t>(*this);
    return *this;
}
Archive& Archive::operator>>(std::int64_t& v) {
    v = GetLE<std::int64_t>(*this);
    return *this;
}
Archive& Archive::operator>>(float& v) {
    v = GetLE<float>(*this);
    return *this;
}
Archive& Archive::operator>>(double& v) {
    v = GetLE<double>(*this);
    return *this;
}

// Takes 2, 6 or 14 bytes, where an all-ones field announces the next wider one. 70000 is written
// as FF FF 70 11 01 00. The value 0xFFFF itself must take the 6-byte form, since in 16 bits it
// would read as the announcement.
void Archive::WriteCount(std::uint64_t count) {
    if (count < 0xFFFF) {
        *this << static_cast<std::uint16_t>(count);
        return;
    }
    *this << std::uint16_t{0xFFFF};
    if (count < 0xFFFFFFFFull) {
        *this << static_cast<std::uint32_t>(count);
        return;
    }
    *this << std::uint32_t{0xFFFFFFFFu} << count;
}

// `minItemBytes` is the least space one item can take in the stream; 0 turns the plausibility
// check off.
std::uint64_t Archive::ReadCount(std::size_t minItemBytes) {
    std::uint64_t count = GetLE<std::uint16_t>(*this);
    if (count == 0xFFFF) {
        count = GetLE<std::uint32_t>(*this);
        if (count == 0xFFFFFFFFu) count = GetLE<std::uint64_t>(*this);
    }
    // Refuses an impossible count before the caller allocates for it. Dividing avoids the overflow
    // that multiplying could cause: with 10 bytes left and items of 4, the limit is 2, so a count
    // of 3 fails.
    if (minItemBytes && count > Remaining() / minItemBytes)
        Fail("count " + std::to_string(count) + " needs more than the " + std::to_string(Remaining()) +
             " bytes left");
    return count;
}

namespace {
// Length prefix of 1, 3, 7 or 15 bytes, in the same escalating manner as WriteCount: 300 becomes
// FF 2C 01. A wide string puts the marker FF FE FF in front, and its length then counts UTF-16
// units, not bytes.
void WriteLength(Archive& ar, std::uint64_t n, bool wide) {
    if (wide) ar << std::uint8_t{0xFF} << std::uint16_t{0xFFFE};
    if (n < 0xFF) {
        ar << static_cast<std::uint8_t>(n);
        return;
    }
    ar << std::uint8_t{0xFF};
    // 0xFFFE is excluded as well as 0xFFFF, because in this field it is the wide marker; a length
    // of 65534 therefore goes out in 32 bits.
    if (n < 0xFFFE) {
        ar << static_cast<std::uint16_t>(n);
        return;
    }
    ar << std::uint16_t{0xFFFF};
    if (n < 0xFFFFFFFFull) {
        ar << static_cast<std::uint32_t>(n);
        return;
    }
    ar << std::uint32_t{0xFFFFFFFFu} << n;
}
} // namespace

// Undoes WriteLength. The wide marker sends the loop round once more for the real length, and a
// second marker fails, so the loop runs at most twice.
std::uint64_t Archive::ReadStringLength(bool& wide) {
    wide = false;
    for (int markers = 0;; ++markers) {
        const std::uint8_t b = GetLE<std::uint8_t>(*this);
        if (b < 0xFF) return b;
        const std::uint16_t w = GetLE<std::uint16_t>(*this);
        if (w == 0xFFFE) {
            if (wide || markers > 0) Fail("repeated wide-string marker");
            wide = true;
            continue;
        }
        if (w < 0xFFFF) return w;
        const std::uint32_t d = GetLE<std::uint32_t>(*this);
        if (d < 0xFFFFFFFFu) return d;
        return GetLE<std::uint64_t>(*this);
    }
}

void Archive::WriteString(std::string_view s) {
    NeedStoring();
    WriteLength(*this, s.size(), false);
    Write(s.data(), s.size());
}

void Archive::WriteWideString(std::u16string_view s) {
    NeedStoring();
    WriteLength(*this, s.size(), true);
    for (char16_t c : s)
        *this << static_cast<std::uint16_t>(c);
}

// Accepts either stored form and answers UTF-8, converting a wide string from UTF-16. The length
// is checked against the bytes left before the string is allocated.
std::string Archive::ReadString() {
    bool wide = false;
    const std::uint64_t n = ReadStringLength(wide);
    const std::uint64_t bytes = wide ? n * 2 : n;
    // The first test also covers a wrapped product: for a wide length of 2^63, n * 2 is 0 and
    // would pass the second test alone.
    if ((wide && n > Remaining() / 2) || bytes > Remaining())
        Fail("string of " + std::to_string(n) + (wide ? " characters" : " bytes") + " is longer than the " +
             std::to_string(Remaining()) + " bytes left");
    if (!wide) {
        std::string s(static_cast<std::size_t>(n), '\0');
        Read(s.data(), s.size());
        return s;
    }
    std::u16string w(static_cast<std::size_t>(n), u'\0');
    for (auto& c : w)
        c = GetLE<std::uint16_t>(*this);
    return Utf16ToUtf8(w);
}

// The counterpart of ReadString for UTF-16 callers: a narrow string is taken as UTF-8 and
// converted, a wide one is returned unit by unit.
std::u16string Archive::ReadWideString() {
    bool wide = false;
    const std::uint64_t n = ReadStringLength(wide);
    if ((wide && n > Remaining() / 2) || (!wide && n > Remaining()))
        Fail("string of " + std::to_string(n) + (wide ? " characters" : " bytes") + " is longer than the " +
             std::to_string(Remaining()) + " bytes left");
    if (!wide) {
        std::string s(static_cast<std::size_t>(n), '\0');
        Read(s.data(), s.size());
        return Utf8ToUtf16(s);
    }
    std::u16string w(static_cast<std::size_t>(n), u'\0');
    for (auto& c : w)
        c = GetLE<std::uint16_t>(*this);
    return w;
}

// Writes null as tag 0, a known object as its number, and a new object as a class tag followed by
// its contents. Identity is the address: stored objects must stay alive until the archive is
// finished, or another object at a reused address would be written as a back reference.
// GetArchiveClass() must likewise answer the same instance each time, or the class is written out
// again as new.
void Archive::WriteObject(const ArchiveObject* object) {
    NeedStoring();
    if (!object) {
        *this << kNullTag;
        return;
    }
    if (auto it = storeMap_.find(object); it != storeMap_.end()) {
        // Stored before: a back reference.
        if (it->second < kBigObjectTag) {
            *this << static_cast<std::uint16_t>(it->second);
        } else {
            *this << kBigObjectTag << it->second;
        }
        return;
    }
    const ArchiveClass& cls = object->GetArchiveClass();
    if (auto it = storeMap_.find(&cls); it != storeMap_.end()) {
        // The limit also protects the new-class tag: class number 0x7FFF with the top bit set
        // would be 0xFFFF.
        if (it->second < kBigObjectTag) {
            *this << static_cast<std::uint16_t>(kClassTag | it->second);
        } else {
            *this << kBigObjectTag << (kBigClassTag | it->second);
        }
    } else {
        if (cls.name.size() > 0xFFFF) throw ArchiveError("class name too long: " + cls.name.substr(0, 40));
        *this << kNewClassTag << cls.schema << static_cast<std::uint16_t>(cls.name.size());
        Write(cls.name.data(), cls.name.size());
        if (mapCount_ >= kMaxMapCount) throw ArchiveError("too many objects in one archive");
        storeMap_[&cls] = mapCount_++;
    }
    // Numbered after its class and before its contents, exactly as ReadObject numbers it. Being in
    // the map already lets an object that refers back to itself, directly or through others, end
    // in a back reference instead of endless recursion.
    if (mapCount_ >= kMaxMapCount) throw ArchiveError("too many objects in one archive");
    storeMap_[object] = mapCount_++;
    // Serialize works in both directions and so is not const; the cast lets a const object be
    // stored through it.
    const_cast<ArchiveObject*>(object)->Serialize(*this);
}

// Reads one record of WriteObject. In a fresh archive the first object makes its class number 1
// and itself number 2; a second object of that class opens with tag 0x8001 and becomes number 3,
// and tag 0x0002 then yields the first object again, shared and not copied. Only classes listed in
// `classes` can be introduced by name.
std::shared_ptr<ArchiveObject> Archive::ReadObject(const std::vector<const ArchiveClass*>& classes) {
    NeedLoading();
    const std::uint16_t tag = GetLE<std::uint16_t>(*this);
    std::uint32_t objTag = 0;
    bool isClassTag = false;
    if (tag == kBigObjectTag) {
        objTag = GetLE<std::uint32_t>(*this);
        isClassTag = (objTag & kBigClassTag) != 0;
        objTag &= ~kBigClassTag;
    } else if (tag == kNewClassTag) {
        isClassTag = true;
    } else {
        isClassTag = (tag & kClassTag) != 0;
        objTag = tag & static_cast<std::uint16_t>(~kClassTag);
    }

    if (!isClassTag) {
        // Null object or a back reference.
        if (objTag == kNullTag) return nullptr;
        // Classes occupy numbers too, so a number within range may belong to a class entry, which
        // holds no object.
        if (objTag >= loadMap_.size() || !loadMap_[objTag].object)
            Fail("reference to unknown object " + std::to_string(objTag));
        return loadMap_[objTag].object;
    }

    const ArchiveClass* cls = nullptr;
    std::uint16_t schema = 0;
    if (tag == kNewClassTag) {
        schema = GetLE<std::uint16_t>(*this);
        const std::uint16_t len = GetLE<std::uint16_t>(*this);
        if (len > Remaining())
            Fail("class name of " + std::to_string(len) + " bytes is longer than the data");
        std::string name(len, '\0');
        Read(name.data(), len);
        // Null entries are skipped; if two entries bear the same name, the later one wins.
        for (const ArchiveClass* c : classes)
            if (c && c->name == name) cls = c;
        if (!cls) Fail("unknown class \"" + name + "\"");
        // A versionable class accepts any stored schema, and its Serialize has to cope with the
        // older or newer layout.
        if (schema != cls->schema && !cls->versionable)
            Fail("class \"" + name + "\" stored with schema " + std::to_string(schema) + ", expected " +
                 std::to_string(cls->schema));
        if (loadMap_.size() >= kMaxMapCount) Fail("too many objects");
        LoadEntry e;
        e.cls = cls;
        loadMap_.push_back(e);
        // Keeps the schemas at the same index as loadMap_. Object entries do not extend this
        // vector, but each class entry does, so looking up a class number always falls inside it.
        classSchemas_.resize(loadMap_.size());
        classSchemas_.back() = schema;
    } else {
        if (objTag == 0 || objTag >= loadMap_.size() || !loadMap_[objTag].cls)
            Fail("reference to unknown class " + std::to_string(objTag));
        cls = loadMap_[objTag].cls;
        schema = classSchemas_[objTag];
    }
    if (!cls->create) Fail("class \"" + cls->name + "\" cannot be created");
    std::shared_ptr<ArchiveObject> obj = cls->create();
    if (!obj) Fail("class \"" + cls->name + "\" created no object");
    if (loadMap_.size() >= kMaxMapCount) Fail("too many objects");
    // Registered before Serialize for the same reason as when storing: the contents may refer to
    // this object, and the numbers of nested objects must follow its own.
    LoadEntry e;
    e.object = obj;
    loadMap_.push_back(e);
    // Serialize may read nested objects, each of which sets its own schema here. Restoring it
    // afterwards, also on an exception, lets the outer object go on with its own schema after a
    // nested read.
    const std::uint32_t saved = objectSchema_;
    objectSchema_ = schema;
    try {
        obj->Serialize(*this);
    } catch (...) {
        objectSchema_ = saved;
        throw;
    }
    objectSchema_ = saved;
    return obj;
}

} // namespace qor::os
