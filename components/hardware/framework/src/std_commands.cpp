// The generic standard commands every controller answers (the fall-back of derived ones).
#include "qor/os/text.h"
#include "system_lib_bridge.h"
#include "zqhw/controller_base.h"
#include "zqhw/ids.h"
#include "zqhw/param_util.h"
#include "zqhw/trace.h"

using namespace zqhw;

namespace {

// Commands that need no traffic on the link: SendCommandEx accepts them at once, and PostCommandEx
// answers from members or with constants.
bool IsLocalCommand(long c) {
    switch (c) {
    case cmd::detector_ready_for_acquisition:
    case cmd::device_can_set_hardware_address:
    case cmd::device_set_hardware_address:
    case cmd::device_get_hardware_address:
    case cmd::device_hardware_reboot:
    case cmd::detector_ccd_set_fit_parameters:
    case cmd::device_get_serial_number:
        return true;
    default:
        break;
    }
    // The ranges rest on the numeric order of the command ids. An id added between two bounds
    // becomes local without any change here.
    if (c >= cmd::get_first_controller_specific_parameter && c <= cmd::diag_get_next_test) return true;
    if (c >= cmd::get_first_op_mode && c <= cmd::disable_all_output_triggers) return true;
    if (c >= cmd::has_laser_control && c <= cmd::lamp_fire) return true;
    return false;
}

} // namespace

// First half of a command: it sends what has to go to the controller, and PostCommandEx then
// collects the answer. Only the firmware version query reaches the link; local commands return
// S_OK, and all others are traced and refused.
HRESULT CZQControllerBase::SendCommandEx(long c, IZQParameterList* in) {
    int mode = 1;
    std::string text;
    if (c == cmd::get_firmware_version) {
        text = "z";
        mode = 2;
    } else if (IsLocalCommand(c)) {
        // The boards are prepared in the send half because PostCommandEx starts its walk at
        // m_boards.begin(). The test looks at the list and not at the flag, so a list still
        // holding one board or none is initialized again on the next request.
        if (c == cmd::diag_get_first_board && m_boards.size() <= 1) {
            InitializeDiagnostics(nullptr);
            m_diagnosticsInitialized = 1;
        } else if (c == cmd::set_operating_mode_value) {
            UpdateLocalOperatingMode(in);
        }
        return S_OK;
    } else {
        ZQTrace("***************\n[%s] Received unknown command [%ld]\n******************\n",
                "CZQControllerBase::SendCommandEx", c);
        return E_FAIL;
    }
    // The link reports errors by throwing ComError; the catch turns that into the HRESULT this
    // interface returns.
    try {
        m_comm << text.c_str();
        m_comm.SendCommand(mode);
    } catch (const ComError& e) {
        return e.Error();
    }
    return S_OK;
}

// Serves the input and output trigger commands with one body. The offset from the first id of the
// family picks the step: 0 and 1 walk triggers, 2 and 3 the events of the trigger at the cursor, 4
// and 5 the signals of the current event. Both families must therefore number their commands in
// the same order.
void CZQControllerBase::PostTriggerCommand(long c, IZQParameterList* out) {
    // The input ids have to lie below the output ids for this single comparison to tell the
    // families apart.
    const bool input = c <= cmd::disable_all_input_triggers;
    const long base =
        input ? cmd::get_first_supported_input_trigger : cmd::get_first_supported_output_trigger;
    // These are references to the members, so the position reached here is still there for the
    // next command, and the two families keep separate positions.
    auto& map = input ? m_inputTriggers : m_outputTriggers;
    auto& cursor = input ? m_inputTriggerCursor : m_outputTriggerCursor;
    CZQTriggerEvent*& current = input ? m_currentInputEvent : m_currentOutputEvent;
    // Events are taken from the trigger under the cursor, so it is looked up before the switch.
    // The end position gives null.
    CZQSupportedTriggerInfo* trigger = cursor == map.end() ? nullptr : cursor->second.get();
    switch (c - base) {
    case 0:
    case 1: {
        if (c - base == 0)
            cursor = map.begin();
        else if (cursor != map.end())
            ++cursor;
        // Looked up again because the cursor has just moved. The current event is left alone, so a
        // caller asks for the first event of the new trigger before asking for signals.
        trigger = cursor == map.end() ? nullptr : cursor->second.get();
        // Token -1 marks the end of the list. A "next" at the end does not advance the cursor, so
        // it repeats this answer.
        AddI4(out, pid::trig_address_token, trigger ? trigger->GetTriggerType() : -1);
        AddText(out, pid::trig_address_string, trigger ? trigger->GetDescription() : u"No Trigger");
        break;
    }
    case 2:
    case 3: {
        if (!trigger)
            current = nullptr;
        else
            current = c - base == 2 ? trigger->GetFirstEvent() : trigger->GetNextEvent();
        AddI4(out, pid::trig_event_token, current ? current->GetEventId() : -1);
        AddText(out, pid::trig_event_string, current ? current->GetDescription() : u"No Trigger Event");
        break;
    }
    case 4:
    case 5: {
        CZQTriggerSignal* s = nullptr;
        // Without a current event there is no signal to fetch, and the end marker is sent.
        if (current) s = c - base == 4 ? current->GetFirstSignal() : current->GetNextSignal();
        AddI4(out, pid::trig_signal_token, s ? s->GetSignalType() : -1);
        AddText(out, pid::trig_signal_string, s ? s->GetDescription() : u"No Trigger Signal");
        break;
    }
    default:
        break; // enable, disable: derived controllers act on them
    }
}

// Second half of a command: fills the output list after SendCommandEx. In each first/next pair
// "first" rewinds a member cursor and "next" advances it unless it is at the end. A missing item
// is reported by marker values in the list and not by the HRESULT; only the firmware query returns
// a failure code from here.
HRESULT CZQControllerBase::PostCommandEx(long c, IZQParameterList* in, IZQParameterList* out) {
    switch (c) {
    case cmd::get_firmware_version: {
        // An unconfirmed query still has its reply line read, so the link stays in step.
        const HRESULT confirm = m_comm.ReadConfirm();
        BSTR reply = nullptr;
        m_comm.ReadReplyString(reply);
        // The text is copied before the BSTR is freed.
        std::u16string text(qor::com::BstrView(reply));
        SysFreeString(reply);
        m_firmwareVersion = text;
        std::string narrow = qor::os::WideToLatin1(text);
        size_t limit = std::min<size_t>(narrow.size(), 100);
        // The number starts at the first digit within the first 100 characters: for "Ver 2.14" pos
        // stops at 4 and "2.14" is converted.
        size_t pos = 0;
        while (pos < limit && !(narrow[pos] >= '0' && narrow[pos] <= '9'))
            ++pos;
        if (pos == limit) {
            ZQTrace("[%s] Incomplete Firmware Version Read [zq_std_get_firmware_version]\n",
                    "CZQControllerBase::PostCommandEx");
            narrow = "Vx Error Reading Firmware Version";
            // Moving pos to the end makes rest empty, so the version number becomes 0.0. The
            // caller still receives the text as read, because the message goes only into narrow.
            pos = narrow.size();
        }
        std::string rest = narrow.substr(pos);
        m_firmwareVersionNumber = rest.empty() ? 0.0 : qor::os::AtoF(rest);
        AddText(out, pid::firmware_version, text);
        // Checked last, so the reply has been stored and put in the list even when the
        // confirmation failed.
        if (FAILED(confirm)) return confirm;
        break;
    }
    case cmd::detector_ready_for_acquisition:
        // -1 is the COM form of true; the yes/no answers below use -1 and 0 the same way.
        AddI2(out, pid::detector_ready_for_acquisition, -1);
        break;
    case cmd::get_first_controller_specific_parameter:
    case cmd::get_next_controller_specific_parameter: {
        if (c == cmd::get_first_controller_specific_parameter)
            m_controllerParamCursor = m_controllerParams.begin();
        else if (m_controllerParamCursor != m_controllerParams.end())
            ++m_controllerParamCursor;
        if (m_controllerParamCursor == m_controllerParams.end()) {
            AddI4(out, pid::value_token, -1);
            AddR8(out, pid::parameter_value, -1.0);
            AddText(out, pid::short_description, u"None");
        } else {
            CZQControllerParameter* p = m_controllerParamCursor->second.get();
            AddI4(out, pid::value_token, p->m_token);
            AddParam(out, pid::parameter_value, p->m_currentValue);
            AddText(out, pid::short_description, p->m_description);
        }
        break;
    }
    case cmd::get_controller_specific_parameter: {
        auto it = m_controllerParams.find(GetParamLong(in, pid::value_token));
        if (it != m_controllerParams.end()) {
            AddParam(out, pid::parameter_value, it->second->m_currentValue);
            AddParam(out, pid::parameter_last_set_value, it->second->m_lastSetValue);
        } else {
            // An unknown token is no error here: the two values differ from each other and the
            // call returns S_OK. controller_specific_parameter_supported tells whether a token
            // exists.
            AddR8(out, pid::parameter_value, -1.0);
            AddR8(out, pid::parameter_last_set_value, -2.0);
        }
        break;
    }
    case cmd::controller_specific_parameter_supported:
        AddI2(out, pid::parameter_value,
              m_controllerParams.count(GetParamLong(in, pid::value_token)) ? -1 : 0);
        break;
    case cmd::diag_get_first_board:
    case cmd::diag_get_next_board: {
        // Remembered for the text below, which separates an empty list from the end of a walk.
        bool first = c == cmd::diag_get_first_board;
        if (first)
            m_boardCursor = m_boards.begin();
        else if (m_boardCursor != m_boards.end())
            ++m_boardCursor;
        if (m_boardCursor == m_boards.end()) {
            AddI4(out, pid::diag_board_token, -1);
            AddText(out, pid::diag_board_string,
                    first ? u"No Boards To Diagnose" : u"No MORE Boards To Diagnose");
        } else {
            AddI4(out, pid::diag_board_token, m_boardCursor->second->GetToken());
            AddText(out, pid::diag_board_string, m_boardCursor->second->GetDescriptionString());
        }
        break;
    }
    case cmd::diag_get_first_test:
    case cmd::diag_get_next_test: {
        // Tests belong to the board under m_boardCursor, so a board has to be selected by the
        // board commands first.
        if (m_boardCursor == m_boards.end()) {
            AddI4(out, pid::diag_test_token, -1);
            AddText(out, pid::diag_test_string, u"No Boards To Get Tests From");
            break;
        }
        CZQBoardDiagnostic* b = m_boardCursor->second.get();
        CZQDiagTest* t = c == cmd::diag_get_first_test ? b->GetFirstTest() : b->GetNextTest();
        AddI4(out, pid::diag_test_token, t ? t->GetToken() : -1);
        AddText(out, pid::diag_test_string, t ? t->GetDescriptionString() : u"No Tests On Board");
        break;
    }
    case cmd::get_first_op_mode:
    case cmd::get_next_op_mode: {
        // The mode commands empty the list before filling it, so a caller may reuse one list for
        // the whole walk.
        if (out) out->Clear();
        if (c == cmd::get_first_op_mode)
            m_opModeCursor = m_operatingModes.begin();
        else if (m_opModeCursor != m_operatingModes.end())
            ++m_opModeCursor;
        if (m_opModeCursor == m_operatingModes.end()) {
            AddI4(out, pid::value_token, -1);
            AddText(out, pid::short_description, u"End Of List");
            AddI2(out, pid::parameter_value, 0);
        } else {
            CZQOperatingMode* m = m_opModeCursor->second.get();
            AddI4(out, pid::value_token, m->m_id);
            AddText(out, pid::short_description, m->m_name);
            AddParam(out, pid::parameter_value, m->m_value);
        }
        break;
    }
    case cmd::detector_ccd_read_ref_value:
        AddI4(out, pid::value_token, 1);
        break;
    case cmd::detector_ccd_get_ref_gain:
        AddI4(out, pid::gain, 1);
        break;
    case cmd::detector_ccd_get_first_ref_gain:
    case cmd::detector_ccd_get_next_ref_gain:
        // Token -1 on the first request ends the walk at once: the base class offers no reference
        // gains to list.
        AddI4(out, pid::value_token, -1);
        break;
    case cmd::device_can_set_hardware_address:
    case cmd::has_laser_control:
    case cmd::get_laser_enabled:
    case cmd::has_lamp_control:
    case cmd::get_lamp_enabled:
        AddI2(out, pid::parameter_value, 0);
        break;
    case cmd::get_laser_property:
    case cmd::get_lamp_property:
        AddI4(out, pid::parameter_value, -1);
        break;
    case cmd::device_get_serial_number:
        AddText(out, pid::parameter_value, m_serialNumber);
        break;
    default:
        // The span covers both trigger families, as PostTriggerCommand needs. Other commands leave
        // the list untouched and still return S_OK.
        if (c >= cmd::get_first_supported_input_trigger && c <= cmd::disable_all_output_triggers)
            PostTriggerCommand(c, out);
        break;
    }
    return S_OK;
}
