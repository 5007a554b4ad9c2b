/*
 * Gives controllers their common behaviour: running commands, keeping operating modes and
 * diagnostic variables, finding controlled devices, walking boards and tests, and reporting test
 * progress. A command passes through PreCommandEx, SendCommandEx and PostCommandEx, and a failure
 * travels as a ComError. The I2C and test calls clear and refill the same two parameter lists, so
 * a result has to be taken before the next call. Walks keep their position in the object, so a
 * "first" call must come before the "next" calls. Reports fill one event information object and
 * then fire it through the owning interface, if there is one.
 */
#include "zqhw/controller_base.h"

#include <cstring>

#include "qor/os/text.h"
#include "system_lib_bridge.h"
#include "zqhw/controller_interface.h"
#include "zqhw/ids.h"
#include "zqhw/param_util.h"
#include "zqhw/trace.h"

using namespace zqhw;

// Shared by all controllers of the process and atomic, so two controllers appending at the same
// time never draw the same number.
std::atomic<long> g_variableCounter{1};

namespace {

BSTR ControllerBaseNewBstr(const std::u16string& s) {
    return qor::com::AllocBstr(std::u16string_view(s));
}

// Automation's true is -1 and not 1, so the flag is mapped by hand.
CComVariant Bool(bool b) {
    CComVariant v;
    v.vt = VT_BOOL;
    v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

} // namespace

// The communications object is optional; without one, m_comm stays as default-constructed until
// SetComm.
CZQControllerBase::CZQControllerBase(const CZQControllerComm* comm) {
    if (comm) m_comm = *comm;
    m_errHandler = std::make_unique<CZQErrHandler>(0, nullptr); // raising mode
    m_errHandler->SetController(m_name);
    m_errHandler->SetDisplayMode(zqDefaultMode);
    // These creations are not checked here. A failed one leaves a null pointer, which is why the
    // I2C, test and report methods test the pointers before use.
    CoCreateInstance(CLSID_ZQParameterList, nullptr, CLSCTX_ALL, IZQParameterList::uuid,
                     reinterpret_cast<void**>(&m_inParams));
    CoCreateInstance(CLSID_ZQParameterList, nullptr, CLSCTX_ALL, IZQParameterList::uuid,
                     reinterpret_cast<void**>(&m_outParams));
    CoCreateInstance(CLSID_ZQDiagnosticEventInfo, nullptr, CLSCTX_ALL, IZQDiagnosticEventInfo::uuid,
                     reinterpret_cast<void**>(&m_eventInfo));
    // The first two variables have fixed tokens that other code can name; the third draws its
    // token at run time, so it is kept in a member.
    AddVariable(kTestCleanupToken, u"Test Cleanup", Bool(false), 0);
    AddVariable(kContinuousOperationToken, u"Continuous Operation", Bool(false), 0);
    AppendVariable(&m_bypassOperatorInputToken, u"Bypass Operator Input", Bool(false), 0);
    m_startupState = 2;
    m_initialized = 0;
}

CZQControllerBase::~CZQControllerBase() {
    m_errHandler.reset();
    DeleteTriggerInfos();
    m_operatingModes.clear();
    // Only set to null: the pointer was borrowed in AddControlledDevice, so releasing it would
    // take away a reference held by someone else. The same goes for the list of devices.
    m_systemReqd = nullptr;
    m_boards.clear();
    m_variables.clear();
    m_controllerParams.clear();
    if (m_inParams) m_inParams->Release();
    if (m_outParams) m_outParams->Release();
    if (m_eventInfo) m_eventInfo->Release();
}

// A null serial number is stored as an empty text.
void CZQControllerBase::SetSerialNumber(const char16_t* serial) {
    m_serialNumber = serial ? serial : u"";
}

void CZQControllerBase::SetComm(const CZQControllerComm& comm) {
    // The old link is released here (the copy holds a reference of its own).
    m_comm = comm;
}

// Does nothing here and accepts every command. It is the first step both in ExecuteCommandExLocal
// and in DoTest, ahead of any sending.
HRESULT CZQControllerBase::PreCommandEx(long, IZQParameterList*) {
    return S_OK;
}

// The results of the three steps are not looked at: a step signals failure by throwing. S_OK
// therefore means that none of them threw a ComError, and a throwing step keeps the later ones
// from running.
HRESULT CZQControllerBase::ExecuteCommandExLocal(long cmd, IZQParameterList* in, IZQParameterList* out) {
    try {
        PreCommandEx(cmd, in);
        SendCommandEx(cmd, in);
        PostCommandEx(cmd, in, out);
    } catch (const ComError& e) {
        // Drops what an earlier failure left, so that the handler describes this error alone.
        // Display and trace must come before ReportErrorInfo, because that call raises and nothing
        // after it would run.
        m_errHandler->ClearError();
        m_errHandler->SetComError(e);
        m_errHandler->AddFunction("CZQControllerBase::ExecuteCommandExLocal");
        m_errHandler->DisplayError();
        zqhw::TraceError(*m_errHandler);
        m_errHandler->ReportErrorInfo(); // raises again with the error information set
        // Reached only if ReportErrorInfo returns; without it a failed command would end as S_OK.
        throw;
    }
    return S_OK;
}

// ---- operating modes, parameters --------------------------------------------------------------

HRESULT CZQControllerBase::AppendOperatingMode(long id, CZQOperatingMode* mode) {
    // Takes ownership before anything else, so each way out either stores the record or frees it.
    // The first mode added under an id wins, and after a duplicate the caller's pointer is no
    // longer valid.
    std::unique_ptr<CZQOperatingMode> owned(mode);
    if (m_operatingModes.count(id)) {
        ZQTrace("[%s] Operating Mode [%ld] already existed. NOT appending...\n",
                "CZQControllerBase::AppendOperatingMode", id);
        return S_OK; // the duplicate record is freed here
    }
    m_operatingModes[id] = std::move(owned);
    return S_OK;
}

// The map keeps ownership of the record, so the caller must not delete it. An unknown id is traced
// and gives null, which the caller has to test.
CZQOperatingMode* CZQControllerBase::GetLocalOperatingMode(long id) {
    auto it = m_operatingModes.find(id);
    if (it == m_operatingModes.end()) {
        ZQTrace("[%s] Operating mode[%ld] requested not supported\n.",
                "CZQControllerBase::GetLocalOperatingMode", id);
        return nullptr;
    }
    return it->second.get();
}

// The list carries the mode's id under value_token and the new value under parameter_value. Only
// modes already appended can be updated.
HRESULT CZQControllerBase::UpdateLocalOperatingMode(IZQParameterList* in) {
    long id = GetParamLong(in, pid::value_token);
    auto it = m_operatingModes.find(id);
    if (it == m_operatingModes.end()) {
        ZQTrace(
            "[%s] Attempt To Update Operating Mode not in Local List[%ld] (Possibly Component Level Only)\n",
            "CZQControllerBase::UpdateLocalOperatingMode", id);
        // As an HRESULT this is 0xFFFFFFFF, whose top bit is set, so FAILED is true for it.
        return -1;
    }
    // Stores the variant with its own type; the conversion to long below serves the trace only.
    it->second->m_value = GetParam(in, pid::parameter_value);
    ZQTrace("[%s] Updated Op Mode[%ld] to [%ld]\n", "CZQControllerBase::UpdateLocalOperatingMode", id,
            GetParamLong(in, pid::parameter_value));
    return S_OK;
}

std::string CZQControllerBase::GetParameterString(IZQParameterList* list, long paramId) {
    return GetParamText(list, paramId);
}

void CZQControllerBase::DeleteTriggerInfos() {
    m_inputTriggers.clear();
    // Clearing the map invalidates the cursor and destroys the events, so the cursor and the
    // current event are reset along with it. The output side needs the same.
    m_inputTriggerCursor = m_inputTriggers.end();
    m_currentInputEvent = nullptr;
    m_outputTriggers.clear();
    m_outputTriggerCursor = m_outputTriggers.end();
    m_currentOutputEvent = nullptr;
}

// ---- controlled devices -----------------------------------------------------------------------

HRESULT CZQControllerBase::AddControlledDevice(IUnknown* device) {
    if (!device) return E_POINTER;
    IZQSystemReqd* reqd = nullptr;
    // A device without the system interface is refused before anything is stored, so the list
    // holds only devices that answered this query.
    if (FAILED(device->QueryInterface(IZQSystemReqd::uuid, reinterpret_cast<void**>(&reqd))) || !reqd)
        return E_NOINTERFACE;
    // The device holds this controller; a counted reference back would keep both alive for
    // ever (and the link open after its owner went). Like the list, the pointer is borrowed.
    reqd->Release();
    // No reference is taken, so the device must stay alive for as long as the controller can use
    // it.
    m_controlledDevices.push_back(device);
    // Each call replaces this pointer: it belongs to the device added last, while the list keeps
    // all of them in order.
    m_systemReqd = reqd;
    BSTR id = nullptr;
    // If the id cannot be read, the previous m_deviceUniqueId stays and adding the device still
    // succeeds.
    if (SUCCEEDED(m_systemReqd->get_Uniqueid(&id)) && id)
        m_deviceUniqueId = std::u16string(qor::com::BstrView(id));
    // A null BSTR is allowed here, so no test is needed after a failed read.
    SysFreeString(id);
    return S_OK;
}

namespace {
// A controlled device's system interface (AddRef'd; null when it has none), with its class and type.
IZQSystemReqd* SystemReqdOf(IUnknown* device, zqDeviceClass* cls, zqDeviceType* type) {
    IZQSystemReqd* reqd = nullptr;
    if (FAILED(device->QueryInterface(IZQSystemReqd::uuid, reinterpret_cast<void**>(&reqd))) || !reqd)
        return nullptr;
    // The results are not checked. Both callers start class and type at zero, so a getter that
    // fails without writing leaves a defined value to compare.
    reqd->get_DeviceClass(cls);
    reqd->get_DeviceType(type);
    return reqd;
}
} // namespace

// Returns the first match in the order of adding, with a reference that the caller must release,
// or null. A deviceNumber of -1 matches any number.
IZQSystemReqd* CZQControllerBase::GetControlledDevice(long deviceClass, long deviceType, long deviceNumber) {
    for (IUnknown* device : m_controlledDevices) {
        zqDeviceClass cls{};
        zqDeviceType type{};
        IZQSystemReqd* reqd = SystemReqdOf(device, &cls, &type);
        if (!reqd) continue;
        CComVariant num;
        reqd->GetDeviceConfigProperty(static_cast<zqDeviceConfigProperty>(3), &num);
        CComVariant n4;
        // The property may come in any type that converts: a text "2" matches deviceNumber 2. One
        // that does not convert counts as 0, so it matches deviceNumber 0 or -1.
        long number = SUCCEEDED(VariantChangeType(&n4, &num, 0, VT_I4)) ? n4.lVal : 0;
        if (static_cast<long>(cls) == deviceClass && static_cast<long>(type) == deviceType &&
            (deviceNumber == -1 || deviceNumber == number))
            return reqd;
        // A device that does not match gives back the reference from SystemReqdOf before the loop
        // goes on.
        reqd->Release();
    }
    return nullptr;
}

// Finds the converter by class, type and controller channel. S_OK also comes back when the channel
// is not a number or no device matches, and *out is then left alone; the caller should set it to
// null first and test it.
HRESULT CZQControllerBase::GetDeviceConverter(IZQConverter** out, long deviceClass, VARIANT channel,
                                              long deviceType) {
    CComVariant wanted;
    if (FAILED(VariantChangeType(&wanted, &channel, 0, VT_INT))) return S_OK;
    for (IUnknown* device : m_controlledDevices) {
        zqDeviceClass cls{};
        zqDeviceType type{};
        IZQSystemReqd* reqd = SystemReqdOf(device, &cls, &type);
        if (!reqd) continue;
        CComVariant ch;
        reqd->get_ControllerChannelIndex(&ch);
        CComVariant chi;
        // Remembered because after a failed conversion chi holds no usable number and must not be
        // compared with the wanted channel.
        bool chOk = SUCCEEDED(VariantChangeType(&chi, &ch, 0, VT_INT));
        if (chOk && static_cast<long>(cls) == deviceClass && static_cast<long>(type) == deviceType &&
            chi.intVal == wanted.intVal)
            reqd->GetConverterReference(out);
        reqd->Release();
    }
    return S_OK;
}

// ---- diagnostic variables -----------------------------------------------------------------------

HRESULT CZQControllerBase::AddVariable(long token, const char16_t* description, VARIANT value, long type) {
    // Creates the entry or reuses the one with this token, so adding a token twice replaces the
    // first description, type and value.
    CZQDiagVariable& v = m_variables[token];
    v.token = token;
    v.description = description ? description : u"";
    v.type = type;
    v.value = value;
    return S_OK;
}

HRESULT CZQControllerBase::AppendVariable(LONG* token, const char16_t* description, VARIANT value,
                                          long type) {
    // Puts the next number into the low bits of the controller's base: a base of 0x10000 and a
    // counter of 5 give 0x10005. fetch_add returns the value before the increment, so the first
    // number is 1. Tokens stay distinct only while the counter keeps clear of the bits set in the
    // base.
    long t = m_variableTokenBase | g_variableCounter.fetch_add(1);
    AddVariable(t, description, value, type);
    if (token) *token = static_cast<LONG>(t);
    return S_OK;
}

// Returns the variable at the cursor and then moves on, in ascending token order, passing over
// tokens with the hidden bit. kUnknownVariable marks the end. Any output may be null; the caller
// frees the description and clears the value.
HRESULT CZQControllerBase::NextVisibleVariable(LONG* token, BSTR* description, VARIANT* value, LONG* type) {
    while (m_variableCursor != m_variables.end() && (m_variableCursor->first & kHiddenVariableBit))
        ++m_variableCursor;
    if (m_variableCursor == m_variables.end()) return kUnknownVariable;
    const CZQDiagVariable& v = m_variableCursor->second;
    if (token) *token = static_cast<LONG>(v.token);
    if (description) *description = ControllerBaseNewBstr(v.description);
    if (value) {
        // VariantCopy clears its target first, so an uninitialised variant of the caller would
        // have random contents freed.
        VariantInit(value);
        VariantCopy(value, &v.value);
    }
    if (type) *type = static_cast<LONG>(v.type);
    ++m_variableCursor;
    return S_OK;
}

HRESULT CZQControllerBase::GetFirstVariable(LONG* token, BSTR* description, VARIANT* value, LONG* type) {
    // Set before anything can fail, so a caller that looks only at the token sees -1 at the end of
    // the walk.
    if (token) *token = -1;
    if (m_variables.empty()) return kUnknownVariable;
    m_variableCursor = m_variables.begin();
    return NextVisibleVariable(token, description, value, type);
}

// Continues from the cursor that GetFirstVariable placed, so that call has to come first.
HRESULT CZQControllerBase::GetNextVariable(LONG* token, BSTR* description, VARIANT* value, LONG* type) {
    if (token) *token = -1;
    return NextVisibleVariable(token, description, value, type);
}

// Changes the value only; description and type stay. An unknown token is an error and creates no
// variable.
HRESULT CZQControllerBase::SetVariable(long token, VARIANT value) {
    auto it = m_variables.find(token);
    if (it == m_variables.end()) return kUnknownVariable;
    it->second.value = value;
    return S_OK;
}

// Looks the token up directly, so hidden variables, which the walk passes over, can be read here.
// The walk's cursor does not move.
HRESULT CZQControllerBase::GetVariable(long token, VARIANT* value, BSTR* description, LONG* type) {
    auto it = m_variables.find(token);
    if (it == m_variables.end()) return kUnknownVariable;
    if (value) {
        VariantInit(value);
        VariantCopy(value, &it->second.value);
    }
    if (type) *type = static_cast<LONG>(it->second.type);
    if (description) *description = ControllerBaseNewBstr(it->second.description);
    return S_OK;
}

// ---- I2C ------------------------------------------------------------------------------------------

HRESULT CZQControllerBase::WriteI2C(long i2cAddress, long length, VARIANT data) {
    // Only a plain array of bytes is accepted, type 0x2011; an array of variants or one passed by
    // reference is refused before the lists are touched.
    if (data.vt != (VT_ARRAY | VT_UI1)) return E_INVALIDARG;
    if (!m_inParams || !m_outParams) return E_POINTER;
    // Both lists are reused from call to call; parameters left from the last command would
    // otherwise go out with this one.
    m_inParams->Clear();
    m_outParams->Clear();
    AddI4(m_inParams, pid::device_number, i2cAddress);
    AddI4(m_inParams, pid::binary_data_length, length);
    AddParam(m_inParams, pid::binary_data, data);
    return ExecuteCommandExLocal(cmd::i2c_write, m_inParams, m_outParams);
}

// Sends the address and length, then takes the bytes from the output list. A command that fails
// with a ComError throws out of here, leaving *data untouched.
HRESULT CZQControllerBase::ReadI2C(long i2cAddress, long length, VARIANT* data) {
    if (!m_inParams || !m_outParams) return E_POINTER;
    m_inParams->Clear();
    m_outParams->Clear();
    AddI4(m_inParams, pid::device_number, i2cAddress);
    AddI4(m_inParams, pid::binary_data_length, length);
    HRESULT hr = ExecuteCommandExLocal(cmd::i2c_read, m_inParams, m_outParams);
    if (SUCCEEDED(hr) && data) {
        CComVariant v = GetParam(m_outParams, pid::binary_data);
        // The caller gets a copy of its own, because the next command clears m_outParams. The
        // target is initialised first, as VariantCopy would clear it.
        VariantInit(data);
        VariantCopy(data, &v);
    }
    return hr;
}

// ---- boards and tests -------------------------------------------------------------------------

bool CZQControllerBase::IsDiagnosticsWalk(long command) {
    // True for the four commands that step through boards or tests, and false for others such as
    // diag_start_test.
    return command == cmd::diag_get_first_board || command == cmd::diag_get_next_board ||
           command == cmd::diag_get_first_test || command == cmd::diag_get_next_test;
}

HRESULT CZQControllerBase::InitializeDiagnostics(VARIANT_BOOL* successful) {
    if (successful) *successful = VARIANT_TRUE;
    return S_OK;
}

// The end of the list, or an empty one, is no error: it gives token -1, a text and S_OK. Callers
// must therefore test the token and not the result. Both pointers were checked by the two callers.
HRESULT CZQControllerBase::BoardAtCursor(LONG* boardToken, BSTR* description) {
    if (m_boardCursor == m_boards.end()) {
        *boardToken = -1;
        *description = ControllerBaseNewBstr(u"No Boards Available for Test");
        return S_OK;
    }
    *boardToken = static_cast<LONG>(m_boardCursor->second->GetToken());
    return m_boardCursor->second->GetDescription(description);
}

HRESULT CZQControllerBase::GetFirstBoard(LONG* boardToken, BSTR* description) {
    if (!boardToken || !description) return E_POINTER;
    m_boardCursor = m_boards.begin();
    return BoardAtCursor(boardToken, description);
}

HRESULT CZQControllerBase::GetNextBoard(LONG* boardToken, BSTR* description) {
    if (!boardToken || !description) return E_POINTER;
    // The cursor stays at the end once there, so further calls repeat token -1 until GetFirstBoard
    // rewinds it.
    if (m_boardCursor != m_boards.end()) ++m_boardCursor;
    return BoardAtCursor(boardToken, description);
}

// An unknown board and a board without tests look the same to the caller: token -1 and S_OK. The
// position of the walk is kept by the board object, so walks over two boards do not disturb each
// other.
HRESULT CZQControllerBase::GetFirstTest(long boardToken, LONG* testToken, BSTR* description) {
    if (!testToken || !description) return E_POINTER;
    auto it = m_boards.find(boardToken);
    CZQDiagTest* t = it == m_boards.end() ? nullptr : it->second->GetFirstTest();
    *testToken = t ? static_cast<LONG>(t->GetToken()) : -1;
    *description = ControllerBaseNewBstr(t ? t->GetDescriptionString() : u"No Tests for Board");
    return S_OK;
}

// Goes on from the position in the given board, so GetFirstTest must have been called for that
// same board.
HRESULT CZQControllerBase::GetNextTest(long boardToken, LONG* testToken, BSTR* description) {
    if (!testToken || !description) return E_POINTER;
    auto it = m_boards.find(boardToken);
    CZQDiagTest* t = it == m_boards.end() ? nullptr : it->second->GetNextTest();
    *testToken = t ? static_cast<LONG>(t->GetToken()) : -1;
    *description = ControllerBaseNewBstr(t ? t->GetDescriptionString() : u"No Tests for Board");
    return S_OK;
}

// Unlike the walks, this treats an unknown board or test as an error, E_HANDLE. Both are looked up
// before any output is written, so on failure neither text has been allocated.
HRESULT CZQControllerBase::GetBoardTestDescription(long boardToken, long testToken, BSTR* boardText,
                                                   BSTR* testText) {
    auto it = m_boards.find(boardToken);
    if (it == m_boards.end()) return E_HANDLE;
    CZQDiagTest* t = it->second->FindTest(testToken);
    if (!t) return E_HANDLE;
    if (boardText) *boardText = ControllerBaseNewBstr(it->second->GetDescriptionString());
    if (testText) *testText = ControllerBaseNewBstr(t->GetDescriptionString());
    return S_OK;
}

HRESULT CZQControllerBase::StartTest(long boardToken, long testToken) {
    return DoTest(boardToken, testToken);
}

// Takes the same three steps as ExecuteCommandExLocal but without its catch block: a ComError goes
// straight to the caller, neither displayed nor traced here. The board and test tokens travel in
// the input list.
HRESULT CZQControllerBase::DoTest(long boardToken, long testToken) {
    if (!m_inParams || !m_outParams) return E_POINTER;
    m_inParams->Clear();
    m_outParams->Clear();
    AddI4(m_inParams, pid::diag_board_token, boardToken);
    AddI4(m_inParams, pid::diag_test_token, testToken);
    PreCommandEx(cmd::diag_start_test, m_inParams);
    SendCommandEx(cmd::diag_start_test, m_inParams);
    PostCommandEx(cmd::diag_start_test, m_inParams, m_outParams);
    return S_OK;
}

// ---- reports ------------------------------------------------------------------------------------

HRESULT CZQControllerBase::ReportTestStatus(const char* text, long statusToken) {
    // The event information is filled before the event is fired, since the event carries only this
    // object. One object serves all reports, so a receiver that keeps the pointer will see the
    // values of later ones.
    if (m_eventInfo) {
        BSTR b = qor::com::AllocBstr(std::string_view(text ? text : ""));
        m_eventInfo->SetStatus(static_cast<LONG>(statusToken), b);
        // Can be freed at once, because SetStatus copied the text.
        SysFreeString(b);
    }
    // A controller without an owning interface updates the event information only.
    if (!m_controllerInterface || !m_eventInfo) return S_OK;
    return m_controllerInterface->Fire_TestStatus(m_eventInfo);
}

// Only 1 counts as passed; any other value, even -1, reports a failure. With passed 1 and 12
// seconds the text is "Passed", a space, a tab, a space and "DURATION={TIME(Sec):12}".
HRESULT CZQControllerBase::ReportTestResult(long passed, long statusToken, long durationSeconds) {
    std::string text = qor::os::Format(passed == 1 ? "Passed %s %s={%s:%d}" : "Failed %s %s={%s:%d}", "\t",
                                       "DURATION", "TIME(Sec)", static_cast<int>(durationSeconds));
    if (m_eventInfo) {
        BSTR b = qor::com::AllocBstr(std::string_view(text));
        m_eventInfo->SetStatus(static_cast<LONG>(statusToken), b);
        SysFreeString(b);
    }
    if (!m_controllerInterface || !m_eventInfo) return S_OK;
    return m_controllerInterface->Fire_TestComplete(m_eventInfo);
}

// Fires the completion event like ReportTestResult, but with the caller's own text in place of the
// built one. A null text is sent as an empty one.
HRESULT CZQControllerBase::ReportTestCompleteText(const char* text, long statusToken) {
    if (m_eventInfo) {
        BSTR b = qor::com::AllocBstr(std::string_view(text ? text : ""));
        m_eventInfo->SetStatus(static_cast<LONG>(statusToken), b);
        SysFreeString(b);
    }
    // Without an owning interface or event information there is nothing to fire, and that counts
    // as success.
    if (!m_controllerInterface || !m_eventInfo) return S_OK;
    return m_controllerInterface->Fire_TestComplete(m_eventInfo);
}

// Joins the two texts with a space and a tab, so "A" and "B" arrive as A, space, tab, B. A null
// part becomes empty, and the status token is 0.
HRESULT CZQControllerBase::ReportTestStatusPair(const char* first, const char* second) {
    std::string text = qor::os::Format("%s %s%s", first ? first : "", "\t", second ? second : "");
    return ReportTestStatus(text.c_str(), 0);
}

// Sends a tab followed by the text in angle brackets, also with status token 0.
HRESULT CZQControllerBase::ReportTestStatusTagged(const char* text) {
    std::string t = qor::os::Format("%s<%s>", "\t", text ? text : "");
    return ReportTestStatus(t.c_str(), 0);
}
