// The microscope's controllers and its commander.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "corvina.h"

namespace qor::corvina {

// The spectrograph: channel 0 the slit, 1 the confocal hole (or a wheel of retardation
// plates), 2 the grating drive, moved by 4-byte motor frames over one link object.
class CorvinaController : public CorvinaControllerBase, public SpectroModel {
public:
    // The link is not given to the constructor: link_ starts as null and linkName_ holds the name
    // of the object to use.
    CorvinaController();
    HResult Properties(WindowHandle parent, std::int32_t mode, void** out) override;
    HResult Init() override;
    HResult GetInfo(std::int32_t channel, const char** name, const char** unit, double* lower, double* upper,
                    Word w6, Word count) override;
    // The arrays run in parallel, `count` entries each. The widgets call this with null for steps,
    // states and back when they want only the capability bits, so an override must accept null for
    // each output.
    HResult GetStep(const std::int32_t* channels, double* steps, std::uint32_t* states, std::int32_t count,
                    double* back, std::uint32_t* caps) override;
    HResult Go(const std::int32_t* channels, const double* targets, std::int32_t count) override;
    // Carries out the commands of the widget buttons as function numbers: 0 initialise, 1 zero, 2
    // maximum, 4 and 5 the coupling, 6 the list button, 11 the device button. The grating widget
    // sends 10 before it returns the spectrograph to its value.
    HResult Calibrate(std::int32_t channel, Word count, Word function) override;
    HResult StepToValue(std::int32_t channel, double step, double* value) override;
    HResult ValueToStep(std::int32_t channel, double* step, double value) override;
    HResult StepToString(std::int32_t channel, double step, const char** text) override;
    HResult IndexToString(std::int32_t channel, std::int32_t index, const char** text) override;
    HResult StepToIndex(std::int32_t channel, double step, std::int32_t* index) override;
    HResult IndexToStep(std::int32_t channel, double* step, std::int32_t index) override;
    HResult Stop(const std::int32_t* channels, std::int32_t count) override;
    HResult GetKf(Word channel, Word values, Word count, Word grating) override;
    HResult SetKf(Word channel, Word values, Word count, Word grating) override;
    // `text` holds the address of a const char*. The motor widget asks for kind 5 as display
    // format, 6 as title and 7 as title suffix, and does without when the call fails or leaves
    // null.
    HResult GetValue(Word channel, Word kind, Word text, Word) override;

    // After the set-up dialog stored the table: the pairs of the mounted grating modes.
    void ReloadCalibration() { LoadCalibration(); }

protected:
    // These names are protected members, not constants, so a derived class can drive another
    // grating motor or link with the same code.
    std::string gratingMotor_ = "Grating";
    std::string channel2Name_ = "Spectro";
    std::string linkName_ = "Communication.CorvinaIEEE";

private:
    HResult MoveStep(std::int32_t c);
    void Lost(std::int32_t c);
    bool TakeThrown();
    HResult Exchange(std::int32_t c);
    HResult ObtainLink();
    void WritePos();
    int GratingIndex();
    int Pair(std::int32_t channel);
    void LoadCalibration();
    void StoreCalibration();
    std::uint32_t* ModeGrating(std::int32_t* count);
    void Reference(std::int32_t c);
    void QueueMove(std::int32_t c, double step);
    void SendSwitchFrame(std::int32_t function);

    // A plain pointer that is null until a link has been obtained, so its users have to allow for
    // there being none yet.
    IQorCommunication* link_ = nullptr;
    std::uint32_t sendFlags_ = 0;
    // Indexed by channel number, like queued_ below; a further channel would need both arrays
    // enlarged.
    std::int32_t target_[3] = {-1, -1, -1};
    double kfBuf_[2] = {0, 0};
    bool busy_ = false;
    std::int32_t inMotion_ = -1;
    std::int32_t startStep_ = -1;
    bool refStarted_ = false;
    std::int32_t refSaved_ = -1;
    bool lastFailed_ = false;
    bool stepRefused_ = false;
    bool threw_ = false;
    std::deque<double> queued_[3]; // calibration moves waiting for the one in progress
    std::string text_;

protected:
    std::uint32_t extraCaps_ = 0;
    // Empty, so a derived class that overrides it need not call this one.
    virtual void BeforeCaps() {}
};

// The base keeps its link, targets and queue private, so the two overrides here can reach the
// motor only through the base's public methods. What this class may set directly are the protected
// names and extraCaps_.
class PremonoController : public CorvinaController {
public:
    PremonoController();
    HResult GetStep(const std::int32_t* channels, double* steps, std::uint32_t* states, std::int32_t count,
                    double* back, std::uint32_t* caps) override;
    HResult Calibrate(std::int32_t channel, Word count, Word function) override;

private:
    std::uint32_t moveModeSame_ = 0x1000000;
};

// Positions on this wheel have values and names of their own, hence the IndexToValue and
// IndexToString overrides. Like the other controllers it holds its link as a plain pointer, null
// at first.
class CorvinaFilterController : public CorvinaControllerBase, public FilterModel {
public:
    CorvinaFilterController();
    HResult Properties(WindowHandle parent, std::int32_t mode, void** out) override;
    HResult GetInfo(std::int32_t channel, const char** name, const char** unit, double* lower, double* upper,
                    Word w6, Word count) override;
    HResult GetStep(const std::int32_t* channels, double* steps, std::uint32_t* states, std::int32_t count,
                    double* back, std::uint32_t* caps) override;
    HResult Go(const std::int32_t* channels, const double* targets, std::int32_t count) override;
    HResult Calibrate(std::int32_t channel, Word count, Word function) override;
    HResult StepToValue(std::int32_t channel, double step, double* value) override;
    HResult ValueToStep(std::int32_t channel, double* step, double value) override;
    HResult IndexToValue(std::int32_t channel, std::int32_t index, double* value) override;
    HResult IndexToString(std::int32_t channel, std::int32_t index, const char** text) override;

private:
    IQorCommunication* link_ = nullptr;
    std::uint32_t interf_ = 0;
};

// A device with named, valued positions set by hand (or through a registered motor interface).
class ManualSelector : public CorvinaControllerBase, public SelectorModel {
public:
    // The derived selectors differ mainly in the names and values they pass to the protected
    // constructor; moving, reading and conversion are shared here.
    HResult Init() override;
    HResult GetInfo(std::int32_t channel, const char** name, const char** unit, double* lower, double* upper,
                    Word w6, Word count) override;
    HResult GetStep(const std::int32_t* channels, double* steps, std::uint32_t* states, std::int32_t count,
                    double* back, std::uint32_t* caps) override;
    HResult Go(const std::int32_t* channels, const double* targets, std::int32_t count) override;
    // Accepts every function and does nothing, so a widget's command to a hand-set device counts
    // as taken and no refusal is reported.
    HResult Calibrate(std::int32_t, Word, Word) override { return kOk; }
    HResult StepToValue(std::int32_t channel, double step, double* value) override;
    HResult ValueToStep(std::int32_t channel, double* step, double value) override;
    HResult ValueToIndex(std::int32_t channel, double value, std::int32_t* index) override;
    // The motor widgets build their lists from this and IndexToString. For gratings, the first
    // value that is not above 0 ends the list.
    HResult IndexToValue(std::int32_t channel, std::int32_t index, double* value) override;
    HResult StepToString(std::int32_t channel, double step, const char** text) override;
    HResult IndexToString(std::int32_t channel, std::int32_t index, const char** text) override;

protected:
    // `values` and `names` describe the same positions, entry by entry, so they are to be given in
    // the same order.
    ManualSelector(const char* motor, const char* unit, std::uint32_t caps, double pos,
                   std::vector<double> values, std::vector<std::string> names);
    void LookUpInterface(const std::string& motor);
    // A position a move may take: an entry of the list (any number when the list is empty). A
    // stored position that is no entry settles on one when read; a move past the list is refused.
    bool NamesEntry(double step) const {
        // With three entries, steps from 0 up to but not including 3 pass, and -1 and 3 do not.
        // The empty list is tested first, since otherwise no step at all could pass.
        return value_.empty() || (step >= 0 && step < static_cast<double>(value_.size()));
    }

    std::uint32_t caps_;
    // The prompt has two %s places; a replacement text must keep both.
    std::string motor_, unit_, prompt_ = "Please select %s %s";
    // An interface object of "MotorInterface" (a supporter): slot 8 reads the state (channel,
    // std::uint32_t*), slot 9 moves (channel, const double*).
    IQorSupporter* interface_ = nullptr;
    // Of use only together with interface_; -1 is no channel.
    std::int32_t interfaceChannel_ = -1;
    std::string text_;
};

class LaserManualController : public ManualSelector {
public:
    LaserManualController();
    HResult Properties(WindowHandle parent, std::int32_t mode, void** out) override;
};

class ObjectiveManualController : public ManualSelector {
public:
    ObjectiveManualController();
    HResult Properties(WindowHandle parent, std::int32_t mode, void** out) override;
};

// Adds what a grating needs beyond a name and a value: the text of an entry can also draw on the
// arrays below.
class GratingManualController : public ManualSelector {
public:
    GratingManualController();
    HResult Init() override;
    HResult Properties(WindowHandle parent, std::int32_t mode, void** out) override;
    HResult IndexToString(std::int32_t channel, std::int32_t index, const char** text) override;

protected:
    HResult GratingText(std::int32_t channel, std::int32_t index, const char** text);
    std::vector<std::string> grNames_ = {"IR", "VIS"};
    // Each pointer belongs with the count declared after it, null and 0 at first, and an index has
    // to be checked against that count. The class declares no destructor, so it does not free the
    // arrays.
    std::uint32_t* selGrating_ = nullptr;
    std::int32_t selCount_ = 0;
    std::uint32_t* modeGrating_ = nullptr;
    std::int32_t modeCount_ = 0;
    std::string* suffGrating_ = nullptr;
    std::int32_t suffCount_ = 0;
};

// Shares the list and texts of the manual grating but replaces reading and moving, so the position
// no longer depends on an operator's hand.
class GratingAutoController : public GratingManualController {
public:
    GratingAutoController();
    HResult GetInfo(std::int32_t channel, const char** name, const char** unit, double* lower, double* upper,
                    Word w6, Word count) override;
    HResult GetStep(const std::int32_t* channels, double* steps, std::uint32_t* states, std::int32_t count,
                    double* back, std::uint32_t* caps) override;
    HResult Go(const std::int32_t* channels, const double* targets, std::int32_t count) override;

private:
    std::uint64_t busyUntil_ = 0;
    std::uint32_t camera_ = 0;
    std::uint32_t interf_ = 0;
    bool cameraLookedUp_ = false;
};

// Only GetStep and Go differ from the manual objective; the list of objectives, its texts and its
// dialog are inherited.
class ObjectiveAutoController : public ObjectiveManualController {
public:
    HResult GetStep(const std::int32_t* channels, double* steps, std::uint32_t* states, std::int32_t count,
                    double* back, std::uint32_t* caps) override;
    HResult Go(const std::int32_t* channels, const double* targets, std::int32_t count) override;

private:
    IQorCommunication* link_ = nullptr;
};

class MotorWidget;
class GratingObjectiveWidget;
class AcquisitionWidget;

// Owns the widgets and the values they edit. A widget stores through the references returned here,
// tells the kernel with NotifyParamsChanged, calls RefreshSoon after an operator's action and
// WidgetGone when its window goes.
class CorvinaCommander : public sdk::CommanderBase {
public:
    CorvinaCommander();
    // Must be defined where the widget classes are complete: the unique_ptr members below hold
    // types that are only declared in this header.
    ~CorvinaCommander() override;
    HResult Update(const char*, void*, void*) override;
    HResult OnCommand(std::int32_t command, const char** text) override;
    HResult OnUpdateCommand(std::int32_t command, ICmdUi* ui, std::int32_t* state) override;
    HResult Exec(const char* command, Word a1, Word a2, Word a3) override;
    HResult CreateWidget(std::int32_t index, const char* container, WindowHandle parent,
                         WindowHandle* child) override;
    std::int32_t offset = 0;

    // For the widgets.
    void WidgetGone(const void* widget);
    // Only clears the due time and refreshes nothing itself, so a widget can call it in the middle
    // of its own handler.
    void RefreshSoon() { nextRefresh_ = 0; }
    const std::vector<std::string>& GrShow() const { return grShow_; }
    // The reference leads straight into the commander's array, so an assignment to it is the
    // store. The index is that of ActiveDetectorIndex.
    std::string& DataName(int d) { return dataName_[Clamp(d)]; }
    double& AccExpo(int d) { return accExpo_[Clamp(d)]; }
    double& RtdExpo(int d) { return rtdExpo_[Clamp(d)]; }
    std::uint32_t& AccNumber(int d) { return accNumber_[Clamp(d)]; }
    // The widget of a slot (0-5 motors, 6 grating and objective, 7 acquisition); null when none.
    void* Widget(int slot) const;

private:
    // An index outside 0 to 2 falls back to set 0, which is also the one used while no detector is
    // known, so no access leaves the arrays.
    static int Clamp(int d) { return d < 0 || d > 2 ? 0 : d; }
    void Refresh();
    // Enables the motor widgets and the grating and objective lists by the user's level.
    void ApplyLevel(bool allowed);
    // One set of values per detector index: 0 for none known, 1 for the detector called "Main", 2
    // for any other.
    std::string dataName_[3] = {"Test", "Test", "Test"};
    double accExpo_[3] = {1, 1, 1};
    double rtdExpo_[3] = {1, 1, 1};
    std::uint32_t accNumber_[3] = {1, 1, 1};
    std::vector<std::string> grShow_;
    std::uint64_t nextRefresh_ = 0;
    std::int32_t lastChange_ = -1;
    std::string lastViewUnit_;
    // The grating and the spectrograph's centre (nm) at the last refresh; a grating change
    // that moved the centre is said in the status bar.
    std::int32_t lastGrating_ = -1;
    double lastCentre_ = 0;
    void SayCentreMoved();
    // The widgets keep a plain pointer back to the commander and use it when their windows are
    // destroyed, so they must not outlive it.
    std::unique_ptr<MotorWidget> motors_[6];
    std::unique_ptr<GratingObjectiveWidget> grating_;
    std::unique_ptr<AcquisitionWidget> acquisition_;
};

} // namespace qor::corvina
