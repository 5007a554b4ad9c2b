// CZQDataIO: the data-file reader and writer of the data object. Tab-delimited text files
// and SPC files (through SpcFile, which stands in for the outside SPC component).
//
// One object serves one save or one load: set the format, the layout, the file name, the
// sizes and the arrays, then WriteToFile; or GetData and read the sizes and arrays back.
// Failures throw DataIOError carrying E_FAIL, the operation ("CZQDataIO::WriteToFile") and
// the system's text; notices that do not stop the operation go to the message sink.
// Files are written whole to a temporary name and renamed over the target.
#pragma once
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "qor/data/data_object.h"
#include "qor/data/spc.h"
#include "qor/data/types.h"

namespace qor::data {

class DataIOError : public std::runtime_error {
public:
    DataIOError(HResult hr, std::string operation, const std::string& text)
        : std::runtime_error(text), hr_(hr), operation_(std::move(operation)) {}
    HResult hr() const { return hr_; }
    const std::string& operation() const { return operation_; }

private:
    HResult hr_;
    std::string operation_;
};

// Header item ids.
enum HeaderItemId : std::int32_t {
    kHdrComment = 0,
    kHdrDate = 1,
    kHdrTechnique = 2,
    kHdrXType = 3,
    kHdrYType = 4
};

// Names of the type codes (1001 + SPC x type, 1301 + y type, 1501 + technique); nullptr
// when the code has no name.
const char* xTypeName(std::int32_t code);
const char* yTypeName(std::int32_t code);
const char* techniqueName(std::int32_t code);

class CZQDataIO {
public:
    using MessageSink = std::function<void(const std::string&)>;
    using UtcClock = std::function<std::tm()>;

    CZQDataIO();
    ~CZQDataIO();
    CZQDataIO(const CZQDataIO&) = delete;
    CZQDataIO& operator=(const CZQDataIO&) = delete;

    // Notices (the message boxes of the format): recorded, and passed to the sink if one is set.
    void SetMessageSink(MessageSink sink) { sink_ = std::move(sink); }
    const std::vector<std::string>& Messages() const { return messages_; }
    void SetUtcClock(UtcClock clock) { clock_ = std::move(clock); }
    // Decimal mark of written numbers ('.' by default); the reader accepts '.' and ','.
    void SetDecimalSeparator(char c) { decimal_ = c == ',' ? ',' : '.'; }

    void SetDataFormat(std::int32_t format);
    std::int32_t GetDataFormat() const;
    void SetFileType(std::int32_t code);
    std::int32_t GetFileType() const;
    void SetDataFileName(const std::string& name);
    std::string GetDataFileName() const;
    void SetXData(const NdArray& x) { xData_ = x; }
    NdArray GetXData() const { return xData_; }
    void SetData(const NdArray& d) { data_ = d; }
    NdArray GetData();
    void SetNumberXData(std::int32_t n) { numberX_ = n; }
    std::int32_t GetNumberXData() const { return numberX_; }
    void SetNumberYData(std::int32_t n) { numberY_ = n; }
    std::int32_t GetNumberYData() const { return numberY_; }
    // After a tab file was read: whether every line with an X value holds as many values as the
    // first one (only then do the values form rows).
    bool TabLinesRegular() const { return tabLinesRegular_; }
    void SetFirstX(std::int32_t v) { firstX_ = v; }
    void SetFirstY(std::int32_t v) { firstY_ = v; }
    void SetLastX(std::int32_t v) { lastX_ = v; }
    void SetLastY(std::int32_t v) { lastY_ = v; }
    void SetStepX(std::int32_t v) { stepX_ = v; }
    void SetStepY(std::int32_t v) { stepY_ = v; }
    void WriteToFile();
    void AddToHeader(std::int32_t id, std::int32_t value);
    void AddToHeader(std::int32_t id, const std::string& text);
    // The item as text; nullopt when the file holds none.
    std::optional<std::string> GetFromHeader(std::int32_t id);

private:
    [[noreturn]] void fail(const char* operation, const std::string& text) const;
    void notice(const std::string& text);
    void commitTab(const char* operation);
    std::string formatNumber(VType t, double v) const;
    std::tm utcNow() const; // the installed clock, else the system clock
    std::string dateText() const;
    NdArray readTab();
    NdArray readSpc();
    void writeSpc();
    SpcFile loadSpc(const char* operation) const;
    void readTabHeader();

    std::int32_t dataFormat_ = 0;
    std::int32_t fileType_ = -1;
    std::optional<std::string> fileName_;
    std::int32_t numberX_ = 0, numberY_ = 0;
    std::int32_t firstX_ = 0, firstY_ = 0, lastX_ = 0, lastY_ = 0, stepX_ = 0, stepY_ = 0;
    NdArray data_, xData_;
    std::map<std::int32_t, std::string> headerItems_;
    std::string tabText_; // everything written to the tab file so far
    bool fileOpened_ = false;
    bool tabLinesRegular_ = true;
    SpcFile spc_;
    char decimal_ = '.';
    MessageSink sink_;
    UtcClock clock_;
    std::vector<std::string> messages_;
};

} // namespace qor::data
