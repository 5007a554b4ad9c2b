/*
 * Collects the formats that a data object can be saved in and picks one from a typed path or a
 * dialog choice. SaveFormats asks the registered filters, and the dialog and lookup functions work
 * on the vector it returns. The formats they hand back are pointers into that vector, so it must
 * outlive them unchanged. SaveFailureReason then puts a failed save into words, looking at the
 * format first and at the folder second.
 */
#include "save_formats.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <unistd.h>

#include "qor/dataobject/data_matrix.h"
#include "qor/dataobject/kinds.h"
#include "qor/os/text.h"

namespace qor::app {

namespace {

// The extensions of a dialog filter "Title (*.a;*.b)|*.a;*.b": ".a", ".b" ("*" and "*.*" name
// no format).
std::vector<std::string> PatternsOf(std::string_view filter) {
    std::vector<std::string> out;
    const size_t bar = filter.find('|');
    if (bar == std::string_view::npos) return out;
    std::string_view rest = filter.substr(bar + 1);
    // Cuts at both separators, so "A|*.a|B|*.b" yields ".a" and ".b", while the plain title "B" is
    // dropped for not starting with "*.".
    while (!rest.empty()) {
        const size_t cut = rest.find_first_of(";|");
        const std::string_view p = qor::os::TrimView(rest.substr(0, cut));
        if (p.size() > 2 && p[0] == '*' && p[1] == '.' && p != "*.*") out.emplace_back(p.substr(1));
        if (cut == std::string_view::npos) break;
        rest = rest.substr(cut + 1);
    }
    return out;
}

// Only the last suffix counts, dot included: "run.tar.gz" gives ".gz", and a name such as
// ".profile" has no extension.
std::string ExtensionOf(const std::string& path) {
    const std::filesystem::path p(path);
    return p.has_extension() ? p.extension().string() : std::string();
}

bool HasPattern(const SaveFormat& f, const std::string& ext) {
    return std::any_of(f.patterns.begin(), f.patterns.end(),
                       [&](const std::string& p) { return qor::os::IEquals(p, ext); });
}

// The number of dimensions of the first data object (1 when it does not say).
std::int32_t DimsOf(IQorObject** data, std::int32_t count) {
    if (!data || count <= 0 || !data[0]) return 1;
    std::int32_t dims = 0;
    if (Failed(static_cast<IQorDataMatrix*>(data[0])->GetDimensions(&dims, nullptr, nullptr, 0, nullptr)) ||
        dims <= 0 || dims > 16)
        return 1;
    return dims;
}

} // namespace

std::vector<SaveFormat> SaveFormats(HostKernel& kernel, IQorObject** data, std::int32_t count) {
    std::vector<SaveFormat> offered, others;
    SaveFormat document;
    document.description = kDocumentFormat;
    document.patterns = {kDocumentExtension};
    offered.push_back(document);
    const std::int32_t dims = DimsOf(data, count);
    const char* value = nullptr;
    // The index runs until the kernel reports a failure. Entries that are unusable or refuse the
    // data are skipped without ending the search.
    for (std::int32_t i = 0;; ++i) {
        IQorObject* object = nullptr;
        if (Failed(kernel.GetRegistration("FileManager", &value, i, nullptr, &object, nullptr, nullptr,
                                          nullptr)))
            break;
        if (!object || !value) continue;
        auto* filter = static_cast<IQorFileFilter*>(object);
        const char* save = nullptr;
        const char* open = nullptr;
        const char* ext = nullptr;
        if (Failed(filter->GetFilterInfo(&open, &save, &ext, data, count, dims, dims))) continue;
        SaveFormat f;
        f.filter = filter;
        f.filterName = value;
        // The filter's own extension goes in first because ChooseFormat appends the front pattern
        // to a bare name. Those from the filter text follow, without repeats.
        if (ext && *ext == '.') f.patterns.emplace_back(ext);
        // The open text stands in when there is no save text, so a filter that only reads still
        // contributes its extensions, marked as not offered.
        const std::string_view shown = save ? save : open ? open : "";
        for (const std::string& p : PatternsOf(shown))
            if (!HasPattern(f, p)) f.patterns.push_back(p);
        // Without an extension, as with a filter that lists just "*.*", the format could not be
        // matched to a path or give it a suffix.
        if (f.patterns.empty()) continue;
        f.description = std::string(shown.substr(0, shown.find('|')));
        f.offered = save != nullptr && *save;
        (f.offered ? offered : others).push_back(std::move(f));
    }
    offered.insert(offered.end(), others.begin(), others.end());
    return offered;
}

std::string DialogFilters(const std::vector<SaveFormat>& formats, const SaveFormat* first) {
    std::string out = first ? first->description : std::string();
    for (const SaveFormat& f : formats) {
        // The comparison is by address: first must point into formats, as a copy of the entry
        // would be listed twice.
        if (!f.offered || &f == first) continue;
        if (!out.empty()) out += ";;";
        out += f.description;
    }
    return out;
}

const SaveFormat* FormatByDescription(const std::vector<SaveFormat>& formats, const std::string& chosen) {
    if (chosen.empty()) return nullptr;
    for (const SaveFormat& f : formats)
        if (f.offered && f.description == chosen) return &f;
    return nullptr;
}

const SaveFormat* FormatByExtension(const std::vector<SaveFormat>& formats, const std::string& path) {
    const std::string ext = ExtensionOf(path);
    if (ext.empty()) return nullptr;
    for (const SaveFormat& f : formats)
        if (f.offered && HasPattern(f, ext)) return &f;
    // The second pass reaches formats that cannot save this data, so that SaveFailureReason can
    // name them instead of reporting an unknown extension.
    for (const SaveFormat& f : formats)
        if (HasPattern(f, ext)) return &f;
    return nullptr;
}

const SaveFormat* ChooseFormat(const std::vector<SaveFormat>& formats, std::string& path,
                               const std::string& chosen) {
    // A known typed extension overrules the dialog choice, and the path then stays as typed.
    if (const SaveFormat* byName = FormatByExtension(formats, path)) return byName;
    const SaveFormat* f = FormatByDescription(formats, chosen);
    // The front entry is the document format, which SaveFormats puts there before it asks any
    // filter.
    if (!f && !formats.empty()) f = &formats.front();
    // "run" becomes "run.qvd" for the document format, but "run.xyz" with an unknown extension
    // keeps its name and is written in the chosen format.
    if (f && ExtensionOf(path).empty() && !f->patterns.empty()) path += f->patterns.front();
    return f;
}

std::string SaveFailureReason(const SaveFormat* format, const std::string& path) {
    const std::string ext = ExtensionOf(path);
    if (!format || !format->offered) {
        // Image extensions are tested before the format's own description, so a typed ".tif" gets
        // this sentence whether or not a filter was found.
        for (const char* image : {".tif", ".tiff", ".bmp", ".jpg", ".jpeg"})
            if (qor::os::IEquals(ext, image)) return "TIFF, BMP and JPEG files hold images, not this data.";
        if (format) return format->description + " cannot hold this data.";
        return "No format writes this data as " +
               (ext.empty() ? std::string("a file without extension") : ext) + ".";
    }
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) return "The folder does not exist.";
    // A bare file name has an empty parent path and is written to the current folder, hence the
    // ".".
    if (::access(folder.empty() ? "." : folder.c_str(), W_OK) != 0) return "The folder cannot be written to.";
    if (std::filesystem::is_directory(path, ec)) return "A folder has that name.";
    return {};
}

std::string FileNameFromTitle(const std::string& title) {
    std::string out;
    // The cast matters where char is signed: bytes of UTF-8 letters would be negative there, fall
    // below 0x20 and turn into underscores.
    for (const char c : title)
        out += (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) ? '_' : c;
    // Trailing dots and spaces go, so "Run 1/2. " ends up as "Run 1_2". A title of nothing but
    // dots becomes empty and falls back to "Data".
    while (!out.empty() && (out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    return out.empty() ? std::string("Data") : out;
}

} // namespace qor::app
