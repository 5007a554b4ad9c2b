#pragma once
// The registry store.
//
// Hives HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER, one text file each in <data root>/registry
// ("HKEY_LOCAL_MACHINE.reg", "HKEY_CURRENT_USER.reg"). HKEY_CLASSES_ROOT is
// HKEY_LOCAL_MACHINE\SOFTWARE\Classes. Key and value names match without regard to ASCII
// case and keep the case they were created with. Values keep their type and their bytes as
// given (a REG_SZ without its terminating zero stays so). Sub-keys enumerate in
// case-insensitive name order, values in the order they were first set.
//
// Several processes share the files: every change takes an inter-process lock (flock on
// "<hive>.lock"), re-reads the file if another process changed it, and writes the file
// atomically before the call returns (inside a Batch: once, when the batch closes). Readers
// see another process's change at their next call (inode, size and modification time are
// checked). Thread-safe.
//
// Two interfaces: qor::os::reg (paths and values) and the Win32-shaped functions below.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qor/os/records.h"

namespace qor::os {

// ---- error codes (the Win32 numbers) -----------------------------------------------------
inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_OUTOFMEMORY = 14;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_MORE_DATA = 234;
inline constexpr LONG ERROR_NO_MORE_ITEMS = 259;
inline constexpr LONG ERROR_BADDB = 1009;
inline constexpr LONG ERROR_CANTREAD = 1012;
inline constexpr LONG ERROR_CANTWRITE = 1013;
inline constexpr LONG ERROR_KEY_DELETED = 1018;

// ---- value types ------------------------------------------------------------------------
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

// ---- C++ interface ----------------------------------------------------------------------
namespace reg {

enum class Hive { LocalMachine, CurrentUser };

struct Value {
    DWORD type = REG_NONE;
    std::vector<std::uint8_t> data;

    // Builders: text values carry their terminating zero; REG_MULTI_SZ is each text and its zero,
    // then one more zero.
    static Value String(std::string_view text);
    static Value Dword(std::uint32_t v);
    static Value Binary(const void* bytes, std::size_t size);
    static Value MultiString(const std::vector<std::string>& texts);
    // Readers, whatever the stored type: text up to the first zero (or the end); the first 4
    // bytes little-endian (nullopt when fewer); the zero-separated texts.
    std::string AsString() const;
    std::optional<std::uint32_t> AsDword() const;
    std::vector<std::string> AsMultiString() const;
};

// Key paths use '\' ('/' is an ordinary character of a key name, as in Windows); leading,
// trailing and doubled separators are ignored; "" is the hive's root key. Results are Win32
// error codes.
bool KeyExists(Hive hive, std::string_view path);
// Creates the key and its missing parents. `created` (if given) tells whether it was new.
// Names with control characters are refused (ERROR_INVALID_PARAMETER).
LONG CreateKey(Hive hive, std::string_view path, bool* created = nullptr);
// Deletes a key with its values. Non-recursive: ERROR_ACCESS_DENIED when it has sub-keys.
LONG DeleteKey(Hive hive, std::string_view path);
// Deletes a key and everything below it.
LONG DeleteTree(Hive hive, std::string_view path);
// Names as stored, in enumeration order. Empty when the key is missing.
std::vector<std::string> SubKeys(Hive hive, std::string_view path);
std::vector<std::string> ValueNames(Hive hive, std::string_view path);
std::optional<Value> GetValue(Hive hive, std::string_view path, std::string_view name);
// The key must exist (ERROR_FILE_NOT_FOUND otherwise). "" names the key's default value.
LONG SetValue(Hive hive, std::string_view path, std::string_view name, const Value& value);
LONG DeleteValue(Hive hive, std::string_view path, std::string_view name);
// Depth-first, pre-order search below `path` (not `path` itself) for a key named `name`,
// sub-keys in enumeration order; the first match wins and matches are not searched into.
// Returns the full path of the match.
std::optional<std::string> FindKey(Hive hive, std::string_view path, std::string_view name);

// The file that holds a hive (under the current data root).
std::string HiveFile(Hive hive);
// Forgets every cached hive (the next call reads the files again); nothing while a batch is open.
void DropCache();
// How many times this process has written a hive file (tests count writes with it).
std::uint64_t FileWrites();

// While a Batch is open (in any thread; nestable), changes stay in memory: a hive is locked
// against other processes from its first change in the batch until the outermost batch closes,
// which writes every hive whose content changed, once. Keep batches short (other processes wait
// for the lock); a change is on disk only when Close returned ERROR_SUCCESS.
class Batch {
public:
    Batch();
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    // Closes the batch; the result of the writes (ERROR_SUCCESS while an outer batch is open).
    LONG Close();

private:
    bool open_ = true;
};

// While a ReadScope is open in a thread (nestable), that thread reads one state of each hive:
// the hive's file is checked for another process's change at its first read in the scope, not at
// every read. The thread's own changes, and those of other threads of the process, are seen at
// once. A loader that reads many values opens one, so that it neither pays a file check a value
// nor mixes two states of the hive.
class ReadScope {
public:
    ReadScope();
    ~ReadScope();
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;
};

} // namespace reg

// ---- Win32-shaped interface ---------------------------------------------------------------
struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;

struct FILETIME {
    DWORD dwLowDateTime = 0;
    DWORD dwHighDateTime = 0;
};

// The predefined keys (the Win32 values). They need no opening and are never closed.
inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(std::uintptr_t{0x80000000u});
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t{0x80000001u});
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t{0x80000002u});

// Access rights. A key opened without KEY_SET_VALUE refuses value changes
// (ERROR_ACCESS_DENIED); other rights are accepted and not checked.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_EXECUTE = 0x20019;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_OPTION_VOLATILE = 1;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

LONG RegOpenKeyEx(HKEY key, const char* subKey, DWORD options, REGSAM sam, PHKEY result);
LONG RegCreateKeyEx(HKEY key, const char* subKey, DWORD reserved, char* className, DWORD options, REGSAM sam,
                    const void* security, PHKEY result, DWORD* disposition);
LONG RegOpenKey(HKEY key, const char* subKey, PHKEY result);   // all access
LONG RegCreateKey(HKEY key, const char* subKey, PHKEY result); // all access
LONG RegCloseKey(HKEY key);
// `data` null with `cbData` set: the size is returned. A buffer too small: ERROR_MORE_DATA,
// *cbData = the size needed, the buffer untouched. `type` and `cbData` may be null.
LONG RegQueryValueEx(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                     DWORD* cbData);
LONG RegSetValueEx(HKEY key, const char* valueName, DWORD reserved, DWORD type, const BYTE* data,
                   DWORD cbData);
LONG RegDeleteValue(HKEY key, const char* valueName);
// Deletes a sub-key that has no sub-keys (ERROR_ACCESS_DENIED otherwise), values included.
LONG RegDeleteKey(HKEY key, const char* subKey);
// Deletes a sub-key (the key itself when `subKey` is null or "") and everything below it.
LONG RegDeleteTree(HKEY key, const char* subKey);
// `cchName` in: buffer size in characters, out: name length without the zero.
// ERROR_MORE_DATA when the name and its zero do not fit; ERROR_NO_MORE_ITEMS past the end.
LONG RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* cchName, DWORD* reserved, char* className,
                  DWORD* cchClass, FILETIME* lastWriteTime);
LONG RegEnumValue(HKEY key, DWORD index, char* valueName, DWORD* cchValueName, DWORD* reserved, DWORD* type,
                  BYTE* data, DWORD* cbData);
LONG RegQueryInfoKey(HKEY key, char* className, DWORD* cchClass, DWORD* reserved, DWORD* subKeys,
                     DWORD* maxSubKeyLen, DWORD* maxClassLen, DWORD* values, DWORD* maxValueNameLen,
                     DWORD* maxValueLen, DWORD* securityDescriptor, FILETIME* lastWriteTime);
LONG RegFlushKey(HKEY key); // every change is on disk already: ERROR_SUCCESS for a valid key

// The hive and path an open key stands for (nullopt for an invalid handle).
std::optional<std::pair<reg::Hive, std::string>> RegKeyLocation(HKEY key);

} // namespace qor::os
