// The lock-in amplifiers on the GPIB stand-in and (the EG&G echoing) on a pseudo-terminal: which
// class the identification picks, the read commands, the exposure time and failed readings.
#include <mutex>

#include "board_fixture.h"
#include "zqspectro/lockin.h"

using namespace spectrotest;

namespace {

// An instrument that answers whole writes; every write is recorded.
struct Amplifier {
    // Held by the instrument's handler while it works and by Writes() and Clear(), so that the log
    // is not read while an entry is being added.
    std::mutex mutex;
    std::vector<std::string> writes;
    std::map<std::string, std::string> answers;
    // The handler captures this object, so the amplifier must outlive each device made from it. It
    // looks up the answers at the time of a write, which lets a test change them while connected.
    std::shared_ptr<sim::FunctionInstrument> Make() {
        return std::make_shared<sim::FunctionInstrument>([this](std::string_view in) {
            std::lock_guard<std::mutex> l(mutex);
            std::string w(in);
            // Line ends are removed, so answers and expectations are written as bare commands
            // whatever terminator the controller adds.
            while (!w.empty() && (w.back() == '\r' || w.back() == '\n'))
                w.pop_back();
            writes.push_back(w);
            auto it = answers.find(w);
            // An unknown command is still logged but gets an empty reply, which is how the tests
            // produce an instrument that says nothing.
            return it == answers.end() ? std::string() : it->second;
        });
    }
    std::vector<std::string> Writes() {
        std::lock_guard<std::mutex> l(mutex);
        return writes;
    }
    void Clear() {
        std::lock_guard<std::mutex> l(mutex);
        writes.clear();
    }
};

// A single-channel detector of channel 0 whose converter the test sets.
class FakeScd : public FakeMono {
public:
    // Channel 0, with class and type overridden below so that the controller finds it as the
    // single-channel detector it needs for the exposure units.
    FakeScd() : FakeMono(0) {}
    HRESULT get_DeviceClass(zqDeviceClass* p) override {
        *p = zqDevClassDetector;
        return S_OK;
    }
    HRESULT get_DeviceType(zqDeviceType* p) override {
        *p = zqDevTypeSCD;
        return S_OK;
    }
};

class Lockin : public ::testing::Test {
protected:
    static CComVariant R8(double d) {
        CComVariant v;
        v.vt = VT_R8;
        v.dblVal = d;
        return v;
    }
    void SetUp() override {
        SetUpCom();
        sim::GpibDevice::SetUp();
    }
    // Makes a new instrument and connects to it, returning nullptr when the connection is refused.
    // The returned pointer belongs to the object in itf and is good only until the next Connect or
    // a release of itf.
    CZQControllerBase* Connect(long maker, HRESULT* hr = nullptr) {
        // The old controller lets go of its connection before the instrument behind it is
        // destroyed.
        itf.Release();
        dev.reset(); // one instrument at the address at a time
        dev = std::make_unique<sim::GpibDevice>(amp.Make(), 14);
        auto params = GpibParams(14);
        AddI4(params, pid::controller_type, kCtLockin);
        AddI4(params, pid::device_manufacturer_id, maker);
        itf.Release();
        EXPECT_EQ(itf.CoCreateInstance(CLSID_ZQControllerInterface), S_OK);
        const HRESULT r = itf->ConnectToController(params);
        if (hr) *hr = r;
        // Removes the identification traffic, so Writes() shows only the commands sent after
        // connecting.
        amp.Clear();
        return SUCCEEDED(r) ? static_cast<CZQControllerInterface*>(itf.p)->Controller() : nullptr;
    }
    HRESULT Run(long cmd, std::initializer_list<std::pair<long, CComVariant>> params,
                IZQParameterList* out = nullptr) {
        return RunCommand(itf, cmd, params, out);
    }
    // Destroyed in reverse order: first the controller, then the device, then the amplifier whose
    // handler the device calls, and the clock last.
    os::ManualClock clock;
    os::ScopedClock scoped{clock};
    Amplifier amp;
    std::unique_ptr<sim::GpibDevice> dev;
    CComPtr<IZQControllerInterface> itf;
};

TEST_F(Lockin, IdentificationPicksTheClass) {
    // The EG&G models must be known: 7220 gives no controller. The Stanford side is lenient: SR830
    // has a class of its own, and other answers, even an empty one, end in CSRLockin.
    struct Case {
        long maker;
        const char* id;    // answer to "ID" (EG&G) or "*IDN?" (Stanford Research)
        const char* klass; // "" when no controller is made
    } cases[] = {
        {zqKMEG_AND_G, "7225\r", "CEGGLockin"},
        {zqKMEG_AND_G, "7265\r", "CEGGLockin"},
        {zqKMEG_AND_G, "7280\r", "CEGGLockin"},
        {zqKMEG_AND_G, "7220\r", ""},
        {zqKMStanfordResearch, "", "CSRLockin"},
        {zqKMStanfordResearch, "Stanford_Research_Systems,SR810,s/n1,ver1.0\r", "CSRLockin"},
        {zqKMStanfordResearch, "Stanford_Research_Systems,SR830,s/n1,ver1.0\r", "CSR830Lockin"},
        {zqKMStanfordResearch, "Stanford_Research_Systems,SR850,s/n1,ver1.0\r", "CSRLockin"},
    };
    for (auto& c : cases) {
        amp.answers = {{"ID", c.id}, {"*IDN?", c.id}, {"I", "1\r"}};
        CZQControllerBase* ctrl = Connect(c.maker);
        // The SR830 class is tried first, because a cast to a more general Stanford class could
        // succeed for it as well and hide the difference.
        std::string got = !ctrl                               ? ""
                          : dynamic_cast<CSR830Lockin*>(ctrl) ? "CSR830Lockin"
                          : dynamic_cast<CSRLockin*>(ctrl)    ? "CSRLockin"
                          : dynamic_cast<CEGGLockin*>(ctrl)   ? "CEGGLockin"
                                                              : "other";
        EXPECT_EQ(got, c.klass) << c.id;
    }
}

TEST_F(Lockin, ReadCommandsAndTheUnscaledReading) {
    // The Stanford commands carry the device number at the end, as in "Q2" and "OUTP?1", but for
    // device 0 the SR810 gets a plain "Q".
    struct Case {
        long maker;
        const char* id;
        long device;
        const char* command;
    } cases[] = {
        {zqKMEG_AND_G, "7265\r", 0, "X."},
        {zqKMStanfordResearch, "SR810\r", 0, "Q"},
        {zqKMStanfordResearch, "SR810\r", 2, "Q2"},
        {zqKMStanfordResearch, "SR830\r", 1, "OUTP?1"},
    };
    CommaLocale comma;
    for (auto& c : cases) {
        amp.answers = {{"ID", c.id}, {"*IDN?", c.id}, {"I", "1\r"}, {c.command, "0.125,7\r"}};
        ASSERT_NE(Connect(c.maker), nullptr) << c.command;
        auto out = NewList();
        ASSERT_EQ(Run(zq_std_detector_get_data, {{pid::device_number, Long(c.device)}}, out), S_OK)
            << c.command;
        // Without a results object the reply is not read: the write is all.
        EXPECT_EQ(amp.Writes().back(), c.command);
        // The clock adds up all sleeps since it was made, so only the difference around a command
        // says how long that command waited.
        const uint64_t slept = clock.SleptMilliseconds();
        ASSERT_EQ(Run(zq_std_detector_get_data, {{pid::device_number, Long(c.device)}}, out), S_OK);
        EXPECT_EQ(clock.SleptMilliseconds(), slept) << "an exposure of 0 does not wait";
    }
}

TEST_F(Lockin, ExposureTimeNeedsTheDetectorsUnits) {
    amp.answers = {{"ID", "7265\r"}, {"X.", "2.5\r"}};
    auto* ctrl = dynamic_cast<CZQBaseLockinCtrlr*>(Connect(zqKMEG_AND_G));
    ASSERT_NE(ctrl, nullptr);
    // No single-channel detector: refused, the time stays.
    EXPECT_EQ(Run(zq_std_detector_set_exposure_time,
                  {{zq_pid_integration_time, R8(2)}, {zq_pid_units_default, Long(zquSeconds)}}),
              E_POINTER);
    EXPECT_EQ(ctrl->ExposureMs(), 0);
    FakeScd scd;
    ASSERT_EQ(itf->AddControlledDevice(static_cast<IZQMonoReqd*>(&scd)), S_OK);
    ASSERT_EQ(Run(zq_std_detector_set_exposure_time,
                  {{zq_pid_integration_time, R8(250)}, {zq_pid_units_default, Long(zquMilliseconds)}}),
              S_OK)
        << ErrorText();
    EXPECT_EQ(ctrl->ExposureMs(), 250);
    const uint64_t slept = clock.SleptMilliseconds();
    ASSERT_EQ(Run(zq_std_detector_get_data, {}), S_OK);
    EXPECT_EQ(clock.SleptMilliseconds() - slept, 250u);
    // The reading times the exposure in seconds goes into the results object; the unscaled one
    // into the output list.
    FakeResults results;
    auto out = NewList();
    ASSERT_EQ(Run(zq_std_detector_get_data,
                  {{zq_pid_detector_result, CComVariant(static_cast<IUnknown*>(&results))}}, out),
              S_OK)
        << ErrorText();
    // 2.5 times 0.25 s gives 0.625 for the results object, while the output list keeps the plain
    // 2.5.
    EXPECT_EQ(results.data.points, std::vector<double>{2.5 * 0.25});
    EXPECT_EQ(GetParam(out, pid::binary_data).dblVal, 2.5);
    // A results object and no reply, or a reply without a number: a failure, not a reading of 0.
    const CComVariant result(static_cast<IUnknown*>(static_cast<IZQMonoReqd*>(&scd)));
    amp.answers.erase("X.");
    EXPECT_TRUE(FAILED(Run(zq_std_detector_get_data, {{zq_pid_detector_result, result}})));
    // A reply does arrive this time, but it contains no number. It must end in E_FAIL and not be
    // read as 0.
    amp.answers["X."] = "overload\r";
    EXPECT_EQ(Run(zq_std_detector_get_data, {{zq_pid_detector_result, result}}), E_FAIL);
    EXPECT_NE(ErrorText().find("no reading"), std::string::npos) << ErrorText();
    // The controller holds a reference to the device it controls: it goes while the device
    // (a stack object here) is still there.
    itf.Release();
}

TEST_F(Lockin, StatusAndGains) {
    amp.answers = {{"ID", "7280\r"}};
    ASSERT_NE(Connect(zqKMEG_AND_G), nullptr);
    auto out = NewList();
    ASSERT_EQ(Run(zq_std_detector_status, {}, out), S_OK);
    EXPECT_EQ(GetParam(out, zq_pid_status).boolVal, VARIANT_FALSE);
    out = NewList();
    ASSERT_EQ(Run(zq_std_detector_get_first_available_gain, {}, out), S_OK);
    // The very first gain asked for is already the end marker, token -1 with the text "EOL", so a
    // caller that walks the list gets no gain at all.
    EXPECT_EQ(GetParamLong(out, zq_pid_value_token), -1);
    EXPECT_EQ(ListText(out, pid::short_description), "EOL");
    out = NewList();
    ASSERT_EQ(Run(zq_std_get_firmware_version, {}, out), S_OK);
    EXPECT_EQ(ListText(out, pid::firmware_version), "EG&G Lockin V1.0");
    // Nothing was written: status, gains and the version text are all answered by the controller
    // itself, without asking the instrument.
    EXPECT_EQ(amp.Writes(), std::vector<std::string>{});
}

// The EG&G amplifier on a serial line echoes every character.
TEST(LockinSerial, EchoMismatchFailsTheWrite) {
    SetUpCom();
    os::ManualClock clock;
    os::ScopedClock scoped{clock};
    std::mutex mutex;
    bool wrongEcho = false;
    // Collects the characters of the current command across calls, since a command may arrive in
    // several pieces.
    std::string line;
    auto instrument = std::make_shared<sim::FunctionInstrument>([&](std::string_view in) {
        std::lock_guard<std::mutex> l(mutex);
        std::string out;
        for (char c : in) {
            if (c == '\r') {
                // The carriage return is echoed as CR LF, and the reply follows only after that,
                // so the controller has to consume the echo before it can read an answer.
                out += "\r\n";
                if (line == "ID") out += "7225\r";
                if (line == "X.") out += "1.5\r";
                line.clear();
                continue;
            }
            line += c;
            // Only the characters of the command are falsified; the line end is echoed correctly
            // even then, so the mismatch lies in the text alone.
            out += wrongEcho ? '?' : c;
        }
        return out;
    });
    // Declared after the variables that the handler captures, so the device is gone before they
    // are destroyed.
    sim::PtyDevice dev(instrument);
    io::SetSerialDevicePath(65, dev.Path());
    auto params = SerialParams(65, kCtLockin);
    AddI4(params, pid::device_manufacturer_id, zqKMEG_AND_G);
    CComPtr<IZQControllerInterface> itf;
    ASSERT_EQ(itf.CoCreateInstance(CLSID_ZQControllerInterface), S_OK);
    ASSERT_EQ(itf->ConnectToController(params), S_OK) << ErrorText();
    ASSERT_NE(dynamic_cast<CEGGLockin*>(static_cast<CZQControllerInterface*>(itf.p)->Controller()), nullptr);
    auto out = NewList();
    // Passes with the correct echo, which ties the failure of the same command further down to the
    // changed echo alone.
    ASSERT_EQ(itf->ExecuteCommandEx(zq_std_detector_get_data, NewList(), out), S_OK) << ErrorText();
    {
        // The lock ends with this block. If it were still held during the next command, the
        // handler would wait for it and no echo would come back.
        std::lock_guard<std::mutex> l(mutex);
        wrongEcho = true;
    }
    EXPECT_EQ(itf->ExecuteCommandEx(zq_std_detector_get_data, NewList(), out), E_FAIL);
    // The text tells a wrong echo apart from other causes of E_FAIL, such as a reply without a
    // number.
    EXPECT_NE(ErrorText().find("did not echo"), std::string::npos) << ErrorText();
    io::SetSerialDevicePath(65, "");
}

} // namespace
