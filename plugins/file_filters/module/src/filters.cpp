// The file filters over the format core. Every write is built in memory and written to a
// temporary file that replaces the target only when complete: a failed write leaves no
// partial file and is reported as a failure.
#include "filters.h"

#include <cstring>

#include "qor/filters/formats.h"
#include "qor/os/file.h"
#include "qor/os/paths.h"
#ifdef QOR_FILTERS_WITH_UI
#include "options_dialog.h"
#endif

namespace qor::filters {
namespace {

// Reads spectrum, text, tagged and picture files into data objects and writes such objects back.
// Reading goes from ReadBytes through a format parser to ToMatrix; writing goes from FromMatrix
// through an encoder to WriteAtomic. Some filters only supply ReadStream and WriteStream and let
// FileFilterBase run them on memory streams, others replace ReadFile and WriteFile. A read keeps
// its objects in result_ or list_ and gives the caller a pointer into that member, so the next
// read on the same filter changes what the pointer shows. GetFilterInfo leaves the save filter
// untouched for data it does not offer to save.
std::string Native(const char* path) {
    return os::FindPath(path);
}

// Puts the failure in lastError and also reports it to the kernel, so callers return its result as
// it is and add no report of their own.
HResult WriteAtomic(FileFilterBase* self, const char* path, const std::string& bytes,
                    std::string& lastError) {
    if (std::error_code ec = os::WriteFileAtomic(Native(path), bytes)) {
        lastError = std::string("cannot write ") + path + ": " + ec.message();
        sdk::Kernel()->ReportError(self, 0, "%s", lastError.c_str(), nullptr, 0);
        return kFail;
    }
    return kOk;
}

// Fills error but does not report to the kernel, unlike WriteAtomic. The null test comes first
// because path is joined into the message below.
bool ReadBytes(const char* path, std::string& bytes, std::string& error) {
    if (!path) {
        error = "no file name";
        return false;
    }
    if (std::error_code ec = os::ReadWholeFile(Native(path), bytes)) {
        error = std::string("cannot read ") + path + ": " + os::WriteErrorText(ec);
        return false;
    }
    return true;
}

// Whether every data object of the list makes a picture without losing any of it (a save
// dialog that asks about a kind of data alone gives no list: the kind decides).
bool Pictures(IQorObject** list, std::int32_t count) {
    for (std::int32_t i = 0; list && i < count; ++i) {
        auto* m = static_cast<IQorDataMatrix*>(list[i]);
        std::int32_t n = 0;
        const std::int32_t* sizes = nullptr;
        // The limits on n are tested before sizes is copied, so the vector never takes more than
        // 16 entries. One object that fails rules out the whole list.
        if (!m || Failed(m->GetDimensions(&n, &sizes, nullptr, 0, nullptr)) || !sizes || n < 1 || n > 16)
            return false;
        // An empty text from PictureShapeError means that the shape fits.
        if (!PictureShapeError(std::vector<std::int32_t>(sizes, sizes + n)).empty()) return false;
    }
    return true;
}

} // namespace

// ---- FileFilterBase ---------------------------------------------------------------------

HResult FileFilterBase::Report(const std::string& message) {
    // Always gives kFail, so a caller can store the message, report it and leave with a single
    // return Report(...).
    lastError_ = message;
    sdk::Kernel()->ReportError(this, 0, "%s", message.c_str(), nullptr, 0);
    return kFail;
}

// Reads in pieces of up to 65536 bytes until fread gives 0. Appending by length keeps zero bytes,
// so binary content comes through whole.
std::string FileFilterBase::ReadAll(std::FILE* file) {
    std::string s;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file)) > 0)
        s.append(buf, n);
    return s;
}

// Runs a ReadStream reader over the file's bytes and offers its one object as a list of length 1.
// The list pointer is the address of result_ itself and is set before reading, so on failure the
// caller sees a count of 0 and a null entry.
HResult FileFilterBase::ReadFile(const char* path, std::int32_t* wrongFormat, IQorObject*** dataList,
                                 std::int32_t* dataCount) {
    result_ = nullptr;
    if (dataCount) *dataCount = 0;
    if (dataList) *dataList = &result_;
    if (wrongFormat) *wrongFormat = 0;
    // Read through the one reader (a pipe is not waited on, a file larger than the program
    // allows itself is refused before it is read); the stream reader gets the bytes.
    std::string bytes;
    if (!ReadBytes(path, bytes, lastError_)) return kFail;
    // (An empty file reads as an empty stream: its reader tells whether it is of its kind.)
    std::FILE* f = bytes.empty() ? std::fopen("/dev/null", "rb") : fmemopen(bytes.data(), bytes.size(), "rb");
    if (!f) {
        lastError_ = std::string("cannot read ") + path + ": no memory for the file";
        return kFail;
    }
    // The return value is not used: what counts is whether the reader set result_. A ReadStream
    // override must therefore set it on success and leave it alone on failure. The stream works
    // directly on the memory of bytes, which must stay unchanged until fclose.
    ReadStream(f, path, wrongFormat);
    std::fclose(f);
    if (!result_) return kFail;
    if (dataCount) *dataCount = 1;
    return kOk;
}

// Writes only the first object of the list. WriteStream fills a memory stream, and the target is
// not touched until that has succeeded and the stream has closed.
HResult FileFilterBase::WriteFile(const char* path, IQorObject** dataList, std::int32_t dataCount) {
    if (!path || !dataList || dataCount < 1 || !dataList[0]) return kFail;
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* mem = open_memstream(&buffer, &size);
    if (!mem) return kFail;
    const HResult hr = WriteStream(mem, dataList[0]);
    // The close has to come before buffer and size are used, since open_memstream brings them up
    // to date only on a flush or close. The buffer then belongs to this function, which copies and
    // frees it before any of the returns below.
    const bool closed = std::fclose(mem) == 0;
    std::string bytes(buffer ? buffer : "", size);
    std::free(buffer);
    // An error from the writer goes first and is passed on unchanged; the memory message is for a
    // writer that succeeded on a stream that then failed to close.
    if (Failed(hr)) return hr;
    if (!closed) return Report("no memory for the file");
    return WriteAtomic(this, path, bytes, lastError_);
}

// The defaults fail, so a filter that goes through the base ReadFile or WriteFile has to override
// the matching stream method.
HResult FileFilterBase::ReadStream(std::FILE*, const char*, std::int32_t*) {
    return kFail;
}
HResult FileFilterBase::WriteStream(std::FILE*, IQorObject*) {
    return kFail;
}

// ---- Prandel ----------------------------------------------------------------------------

HResult PrandelFileFilter::GetFilterInfo(const char** openFilter, const char** saveFilter,
                                         const char** defaultExt, IQorObject**, std::int32_t dataCount,
                                         std::int32_t dims, std::int32_t) {
    if (openFilter) *openFilter = "Prandel (*.ms0;*.ss0)|*.ms0;*ss0";
    // Saving is offered for a single object of one dimension only, the same limit that WriteStream
    // enforces on the data itself.
    if (saveFilter && dataCount == 1 && dims == 1) *saveFilter = "Prandel (*.ms0)|*.ms0";
    if (defaultExt) *defaultExt = ".ms0";
    return kOk;
}

// Tells a file of another kind from a faulty one: *wrongFormat becomes 1 only when ReadPrandel
// says so through wrong, while lastError_ gets the text in both cases.
HResult PrandelFileFilter::ReadStream(std::FILE* file, const char* path, std::int32_t* wrongFormat) {
    DataSet d;
    bool wrong = false;
    std::string err;
    if (!ReadPrandel(ReadAll(file), d, &wrong, &err)) {
        if (wrongFormat && wrong) *wrongFormat = 1;
        lastError_ = err;
        return kFail;
    }
    IQorObject* o = nullptr;
    const HResult hr = ToMatrix(d, path, this, nullptr, &o);
    if (Failed(hr)) return hr;
    result_ = o;
    return kOk;
}

HResult PrandelFileFilter::WriteStream(std::FILE* file, IQorObject* data) {
    DataSet d;
    if (!FromMatrix(data, d, &lastError_)) return kFail;
    // Checked again here because a caller can reach WriteFile without having asked GetFilterInfo
    // what may be saved.
    if (d.Dims() != 1) {
        lastError_ = "Prandel files hold one spectrum";
        return kFail;
    }
    const std::string text = WritePrandel(d);
    // A short count means that the memory stream could not take the whole text, which has to fail
    // the write before the target is replaced.
    return std::fwrite(text.data(), 1, text.size(), file) == text.size() ? kOk : kFail;
}

// ---- Text ------------------------------------------------------------------------------

TextFileFilter::TextFileFilter() {
    // The kernel is given the address of mode_ as a PARAM_UINT32, so the member must keep that
    // 32-bit type. Without a kernel the filter is still built, just without the parameter.
    if (auto* k = sdk::Kernel()) k->RegisterParam(this, "Mode", &mode_, PARAM_UINT32, 1);
}

HResult TextFileFilter::GetFilterInfo(const char** openFilter, const char** saveFilter,
                                      const char** defaultExt, IQorObject**, std::int32_t dataCount,
                                      std::int32_t, std::int32_t) {
    if (openFilter) *openFilter = "Text (*.txt)|*.txt";
    // Asks for a single object but, unlike the Prandel filter, sets no limit on its dimensions.
    if (saveFilter && dataCount == 1) *saveFilter = "Text (*.txt)|*.txt";
    if (defaultExt) *defaultExt = ".txt";
    return kOk;
}

// Never sets the wrong-format flag: a text that cannot be parsed is a plain failure with its
// reason in lastError_.
HResult TextFileFilter::ReadStream(std::FILE* file, const char* path, std::int32_t*) {
    DataSet d;
    if (!ReadTextTable(ReadAll(file), d, &lastError_)) return kFail;
    IQorObject* o = nullptr;
    const HResult hr = ToMatrix(d, path, this, nullptr, &o);
    if (Failed(hr)) return hr;
    result_ = o;
    return kOk;
}

HResult TextFileFilter::WriteStream(std::FILE* file, IQorObject* data) {
    DataSet d;
    if (!FromMatrix(data, d, &lastError_)) return kFail;
    // Only bit 0 of mode_ counts here: 1 and 3 pass true, 0 and 2 pass false.
    const std::string text = WriteTextTable(d, (mode_ & 1) != 0);
    return std::fwrite(text.data(), 1, text.size(), file) == text.size() ? kOk : kFail;
}

// Defined in this file because destroying options_, a unique_ptr, needs the full OptionsDialogHost
// type, which options_dialog.h brings in when the UI is built.
TextFileFilter::~TextFileFilter() = default;

// ---- option dialogs ------------------------------------------------------------------------
namespace {
// Shared by the filters that have options. The host is made on the first call and kept in the
// filter's own pointer, so later calls show the same one. It gets the address of the option bits,
// a member of the filter that owns the host. Builds without the UI answer kNotImpl.
template <class Filter>
HResult ShowOptions(Filter* self, std::unique_ptr<OptionsDialogHost>& host, int kind, std::uint32_t* bits,
                    WindowHandle parent, void** out) {
#ifdef QOR_FILTERS_WITH_UI
    if (!host)
        host = std::make_unique<OptionsDialogHost>(static_cast<OptionsDialogHost::Kind>(kind), bits, self);
    return host->Show(parent, out);
#else
    (void)self, (void)host, (void)kind, (void)bits, (void)parent, (void)out;
    return kNotImpl;
#endif
}
} // namespace

// The 1 is cast to OptionsDialogHost::Kind and the SPC filter passes 0, so both numbers must stay
// in step with that enum.
HResult TextFileFilter::Properties(WindowHandle parent, std::int32_t, void** out) {
    return ShowOptions(this, options_, 1, &mode_, parent, out);
}

// ---- SPC -------------------------------------------------------------------------------

SpcFileFilter::~SpcFileFilter() = default;

HResult SpcFileFilter::Properties(WindowHandle parent, std::int32_t, void** out) {
    return ShowOptions(this, options_, 0, &fileType_, parent, out);
}

SpcFileFilter::SpcFileFilter() {
    if (auto* k = sdk::Kernel()) k->RegisterParam(this, "FileType", &fileType_, PARAM_UINT32, 1);
}

HResult SpcFileFilter::GetFilterInfo(const char** openFilter, const char** saveFilter,
                                     const char** defaultExt, IQorObject**, std::int32_t dataCount,
                                     std::int32_t, std::int32_t kindDims) {
    if (openFilter) *openFilter = "Grams (*.spc)|*.spc";
    // A save is offered for one object of a kind with fewer than 4 dimensions; kindDims decides
    // here, not the dimension count the Prandel filter looks at.
    if (saveFilter && dataCount == 1 && kindDims < 4) *saveFilter = "Grams (*.spc)|*.spc";
    if (defaultExt) *defaultExt = ".spc";
    return kOk;
}

// Replaces the base method because ReadSpc works on the bytes, not on a stream. A file that cannot
// be read leaves *wrongFormat at 0, whereas a failure to parse it or to build its object sets it
// to 1.
HResult SpcFileFilter::ReadFile(const char* path, std::int32_t* wrongFormat, IQorObject*** dataList,
                                std::int32_t* dataCount) {
    result_ = nullptr;
    if (wrongFormat) *wrongFormat = 0;
    if (dataCount) *dataCount = 0;
    if (dataList) *dataList = &result_;
    std::string bytes;
    if (!ReadBytes(path, bytes, lastError_)) return kFail;
    DataSet d;
    if (!ReadSpc(bytes, d, &lastError_)) {
        if (wrongFormat) *wrongFormat = 1;
        return kFail;
    }
    IQorObject* o = nullptr;
    const HResult hr = ToMatrix(d, path, this, nullptr, &o);
    if (Failed(hr)) {
        if (wrongFormat) *wrongFormat = 1;
        return hr;
    }
    // Set only after ToMatrix has succeeded, so a failed read leaves the caller's list entry null.
    result_ = o;
    if (dataCount) *dataCount = 1;
    return kOk;
}

// Writes the first object only. Failures to convert or encode are left in lastError_ without a
// report to the kernel; a failed write of the file is reported by WriteAtomic.
HResult SpcFileFilter::WriteFile(const char* path, IQorObject** dataList, std::int32_t dataCount) {
    if (!path || !dataList || dataCount < 1 || !dataList[0]) return kFail;
    DataSet d;
    if (!FromMatrix(dataList[0], d, &lastError_)) return kFail;
    SpcOptions opt;
    opt.fileType = fileType_;
    const char* unit = nullptr;
    // The view unit is asked for only when bit 0x20 of fileType_ is set: 0x21 asks, 0x11 does not.
    // If none can be had, opt.viewUnit keeps its initial value.
    if ((fileType_ & 0x20) && Succeeded(sdk::Kernel()->GetViewUnit(&unit, nullptr)) && unit)
        opt.viewUnit = unit;
    // Taken from the object rather than from d, because DataDate asks for the cell as a time and
    // can fall back on the "Hist" table.
    opt.date = DataDate(dataList[0]);
    std::string bytes;
    if (!WriteSpc(d, opt, bytes, &lastError_)) return kFail;
    return WriteAtomic(this, path, bytes, lastError_);
}

// ---- native tagged format -----------------------------------------------------------------

HResult TaggedFileFilter::GetFilterInfo(const char** openFilter, const char** saveFilter,
                                        const char** defaultExt, IQorObject**, std::int32_t, std::int32_t,
                                        std::int32_t kindDims) {
    if (openFilter) *openFilter = "Veltrix (*.tsf;*.tvf)|*.tsf;*.tvf";
    // The kind alone picks the extension: one dimension gives .tsf, anything else .tvf. There is
    // no test of the object count, since WriteFile takes a whole list.
    if (saveFilter) *saveFilter = kindDims == 1 ? "Veltrix (*.tsf)|*.tsf" : "Veltrix (*.tvf)|*.tvf";
    if (defaultExt) *defaultExt = kindDims == 1 ? ".tsf" : ".tvf";
    return kOk;
}

// Reads a file that may hold several data sets, some of them children of earlier ones. The objects
// go into list_, which the caller sees through *dataList until the next read clears it.
HResult TaggedFileFilter::ReadFile(const char* path, std::int32_t* wrongFormat, IQorObject*** dataList,
                                   std::int32_t* dataCount) {
    list_.clear();
    if (wrongFormat) *wrongFormat = 0;
    if (dataCount) *dataCount = 0;
    if (dataList) *dataList = list_.data();
    std::string bytes;
    if (!ReadBytes(path, bytes, lastError_)) return kFail;
    const TaggedReadResult res = ReadTagged(bytes);
    if (res.wrongFormat) {
        if (wrongFormat) *wrongFormat = 1;
        lastError_ = res.error;
        return kFail;
    }
    std::vector<IQorObject*> made;
    for (const auto& d : res.sets) {
        // A parent is an index into the sets already made: with two made, 0 and 1 are found, while
        // -1, or 2 and above, gives an object without a parent.
        IQorObject* parent = d.parent >= 0 && static_cast<std::size_t>(d.parent) < made.size()
                                 ? made[static_cast<std::size_t>(d.parent)]
                                 : nullptr;
        IQorObject* o = nullptr;
        const HResult hr = ToMatrix(d, path, this, parent, &o);
        // made gets an entry for each set handled, even a null one, so that its positions match
        // the parent indices; list_ takes only real objects, as the caller walks it by count.
        made.push_back(o);
        if (o) list_.push_back(o);
        if (Failed(hr)) break;
    }
    // Set again because push_back may have moved the vector's storage, which would leave the
    // pointer given out at the start dangling.
    if (dataList) *dataList = list_.data();
    if (dataCount) *dataCount = static_cast<std::int32_t>(list_.size());
    if (res.errorCode) {
        // the objects before the faulty directory are kept; a file that gave nothing fails
        const std::string message = std::string(path) + ": " + res.error;
        if (list_.empty()) return Report(message);
        // Some objects were read, so the call still ends in kOk; the kernel report and lastError_
        // are how the user learns that the file was not read to its end.
        lastError_ = message;
        sdk::Kernel()->ReportError(this, 0, "%s", message.c_str(), nullptr, 0);
    }
    return kOk;
}

// Appends the objects one after another to a file image in memory. One that fails ends the whole
// write before the target is touched, so the objects before it are not saved either.
HResult TaggedFileFilter::WriteFile(const char* path, IQorObject** dataList, std::int32_t dataCount) {
    if (!path || !dataList || dataCount < 1) return kFail;
    std::string file;
    for (std::int32_t i = 0; i < dataCount; ++i) {
        DataSet d;
        std::string err;
        // The tests run left to right, so a null entry is never converted, and err holds the text
        // of the step that failed. AppendTaggedIfd gives 0 for success, and the message counts
        // objects from 1.
        if (!dataList[i] || !FromMatrix(dataList[i], d, &err) || AppendTaggedIfd(file, d, &err) != 0)
            return Report(std::string(path) + ": data object " + std::to_string(i + 1) +
                          " not written: " + err);
    }
    return WriteAtomic(this, path, file, lastError_);
}

// ---- RGB TIFF ------------------------------------------------------------------------------

HResult TiffImageFilter::GetFilterInfo(const char** openFilter, const char** saveFilter,
                                       const char** defaultExt, IQorObject** dataList, std::int32_t dataCount,
                                       std::int32_t, std::int32_t kindDims) {
    if (openFilter) *openFilter = "Images TIFF (*.tif)|*.tif;*.tiff";
    // Pictures comes last and is asked only for kinds of 2 or 3 dimensions. It must accept the
    // entire list, because WriteFile puts all the objects into one file.
    if (saveFilter && (kindDims == 2 || kindDims == 3) && Pictures(dataList, dataCount))
        *saveFilter = "Image TIFF (*.tif)|*.tif";
    if (defaultExt) *defaultExt = ".tif";
    return kOk;
}

// Converts the whole list first and then encodes it with one AppendRgbTiff call, so a bad object
// is found before any encoding starts.
HResult TiffImageFilter::WriteFile(const char* path, IQorObject** dataList, std::int32_t dataCount) {
    if (!path || !dataList || dataCount < 1) return kFail;
    std::vector<DataSet> images;
    for (std::int32_t i = 0; i < dataCount; ++i) {
        DataSet d;
        if (!dataList[i] || !FromMatrix(dataList[i], d, &lastError_)) return kFail;
        images.push_back(std::move(d));
    }
    std::string file, err;
    if (AppendRgbTiff(file, images, &err) != 0) return Report(std::string(path) + ": " + err);
    return WriteAtomic(this, path, file, lastError_);
}

// ---- pictures ------------------------------------------------------------------------------

HResult ImageFileFilter::GetFilterInfo(const char** openFilter, const char** saveFilter,
                                       const char** defaultExt, IQorObject** dataList, std::int32_t dataCount,
                                       std::int32_t, std::int32_t kindDims) {
    if (openFilter) *openFilter = "Image (*.bmp;*.jpg)|*.bmp;*.jpg";
    // Only one object fits in such a file, so the count must be 1 and Pictures looks at just that
    // one.
    if (saveFilter && dataCount == 1 && (kindDims == 2 || kindDims == 3) && Pictures(dataList, 1))
        *saveFilter = "Image (*.jpg)|*.jpg";
    if (defaultExt) *defaultExt = ".jpg";
    return kOk;
}

// Decodes a picture, makes it a data object and passes that to the scaler object if there is one,
// before the caller gets to see it.
HResult ImageFileFilter::ReadFile(const char* path, std::int32_t* wrongFormat, IQorObject*** dataList,
                                  std::int32_t* dataCount) {
    if (wrongFormat) *wrongFormat = 0;
    std::string bytes;
    if (!ReadBytes(path, bytes, lastError_)) return kFail;
    JpegInfo info;
    // The outcome is not looked at: whether the file can be read is decided by DecodePicture
    // alone, and info only goes along into PictureToDataSet.
    ReadJpegInfo(bytes, info);
    Picture pic;
    if (!DecodePicture(bytes, pic, &lastError_)) return kFail;
    IQorObject* o = nullptr;
    const HResult hr = ToMatrix(PictureToDataSet(pic, info), path, this, nullptr, &o);
    if (Failed(hr)) return hr;
    // The search runs once per filter. The flag is cleared before the lookup, so a search that
    // finds nothing is not repeated for later files, and a scaler that appears afterwards is not
    // picked up.
    if (searchScaler_) {
        searchScaler_ = false;
        IQorObject* s = nullptr;
        if (Succeeded(
                sdk::Kernel()->LookupObject("Commander.JpegScale", nullptr, nullptr, &s, nullptr, nullptr)) ||
            Succeeded(sdk::Kernel()->FindObject("Commander.JpegScale", nullptr, &s, nullptr, nullptr)))
            scaler_ = s;
    }
    // The new object's pointer travels as a Word argument. The result of Exec is ignored, so a
    // failed scaling still leaves the picture loaded.
    if (scaler_) static_cast<IQorCommander*>(scaler_)->Exec("Scale", reinterpret_cast<Word>(o), 0, 0);
    result_ = o;
    if (dataList) *dataList = &result_;
    if (dataCount) *dataCount = 1;
    return kOk;
}

// Goes from data object to DataSet, to RGB pixels, to JPEG bytes, and only then to the file. Only
// the first object is written.
HResult ImageFileFilter::WriteFile(const char* path, IQorObject** dataList, std::int32_t dataCount) {
    if (!path || !dataList || dataCount < 1 || !dataList[0]) return kFail;
    DataSet d;
    if (!FromMatrix(dataList[0], d, &lastError_)) return kFail;
    std::vector<std::uint8_t> rgb;
    int w = 0, h = 0, xd = 0, yd = 0;
    bool colour = false;
    std::string err;
    if (!ImageToRgb(d, rgb, w, h, colour, xd, yd, &err)) {
        lastError_ = err;
        return kFail;
    }
    std::string jpeg;
    // An encoder failure is reported to the kernel, whereas data that cannot be turned into pixels
    // only leaves its reason in lastError_.
    if (!WriteJpeg(rgb, w, h, colour, 100, xd, yd, jpeg, &err)) return Report("JPEG Fatal Error: " + err);
    return WriteAtomic(this, path, jpeg, lastError_);
}

} // namespace qor::filters
