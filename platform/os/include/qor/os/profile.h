#pragma once
// Private-profile (ini) files with the Windows semantics.
//
// Sections and keys match without regard to ASCII case; the first of duplicate sections or
// keys counts. Blanks around keys and values are ignored; one pair of matching surrounding
// quotes is removed from a value that is read. Lines are kept in file order, comments and
// blank lines included; a new key goes after the last key of its section, a new section at
// the end of the file.
//
// Each file is parsed once and kept in memory. A change made by another process is seen at
// the next call (the file's inode, size and modification time are checked). A write is on
// disk when the call returns: the file is rewritten atomically (temporary file + rename), or,
// when only a new key at the end of the last section or a new section is added, appended in
// one write. While a ProfileBatch is open, writes stay in memory and every changed file is
// written once when the outermost batch closes. All functions are thread-safe.
//
// File names go through FindPath (backslashes, drive letters, case-insensitive look-up); a
// name without a folder lives in WindowsFolder().

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "qor/os/records.h"

namespace qor::os {

// ---- Win32-shaped functions ---------------------------------------------------------------

// Value of `key` in `section`, or `defaultValue` (trailing blanks removed; "" when null),
// copied into `buffer` of `size` characters and cut to size-1 (never inside a UTF-8
// sequence). Returns the characters copied, without the terminating zero.
// `section` null: every section name, each zero-terminated, the list ended by a second zero;
// `key` null: every key name of the section in the same form. When such a list does not fit,
// it is cut and size-2 is returned.
DWORD GetPrivateProfileString(const char* section, const char* key, const char* defaultValue, char* buffer,
                              DWORD size, const char* fileName);
// Leading blanks, an optional sign and decimal digits of the value; `defaultValue` when the
// key is missing, 0 when the value has no number.
UINT GetPrivateProfileInt(const char* section, const char* key, INT defaultValue, const char* fileName);
// Writes the value; a null `key` deletes the section, a null `value` deletes the key.
// FALSE when the file could not be written (the last error says why).
BOOL WritePrivateProfileString(const char* section, const char* key, const char* value, const char* fileName);
// Every "key=value" line of the section, each zero-terminated, then a second zero; cut like
// the lists above. Returns the characters copied (size-2 when cut).
DWORD GetPrivateProfileSection(const char* section, char* buffer, DWORD size, const char* fileName);
DWORD GetPrivateProfileSectionNames(char* buffer, DWORD size, const char* fileName);
// Binary value: two upper-case hex digits per byte, high nibble first, then the checksum
// (sum of the bytes mod 256) as two more. Reading fails and leaves `data` unchanged when the
// key is missing or the length, a digit or the checksum is wrong. A null `data` on write
// deletes the key.
BOOL GetPrivateProfileStruct(const char* section, const char* key, void* data, UINT size,
                             const char* fileName);
BOOL WritePrivateProfileStruct(const char* section, const char* key, const void* data, UINT size,
                               const char* fileName);

// ---- C++ interface ----------------------------------------------------------------------

namespace profile {

// Raw value (blanks trimmed, one pair of surrounding quotes removed); nullopt when missing.
std::optional<std::string> Read(std::string_view file, std::string_view section, std::string_view key);
std::string ReadString(std::string_view file, std::string_view section, std::string_view key,
                       std::string_view defaultValue = {});
int ReadInt(std::string_view file, std::string_view section, std::string_view key, int defaultValue);
std::optional<std::vector<std::uint8_t>> ReadStruct(std::string_view file, std::string_view section,
                                                    std::string_view key, std::size_t size);
std::vector<std::string> SectionNames(std::string_view file);
std::vector<std::string> KeyNames(std::string_view file, std::string_view section);
// (key, value) pairs of a section in file order; empty when the section is missing.
std::vector<std::pair<std::string, std::string>> Section(std::string_view file, std::string_view section);
bool HasSection(std::string_view file, std::string_view section);

std::error_code Write(std::string_view file, std::string_view section, std::string_view key,
                      std::string_view value);
std::error_code WriteStruct(std::string_view file, std::string_view section, std::string_view key,
                            const void* data, std::size_t size);
std::error_code DeleteKey(std::string_view file, std::string_view section, std::string_view key);
std::error_code DeleteSection(std::string_view file, std::string_view section);

// The text of a struct value and its inverse (nullopt on a wrong length, digit or checksum).
std::string EncodeStruct(const void* data, std::size_t size);
std::optional<std::vector<std::uint8_t>> DecodeStruct(std::string_view text, std::size_t size);

// Writes every file changed inside batches now (also called when the outermost batch closes).
// Files that could not be written stay pending and are tried again at the next write or flush.
std::error_code Flush();
// Forgets the cached copy of every file (pending batch changes are written first).
void DropCache();

// While a ReadScope is open in a thread (nestable), that thread reads one state of each file:
// a file is looked up and checked for another process's change at its first read in the scope,
// not at every read. Changes made through these functions (by any thread of the process) are
// seen at once, and a write still starts from what is on disk.
class ReadScope {
public:
    ReadScope();
    ~ReadScope();
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;
};

} // namespace profile

// While at least one ProfileBatch exists (in any thread), profile writes stay in memory; the
// outermost batch writes every changed file once when it closes. Nestable.
class ProfileBatch {
public:
    ProfileBatch();
    ~ProfileBatch();
    ProfileBatch(const ProfileBatch&) = delete;
    ProfileBatch& operator=(const ProfileBatch&) = delete;
    // Closes the batch now and returns the result of the write (no-op result when an outer
    // batch is still open). The destructor does nothing after Close.
    std::error_code Close();

private:
    bool open_ = true;
};

} // namespace qor::os
