// The well mappers and the export output as kernel objects.
#include <cstdio>
#include <cstring>

#include "objects.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/dataobject/kinds.h"
#include "qor/os/archive.h"
#include "qor/os/clock.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"

namespace qor::multiwell {

// ---- mappers ----
HResult MapperBase::SetWell(void* well, std::int32_t shape) {
    // A null well keeps the sizes of the previous call while the shape below still changes.
    // Otherwise the caller must supply as many bytes as well_.size holds.
    if (well) std::memcpy(well_.size, well, sizeof well_.size);
    well_.shape = shape;
    return kOk;
}

namespace {

// Passes ownership of the list to the caller through an untyped pointer, which must really point
// to a MapPointList*. On a null out the unique_ptr still owns the list and frees it on return.
HResult HandOver(void* out, std::unique_ptr<MapPointList> list) {
    if (!out) return kFail;
    if (!list) return kFail;
    *static_cast<MapPointList**>(out) = list.release();
    return kOk;
}

// Turns archive errors and lack of memory into kFail, so that the CreatePoints methods report them
// as a result code. Exceptions of other types still pass through.
template <class F> HResult Guarded(F&& f) {
    try {
        return f();
    } catch (const os::ArchiveError&) {
        return kFail;
    } catch (const std::bad_alloc&) {
        return kFail;
    }
}

constexpr const char* kSection = "MultiWell";

} // namespace

// Uses neither settings nor the well geometry, so the result does not depend on an earlier
// SetWell.
HResult MapperPoint::CreatePoints(void* list) {
    return Guarded([&] { return HandOver(list, PointMapperList()); });
}

HResult MapperPoint::Serialize(os::Archive* ar) {
    return ar ? SerializePoint(*ar) : kFail;
}

// Settings are read from the ini store once, at construction; a later change there does not reach
// an existing object. Keys, types and counts must match WriteSettings, and the counts (4 limits, 2
// sizes) must fit the arrays.
MapperXYImage::MapperXYImage() {
    IHostKernel* k = K();
    k->ReadIni(nullptr, "MapXYImageMode", &settings.mode, PARAM_UINT32, 1, nullptr, kSection);
    k->ReadIni(nullptr, "MapXYImageLims", settings.lims, PARAM_DOUBLE, 4, nullptr, kSection);
    k->ReadIni(nullptr, "MapXYImageSizes", settings.sizes, PARAM_UINT32, 2, nullptr, kSection);
    k->ReadIni(nullptr, "MapXYImageShape", &settings.shape, PARAM_UINT32, 1, nullptr, kSection);
    k->ReadIni(nullptr, "MapXYImageRadio", &radio, PARAM_UINT32, 1, nullptr, kSection);
}

// Has to be called explicitly after a change: neither CreatePoints nor Serialize stores the
// settings in the ini section.
void MapperXYImage::WriteSettings() {
    IHostKernel* k = K();
    k->WriteIni(nullptr, "MapXYImageMode", &settings.mode, PARAM_UINT32, 1, nullptr, kSection);
    k->WriteIni(nullptr, "MapXYImageLims", settings.lims, PARAM_DOUBLE, 4, nullptr, kSection);
    k->WriteIni(nullptr, "MapXYImageSizes", settings.sizes, PARAM_UINT32, 2, nullptr, kSection);
    k->WriteIni(nullptr, "MapXYImageShape", &settings.shape, PARAM_UINT32, 1, nullptr, kSection);
    k->WriteIni(nullptr, "MapXYImageRadio", &radio, PARAM_UINT32, 1, nullptr, kSection);
}

// The list depends on the stored well geometry, so SetWell has to come first for the well in
// question.
HResult MapperXYImage::CreatePoints(void* list) {
    return Guarded([&] { return HandOver(list, XYImageList(settings, well_)); });
}

// Only settings goes through the archive; radio is kept in the ini section alone, so loading a
// file leaves it as it was.
HResult MapperXYImage::Serialize(os::Archive* ar) {
    return ar ? SerializeXYImage(*ar, settings) : kFail;
}

MapperZProfile::MapperZProfile() {
    IHostKernel* k = K();
    k->ReadIni(nullptr, "MapZProfileLims", settings.lims, PARAM_DOUBLE, 2, nullptr, kSection);
    k->ReadIni(nullptr, "MapZProfileSize", &settings.size, PARAM_UINT32, 1, nullptr, kSection);
    k->ReadIni(nullptr, "MapZProfileRadio", &radio, PARAM_UINT32, 1, nullptr, kSection);
}

void MapperZProfile::WriteSettings() {
    IHostKernel* k = K();
    k->WriteIni(nullptr, "MapZProfileLims", settings.lims, PARAM_DOUBLE, 2, nullptr, kSection);
    k->WriteIni(nullptr, "MapZProfileSize", &settings.size, PARAM_UINT32, 1, nullptr, kSection);
    k->WriteIni(nullptr, "MapZProfileRadio", &radio, PARAM_UINT32, 1, nullptr, kSection);
}

// Works from the settings alone; the geometry given to SetWell has no influence here.
HResult MapperZProfile::CreatePoints(void* list) {
    return Guarded([&] { return HandOver(list, ZProfileList(settings)); });
}

HResult MapperZProfile::Serialize(os::Archive* ar) {
    return ar ? SerializeZProfile(*ar, settings) : kFail;
}

// ---- export output ----
void OutputExport::ToParams() {
    // The same values live twice: settings is what the dialog, the name builder and the archive
    // use, while the member arrays are the storage registered with the kernel. This direction
    // publishes settings, and FromParams fetches the registered values back.
    for (std::size_t k = 0; k < 3; ++k) {
        folder_[k] = settings.folder[k];
        format_[k] = settings.format[k];
        for (std::size_t i = 0; i < kNameParts; ++i) {
            separator_[k][i] = settings.separator[k][i];
            argument_[k][i] = settings.argument[k][i];
        }
    }
}

void OutputExport::FromParams() {
    for (std::size_t k = 0; k < 3; ++k) {
        settings.folder[k] = folder_[k];
        settings.format[k] = format_[k];
        for (std::size_t i = 0; i < kNameParts; ++i) {
            settings.separator[k][i] = separator_[k][i];
            // An argument beyond the known name parts falls back to 0, so a value equal to
            // kPartCount becomes 0 while kPartCount - 1 is kept.
            settings.argument[k][i] = argument_[k][i] < kPartCount ? argument_[k][i] : 0;
        }
    }
}

HResult OutputExport::Init() {
    // The storage must hold the defaults before it is registered; the FromParams at the end then
    // takes over whatever it contains after registration.
    ToParams();
    IHostKernel* k = K();
    k->RegisterParam(this, "Folder", folder_, PARAM_STRING, 3);
    k->RegisterParam(this, "FileFormat", format_, PARAM_STRING, 3);
    for (int i = 0; i < 3; ++i) {
        const std::string sep = os::Format("Separator[%i]", i), arg = os::Format("Argument[%i]", i);
        // The kernel receives the address of the member array, so the storage must stay in place
        // as long as the parameters are registered.
        k->RegisterParam(this, sep.c_str(), separator_[i], PARAM_STRING, kNameParts);
        k->RegisterParam(this, arg.c_str(), argument_[i], PARAM_UINT32, kNameParts);
    }
    FromParams();
    return kOk;
}

HResult OutputExport::Serialize(os::Archive* ar) {
    if (!ar) return kFail;
    if (ar->IsStoring()) {
        // Registered parameters may be newer than settings, so they are fetched before saving.
        FromParams();
        return settings.Save(*ar);
    }
    const HResult r = settings.Load(*ar);
    // After a failed load the registered values stay unchanged, and the next FromParams puts them
    // back into settings.
    if (Succeeded(r)) ToParams();
    return r;
}

HResult OutputExport::Properties(WindowHandle parent, std::int32_t mode, void**) {
    // The kind sits above the low 16 bits of mode: 131072 gives kind 2 and thus settings set 1,
    // while anything below 65536 gives no kind.
    const std::int32_t kind = mode / 65536;
    if (kind < 1) return kOk; // no settings set of that kind
    current = (kind - 1) % 3;
    FromParams();
    RunExportDialog(*this, parent);
    // Without this copy the edits of the dialog would be lost, because the next FromParams
    // overwrites settings from the registered storage.
    ToParams();
    return kOk;
}

// The Word arguments carry pointers and integers: plateId and wellName are C strings, data an
// IQorObject and points a MapPointList. The caller must pass exactly these types, as the casts
// below check nothing.
HResult OutputExport::Export(Word kind, Word data, Word plateId, Word wellName, Word column, Word row,
                             Word repeat, Word counter, Word points) {
    // A kind of 0 or below names no settings: nothing is written.
    if (kind < 1 || !data) return kOk;
    try {
        FromParams();
        // Kinds count from 1 and wrap over the three settings sets: kind 1 uses set 0, kind 3 uses
        // set 2, and kind 4 uses set 0 again.
        current = static_cast<int>((kind - 1) % 3);
        ExportPoint p;
        p.plateId = plateId ? reinterpret_cast<const char*>(plateId) : "";
        p.wellName = wellName ? reinterpret_cast<const char*>(wellName) : "";
        p.column = static_cast<std::int32_t>(column);
        p.row = static_cast<std::int32_t>(row);
        p.repeat = static_cast<std::int32_t>(repeat);
        p.counter = static_cast<std::int32_t>(counter);
        p.points = reinterpret_cast<const MapPointList*>(points);
        const std::tm now = os::LocalTimeNow();
        WriteData(reinterpret_cast<IQorObject*>(data), BuildExportName(settings, current, p, now), current);
    } catch (const std::bad_alloc&) {
    }
    return kOk;
}

// Picks a filter in three steps: by the wanted format, else the first registration, and finally
// the data's own file filter, which overrides both. The data must be an IQorDataMatrix and k must
// lie in 0 to 2.
bool OutputExport::WriteData(IQorObject* data, std::string name, int k) {
    if (name.empty()) name = "c:\\-";
    if (!MakeDirectoryPath(name)) return false;
    IHostKernel* kernel = K();
    std::int32_t dims = 1;
    static_cast<IQorDataMatrix*>(data)->GetDimensions(&dims, nullptr, nullptr, 0, nullptr);
    // The filter: the registration whose description names FileFormat[k] (the first one when
    // none is named or none matches the index walk).
    IQorFileFilter* filter = nullptr;
    std::string origin;
    const std::string& wanted = settings.format[static_cast<std::size_t>(k)];
    // The index walk has no known length; the first failing GetRegistration marks its end.
    for (std::int32_t i = 0;; ++i) {
        const char* value = nullptr;
        IQorObject* object = nullptr;
        if (Failed(kernel->GetRegistration("FileManager", &value, i, nullptr, &object, nullptr, nullptr,
                                           nullptr))) {
            // With i at 0 nothing is registered and there is no first entry to fall back on.
            if (i > 0 && !filter &&
                Succeeded(kernel->GetRegistration("FileManager", &value, 0, nullptr, &object, nullptr,
                                                  nullptr, nullptr)) &&
                object) {
                filter = static_cast<IQorFileFilter*>(object);
                origin = value ? value : "";
            }
            break;
        }
        if (!object) continue;
        auto* f = static_cast<IQorFileFilter*>(object);
        // Without a wanted format the first registration that has an object wins, and its
        // description is not looked at.
        if (wanted.empty()) {
            filter = f;
            origin = value ? value : "";
            break;
        }
        const char* description = nullptr;
        if (Failed(f->GetFilterInfo(nullptr, &description, nullptr, nullptr, 1, dims, dims)) || !description)
            continue;
        std::string text = description;
        // Only the part before the first '|' counts as the format's name; without a '|' the find
        // gives npos and the whole text stays.
        text = text.substr(0, text.find('|'));
        const std::size_t star = text.find("*.");
        if ((star != std::string::npos && star > 0 && wanted == text.substr(0, star + 4)) || wanted == text) {
            filter = f;
            origin = value ? value : "";
            break;
        }
    }
    const char* dataOrigin = nullptr;
    kernel->GetObjectInfo(data, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &dataOrigin);
    // Data read from a file is written back by the filter it came from (only a file filter).
    if (dataOrigin && os::IStartsWith(dataOrigin, "FileFilter.")) {
        IQorObject* o = nullptr;
        if (Succeeded(kernel->FindObject(dataOrigin, nullptr, &o, nullptr, nullptr)) && o) {
            filter = static_cast<IQorFileFilter*>(o);
            origin = dataOrigin;
        }
    }
    if (!filter) return false;
    // The extension is asked from the final filter, after the origin may have replaced it, so that
    // file name and format agree.
    const char* ext = nullptr;
    filter->GetFilterInfo(nullptr, nullptr, &ext, nullptr, 1, dims, dims);
    name = AppendDefaultExtension(name, ext ? ext : "");
    // The title is the bare file name: "c:\data\a.dat" gives "a.dat", and a name without a
    // separator is used whole.
    const std::size_t cut = name.find_last_of("\\/");
    const std::string title = cut == std::string::npos ? name : name.substr(cut + 1);
    kernel->SetObjectInfo(data, nullptr, nullptr, nullptr, title.c_str(), name.c_str(), origin.c_str());
    IQorObject* list[1] = {data};
    // Filters get the file's place on this system (a drive letter maps into the data root).
    const std::string file = os::NativePath(name);
    if (Failed(filter->WriteFile(file.c_str(), list, 1))) return false;
    // Counted as saved only when the file was written.
    InfoBlock* info = nullptr;
    if (Succeeded(data->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr)) && info) info->words[0] = 0;
    return true;
}

} // namespace qor::multiwell
