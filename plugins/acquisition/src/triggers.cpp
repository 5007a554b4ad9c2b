// The trigger dispatcher and the module's triggers: manual prompts, auto-save, custom
// parameters and the point autofocus.

#include <cmath>
#include <cstdio>
#include <ctime>

#include "objects.h"
#include "qor/dataobject/kinds.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"

namespace qor::acq {

// ---- dispatcher ----------------------------------------------------------------------------------

HResult TriggerDispatcher::Start(IQorObject* recorder, std::uint32_t mode, std::int32_t* multiWindowMode,
                                 void* windowDefinitions, std::int32_t windowCount, double* minimumOverlap,
                                 std::int32_t* subPixel, std::int32_t accumulations, IQorObject* detector,
                                 void* detectorWindows) {
    // Builds list_ anew in registration order and starts each trigger as it is added. The first
    // failure ends the loop, so the triggers after it are neither started nor listed.
    list_.clear();
    const char* value = nullptr;
    for (std::int32_t i = 0; Succeeded(
             K()->GetRegistration("AcqTrigger", &value, i, nullptr, nullptr, nullptr, nullptr, nullptr));
         ++i) {
        if (!value) continue;
        IQorObject* trigger = FindObj(value);
        // The dispatcher leaves itself out; if it were registered here too, Start would call
        // itself without end.
        if (!trigger || trigger == this) continue;
        list_.push_back(trigger);
        HResult r = As<IQorTrigger>(trigger)->Start(recorder, mode, multiWindowMode, windowDefinitions,
                                                    windowCount, minimumOverlap, subPixel, accumulations,
                                                    detector, detectorWindows);
        if (Failed(r)) return r;
    }
    return kOk;
}

HResult TriggerDispatcher::Stop(Word w) {
    // Every trigger is stopped (its shutters closed) whatever the others answer; the first
    // failure is the answer.
    HResult first = kOk;
    // Walks the registrations and not list_, so a trigger that Start never reached is stopped as
    // well. A trigger's Stop must therefore cope with a run it did not begin, as AutofocusTrigger
    // does with ran_.
    const char* value = nullptr;
    for (std::int32_t i = 0; Succeeded(
             K()->GetRegistration("AcqTrigger", &value, i, nullptr, nullptr, nullptr, nullptr, nullptr));
         ++i) {
        if (!value) continue;
        IQorObject* trigger = LookupObj(value);
        if (!trigger || trigger == this) continue;
        const HResult r = As<IQorTrigger>(trigger)->Stop(w);
        if (Failed(r) && Succeeded(first)) first = r;
    }
    return first;
}

HResult TriggerDispatcher::Go(IQorObject* recorder, std::int32_t phase, std::uint32_t mode,
                              const std::int32_t* indices, const std::uint32_t* indexFlags,
                              const std::int32_t* sizes, std::int32_t indexCount, double* exposure,
                              IQorObject* detector, IQorObject* data) {
    // A copy: a trigger's Go may serve events (its questions, a waited move) that start the
    // dispatcher again, which makes its list anew.
    const std::vector<IQorObject*> list = list_;
    for (IQorObject* t : list) {
        HResult r = As<IQorTrigger>(t)->Go(recorder, phase, mode, indices, indexFlags, sizes, indexCount,
                                           exposure, detector, data);
        if (Failed(r)) return r;
    }
    // The detector hears of the phase only after each listed trigger has accepted it, and its
    // answer does not change the result.
    if (detector) As<IQorDetector>(detector)->Reserved17(phase, mode, data);
    return kOk;
}

// Asks the triggers in list order and stops at the first busy one, so the later ones are not
// polled until it is idle. That matters where polling does work: AutofocusTrigger takes the next
// step of its focus map inside GetStatus.
HResult TriggerDispatcher::GetStatus(IQorObject* recorder, std::int32_t* busy, std::int32_t* percent) {
    if (busy) *busy = 0;
    const std::vector<IQorObject*> list = list_; // as in Go
    for (IQorObject* t : list) {
        std::int32_t b = 0;
        HResult r = As<IQorTrigger>(t)->GetStatus(recorder, &b, percent);
        if (Failed(r)) return r;
        if (b) {
            if (busy) *busy = b;
            break;
        }
    }
    return kOk;
}

// ---- manual prompts ------------------------------------------------------------------------------

ManualTrigger::ManualTrigger() = default;

HResult ManualTrigger::Init() {
    K()->RegisterParam(this, "Message", message, PARAM_STRING, 2);
    K()->RegisterParam(this, "Mode", &mode, PARAM_UINT32, 1);
    return kOk;
}

HResult ManualTrigger::Start(IQorObject*, std::uint32_t runMode, std::int32_t*, void*, std::int32_t, double*,
                             std::int32_t*, std::int32_t, IQorObject*, void*) {
    if ((runMode & ACQ_RTD) || !(mode & 1)) return kOk;
    // The answer to the prompt is the result of Start, so a failure from ReportError makes the
    // dispatcher give up the start.
    return K()->ReportError(this, 0, "%s", message[0], nullptr, 2);
}

HResult ManualTrigger::Go(IQorObject*, std::int32_t phase, std::uint32_t runMode, const std::int32_t*,
                          const std::uint32_t*, const std::int32_t*, std::int32_t, double*, IQorObject*,
                          IQorObject*) {
    if (phase != QorI_TRIG_BEFORE || (runMode & ACQ_RTD) || !(mode & 2)) return kOk;
    return K()->ReportError(this, 0, "%s", message[1], nullptr, 2);
}

// ---- auto-save -----------------------------------------------------------------------------------

HResult AutoSaveTrigger::Init() {
    // file holds the folder and the stem; param holds the flags, the index of the writing filter
    // and the running counter.
    K()->RegisterParam(this, "File", file, PARAM_STRING, 2);
    K()->RegisterParam(this, "Param", param, PARAM_UINT32, 3);
    return kOk;
}

HResult AutoSaveTrigger::Go(IQorObject*, std::int32_t phase, std::uint32_t runMode, const std::int32_t*,
                            const std::uint32_t*, const std::int32_t*, std::int32_t, double*, IQorObject*,
                            IQorObject* data) {
    if (!data || phase != QorI_TRIG_LAST_DATA || (runMode & ACQ_RTD) || !(param[0] & 1)) return kOk;
    const std::tm when = LocalTimeNow();
    // The stem is one file-name component: separators in it would leave the folder.
    AutoSaveName name = BuildAutoSaveName(file[0], SafeFileComponent(file[1]), param[0], param[2], when);
    const std::string folder = os::NativePath(name.folder);
    // Without the folder nothing can be written, so the run fails even if the user accepts the
    // message; the later errors return kOk in that case.
    if (!os::CreateFolders(folder)) {
        HResult r = K()->ReportError(this, 7, nullptr, name.folder, nullptr, 2);
        return Failed(r) ? r : kFail;
    }
    // The file format: the index-th filter that can write.
    IQorFileFilter* filter = nullptr;
    std::string filterName, lastName;
    const char* value = nullptr;
    std::int32_t writers = 0;
    for (std::int32_t i = 0; Succeeded(
             K()->GetRegistration("FileManager", &value, i, nullptr, nullptr, nullptr, nullptr, nullptr));
         ++i) {
        if (!value) continue;
        lastName = value;
        IQorFileFilter* writer = WritingFilter(value);
        if (!writer) continue;
        filter = writer;
        filterName = value;
        // The count starts at 0, so param[1] = 1 takes the second writer. filter is set before the
        // test, so an index past the end leaves the last writer: with three writers, param[1] = 5
        // gives the third.
        if (writers++ == static_cast<std::int32_t>(param[1])) break;
    }
    const char* origin = nullptr;
    // Data whose origin is a file filter goes back through that filter, which takes precedence
    // over the index in param[1]. If the filter is not found, the one chosen above stays.
    if (Succeeded(K()->GetObjectInfo(data, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &origin)) &&
        origin && IStartsWith(origin, "FileFilter."))
        if (IQorObject* o = FindObj(origin)) {
            filter = As<IQorFileFilter>(o);
            filterName = origin;
        }
    if (!filter) {
        HResult r = K()->ReportError(this, 8, nullptr, lastName, nullptr, 2);
        return Failed(r) ? r : kOk;
    }
    std::string extension;
    const std::string base = os::FileNameOf(os::NativePath(name.path));
    if (base.find('.') == std::string::npos) {
        const char* ext = nullptr;
        IQorObject* list[1] = {data};
        if (Succeeded(filter->GetFilterInfo(nullptr, nullptr, &ext, list, 1, 0, 0)) && ext) extension = ext;
    }
    // Never overwrite: a taken name gets "_1", "_2", ...
    const std::string stem = os::NativePath(name.path);
    // Folders count as taken too, because a file cannot be created under the name of an existing
    // folder. An empty result is treated as no free name.
    const std::string path = FreePath(
        stem, extension, [](const std::string& p) { return os::FileExists(p) || os::FolderExists(p); });
    // A failed write is reported (OK goes on, Cancel ends the run); the data stays marked as
    // changed, so the close prompt still offers to save it.
    if (path.empty()) {
        const HResult r = K()->ReportError(this, 11, nullptr, name.path + extension, nullptr, 2);
        return Failed(r) ? r : kOk;
    }
    IQorObject* list[1] = {data};
    const HResult written = filter->WriteFile(path.c_str(), list, 1);
    // Success alone is not enough: the file must also be there, since the data is marked as saved
    // below and would no longer be offered for saving on close.
    if (Failed(written) || !os::FileExists(path)) {
        const HResult r = K()->ReportError(this, 11, nullptr, path, nullptr, 2);
        return Failed(r) ? r : kOk;
    }
    // Recovers the suffix FreePath put in: stem "/data/run" (9 characters), extension ".dat" (4)
    // and path "/data/run_2.dat" (15) leave 15 - 9 - 4 = 2 characters, "_2", and the title
    // "run_2". Without a suffix the lengths match and the title is "run".
    const std::string title =
        os::FileNameOf(stem) + (path.size() > stem.size() + extension.size()
                                    ? path.substr(stem.size(), path.size() - stem.size() - extension.size())
                                    : std::string());
    K()->SetObjectInfo(data, nullptr, nullptr, nullptr, title.c_str(), path.c_str(), filterName.c_str());
    SetChangeCounter(data, 0);
    // The counter moves on only with a written file, so no number is skipped.
    if (name.counterUsed) ++param[2];
    return kOk;
}

// ---- custom parameters ------------------------------------------------------------------------------

HResult CustomParamTrigger::Init() {
    K()->RegisterParam(this, "CustomMode", &customMode, PARAM_UINT32, 1);
    K()->RegisterParam(this, "CustomName", &customName, PARAM_STRING | PARAM_ARRAY, 1);
    K()->RegisterParam(this, "Value", &value, PARAM_STRING | PARAM_ARRAY, 1);
    K()->RegisterParam(this, "CustomCol", &customCol, PARAM_STRING | PARAM_ARRAY, 1);
    return kOk;
}

HResult CustomParamTrigger::Start(IQorObject*, std::uint32_t mode, std::int32_t*, void*, std::int32_t,
                                  double*, std::int32_t*, std::int32_t, IQorObject*, void*) {
    if (!(customMode & 1) || (mode & ACQ_RTD)) return kOk;
    return Properties(nullptr, 0, nullptr);
}

namespace {

void SetCell(IQorObject* table, const std::string& row, const char* column, const std::string& text,
             std::int32_t flags) {
    const char* t = text.c_str();
    static_cast<IQorTable*>(table)->SetCell(row.c_str(), nullptr, column, nullptr, &t, CELL_TEXT | flags);
}

std::string Number(double v) {
    // %g gives at most six significant digits, so 0.5 becomes "0.5" and 1234567 becomes
    // "1.23457e+06".
    return os::Format("%g", v);
}

} // namespace

void CustomParamTrigger::MotorRows(IQorObject* acq, IQorSpectrometer* spectrometer, const std::int32_t* sizes,
                                   IQorObject* data) {
    // Goes through the motors by index until GetMotor fails; 1024 only bounds the loop should that
    // never happen. Each readable motor gets a row under its own name, with value and unit.
    for (std::int32_t i = 0; i < 1024; ++i) {
        const char* name = nullptr;
        const char* unit = nullptr;
        double value = 0;
        if (Failed(spectrometer->GetMotor(i, &name, &value, &unit, 0))) break;
        if (!name) continue; // a motor that cannot be read
        const std::string motor = name;
        std::string unitText = unit ? unit : "";
        std::string text;
        if (IEquals(motor, "Spectro")) {
            if (sizes && sizes[3] > 1) text = "Multi";
            const char* dataUnit = nullptr;
            // The centre in the data's spectral unit, converted from the unit it was read in.
            if (data &&
                Succeeded(
                    Data(data)->GetAxis(-1, nullptr, nullptr, nullptr, nullptr, &dataUnit, 0, ELEM_DOUBLE)) &&
                dataUnit && *dataUnit && !IEquals(unitText, dataUnit)) {
                // The conversion works on a copy. Value and unit change together or not at all, so
                // a failed or infinite result leaves the original pair.
                double converted = value;
                if (!unitText.empty() &&
                    Succeeded(K()->ConvertUnit(&converted, unitText.c_str(), 1, 1, 0, 0, dataUnit)) &&
                    std::isfinite(converted)) {
                    value = converted;
                    unitText = dataUnit;
                }
            }
        } else {
            const char* positionText = nullptr;
            IQorObject* controller = nullptr;
            std::int32_t index = 0, channel = 0;
            if (Succeeded(K()->GetMotorPosition(motor.c_str(), nullptr, nullptr, &index, 0, &positionText,
                                                &controller, &channel, nullptr, 0, nullptr))) {
                if (positionText) text = positionText;
                const char* indexText = nullptr;
                if (text.empty() && controller &&
                    Succeeded(As<IQorController>(controller)->IndexToString(channel, index, &indexText)) &&
                    indexText)
                    text = indexText;
            }
        }
        // The number is the last resort, except for "Laser", where it replaces any text found.
        if (text.empty() || IEquals(motor, "Laser")) text = Number(value);
        SetCell(acq, motor, "Value", text, 0x4000);
        SetCell(acq, motor, "Unit", unitText, 0);
    }
}

HResult CustomParamTrigger::Go(IQorObject*, std::int32_t phase, std::uint32_t mode,
                               const std::int32_t* indices, const std::uint32_t*, const std::int32_t* sizes,
                               std::int32_t, double* exposure, IQorObject* detector, IQorObject* data) {
    if (!data) return kOk;
    if (!(phase == QorI_TRIG_CREATE_DATA || (phase == QorI_TRIG_UPDATE_DATA && (mode & ACQ_RTD)))) return kOk;
    const auto set = SetCell;
    const auto number = Number;
    IQorObject* paramTable = FindObj("Table", "Param", data);
    if (paramTable) {
        const char* title = nullptr;
        K()->GetObjectInfo(data, nullptr, nullptr, nullptr, nullptr, &title, nullptr, nullptr);
        set(paramTable, "Name", "Value", title ? title : "", 0);
        for (std::size_t i = 0; i < customName.size(); ++i) {
            std::string v = i < value.size() ? value[i] : std::string();
            if (IEquals(customName[i], "Date")) {
                const std::tm when = LocalTimeNow();
                char buf[41];
                // "Date" ignores the stored value. strftime returns 0 when the text does not fit
                // in buf, and the cell is then empty.
                v.assign(buf, std::strftime(buf, sizeof buf, "%c", &when));
            }
            set(paramTable, customName[i], "Value", v, 0);
        }
    }
    IQorObject* acq = nullptr;
    if (HResult r = K()->FindObject("Table", "Acq", &acq, data, nullptr); Failed(r) || !acq)
        return Failed(r) ? r : kFail;
    IQorObject* spectrometerObject = nullptr;
    if (HResult r = K()->FindObject("Spectrometer", nullptr, &spectrometerObject, nullptr, nullptr);
        Failed(r) || !spectrometerObject)
        return Failed(r) ? r : kFail;
    auto* spectrometer = As<IQorSpectrometer>(spectrometerObject);
    const char* instrument = nullptr;
    if (Succeeded(spectrometer->GetDevice("Instrument", &instrument, nullptr)) && instrument && *instrument)
        set(acq, "Instrument", "Value", instrument, 0x4000);
    set(acq, "Exposition", "Value", number(exposure ? *exposure : 0), 0x4000);
    set(acq, "Exposition", "Unit", "sec", 0);
    set(acq, "Accumulation", "Value", number(sizes ? sizes[0] : 1), 0x4000);
    // accBinning counts from 0 here, so a stored 0 is written as 1.
    if (AcquisitionCommander* c = Module().commander)
        set(acq, "Binning", "Value", number(c->accBinning[2] + 1), 0x4000);
    if (sizes && indices && sizes[1] > 1) set(acq, "AccZone", "Value", number(indices[1]), 0x4000);
    // The motors, again only when something moved since they were listed.
    std::int32_t changes = 0;
    K()->GetStatus(STATUS_CHANGE_COUNT, &changes, nullptr, nullptr);
    // New data always gets its motor rows. Later passes compare the change count: listed at 7, an
    // update still at 7 skips the reading, one at 8 repeats it. This spares a query of each motor
    // on every update.
    if (phase == QorI_TRIG_CREATE_DATA || !motorsListed_ || changes != listedChangeCount_) {
        MotorRows(acq, spectrometer, sizes, data);
        motorsListed_ = true;
        listedChangeCount_ = changes;
    }
    double width = 0;
    if (Succeeded(spectrometer->GetBandpass(&width))) {
        set(acq, "Spec. width", "Value", number(width), 0x4000);
        const char* viewUnit = nullptr;
        if (Succeeded(K()->GetViewUnit(&viewUnit, nullptr)) && viewUnit)
            set(acq, "Spec. width", "Unit", viewUnit, 0);
    }
    if (detector) {
        std::int32_t type = 1;
        std::string name;
        const char* text = nullptr;
        if (Succeeded(As<IQorDetector>(detector)->GetSensorInfo("Sensor", &text, &type)) && text) name = text;
        if (name.empty()) name = ObjectName(detector);
        if (IStartsWith(name, "Detector.")) name = name.substr(9);
        set(acq, "Detector", "Value", name, 0x4000);
        std::int32_t columns = 0;
        As<IQorDetector>(detector)->GetDetectorInfo(&columns, nullptr, nullptr, nullptr);
        set(acq, "Detector size", "Value", number(columns), 0x4000);
    }
    set(acq, "Autofocus", "Value", (mode & (ACQ_AUTOFOCUS_BEFORE | ACQ_AUTOFOCUS_EACH)) ? "On" : "Off",
        0x4000);
    if (Module().responseCorrector)
        set(acq, "VRK correction", "Value", Module().responseCorrector->Enabled() ? "On" : "Off", 0x4000);
    if (mode & ACQ_FLEETMAP) set(acq, "Fleetmap", "Value", "On", 0x4000);
    // The galvo scanner's macro spot, when one is set.
    if (IQorObject* scanner = LookupObj("Controller.Scanlab")) {
        const double* spot = nullptr;
        if (Succeeded(As<IQorController>(scanner)->GetKf(0, reinterpret_cast<Word>(&spot), 0, 0)) && spot &&
            (spot[0] > 0 || spot[1] > 0)) {
            set(acq, "MacroSpot", "Value", os::Format("%.4g x %.4g", spot[0], spot[1]), 0x4000);
            set(acq, "MacroSpot", "Unit", "µm", 0);
        }
    }
    if (phase == QorI_TRIG_CREATE_DATA)
        K()->AddHistory(nullptr, data, "Acquired", nullptr, 34, nullptr, nullptr, nullptr, 0);
    return kOk;
}

// ---- point autofocus ------------------------------------------------------------------------------

HResult AutofocusTrigger::Focus(IQorObject* recorder) {
    // Starts the autofocus move without waiting for it; GetStatus follows it through move_.
    // Without an "Autofocus" controller there is nothing to do, and the run goes on.
    IQorObject* controller = nullptr;
    if (Failed(K()->GetMotorPosition("Autofocus", nullptr, nullptr, nullptr, 0, nullptr, &controller, nullptr,
                                     nullptr, 0, nullptr)) ||
        !controller)
        return kOk;
    // Prepare(3000) is paired with Prepare(3001) on both exits below; a return added in between
    // has to send the 3001 too.
    if (recorder) As<IQorRecorder>(recorder)->Prepare(3000, nullptr, nullptr, 0);
    double shift = Module().commander ? Module().commander->autoShift : 0;
    if (Failed(K()->MoveMotor("Autofocus", shift, nullptr, MOVE_KIND_VALUE | MOVE_START_NOW, 0))) {
        HResult r = K()->ReportError(this, 0, "Set focus", nullptr, nullptr, 2);
        if (recorder) As<IQorRecorder>(recorder)->Prepare(3001, nullptr, nullptr, 0);
        return r;
    }
    // The id has to be read before another move is started. ran_ is set only after a started move,
    // so Stop sends its own move only when there was one.
    move_ = LastMoveId();
    ran_ = true;
    if (recorder) As<IQorRecorder>(recorder)->Prepare(3001, nullptr, nullptr, 0);
    return kOk;
}

HResult AutofocusTrigger::Start(IQorObject* recorder, std::uint32_t mode, std::int32_t*, void*, std::int32_t,
                                double*, std::int32_t*, std::int32_t, IQorObject*, void*) {
    mode_ = mode;
    move_ = 0;
    ran_ = false;
    recorder_ = recorder;
    // The focus map: up to four reference points chosen by the video selection's shape.
    i_ = 1, n_ = 4, mapMove_ = 0, due_ = false, firstPoint_ = true, fastLine_ = false;
    for (FocusPoint& p : points_)
        p = FocusPoint{};
    shape_ = 0;
    K()->GetParam(nullptr, "VideoMode", &shape_, PARAM_UINT32 | PARAM_COPY_OUT, nullptr, nullptr, 0);
    // Clearing the flag in mode_ switches the map off through MapActive. The test below uses the
    // argument mode, so the single focus at the start still takes place without a usable shape.
    if (shape_ < 1 || shape_ > 5) mode_ &= ~ACQ_AUTOFOCUS_BEFORE;
    if ((mode & ACQ_RTD) || !(mode & ACQ_AUTOFOCUS_BEFORE)) return kOk;
    return Focus(recorder);
}

bool AutofocusTrigger::MapActive() const {
    // The map needs an area or a line to cover and both autofocus flags. With only one flag,
    // focusing is done at the start or at each point instead.
    const MapGeometry& g = Module().map;
    const bool limits = g.xMin != g.xMax || g.yMin != g.yMax;
    return limits && (mode_ & (ACQ_AUTOFOCUS_BEFORE | ACQ_AUTOFOCUS_EACH)) ==
                         (ACQ_AUTOFOCUS_BEFORE | ACQ_AUTOFOCUS_EACH);
}

// Moves "Z" and "Piezo" to the focus of the map at (x, y).
HResult AutofocusTrigger::MoveFocus(double x, double y, std::uint32_t flags, double* zOut) {
    // Interpolates both heights from the measured points and moves the two motors in one call.
    // mapMove_ changes only on success, and GetStatus then waits for it. zOut receives the
    // interpolated Z, which is a target and not a position read back.
    double z = 0, p = 0;
    FocusMapInterpolate(points_, n_, shape_, x, y, &z, &p);
    if (zOut) *zOut = z;
    const HResult r = K()->MoveMotors("Z", z, nullptr, "Piezo", p, nullptr, nullptr, 0, nullptr, flags, 0);
    if (Succeeded(r)) mapMove_ = LastMoveId();
    return r;
}

HResult AutofocusTrigger::PointGo(IQorObject* recorder, std::int32_t phase, std::uint32_t mode) {
    if (phase != QorI_TRIG_BEFORE || (mode & ACQ_RTD)) return kOk;
    if ((mode & ACQ_AUTOFOCUS_EACH) && (mode & ACQ_NEW_POINT)) return Focus(recorder);
    return kOk;
}

HResult AutofocusTrigger::Go(IQorObject* recorder, std::int32_t phase, std::uint32_t mode,
                             const std::int32_t*, const std::uint32_t*, const std::int32_t*, std::int32_t,
                             double*, IQorObject*, IQorObject*) {
    // Without a map, each new point is focused for itself; with one, the focus is interpolated
    // from the reference points that GetStatus has measured, so no autofocus is run here.
    if (!MapActive()) {
        if (phase == QorI_TRIG_FLEET_LINE) return kOk;
        return PointGo(recorder, phase, mode);
    }
    // The first point is let through even without ACQ_NEW_POINT, or it would be measured wherever
    // the reference measurements left the focus.
    if (!firstPoint_ && !(mode & ACQ_NEW_POINT)) return kOk;
    auto position = [](const char* motor) {
        double v = 0;
        K()->GetMotorPosition(motor, &v, nullptr, nullptr, MOVE_KIND_VALUE, nullptr, nullptr, nullptr,
                              nullptr, 0, nullptr);
        return v;
    };
    // Sets the focus for the start of a line and works out how far Z changes along it. If Z is 10
    // at the start and 12 at start + fastLength, focusSlope is 2: the difference over the whole
    // line, not per unit of length.
    if (phase == QorI_TRIG_FLEET_LINE) {
        fastLine_ = true;
        double x = position("X"), y = position("Y");
        double z0 = 0, z1 = 0;
        MoveFocus(x, y, 0x1041, &z0);
        MapGeometry& g = Module().map;
        if (IEquals(g.fastAxis, "X"))
            x += g.fastLength;
        else if (IEquals(g.fastAxis, "Y"))
            y += g.fastLength;
        else {
            g.focusSlope = 0;
            return kOk;
        }
        FocusMapInterpolate(points_, n_, shape_, x, y, &z1, nullptr);
        g.focusSlope = z1 - z0;
        return kOk;
    }
    if (phase == QorI_TRIG_BEFORE) {
        // Once a line has set the focus, the single points leave it alone until the next Start
        // clears fastLine_.
        if (fastLine_) return kOk;
        firstPoint_ = false;
        MoveFocus(position("X"), position("Y"), 0x41, nullptr);
    }
    return kOk;
}

HResult AutofocusTrigger::GetStatus(IQorObject*, std::int32_t* busy, std::int32_t* percent) {
    // Each call takes at most one step and returns: wait for the autofocus, wait for a stage or
    // focus move, focus at the point reached, or record it and go to the next. The order counts,
    // as a point may be recorded only after its autofocus has ended.
    if (busy) *busy = 0;
    if (move_) {
        std::int32_t b = 0;
        // A focus move that failed fails the point: no spectrum out of focus.
        if (const HResult r = K()->GetMoveStatus(move_, &b, percent, 0); Failed(r)) {
            move_ = 0;
            return r;
        }
        if (b) {
            if (busy) *busy = 1;
            return kOk;
        }
        move_ = 0;
    }
    if (!MapActive()) return kOk;
    if (mapMove_) {
        std::int32_t b = 0;
        // A focus-map point the stage did not reach is not measured.
        if (const HResult r = K()->GetMoveStatus(mapMove_, &b, percent, 0); Failed(r)) {
            mapMove_ = 0;
            return r;
        }
        if (b) {
            if (busy) *busy = 1;
            return kOk;
        }
    }
    if (i_ > n_) return kOk; // the map is complete
    mapMove_ = 0;
    if (busy) *busy = 1;
    if (due_) {
        due_ = false;
        // The flags are added because PointGo focuses only when both are present; due_ is cleared
        // first so that each point is focused once.
        return PointGo(recorder_, QorI_TRIG_BEFORE, mode_ | ACQ_NEW_POINT | ACQ_AUTOFOCUS_EACH);
    }
    // The stage still stands at the point reached before, so its Z and Piezo go to index i_ - 1,
    // while the target worked out below fills index i_. The first pass, at i_ = 1, records the
    // starting place as point 0.
    if (i_ - 1 < 8) {
        FocusPoint& p = points_[i_ - 1];
        K()->GetMotorPosition("Z", &p.z, nullptr, nullptr, MOVE_KIND_VALUE, nullptr, nullptr, nullptr,
                              nullptr, 0, nullptr);
        K()->GetMotorPosition("Piezo", &p.p, nullptr, nullptr, MOVE_KIND_VALUE, nullptr, nullptr, nullptr,
                              nullptr, 0, nullptr);
    }
    const MapGeometry& g = Module().map;
    const FocusTarget t = FocusMapTarget(i_, &n_, shape_, g.xMin, g.xMax, g.yMin, g.yMax, g.x0, g.y0);
    due_ = t.due;
    if (i_ < 8) points_[i_].x = t.x, points_[i_].y = t.y;
    // The last target belongs to point 0: its heights were recorded at the first step, its x and y
    // only now. With n_ = 4, points 1 to 3 have been recorded by then and this move leads to the
    // place of point 0.
    if (i_ == n_) points_[0].x = t.x, points_[0].y = t.y;
    if (Succeeded(K()->MoveMotors("X", t.x, nullptr, "Y", t.y, nullptr, nullptr, 0, nullptr, 0x41, 0)))
        mapMove_ = LastMoveId();
    ++i_;
    return kOk;
}

HResult AutofocusTrigger::Stop(Word) {
    // Drops the pending move without waiting for it. The closing move is sent only if Focus
    // started one, and ran_ is cleared so a second Stop sends nothing.
    move_ = 0;
    const HResult r =
        ran_ ? K()->MoveMotor("Autofocus", 10000, nullptr, MOVE_KIND_VALUE | MOVE_START_NOW, 0) : kOk;
    ran_ = false;
    return r;
}

} // namespace qor::acq
