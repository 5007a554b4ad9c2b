/*
 * Moves X and Y data between NdArray members and files, either as tab-separated text (data format
 * 1) or as SPC binaries (2 and 3, where 3 reads the file back as raw bytes). The data format must
 * be set before the file type, and the file name before reading, writing or header calls. Text
 * output gathers in tabText_ and the whole of it is rewritten on each addition, whereas SPC header
 * values wait in spc_ until WriteToFile encodes them. In both cases header calls therefore belong
 * before WriteToFile. Errors are thrown through fail; lesser problems go to notice and the call
 * carries on or returns.
 */
#include "qor/data/data_io.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "qor/os/clock.h"
#include "qor/os/file.h"
#include "qor/os/number_parser.h"
#include "qor/os/paths.h"

namespace qor::data {

namespace {

// The position in the table is the type byte of an SPC file and, with 1001 added, the code used by
// callers: byte 1 is code 1002, "XWaven". Inserting or reordering names would change the meaning
// of existing files.
const char* const kXNames[] = {"XArb",    "XWaven",  "XUMetr",  "XNMetr", "XSecs",  "XMinuts", "XHertz",
                               "XKHertz", "XMHertz", "XMUnits", "XPPM",   "XDays",  "XYears",  "XRamans",
                               "XeV",     "ZTextL",  "XDiode",  "XChanl", "XDegrs", "XDegrF",  "XDegrC",
                               "XDegrK",  "XPoint",  "XMSec",   "XUSec",  "XNSec",  "XGHertz", "XCM",
                               "XMeters", "XMMetr",  "XHours",  "XAngst"};
// Same scheme with base 1301. The null at index 15 keeps the later names in place; yTypeName
// returns it as it is, so callers test for null.
const char* const kYNames[] = {"YArb",    "YIgram",  "YAbsrb",  "YKMonk", "YCount",  "YVolts",  "YDegrs",
                               "YAmps",   "YMeters", "YMVolts", "YLogdr", "YPercnt", "YIntens", "YRelInt",
                               "YEnergy", nullptr,   "YDecbl",  "YAbund", "YRelAbn", "YDegrF",  "YDegrC",
                               "YDegrK",  "YIdxRf",  "YExtCf",  "YReal",  "YImag",   "YCmplx",  "YMgram",
                               "YGram",   "YKGram",  "YSRot"};
// Continues the Y types after a gap: bytes 128 to 131 are codes 1429 to 1432, which still follow
// the base of 1301.
const char* const kYNames2[] = {"YTrans", "YReflec", "YValley", "YEmisn"};
// Same scheme with base 1501; nulls stand at the unassigned positions 6 and 17 to 19.
const char* const kTechNames[] = {"TechGen", "TechGC",  "TechCgm",  "TechHPLC", "TechFTIR", "TechNIR",
                                  nullptr,   "TechUV",  "TechXry",  "TechMS",   "TechNMR",  "TechRmn",
                                  "TechFlr", "TechAtm", "TechDAD",  "TechThrm", "TechCD",   nullptr,
                                  nullptr,   nullptr,   "TechCNMR", "TechHNMR", "TechDNMR", "TechANMR"};

// Takes the byte as stored in the file, not the code of callers. 255 lies outside the table and
// belongs to the name that xTypeName handles by itself, since 1001 + 255 is 1256.
bool validXType(std::int32_t c) {
    return (c >= 0 && c <= 31) || c == 255;
}
bool validYType(std::int32_t c) {
    return (c >= 0 && c <= 14) || (c >= 16 && c <= 30) || (c >= 128 && c <= 131);
}
bool validTechnique(std::int32_t c) {
    return (c >= 0 && c <= 5) || (c >= 7 && c <= 16) || (c >= 20 && c <= 23);
}

// Element types that can be written. WriteToFile tests the data with it before formatNumber is
// reached, because that function treats everything but I4 and UI2 as a floating value.
bool handledType(VType t) {
    return t == VType::I4 || t == VType::UI2 || t == VType::R4 || t == VType::R8;
}

// C conversion of a field: leading blanks skipped, the longest number prefix converted, an
// empty or non-numeric field gives 0. A comma serves as decimal mark as well as a point.
QOR_NUMBER_PARSER_BEGIN
double convertField(const std::string& f) {
    // The field is first rebuilt in num with a point as the mark, so the conversion does not
    // depend on the locale. "1,5" becomes "1.5", and a second mark ends the number: "1.234,5"
    // reads as 1.234.
    std::size_t i = 0, n = f.size();
    while (i < n && (f[i] == ' ' || f[i] == '\t' || f[i] == '\v' || f[i] == '\f'))
        ++i;
    std::string num;
    if (i < n && (f[i] == '+' || f[i] == '-')) num += f[i++];
    bool digits = false, mark = false;
    for (; i < n; ++i) {
        char ch = f[i];
        if (ch >= '0' && ch <= '9') {
            num += ch;
            digits = true;
        } else if ((ch == '.' || ch == ',') && !mark) {
            num += '.';
            mark = true;
        } else {
            break;
        }
    }
    // The exponent is taken over only if at least one digit follows, so "2e" or "2e+" reads as 2.
    if (digits && i < n && (f[i] == 'e' || f[i] == 'E')) {
        std::size_t j = i + 1;
        std::string e = "e";
        if (j < n && (f[j] == '+' || f[j] == '-')) e += f[j++];
        std::size_t d0 = j;
        while (j < n && f[j] >= '0' && f[j] <= '9')
            e += f[j++];
        if (j > d0) num += e;
    }
    if (!digits) return 0;
    double v = 0;
    const char* b = num.data();
    // std::from_chars accepts a leading minus but not a plus. A number beyond the range of double
    // leaves v at its initial 0.
    if (*b == '+') ++b;
    std::from_chars(b, num.data() + num.size(), v);
    return v;
}
QOR_NUMBER_PARSER_END

} // namespace

const char* xTypeName(std::int32_t code) {
    if (code >= 1001 && code <= 1032) return kXNames[code - 1001];
    return code == 1256 ? "XDblIgm" : nullptr;
}
const char* yTypeName(std::int32_t code) {
    if (code >= 1301 && code <= 1331) return kYNames[code - 1301];
    if (code >= 1429 && code <= 1432) return kYNames2[code - 1429];
    return nullptr;
}
const char* techniqueName(std::int32_t code) {
    if (code >= 1501 && code <= 1524) return kTechNames[code - 1501];
    return nullptr;
}

CZQDataIO::CZQDataIO() = default;
CZQDataIO::~CZQDataIO() = default;

// Always throws, which is why callers have no return after it. The operation name passed in
// appears behind the class name in the error.
void CZQDataIO::fail(const char* operation, const std::string& text) const {
    throw DataIOError(kFail, std::string("CZQDataIO::") + operation, text);
}

// For problems that do not stop the call: the text is kept in messages_ and also handed to the
// sink when one is set.
void CZQDataIO::notice(const std::string& text) {
    messages_.push_back(text);
    if (sink_) sink_(text);
}

void CZQDataIO::SetDataFormat(std::int32_t format) {
    dataFormat_ = format;
}

std::int32_t CZQDataIO::GetDataFormat() const {
    if (dataFormat_ < 1 || dataFormat_ > 3)
        fail("GetDataFormat", "No data format was set or unhandled data format.");
    return dataFormat_;
}

// Codes 1601 to 1603 become the layouts 0 to 2. The codes from 1604 to 1648 only raise a notice
// and keep the type set earlier; if there is none, the range check after them throws.
void CZQDataIO::SetFileType(std::int32_t code) {
    if (code <= 1600 || code >= 1649) fail("SetFileType", "Unhandled file type.");
    if (code <= 1603)
        fileType_ = code - 1601;
    else
        notice("Unhandled file type.");
    if (fileType_ < 0 || fileType_ > 2) fail("SetFileType", "No file type was set or unhandled file type.");
    if (dataFormat_ < 1 || dataFormat_ > 3) fail("SetFileType", "Please set data format first.");
    // Text files have no layout, so only the SPC formats pass the type on to spc_.
    if (dataFormat_ != 1) spc_.layout = fileType_;
}

std::int32_t CZQDataIO::GetFileType() const {
    if (fileType_ < 0 || fileType_ > 2) fail("GetFileType", "No file type was set or unhandled file type.");
    return fileType_;
}

// A new name starts a new file: text gathered for the previous one is dropped, or it would be
// written at the head of this one.
void CZQDataIO::SetDataFileName(const std::string& name) {
    if (name.empty()) fail("SetDataFileName", "Invalid file name.");
    fileName_ = name;
    fileOpened_ = false;
    tabText_.clear();
}

std::string CZQDataIO::GetDataFileName() const {
    if (!fileName_) fail("GetDataFileName", "No file name was set.");
    return *fileName_;
}

std::string CZQDataIO::formatNumber(VType t, double v) const {
    // 400 characters hold the longest fixed notation of a double: 309 digits before the point, a
    // sign, the point and 4 decimals.
    char buf[400];
    std::to_chars_result r;
    if (t == VType::I4) {
        r = std::to_chars(buf, buf + sizeof buf, std::int32_t(v));
    } else if (t == VType::UI2) {
        r = std::to_chars(buf, buf + sizeof buf, unsigned(v));
    } else {
        // Floating values get four decimals, so 1.5 is written as 1.5000, or 1,5000 when decimal_
        // is a comma. convertField reads both.
        r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4);
        if (r.ec != std::errc()) return "0";
        if (decimal_ == ',') std::replace(buf, r.ptr, '.', ',');
    }
    return std::string(buf, r.ptr);
}

// Both date outputs take their time from here, so a clock_ supplied from outside governs the text
// header and the SPC header alike.
std::tm CZQDataIO::utcNow() const {
    std::tm t{};
    if (clock_) {
        t = clock_();
    } else {
        const std::time_t now = static_cast<std::time_t>(qor::os::UtcMillisecondsNow() / 1000);
        gmtime_r(&now, &t);
    }
    return t;
}

// The month in std::tm counts from 0 and the year from 1900, hence the additions. Numbers are not
// padded: five past nine reads 9:5.
std::string CZQDataIO::dateText() const {
    const std::tm t = utcNow();
    return std::to_string(t.tm_mon + 1) + "/" + std::to_string(t.tm_mday) + "/" +
           std::to_string(t.tm_year + 1900) + " " + std::to_string(t.tm_hour) + ":" +
           std::to_string(t.tm_min);
}

// The tab file as written so far goes to disk whole (temporary file, then rename), with the
// line ends of a text-mode stream.
void CZQDataIO::commitTab(const char* operation) {
    // tabText_ keeps its content when the write fails, so the next successful commit includes the
    // text that did not reach the disk.
    std::string path = qor::os::NativePath(*fileName_);
    if (auto ec = qor::os::WriteFileAtomic(path, tabText_, {false, 0666}))
        fail(operation, "Can't open data file.");
    fileOpened_ = true;
}

// Checks settings and data first, then either hands over to writeSpc or appends the rows to the
// text gathered so far. Nothing is written before the checks have passed.
void CZQDataIO::WriteToFile() {
    if (dataFormat_ < 1 || dataFormat_ > 3)
        fail("WriteToFile", "No data format was set or nuhandled data format.");
    if (!fileName_) fail("WriteToFile", "No file name.");
    if (numberX_ <= 0) fail("WriteToFile", "Please set number of XData.");
    std::size_t count = data_.count();
    if (count > 0 && !handledType(data_.elemType))
        fail("WriteToFile", "Unhandled data type got from the component");
    std::size_t rows = std::size_t(std::max(numberY_, 1));
    // Text and layout 1 index a full grid of numberX_ by rows, so 3 points in 2 curves need 6
    // elements. Layout 0 writes as many elements as there are and needs only one. A numberY_ of 0
    // counts as one row here.
    std::size_t needed = dataFormat_ == 1 || fileType_ == 1 ? std::size_t(numberX_) * rows : std::size_t(1);
    if (count == 0 || count < needed) fail("WriteToFile", "Invalid data.");
    if (dataFormat_ != 1) {
        writeSpc();
        return;
    }
    bool haveX = xData_.count() > 0 && handledType(xData_.elemType);
    std::size_t xCount = xData_.count();
    std::string text;
    text.reserve(std::size_t(numberX_) * (rows + 1) * 12);
    // The data lies curve after curve, while a text line holds one X and the values of all curves
    // at that point. With numberX_ = 3 and two curves, the line for m = 1 takes elements 1 and 4.
    for (std::size_t m = 0; m < std::size_t(numberX_); ++m) {
        if (haveX) {
            // When there are fewer X values than points, the rest of the lines get 1 as their X,
            // which keeps the number of columns constant.
            text += formatNumber(xData_.elemType, m < xCount ? xData_.at(m) : 1.0);
            text += '\t';
        }
        for (std::size_t l = 0; l < std::size_t(std::max(numberY_, 0)); ++l) {
            text += formatNumber(data_.elemType, data_.at(l * std::size_t(numberX_) + m));
            text += '\t';
        }
        text += "\r\n";
    }
    // The lone CR closes the block. readTab takes it as the end of an empty line, so it adds no
    // value.
    text += '\r';
    tabText_ += text;
    commitTab("WriteToFile");
}

// Fills spc_ from the data and writes it. Header fields set earlier through AddToHeader are still
// in spc_ and go into the same file.
void CZQDataIO::writeSpc() {
    std::size_t n = std::size_t(numberX_);
    std::size_t count = data_.count();
    if (fileType_ == 2) fail("WriteToFile", "Unhandled spc file format (XYXY).");
    // Curves of an earlier write would otherwise be written again ahead of the new ones.
    spc_.subfiles.clear();
    if (fileType_ == 1) {
        spc_.layout = 1;
        // Layout 1 has one X array shared by all subfiles. If there are fewer X values than
        // points, the remaining entries stay 0.
        spc_.x.assign(n, 0.0f);
        if (xData_.count() > 0) {
            if (!handledType(xData_.elemType)) fail("WriteToFile", "No X Data Specified");
            for (std::size_t g = 0; g < n && g < xData_.count(); ++g)
                spc_.x[g] = float(xData_.at(g));
        } else {
            // Without X data the centre of each step is used. With firstX_ = 1 and stepX_ = 3 the
            // values are 2, 5 and 8. The 64-bit conversion keeps the product from overflowing for
            // large indices.
            for (std::size_t g = 0; g < n; ++g)
                spc_.x[g] = float(std::int64_t(firstX_) + std::int64_t(g) * stepX_ + (stepX_ - 1) / 2);
        }
        for (std::size_t t = 0; t < std::size_t(std::max(numberY_, 1)); ++t) {
            SpcSubfile s;
            s.y.resize(n);
            for (std::size_t g = 0; g < n; ++g)
                s.y[g] = float(data_.at(t * n + g));
            // The same centre formula along Y places the curve: with firstY_ = 1 and stepY_ = 5
            // the first two curves get 3 and 8.
            s.zStart = s.zEnd = float(std::int64_t(firstY_) + std::int64_t(t) * stepY_ + (stepY_ - 1) / 2);
            spc_.subfiles.push_back(std::move(s));
        }
    } else {
        // Layout 0 stores no X array, only the first and last X, and puts all elements into a
        // single subfile whatever numberY_ says.
        spc_.layout = 0;
        SpcSubfile s;
        s.y.resize(count);
        for (std::size_t g = 0; g < count; ++g)
            s.y[g] = float(data_.at(g));
        spc_.firstX = firstX_;
        spc_.lastX = lastX_;
        spc_.subfiles.push_back(std::move(s));
    }
    std::vector<std::uint8_t> bytes;
    // Encoding comes before the file is touched, so data that cannot be encoded leaves an existing
    // file as it was. The codec's error is turned into the error type that callers of this class
    // expect.
    try {
        bytes = spc_.encode();
    } catch (const SpcError& e) {
        fail("WriteToFile", e.what());
    }
    std::string path = qor::os::NativePath(*fileName_);
    if (auto ec = qor::os::WriteFileAtomic(
            path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), {false, 0666}))
        fail("WriteToFile", "Can't open data file.");
}

// Sets a header entry that is given as a code. A text file gets the name of the code as a line at
// once; for SPC the byte is only stored in spc_ and reaches the disk with the next WriteToFile.
void CZQDataIO::AddToHeader(std::int32_t id, std::int32_t value) {
    if (!fileName_) fail("AddToHeader", "Set file name first.");
    if (dataFormat_ < 1 || dataFormat_ > 3)
        fail("AddToHeader", "Data format wasn't set or unhandled data format.");
    if (dataFormat_ == 1) {
        const char* key = nullptr;
        const char* name = nullptr;
        switch (id) {
        case kHdrTechnique:
            key = "TECHNIQUETYPE=";
            name = techniqueName(value);
            if (!name) notice("Unhandled TECHNIQUETYPE.");
            break;
        case kHdrXType:
            key = "XTYPE=";
            name = xTypeName(value);
            if (!name) notice("Unhandled XTYPE.");
            break;
        case kHdrYType:
            key = "YTYPE=";
            name = yTypeName(value);
            if (!name) notice("Unhandled YTYPE.");
            break;
        case kHdrComment:
            notice("Unable to add comment to the header. Use another format of AddToHeader function.");
            return;
        case kHdrDate:
            notice("Unable to add date to the header. Use another format of AddToHeader function.");
            return;
        default:
            notice("Unhandled headerID.");
            return;
        }
        // A code without a name, including the null positions of the tables, has already raised
        // its notice; the file is left alone.
        if (!name) return;
        tabText_ += std::string(key) + name + "\r\n";
        commitTab("AddToHeader");
        return;
    }
    // Subtracting the base gives the byte of the SPC header: X code 1256 becomes 255 and Y code
    // 1429 becomes 128.
    switch (id) {
    case kHdrTechnique:
        spc_.technique = std::uint8_t(value - 1501);
        break;
    case kHdrXType:
        spc_.xType = std::uint8_t(value - 1001);
        break;
    case kHdrYType:
        spc_.yType = std::uint8_t(value - 1301);
        break;
    case kHdrComment:
        notice("Unable to add comment to the header. Try another format of AddToHeader function.");
        break;
    default:
        notice("Unhandled headerID.");
        break;
    }
}

// Sets the entries that are not codes. For a date the text argument is not used; the current UTC
// time is written instead.
void CZQDataIO::AddToHeader(std::int32_t id, const std::string& text) {
    if (!fileName_) fail("AddToHeader", "Set file name first.");
    if (dataFormat_ < 1 || dataFormat_ > 3)
        fail("AddToHeader", "Data format wasn't set or unhandled data format.");
    switch (id) {
    case kHdrComment:
        if (dataFormat_ == 1) {
            // A line break inside the comment would start a header line of its own.
            std::string t = text;
            std::replace(t.begin(), t.end(), '\r', ' ');
            std::replace(t.begin(), t.end(), '\n', ' ');
            tabText_ += "COMMENT=" + t + "\r\n";
            commitTab("AddToHeader");
        } else {
            // The SPC comment is cut to 129 characters; the text format has no such limit.
            spc_.comment = text.substr(0, 129);
        }
        return;
    case kHdrDate:
        if (dataFormat_ == 1) {
            tabText_ += "Date=" + dateText() + "\r\n";
            commitTab("AddToHeader");
        } else {
            const std::tm t = utcNow();
            spc_.date = SpcFile::packDate(unsigned(t.tm_year + 1900), unsigned(t.tm_mon + 1),
                                          unsigned(t.tm_mday), unsigned(t.tm_hour), unsigned(t.tm_min));
        }
        return;
    case kHdrTechnique:
        notice("Unable to add TechniqueType to the header. Try another format of AddToHeader function.");
        return;
    case kHdrXType:
        notice("Unable to add XType to the header. Try another format of AddToHeader function.");
        return;
    case kHdrYType:
        notice("Unable to add YType to the header. Try another format of AddToHeader function.");
        return;
    default:
        notice("Unhandled headerID.");
        return;
    }
}

// Reads the named file afresh. Besides returning the Y data, the text reader and the SPC reader
// for format 2 replace xData_, data_, numberX_ and numberY_, so a following WriteToFile works on
// what was read.
NdArray CZQDataIO::GetData() {
    if (dataFormat_ < 1 || dataFormat_ > 3) fail("GetData", "Unhandled data format.");
    if (!fileName_) fail("GetData", "Set file name first.");
    return dataFormat_ == 1 ? readTab() : readSpc();
}

// Splits the file into fields by hand. A tab completes a field: the first of a line goes to xs,
// the others to ys. prev tells which case applies. A header line without a tab never completes a
// field and is dropped at its line end.
NdArray CZQDataIO::readTab() {
    std::string raw;
    if (qor::os::ReadWholeFile(qor::os::NativePath(*fileName_), raw))
        fail("GetData", "Can't open data file.");
    std::vector<float> xs, ys;
    std::string field;
    char prev = '\n';
    // Values of the line being read (from the end of its X value) and of the first line.
    bool lineHasX = false;
    std::size_t lineStart = 0;
    std::optional<std::size_t> perLine;
    tabLinesRegular_ = true;
    auto endLine = [&] {
        // The last field of a line counts when the line holds values and the field is not empty:
        // files of other programs end their lines without a tab.
        if (prev == '\t' && field.find_first_not_of(" \t\v\f") != std::string::npos)
            ys.push_back(float(convertField(field)));
        if (lineHasX) {
            const std::size_t n = ys.size() - lineStart;
            // The first line with values sets the expected number of Y values. A later line with
            // another number clears tabLinesRegular_ but is still read.
            if (!perLine) perLine = n;
            if (*perLine != n) tabLinesRegular_ = false;
        }
        lineHasX = false;
        field.clear();
        prev = '\n';
    };
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char ch = raw[i];
        if (ch == 0x1A) break; // end of a text file
        if (ch == '\t') {
            // For a line of 1.0, 5.0 and 7.0, each followed by a tab, 1 goes to xs, 5 and 7 go to
            // ys, and the empty field at the line end adds nothing.
            float v = float(convertField(field));
            if (prev == '\n') {
                lineHasX = true;
                lineStart = ys.size();
            }
            (prev == '\n' ? xs : ys).push_back(v);
            field.clear();
            prev = '\t';
        } else if (ch == '\n') {
            endLine();
        } else if (ch == '\r') {
            if (i + 1 < raw.size() && raw[i + 1] == '\n') continue; // CR LF is one line end
            endLine(); // a lone CR (the closing one of our files) ends a line too
        } else {
            field += ch;
        }
    }
    // Closes a last line that has no line end. After a regular end the field is empty and prev is
    // a newline, so the extra call has no effect.
    endLine();
    // numberY_ receives the total number of Y values here, not the number of curves: three lines
    // with two curves give numberX_ 3 and numberY_ 6. The values stand line by line, in the order
    // of the file.
    numberY_ = std::int32_t(ys.size());
    numberX_ = std::int32_t(xs.size());
    NdArray x, y;
    x.elemType = y.elemType = VType::R4;
    x.dims = {std::int32_t(xs.size())};
    y.dims = {std::int32_t(ys.size())};
    x.bytes.resize(xs.size() * 4);
    y.bytes.resize(ys.size() * 4);
    // The data pointer of an empty vector may be null, which memcpy does not allow even for zero
    // bytes.
    if (!xs.empty()) std::memcpy(x.bytes.data(), xs.data(), x.bytes.size());
    if (!ys.empty()) std::memcpy(y.bytes.data(), ys.data(), y.bytes.size());
    xData_ = x;
    data_ = y;
    return y;
}

// Reads and decodes the file into a separate SpcFile, so header values waiting in spc_ for the
// next write are not disturbed. Both a read error and a decoding error end in fail, under the name
// of the calling operation.
SpcFile CZQDataIO::loadSpc(const char* operation) const {
    std::string raw;
    if (qor::os::ReadWholeFile(qor::os::NativePath(*fileName_), raw))
        fail(operation, "Can't open data file.");
    try {
        return SpcFile::decode(std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
    } catch (const SpcError& e) {
        fail(operation, e.what());
    }
}

NdArray CZQDataIO::readSpc() {
    // Format 3 returns the file itself as bytes. Only data_ is replaced; xData_, the counts and
    // the file type keep their earlier values.
    if (dataFormat_ == 3) {
        std::string raw;
        if (qor::os::ReadWholeFile(qor::os::NativePath(*fileName_), raw))
            fail("GetData", "Can't open data file.");
        loadSpc("GetData"); // the blob must at least be an SPC file
        NdArray blob;
        blob.elemType = VType::UI1;
        blob.dims = {std::int32_t(raw.size())};
        blob.bytes.resize(raw.size());
        std::memcpy(blob.bytes.data(), raw.data(), raw.size());
        data_ = blob;
        return blob;
    }
    SpcFile f = loadSpc("GetData");
    // The layout found in the file replaces the one set by the caller, and a later WriteToFile
    // uses it.
    fileType_ = f.layout;
    if (f.layout == 2) fail("GetData", "Unhandled spc file format (XYXY).");
    std::size_t points = f.points(), count = f.subfiles.size();
    numberX_ = std::int32_t(points);
    numberY_ = std::int32_t(count);
    std::vector<float> y;
    // The subfiles are joined curve after curve, the same arrangement that writeSpc indexes with t
    // * n + g. The shared X array must hold as many values as points() reports, because that many
    // are copied.
    if (f.layout == 1) {
        y.reserve(points * count);
        for (auto& s : f.subfiles)
            y.insert(y.end(), s.y.begin(), s.y.end());
        xData_ = NdArray{VType::R4, {std::int32_t(points)}, {}};
        xData_.bytes.resize(points * 4);
        std::memcpy(xData_.bytes.data(), f.x.data(), points * 4);
    } else {
        // Without an X array only the first subfile supplies data, although numberY_ holds the
        // number of subfiles.
        y = f.subfiles.front().y;
        // Evenly spaced X from the file's first and last X, so that the calibration is kept.
        std::vector<double> x(points);
        // Both ends are included, so there are points - 1 intervals: 400 to 800 in 5 points gives
        // 400, 500, 600, 700 and 800. A single point takes firstX, which avoids a division by
        // zero.
        for (std::size_t i = 0; i < points; ++i)
            x[i] = points > 1 ? f.firstX + (f.lastX - f.firstX) * double(i) / double(points - 1) : f.firstX;
        xData_ = NdArray::fromDoubles(VType::R4, x);
    }
    NdArray out{VType::R4, {std::int32_t(y.size())}, {}};
    out.bytes.resize(y.size() * 4);
    if (!y.empty()) std::memcpy(out.bytes.data(), y.data(), out.bytes.size());
    data_ = out;
    return out;
}

// Collects the known keys of a text file into headerItems_. A file that cannot be read gives only
// a notice, after which GetFromHeader finds no entry.
void CZQDataIO::readTabHeader() {
    std::string raw;
    if (qor::os::ReadWholeFile(qor::os::NativePath(*fileName_), raw)) {
        notice("Can't open data file.");
        return;
    }
    std::size_t pos = 0;
    while (pos < raw.size()) {
        std::size_t end = raw.find('\n', pos);
        std::string line = raw.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back(); // text mode: CR LF reads as LF
        std::size_t eq = line.find('=');
        // The header ends at the first line without an equals sign, normally the first data row.
        // Entries after that are not found.
        if (eq == std::string::npos) break;
        std::string key = line.substr(0, eq);
        // The value keeps a newline at its end, unless the file stops within the line.
        std::string value = line.substr(eq + 1) + (end == std::string::npos ? "" : "\n");
        static const std::pair<const char*, std::int32_t> keys[] = {{"XTYPE", kHdrXType},
                                                                    {"YTYPE", kHdrYType},
                                                                    {"TECHNIQUETYPE", kHdrTechnique},
                                                                    {"COMMENT", kHdrComment},
                                                                    {"Date", kHdrDate}};
        for (auto& [k, id] : keys)
            if (key.compare(0, std::strlen(k), k) == 0) {
                // emplace does not overwrite, so the first of several lines with the same key
                // counts. The comparison covers only the length of the known name, so a longer key
                // that begins with it matches too.
                headerItems_.emplace(id, value);
                break;
            }
        if (end == std::string::npos) break;
        pos = end + 1;
    }
}

// Fetches one header entry as text from the file on disk, not from values waiting in spc_. A key
// absent from a text file gives nullopt, while an SPC file with an unusable type byte gives an
// empty string and a notice.
std::optional<std::string> CZQDataIO::GetFromHeader(std::int32_t id) {
    // Entries of an earlier call may come from another file, and the emplace in readTabHeader
    // would keep them.
    headerItems_.clear();
    if (!fileName_) fail("GetFromHeader", "Set file name first.");
    if (dataFormat_ < 1 || dataFormat_ > 3)
        fail("GetFromHeader", "Data format wasn't set or unhandled data format.");
    if (dataFormat_ == 1) {
        readTabHeader();
    } else {
        SpcFile f = loadSpc("GetFromHeader");
        std::string text;
        bool have = true;
        switch (id) {
        case kHdrComment:
            text = f.comment;
            break;
        case kHdrDate:
            text = f.dateText();
            break;
        case kHdrTechnique:
            // The byte is checked against the known ranges and then looked up with the base added:
            // 7 becomes 1508 and gives "TechUV".
            if (validTechnique(f.technique) && techniqueName(f.technique + 1501))
                text = techniqueName(f.technique + 1501);
            else
                notice("Wrong Technique Type.");
            break;
        case kHdrXType:
            // Byte 255 passes the check as well and becomes code 1256, "XDblIgm".
            if (validXType(f.xType) && xTypeName(f.xType + 1001))
                text = xTypeName(f.xType + 1001);
            else
                notice("Wrong XTYPE.");
            break;
        case kHdrYType:
            if (validYType(f.yType) && yTypeName(f.yType + 1301))
                text = yTypeName(f.yType + 1301);
            else
                notice("Wrong YTYPE.");
            break;
        default:
            notice("Unhandled header ID");
            have = true;
        }
        if (have) headerItems_[id] = text;
    }
    auto it = headerItems_.find(id);
    if (it == headerItems_.end()) return std::nullopt;
    return it->second;
}

} // namespace qor::data
