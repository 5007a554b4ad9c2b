// Parameter persistence in ini files.

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "kernel_state.h"
#include "qor/os/number_parser.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"

namespace qor {

namespace {

// Arrays read from a file never grow beyond this many elements (a damaged count key must
// not exhaust memory).
constexpr long kMaxArrayElements = 1 << 20;

// Keeps just the type bits, so the result can be compared with the PARAM_ type constants whatever
// storage flags are set beside them.
std::uint32_t TypeOf(std::uint32_t flags) {
    return flags & PARAM_TYPE_MASK;
}

// Gives the bytes one element takes when it is stored as a raw structure, and 0 for types kept as
// text. ReadParam and WriteParam also use it as the stride between elements, so it must match the
// memory layout of the caller's array.
std::size_t RecordSize(std::uint32_t type) {
    switch (type) {
    case PARAM_RECORD16:
    case PARAM_RECORD16_LIST:
        return 16;
    case PARAM_RECORD12:
        return 12;
    case PARAM_LOGFONT:
        return sizeof(os::LOGFONT);
    default:
        return 0;
    }
}

// "%.*g" of a double, always with a decimal point whatever the locale.
std::string FormatNumber(double value, int precision) {
    // The callers ask for 6 or 15 significant digits; with sign, point, leading zeros and exponent
    // that stays far below 64 characters, so the result code needs no test.
    char buffer[64];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, precision);
    return std::string(buffer, r.ptr);
}

// Builds the key of one element: "Gain" and 3 give "Gain[3]". ElementIndexes takes this same form
// apart, so the two must change together.
std::string ElementKey(const std::string& name, std::int32_t index) {
    return name + "[" + std::to_string(index) + "]";
}

// ReadIniNumber: the value stays unchanged for an empty or malformed text.
QOR_NUMBER_PARSER_BEGIN
template <class T>
void ReadNumber(const std::string& file, const std::string& section, const std::string& key, T* value) {
    // The empty default makes a missing key look like an empty text, and both end at the test for
    // a text of blanks only.
    std::string text = os::profile::ReadString(file, section, key, "");
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    if (i == text.size()) return;
    // The first character is kept before the plus sign is skipped, because the zero test at the
    // end looks at the text as written. from_chars itself does not accept a leading plus.
    const char first = text[i];
    const char* begin = text.data() + i;
    if (*begin == '+') ++begin;
    double number = 0;
    auto r = std::from_chars(begin, text.data() + text.size(), number, std::chars_format::general);
    // A text without a number, or one out of range for a double, leaves the caller's value alone.
    if (r.ec != std::errc()) return;
    // Only blanks may follow the number: "12 " is read as 12, while "12abc" is refused as a whole.
    for (const char* p = r.ptr; p < text.data() + text.size(); ++p)
        if (*p != ' ' && *p != '\t') return;
    // A zero counts only when the text starts with the digit 0: "0.0" stores 0, while "-0" and
    // ".0" leave the value as it was.
    if (number == 0 && first != '0') return;
    *value = static_cast<T>(number);
}
QOR_NUMBER_PARSER_END

// The profile integer reader with the current value as default.
template <class T>
void ReadInteger(const std::string& file, const std::string& section, const std::string& key, T* value) {
    // Only a missing key keeps the current value. A key that is present without leading digits
    // stores 0, unlike in ReadNumber.
    auto raw = os::profile::Read(file, section, key);
    if (!raw) return;
    const std::string& text = *raw;
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    unsigned long long n = 0;
    // Digits are taken up to the first other character, so "3.7" gives 3. The bound of 2^40 is
    // tested before each step, so n ends below about 1.1e13 and cannot overflow; digits after that
    // point are ignored.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && n < (1ull << 40))
        n = n * 10 + static_cast<unsigned>(text[i++] - '0');
    // The sign is applied in 64 bits and the cast narrows afterwards, so 4294967295 reaches an
    // unsigned 32-bit value intact and "-1" becomes that same number there.
    long long v = negative ? -static_cast<long long>(n) : static_cast<long long>(n);
    *value = static_cast<T>(v);
}

// A key that is present replaces the text even when it is empty. For a missing key, array elements
// are cleared and single values keep their default, as keepWhenMissing says.
void ReadText(const std::string& file, const std::string& section, const std::string& key, std::string* value,
              bool keepWhenMissing) {
    auto raw = os::profile::Read(file, section, key);
    if (!raw) {
        if (!keepWhenMissing) value->clear();
        return;
    }
    *value = *raw;
}

// The bytes are copied only when exactly `size` of them came back, so a missing or odd-sized entry
// never leaves a half-filled record. The caller must provide room for `size` bytes.
void ReadRecord(const std::string& file, const std::string& section, const std::string& key, void* data,
                std::size_t size) {
    auto bytes = os::profile::ReadStruct(file, section, key, size);
    if (bytes && bytes->size() == size) std::memcpy(data, bytes->data(), size);
}

// Runs after a font is read, found or not, so a zeroed LOGFONT still becomes usable. A negative
// height asks for a character height, not a cell height. strncpy fills the rest of its range with
// zeros, which ends the name.
void FixFont(os::LOGFONT* font) {
    if (font->lfHeight == 0) font->lfHeight = -12;
    if (font->lfFaceName[0] == 0) std::strncpy(font->lfFaceName, "Times", sizeof font->lfFaceName - 1);
}

// The indexes i below `size` whose element key "name[i]" (as ElementKey writes it, case ignored)
// the section holds, in order. The other elements have no key and keep their default value, so
// a large count costs one pass over the section's keys, not one look-up per element.
QOR_NUMBER_PARSER_BEGIN
std::vector<long> ElementIndexes(const std::string& file, const std::string& section, const std::string& name,
                                 long size) {
    std::vector<long> indexes;
    for (const std::string& key : os::profile::KeyNames(file, section)) {
        // The shortest valid key is the name plus three characters, as in "Gain[7]". The length is
        // tested first because the next test reads the character just after the name.
        if (key.size() < name.size() + 3 || key[name.size()] != '[' || key.back() != ']' ||
            !os::IEquals(std::string_view(key).substr(0, name.size()), name))
            continue;
        // Takes what stands between the brackets: for "Gain[12]" the length is 8 - 4 - 2 = 2,
        // which gives "12".
        const std::string digits = key.substr(name.size() + 1, key.size() - name.size() - 2);
        // Nine digits at most keep the value within a 32-bit long, so stol cannot throw for range;
        // the digit test rules out signs and blanks.
        if (digits.empty() || digits.size() > 9 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const long index = std::stol(digits);
        // Converting back refuses leading zeros: "Gain[07]" would give 7, but the later look-up
        // asks for "Gain[7]", which is another key.
        if (index < size && std::to_string(index) == digits) indexes.push_back(index);
    }
    // Keys that differ only in case can give the same index twice. unique drops neighbours only,
    // so the sort has to come first.
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    return indexes;
}
QOR_NUMBER_PARSER_END

// An array of records of `bytes` bytes each: `size` zero records, those the section holds read.
template <class Record>
void ReadRecordArray(const std::string& file, const std::string& section, const std::string& name,
                     std::vector<Record>* array, long size, std::size_t bytes) {
    // The old contents are dropped before reading, so a record that is missing or has the wrong
    // size ends as zeros. `bytes` must not exceed the size of Record, since that many bytes are
    // copied into one element.
    array->assign(static_cast<std::size_t>(size), Record{});
    for (long i : ElementIndexes(file, section, name, size))
        ReadRecord(file, section, ElementKey(name, static_cast<std::int32_t>(i)),
                   &(*array)[static_cast<std::size_t>(i)], bytes);
}

// Fills the array with zeros, then reads the elements that have keys. `integer` picks the parser:
// ReadInteger stops at the first character that is not a digit, ReadNumber refuses such a text and
// leaves the element at 0.
template <class T>
void ReadNumberArray(const std::string& file, const std::string& section, const std::string& name,
                     std::vector<T>* array, long size, bool integer) {
    array->assign(static_cast<std::size_t>(size), T{});
    for (long i : ElementIndexes(file, section, name, size)) {
        const std::string key = ElementKey(name, static_cast<std::int32_t>(i));
        if (integer)
            ReadInteger(file, section, key, &(*array)[static_cast<std::size_t>(i)]);
        else
            ReadNumber(file, section, key, &(*array)[static_cast<std::size_t>(i)]);
    }
}

// The parameters of an object in the set the flags name: those of the default file, or the others.
std::vector<ParamRow> OwnParams(const KernelState& s, IQorObject* object, std::uint32_t flags) {
    // The rows are copies, so the loops in WriteIni and ReadIni hold no reference into s.params.
    // Their value pointers still lead to the registered storage.
    std::vector<ParamRow> rows;
    for (const ParamRow& p : s.params)
        if (p.owner == object && (p.flags & PARAM_DEFAULT_INI) == (flags & PARAM_DEFAULT_INI))
            rows.push_back(p);
    return rows;
}

} // namespace

std::string KernelState::MakeTempFolder() {
    // The folder is made on the first call and its path kept, with a closing slash so that file
    // names can be appended directly. A later change of appName does not move it.
    if (tempFolder.empty()) {
        // Private to this process (created 0700, removed at exit): another instance's files are
        // never seen, let alone deleted.
        std::string folder = os::JoinPath(os::TempFolder(), appName.empty() ? "Qor" : appName);
        os::CreateFolders(folder);
        tempFolder = folder + "/";
    }
    return tempFolder;
}

// Chooses the ini file by precedence: an explicit name, the temporary file, the default set, then
// the config, status and simple flags, and last the file named after the application. The first
// match wins, so the order of the tests matters.
std::string KernelState::IniPathForFlags(std::uint32_t flags, const char* file) {
    if (file && *file) return file;
    if (flags & PARAM_TEMP_INI) {
        // The temporary file is created once and shared by later calls, so what was written to it
        // can be read back.
        if (tempIni.empty()) tempIni = os::CreateTempFile("Qor", MakeTempFolder());
        return tempIni;
    }
    // pluginRoot goes before the root folder and is used as it stands; only the fallback path gets
    // a slash added where it lacks one.
    std::string root = pluginRoot;
    if (root.empty()) {
        root = rootFolder.empty() ? os::ProgramFolder() : rootFolder;
        if (root.empty() || root.back() != '/') root += '/';
    }
    // defaultSet is switched on by WriteIni and ReadIni around a pass over a whole object. It
    // outranks the config, status and simple flags but not a temporary file or an explicit name.
    if (defaultSet) return root + "QorDefault.ini";
    if (flags & PARAM_CONFIG_INI) return root + "QorConfig.ini";
    if (flags & PARAM_STATUS_INI) return root + "QorStatus.ini";
    if (flags & PARAM_SIMPLE_INI) return "QorSimple.ini"; // the Windows folder of the data root
    return root + appName + ".ini";
}

// Reads one parameter into memory the caller owns. `value` is cast by the type bits in `flags`: a
// std::vector for PARAM_ARRAY, otherwise `count` elements in a row, so flags that do not match the
// real type corrupt memory. Nothing is reported when a key is missing or unreadable.
void KernelState::ReadParam(IQorObject* owner, const std::string& name, void* value, std::uint32_t flags,
                            std::int32_t count, const char* file, const char* section, std::int32_t limit) {
    if ((flags & PARAM_NO_INI) || name.empty() || !value) return;
    const std::string path = IniPathForFlags(flags, file);
    if (path.empty()) return;
    // Without a given section the owner's full path names it. WriteParam does the same, which lets
    // a value be found again.
    const std::string sec = section ? std::string(section) : FullPath(owner);
    const std::uint32_t type = TypeOf(flags);
    if (flags & PARAM_ARRAY) {
        // These types have no array form in the file; the caller's data stays untouched.
        if (type == PARAM_BINARY || type == PARAM_INT32 || type == PARAM_LOGFONT || type == PARAM_OBJECT_LIST)
            return;
        long size = 0;
        ReadInteger(path, sec, name + "ArraySize", &size);
        // A missing, zero, negative or excessive count leaves the array as it was. This test comes
        // before the limit: with a limit of 8, a count of 20 is cut to 8, but 2000000 is above
        // 1048576 and refused.
        if (size <= 0 || size > kMaxArrayElements) return;
        // The owner holds no more than its limit: the rest of the file's list is not read at all.
        if (limit > 0 && size > limit) size = limit;
        switch (type) {
        case PARAM_STRING: {
            auto& a = *static_cast<std::vector<std::string>*>(value);
            // All elements start empty and only those with a key are read, so gaps in the file
            // become empty strings.
            a.assign(static_cast<std::size_t>(size), std::string());
            for (long i : ElementIndexes(path, sec, name, size))
                ReadText(path, sec, ElementKey(name, static_cast<std::int32_t>(i)),
                         &a[static_cast<std::size_t>(i)], false);
            break;
        }
        case PARAM_UINT32:
            ReadNumberArray(path, sec, name, static_cast<std::vector<std::uint32_t>*>(value), size, true);
            break;
        case PARAM_FLOAT:
            ReadNumberArray(path, sec, name, static_cast<std::vector<float>*>(value), size, false);
            break;
        case PARAM_DOUBLE:
            ReadNumberArray(path, sec, name, static_cast<std::vector<double>*>(value), size, false);
            break;
        case PARAM_RECORD16:
        case PARAM_RECORD16_LIST:
            ReadRecordArray(path, sec, name, static_cast<std::vector<Record16>*>(value), size, 16);
            break;
        case PARAM_RECORD12:
            ReadRecordArray(path, sec, name, static_cast<std::vector<Record12>*>(value), size, 12);
            break;
        default:
            break;
        }
        return;
    }
    // For binary data `count` is a number of bytes, not of elements, and the whole block sits
    // under one key.
    if (type == PARAM_BINARY) {
        ReadRecord(path, sec, name, value, static_cast<std::size_t>(count));
        return;
    }
    if (type == PARAM_OBJECT_LIST || type == PARAM_RECORD16_LIST) return;
    for (std::int32_t i = 0; i < count; ++i) {
        // A single value uses the plain name and several use indexed keys: "Gain" for a count of
        // 1, "Gain[0]" and "Gain[1]" for 2. Changing a parameter's count to or from 1 therefore
        // changes the keys it is looked up by.
        const std::string key = count > 1 ? ElementKey(name, i) : name;
        switch (type) {
        case PARAM_STRING:
            ReadText(path, sec, key, static_cast<std::string*>(value) + i, true);
            break;
        case PARAM_UINT32:
            ReadInteger(path, sec, key, static_cast<std::uint32_t*>(value) + i);
            break;
        case PARAM_INT32:
            ReadInteger(path, sec, key, static_cast<std::int32_t*>(value) + i);
            break;
        case PARAM_FLOAT:
            ReadNumber(path, sec, key, static_cast<float*>(value) + i);
            break;
        case PARAM_DOUBLE:
            ReadNumber(path, sec, key, static_cast<double*>(value) + i);
            break;
        case PARAM_RECORD16:
        case PARAM_RECORD12:
        case PARAM_LOGFONT: {
            const std::size_t size = RecordSize(type);
            // The element is found by byte offset because its type is known only at run time: with
            // 12-byte records, index 2 starts at byte 24.
            void* element = static_cast<char*>(value) + size * static_cast<std::size_t>(i);
            ReadRecord(path, sec, key, element, size);
            if (type == PARAM_LOGFONT) FixFont(static_cast<os::LOGFONT*>(element));
            break;
        }
        default:
            break;
        }
    }
}

// The counterpart of ReadParam: keys, sections and type cases must stay in step with it or saved
// values are not found again. With writeParams off it does nothing, and its callers are not told.
void KernelState::WriteParam(IQorObject* owner, const std::string& name, void* value, std::uint32_t flags,
                             std::int32_t count, const char* file, const char* section) {
    if (!writeParams || (flags & PARAM_NO_INI) || name.empty() || !value) return;
    const std::string path = IniPathForFlags(flags, file);
    if (path.empty()) return;
    const std::string sec = section ? std::string(section) : FullPath(owner);
    const std::uint32_t type = TypeOf(flags);
    auto write = [&](const std::string& key, const std::string& text) {
        os::profile::Write(path, sec, key, text);
    };
    auto writeStruct = [&](const std::string& key, const void* data, std::size_t size) {
        os::profile::WriteStruct(path, sec, key, data, size);
    };
    if (flags & PARAM_ARRAY) {
        // Writes the count, then the elements, and removes no older keys. When an array shrinks
        // from 5 to 3, "[3]" and "[4]" may stay in the section; ElementIndexes passes over them
        // because they are not below the count.
        auto writeAll = [&](std::size_t size, auto element) {
            write(name + "ArraySize", std::to_string(size));
            for (std::size_t i = 0; i < size; ++i)
                element(ElementKey(name, static_cast<std::int32_t>(i)), i);
        };
        switch (type) {
        case PARAM_STRING: {
            auto& a = *static_cast<std::vector<std::string>*>(value);
            writeAll(a.size(), [&](const std::string& k, std::size_t i) { write(k, a[i]); });
            break;
        }
        case PARAM_UINT32: {
            auto& a = *static_cast<std::vector<std::uint32_t>*>(value);
            // Fifteen digits hold any 32-bit integer without an exponent. With 6, 4294967295 would
            // become "4.29497e+09", which ReadInteger would read as 4.
            writeAll(a.size(),
                     [&](const std::string& k, std::size_t i) { write(k, FormatNumber(a[i], 15)); });
            break;
        }
        case PARAM_FLOAT: {
            auto& a = *static_cast<std::vector<float>*>(value);
            // Six digits suit a float: 0.1f widened to double is about 0.100000001, and is written
            // as "0.1".
            writeAll(a.size(), [&](const std::string& k, std::size_t i) { write(k, FormatNumber(a[i], 6)); });
            break;
        }
        case PARAM_DOUBLE: {
            auto& a = *static_cast<std::vector<double>*>(value);
            writeAll(a.size(),
                     [&](const std::string& k, std::size_t i) { write(k, FormatNumber(a[i], 15)); });
            break;
        }
        case PARAM_RECORD16:
        case PARAM_RECORD16_LIST: {
            auto& a = *static_cast<std::vector<Record16>*>(value);
            writeAll(a.size(), [&](const std::string& k, std::size_t i) { writeStruct(k, &a[i], 16); });
            break;
        }
        case PARAM_RECORD12: {
            auto& a = *static_cast<std::vector<Record12>*>(value);
            writeAll(a.size(), [&](const std::string& k, std::size_t i) { writeStruct(k, &a[i], 12); });
            break;
        }
        default:
            break;
        }
        return;
    }
    if (type == PARAM_BINARY) {
        writeStruct(name, value, static_cast<std::size_t>(count));
        return;
    }
    if (type == PARAM_OBJECT_LIST || type == PARAM_RECORD16_LIST) return;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::string key = count > 1 ? ElementKey(name, i) : name;
        switch (type) {
        case PARAM_STRING:
            write(key, static_cast<std::string*>(value)[i]);
            break;
        case PARAM_UINT32:
            write(key, FormatNumber(static_cast<std::uint32_t*>(value)[i], 15));
            break;
        case PARAM_INT32:
            write(key, FormatNumber(static_cast<std::int32_t*>(value)[i], 15));
            break;
        case PARAM_FLOAT:
            write(key, FormatNumber(static_cast<float*>(value)[i], 6));
            break;
        case PARAM_DOUBLE:
            write(key, FormatNumber(static_cast<double*>(value)[i], 15));
            break;
        case PARAM_RECORD16:
        case PARAM_RECORD12:
        case PARAM_LOGFONT: {
            const std::size_t size = RecordSize(type);
            writeStruct(key, static_cast<char*>(value) + size * static_cast<std::size_t>(i), size);
            break;
        }
        default:
            break;
        }
    }
}

// With a name it writes that one value from the arguments given. Without one it writes the
// object's registered parameters, each with its own flags and count, and `flags` only selects
// which set.
HResult HostKernel::WriteIni(IQorObject* object, const char* name, void* value, std::uint32_t flags,
                             std::int32_t count, const char* iniFile, const char* section) {
    KernelState& s = *s_;
    if (name) {
        s.WriteParam(object, name, value, flags, count, iniFile, section);
        return kOk;
    }
    os::ProfileBatch batch;
    // Must be set before the loop, since IniPathForFlags reads it for each parameter. The same
    // flag selects the rows, so the default set goes to the default file unless iniFile or a row's
    // temporary flag names another.
    s.defaultSet = (flags & PARAM_DEFAULT_INI) != 0;
    const std::vector<ParamRow> rows = OwnParams(s, object, flags);
    // One section for all of them (the object's path does not change during the write).
    const std::string path = section ? std::string(section) : s.FullPath(object);
    for (const ParamRow& p : rows)
        s.WriteParam(object, p.name, p.value, p.flags, p.count, iniFile, path.c_str());
    // Cleared again so that later single reads and writes go to their usual files.
    s.defaultSet = false;
    return kOk;
}

// Works like WriteIni in the other direction: one named value, or the object's registered
// parameters in the set chosen by `flags`. It returns kOk even when nothing was found in the file.
HResult HostKernel::ReadIni(IQorObject* object, const char* name, void* value, std::uint32_t flags,
                            std::int32_t count, const char* iniFile, const char* section) {
    KernelState& s = *s_;
    if (name) {
        std::int32_t limit = 0; // the registered parameter's, when it is one
        // The registered row is matched by owner and storage address, not by name. With no match
        // the limit stays 0, which ReadParam takes as no limit beyond its own maximum.
        for (const ParamRow& p : s.params)
            if (p.owner == object && p.value == value) limit = p.limit;
        s.ReadParam(object, name, value, flags, count, iniFile, section, limit);
        return kOk;
    }
    s.defaultSet = (flags & PARAM_DEFAULT_INI) != 0;
    // Set before FullPath is called below and cleared at the end. An explicit section leaves it
    // off, as no path is then derived from the object.
    s.noInstance = (flags & PARAM_NO_INSTANCE) != 0 && !section;
    const std::vector<ParamRow> rows = OwnParams(s, object, flags);
    const std::string path = section ? std::string(section) : s.FullPath(object);
    for (const ParamRow& p : rows)
        s.ReadParam(object, p.name, p.value, p.flags, p.count, iniFile, path.c_str(), p.limit);
    s.defaultSet = false;
    s.noInstance = false;
    return kOk;
}

// Returns a pointer into a buffer of the kernel state, so the caller must not free it and should
// copy the text before the next call, which overwrites it.
HResult HostKernel::GetIniFileName(const char** path, std::uint32_t flags) {
    s_->iniNameBuffer = s_->IniPathForFlags(flags, nullptr);
    // A bare file name is one the profile functions keep in the Windows folder: name that file.
    if (s_->iniNameBuffer.find('/') == std::string::npos)
        s_->iniNameBuffer = os::FindPath(os::JoinPath(os::WindowsFolder(), s_->iniNameBuffer));
    if (path) *path = s_->iniNameBuffer.c_str();
    return kOk;
}

// Hands out the temporary folder's path with its closing slash, not the name of a file; the caller
// appends its own. The folder is created here if it was not needed before, and the text stays
// owned by the kernel state.
HResult HostKernel::GetTempFile(const char** path) {
    s_->tempFile = s_->MakeTempFolder();
    if (path) *path = s_->tempFile.c_str();
    return kOk;
}

} // namespace qor
