#pragma once
// A binary archive in the layout of the MFC archive, for the file formats stored that way.
//
// Little-endian throughout. Counts: WORD, or 0xFFFF + DWORD (+ QWORD past 0xFFFFFFFE).
// Strings: length BYTE < 0xFF, else 0xFF + WORD < 0xFFFE, else 0xFF 0xFFFF + DWORD; a wide
// (UTF-16) string is preceded by 0xFF 0xFFFE and counts characters. Objects: a null object is
// WORD 0; a class seen first is WORD 0xFFFF, WORD schema, WORD name length, name; a class seen
// before is WORD 0x8000|index; an object stored before is WORD index (0x7FFF + DWORD for big
// indexes). Indexes count classes and objects together from 1.
//
// Reading checks every count and length against the bytes left and throws ArchiveError with
// the offset and what was wrong; a short read throws too.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qor::os {

class ArchiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What an archive reads from or writes to.
class ArchiveStream {
public:
    virtual ~ArchiveStream() = default;
    virtual std::size_t Read(void* data, std::size_t size) = 0; // bytes read (fewer at the end)
    virtual void Write(const void* data, std::size_t size) = 0; // throws ArchiveError on failure
    virtual std::uint64_t Position() const = 0;
    virtual void Seek(std::uint64_t position) = 0;
    virtual std::uint64_t Size() const = 0;
    virtual void Flush() {}
};

class MemoryStream : public ArchiveStream {
public:
    MemoryStream() = default;
    explicit MemoryStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    std::size_t Read(void* data, std::size_t size) override;
    void Write(const void* data, std::size_t size) override;
    std::uint64_t Position() const override { return pos_; }
    void Seek(std::uint64_t position) override;
    std::uint64_t Size() const override { return bytes_.size(); }
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
    std::vector<std::uint8_t> TakeBytes() { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

// A file opened for reading ("rb") or writing ("wb", "w+b", "r+b"; "x" added: only a new
// file), buffered. A file opened for writing is never reached through a link nor a pipe: only a
// regular file is opened (ArchiveError otherwise).
class FileStream : public ArchiveStream {
public:
    FileStream(const std::string& path, const char* mode); // throws ArchiveError when it cannot open
    ~FileStream() override;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;
    std::size_t Read(void* data, std::size_t size) override;
    void Write(const void* data, std::size_t size) override;
    std::uint64_t Position() const override;
    void Seek(std::uint64_t position) override;
    std::uint64_t Size() const override;
    void Flush() override;
    // Flushes and closes; throws ArchiveError when the data could not be written.
    void Close();

private:
    static constexpr std::uint64_t kUnknown = ~std::uint64_t{0};
    std::FILE* file_ = nullptr;
    std::string path_;
    mutable std::uint64_t size_ = kUnknown; // known until the next write
};

// Writes `path` through a file stream: `fill` streams into a new temporary file of the same
// folder (named as the atomic writer names its own, so that the start's sweep finds what a
// killed write left), which replaces `path` whole (RenameFile: never a link, a pipe or a
// read-only file there) once `fill` returned true and the file was closed whole. On any failure (fill
// false or throwing, a full disk) the temporary file goes and `path` stays as it was.
std::error_code WriteFileStreamed(const std::string& path, const std::function<bool(FileStream&)>& fill);

class Archive;

// A class whose objects an archive can store by tag.
struct ArchiveClass;

class ArchiveObject {
public:
    virtual ~ArchiveObject() = default;
    virtual const ArchiveClass& GetArchiveClass() const = 0;
    virtual void Serialize(Archive& archive) = 0;
};

struct ArchiveClass {
    std::string name;
    std::uint16_t schema = 0;
    bool versionable = false; // loads any stored schema (the object asks GetObjectSchema)
    std::function<std::shared_ptr<ArchiveObject>()> create;
};

class Archive {
public:
    enum Mode { store, load };
    Archive(ArchiveStream& stream, Mode mode);
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    bool IsStoring() const { return mode_ == store; }
    bool IsLoading() const { return mode_ == load; }
    ArchiveStream& Stream() { return stream_; }
    std::uint64_t GetPosition() const { return stream_.Position(); }
    void Seek(std::uint64_t position) { stream_.Seek(position); }
    void Flush() { stream_.Flush(); }
    // Bytes left to read (loading).
    std::uint64_t Remaining() const;

    void Write(const void* data, std::size_t size);
    // Reads exactly `size` bytes or throws.
    void Read(void* data, std::size_t size);

    Archive& operator<<(std::uint8_t v);
    Archive& operator<<(std::int8_t v);
    Archive& operator<<(std::uint16_t v);
    Archive& operator<<(std::int16_t v);
    Archive& operator<<(std::uint32_t v);
    Archive& operator<<(std::int32_t v);
    Archive& operator<<(std::uint64_t v);
    Archive& operator<<(std::int64_t v);
    Archive& operator<<(float v);
    Archive& operator<<(double v);
    Archive& operator<<(std::string_view s) {
        WriteString(s);
        return *this;
    }
    Archive& operator<<(const std::string& s) {
        WriteString(s);
        return *this;
    }
    Archive& operator<<(const char* s) {
        WriteString(s);
        return *this;
    }
    Archive& operator<<(const std::u16string& s) {
        WriteWideString(s);
        return *this;
    }

    Archive& operator>>(std::uint8_t& v);
    Archive& operator>>(std::int8_t& v);
    Archive& operator>>(std::uint16_t& v);
    Archive& operator>>(std::int16_t& v);
    Archive& operator>>(std::uint32_t& v);
    Archive& operator>>(std::int32_t& v);
    Archive& operator>>(std::uint64_t& v);
    Archive& operator>>(std::int64_t& v);
    Archive& operator>>(float& v);
    Archive& operator>>(double& v);
    Archive& operator>>(std::string& s) {
        s = ReadString();
        return *this;
    }
    Archive& operator>>(std::u16string& s) {
        s = ReadWideString();
        return *this;
    }

    void WriteCount(std::uint64_t count);
    // Reads a count and checks that count * minItemBytes bytes are left.
    std::uint64_t ReadCount(std::size_t minItemBytes = 0);

    // 8-bit string (UTF-8 bytes as they are).
    void WriteString(std::string_view s);
    // Wide string (UTF-16 with the 0xFFFE marker).
    void WriteWideString(std::u16string_view s);
    // Reads either form; a wide string comes back as UTF-8.
    std::string ReadString();
    // Reads either form; an 8-bit string is taken as UTF-8.
    std::u16string ReadWideString();

    // Object tags. WriteObject stores the class (once), then the object's Serialize data (once;
    // later writes of the same object store a back reference).
    void WriteObject(const ArchiveObject* object);
    // Reads an object written by WriteObject; the class must be one of `classes` (by exact name).
    // A back reference returns the same object as before. Null for a null tag.
    std::shared_ptr<ArchiveObject> ReadObject(const std::vector<const ArchiveClass*>& classes);
    // The stored schema of the object being read (inside its Serialize), else 0xFFFFFFFF.
    std::uint32_t GetObjectSchema() const { return objectSchema_; }

private:
    void NeedLoading() const;
    void NeedStoring() const;
    [[noreturn]] void Fail(const std::string& what) const;
    std::uint64_t ReadStringLength(bool& wide);

    ArchiveStream& stream_;
    Mode mode_;
    std::uint32_t objectSchema_ = 0xFFFFFFFFu;
    // storing
    std::unordered_map<const void*, std::uint32_t> storeMap_;
    // loading: index -> class or object
    struct LoadEntry {
        const ArchiveClass* cls = nullptr;
        std::shared_ptr<ArchiveObject> object;
    };
    std::vector<LoadEntry> loadMap_;
    std::vector<std::uint16_t> classSchemas_; // stored schema per class index
    std::uint32_t mapCount_ = 1;
};

} // namespace qor::os
