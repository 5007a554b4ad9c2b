// The common base of the controllers that drive the spectrometer controller boards over their
// ASCII protocol: per-component tables of requested and confirmed states and positions, the
// initialisation, calibration and turret-move handling with software step offsets, and the motor
// helpers of the board protocol.
#pragma once

#include <map>
#include <string>

#include "zqhw/controller_base.h"

struct IZQSystemReqd;
class CZQLegacyConfigHardware;

// A small state record (the filter wheel of the Zentor controller).
class CZQComponentState {
public:
    long GetId() const { return m_id; }
    void SetId(long v) { m_id = v; }
    long GetPosition() const { return m_position; }
    void SetPosition(long v) { m_position = v; }
    bool IsBusy() const { return m_busy; }
    void SetBusy(bool v) { m_busy = v; }
    bool GetFlag() const { return m_flag; }
    void SetFlag(bool v) { m_flag = v; }
    long GetValue() const { return m_value; }
    void SetValue(long v) { m_value = v; }
    long GetItem(long key) { return m_items[key]; }
    void SetItem(long key, long value) { m_items[key] = value; }

private:
    long m_id = -1;
    long m_position = -1;
    bool m_busy = false;
    std::map<long, long> m_items;
    bool m_flag = false;
    long m_value = -1;
};

namespace zqspectro {
// Component entries of one device, relative to its first entry (device number x 24).
inline constexpr int kEntriesPerDevice = 24, kTableSize = 87, kMaxDevice = 3;
inline constexpr int kEntryMono = 0, kEntryFirstSlit = 1, kEntryShutter = 5, kEntryShutter2 = 6,
                     kEntryFirstMirror = 7, kEntryTurret = 9;
// The number of busy polls (50 ms each) after which a motor that stays busy counts as stuck:
// two minutes.
inline constexpr long kDefaultBusyPollBound = 2400;

// The text of a double as the VARIANT conversion gives it ('.' whatever the locale).
std::string DoubleText(double v);
// Rounds half up and truncates toward zero, as the boards expect step counts.
double RoundSteps(double v);
// A step position a board takes: a finite count within 32 bits (NaN, an infinity or 1e300 names
// no position and would go out as "NAN" or "1E+300").
inline bool BoardSteps(double steps) {
    return steps >= -2147483647.0 && steps <= 2147483647.0;
}
// "%s Command [%s] failed." with '%' of the texts kept literal.
std::string CommandFailedText(const char* function, const std::string& command);
// The dialects of the boards' ASCII protocol: most commands are worded alike, some differ.
enum class Dialect { kTesselin, kZentor };
// What a board flavour does differently in the steps the controllers share.
struct DialectRules {
    // A pause (50 ms) after the drive's and the accessories' busy checks and after a drive move.
    bool pauseAfterBusyCheck = false;
    // The busy state of a pending second move listed as a 16-bit -1 rather than true.
    bool pendingBusyAsShort = false;
    // Slit targets checked against the converter's limits.
    bool checkSlitTarget = false;
    // A mirror command without a mirror number addresses mirror 0 (else the last one addressed).
    bool absentMirrorIsFirst = false;
};
} // namespace zqspectro

class CZQTesselinBasedCtrl : public CZQControllerBase {
public:
    explicit CZQTesselinBasedCtrl(const CZQControllerComm* comm);
    ~CZQTesselinBasedCtrl() override;

    HRESULT PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) override;
    HRESULT PreCommandEx(long cmd, IZQParameterList* in) override;
    HRESULT SendCommandEx(long cmd, IZQParameterList* in) override;
    virtual HRESULT InitializeComponentStates(IZQParameterList* in) = 0;

    void ReadMotorPosition(long motor, long* steps);
    void DefineMotorPosition(long motor, long steps);
    void SetMotorPosition(long motor, double value);
    void ApplyOffset(IZQSystemReqd* device);
    void UndoOffset(IZQSystemReqd* device);
    // 0 once the board reports idle; -1 after repeated link failures or when the board stays
    // busy for more than the poll bound.
    long WaitForMotorNotBusy();
    void SetBusyPollBound(long polls) { m_busyPollBound = polls; }

    // Read access for tests and derived classes.
    long ComponentBase() const { return m_componentBase; }
    long CurrentState(int entry) const { return m_currentState[entry]; }
    long RequestedState(int entry) const { return m_requestedState[entry]; }
    double CurrentPosition(int entry) const { return m_currentPosition[entry]; }
    double TargetPosition(int entry) const { return m_targetPosition[entry]; }
    long CurrentStateOf(int entry) const { return m_currentState[entry]; }
    double CurrentPositionOf(int entry) const { return m_currentPosition[entry]; }
    long OffsetApplied(long dev) { return m_offsetApplied[dev]; }
    long OffsetInUse(long dev) { return m_offsetInUse[dev]; }

protected:
    // Reads zq_pid_device_number (absent: 0), refuses a device outside the tables (E_INVALIDARG,
    // reported by `function`) and sets m_componentBase.
    long SelectDevice(IZQParameterList* in, const char* function);
    // Reports a failure through the error builder, which raises it.
    [[noreturn]] void Fail(HRESULT hr, const char* text, const char* function, bool display);
    // Reports a caught link or COM failure again (raises).
    [[noreturn]] void Rethrow(const ComError& e, const char* function, bool setController = false);
    // Sends the built command (mode 0 CR, 2 raw) and reads the confirmation; a negative one is
    // reported as "<function> Command [<text>] failed." with display.
    void SendConfirmed(int mode, const char* function);
    // The end of a send step: sends the built command (mode 0 CR, 2 raw), a link failure reported
    // again by `function`, and reads the confirmation, a refusal reported as SendConfirmed does.
    void SendStep(int mode, const char* function);
    // Writes `cmd` into the link's command as the protocol's command table words it in
    // `dialect`, and sets the send mode (0: with CR, 2: raw). False (nothing written) when the
    // table has no entry for the command in that dialect: the controller writes it itself.
    bool WriteTableCommand(zqspectro::Dialect dialect, long cmd, IZQParameterList* in, int* mode);
    // The answer of a busy check: true for 'q' (busy), false for 'z'; anything else is refused
    // (E_INVALIDARG, reported by `function` with display).
    bool BusyAnswer(const char* function);
    // The pre step's failure: a wavelength or slit target out of range is published with its
    // code and text (`slitText` for the slit); any other failure is reported again (raises).
    HRESULT PublishTargetError(const ComError& e, const char* function, const char* slitText);
    // The pre step's checks that every flavour shares: the slit and mirror numbers (refused out of
    // range, raising; kept as the accessory index) and the shutters' requested state. True when
    // that is all the pre step of `cmd` does; false for any other command (and for a slit move,
    // whose steps the caller works out next).
    bool PreCheckShared(long cmd, IZQParameterList* in, const char* function);
    // The post step that every flavour shares: the replies of the reads, listed in `out`, the
    // confirmed states and positions, and the busy checks (a drive found idle sends its pending
    // second moves, slit first). A reply that does not come raises its link error: nothing is
    // listed from an earlier reply. False (nothing done) for any other command.
    bool PostShared(long cmd, IZQParameterList* in, IZQParameterList* out, const char* function);
    // The slit move of the pre step: target steps, the first move and, for a move down, the
    // backlash second move. Targets out of range raise kSlitOutOfRange; invalid constants and a
    // missing converter are reported by `function`.
    void SlitMoveSteps(IZQParameterList* in, const char* function);
    // The first move of a slit as SlitMoveSteps worked it out: "k" with the device, the slit and
    // the steps. A move down leaves its second move pending: the busy check sends it. False
    // (nothing written) when the slit does not move.
    bool WriteSlitMove(IZQParameterList* in);
    // The letter that moves mirror "0" or "1" to position "2" or "3"; null for any other.
    static const char* MirrorLetter(const std::string& mirror, const std::string& position);
    // The mono converter of a device number (null when none); the caller releases it.
    IZQConverter* MonoConverter(long dev);
    double ConverterProperty(IZQConverter* c, long property);
    long OffsetProperty(long turret) const;
    // The configuration read of the legacy controllers: for a detected (configurable) controller
    // the configuration is read, the controller classified and brought back to its main program,
    // and the 348-byte block copied to `block`; otherwise it is only classified. The initialised
    // flag is cleared (the next initialisation restarts the board) and the link's time-out
    // restored. A configuration that could not be read leaves `block` as it was and raises.
    void ReadLegacyConfiguration(CZQLegacyConfigHardware& config, void* block, const char* function);
    // Keeps the link's time-out and sets it back when it goes.
    class TimeOutKeeper {
    public:
        explicit TimeOutKeeper(CZQControllerComm& comm);
        ~TimeOutKeeper();

    private:
        CZQControllerComm& m_comm;
        VARIANT m_timeOut;
    };

    long m_deviceNumber = 0;
    long m_componentBase = 0;
    std::string m_moveText;
    double m_moveDelta = 0;
    std::string m_calibrationText;
    std::string m_backlashText;
    double m_backlashSteps = 0;
    long m_currentState[zqspectro::kTableSize] = {};
    long m_requestedState[zqspectro::kTableSize] = {};
    double m_currentPosition[zqspectro::kTableSize] = {};
    double m_targetPosition[zqspectro::kTableSize] = {};
    unsigned char m_hardwareConfig[348] = {};
    std::map<long, long> m_offsetApplied;
    std::map<long, long> m_offsetInUse;
    long m_busyPollBound = zqspectro::kDefaultBusyPollBound;
    zqspectro::DialectRules m_rules;
    // The slit or mirror the last command addressed.
    short m_accessoryIndex = 0;
    // Set while the component states are read at initialisation.
    bool m_initialising = false;
    // The second moves of a move down, sent by the busy check that finds the drive idle.
    bool m_monoSecondPending = false, m_slitSecondPending = false;
    std::string m_pendingMonoCommand, m_pendingSlitCommand;
    double m_slitBacklashSteps = 0, m_slitMoveSteps = 0, m_slitTargetSteps = 0;
    std::string m_slitFirstText, m_slitSecondText;
    // The last busy answers: 0 idle, otherwise busy.
    short m_monoBusy = 0, m_accessoryBusy = 0, m_filterWheelBusy = 0;

private:
    void ListSlitPosition(IZQParameterList* in, IZQParameterList* out, const char* function);
    void MonoBusyAnswer(IZQParameterList* out, const char* function);
    void ShiftOffset(IZQSystemReqd* device, long sign);
};
