// "FileFilter.Native": the system's own ".qor" files.
#include "objects.h"
#include "qor/data/native_format.h"
#include "qor/os/file.h"
#include "working_objects.h"

namespace qor::dataobject {

// Each out pointer is optional. The strings handed out are literals, so they stay valid after the
// call and the caller must not free them.
HResult NativeFilter::GetFilterInfo(const char** openFilter, const char** saveFilter, const char** defaultExt,
                                    IQorObject**, std::int32_t, std::int32_t, std::int32_t) {
    static const char* kFilter = "Data (*.qor)|*.qor";
    if (openFilter) *openFilter = kFilter;
    if (saveFilter) *saveFilter = kFilter;
    if (defaultExt) *defaultExt = ".qor";
    return kOk;
}

// The list handed to the caller is the storage of `read_`, not a copy. It holds only until the
// next ReadFile on this filter, which clears it.
HResult NativeFilter::ReadFile(const char* path, std::int32_t* wrongFormat, IQorObject*** dataList,
                               std::int32_t* dataCount) {
    // The outputs are set to "nothing read" before the first return, so a caller sees a count of 0
    // after every failure.
    read_.clear();
    if (dataList) *dataList = read_.data();
    if (dataCount) *dataCount = 0;
    if (wrongFormat) *wrongFormat = 0;
    if (!path) return kFail;
    std::string bytes;
    if (std::error_code ec = os::ReadWholeFile(path, bytes)) {
        lastError_ = std::string("cannot read ") + path + ": " + ec.message();
        sdk::Kernel()->ReportError(this, 0, "%s", lastError_.c_str(), 0, 0);
        return kFail;
    }
    std::vector<data::Record> records;
    if (!data::decodeNative(bytes, records, lastError_)) {
        // Tests whether the decoder's message starts with this text, so the wording is a contract
        // with decodeNative: if it changes there, a foreign file is reported as a damaged one.
        if (lastError_.rfind("not a data file", 0) == 0) {
            if (wrongFormat) *wrongFormat = 1; // another filter's file: say nothing
            return kFail;
        }
        lastError_ = std::string(path) + ": " + lastError_;
        sdk::Kernel()->ReportError(this, 0, "%s", lastError_.c_str(), 0, 0);
        return kFail;
    }
    const HResult hr = createFromRecords(sdk::Kernel(), records, read_, lastError_);
    if (Failed(hr)) return hr;
    // Fetched again because filling `read_` can move its storage.
    if (dataList) *dataList = read_.data();
    if (dataCount) *dataCount = static_cast<std::int32_t>(read_.size());
    // A file that decodes but yields no top object counts as a failure.
    return read_.empty() ? kFail : kOk;
}

HResult NativeFilter::WriteFile(const char* path, IQorObject** dataList, std::int32_t dataCount) {
    if (!path || !dataList || dataCount <= 0) return kFail;
    std::vector<data::Record> all;
    for (std::int32_t i = 0; i < dataCount; ++i) {
        auto recs = collectRecords(sdk::Kernel(), dataList[i]);
        // collectRecords numbers parents from 0 within its own list, so they are shifted by the
        // records already gathered. If the first object gave 3 records, parent 0 in the second
        // list becomes 3; roots keep -1.
        const int base = static_cast<int>(all.size());
        for (auto& r : recs) {
            if (r.parent >= 0) r.parent += base;
            all.push_back(std::move(r));
        }
    }
    // Objects that are neither a data matrix nor a table give no records; with nothing collected,
    // the file at `path` is left alone.
    if (all.empty()) return kFail;
    const std::string bytes = data::encodeNative(all);
    if (std::error_code ec = os::WriteFileAtomic(path, bytes)) {
        lastError_ = std::string("cannot write ") + path + ": " + ec.message();
        sdk::Kernel()->ReportError(this, 0, "%s", lastError_.c_str(), 0, 0);
        return kFail;
    }
    return kOk;
}

} // namespace qor::dataobject
