// "Recorder.MultiWell": the selection run and the acquisition run, well by well; the data of
// the run ("Data.MW" and the per-well objects) and its exports; "Recorder.Motors".
#include <algorithm>
#include <cmath>

#include "objects.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/os/clock.h"
#include "qor/os/text.h"
#include "qor/sdk/objects.h"
#include "qor/table.h"
#include "qor/ui/message.h"

namespace qor::multiwell {

namespace {

// Drives a spectrometer over the wells of a plate in two kinds of run and gathers the results. A
// selection run, polled through GetStatus, steps from well to well, fixes a target in each and
// adds it to the map list. An acquisition run walks that list: Advance picks the well and point,
// GetAcqParam moves the stage there, and UpdateData files the spectrum before advancing again. The
// member state says which step is due, videoFlags whether a picture is awaited or has arrived, and
// g carries what must be remembered from one well to the next. Whatever ends a run goes through
// Stop, which answers failure.
constexpr const char* kCaption = "Multiwell";

// Module-wide: the last well handled and the last set-up applied (forgotten at a restart), the
// first-autofocus mark, the saved autofocus range, the last well stored.
struct RunGlobals {
    std::int32_t lastColumn = -1, lastRow = -1;
    const AcqSetup* lastSetup = nullptr;
    bool firstAutofocus = false;
    double savedRange[2] = {0, 0};
    // Zero means that no range is held, so the next shift of the autofocus range reads the
    // controller first; restoring the range sets it back to zero.
    std::int32_t savedCount = 0;
    std::int32_t storedColumn = -1, storedRow = -1;
};
RunGlobals g;

// Asks for a motor's position with every output null except the controller and the optional index.
// Null comes back both when the call fails and when it yields no controller, so callers need a
// single test.
IQorController* ControllerOf(const char* motor, std::int32_t* index = nullptr) {
    IQorObject* c = nullptr;
    if (Failed(K()->GetMotorPosition(motor, nullptr, nullptr, nullptr, 0, nullptr, &c, index, nullptr, 0,
                                     nullptr)) ||
        !c)
        return nullptr;
    return static_cast<IQorController*>(c);
}

// Looks at one bit of the busy word. The word starts at zero, so a status call that writes nothing
// reads as no moves pending.
bool MovesPending() {
    std::int32_t busy = 0;
    K()->GetStatus(STATUS_BUSY, &busy, nullptr, nullptr);
    return busy & 2;
}

IQorDataMatrix* Matrix(IQorObject* o) {
    return static_cast<IQorDataMatrix*>(o);
}

} // namespace

// Searches the "Acq" table before "Custom" and returns the first "Well" value found. The result is
// empty if neither table has one. StoreData uses it to match a picture to its well.
std::string WellText(IQorObject* data) {
    for (const char* table : {"Acq", "Custom"}) {
        IQorObject* t = nullptr;
        if (Failed(K()->LookupObject("Table", table, nullptr, &t, data, nullptr)) || !t) continue;
        const char* text = nullptr;
        if (Succeeded(
                static_cast<IQorTable*>(t)->GetCell("Well", nullptr, "Value", nullptr, &text, CELL_TEXT)) &&
            text)
            return text;
    }
    return {};
}

RecorderMultiWell* FindRecorder(bool create) {
    IQorObject* o = nullptr;
    if (create) {
        if (Failed(K()->FindObject("Recorder.MultiWell", nullptr, &o, nullptr, nullptr))) return nullptr;
    } else if (Failed(K()->LookupObject("Recorder.MultiWell", nullptr, nullptr, &o, nullptr, nullptr))) {
        return nullptr;
    }
    return static_cast<RecorderMultiWell*>(o);
}

// Puts the "MWMapper." prefix before the bare name kept in the settings. An empty name is refused
// without a lookup, and the caller is left to tell the user, as Advance does through TellNoMapper.
IQorMapper* RunMapper(const std::string& name) {
    IQorObject* mapper = nullptr;
    const std::string object = "MWMapper." + name;
    if (!name.empty() && Succeeded(K()->FindObject(object.c_str(), nullptr, &mapper, nullptr, nullptr)) &&
        mapper)
        return static_cast<IQorMapper*>(mapper);
    return nullptr;
}

void TellNoMapper(const std::string& name) {
    const std::string text =
        name.empty() ? std::string("No mapper is chosen for the wells.\nPlease choose one under \"Mapping\".")
                     : os::Format("The mapper \"%s\" is not available.\nPlease choose one under \"Mapping\".",
                                  name.c_str());
    Box(text, kCaption, ui::MB_OK | ui::MB_ICONEXCLAMATION | ui::MB_TASKMODAL);
}

RecorderMultiWell::RecorderMultiWell() = default;
RecorderMultiWell::~RecorderMultiWell() {
    if (g.lastSetup) g.lastSetup = nullptr;
}

// ---- helpers ----
HResult RecorderMultiWell::MoveToPlatePoint(const Xyz& p) {
    MainDialog* m = Main();
    SampleMultiWell* plate = GlobalPlate(false);
    if (!m || m->stop || stopped || !plate) return kFail;
    const Xyz s = plate->plate.PlateToStage(p);
    m->MoveStageXYZ(s[0], s[1], s[2]);
    return m->stop || stopped ? kFail : kOk;
}

// The inverse of MoveToPlatePoint: reads the three axes and converts them to plate coordinates, so
// that a target picked by hand is stored in the same system as a nominal one. Without a plate the
// stage values are returned unconverted.
Xyz RecorderMultiWell::ReadPlatePoint() {
    Xyz s{0, 0, 0};
    const char* names[3] = {"X", "Y", "Z"};
    for (std::size_t i = 0; i < 3; ++i)
        K()->GetMotorPosition(names[i], &s[i], nullptr, nullptr, MOVE_KIND_VALUE, nullptr, nullptr, nullptr,
                              nullptr, 0, nullptr);
    SampleMultiWell* plate = GlobalPlate(false);
    return plate ? plate->plate.StageToPlate(s) : s;
}

// Shifts the controller's own range so that it lies around z, using the "Z" controller if there is
// no "Autofocus" one. A z of zero is the signal to write the saved range back.
void RecorderMultiWell::SetAutofocusRange(double z) {
    IQorController* c = ControllerOf("Autofocus");
    if (!c) c = ControllerOf("Z");
    if (!c) return;
    if (z == 0) {
        if (g.savedCount > 0) {
            c->SetKf(0, reinterpret_cast<Word>(g.savedRange), g.savedCount, 0);
            g.savedCount = 0;
        }
        return;
    }
    // The original range is read only once and each shift starts from it, so shifts do not add up.
    // With -20 to 20 saved, z = 150 gives 130 to 170, and a next well at 155 gives 135 to 175.
    if (g.savedCount == 0) {
        double values[2] = {0, 0};
        std::int32_t count = 2;
        if (Succeeded(c->GetKf(0, reinterpret_cast<Word>(values), reinterpret_cast<Word>(&count), 0))) {
            g.savedCount = std::clamp(count, 0, 2);
            g.savedRange[0] = values[0];
            g.savedRange[1] = values[1];
        }
    }
    double range[2] = {z + g.savedRange[0], z + g.savedRange[1]};
    c->SetKf(0, reinterpret_cast<Word>(range), 2, 0);
}

void RecorderMultiWell::ControlStage(std::int32_t code) {
    // The joystick's lock and release around a run: each point's move answers for itself.
    if (IQorController* c = ControllerOf("X"))
        Unheeded(K(), c->Calibrate(-1, 0, code), "the stage's joystick lock");
}

std::int64_t RecorderMultiWell::PointCount() const {
    return points_ ? points_->PointCount() : 0;
}

// ---- IQorRecorder ----
HResult RecorderMultiWell::Prepare(std::int32_t type, void*, IQorObject*, Word) {
    if (type > 6) return kOk;
    MainDialog* m = Main();
    SampleMultiWell* plate = GlobalPlate(false);
    if (!m || !plate) return Stop();
    // Starting values that stand for "nothing done yet": last_ is the stage position last driven
    // to, and lastCounter_ the point last set up by GetAcqParam, whose real values start at 0.
    last_ = {-1, -1, -1};
    stopped = false;
    lastCounter_ = -1;
    SampleMapList* list = FindMapList();
    if (!list) return Stop();
    std::int32_t cols = 0, rows = 0;
    const Plate& p = plate->plate;
    cols = p.Columns();
    rows = p.Rows();
    wellSize_[0] = p.wsizes[0];
    wellSize_[1] = p.wsizes[1];
    wellSize_[2] = p.wsizes[2];
    wellShape_ = p.shape;
    (void)cols;
    (void)rows;
    // The type asked for is kept apart from the one carried out. An acquisition with an empty list
    // becomes a selection run, and AskStartAcquisition later needs to know that acquisition was
    // the original wish.
    requested_ = type;
    if (type == 5 && list->list.Size() == 0) type = 1;
    state = type;
    if (type == 5) {
        column_ = row_ = -1;
        // Advance increments the index before it looks at an entry, so -1 makes entry 0 the first
        // one examined.
        list->list.current = -1;
        Box("Please put the system\nin acquisition mode", kCaption, ui::MB_OK | ui::MB_TASKMODAL);
        return Advance(true);
    }
    if (type == 1) {
        list->Reset();
        return PrepareSelection(true);
    }
    return Stop();
}

// Besides reporting, this poll drives the run: it continues the selection well by well and
// finishes the picture taken at the end of a well. The order of the tests matters, since nothing
// may go on while motors move or a picture is awaited.
HResult RecorderMultiWell::GetStatus(std::uint32_t* status, Word* progress, Word, const char**) {
    if (progress) *progress = 100;
    auto answer = [&](std::uint32_t s) {
        if (status) *status = s;
    };
    if (stopped) {
        answer(2);
        return kFail;
    }
    if (MovesPending()) {
        answer(1);
        return kOk;
    }
    MainDialog* m = Main();
    // State 2 waits for the user's choice of target, and bit 2 of videoFlags for a picture. Both
    // answer busy without calling PrepareSelection, so the same well is not opened or captured
    // twice.
    if (state == 2 || (videoFlags & 2)) {
        if (m) m->SetVideoMode(2);
        answer(1);
        return kOk;
    }
    if (state == 1 || state == 3 || state == 4) {
        if (m) m->SetVideoMode(2);
        answer(1);
        return PrepareSelection(false);
    }
    // Reached once the end-of-well picture has arrived and cleared bit 2. Advance then sets state
    // back to 5 and loads the next well. It may also end the run, so stopped is read only after it
    // returns.
    if (state == 6) {
        StopWellVideo();
        if (m) m->SetVideoMode(0);
        Advance(false);
        answer(stopped ? 2 : 0);
        return kOk;
    }
    answer(state == 5 ? 0 : 2);
    return kOk;
}

// Ends either kind of run and puts back what the run changed: the autofocus range, the autofocus
// trigger and the stage control. It returns kFail so that callers can write "return Stop()". The
// point list is released here, so points_ must not be used after this call.
HResult RecorderMultiWell::Stop() {
    stopped = true;
    MainDialog* m = Main();
    if (m) m->SetStatusText("Finishing");
    // A stop the controller does not take is sent again, and told, by the kernel.
    Unheeded(K(), K()->ControlProcess(nullptr, 0), "the end of the multi-well run");
    state = 0;
    videoFlags = 0;
    SetAutofocusRange(0);
    if (autofocus_) {
        IQorObject* t = nullptr;
        if (Succeeded(K()->FindObject("Trigger.Autofocus", nullptr, &t, nullptr, nullptr)) && t)
            static_cast<IQorTrigger*>(t)->Stop(reinterpret_cast<Word>(this));
    }
    points_.reset();
    ControlStage(12);
    if (m) m->SetStatusText(nullptr);
    return kFail;
}

HResult RecorderMultiWell::UpdateData(std::int32_t phase, IQorObject* data, const std::int32_t*,
                                      const std::int32_t*, std::int32_t, std::uint32_t*) {
    if (phase != 3) return kOk;
    if (stopped || state != 5) return kFail;
    // StoreData has to come before Advance. It files the spectrum under the present column, row,
    // point index and counter, and Advance moves these on or, at the end of the list, releases the
    // points.
    StoreData(data);
    return Advance(false);
}

// ---- selection run ----
HResult RecorderMultiWell::PrepareSelection(bool restart) {
    MainDialog* m = Main();
    if (!m) return Stop();
    SampleMultiWell* plateObject = GlobalPlate(false);
    if (!plateObject) return Stop();
    Plate& plate = plateObject->plate;
    const MainSettings& s = m->settings;
    SampleMapList* list = FindMapList(false);
    if (restart) {
        if (!list) return Stop();
        list->list.Reset();
        plate.ClearWellPositions();
        acqSetup_ = nullptr;
        if (s.customAcq) {
            IQorObject* o = nullptr;
            if (Succeeded(K()->FindObject("Sample.MWAcqSetup", nullptr, &o, nullptr, nullptr)))
                acqSetup_ = static_cast<SampleAcqSetup*>(o);
        }
        if (Failed(plate.NextWell(true))) return Stop();
        // Only the modes with a user's choice drive to the first well here. In mode 0 the nominal
        // position is taken as the target, and the stage moves later only if a picture is wanted.
        if (s.selectMode != 0) {
            Xyz p;
            plate.GetNominalPosition(p, plate.CurrentColumn(), plate.CurrentRow());
            if (Failed(MoveToPlatePoint(p))) return kFail;
            plate.ChangeWell(plate.CurrentColumn(), plate.CurrentRow(), 2);
        }
        if (s.videoDisplay)
            StartWellVideo();
        else
            videoFlags = 0;
    }
    // State 4 passes over the present well without recording it. The next one is entered as state
    // 1, so the code below treats it like any other; when no well is left the selection is over.
    if (state == 4) {
        if (Failed(plate.NextWell(false)) || !plate.Inside(plate.CurrentColumn(), plate.CurrentRow()))
            return AskStartAcquisition();
        Xyz p;
        plate.GetNominalPosition(p, plate.CurrentColumn(), plate.CurrentRow());
        if (Failed(MoveToPlatePoint(p))) return kFail;
        state = 1;
    }
    bool record = false;
    // Bit 4 says that the awaited picture has arrived. It is consumed here, and record makes this
    // pass skip the positioning and capture already done for the well, going straight to storing
    // target_.
    if (videoFlags & 4) {
        videoFlags &= ~4u;
        record = true;
    }
    if (!record && state == 1) {
        column_ = plate.CurrentColumn();
        row_ = plate.CurrentRow();
        if (!plate.Inside(column_, row_) || !list) return Stop();
        plate.GetNominalPosition(target_, column_, row_);
        // In both modes the user is asked and the run rests in state 2. Mode 1 first brings the
        // stage to the well's nominal position; mode 2 opens the selection without moving.
        if (s.selectMode == 1 || s.selectMode == 2) {
            if (s.selectMode == 1) {
                const HResult r = MoveToPlatePoint(target_);
                if (Failed(r)) return r;
                plate.ChangeWell(column_, row_, 2);
            }
            m->OpenSelection(os::Format("Please select the target for <%s> and click OK",
                                        plate.GetWellName(column_, row_).c_str()),
                             s.selectMode == 2);
            m->SetEnabled(false);
            state = 2;
            return kOk;
        }
        if (s.selectMode != 0) return Stop();
        if (s.videoCapture == 1) {
            if (Failed(MoveToPlatePoint(target_))) return kFail;
            plate.ChangeWell(column_, row_, 2);
            CaptureVideo();
        }
    }
    // State 3 takes the target from where the stage stands now, not from the nominal position.
    // Going back to state 1 lets the recording below run, at once or after the picture has come.
    if (!record && state == 3) {
        state = 1;
        target_ = ReadPlatePoint();
        if (s.videoCapture == 1) CaptureVideo();
    }
    // A capture has just been requested, so the well is recorded on a later call, when
    // StoreVideoImage has exchanged bit 2 for bit 4. If no video supporter was found, bit 2 is not
    // set and recording goes on without a picture.
    if (!record && (videoFlags & 2)) return kOk;
    if (state != 1) return kOk;
    // Recording the point.
    const bool custom = s.customMap && !s.mapperName.empty();
    if (custom) CaptureMemo(memo_, "MWMapper." + s.mapperName);
    if (acqSetup_) acqSetup_->Capture();
    if (!list) return Stop();
    const double xyz[3] = {target_[0], target_[1], target_[2]};
    list->list.AddPoint(column_, row_, xyz, s.customMap ? &memo_ : nullptr,
                        acqSetup_ ? &acqSetup_->setup : nullptr);
    m->RefreshListWindow();
    // The call receives pointers, so it is given copies; whatever it writes through them leaves
    // column_ and row_ unchanged.
    std::int32_t c = column_, r = row_;
    plate.StoreWellPosition(target_, &c, &r, true);
    // In mode 2 the plate is not stepped on. State stays 1, so the next poll opens the selection
    // again for whichever well is then current.
    if (s.selectMode == 2) return kOk;
    if (Failed(plate.NextWell(false))) return AskStartAcquisition();
    return kOk;
}

// Ends the selection before asking, so that a new start does not meet a run still in progress.
// requested_ survives Stop and decides the start code. The answer is kFail even if the user
// agrees, because this run is over either way.
HResult RecorderMultiWell::AskStartAcquisition() {
    Stop();
    if (AskYes("Start Raman acquisition", kCaption)) {
        if (MainDialog* m = Main()) m->RequestStart(requested_ == 5 ? 21 : 5);
    }
    return kFail;
}

// ---- acquisition run ----
HResult RecorderMultiWell::Advance(bool restart) {
    SampleMapList* list = FindMapList(false);
    SampleMultiWell* plateObject = GlobalPlate(false);
    MainDialog* m = Main();
    if (stopped) return kFail;
    if (!list || !plateObject || !m) return Stop();
    MainSettings& s = m->settings;
    Plate& plate = plateObject->plate;
    if (restart) {
        ControlStage(13);
        autofocusOffset_ = 0;
        autofocus_ = false;
        counter_ = -1;
        pointIndex_ = -1;
        wellPoints_ = 0;
        g.lastColumn = g.lastRow = -1;
        g.lastSetup = nullptr;
        repeat_ = 0;
        dataId_ = wellDataId_ = 0;
        pendingImages_.clear();
    } else if (s.videoCapture == 2 && points_ && pointIndex_ + 1 >= wellPoints_) {
        if (state == 5) {
            if (stopped) return kFail;
            Xyz t = plate.PlateToStage(target_);
            if (autofocus_) t[2] += autofocusOffset_;
            if (t != last_) {
                m->MoveStageXYZ(t[0], t[1], t[2]);
                last_ = t;
            }
            if (stopped || m->stop) return kFail;
            CaptureVideo();
            state = 6;
            return kOk;
        }
        state = 5;
    }
    if (!restart && points_) {
        // counter_ runs through the whole run while pointIndex_ starts anew in each well. With
        // three points per well, the first well has counters 0 to 2 and the second 3 to 5. The
        // step past the last point does not count.
        ++pointIndex_;
        if (pointIndex_ < wellPoints_) {
            ++counter_;
            return kOk;
        }
    }
    // The next enabled entry.
    MapList& l = list->list;
    const StateMemo* memo = nullptr;
    const AcqSetup* setup = nullptr;
    double xyz[3] = {0, 0, 0};
    for (;;) {
        ++l.current;
        if (l.current >= l.Size()) {
            Stop();
            if (AskYes("Acquisition is finished\nUnload the plate?", kCaption)) m->UnloadPlate();
            return kFail;
        }
        // Entries for which this call answers false are passed over; the loop ends at the first
        // usable one or at the end of the list.
        if (l.SetUse(l.current, -1)) break;
    }
    if (Failed(l.GetPoint(l.current, &column_, &row_, xyz, &memo, &setup))) {
        Stop();
        if (AskYes("Acquisition is finished\nUnload the plate?", kCaption)) m->UnloadPlate();
        return kFail;
    }
    target_ = {xyz[0], xyz[1], xyz[2]};
    if (s.customMap && memo) {
        std::string name;
        // "MWMapper." has nine characters, so the length test demands a name after it:
        // "MWMapper.Grid" yields "Grid". The setting is replaced before RunMapper reads it, so
        // each entry can bring its own mapper.
        if (Succeeded(RestoreMemo(*memo, name)) && name.size() > 9 && os::IStartsWith(name, "MWMapper."))
            s.mapperName = name.substr(9);
    }
    IQorMapper* mapper = RunMapper(s.mapperName);
    if (!mapper) {
        Stop();
        TellNoMapper(s.mapperName);
        return kFail;
    }
    std::unique_ptr<MapPointList> fresh;
    // The mapper must know the well's size and shape before it is asked for points. The list it
    // hands out is owned here from then on, replacing the previous well's list.
    mapper->SetWell(wellSize_, wellShape_);
    MapPointList* created = nullptr;
    if (Succeeded(mapper->CreatePoints(&created)) && created) fresh.reset(created);
    if (!fresh) return Stop();
    points_ = std::move(fresh);
    wellPoints_ = PointCount();
    // Set-ups are compared by address, so consecutive entries sharing one do not restore it again.
    // An entry without a set-up restores nothing but is still remembered, so the same set-up is
    // applied afresh if it returns after that.
    if (s.customAcq && setup != g.lastSetup) {
        if (setup) RestoreSetup(*setup, 2);
        g.lastSetup = setup;
    }
    pointIndex_ = -1;
    // Counts consecutive entries on the same well, for the exports. The well order A, A, B, A
    // gives 0, 1, 0, 0.
    if (column_ == g.lastColumn && row_ == g.lastRow) {
        ++repeat_;
    } else {
        repeat_ = 0;
        g.lastColumn = column_;
        g.lastRow = row_;
    }
    (void)plate;
    return Advance(false);
}

// Brings the stage to the present point before the exposure. In any other active state it only
// adjusts the flags. In state 5, bit 0x100 in the caller's flags switches autofocus on until the
// next restart, and bits 0x300 are cleared for the caller.
HResult RecorderMultiWell::GetAcqParam(std::uint32_t* flags, std::int32_t*, double*, std::int32_t*) {
    if (stopped || state == 0) return kFail;
    if (state != 5) {
        if (flags) *flags = (*flags & ~0x300u) | 0x400020u;
        return kOk;
    }
    if (!autofocus_ && flags && (*flags & 0x100)) {
        autofocus_ = true;
        g.firstAutofocus = true;
    }
    if (flags) *flags &= ~0x300u;
    // Several calls can come for one point. Only the first with a new counter does the moves and
    // the autofocus; later ones return at once.
    if (counter_ == lastCounter_) return kOk;
    lastCounter_ = counter_;
    MainDialog* m = Main();
    SampleMultiWell* plateObject = GlobalPlate(false);
    if (!m || !plateObject) return Stop();
    Plate& plate = plateObject->plate;
    // Focusing is done once per well, at its first point. The stage goes to the well's target in X
    // and Y, and the search range is laid around the expected height before the trigger runs.
    if (autofocus_ && pointIndex_ == 0) {
        const Xyz t = plate.PlateToStage(target_);
        if (stopped || m->stop) return kFail;
        m->MoveStageXY(t[0], t[1]);
        if (stopped || m->stop) return kFail;
        const double z = t[2];
        SetAutofocusRange(z);
        m->SetVideoMode(0);
        m->SetStatusText("Autofocus");
        IQorObject* spectrometer = nullptr;
        IQorObject* trigger = nullptr;
        IQorObject* detector = nullptr; // the trigger asks the spectrometer for its detector itself
        K()->LookupObject("Spectrometer", nullptr, nullptr, &spectrometer, nullptr, nullptr);
        if (spectrometer &&
            Succeeded(K()->FindObject("Trigger.Autofocus", nullptr, &trigger, nullptr, nullptr)) && trigger) {
            std::uint32_t f = flags ? (*flags | 0x300u) : 0x300u;
            auto* tr = static_cast<IQorTrigger*>(trigger);
            // The trigger is started once after autofocus is switched on and uses Go for later
            // wells. The mark is cleared before the call, so Start is not repeated.
            if (g.firstAutofocus) {
                g.firstAutofocus = false;
                if (plate.nref > 0 && plate.zref != 0) m->MoveStageZ(z);
                tr->Start(this, f, nullptr, nullptr, 0, nullptr, nullptr, 0, detector, nullptr);
            } else {
                tr->Go(this, 0, f, nullptr, nullptr, nullptr, 0, nullptr, detector, nullptr);
            }
            // The focus moves the trigger queued: one refused (the kernel has told the user why) ends
            // the run, no well is measured out of focus.
            if (Failed(K()->MoveMotor(nullptr, 0, nullptr, MOVE_START_NOW, 0)) ||
                Failed(K()->MoveMotors(nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr,
                                       MOVE_START_NOW, 0)))
                return Stop();
            if (flags) *flags &= ~0x300u;
        }
        double zNow = 0;
        K()->GetMotorPosition("Z", &zNow, nullptr, nullptr, MOVE_KIND_VALUE, nullptr, nullptr, nullptr,
                              nullptr, 0, nullptr);
        // The difference between the height found and the one expected serves all points of the
        // well. If 100 was expected and the focus lies at 103.5, the offset is 3.5 and is added to
        // each point's Z below.
        autofocusOffset_ = zNow - z;
    }
    if (stopped) return Stop();
    const std::int64_t count = PointCount();
    if (count < 1) return Stop();
    if (pointIndex_ < 0 || pointIndex_ >= count) return kFail;
    // The point: the well target plus the offsets of the axes (the last axis fastest).
    Xyz p = target_;
    AddPointOffsets(*points_, pointIndex_, p.data());
    Xyz st = plate.PlateToStage(p);
    if (autofocus_) st[2] += autofocusOffset_;
    // Axes already in place are not driven again. X and Y go first and Z follows, so the height is
    // set at the new place. last_ is updated only after the stop test, so an interrupted move does
    // not count as done.
    if (st[0] != last_[0] || st[1] != last_[1]) {
        m->MoveStageXY(st[0], st[1]);
        if (stopped || m->stop) return kFail;
        if (last_[2] != st[2]) m->MoveStageZ(st[2]);
    } else if (st[2] != last_[2]) {
        m->MoveStageZ(st[2]);
    }
    if (stopped || m->stop) return kFail;
    last_ = st;
    m->SetVideoMode(0);
    m->SetStatusText("Exposition");
    return kOk;
}

// ---- data ----
void RecorderMultiWell::WriteTableEntries(IQorObject* data, const char* preferred) {
    IQorObject* table = nullptr;
    if (Failed(K()->FindObject("Table", preferred, &table, data, nullptr)) || !table) {
        if (Failed(K()->FindObject("Table", "Acq", &table, data, nullptr)) || !table) return;
    }
    SampleMultiWell* plate = GlobalPlate(false);
    const std::string xyz = os::Format("%g, %g, %g", target_[0], target_[1], target_[2]);
    const std::string well =
        os::Format("%s (%i,%i)", plate ? plate->plate.GetWellName(column_, row_).c_str() : "", column_, row_);
    auto* t = static_cast<IQorTable*>(table);
    const char* v1 = xyz.c_str();
    const char* v2 = well.c_str();
    t->SetCell("XYZ", nullptr, "Value", nullptr, &v1, CELL_TEXT);
    t->SetCell("Well", nullptr, "Value", nullptr, &v2, CELL_TEXT);
}

// Runs the output slots set to the given mode: StoreData passes 1 for each record and 2 for a
// finished well, and pictures pass 3. A slot with no name or no available output is skipped and
// does not hinder the others.
void RecorderMultiWell::ExportSlots(std::uint32_t mode, IQorObject* data) {
    MainDialog* m = Main();
    if (!m) return;
    SampleMultiWell* plate = GlobalPlate(false);
    const std::string well = plate ? plate->plate.GetWellName(column_, row_) : std::string();
    for (std::size_t i = 0; i < 3; ++i) {
        if (m->settings.outputMode[i] != mode || m->settings.outputName[i].empty()) continue;
        const std::string name = "MWOutput." + m->settings.outputName[i];
        IQorObject* o = nullptr;
        if (Failed(K()->FindObject(name.c_str(), nullptr, &o, nullptr, nullptr)) || !o) continue;
        static_cast<IQorOutput*>(o)->Export(mode, reinterpret_cast<Word>(data),
                                            reinterpret_cast<Word>(m->plateId.c_str()),
                                            reinterpret_cast<Word>(well.c_str()), column_, row_, repeat_,
                                            counter_, reinterpret_cast<Word>(points_.get()));
    }
}

// Files one spectrum twice: averaged into its well's place in "Data.MW", and singly in the
// per-well object. The spectrum's length is taken from the record's last dimension.
HResult RecorderMultiWell::StoreData(IQorObject* record) {
    MainDialog* m = Main();
    SampleMultiWell* plateObject = GlobalPlate(false);
    if (!m || !plateObject || !points_ || !record) return kFail;
    Plate& plate = plateObject->plate;
    IHostKernel* k = K();
    auto* rec = Matrix(record);
    std::int32_t recDims = 0;
    const std::int32_t* recSizes = nullptr;
    if (Failed(rec->GetDimensions(&recDims, &recSizes, nullptr, 0, nullptr)) || recDims < 1 || !recSizes)
        return kFail;
    const std::int32_t length = recSizes[recDims - 1];
    IQorObject* data = nullptr;
    // The data is created at the first point of the run, and again if the object with the kept id
    // no longer exists. The counts in accumulation_ start at zero with it, since the new matrix
    // holds no earlier mean.
    if (counter_ == 0 || !sdk::ObjectById(dataId_)) {
        HResult r =
            k->CreateObject("DataMatrix", "Data.MW", &data, nullptr, &dataId_, nullptr, nullptr, nullptr);
        if (Failed(r) || !data) return Failed(r) ? r : kFail;
        const std::int32_t sizes[3] = {plate.Rows(), plate.Columns(), length};
        Matrix(data)->SetDimensions(3, sizes, ELEM_FLOAT, -1);
        const void* axis = nullptr;
        std::int32_t n = 0;
        const char *title = nullptr, *name = nullptr, *unit = nullptr;
        if (Succeeded(rec->GetAxis(recDims - 1, &axis, &n, &title, &name, &unit, 0, ELEM_FLOAT))) {
            // A full list of axis values is copied only if it matches the spectrum's length.
            // Otherwise the titles and unit are set and the axis is described by its first and
            // last value.
            if (axis && n == length) {
                Matrix(data)->SetAxis(2, axis, n, title, name, unit, 0, ELEM_FLOAT);
            } else {
                float first = 0, lastv = 0;
                Matrix(data)->SetAxis(2, nullptr, 0, title, name, unit, 0, ELEM_FLOAT);
                if (Succeeded(rec->GetAxisRange(recDims - 1, &first, &lastv, 0, ELEM_FLOAT)))
                    Matrix(data)->SetAxisRange(2, &first, &lastv, 0, ELEM_FLOAT);
            }
        }
        Matrix(data)->SetAxis(0, nullptr, 0, "Y", "Y", nullptr, 0, ELEM_FLOAT);
        Matrix(data)->SetAxis(1, nullptr, 0, "X", "X", nullptr, 0, ELEM_FLOAT);
        accumulation_.assign(
            static_cast<std::size_t>(plate.Columns()) * static_cast<std::size_t>(plate.Rows()), 0);
        g.storedColumn = g.storedRow = -1;
    } else {
        data = sdk::ObjectById(dataId_);
    }
    if (pointIndex_ == 0) {
        // The brackets make the match exact: "(3,2)" does not occur inside "(13,2)". The loop
        // stops after one picture, directly after the erase, so the invalid iterator is not used
        // again.
        const std::string key = os::Format("(%i,%i)", column_, row_);
        for (auto it = pendingImages_.begin(); it != pendingImages_.end(); ++it) {
            IQorObject* image = sdk::ObjectById(*it);
            if (image && WellText(image).find(key) != std::string::npos) {
                ExportVideoImage(image);
                k->SetObjectParent(image, data, 0);
                pendingImages_.erase(it);
                break;
            }
        }
    }
    const void* values = nullptr;
    std::int32_t count = 0;
    if (Succeeded(rec->GetBlock(0, &values, &count, ELEM_FLOAT)) && values && plate.Inside(column_, row_)) {
        std::vector<float> incoming(static_cast<const float*>(values),
                                    static_cast<const float*>(values) + count);
        // The matrix is laid out as rows, columns, spectrum, so the column runs fastest. On a
        // plate of 12 columns, column 3 in row 2 is block 3 + 2 * 12 = 27.
        const std::size_t well = plate.Index(column_, row_);
        const std::int64_t block =
            static_cast<std::int64_t>(column_) + static_cast<std::int64_t>(row_) * plate.Columns();
        if (well < accumulation_.size()) {
            std::int32_t& n = accumulation_[well];
            const void* old = nullptr;
            std::int32_t oldCount = 0;
            // The first spectrum of a well is stored as it is. The same happens, with the count
            // set back to 1, if the old block cannot be read or has another length, because no
            // mean can then be formed.
            if (n == 0 || Failed(Matrix(data)->GetBlock(block, &old, &oldCount, ELEM_FLOAT)) || !old ||
                oldCount != count) {
                Matrix(data)->SetBlock(block, incoming.data(), count, 0, ELEM_FLOAT);
                n = 1;
            } else {
                const float* o = static_cast<const float*>(old);
                std::vector<float> mean(static_cast<std::size_t>(count));
                // A running mean needs only the old mean and its count n. With n = 2, an old value
                // of 10 and a new one of 16, the result is (2 * 10 + 16) / 3 = 12. The product is
                // formed in double before narrowing.
                for (std::size_t i = 0; i < mean.size(); ++i)
                    mean[i] = static_cast<float>((static_cast<double>(n) * o[i] + incoming[i]) / (n + 1));
                Matrix(data)->SetBlock(block, mean.data(), count, 0, ELEM_FLOAT);
                ++n;
            }
        }
        // The well is marked on the plate only at its first stored spectrum, not again for each
        // further point.
        if (column_ != g.storedColumn || row_ != g.storedRow) {
            g.storedColumn = column_;
            g.storedRow = row_;
            plate.ChangeWell(column_, row_, 2);
        }
        DataChanged();
    }
    // The per-well object.
    IQorObject* wellData = nullptr;
    const bool several = wellPoints_ > 1;
    // Each visit to a well gets its own object, made at its first point. Several points give an
    // "SpIm" with one dimension per map axis before the spectral one; a single point gives a plain
    // "Spectrum".
    if (pointIndex_ == 0 || !sdk::ObjectById(wellDataId_)) {
        HResult r = k->CreateObject("DataMatrix", several ? "SpIm" : "Spectrum", &wellData, data,
                                    &wellDataId_, nullptr, nullptr, nullptr);
        if (Failed(r) || !wellData) return Failed(r) ? r : kFail;
        std::vector<std::int32_t> sizes;
        std::vector<std::vector<float>> axisValues;
        if (several) {
            for (const MapAxis& a : points_->axes) {
                std::vector<float> v;
                // A grid's axis values are used as they stand. In the other modes values can
                // repeat from point to point, so only the distinct ones form the axis. An empty
                // axis still gets size 1, so the matrix has no zero dimension.
                if (points_->mode == MapPointList::kGrid) {
                    for (double d : a.values)
                        v.push_back(static_cast<float>(d));
                } else {
                    for (double d : DistinctValues(a.values))
                        v.push_back(static_cast<float>(d));
                }
                sizes.push_back(std::max<std::int32_t>(1, static_cast<std::int32_t>(v.size())));
                axisValues.push_back(std::move(v));
            }
        }
        sizes.push_back(length);
        Matrix(wellData)->SetDimensions(static_cast<std::int32_t>(sizes.size()), sizes.data(), ELEM_FLOAT,
                                        -1);
        for (std::size_t a = 0; a < axisValues.size(); ++a) {
            const std::string& name = points_->axes[a].name;
            Matrix(wellData)->SetAxis(static_cast<std::int32_t>(a),
                                      axisValues[a].empty() ? nullptr : axisValues[a].data(),
                                      static_cast<std::int32_t>(axisValues[a].size()), name.c_str(),
                                      name.c_str(), "\xC2\xB5m", 0, ELEM_FLOAT);
        }
        const void* axis = nullptr;
        std::int32_t n = 0;
        const char *title = nullptr, *name = nullptr, *unit = nullptr;
        const auto spectral = static_cast<std::int32_t>(sizes.size() - 1);
        if (Succeeded(rec->GetAxis(recDims - 1, &axis, &n, &title, &name, &unit, 0, ELEM_FLOAT)) && axis &&
            n == length)
            Matrix(wellData)->SetAxis(spectral, axis, n, title, name, unit, 0, ELEM_FLOAT);
        // The record's tables go with it.
        for (std::int32_t skip = 0;; ++skip) {
            IQorObject* child = nullptr;
            if (Failed(k->LookupObject(nullptr, nullptr, nullptr, &child, record, &skip)) || !child) break;
            IQorObject* copy = nullptr;
            k->DuplicateObject(child, &copy, wellData);
        }
    } else {
        wellData = sdk::ObjectById(wellDataId_);
    }
    if (wellData && values) {
        std::int64_t index = 0;
        if (several) {
            std::int32_t dims = 0;
            const std::int32_t* sizes = nullptr;
            Matrix(wellData)->GetDimensions(&dims, &sizes, nullptr, 0, nullptr);
            for (std::int32_t a = 0; a + 1 < dims && static_cast<std::size_t>(a) < points_->axes.size();
                 ++a) {
                const MapAxis& axis = points_->axes[static_cast<std::size_t>(a)];
                std::int32_t i = 0;
                if (!axis.values.empty()) {
                    // The position is narrowed to float just as the axis values were when the
                    // object was made, so the lookup compares like with like. The clamp keeps the
                    // index inside the value list.
                    const float pos =
                        static_cast<float>(axis.values[static_cast<std::size_t>(std::clamp<std::int64_t>(
                            axis.position, 0, static_cast<std::int64_t>(axis.values.size()) - 1))]);
                    Matrix(wellData)->FindAxisIndex(a, &i, &pos, nullptr, nullptr, 0, ELEM_FLOAT);
                }
                // Builds the block number with the last axis fastest. For sizes 3 and 4 and
                // indexes 2 and 1, it becomes 2 and then 1 + 4 * 2 = 9.
                index = i + static_cast<std::int64_t>(sizes[a]) * index;
            }
        }
        Matrix(wellData)->SetBlock(index, values, count, 0, ELEM_FLOAT);
    }
    WriteTableEntries(record, "Custom");
    ExportSlots(1, record);
    // The well's object is exported only with its last point in place, whereas the single record
    // goes out each time.
    if (wellData && pointIndex_ + 1 >= wellPoints_) {
        ExportSlots(2, wellData);
    }
    return kOk;
}

// ---- video ----
HResult RecorderMultiWell::StartWellVideo() {
    MainDialog* m = Main();
    if (m) m->SetVideoMode(2);
    IQorObject* process = nullptr;
    IQorObject* supporter = nullptr;
    if (Failed(K()->FindObject("Process.Video", nullptr, &process, nullptr, nullptr)) || !process) return kOk;
    if (Failed(K()->FindObject("Supporter.Video", nullptr, &supporter, nullptr, nullptr)) || !supporter)
        return kOk;
    videoFlags |= 1;
    static_cast<IQorSupporter*>(supporter)->Slot8(0, 1, 0, reinterpret_cast<Word>(this));
    // Static because its address is handed to the process, which must not be left with a pointer
    // into a finished call.
    static std::int32_t scratch = 0;
    static_cast<IQorProcess*>(process)->Start(reinterpret_cast<Word>(m ? m->Window() : nullptr), 0, nullptr,
                                              reinterpret_cast<Word>(&scratch), 0,
                                              reinterpret_cast<Word>(static_cast<IQorSupporter*>(supporter)));
    return kOk;
}

HResult RecorderMultiWell::StopWellVideo() {
    IQorObject* process = nullptr;
    if (Succeeded(K()->LookupObject("Process.Video", nullptr, nullptr, &process, nullptr, nullptr)) &&
        process)
        Unheeded(K(), K()->ControlProcess(process, 0), "the well's video ended, told by the kernel");
    videoFlags = 0;
    return kOk;
}

HResult RecorderMultiWell::CaptureVideo() {
    if (!(videoFlags & 1)) {
        StartWellVideo();
        videoFlags = 800;
    }
    if (MainDialog* m = Main()) m->SetVideoMode(1);
    // The stage should stand still for the picture, so pending moves are polled every 10 ms. The
    // wait ends after seven seconds at the latest, and the capture is then requested anyway.
    const os::Deadline deadline(7000);
    while (MovesPending() && !deadline.Expired())
        os::Sleep(10);
    IQorObject* supporter = nullptr;
    if (Failed(K()->FindObject("Supporter.Video", nullptr, &supporter, nullptr, nullptr)) || !supporter)
        return kOk;
    // Bit 2 holds the run: GetStatus answers busy until StoreVideoImage clears it.
    videoFlags |= 2;
    static_cast<IQorSupporter*>(supporter)->Slot8(0, videoFlags, 0, reinterpret_cast<Word>(this));
    return kOk;
}

HResult RecorderMultiWell::StoreVideoImage(IQorObject* image) {
    // This comes before the test for null, so a capture that brought no picture also releases the
    // waiting run.
    videoFlags = (videoFlags & ~2u) | 4u;
    if (!image) return kOk;
    IQorObject* copy = nullptr;
    bool attached = false;
    // A copy is stored if one can be made. Otherwise the given picture itself is labelled and
    // exported, but it is neither given a new parent nor put on the pending list.
    if (Failed(K()->DuplicateObject(image, &copy, nullptr)) || !copy) {
        copy = image;
        attached = true;
    }
    IQorObject* data = sdk::ObjectById(dataId_);
    bool pending = false;
    if (data) {
        if (!attached) K()->SetObjectParent(copy, data, 0);
    } else if (!attached) {
        // Without a data object there is no parent to give the copy, so its id is kept. It is not
        // exported now, because StoreData exports a picture when it takes it from this list.
        pendingImages_.push_back(sdk::ObjectId(copy));
        pending = true;
    }
    WriteTableEntries(copy, "Acq");
    if (!pending) ExportVideoImage(copy);
    return kOk;
}

HResult RecorderMultiWell::ExportVideoImage(IQorObject* image) {
    ExportSlots(3, image);
    return kOk;
}

// ---- Recorder.Motors ----
HResult RecorderMotors::GetAcqParam(std::uint32_t* flags, std::int32_t*, double*, std::int32_t*) {
    if (flags) *flags = (*flags & ~0x300u) | 0x400020u;
    return kOk;
}

// Gives a fixed answer that does not depend on the motors: state 1 with progress 100.
HResult RecorderMotors::GetStatus(std::uint32_t* state, Word* progress, Word, const char**) {
    if (state) *state = 1;
    if (progress) *progress = 100;
    return kOk;
}

} // namespace qor::multiwell
