#pragma once
// CQorActiveXCtrl: the automation control. Every method reaches the system through one kernel:
// the kernel of the running program (SetMainRoot) or a kernel the control builds over the
// plug-in tree it lies in. Framed methods attach, take the kernel lock, do their work and leave
// the lock on every path; a failing step leaves its text for GetLastErrorInfo.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qor/automation/qoractivex.h"
#include "qor/com/proppage.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/os/sync.h"
#include "qor/qor.h"

namespace qor {
class HostKernel;
}

namespace qor::automation {

// Module-wide state (one per loaded control file).
struct ModuleState {
    std::atomic<IHostKernel*> mainRoot{nullptr}; // the kernel every method calls
    HostKernel* ownKernel = nullptr;             // the kernel the control built, or null
    std::recursive_mutex attachMutex;            // held while a control attaches
    // The newest video data's id (-1 none), also the storage of the mosaic supporter's
    // "ExtendedVideoID"; used under the kernel lock.
    std::int32_t extendedVideoId = -1;
};
ModuleState& Module();

// The video supporters "Supporter.ActiveXVideo" and "Supporter.ActiveXExtendedVideo"; null for
// other names.
IQorObject* CreateVideoObject(const char* name, IHostKernel* kernel);

// The class table entry of the control's property page.
com::ClassEntry PropertyPageClassEntry();

// The control's object creator (also the module's QorObjectCreator export).
HResult CreateControlObject(IQorObject** out, const char* name, IHostKernel* kernel);

// A thrown failure whose text replaces the last-error text.
struct MethodError {
    std::string text;
    std::int32_t result;
};

class CQorActiveXCtrl : public CComObjectRoot,
                        public IDispatchImpl<CQorActiveXCtrl, _DQorActiveX>,
                        public IQorControlWindow,
                        public ISpecifyPropertyPages,
                        public IObjectVerbs {
public:
    static constexpr bool kAggregatable = false;
    BEGIN_COM_MAP(CQorActiveXCtrl)
    COM_INTERFACE_ENTRY(_DQorActiveX)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IQorControlWindow)
    COM_INTERFACE_ENTRY(ISpecifyPropertyPages)
    COM_INTERFACE_ENTRY(IObjectVerbs)
    END_COM_MAP()

    HRESULT FinalConstruct();
    void FinalRelease();
    HRESULT GetWindow(void** widget) override;
    // The one property page (CQorActiveXPropPage) and the Properties verb, which shows it.
    HRESULT GetPages(CAUUID* pages) override;
    HRESULT DoVerb(LONG verb, void* parent) override;
    // SetSingleScriptParam and SetCustomSingleScriptParam receive their Value as the caller passed
    // it (a variable by reference receives the stored value; a literal does not).
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excep, UINT* argErr) override;

    // 26.101 and the small services.
    HRESULT GetValue(LONG ID, BSTR pName, VARIANT* pValue, LONG* pResult) override;
    HRESULT Exec(LONG ID, LONG Command, VARIANT* pParam, LONG* pResult) override;
    HRESULT PutValue(LONG ID, BSTR pName, VARIANT* pValue, LONG* pResult) override;
    HRESULT Save(LONG ID, BSTR pFileName, BSTR pFormat, LONG* pResult) override;
    HRESULT SetMainRoot(VARIANT pVeltrixRoot, LONG* pResult) override;
    HRESULT Load(BSTR pFileName, LONG* pResult) override;
    HRESULT Acq(LONG Mode, double IntegrationTime, LONG AccumulationNum, double From, double To,
                LONG* pResult) override;
    HRESULT GetAcqID(LONG* pResult) override;
    HRESULT MoveMotor(BSTR MotorName, double PositionValue, BSTR PositionName, LONG Mode,
                      LONG* pResult) override;
    HRESULT GetMotorPosition(BSTR MotorName, LONG Mode, VARIANT* pResult) override;
    HRESULT GetLastErrorInfo(VARIANT* pResult) override;
    HRESULT Pause(double Time, LONG* pResult) override;
    HRESULT Message(BSTR Message, LONG Type, LONG* pResult) override;
    HRESULT SetScriptPath(BSTR pScriptPath, LONG* pResult) override;
    HRESULT GetConfigParam(VARIANT* pNames, VARIANT* pUnits, VARIANT* pTypes, VARIANT* pValues,
                           LONG* pResult) override;
    HRESULT SetConfigParam(BSTR Description, VARIANT* pNames, VARIANT* pUnits, VARIANT* pTypes,
                           VARIANT* pValues, LONG ShowMode, LONG* pResult) override;
    HRESULT GetMotorAction(VARIANT* Action, VARIANT* Position, LONG* pResult) override;
    HRESULT SetMotorInfo(double Position, LONG State, LONG* pResult) override;
    HRESULT SaveConfig(BSTR IniName, LONG ShowDialog, LONG* pResult) override;
    HRESULT loadConfig(BSTR IniName, LONG ShowDialog, LONG* pResult) override;
    HRESULT Treat(LONG ID, BSTR FunctionName, LONG FunctionMode, VARIANT* Param1, VARIANT* Param2,
                  VARIANT* Param3, VARIANT* Param4, VARIANT* Param5, VARIANT* Param6, LONG* pResult) override;
    HRESULT Video(LONG Mode, LONG* pResult) override;
    HRESULT CreateDataObject(BSTR Type, LONG Size, LONG Size2, LONG Color, LONG* pResult) override;
    HRESULT SetScriptParamOptions(BSTR Description, LONG Mode, LONG* pResult) override;
    HRESULT SetSingleScriptParam(BSTR Name, BSTR Unit, VARIANT Value, LONG Mode, LONG* pResult) override;
    HRESULT GetActiveData(BSTR DataType, LONG* pResult) override;
    HRESULT GetValueEx(LONG ID, BSTR pName, VARIANT* pValue, LONG VarType, VARIANT* pResult) override;
    HRESULT GetMotorStatus(BSTR MotorName, LONG MotorID, LONG* pResult) override;
    HRESULT AddID(LONG ID, LONG* pResult) override;
    HRESULT LoadAll(BSTR pFileName, VARIANT* pResult) override;
    HRESULT GetValueSimple(LONG ID, BSTR pName, double Value, LONG VType, VARIANT* pResult) override;
    HRESULT SetDetectorZone(LONG FromX, LONG ToX, LONG BinningX, LONG FromY, LONG ToY, LONG BinningY,
                            LONG* pResult) override;
    HRESULT GetDetectorZone(VARIANT* FromX, VARIANT* ToX, VARIANT* BinningX, VARIANT* FromY, VARIANT* ToY,
                            VARIANT* BinningY, LONG* pResult) override;
    HRESULT SetExtendedVideo(LONG NbImgX, LONG NbImgY, LONG MaxSizeX, LONG MaxSizeY, LONG OverlapX,
                             LONG OverlapY, LONG* pResult) override;
    HRESULT AutoFocus(LONG Mode, LONG* pResult) override;
    HRESULT Profile(LONG Mode, LONG ProfileID, LONG SpectrumID, double Value, BSTR Unit, BSTR Label,
                    LONG* pResult) override;
    HRESULT Paint(LONG Mode, LONG SpectrumID, float Value, double PosX, double PosY, double SizeX,
                  double SizeY, BSTR Text, LONG* pResult) override;
    HRESULT Send(BSTR To, BSTR Command, VARIANT Param, LONG Mode, VARIANT* Status, VARIANT* pResult) override;
    HRESULT PutDataInfo(LONG ID, BSTR TableName, BSTR TableEntry, BSTR TableValue, LONG* pResult) override;
    HRESULT ManageTemperature(LONG Mode, double HeatingSpeed, double HeatingTime, double CoolingSpeed,
                              double CoolingTime, double HoldingTime, LONG* pResult) override;
    HRESULT ConvertUnit(double Value, LONG Direction, double* pResult) override;
    HRESULT SetScale(double FromX, double ToX, double FromY, double ToY, LONG* pResult) override;
    HRESULT SetCustomSingleScriptParam(BSTR ObjectName, BSTR ParamName, VARIANT Value, LONG Mode,
                                       LONG* pResult) override;
    HRESULT SetCustomScriptParamOptions(BSTR ObjectName, LONG ConfigWindow, LONG* pResult) override;
    HRESULT CreateArray(LONG Type, LONG Size, VARIANT* pResult) override;
    HRESULT Map(LONG Mode, VARIANT* DataID, VARIANT* MapID, LONG SpectrumID, VARIANT Values, VARIANT Labels,
                VARIANT Units, VARIANT Display, float From, float To, LONG* pResult) override;
    HRESULT AutoCalibration(LONG Mode, VARIANT* Status, LONG* pResult) override;
    HRESULT MessageEx(BSTR Message, LONG Type, BSTR* pResult) override;
    HRESULT MapEx(LONG Mode, LONG MapID, LONG SpectrumID, LONG SpectrumIndex, VARIANT AxisX, VARIANT AxisY,
                  VARIANT Labels, VARIANT Units, LONG* pResult) override;
    HRESULT Map3DEx(LONG Mode, LONG MapID, LONG SpectrumID, LONG SpectrumIndex, VARIANT AxisX, VARIANT AxisY,
                    VARIANT AxisZ, VARIANT Labels, VARIANT Units, LONG* pResult) override;
    HRESULT AutoCalibrationEx(LONG Mode, VARIANT* Status, double ZeroExpoTime, double BandExpoTime,
                              double DensityFilter, double TestBand, LONG SpikeRemoving,
                              LONG* pResult) override;
    HRESULT GetTriggerMode(BSTR Mode, LONG* pResult) override;
    HRESULT SetAutoExposure(double TestTime, double MinTime, double MaxTime, double DesiredIntensity,
                            LONG* pResult) override;
    HRESULT AutoCalibrationSetup(LONG Mode, VARIANT* p1, VARIANT* p2, VARIANT* p3, VARIANT* p4, VARIANT* p5,
                                 VARIANT* p6, VARIANT* p7, VARIANT* p8, VARIANT* p9, VARIANT* p10,
                                 VARIANT* p11, VARIANT* p12, VARIANT* p13, LONG* pResult) override;
    HRESULT AutoCalibrationResults(LONG Mode, LONG Laser, LONG Grating, VARIANT* Status,
                                   LONG* pResult) override;
    HRESULT SetAutoExposureEx(LONG Mode, VARIANT* TestTime, VARIANT* MinTime, VARIANT* MaxTime,
                              VARIANT* DesiredIntensity, LONG* pResult) override;
    HRESULT AutoValidationSetup(LONG Mode, VARIANT* p1, VARIANT* p2, VARIANT* p3, VARIANT* p4, VARIANT* p5,
                                LONG* pResult) override;
    HRESULT Template(LONG Mode, BSTR Param, VARIANT* Value, LONG* pResult) override;
    HRESULT GOSetup(LONG Mode, VARIANT* Gratings, VARIANT* p2, LONG* pResult) override;
    HRESULT Translate(BSTR Text, BSTR* pResult) override;
    HRESULT PutValueEx(LONG ID, BSTR pName, VARIANT pFloatValues, LONG Size, LONG* pResult) override;
    HRESULT GetValueSimplePart(LONG ID, BSTR pName, double Value, LONG VType, LONG StartAt, LONG DataSize,
                               VARIANT* pResult) override;
    HRESULT Print(LONG Mode, LONG* pResult) override;
    HRESULT AboutBox() override;

    // ---- shared by the method files ---------------------------------------------------------
    IHostKernel* K() const { return Module().mainRoot; }
    void SetError(const std::string& text) { lastError_ = text; }
    // The framed method: attach, lock, work, unlock on every path. `work` sets the result; an
    // exception sets `failText` and answers `failure` (a MethodError its own text and result), never
    // the success the result held before the work failed. FrameFailed() then tells the methods whose
    // answer is not the result (texts, variants, doubles) to answer their own failure value.
    LONG Framed(const char* failText, LONG initial, const std::function<void(LONG&)>& work,
                LONG failure = -1);
    bool FrameFailed() const { return frameFailed_; }
    // The lock held by the current framed method (null outside one).
    os::CriticalSection* Lock() const { return lock_; }
    // One wait step: the kernel lock left, 100 ms, one idle pass of the own kernel, the lock back;
    // a wait given up because the script was told to stop or the program is ending throws.
    void WaitStep();
    // True once the program's end was chosen: every box, prompt and operator input a script waits
    // on answers Cancel from then on, whatever its own loop reported, and the script running on
    // this thread is asked to stop, so that it runs no further statement.
    bool CancelledByExit();
    // CancelledByExit, as a failure of the framed method (after a dialog of operator input).
    void StopIfExiting();
    // One idle pass of the own kernel (nothing with a kernel handed over).
    void IdlePass();
    // A message box; from a thread other than the window thread it runs there, the lock left.
    int Box(const std::string& text, const std::string& caption, unsigned style);
    // Runs `fn` on the window thread (windows of the script thread), the kernel lock left while
    // it waits; at once when called there. False when the window thread is gone.
    bool OnWindowThread(const std::function<void()>& fn);
    // The data object of an id (null for none); objects the control finds by name.
    IQorObject* DataOf(LONG id);
    // The same; when there is none, the error text "invalid ID".
    IQorObject* DataOrInvalidId(LONG id);
    IQorObject* Find(const char* name, const char* instance = nullptr);
    IQorObject* LookupName(const char* name, const char* instance = nullptr);
    // A motor name with the instrument prefix "Belcourt:" or "Q83500:" (any case): the
    // instrument's commutation or slit set for the name after it, which is returned; the name as
    // given when the instrument or the motor is not found.
    std::string MotorNameFor(const std::string& name);
    template <class T> T* Param(IQorObject* owner, const char* name, std::uint32_t type) {
        void* p = nullptr;
        if (!owner || Failed(K()->GetParam(owner, name, &p, type, nullptr, nullptr, 0))) return nullptr;
        return static_cast<T*>(p);
    }
    // The area commands work on: the data window's area (own kernel) or the active area.
    IQorObject* CommandArea();
    // The first five numbers of the command area's pointer record, as an array of doubles into
    // `out` (the "Pointer" value); throws when there is no area.
    void PutPointer(VARIANT* out);
    void InstallCreator();
    bool OwnKernel() const { return Module().ownKernel != nullptr && activeXType_ == 0; }

    // Workers.
    LONG DoGetValue(LONG id, const std::string& name, VARIANT* value);
    LONG DoPutValue(LONG id, const std::string& name, VARIANT* value);
    LONG DoExec(LONG id, LONG command, VARIANT* param);
    void DoGetValueEx(LONG id, const std::string& name, VARIANT* value, LONG varType, VARIANT* answer);
    void DoGetValueSimplePart(LONG id, const std::string& name, double value, LONG vType, LONG startAt,
                              LONG dataSize, VARIANT* answer);
    LONG DoTreat(LONG id, const std::string& function, LONG mode, VARIANT* p[6]);
    // Sets `result` as it goes: -1 until a slot is chosen, then 1 (the script's slot) or 0 (new).
    void DoSetConfigParam(const std::string& description, VARIANT* names, VARIANT* units, VARIANT* types,
                          VARIANT* values, LONG showMode, LONG& result);

private:
    void InitQor();
    void Announce();
    void CreateDataWindow();

    std::string lastError_;
    bool frameFailed_ = false; // the last framed method caught a failure
    std::uint32_t activeXType_ = 0;
    std::int32_t savedRange_[4] = {};
    std::vector<std::int32_t> idList_;
    std::string scriptPath_;
    // The id of this control's last acquisition (-1 none pending, 0 running, -2 stopped): the
    // recorder writes it through its own reference, so it outlives neither side's use of it and
    // another control's calls never touch it.
    std::shared_ptr<std::atomic<std::int32_t>> acqId_ = std::make_shared<std::atomic<std::int32_t>>(-1);
    // Treatment state.
    std::int32_t treatmentId_ = 0;
    std::int32_t savedFilterWidth_ = 100, savedFilterDegree_ = 100;
    std::int32_t clearPeaks_ = 1, peakCount_ = 0;
    std::uint32_t savedFitSetting_ = 0;
    std::int32_t dataCursor_ = 0;
    // The script parameters' internal table (ScriptInternalParam.ini), bound to a slot by loading.
    std::vector<std::string> internalPaths_, internalNames_, internalValues_, internalTypes_;
    int internalSlot_ = -1;
    // Instrument commands: the GPIB device opened by Send (-1 none), the status word of the last
    // GPIB call, the number of the last message to the AFM controller.
    int gpibDevice_ = -1;
    int gpibStatus_ = 0;
    std::int32_t afmMessageCount_ = 0;
    IQorObject* dataArea_ = nullptr; // the data window's area (own kernel)
    void* window_ = nullptr;         // the control's window (a QWidget), made when asked for
    os::CriticalSection* lock_ = nullptr;
    int lockDepth_ = 0;
    // The last move this control gave each motor (by its controller and channel): a status read by
    // the motor's name counts that move as busy from the call on, also while the kernel has queued
    // it and not started it yet (the motor itself still reads at rest then).
    std::mutex movesMutex_;
    std::map<std::pair<IQorObject*, std::int32_t>, std::int32_t> lastMoves_;

    friend struct Frame;
};

// The about box (dialog 1) and the set-up dialog (dialog 103), on the window thread.
void RunAboutBox(CQorActiveXCtrl& c);
void RunSetupDialog(CQorActiveXCtrl& c);

// ---- VARIANT helpers --------------------------------------------------------------------------
std::string Text(BSTR b);
// A kernel's report as a script's error text: without its closing line feeds.
inline std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}
// The number of a VARIANT (VT_R8, VT_R4, VT_I4, VT_I2; through one VT_BYREF); `fallback` else.
bool Number(const VARIANT* v, double* out);
double NumberOr(const VARIANT* v, double fallback);
// VT_I2 or VT_I4 (through one VT_BYREF); `fallback` else.
std::int32_t IntegerOr(const VARIANT* v, std::int32_t fallback);
// Replaces `target` (cleared first) with a one-dimensional VT_VARIANT array of `values`.
void PutVariantArray(VARIANT* target, std::vector<VARIANT>& values);
void PutBstr(VARIANT* target, const std::string& text);
// VARIANTs cleared when the list goes.
struct VariantList {
    std::vector<VARIANT> items;
    VariantList() = default;
    VariantList(const VariantList&) = delete;
    VariantList& operator=(const VariantList&) = delete;
    ~VariantList() {
        for (VARIANT& v : items)
            VariantClear(&v);
    }
    std::size_t size() const { return items.size(); }
    VARIANT& operator[](std::size_t i) { return items[i]; }
};
// The elements of a one-dimensional array in a VARIANT (through VT_BYREF); false when none.
bool ArrayElements(const VARIANT* v, VariantList* out);
VARIANT R8(double d);
VARIANT I4(std::int32_t i);
VARIANT Bstr(const std::string& text);

// The data object as the methods see it: dimensions, the axis walk, the blocks.
struct DataView {
    explicit DataView(IQorObject* data);
    IQorDataMatrix* m;
    std::int32_t dims = 0;
    std::vector<std::int32_t> sizes;
    std::int32_t type = ELEM_FLOAT; // storage element code
    struct Axis {
        std::int32_t dimension, variant;
    };
    std::vector<Axis> walk; // the axes of dimensions 0..D-1
    bool HasAxis(std::int32_t dimension, std::int32_t variant, const char** title = nullptr,
                 const char** name = nullptr, const char** unit = nullptr) const;
    // Block counts, read until a block answers negative (in element code `code`).
    std::vector<std::int32_t> BlockCounts(std::int32_t code) const;
};

} // namespace qor::automation
