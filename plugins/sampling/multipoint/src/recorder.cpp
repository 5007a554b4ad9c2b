// "Recorder.MultiPoint": visits every used point of the list inside "Process.ControlAcc" and
// keeps, names and saves a copy of each data set.
#include <cstring>

#include "dialogs.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/os/clock.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "qor/ui/message.h"

namespace qor::multipoint {

namespace {

// The results of the queries are not looked at. The array starts at zero, so an axis whose query
// writes nothing counts as 0.
std::array<double, 3> StagePosition() {
    std::array<double, 3> p{};
    const char* names[3] = {"X", "Y", "Z"};
    for (std::size_t i = 0; i < 3; ++i)
        K()->GetMotorPosition(names[i], &p[i], nullptr, nullptr, MOVE_KIND_VALUE, nullptr, nullptr, nullptr,
                              nullptr, 0, nullptr);
    return p;
}

[[nodiscard]] HResult MoveTo(const std::array<double, 3>& p) {
    return K()->MoveMotors("X", p[0], nullptr, "Y", p[1], nullptr, "Z", p[2], nullptr, 0x1041 | MOVE_HISTORY,
                           0);
}

int Box(const std::string& text, const std::string& caption, unsigned type) {
    return ui::PromptService::messageBox(nullptr, text, caption, type);
}

} // namespace

// The parameters are bound to the addresses of the settings, so writing one by name changes the
// next file name at once. The "ListName" parameter is the on/off flag; the name itself is the
// separate member listName.
HResult RecorderMultiPoint::Init() {
    list_ = FindList(true);
    if (!list_) return kFail;
    IHostKernel* k = K();
    k->RegisterParam(this, "Format", &settings.format, PARAM_STRING, 1);
    k->RegisterParam(this, "Folder", &settings.folder, PARAM_STRING, 1);
    k->RegisterParam(this, "File", &settings.file, PARAM_STRING, 1);
    k->RegisterParam(this, "DateFormat", &settings.dateFormat, PARAM_STRING, 1);
    k->RegisterParam(this, "Separator", &settings.separator, PARAM_STRING, 1);
    k->RegisterParam(this, "Counter", &settings.counter, PARAM_STRING, 1);
    k->RegisterParam(this, "Date", &settings.date, PARAM_UINT32, 1);
    k->RegisterParam(this, "ListName", &settings.listName, PARAM_UINT32, 1);
    k->RegisterParam(this, "Comment", &settings.comment, PARAM_UINT32, 1);
    k->RegisterParam(this, "Count", &settings.count, PARAM_UINT32, 1);
    return kOk;
}

// Code 0 starts a run, and any other code goes straight to the next point. Code 0 during a run
// ends that run instead of starting a second one.
HResult RecorderMultiPoint::Prepare(std::int32_t code, void*, IQorObject*, Word) {
    if (code == 0) {
        if (Active()) return Stop();
        list_ = FindList(true);
        // An empty list is turned away before the user is asked anything.
        if (!list_ || list_->list.Count() < 1) return kFail;
        if (Box("Please put the system\nin acquisition mode", "MultiPoint", ui::MB_OK | ui::MB_TASKMODAL) !=
            ui::IDOK)
            return kFail;
        // Read before the first move, because Stop returns to this position. Setting both values
        // alike also spares the move when the first point is where the stage already stands.
        start_ = last_ = StagePosition();
        CalibrateStage(13);
        index_ = -1;
    }
    return Advance();
}

// The index is raised before it is tested, which is why a run starts from -1. With points used,
// excluded, used it stops at 0, then passes 1 and stops at 2; the next call reaches 3 and ends the
// run.
HResult RecorderMultiPoint::Advance() {
    if (!list_) return Stop();
    const PointList& l = list_->list;
    do {
        ++index_;
        if (index_ >= l.Count()) return Stop();
    } while (list_->list.SetPointUse(index_, -1) == 0);
    std::array<double, 3> p{};
    l.GetPoint(index_, p.data(), nullptr);
    // A comparison of bytes, so only exactly equal coordinates save the move; two neighbouring
    // points at (300, 400, 0) are measured after one move.
    if (std::memcmp(p.data(), last_.data(), sizeof p) != 0) {
        // A point the stage did not reach (the kernel has told the user why) is not measured: the
        // run ends there.
        if (Failed(MoveTo(p))) return Stop();
        last_ = p;
    }
    return kOk;
}

// At index 1 of four points this reports status 0 with 1 of 4; when idle it reports status 2 with
// 100 of 100. The total arrives as a Word that carries the address of a 32-bit integer.
HResult RecorderMultiPoint::GetStatus(std::uint32_t* status, Word* current, Word total, const char**) {
    const bool running = Active() && list_ && list_->list.Count() > 0;
    if (status) *status = running ? 0 : 2;
    if (current) *current = static_cast<Word>(running ? index_ : 100);
    if (total) *reinterpret_cast<std::int32_t*>(total) = running ? list_->list.Count() : 100;
    return kOk;
}

HResult RecorderMultiPoint::UpdateData(std::int32_t phase, IQorObject* data, const std::int32_t*,
                                       const std::int32_t*, std::int32_t, std::uint32_t*) {
    if (phase != 3) return kOk;
    if (!list_) return Stop();
    // The copy is named before Advance, since its comment is looked up by the index of the point
    // just measured.
    if (data) DataStep(data);
    // The bounds test covers a call outside a run and a list that was shortened meanwhile.
    if (index_ >= 0 && index_ < list_->list.Count()) return Advance();
    return Stop();
}

// Answers kFail in every case, and Advance, Prepare and UpdateData pass that on as the sign that
// no further point follows.
HResult RecorderMultiPoint::Stop() {
    if (stopping_) return kFail; // the process we stop calls back
    stopping_ = true;
    // A stop the controller does not take is sent again, and told, by the kernel.
    Unheeded(K(), K()->ControlProcess(nullptr, 0), "the end of the point run");
    // The way back and the message belong to a run that has reached an index; code 12 is sent even
    // without one.
    if (Active()) {
        if (std::memcmp(last_.data(), start_.data(), sizeof last_) != 0 &&
            Succeeded(MoveTo(start_))) // refused: told by the kernel, and the stage is elsewhere
            last_ = start_;
        Box("Acquisition is finished", "MultiPoint", ui::MB_OK | ui::MB_TASKMODAL);
        index_ = -1;
    }
    CalibrateStage(12);
    stopping_ = false;
    return kFail;
}

void RecorderMultiPoint::DataStep(IQorObject* data) {
    IHostKernel* k = K();
    IQorObject* copy = nullptr;
    if (Failed(k->DuplicateObject(data, &copy, nullptr)) || !copy) return;
    // The loop ends at the first index that yields no child. Children are duplicated with the copy
    // as their parent, one level deep.
    for (std::int32_t i = 0;; ++i) {
        IQorObject* child = nullptr;
        if (Failed(k->LookupObject(nullptr, nullptr, nullptr, &child, data, &i)) || !child) break;
        IQorObject* childCopy = nullptr;
        k->DuplicateObject(child, &childCopy, copy);
    }
    const char* comment = nullptr;
    // GetPoint fills the comment for an excluded point too, although it then returns kFail, so its
    // result is not needed here.
    list_->list.GetPoint(index_, nullptr, &comment);
    // Called once for each data set, because every call moves the counter on.
    const std::string name = NextName(settings, comment ? comment : "");
    if (saveSpectra == 0) {
        k->SetObjectInfo(copy, nullptr, nullptr, nullptr, name.c_str(), nullptr, nullptr);
    } else {
        // The result is left aside: a copy that could not be saved is still shown.
        SaveData(copy, BuildSavePath(settings, listName, name, os::LocalTimeNow()));
    }
    k->ShowObject(copy);
}

// Makes the folders, picks a filter, completes the extension and writes. Each failure returns
// false, and of these a refused folder and a failed write are also told to the user.
bool RecorderMultiPoint::SaveData(IQorObject* data, std::string path) {
    IHostKernel* k = K();
    if (path.empty()) path = "c:\\-";
    if (path.size() >= 2)
        for (const std::string& prefix : FolderPrefixes(path))
            if (!os::CreateFolders(os::NativePath(prefix))) {
                Box(prefix, "Wrong folder name", ui::MB_OK | ui::MB_TASKMODAL);
                return false;
            }
    std::int32_t dims = 1;
    static_cast<IQorDataMatrix*>(data)->GetDimensions(&dims, nullptr, nullptr, 0, nullptr);
    std::vector<std::string> descriptions, origins;
    std::vector<IQorFileFilter*> filters;
    for (std::int32_t i = 0;; ++i) {
        const char* value = nullptr;
        IQorObject* o = nullptr;
        if (Failed(k->GetRegistration("FileManager", &value, i, nullptr, &o, nullptr, nullptr, nullptr)))
            break;
        const char* description = nullptr;
        if (o)
            static_cast<IQorFileFilter*>(o)->GetFilterInfo(nullptr, &description, nullptr, nullptr, 1, dims,
                                                           dims);
        // An entry without an object still adds to all three vectors, so that one index from
        // ChooseFilter fits each of them.
        filters.push_back(o ? static_cast<IQorFileFilter*>(o) : nullptr);
        descriptions.push_back(description ? description : "");
        origins.push_back(value ? value : "");
    }
    if (filters.empty()) return false;
    std::size_t chosen = ChooseFilter(descriptions, settings.format);
    IQorFileFilter* filter = filters[chosen];
    std::string origin = origins[chosen];
    const char* dataOrigin = nullptr;
    k->GetObjectInfo(data, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &dataOrigin);
    // Data that already names a file filter as its origin keeps that filter, whatever "Format"
    // says, provided the kernel can supply it.
    if (dataOrigin && os::IStartsWith(dataOrigin, "FileFilter.")) {
        IQorObject* o = nullptr;
        if (Succeeded(k->FindObject(dataOrigin, nullptr, &o, nullptr, nullptr)) && o) {
            filter = static_cast<IQorFileFilter*>(o);
            origin = dataOrigin;
        }
    }
    if (!filter) return false;
    const std::size_t slash = path.find_last_of("\\/");
    const std::size_t dot = path.find_last_of('.');
    // A dot before the last separator belongs to a folder. In C:\Data\24.05.17\Wafer7\S01 the last
    // dot is in the date, so the extension is added.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        const char* ext = nullptr;
        filter->GetFilterInfo(nullptr, nullptr, &ext, nullptr, 1, dims, dims);
        if (ext && *ext) path += (ext[0] == '.' ? "" : ".") + std::string(ext);
    }
    const std::string title = slash == std::string::npos ? path : path.substr(slash + 1);
    // Title and path are set before writing, so data whose write fails carries them too; only the
    // cleared info word below marks success.
    k->SetObjectInfo(data, nullptr, nullptr, nullptr, title.c_str(), path.c_str(), origin.c_str());
    IQorObject* list[1] = {data};
    const std::string native = os::NativePath(path);
    if (Failed(filter->WriteFile(native.c_str(), list, 1))) {
        Box("Could not write the file " + path, "MultiPoint",
            ui::MB_OK | ui::MB_ICONERROR | ui::MB_TASKMODAL);
        return false;
    }
    InfoBlock* info = nullptr;
    if (Succeeded(data->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr)) && info) info->words[0] = 0;
    return true;
}

} // namespace qor::multipoint
