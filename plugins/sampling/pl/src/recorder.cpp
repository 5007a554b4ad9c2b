// "Recorder.PL": the automated PL run over a point list inside "Process.ControlAcc".
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "dialogs.h"
#include "export.h"
#include "objects.h"
#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "qor/sdk/objects.h"
#include "qor/ui/message.h"

namespace qor::pl {

namespace {

using sdk::MotorValue;

// Walks the stage through a point list as a state machine. Start resets it, and the caller then
// polls GetStatus, which makes at most one transition a call: 0 sends the stage off, 1 waits for
// it, 2 reports status 0 until UpdateData arrives with phase 3 and sets 4. State 4 runs
// ProcessPoint, which copies the spectrum, saves, smooths and exports it; 5 and 6 lead to the next
// point or the end, 7 and 8 to the optional return to 0, 0. The measured object passes from
// UpdateData to ProcessPoint through lastId_.
std::int32_t MoveCounter() {
    Word moves = 0;
    // GetStatus reads this count directly after MoveMotors and keeps it in moveId_ as the id that
    // MoveState asks about, so no other move belongs between the two calls.
    K()->GetStatus(STATUS_CHANGE_COUNT, nullptr, &moves, nullptr);
    return static_cast<std::int32_t>(moves);
}

// A move's state: 1 on its way, 0 arrived, -1 failed (refused, not confirmed, stopped: the kernel
// has told the user why).
int MoveState(std::int32_t id) {
    std::int32_t busy = 0;
    if (Failed(K()->GetMoveStatus(id, &busy, nullptr, 0))) return -1;
    return busy != 0 ? 1 : 0;
}

// The text stays null unless GetItem sets it, and null becomes an empty string, so callers need no
// check of their own. The index picks the point for "X" and "Y"; "FileName" and "Size" are read
// with the default 0.
std::string RecorderItem(IQorObject* commander, const char* name, std::int32_t index = 0) {
    const char* text = nullptr;
    static_cast<IQorCommander*>(commander)->GetItem(index, name, &text, nullptr, 0, nullptr);
    return text ? text : "";
}

std::string Title(IQorObject* o) {
    const char* t = nullptr;
    K()->GetObjectInfo(o, nullptr, nullptr, nullptr, nullptr, &t, nullptr, nullptr);
    return t ? t : "";
}

std::string Cell(IQorObject* data, const char* instance, const char* row) {
    IQorObject* table = nullptr;
    if (Failed(K()->LookupObject("Table", instance, nullptr, &table, data, nullptr)) || !table) return "???";
    const char* v = nullptr;
    if (Failed(static_cast<IQorTable*>(table)->GetCell(row, nullptr, "Value", nullptr, &v, CELL_TEXT)) || !v)
        return "???";
    return v;
}

} // namespace

int Box(QWidget* owner, const std::string& text, const std::string& caption, unsigned type) {
    return ui::PromptService::messageBox(owner, text, caption, type);
}

// The last argument of each registration is the element count: 1 for single values, 5 for the
// three peak arrays. That 5 must agree with the array sizes and with the loop in ExportPeakTable.
HResult PLRecorder::Init() {
    IHostKernel* k = K();
    const std::uint32_t c = PARAM_CONFIG_INI;
    k->RegisterParam(this, "Expo", &expo, PARAM_DOUBLE | c, 1);
    k->RegisterParam(this, "Accum", &accum, PARAM_UINT32 | c, 1);
    k->RegisterParam(this, "WLFrom", &wlFrom, PARAM_DOUBLE | c, 1);
    k->RegisterParam(this, "WLTo", &wlTo, PARAM_DOUBLE | c, 1);
    k->RegisterParam(this, "WLStep", &wlStep, PARAM_DOUBLE | c, 1);
    k->RegisterParam(this, "Detector", &detector, PARAM_UINT32 | c, 1);
    k->RegisterParam(this, "PointListFile", &pointListFile, PARAM_STRING | c, 1);
    k->RegisterParam(this, "ReturnToCenter", &returnToCenter, PARAM_UINT32 | c, 1);
    k->RegisterParam(this, "StageInitialized", &stageInitialized, PARAM_UINT32 | PARAM_NO_INI, 1);
    k->RegisterParam(this, "PeakWL", peakWL.data(), PARAM_DOUBLE | c, 5);
    k->RegisterParam(this, "PeakTolerance", peakTolerance.data(), PARAM_DOUBLE | c, 5);
    k->RegisterParam(this, "PeakActive", peakActive.data(), PARAM_UINT32 | c, 5);
    // The folder of the run's trace file "AutomatedPLDebug.txt".
    k->RegisterParam(this, "LogFolder", &logFolder, PARAM_STRING | c, 1);
    return kOk;
}

void PLRecorder::Trace(const std::string& line) {
    // A relative folder (and the default, none) lies under the data root.
    std::string folder = os::NativePath(logFolder);
    // The parameter itself is tested here, not its converted form, so the default does not depend
    // on what NativePath makes of an empty string. The result is "logs" under the data root, as
    // the next line joins any path without a leading slash to it.
    if (logFolder.empty()) folder = "logs";
    if (folder.empty() || folder[0] != '/') folder = os::JoinPath(os::DataRoot(), folder);
    const std::string path = os::JoinPath(folder, "AutomatedPLDebug.txt");
    // The flag takes the result of the call, so a folder that could not be made is tried again at
    // the next line; once made, it is left alone until Start clears the flag.
    if (!traceFolderMade_) traceFolderMade_ = os::CreateFolders(folder);
    std::error_code ec;
    // The overload with an error code does not throw when the file is not there yet; the error
    // then simply skips the size check. A full file is renamed before the write, so the line that
    // follows starts a new one.
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (!ec && size >= kTraceLimitBytes) os::RenameFile(path, path + ".1");
    const std::error_code written = os::FileExists(path) ? os::AppendToFile(path, line + "\n", false)
                                                         : os::WriteFileAtomic(path, line + "\n", {false});
    // A folder the trace cannot be written to is said once a run, not at every line.
    if (written && !traceFailureShown_) {
        // Set before the box opens, so that a Trace call made while it is showing does not open a
        // second one.
        traceFailureShown_ = true;
        Box(nullptr,
            os::Format("The PL trace cannot be written to the log folder\n%s\nThe run goes on without it.",
                       folder.c_str()),
            "PL", ui::MB_OK | ui::MB_ICONWARNING);
    }
}

HResult PLRecorder::GetAcqParam(std::uint32_t*, std::int32_t* sizes, double* exposure, std::int32_t*) {
    // Clamping happens while the value is still unsigned, so the cast cannot overflow: 0 becomes 1
    // and 5000000 becomes 1000000.
    if (sizes) sizes[0] = static_cast<std::int32_t>(std::clamp<std::uint32_t>(accum, 1, 1000000));
    if (exposure) *exposure = expo;
    return kOk;
}

HResult PLRecorder::GetAcqRegion(std::int32_t* flags, void** regions, std::int32_t* count, double*,
                                 std::int32_t*, Word) {
    // With equal limits there is no region to give: the outputs stay as the caller set them and
    // the call still succeeds.
    if (wlFrom == wlTo) return kOk;
    double range[2] = {wlFrom, wlTo};
    // Both limits are converted in place in the local array. The step below is computed from
    // wlFrom and wlTo, so it stays in the unit of those parameters: 400 to 700 with 4 points gives
    // 300 / 3 = 100.
    K()->ConvertUnit(range, "nm", 1, 2, 0, 0, nullptr);
    double step = 0;
    // "WLStep" counts the points; one point (its default) or none gives no step.
    if (detector == 1 && wlStep != 1) step = (wlTo - wlFrom) / (wlStep - 1);
    if (!std::isfinite(step)) step = 0;
    region_ = {range[0], range[1], 100, step};
    if (flags) *flags = 0x3001;
    // The caller gets a pointer to the member, not to a local, so it stays valid after the return;
    // the next call overwrites the contents.
    if (regions) *regions = &region_;
    if (count) *count = 1;
    return kOk;
}

HResult PLRecorder::Start() {
    IQorObject *cx = nullptr, *cy = nullptr;
    std::int32_t xch = 0, ych = 0;
    K()->GetMotorPosition("X", nullptr, nullptr, nullptr, MOVE_KIND_VALUE, nullptr, &cx, &xch, nullptr, 0,
                          nullptr);
    K()->GetMotorPosition("Y", nullptr, nullptr, nullptr, MOVE_KIND_VALUE, nullptr, &cy, &ych, nullptr, 0,
                          nullptr);
    if (cy) {
        Unheeded(K(), static_cast<IQorController*>(cy)->Calibrate(xch, 1, 9),
                 "the stage's preparation; each point's move answers for itself");
        Unheeded(K(), static_cast<IQorController*>(cy)->Calibrate(ych, 1, 9),
                 "the stage's preparation; each point's move answers for itself");
    }
    index_ = 0;
    if (IQorObject* mp = FindObj("Commander.MultiPoint")) {
        // The list is loaded only when the commander holds another file, compared without regard
        // to case. The size is read after this, so that it counts the points of the new list.
        if (!os::IEquals(RecorderItem(mp, "FileName"), pointListFile)) {
            const char* name = pointListFile.c_str();
            static_cast<IQorCommander*>(mp)->OnCommand(2, &name);
        }
        count_ = os::AtoI(RecorderItem(mp, "Size"));
    }
    // An id of 0 means that nothing has been measured yet, and ProcessPoint returns at once on it.
    // Clearing the two trace flags lets each run create its folder and report a write failure
    // once.
    step_ = 0;
    last_ = nullptr;
    lastId_ = 0;
    traceFolderMade_ = false;
    traceFailureShown_ = false;
    return kOk;
}

// Status 1 is the answer while the run is busy, 0 when the stage stands at a point and the
// measurement is due, 2 when the run is over. Waiting is spread over the polls, so no call blocks
// on a stage move.
HResult PLRecorder::GetStatus(std::uint32_t* status, Word*, Word, const char**) {
    Trace(os::Format("GetStatus (%i)", step_));
    std::uint32_t s = 1;
    try {
        switch (step_) {
        case 0:
            if (IQorObject* mp = FindObj("Commander.MultiPoint")) {
                const double x = os::AtoF(RecorderItem(mp, "X", index_)),
                             y = os::AtoF(RecorderItem(mp, "Y", index_));
                // A point the stage is not sent to (the kernel has told the user why) ends the run.
                if (Failed(K()->MoveMotors("X", x, nullptr, "Y", y, nullptr, nullptr, 0, nullptr,
                                           MOVE_KIND_VALUE | MOVE_HISTORY, 0))) {
                    s = 2;
                    break;
                }
                moveId_ = MoveCounter();
                step_ = 1;
            }
            break;
        case 1:
            // Nor is a point measured that the stage was not seen to reach.
            if (const int state = MoveState(moveId_); state < 0)
                s = 2;
            else if (state == 0)
                step_ = 2;
            break;
        case 2:
            // The state is left as it is here; UpdateData moves the run on once the data are
            // complete.
            s = 0;
            break;
        case 4:
            ProcessPoint();
            // The run goes on to the next point even if ProcessPoint returned early for want of
            // data or of a copy.
            step_ = 5;
            break;
        case 5:
            step_ = 6;
            break;
        case 6:
            // The index counts from 0, so a list of 3 points is measured at 0, 1 and 2, and the
            // run turns to its end when the index is 2.
            if (index_ < count_ - 1) {
                ++index_;
                step_ = 0;
            } else {
                IQorObject* data = nullptr;
                // The object is looked up by id and not through last_, because it may have been
                // closed since and the pointer would then dangle. It can go after the last point,
                // as ProcessPoint has put each spectrum into a copy.
                if (lastId_ &&
                    Succeeded(K()->LookupObject(nullptr, nullptr, &lastId_, &data, nullptr, nullptr)) && data)
                    K()->DestroyObject(data);
                last_ = nullptr;
                lastId_ = 0;
                step_ = 7;
            }
            break;
        case 7:
            if (returnToCenter == 1) {
                if (Failed(K()->MoveMotors("X", 0, nullptr, "Y", 0, nullptr, nullptr, 0, nullptr,
                                           MOVE_KIND_VALUE | MOVE_HISTORY, 0))) {
                    s = 2; // the way back refused: told by the kernel, the run ends here
                    break;
                }
                moveId_ = MoveCounter();
                step_ = 8;
            } else {
                s = 2;
            }
            break;
        case 8:
            // Arrival and failure both end the run, since no measurement depends on this last
            // move.
            if (MoveState(moveId_) <= 0) s = 2;
            break;
        default:
            break;
        }
    } catch (const std::exception&) {
        // The exception stops here and does not reach the caller; the status keeps the value it
        // had, and the call still returns kOk.
        Box(nullptr, "GetStatus", "PLAutomationRecorder Error", ui::MB_OK | ui::MB_ICONERROR);
    }
    if (status) *status = s;
    return kOk;
}

HResult PLRecorder::UpdateData(std::int32_t phase, IQorObject* data, const std::int32_t*, const std::int32_t*,
                               std::int32_t, std::uint32_t*) {
    Trace(os::Format("UpdateData %i", phase));
    if (!data) return kOk;
    IHostKernel* k = K();
    if (phase == 0 || phase == 1) {
        std::string title = Title(data);
        // The old number is cut off before the new one is added, so a reused object does not
        // collect suffixes: "Wafer_1" at index 1 becomes "Wafer_2", and a second pass in phase 1
        // gives the same title again. A title of "_1" leaves nothing and becomes "PL_2".
        const std::size_t cut = title.find_last_of('_');
        if (cut != std::string::npos) title.resize(cut);
        if (title.empty()) title = "PL";
        title += os::Format("_%i", index_ + 1);
        k->SetObjectInfo(data, nullptr, nullptr, nullptr, title.c_str(), nullptr, nullptr);
    }
    if (phase == 0) k->ShowObject(data);
    if (phase == 1 || phase == 3) {
        k->SetActiveObject(data, 1);
        k->UpdateObject(data, 0, nullptr);
    }
    if (phase == 3) {
        last_ = data;
        // The id must be stored before the state turns to 4, because ProcessPoint finds the object
        // by this id alone.
        k->GetObjectInfo(data, &lastId_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        step_ = 4;
    }
    return kOk;
}

void PLRecorder::ProcessPoint() {
    IHostKernel* k = K();
    IQorObject* data = nullptr;
    if (!lastId_ || Failed(k->LookupObject(nullptr, nullptr, &lastId_, &data, nullptr, nullptr)) || !data)
        return;
    // Without the projector the folder stays empty and both switches stay 0: nothing is saved or
    // smoothed, but the peak table is still written.
    IQorObject* projector = FindObj("Projector.PL");
    std::string folder;
    std::uint32_t autoSave = 0, smooth = 0;
    if (projector) {
        k->GetParam(projector, "AutoSaveFolder", &folder, PARAM_STRING | PARAM_COPY_OUT, nullptr, nullptr, 0);
        k->GetParam(projector, "AutoSave", &autoSave, PARAM_UINT32 | PARAM_COPY_OUT, nullptr, nullptr, 0);
        k->GetParam(projector, "Smooth", &smooth, PARAM_UINT32 | PARAM_COPY_OUT, nullptr, nullptr, 0);
    }
    const std::string title = Title(data);
    // A title cannot move the files out of the chosen folder; without a folder the files go to
    // the data root's drive folder, never to the working folder.
    if (folder.empty()) os::CreateFolders(os::NativePath("c:\\"));
    // Folder and title are joined without a separator, so the folder has to end in one: "c:\" and
    // "Wafer_2" give "c:\Wafer_2".
    const std::string base = (folder.empty() ? std::string("c:\\") : folder) + multiwell::SafeNamePart(title);
    IQorObject* copy = nullptr;
    // Leaving here keeps the measured values, as the original is zeroed only further down, once a
    // copy exists.
    if (Failed(k->DuplicateObject(data, &copy, nullptr)) || !copy) return;
    k->SetObjectInfo(copy, nullptr, nullptr, nullptr, title.c_str(), nullptr, nullptr);
    // The children are duplicated under the copy one by one until the lookup fails.
    // ExportPeakTable reads the "Param" and "Acq" tables from the copy, so they have to be there
    // before it runs.
    for (std::int32_t i = 0;; ++i) {
        IQorObject* child = nullptr;
        if (Failed(k->LookupObject(nullptr, nullptr, nullptr, &child, data, &i)) || !child) break;
        IQorObject* c = nullptr;
        k->DuplicateObject(child, &c, copy);
    }
    IQorObject* acq = nullptr;
    if (Succeeded(k->FindObject("Table", "Acq", &acq, copy, nullptr)) && acq)
        for (const char* motor : {"X", "Y"}) {
            // The positions are those the motors report now, not the ones in the point list. They
            // are entered before the save and the export so that both contain them; "%g" keeps six
            // significant digits.
            const std::string text = os::Format("%g", MotorValue(motor));
            const char* value = text.c_str();
            static_cast<IQorTable*>(acq)->SetCell(motor, nullptr, "Value", nullptr, &value, CELL_TEXT);
        }
    const void* p = nullptr;
    std::int32_t n = 0;
    // The original is overwritten with zeros, which must come after the duplication or the
    // spectrum would be lost. The block is read only to learn its length n.
    if (Succeeded(Matrix(data)->GetBlock(0, &p, &n, ELEM_FLOAT)) && n > 0) {
        const std::vector<float> zeros(static_cast<std::size_t>(n), 0.0f);
        Matrix(data)->SetBlock(0, zeros.data(), n, 0, ELEM_FLOAT);
    }
    k->ShowObject(copy);
    // Saving comes before smoothing, so the ".qor" file holds the measured values, while the peak
    // table further down is computed from the smoothed ones if smoothing is on.
    if (autoSave == 1 && !folder.empty()) SaveByExtension(copy, (base + ".qor").c_str());
    if (smooth == 1) {
        std::int32_t copyId = 0;
        k->GetObjectInfo(copy, &copyId, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        SmoothWithFilter(copyId);
    }
    std::string csv = base;
    // Dropping the point number lets all points of a run share one table: "c:\data\Wafer_3"
    // becomes "c:\data\Wafer". An underscore counts only after the last slash, so
    // "c:\my_data\Wafer" stays whole. If only the folder is left, as with "c:\data\_3", the name
    // becomes "PL".
    const std::size_t cut = csv.find_last_of('_');
    const std::size_t slash = csv.find_last_of("\\/");
    if (cut != std::string::npos && (slash == std::string::npos || cut > slash)) csv.resize(cut);
    if (csv.empty() || (slash != std::string::npos && csv.size() == slash + 1)) csv += "PL";
    ExportPeakTable(copy, (csv + ".csv").c_str());
}

// Runs the filter on the object to its end before returning, so the caller can export the result
// directly. If the filter or the process is not available, the data stay unsmoothed and nothing is
// reported.
void SmoothWithFilter(std::int32_t id) {
    IHostKernel* k = K();
    IQorObject* filter = FindObj("Commander.Filter");
    IQorObject* treater = nullptr;
    if (!filter ||
        Failed(k->CreateObject("Process.Treater", nullptr, &treater, nullptr, nullptr, nullptr, nullptr,
                               nullptr)) ||
        !treater ||
        Failed(static_cast<IQorProcess*>(treater)->Start(0, 0, filter, static_cast<Word>(id), 0, 0)))
        return;
    // The process is stepped until it fails or asks for no further step; the bound keeps a process
    // that asks forever from hanging the run.
    for (int guard = 0; guard < 100000; ++guard) {
        std::int32_t progress = 0, again = 0, wait = 0;
        if (Failed(static_cast<IQorProcess*>(treater)->Step(0, &progress, &again, 0, &wait)) || !again) break;
    }
}

// Picks the first registered file filter whose default extension fits the path and which answers
// for the object's number of dimensions. The result is kOk also when no filter fits or the write
// fails.
HResult PLRecorder::SaveByExtension(IQorObject* data, const char* path) {
    if (!data || !path) return kOk;
    IHostKernel* k = K();
    std::int32_t dims = 1;
    Matrix(data)->GetDimensions(&dims, nullptr, nullptr, 0, nullptr);
    const std::string p = path;
    const std::size_t dot = p.find_last_of('.');
    const std::string ext = dot == std::string::npos ? "" : p.substr(dot + 1);
    for (std::int32_t i = 0;; ++i) {
        IQorObject* o = nullptr;
        if (Failed(k->GetRegistration("FileManager", nullptr, i, nullptr, &o, nullptr, nullptr, nullptr)))
            break;
        if (!o) continue;
        auto* filter = static_cast<IQorFileFilter*>(o);
        const char* def = nullptr;
        filter->GetFilterInfo(nullptr, nullptr, &def, nullptr, 1, dims, dims);
        std::string d = def ? def : "";
        // Filters may give their extension with or without the dot; "qor" and ".qor" both match a
        // path ending in ".qor".
        if (!d.empty() && d[0] == '.') d.erase(0, 1);
        if (d.empty() || !os::IEquals(d, ext)) continue;
        IQorObject* list[1] = {data};
        if (Succeeded(filter->WriteFile(os::NativePath(p).c_str(), list, 1))) {
            k->SetObjectInfo(data, nullptr, nullptr, nullptr, nullptr, p.c_str(), nullptr);
            InfoBlock* info = nullptr;
            if (Succeeded(data->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr)) && info)
                info->words[0] = info->words[1] = 0;
        }
        // Only the first matching filter is tried, even if its write failed.
        break;
    }
    return kOk;
}

// Everything is read and computed before the file is touched, so data that cannot be used leave an
// existing table unchanged.
HResult PLRecorder::ExportPeakTable(IQorObject* data, const char* csvPath) {
    if (!data || !csvPath) return kFail;
    const std::string path = os::NativePath(csvPath);
    std::vector<PeakLine> lines;
    std::string date, sample, x, y;
    double range[2] = {0, 0};
    try {
        const void* p = nullptr;
        std::int32_t n = 0;
        if (Failed(Matrix(data)->GetBlock(0, &p, &n, ELEM_FLOAT)) || !p || n < 1)
            throw std::runtime_error("data");
        const auto* v = static_cast<const float*>(p);
        std::vector<float> values(v, v + n);
        std::vector<double> axis(static_cast<std::size_t>(n));
        for (std::int32_t i = 0; i < n; ++i)
            Matrix(data)->GetAxisValue(0, i, &axis[static_cast<std::size_t>(i)], 0, ELEM_DOUBLE);
        std::int32_t dims = 1;
        Matrix(data)->GetDimensions(&dims, nullptr, nullptr, 0, nullptr);
        // For data with more than one dimension the positions just read from axis 0 are replaced
        // by those of axis -1.
        if (dims != 1)
            for (std::int32_t i = 0; i < n; ++i)
                Matrix(data)->GetAxisValue(-1, i, &axis[static_cast<std::size_t>(i)], 0, ELEM_DOUBLE);
        Matrix(data)->GetAxisRange(-1, &range[0], &range[1], 0, ELEM_DOUBLE);
        if (range[0] > range[1]) std::swap(range[0], range[1]);
        date = Cell(data, "Param", "Date");
        sample = Cell(data, "Param", "Sample");
        x = Cell(data, "Acq", "X");
        y = Cell(data, "Acq", "Y");
        bool any = false;
        for (std::size_t j = 0; j < 5; ++j) {
            if (peakActive[j] != 1) continue;
            any = true;
            // A peak at 600 with a tolerance of 10 is searched between the points nearest to 590
            // and 610. On a falling axis the first index is the larger one, hence the swap.
            std::int32_t a = NearestIndex(axis.data(), n, peakWL[j] - peakTolerance[j]);
            std::int32_t b = NearestIndex(axis.data(), n, peakWL[j] + peakTolerance[j]);
            if (a > b) std::swap(a, b);
            // The end index is exclusive. If both limits fall on the same point, a + 1 keeps that
            // one point in the search instead of an empty range.
            lines.push_back(FindPeak(values.data(), axis.data(), n, a, std::max(b, a + 1)));
        }
        if (!any) lines.push_back(FindPeak(values.data(), axis.data(), n, 0, n));
    } catch (const std::exception&) {
        Box(nullptr, "Could not export to ASCII file\nPlease select a spectrum or check your parameters.",
            "PL error", ui::MB_OK | ui::MB_ICONERROR);
        return kFail;
    }
    // The header is written only when the file is new; later points and later runs append their
    // lines below it.
    std::string text = os::FileExists(path) ? "" : kPeakTableHeader;
    for (const PeakLine& l : lines)
        text += PeakTableLine(date, range[0], range[1], sample, l, x, y);
    const std::error_code e =
        os::FileExists(path) ? os::AppendToFile(path, text, false) : os::WriteFileAtomic(path, text, {false});
    if (e) {
        Box(nullptr, "Could not export to ASCII file\nBe sure the file is not open or write protected.",
            "PL error", ui::MB_OK | ui::MB_ICONERROR);
        return kFail;
    }
    return kOk;
}

} // namespace qor::pl
