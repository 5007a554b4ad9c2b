// Save, load and dump of the data object.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "qor/data/data_io.h"
#include "qor/data/data_object.h"
#include "qor/os/text.h"

namespace qor::data {

namespace {

// A ".txt" anywhere in the name selects kind 1, in either case and not just at the end:
// "Run.TXT.bak" gives 1 too. Names without it keep the kind passed in.
std::int32_t kindFromName(const std::string& name, std::int32_t current) {
    return qor::os::AsciiToLower(name).find(".txt") != std::string::npos ? 1 : current;
}

// The description becomes part of a file name: nothing in it may leave the folder or name a
// device, so separators, "..", control characters and * ? " < > | : become '_'.
std::string safeDescription(const std::string& d) {
    std::string s = d;
    // The cast to unsigned char matters where char is signed: a UTF-8 byte such as 0xC3 would
    // otherwise be negative, count as below 0x20 and turn into '_'.
    for (char& c : s)
        if (c == ':' || c == '/' || c == '\\' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
            c == '|' || (unsigned char)c < 0x20 || c == 0x7F)
            c = '_';
    // Each pass removes two dots, so the loop ends. "a...b" becomes "a__.b"; a single dot is left
    // alone.
    for (std::size_t p; (p = s.find("..")) != std::string::npos;)
        s.replace(p, 2, "__");
    return s;
}

} // namespace

// Puts the description between base name and extension: "out/run.spc" with "A/B" gives
// "out/run_A_B.spc". Only the description is cleaned; the folder and name in fileName are used as
// the caller gave them. An empty description leaves the name as it was.
std::string DataObject::buildSaveFileName(const std::string& fileName, const std::string& description) {
    std::size_t slash = fileName.find_last_of("/\\");
    std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = fileName.find_last_of('.');
    // A dot in front of the last separator belongs to a folder, not to an extension. In
    // "data.v1/run" the dot is at 4 and the name starts at 8, so dot moves to the end and the
    // extension is empty.
    if (dot == std::string::npos || dot < nameStart) dot = fileName.size();
    std::string base = fileName.substr(0, dot), ext = fileName.substr(dot);
    std::string desc = safeDescription(description);
    return desc.empty() ? base + ext : base + "_" + desc + ext;
}

// Checks the object, hands its geometry, X axis and values to a CZQDataIO and lets that write the
// file. Both out pointers may be null, and they are written only on failure.
HResult DataObject::save(const std::string& fileName, std::string* error, std::string* function) {
    auto failWith = [&](HResult hr, const std::string& text,
                        const std::string& where = "CZQDataObject::Save") {
        if (error) *error = text;
        if (function) *function = where;
        return hr;
    };
    if (fileName.empty()) return failWith(kInvalidArg, "Invalid file name.");
    if (count_ == 0) return failWith(kFail, "The data object holds no data.");
    if (numDims() > 2) return failWith(kInvalidArg, "Only spectra and images can be saved.");
    // The kind is remembered in the object, so a later save or load under a name without ".txt"
    // starts from it.
    fileType_ = kindFromName(fileName, fileType_);
    try {
        CZQDataIO io;
        io.SetDataFormat(fileType_);
        io.SetFileType(1602);
        io.SetDataFileName(buildSaveFileName(fileName, description_));
        if (numDims() == 1) {
            io.SetNumberXData(dims_[0]);
            io.SetFirstX(offsets_[0]);
            io.SetLastX(offsets_[0] + dims_[0]);
            io.SetStepX(1);
            io.SetNumberYData(1);
            io.SetFirstY(1);
            io.SetLastY(1);
        } else {
            io.SetNumberXData(dims_[0]);
            io.SetNumberYData(dims_[1]);
            io.SetFirstX(offsets_[0]);
            io.SetFirstY(offsets_[1]);
            io.SetLastX(dims_[0] - 1);
            io.SetLastY(dims_[1] - 1);
            io.SetStepX(1);
            io.SetStepY(1);
        }
        // The axis values go out as doubles; without an axis object for dimension 1 no X data is
        // set.
        if (auto axis = getAxis(1)) io.SetXData(NdArray::fromDoubles(VType::R8, axis->values()));
        NdArray raw;
        if (failed(getRawData(raw))) {
            // Formats without an array type are written as doubles.
            std::vector<double> v(count_);
            // valueAt takes the flat element index and widens to double, so the array handed on
            // has the same order and count as the stored elements.
            for (std::size_t i = 0; i < count_; ++i)
                v[i] = valueAt(i);
            raw = NdArray::fromDoubles(VType::R8, v);
        }
        io.SetData(raw);
        io.WriteToFile();
    } catch (const DataIOError& e) {
        // Errors raised by the I/O object carry their own code and operation name, which replace
        // the default function name given to the caller.
        return failWith(e.hr(), e.what(), e.operation());
    }
    return kOk;
}

// Reads and checks the whole file before it changes the object: a failure ahead of the assignment
// to fileType_ leaves the old contents in place. After that point the object is being rebuilt.
HResult DataObject::load(const std::string& fileName, std::string* error, std::string* function) {
    auto failWith = [&](HResult hr, const std::string& text,
                        const std::string& where = "CZQDataObject::Load") {
        if (error) *error = text;
        if (function) *function = where;
        return hr;
    };
    if (fileName.empty()) return failWith(kInvalidArg, "Invalid file name.");
    std::int32_t kind = kindFromName(fileName, fileType_);
    NdArray data, x;
    std::int32_t nx = 0;
    bool regular = true;
    try {
        CZQDataIO io;
        io.SetDataFormat(kind);
        io.SetFileType(1602);
        io.SetDataFileName(fileName);
        data = io.GetData();
        nx = io.GetNumberXData();
        x = io.GetXData();
        regular = io.TabLinesRegular();
    } catch (const DataIOError& e) {
        return failWith(e.hr(), e.what(), e.operation());
    }
    // The code below reads the elements as float and initializes the object as Float, so no other
    // element type may pass.
    if (data.elemType != VType::R4)
        return failWith(kInvalidArg, "An SPC blob cannot be loaded into a data object.");
    std::size_t count = data.count();
    // The test of nx has to come first: it keeps zero out of the modulo and a negative value out
    // of the conversion to size_t. With 12 values and nx 4 the file has 3 rows.
    if (nx <= 0 || count == 0 || count % std::size_t(nx) != 0 || !regular)
        return failWith(kFail, "The file holds no data of a regular shape.");
    std::int32_t rows = std::int32_t(count / std::size_t(nx));
    std::vector<std::int32_t> shape = {nx};
    // In a stack the rows are accumulations of one spectrum, not a second dimension. The shape
    // then stays {nx} and the row count must equal numAccumulations_; otherwise 3 rows of 1024
    // points give the shape {1024, 3}.
    bool stackedLoad = appendMode_ == std::int32_t(AppendMode::Stacked) && numAccumulations_ > 1;
    if (stackedLoad && rows != numAccumulations_)
        return failWith(kInvalidArg, "The file does not hold one row per accumulation of the stack.");
    if (rows > 1 && !stackedLoad) shape.push_back(rows);
    if (kind == 1 && rows > 1) {
        // A tab file holds one line per X point with the value of every row: back to rows.
        NdArray t = data;
        const float* in = data.as<float>();
        float* o = t.as<float>();
        // With nx 3 and 2 rows the input a0 b0 a1 b1 a2 b2 becomes a0 a1 a2 b0 b1 b2: for m = 1, l
        // = 1 element 3 moves to 4.
        for (std::size_t m = 0; m < std::size_t(nx); ++m)
            for (std::size_t l = 0; l < std::size_t(rows); ++l)
                o[l * std::size_t(nx) + m] = in[m * std::size_t(rows) + l];
        data = std::move(t);
    }
    fileType_ = kind;
    // The append mode and accumulation count are passed back in unchanged, so the object is set up
    // for the same kind of data that the row check above assumed. This must precede setRawData,
    // which fills the new shape.
    HResult hr = initialize(DataFormat::Float, shape, appendMode_, numAccumulations_);
    if (failed(hr)) return failWith(hr, "Out of memory.");
    hr = setRawData(data);
    if (failed(hr)) return failWith(hr, "Invalid data.");
    // The file's X values are taken only when there is one for each point; otherwise the axis
    // keeps what it has after initialize.
    if (auto axis = getAxis(1); axis && x.count() == std::size_t(nx)) {
        std::vector<double> xv(x.count());
        for (std::size_t i = 0; i < xv.size(); ++i)
            xv[i] = x.at(i);
        axis->setValues(xv);
    }
    return kOk;
}

// Prints at most the first 10 points of a spectrum or the first 10 by 10 corner of an image. With
// more dimensions only their sizes appear.
std::string DataObject::dump() {
    std::string s;
    // snprintf cuts longer text to this size, which can happen with "%.2f" since a double near
    // 1e308 prints over 300 digits. The description has no fixed length and is therefore appended
    // directly.
    char buf[256];
    s += "\n----------\nData Object: " + description_ + "\n";
    std::snprintf(buf, sizeof buf, "Dimensions\n==========\nNum Dims:[%i]\n", numDims());
    s += buf;
    for (std::int32_t j = 0; j < numDims(); ++j) {
        std::snprintf(buf, sizeof buf, "Dim %i: %i\n", j, dims_[std::size_t(j)]);
        s += buf;
    }
    if (numDims() == 1) {
        auto x = getAxis(1)->values();
        for (std::size_t i = 0; i < std::min<std::size_t>(std::size_t(dims_[0]), 10); ++i) {
            // An axis with fewer values than points prints 0.00 for the X values it lacks.
            std::snprintf(buf, sizeof buf, "X:%.2f Y:%.2f\n", i < x.size() ? x[i] : 0.0, valueAt(i));
            s += buf;
        }
    } else if (numDims() == 2) {
        auto x = getAxis(1)->values();
        auto y = getAxis(2)->values();
        s += "X\t\t";
        for (std::size_t i = 0; i < std::min<std::size_t>(std::size_t(dims_[0]), 10); ++i) {
            std::snprintf(buf, sizeof buf, "[%.2f]\t\t", i < x.size() ? x[i] : 0.0);
            s += buf;
        }
        s += "\n";
        for (std::int32_t k = 0; k < dims_[1] && k < 10; ++k) {
            std::snprintf(buf, sizeof buf, "Y[%.2f]\t\t",
                          std::size_t(k) < y.size() ? y[std::size_t(k)] : 0.0);
            s += buf;
            // X runs fastest in the flat index: with 1024 points per row, column 2 of row 1 is
            // element 1026.
            for (std::int32_t i = 0; i < dims_[0] && i < 10; ++i) {
                std::snprintf(buf, sizeof buf, "%.2f\t\t",
                              valueAt(std::size_t(i) + std::size_t(k) * std::size_t(dims_[0])));
                s += buf;
            }
            s += "\n";
        }
    }
    s += "\n-----------\nEnd Data Object Dump\n-----------\n";
    return s;
}

} // namespace qor::data
