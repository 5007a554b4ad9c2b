#pragma once
// What the two calibration plug-ins share: motor look-ups, the spectrum recalibration after new
// coefficients, the motor calibration and instrument-option part of their dialogs, and the
// linearity recorder.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qor/qor.h"
#include "qor/ui/dialog.h"

namespace qor::calibration {

IHostKernel* K();

// A motor's controller and channel (null controller: no such motor).
struct MotorRef {
    IQorController* controller = nullptr;
    std::int32_t channel = 0;
    explicit operator bool() const { return controller != nullptr; }
};
MotorRef FindMotor(const char* name);
// The number of fixed positions the controller reports for the motor (0: continuous).
std::int32_t PositionCount(const MotorRef& m);
// Value of a motor in its own unit; false when the kernel does not know it.
bool MotorValue(const char* name, double* value, std::string* unit = nullptr);
// Queues a motor move (flags as HostKernel::MoveMotor) and gives the kernel's id of it, which
// HostKernel::GetMoveStatus takes; -1 when the kernel refused the move.
std::int32_t MoveMotorWithId(const char* name, double value, const char* unit, std::uint32_t flags);
// A text as a floating number, as the C library reads it ('.' decimal mark); 0 when none.
double ParseNumber(const std::string& text);
std::string Format(const char* format, double value);
std::string FormatInt(const char* format, long long value);
// The parameter storage of an object (null when the kernel gives none).
template <class T>
T* ParamPtr(IQorObject* owner, const char* name, std::uint32_t type, std::int32_t* count = nullptr) {
    T* p = nullptr;
    if (!owner || Failed(K()->GetParam(owner, name, &p, type, nullptr, count, 0))) return nullptr;
    return p;
}
IQorObject* Lookup(const char* name, const char* instance = nullptr, IQorObject* parent = nullptr);
IQorObject* Find(const char* name, const char* instance = nullptr, IQorObject* parent = nullptr);
// A cell of a table as text ("" when missing); found tells whether it exists.
std::string CellText(IQorObject* table, const char* row, const char* column, bool* found = nullptr);

// ---- spectrum recalibration ------------------------------------------------------------------
struct Recalibration {
    double grooves = 0; // the grating in use
    std::int32_t gratingIndex = 0;
    MotorRef spectro;                         // the spectrograph channel
    double appliedKoeff = 1, appliedZero = 0; // the pair in force before
    double koeff = 1, zero = 0;               // the new pair
};
// Recalibrates, once each, the open spectra taken with the grating in use. The spectrograph
// channel holds the new pair afterwards on every path. Returns the number of spectra changed.
int RecalibrateSpectra(const Recalibration& r);

// ---- the dialog part shared by both calibration dialogs ---------------------------------------
class MotorCalibrationDialog : public ui::Dialog {
public:
    struct Variant {
        const char* commanderName; // owner of the window placement
        const char* errorTitle;    // title of the Apply failure message
        const char* helpTopic;
        bool linearityAfterApply; // recompute the linearity real positions after Apply
        bool fullOptions;         // laser shutter, lens, premono and laser/video options
    };
    MotorCalibrationDialog(std::uint32_t templateId, IQorObject* commander, Variant variant);

    // Motor calibration.
    void OnMotorSelected();
    void RefreshPosition();
    void OnStep(bool up);
    void OnPositionEnter(const std::string& text);
    // Sends the typed pair; false when a field was refused (nothing sent) or the apply failed.
    bool OnApply();
    // Instrument options.
    void InitOptions();
    void OnOpenShutter();
    void OnLaserShutter();
    void OnDualPositionLens();
    void OnPixelUnit();
    void OnPremonoScale();
    void OnUnlinkLaserVideo();
    void OnShowCentralPixel();
    void ShowIntensityRatios();
    void OnExportPeakList();

    bool OnCommand(int id, int notifyCode) override;
    // Sets the shutter of the active detector (the main detector while a photomultiplier is active).
    void ShutterProcedure(int state, bool reportPmt);

    // The state the handlers share.
    int selected = 1;
    std::string motorName = "Spectro";
    double position = 0;
    std::string unit;
    std::int32_t pendingMove = 0;
    std::int32_t gratingIndex = 0;
    double appliedKoeff = 1, appliedZero = 0;
    std::string koeffText, zeroText, incrementText = "1";
    bool editing = false; // keys are being typed into the position edit
    std::uint32_t* positionLaunch = nullptr;
    std::uint32_t* optionLaunch = nullptr;

protected:
    bool OnInitDialog() override;
    void DoDataExchange(ui::DataExchange& dx) override;
    // The number typed into field `id`, read whole (ui::ReadNumberField); on refusal one message
    // names the field, the field takes the focus and the answer is empty. A missing field is refused.
    std::optional<double> Typed(int id, double lo, double hi, const char* field);
    // The largest magnitude a typed position, step or coefficient may have.
    static constexpr double kTypedLimit = 1e9;
    // After Apply (the full dialog recomputes its linearity list).
    virtual void AfterApply() {}
    void SavePlacement();
    IQorObject* commander_;
    Variant variant_;
};

// ---- the linearity recorder -------------------------------------------------------------------
enum class LinearityKind { Full, Triple };
IQorObject* MakeLinearityRecorder(LinearityKind kind);

// The linearity list state that the full dialog reads (one recorder per module).
struct LinearityLists {
    float* peaks = nullptr;       // "PeakList"
    float* reals = nullptr;       // "RealList"
    float* times = nullptr;       // "IntegrationTime"
    std::uint32_t* ids = nullptr; // "DataID"
};
LinearityLists RecorderLists(IQorObject* recorder);
inline constexpr int kLinearityRows = 16;
inline constexpr int kLinearityEntries = 20;

} // namespace qor::calibration
