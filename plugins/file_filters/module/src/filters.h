#pragma once
// The six file filters of QorPrandelFile and their common base.

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "qor/dataobject/data_matrix.h"
#include "qor/dataobject/kinds.h"
#include "qor/filters/dataset.h"
#include "qor/sdk/object_base.h"

#include <memory>

namespace qor::filters {
class OptionsDialogHost;
}

namespace qor::filters {

// ---- between data objects and DataSet values (adapter.cpp) ------------------------------
// Reads a "DataMatrix" (shape, elements, axes, title, "Acq" and "Param" rows).
bool FromMatrix(IQorObject* object, DataSet& out, std::string* error);
// Creates a "DataMatrix" for `d` (and its "Param" and "Acq" tables) owned by the kernel.
HResult ToMatrix(const DataSet& d, const char* path, IQorObject* origin, IQorObject* parent,
                 IQorObject** out);
// The date of a data object: "Date" of "Param", else "Date" of row 0 of "Hist", else 0.
std::time_t DataDate(IQorObject* object);

// ---- the filters ------------------------------------------------------------------------
class FileFilterBase : public sdk::ObjectBase<IQorFileFilter> {
public:
    // 9, 10 (text filters): the file through ReadStream / WriteStream.
    HResult ReadFile(const char* path, std::int32_t* wrongFormat, IQorObject*** dataList,
                     std::int32_t* dataCount) override;
    HResult WriteFile(const char* path, IQorObject** dataList, std::int32_t dataCount) override;
    // 12: reads the open file; on success the new data object is in result_.
    virtual HResult ReadStream(std::FILE* file, const char* path, std::int32_t* wrongFormat);
    // 13: writes one data object to the open file.
    virtual HResult WriteStream(std::FILE* file, IQorObject* data);

    const std::string& LastError() const { return lastError_; }

protected:
    HResult Report(const std::string& message); // remembers and reports a failure (E_FAIL)
    static std::string ReadAll(std::FILE* file);
    IQorObject* result_ = nullptr;
    std::string lastError_;
};

class PrandelFileFilter : public FileFilterBase {
public:
    HResult GetFilterInfo(const char** openFilter, const char** saveFilter, const char** defaultExt,
                          IQorObject** dataList, std::int32_t dataCount, std::int32_t dims,
                          std::int32_t kindDims) override;
    HResult ReadStream(std::FILE* file, const char* path, std::int32_t* wrongFormat) override;
    HResult WriteStream(std::FILE* file, IQorObject* data) override;
};

class TextFileFilter : public FileFilterBase {
public:
    TextFileFilter();
    ~TextFileFilter() override;
    // 4: the modeless options dialog 5002 ("Save axes"); *out receives its window.
    HResult Properties(WindowHandle parent, std::int32_t mode, void** out) override;
    HResult GetFilterInfo(const char** openFilter, const char** saveFilter, const char** defaultExt,
                          IQorObject** dataList, std::int32_t dataCount, std::int32_t dims,
                          std::int32_t kindDims) override;
    HResult ReadStream(std::FILE* file, const char* path, std::int32_t* wrongFormat) override;
    HResult WriteStream(std::FILE* file, IQorObject* data) override;

private:
    std::uint32_t mode_ = 1; // "Mode": bit 0 "Save axes"
    std::unique_ptr<OptionsDialogHost> options_;
};

class SpcFileFilter : public FileFilterBase {
public:
    SpcFileFilter();
    ~SpcFileFilter() override;
    // 4: the modeless options dialog 5000 ("FileType" bits); *out receives its window.
    HResult Properties(WindowHandle parent, std::int32_t mode, void** out) override;
    HResult GetFilterInfo(const char** openFilter, const char** saveFilter, const char** defaultExt,
                          IQorObject** dataList, std::int32_t dataCount, std::int32_t dims,
                          std::int32_t kindDims) override;
    HResult ReadFile(const char* path, std::int32_t* wrongFormat, IQorObject*** dataList,
                     std::int32_t* dataCount) override;
    HResult WriteFile(const char* path, IQorObject** dataList, std::int32_t dataCount) override;

private:
    std::uint32_t fileType_ = 0; // "FileType"
    std::unique_ptr<OptionsDialogHost> options_;
};

class TaggedFileFilter : public FileFilterBase {
public:
    HResult GetFilterInfo(const char** openFilter, const char** saveFilter, const char** defaultExt,
                          IQorObject** dataList, std::int32_t dataCount, std::int32_t dims,
                          std::int32_t kindDims) override;
    HResult ReadFile(const char* path, std::int32_t* wrongFormat, IQorObject*** dataList,
                     std::int32_t* dataCount) override;
    HResult WriteFile(const char* path, IQorObject** dataList, std::int32_t dataCount) override;

protected:
    std::vector<IQorObject*> list_;
};

class TiffImageFilter : public TaggedFileFilter {
public:
    HResult GetFilterInfo(const char** openFilter, const char** saveFilter, const char** defaultExt,
                          IQorObject** dataList, std::int32_t dataCount, std::int32_t dims,
                          std::int32_t kindDims) override;
    HResult WriteFile(const char* path, IQorObject** dataList, std::int32_t dataCount) override;
};

class ImageFileFilter : public FileFilterBase {
public:
    HResult GetFilterInfo(const char** openFilter, const char** saveFilter, const char** defaultExt,
                          IQorObject** dataList, std::int32_t dataCount, std::int32_t dims,
                          std::int32_t kindDims) override;
    HResult ReadFile(const char* path, std::int32_t* wrongFormat, IQorObject*** dataList,
                     std::int32_t* dataCount) override;
    HResult WriteFile(const char* path, IQorObject** dataList, std::int32_t dataCount) override;

private:
    IQorObject* scaler_ = nullptr; // "Commander.JpegScale"
    bool searchScaler_ = true;
};

} // namespace qor::filters
