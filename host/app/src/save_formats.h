// The formats File > Save and Save As write a document's data in: the program's own document
// format, then every format a "FileManager" filter offers for that data (in registration
// order). The typed extension picks the format when it names one; otherwise the format chosen
// in the dialog does, and its extension is added to a name that has none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qor/dataobject/kinds.h"
#include "qor/kernel/host_kernel.h"

namespace qor::app {

struct SaveFormat {
    std::string description;           // shown in the dialog: "Grams (*.spc)"
    std::vector<std::string> patterns; // extensions with their dot, the first the default
    IQorFileFilter* filter = nullptr;  // null: the document format
    std::string filterName;            // the filter's registration ("FileFilter.Grams")
    bool offered = true;               // false: the filter names the extension but cannot save this data
};

inline constexpr const char* kDocumentFormat = "Veltrix document (*.qvd)";
inline constexpr const char* kDocumentExtension = ".qvd";

// The document format first, then the filters' save formats for the data; filters that name
// an extension but do not offer to save such data follow, marked not offered (a typed
// extension still reaches them, and their refusal is reported).
std::vector<SaveFormat> SaveFormats(HostKernel& kernel, IQorObject** data, std::int32_t count);
// The dialog's filter list ("A (*.a);;B (*.b)") of the offered formats, `first` (when given)
// first and the others in their order.
std::string DialogFilters(const std::vector<SaveFormat>& formats, const SaveFormat* first = nullptr);
// The offered format whose description is `chosen`, or null.
const SaveFormat* FormatByDescription(const std::vector<SaveFormat>& formats, const std::string& chosen);
// The format whose extensions hold the extension of `path` (any case), offered ones first; null
// when none does.
const SaveFormat* FormatByExtension(const std::vector<SaveFormat>& formats, const std::string& path);
// The format of a save: the typed extension's format, else the chosen one (whose extension is
// then added to a path without one), else the document format.
const SaveFormat* ChooseFormat(const std::vector<SaveFormat>& formats, std::string& path,
                               const std::string& chosen);
// Why a save of `path` in `format` (null: none found) failed, as a sentence for the user:
// a format that cannot hold the data (TIFF, BMP and JPEG hold images), a folder that is
// missing or cannot be written; "" when neither explains it.
std::string SaveFailureReason(const SaveFormat* format, const std::string& path);
// A name for a file made of a data title: no folder separators or control characters.
std::string FileNameFromTitle(const std::string& title);

} // namespace qor::app
