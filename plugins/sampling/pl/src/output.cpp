// "MWOutput.PL": a text report of the six PL values of every point of a finished well.
#include <cstdio>

#include "dialogs.h"
#include "export.h"
#include "objects.h"
#include "qor/mapping.h"
#include "qor/os/archive.h"
#include "qor/os/clock.h"
#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "qor/ui/message.h"

namespace qor::pl {

HResult PLMultiWellOutput::Init() {
    IHostKernel* k = K();
    ReportSettings& s = settings;
    k->RegisterParam(this, "Folder", &s.folder, PARAM_STRING, 1);
    k->RegisterParam(this, "Mode", &s.mode, PARAM_UINT32, 1);
    k->RegisterParam(this, "Digits", &s.digits, PARAM_INT32, 1);
    // Use and Name are indexed by projection, not by position in the report; WriteReport goes
    // through kReportColumns to reach them.
    k->RegisterParam(this, "Use", s.use.data(), PARAM_UINT32, 6);
    k->RegisterParam(this, "Name", s.name.data(), PARAM_STRING, 6);
    k->RegisterParam(this, "Separator", s.separator.data(), PARAM_STRING, 8);
    k->RegisterParam(this, "Argument", s.argument.data(), PARAM_UINT32, 7);
    return kOk;
}

HResult PLMultiWellOutput::Serialize(os::Archive* ar) {
    if (!ar) return kFail;
    // Save and Load report trouble by throwing ArchiveError, which is turned into a result code
    // here so that it does not leave the interface call.
    try {
        if (ar->IsStoring()) {
            settings.Save(*ar);
            return kOk;
        }
        return settings.Load(*ar);
    } catch (const os::ArchiveError&) {
        return kFail;
    }
}

HResult PLMultiWellOutput::Properties(WindowHandle parent, std::int32_t mode, void**) {
    // The kind of object sits in the upper 16 bits of mode: 0x00020001 gives 2 and opens the
    // dialog, 0x00010002 gives 1 and is refused.
    if (((static_cast<std::uint32_t>(mode) >> 16) & 0xFFFF) != 2) {
        Box(nullptr, "Module works only for spectral objects", "PL", ui::MB_OK);
        return kFail;
    }
    return RunOutputSetup(*this, parent);
}

HResult PLMultiWellOutput::Export(Word mode, Word data, Word plateId, Word wellName, Word column, Word row,
                                  Word, Word index, Word) {
    // Only mode 2 is handled. In that mode data carries an object pointer, and plateId and
    // wellName carry C strings, where 0 stands for an empty text.
    if (mode != 2) return kFail;
    try {
        ReportPlace p;
        p.plateId = plateId ? reinterpret_cast<const char*>(plateId) : "";
        p.wellName = wellName ? reinterpret_cast<const char*>(wellName) : "";
        p.column = static_cast<std::int32_t>(column);
        p.row = static_cast<std::int32_t>(row);
        p.index = static_cast<std::int32_t>(index);
        const std::string name = ReportName(settings, p, os::LocalTimeNow());
        if (name.size() >= 2 && !multiwell::MakeDirectoryPath(name)) return kOk;
        WriteReport(name.c_str(), reinterpret_cast<IQorObject*>(data), p.plateId.c_str(), p.wellName.c_str());
    } catch (const std::bad_alloc&) {
    }
    return kOk;
}

HResult PLMultiWellOutput::WriteReport(const char* path, IQorObject* data, const char* plateId,
                                       const char* wellName) {
    if (!data || !path) return kOk;
    std::int32_t dims = 0;
    const std::int32_t* sizes = nullptr;
    if (Failed(Matrix(data)->GetDimensions(&dims, &sizes, nullptr, 0, nullptr)) || dims < 1 || !sizes)
        return kFail;
    // The last dimension is the spectrum and the one before it the points of a row. With sizes {3,
    // 4, 1024} n is 4, and block 6 lies at x index 6 % 4 = 2 and y index 6 / 4 = 1.
    const std::int32_t n = dims >= 2 ? sizes[dims - 2] : 1;
    const bool hasX = dims >= 2, hasY = dims >= 3;
    IQorObject* projector = nullptr;
    if (const HResult r = K()->FindObject("Projector.PL", nullptr, &projector, nullptr, nullptr);
        Failed(r) || !projector)
        return Failed(r) ? r : kFail;
    // The cast goes through IQorProjector and relies on the creator table making a PLProjector
    // under this name.
    auto* pl = static_cast<PLProjector*>(static_cast<IQorProjector*>(projector));
    std::string text = os::Format("%s-%s\r\n\r\n", plateId ? plateId : "", wellName ? wellName : "");
    text += "X\tY";
    // The same order and the same filter as in the row loop below, which keeps the headings above
    // their values.
    for (int c : kReportColumns)
        if (settings.use[static_cast<std::size_t>(c)])
            text += "\t" + settings.name[static_cast<std::size_t>(c)];
    text += "\r\n";
    std::int32_t dataId = 0;
    K()->GetObjectInfo(data, &dataId, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // No count is needed: the first block that cannot be read ends the loop.
    for (std::int64_t t = 0;; ++t) {
        const void* p = nullptr;
        std::int32_t count = 0;
        if (Failed(Matrix(data)->GetBlock(t, &p, &count, ELEM_FLOAT)) || !p) break;
        float results[kProjections] = {};
        // dataId as key lets the axis be read once for the whole well, and null maps leave the
        // pointer's maps alone. With autoSave at 1 this call also writes the projector's CSV
        // again, starting the file afresh at block 0.
        pl->Project(static_cast<const float*>(p), count, static_cast<std::int32_t>(t), data, results, dataId,
                    0, nullptr);
        // An intensity of 0 means no peak. Spectra too short for Project land here too, since it
        // leaves the zeroed results untouched.
        if (results[0] == 0) continue;
        double x = 0, y = 0;
        if (hasX) Matrix(data)->GetAxisValue(dims - 2, n > 0 ? t % n : 0, &x, 0, ELEM_DOUBLE);
        if (hasY)
            Matrix(data)->GetAxisValue(dims - 3, n > 0 ? t / n : 0, &y, 0, ELEM_DOUBLE);
        else
            y = x;
        text += FormatValue(x, settings.digits) + "\t" + FormatValue(y, settings.digits);
        for (int c : kReportColumns) {
            const auto cc = static_cast<std::size_t>(c);
            if (!settings.use[cc]) continue;
            // Each column is classed with the histogram settings of its own projection, so editing
            // a histogram changes the report as well.
            const HistogramSettings h = pl->Hist(c);
            text += "\t" + FormatValue(ClassValue(results[c], settings.mode, h.lims[0], h.lims[1], h.step),
                                       settings.digits);
        }
        text += "\r\n";
    }
    text += "\r\n\r\n";
    // The well's block is appended whole or not at all.
    os::AppendOptions options;
    options.create = true;
    // AppendToFile yields something true on an error, hence kFail on the true branch.
    return os::AppendToFile(os::NativePath(path), text, options) ? kFail : kOk;
}

} // namespace qor::pl
