#pragma once
// The instrument table: complete configuration sets of several instruments in one file
// ("qorinstr.bin" in the program folder), keyed by serial number. A set is the whole content of
// four files of the program folder. The table is read from a compressed copy ("qorinstr.bi_",
// the SZDD format of the classic file-expansion functions) when it is missing.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::config {

using Bytes = std::vector<std::uint8_t>;

// The table's content: serial numbers in order and four files per serial number.
struct TableContent {
    std::vector<std::string> serials;
    std::vector<std::vector<Bytes>> sets; // sets[i] holds the four files of serials[i]
};

// Encodes the table with N = 4.
Bytes WriteTable(const TableContent& table);
// Decodes a table; every count and length is checked against the bytes left before anything is
// allocated. On a damaged table, `error` says why and the complete sets read before stay.
bool ReadTable(const Bytes& data, TableContent& table, std::string* error);

// Expands SZDD data; false (and nothing in `out`) for data that is no SZDD file, truncated, or
// whose expanded size differs from the header's.
bool ExpandSzdd(const Bytes& data, Bytes& out, std::string* error);

class InstrumentTable {
public:
    // The files of a set, relative to the program folder. The kernel files live in the
    // plug-in root, so the configuration file is the one there.
    static const std::vector<std::string>& SetFiles();

    explicit InstrumentTable(std::string programFolder);

    enum class State { Empty, Loaded, Damaged };
    // Reads the table once (while its serial list is empty); expands the compressed copy first
    // when the table file is missing.
    State Load();
    const std::string& Error() const { return error_; }
    const TableContent& Content() const { return content_; }

    // Position of a serial number (ASCII case ignored), or the number of serial numbers.
    std::size_t IndexOf(std::string_view serial);

    // Asks the user: text, caption, default button Cancel when cancelDefault; true for OK.
    using Ask = std::function<bool(const std::string& text, bool cancelDefault)>;
    struct Result {
        bool done = false;               // something was written
        std::vector<std::string> failed; // files that could not be written (full paths)
        std::string error;               // why nothing was done
    };
    // Puts the set of a serial number in place, each file through a temporary file.
    Result Apply(std::string_view serial, const Ask& ask);
    // Keeps the current four files as the set of a serial number and writes the table.
    // A damaged table is never overwritten.
    Result Store(std::string_view serial);

    std::string ReadSerialNumber() const;
    bool WriteSerialNumber(std::string_view serial) const;

    std::string TablePath() const { return folder_ + "/qorinstr.bin"; }
    std::string CompressedPath() const { return folder_ + "/qorinstr.bi_"; }

private:
    std::string folder_;
    TableContent content_;
    State state_ = State::Empty;
    std::string error_;
};

// Writes a file through a temporary file in its folder and renames it over the target.
bool WriteFileAtomically(const std::string& path, const Bytes& data);
std::optional<Bytes> ReadWholeFile(const std::string& path);

} // namespace qor::config
