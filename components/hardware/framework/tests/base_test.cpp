// The controller base without hardware: diagnostic variables, operating modes, the generic
// standard commands, trigger descriptions and boards.
#include "support.h"

using namespace zqtest;
using namespace zqhw;
using namespace qor;

namespace {

// A controller with no owning interface and a small, known set of modes and triggers. Nothing is
// set up on construction; each test calls the initializers it needs.
class Modes : public CZQControllerBase {
public:
    Modes() : CZQControllerBase(nullptr) {}
    HRESULT InitializeOperatingModes() override {
        AppendOperatingMode(1, new CZQOperatingMode(1, u"HW Time Based"));
        // Repeats token 1 on purpose. OperatingModes expects the first description to survive and
        // the next entry to be token 4.
        AppendOperatingMode(1, new CZQOperatingMode(1, u"Duplicate"));
        AppendOperatingMode(4, new CZQOperatingMode(4, u"FK Blast"));
        return S_OK;
    }
    HRESULT InitializeInputTriggers() override {
        auto t = std::make_unique<CZQSupportedTriggerInfo>();
        t->SetTriggerType(0);
        t->SetDescription(u"CCD In 1");
        // The events must exist before their signals are added, because AddSupportedSignal ignores
        // an event ID it does not find.
        t->AddSupportedEvent(0, u"On Start");
        t->AddSupportedEvent(4, u"Per Acquisition");
        t->AddSupportedSignal(0, 0, u"TTL High");
        t->AddSupportedSignal(4, 0, u"TTL High");
        m_inputTriggers[0] = std::move(t);
        return S_OK;
    }
    void AddParameter(long token, double value) {
        auto p = std::make_unique<CZQControllerParameter>();
        p->m_token = token;
        p->m_description = u"Param";
        p->m_currentValue = CComVariant(value);
        // Half the current value, so a test can tell the two fields apart: 3.0 is stored with 1.5.
        p->m_lastSetValue = CComVariant(value / 2);
        m_controllerParams[token] = std::move(p);
    }
};

struct Base : ::testing::Test {
    void SetUp() override { SetUpCom(); }
    // Takes a command through its three stages in order and returns the reply list. The return
    // codes of the stages are not checked, so tests that care about them call SendCommandEx
    // directly. Without an input list an empty one is passed.
    CComPtr<IZQParameterList> Run(CZQControllerBase& c, long cmd, IZQParameterList* in = nullptr) {
        auto out = NewList();
        AddI4(out, 999, 1); // stays unless the command clears the list
        CComPtr<IZQParameterList> empty;
        if (!in) {
            empty = NewList();
            in = empty;
        }
        c.PreCommandEx(cmd, in);
        c.SendCommandEx(cmd, in);
        c.PostCommandEx(cmd, in, out);
        return out;
    }
};

// Walks the listed variables, then reaches others by token. The bypass variable is the only one
// enumerated, yet the continuous operation and test cleanup variables still answer to their
// tokens.
TEST_F(Base, DiagnosticVariables) {
    Modes a, b;
    LONG token = 0, type = -5;
    BSTR desc = nullptr;
    CComVariant value;
    ASSERT_EQ(a.GetFirstVariable(&token, &desc, &value, &type), S_OK);
    EXPECT_EQ(com::BstrToUtf8(desc), "Bypass Operator Input");
    EXPECT_EQ(token, a.GetBypassOperatorInputToken());
    // The description comes back as a string that the caller must free.
    SysFreeString(desc);
    EXPECT_EQ(a.GetNextVariable(&token, &desc, &value, &type), kUnknownVariable);
    EXPECT_EQ(token, -1);
    // Two controllers must have different tokens for the same variable, so a token from one cannot
    // be used on the other.
    EXPECT_NE(a.GetBypassOperatorInputToken(), b.GetBypassOperatorInputToken());
    CComVariant hidden;
    ASSERT_EQ(a.GetVariable(kContinuousOperationToken, &hidden, nullptr, nullptr), S_OK);
    EXPECT_EQ(hidden.vt, VT_BOOL);
    EXPECT_EQ(hidden.boolVal, VARIANT_FALSE);
    EXPECT_EQ(a.SetVariable(kTestCleanupToken, CComVariant(int32_t(1))), S_OK);
    EXPECT_EQ(a.SetVariable(12345, CComVariant(int32_t(1))), kUnknownVariable);
    // Text is not acceptable as I2C data, and the call must refuse it even though no hardware is
    // present.
    EXPECT_EQ(a.WriteI2C(0x50, 2, Text(u"no")), E_INVALIDARG);
}

// Covers listing before and after the modes are set up, then updating one of them. The calls share
// one controller, because the position in the list is kept there between commands.
TEST_F(Base, OperatingModes) {
    Modes c;
    auto out = Run(c, cmd::get_first_op_mode);
    EXPECT_EQ(GetParamLong(out, pid::value_token), -1);
    EXPECT_EQ(GetParamText(out, pid::short_description), "End Of List");
    // The marker that Run put in is gone, which shows that this command clears the reply list
    // before it answers.
    EXPECT_EQ(GetParam(out, 999).vt, VT_EMPTY);
    c.InitializeOperatingModes();
    out = Run(c, cmd::get_first_op_mode);
    EXPECT_EQ(GetParamText(out, pid::short_description), "HW Time Based");
    out = Run(c, cmd::get_next_op_mode);
    EXPECT_EQ(GetParamLong(out, pid::value_token), 4);
    out = Run(c, cmd::get_next_op_mode);
    EXPECT_EQ(GetParamLong(out, pid::value_token), -1);
    // Asking again past the end must repeat the end answer rather than start over.
    out = Run(c, cmd::get_next_op_mode);
    EXPECT_EQ(GetParamLong(out, pid::value_token), -1);
    auto in = NewList();
    AddI4(in, pid::value_token, 9);
    // Token 9 belongs to no mode, so the update is refused with -1.
    EXPECT_EQ(c.UpdateLocalOperatingMode(in), -1);
    // Adding the same ID again has to replace the 9, otherwise the update below would fail too.
    AddI4(in, pid::value_token, 4);
    AddI4(in, pid::parameter_value, 7);
    EXPECT_EQ(c.UpdateLocalOperatingMode(in), S_OK);
    EXPECT_EQ(c.GetLocalOperatingMode(4)->m_value.lVal, 7);
}

// Checks the default answers of a controller that has no detector, lamp, laser or boards of its
// own. Many of them use -1 to say that there is nothing to report.
TEST_F(Base, GenericAnswers) {
    Modes c;
    struct Case {
        long cmd;
        long id;
        long value;
    } cases[] = {{cmd::detector_ready_for_acquisition, pid::detector_ready_for_acquisition, -1},
                 {cmd::device_can_set_hardware_address, pid::parameter_value, 0},
                 {cmd::has_laser_control, pid::parameter_value, 0},
                 {cmd::get_lamp_property, pid::parameter_value, -1},
                 {cmd::detector_ccd_read_ref_value, pid::value_token, 1},
                 {cmd::detector_ccd_get_first_ref_gain, pid::value_token, -1},
                 {cmd::diag_get_first_board, pid::diag_board_token, -1},
                 {cmd::diag_get_first_test, pid::diag_test_token, -1},
                 {cmd::get_first_controller_specific_parameter, pid::value_token, -1}};
    for (auto& k : cases) {
        auto out = Run(c, k.cmd);
        EXPECT_EQ(GetParamLong(out, k.id), k.value) << k.cmd;
        // Unlike the operating mode commands, these leave existing entries in the reply list, so
        // the marker must still be there.
        EXPECT_EQ(GetParamLong(out, 999), 1) << k.cmd;
    }
    EXPECT_EQ(GetParamText(Run(c, cmd::device_get_serial_number), pid::parameter_value), "S/N Unavailable");
    EXPECT_EQ(GetParamText(Run(c, cmd::diag_get_next_board), pid::diag_board_string),
              "No MORE Boards To Diagnose");
    auto none = NewList();
    // A command can also fail outright: this one does when its input list is empty, and 200 gets
    // the same E_FAIL.
    EXPECT_EQ(c.SendCommandEx(cmd::detector_ccd_get_ref_gain, none), E_FAIL);
    EXPECT_EQ(c.SendCommandEx(200, none), E_FAIL);

    c.AddParameter(5, 3.0);
    auto in = NewList();
    AddI4(in, pid::value_token, 5);
    auto out = Run(c, cmd::get_controller_specific_parameter, in);
    EXPECT_EQ(GetParam(out, pid::parameter_value).dblVal, 3.0);
    EXPECT_EQ(GetParam(out, pid::parameter_last_set_value).dblVal, 1.5);
    // No parameter has token 6. The answers are then the fixed values -1.0 and -2.0, which differ
    // so that a mix-up of the two fields would show.
    AddI4(in, pid::value_token, 6);
    out = Run(c, cmd::get_controller_specific_parameter, in);
    EXPECT_EQ(GetParam(out, pid::parameter_value).dblVal, -1.0);
    EXPECT_EQ(GetParam(out, pid::parameter_last_set_value).dblVal, -2.0);
    EXPECT_EQ(GetParam(Run(c, cmd::controller_specific_parameter_supported, in), pid::parameter_value).iVal,
              0);
}

// Steps through trigger, event and signal by command. The controller remembers its place at each
// level, so the order of the calls matters and a reordered line changes the later answers.
TEST_F(Base, TriggerEnumeration) {
    Modes c;
    c.InitializeInputTriggers();
    auto out = Run(c, cmd::get_first_supported_input_trigger);
    EXPECT_EQ(GetParamText(out, pid::trig_address_string), "CCD In 1");
    out = Run(c, cmd::get_first_supported_input_trigger_event);
    EXPECT_EQ(GetParamText(out, pid::trig_event_string), "On Start");
    out = Run(c, cmd::get_next_supported_input_trigger_event);
    EXPECT_EQ(GetParamLong(out, pid::trig_event_token), 4);
    out = Run(c, cmd::get_first_supported_input_trigger_signal);
    EXPECT_EQ(GetParamText(out, pid::trig_signal_string), "TTL High");
    // The event reached last has one signal, so the second request reports the end with token -1.
    out = Run(c, cmd::get_next_supported_input_trigger_signal);
    EXPECT_EQ(GetParamLong(out, pid::trig_signal_token), -1);
    out = Run(c, cmd::get_next_supported_input_trigger);
    EXPECT_EQ(GetParamText(out, pid::trig_address_string), "No Trigger");
    // With the trigger list exhausted there is no current trigger, so asking for its first event
    // must give the placeholder text.
    out = Run(c, cmd::get_first_supported_input_trigger_event);
    EXPECT_EQ(GetParamText(out, pid::trig_event_string), "No Trigger Event");
    // Output triggers were not set up here, so the first request already reports the end.
    out = Run(c, cmd::get_first_supported_output_trigger);
    EXPECT_EQ(GetParamLong(out, pid::trig_address_token), -1);
}

// Exercises the trigger classes directly, without a controller. The pointer e stays valid because
// the events are owned by t throughout.
TEST(Triggers, EventsAndSignals) {
    CZQSupportedTriggerInfo t;
    t.AddSupportedEvent(4, u"Per Acquisition");
    // A second event with ID 4 is ignored, and the first description remains.
    t.AddSupportedEvent(4, u"Again");
    EXPECT_EQ(t.GetEvent(4)->GetDescription(), u"Per Acquisition");
    t.AddSupportedSignal(4, 0, u"TTL High");
    CZQTriggerEvent* e = t.GetEvent(4);
    EXPECT_EQ(e->Enable(1), -1);
    EXPECT_FALSE(e->IsEnabled());
    EXPECT_EQ(e->Enable(0), 0);
    // ClearEnabled switches the event off but keeps the chosen signal, here 0, whereas Disable
    // also resets the signal to -1.
    e->ClearEnabled();
    EXPECT_FALSE(e->IsEnabled());
    EXPECT_EQ(e->GetEnabledSignal(), 0);
    EXPECT_EQ(e->Disable(0), 0);
    EXPECT_EQ(e->GetEnabledSignal(), -1);
    EXPECT_FALSE(t.IsEventEnabled(9));
    // Enabling an unknown event still returns 0, so the return value says nothing about success.
    EXPECT_EQ(t.EnableEvent(9, 0), 0);
    EXPECT_EQ(t.GetFirstEvent(), e);
    EXPECT_EQ(t.GetNextEvent(), nullptr);
    EXPECT_EQ(t.GetNextEvent(), nullptr);
    CZQSupportedTriggerInfo empty;
    // The walk over an empty list starts with GetFirstEvent, which puts the cursor at the end; the
    // next call must then return null as well.
    EXPECT_EQ(empty.GetFirstEvent(), nullptr);
    EXPECT_EQ(empty.GetNextEvent(), nullptr);
}

// Tests come back in the order they were added, 7 before 2, not sorted by token. Adding token 7
// again returns 0 and leaves the first description in place.
TEST(Boards, TestsKeepTheirOrder) {
    CZQBoardDiagnostic b;
    EXPECT_NE(b.AddTest(7, u"seven"), 0);
    EXPECT_NE(b.AddTest(2, u"two"), 0);
    EXPECT_EQ(b.AddTest(7, u"again"), 0);
    EXPECT_EQ(b.GetFirstTest()->GetToken(), 7);
    EXPECT_EQ(b.GetNextTest()->GetToken(), 2);
    EXPECT_EQ(b.GetNextTest(), nullptr);
    EXPECT_EQ(b.GetNextTest(), nullptr);
    EXPECT_EQ(b.FindTest(7)->GetDescriptionString(), u"seven");
}

// Reporting must succeed even though the controller was given a null owner. COM is set up here
// because this test has no fixture to do it.
TEST(Reports, ResultTexts) {
    SetUpCom();
    Modes c; // no owning interface: only the event information changes
    EXPECT_EQ(c.ReportTestResult(0, 0, 3), S_OK);
    EXPECT_EQ(c.ReportTestStatusPair("a", "b"), S_OK);
}

} // namespace
