// Automatic calibration and validation, their logs and the acquisition templates through the
// control: runs on a recording acquisition process with the recorder's parameters set by the
// test, the coefficients of a recording instrument (grating 1800 gr/mm at position 2, lasers
// 632.8 and 532 nm), the real template commander and template browser.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "control_fixture.h"
#include "qor/os/file.h"
#include "qor/os/paths.h"

namespace qor::automation::test {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A one-dimensional VARIANT array of the values given (consumed).
VARIANT Array(std::initializer_list<VARIANT> values) {
    SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(values.size()));
    VARIANT* d = nullptr;
    SafeArrayAccessData(sa, reinterpret_cast<void**>(&d));
    for (const VARIANT& v : values)
        *d++ = v;
    SafeArrayUnaccessData(sa);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_VARIANT, v.parray = sa;
    return v;
}

// The numbers of an array answer, with their types.
std::vector<std::pair<VARTYPE, double>> Numbers(const VARIANT& v) {
    std::vector<std::pair<VARTYPE, double>> out;
    for (const VARIANT& e : Elements(v))
        out.emplace_back(e.vt, e.vt == VT_R8 ? e.dblVal : e.lVal);
    return out;
}

class CalibrationTest : public ControlTest {
protected:
    explicit CalibrationTest(bool ownKernel = false, bool spectrometer = false) {
        const std::string bin = std::getenv("QOR_BIN");
        const std::string plugins = QOR_AUTOMATION_TEST_PLUGINS;
        // A "Spectrometer" (0.05 nm per pixel around the given centre, 1024 pixels) and its detector.
        // The unit converter of the data manager turns the test band into nm.
        if (spectrometer) {
            tree.Copy(plugins + "/../scripting-test-plugins/QorAutoCalInstrument.so",
                      "PlugIns/Basic/QorAutoCalInstrument.so");
            tree.AddModules(bin, "Basic", {"QorDataManager"});
        }
        tree.Copy(plugins + "/QorActiveXFixture.so", "PlugIns/Basic/QorActiveXFixture.so");
        tree.Copy(plugins + "/QorActiveXRunFixture.so", "PlugIns/Basic/QorActiveXRunFixture.so");
        tree.Copy(plugins + "/../cal-test-plugins/QorCalFixture.so", "PlugIns/Hardware/QorCalFixture.so");
        tree.AddModules(bin, "Basic", {"QorTemplate", "QorIPUI"});
        if (ownKernel) {
            Var r;
            Call("Translate", {Str("x")}, &r); // attaches: the control builds its kernel
        } else {
            Host();
        }
        rec = Find("Recoder.VBSAutoLinearity");
        instrument = Find("Controller.CalInstrument");
        const char* root = nullptr;
        K().GetStatus(STATUS_MODE, nullptr, nullptr, &root);
        folder = root ? root : "";
        const char* user = nullptr;
        K().GetUserInfo(&user, nullptr, nullptr, 0);
        userName = user ? user : "";
    }
    template <class T> T& R(const char* name, std::uint32_t type) { return *Param<T>(rec, name, type); }
    std::vector<double>& Kf() {
        return *Param<std::vector<double>>(instrument, "Kf", PARAM_DOUBLE | PARAM_ARRAY);
    }
    std::vector<std::string>& Calls() {
        return *Param<std::vector<std::string>>(instrument, "Calls", PARAM_STRING | PARAM_ARRAY);
    }
    // A run that has new coefficients for the current grating (position 2).
    void Offer(double koeff, double offset, double newKoeff, double newOffset, std::uint32_t test) {
        Kf() = {1, 0, 1, 0, koeff, offset};
        R<std::uint32_t>("Optimized", PARAM_UINT32) = 1;
        R<std::uint32_t>("CurrentTest", PARAM_UINT32) = test;
        R<std::uint32_t>("Tolerance", PARAM_UINT32) = 5;
        R<std::int32_t>("StatusNum", PARAM_INT32) = 0;
        R<std::string>("StatusString", PARAM_STRING) = "Running";
        double* v = Param<double>(rec, "OptimValues", PARAM_DOUBLE);
        v[0] = newKoeff, v[1] = newOffset;
        Calls().clear();
    }
    std::string File(const char* name) { return os::JoinPath(os::NativePath(folder), name); }

    IQorObject* rec = nullptr;
    IQorObject* instrument = nullptr;
    std::string folder, userName;
};

TEST_F(CalibrationTest, StartsSetTheRecorderAndStartTheProcess) {
    struct Case {
        const char* method;
        std::int32_t mode;
        std::uint32_t test, back; // CurrentTest, ReturnToSwitch (9: untouched)
        double expo, density;
    } cases[] = {
        {"AutoCalibration", 0, 0, 9, 1.0, -1.0},   {"AutoCalibration", 12, 1, 9, 1.0, -1.0},
        {"AutoCalibrationEx", 0, 0, 1, 0.5, 2.0},  {"AutoCalibrationEx", 2, 1, 1, 0.5, 2.0},
        {"AutoCalibrationEx", 13, 2, 1, 0.5, 2.0}, {"AutoCalibrationEx", 5, 2, 0, 0.5, 2.0},
    };
    IQorObject* process = nullptr;
    for (const Case& c : cases) {
        R<std::uint32_t>("Optimized", PARAM_UINT32) = 1;
        R<std::int32_t>("StatusNum", PARAM_INT32) = 3;
        R<std::uint32_t>("ReturnToSwitch", PARAM_UINT32) = 9;
        R<std::uint32_t>("CancelAutoCalibration", PARAM_UINT32) = 1;
        Var status;
        status->vt = VT_I4;
        Var r;
        if (std::string(c.method) == "AutoCalibration")
            ASSERT_EQ(S_OK, Call(c.method, {Long(c.mode), Ref(&status)}, &r));
        else
            ASSERT_EQ(S_OK,
                      Call(c.method,
                           {Long(c.mode), Ref(&status), Dbl(0.5), Dbl(7.5), Dbl(2.0), Dbl(520), Long(1)},
                           &r));
        EXPECT_EQ(0, r->lVal) << c.method << c.mode;
        EXPECT_EQ("Starting AutoCalibration", ToText(status.v)) << c.mode;
        EXPECT_EQ(c.test, R<std::uint32_t>("CurrentTest", PARAM_UINT32)) << c.mode;
        EXPECT_EQ(c.back, R<std::uint32_t>("ReturnToSwitch", PARAM_UINT32)) << c.mode;
        EXPECT_EQ(-5, R<std::int32_t>("StatusNum", PARAM_INT32));
        EXPECT_EQ(0u, R<std::uint32_t>("Optimized", PARAM_UINT32));
        EXPECT_EQ(c.expo, R<double>("ExpoTime", PARAM_DOUBLE));
        EXPECT_EQ(c.density, R<double>("DensityFilter", PARAM_DOUBLE));
        if (c.back != 9) {
            EXPECT_EQ(0u, R<std::uint32_t>("CancelAutoCalibration", PARAM_UINT32));
            EXPECT_EQ(7.5, R<double>("BandExpoTime", PARAM_DOUBLE));
            EXPECT_EQ(520, R<double>("TestBand", PARAM_DOUBLE));
            EXPECT_EQ(1u, R<std::uint32_t>("SpikeFilter", PARAM_UINT32));
        }
    }
    // Each start made a process of its own, started with the recorder.
    std::int32_t skip = 0, processes = 0;
    while (Succeeded(K().LookupObject("Process.ControlAcc", nullptr, nullptr, &process, nullptr, &skip)) &&
           process) {
        auto& owners = *Param<std::vector<std::string>>(process, "Owners", PARAM_STRING | PARAM_ARRAY);
        EXPECT_EQ(std::vector<std::string>{"Recoder.VBSAutoLinearity"}, owners);
        ++processes, ++skip;
    }
    EXPECT_EQ(6, processes);
    // Mode 4 asks the run to stop, then polls.
    Var status, r;
    ASSERT_EQ(S_OK, Call("AutoCalibrationEx",
                         {Long(4), Ref(&status), Dbl(0), Dbl(0), Dbl(0), Dbl(0), Long(0)}, &r));
    EXPECT_EQ(1u, R<std::uint32_t>("CancelAutoCalibration", PARAM_UINT32));
    EXPECT_EQ(-5, r->lVal);
}

// The tolerance check of a poll: the change against Tolerance % of the current value, unrounded.
TEST_F(CalibrationTest, PollChecksTheToleranceAndApplies) {
    struct Case {
        double koeff, offset, newKoeff, newOffset;
        std::uint32_t test;
        std::int32_t result;
        const char* status;
        bool applied;
    } cases[] = {
        // Koeff 1.0 -> 1.2 is 20 % away (a rounding to whole numbers would have let it pass).
        {1.0, 0.5, 1.2, 0.5, 0, 1,
         "AutoCalibration failed. Koeff is too far from the original value. (1.2/1)", false},
        // Offset 100.4 -> 105.3 is within 5 %.
        {1.0, 100.4, 1.01, 105.3, 0, 0, "AutoCalibration successfully done. Parameters have been updated.",
         true},
        {1.0, 100.0, 1.0, 106.0, 0, 2,
         "AutoCalibration failed. Offset is too far from the original value.(106/100)", false},
        {1.0, 100.0, 1.5, 94.0, 0, 3,
         "AutoCalibration failed. Both Koeff and Offset are too far from the original values. (1.5/1) "
         "(94/100)",
         false},
        // An offset-only run never tests the Koeff.
        {1.0, 100.0, 1.5, 101.0, 1, 0, "AutoCalibration successfully done. Parameters have been updated.",
         true},
    };
    for (const Case& c : cases) {
        Offer(c.koeff, c.offset, c.newKoeff, c.newOffset, c.test);
        Var status, r;
        ASSERT_EQ(S_OK, Call("AutoCalibration", {Long(1), Ref(&status)}, &r));
        EXPECT_EQ(c.result, r->lVal) << c.status;
        EXPECT_EQ(c.status, ToText(status.v));
        const std::vector<double> expected = {
            1, 0, 1, 0, c.applied ? c.newKoeff : c.koeff, c.applied ? c.newOffset : c.offset};
        EXPECT_EQ(expected, Kf()) << c.status;
    }
    // The extended poll checks the test band's shift instead, skipped without a "Spectrometer":
    // the pair goes in.
    Offer(1.0, 100.0, 1.5, 94.0, 0);
    {
        Var status, r;
        ASSERT_EQ(S_OK, Call("AutoCalibrationEx",
                             {Long(1), Ref(&status), Dbl(0), Dbl(0), Dbl(0), Dbl(0), Long(0)}, &r));
        EXPECT_EQ(0, r->lVal);
        EXPECT_EQ("AutoCalibration successfully done. Parameters have been updated.", ToText(status.v));
        EXPECT_EQ((std::vector<double>{1, 0, 1, 0, 1.5, 94}), Kf());
    }
    // Nothing new: the recorder's status number and text; 1 becomes 4.
    R<std::uint32_t>("Optimized", PARAM_UINT32) = 0;
    for (auto [num, result] : {std::pair{-5, -5}, std::pair{1, 4}}) {
        R<std::int32_t>("StatusNum", PARAM_INT32) = num;
        Var status, r;
        ASSERT_EQ(S_OK, Call("AutoCalibration", {Long(1), Ref(&status)}, &r));
        EXPECT_EQ(result, r->lVal);
        EXPECT_EQ("Running", ToText(status.v));
    }
}

// The extended poll with a "Spectrometer": the test band converted with the new pair in force
// for that conversion only, its shift in pixels on the detector against the tolerance; the pair
// read before goes back after the temporary one, and only a passing shift applies the new pair.
class CalibrationSpectrometerTest : public CalibrationTest {
protected:
    CalibrationSpectrometerTest() : CalibrationTest(false, true) {}
};

TEST_F(CalibrationSpectrometerTest, ExtendedPollChecksTheTestBandShift) {
    ASSERT_NE(Find("Spectrometer"), nullptr);
    double bandNm = 520.7;
    ASSERT_EQ(kOk, K().ConvertUnit(&bandNm, "1/cm", 1, 1, 0, 0, "nm"));
    // The spectrometer's axis around the band: pixel 2 + i at bandNm + (2 + i - 512.5) * 0.05.
    const auto axis = [&](int i) { return static_cast<float>(bandNm + (2 + i - 512.5) * 0.05); };
    struct Case {
        double newOffset; // the new pair is {1, newOffset}; the current one {1, 100}
        std::int32_t result;
        int atBand, atCorrected, shift; // axis indexes and their distance
    } cases[] = {
        {100.1, 0, 510, 508, 2},  // 0.1 nm: two pixels, within 5
        {100.5, 4, 510, 500, 10}, // 0.5 nm: ten pixels
        {99.6, 4, 510, 518, 8},   // the other side
    };
    for (const Case& c : cases) {
        Offer(1.0, 100.0, 1.0, c.newOffset, 0);
        R<double>("TestBand", PARAM_DOUBLE) = 520.7;
        Var status, r;
        ASSERT_EQ(S_OK, Call("AutoCalibrationEx",
                             {Long(1), Ref(&status), Dbl(0), Dbl(0), Dbl(0), Dbl(0), Long(0)}, &r));
        EXPECT_EQ(c.result, r->lVal) << c.newOffset;
        char pair[64], old[64];
        std::snprintf(pair, sizeof pair, "SetKf Spectro 2 2 1 %g", c.newOffset);
        std::snprintf(old, sizeof old, "SetKf Spectro 2 2 1 100");
        std::vector<std::string> sets;
        for (const std::string& call : Calls())
            if (call.rfind("SetKf", 0) == 0) sets.push_back(call);
        if (c.result == 0) {
            EXPECT_EQ("AutoCalibration successfully done. Parameters have been updated.", ToText(status.v));
            EXPECT_EQ((std::vector<std::string>{pair, old, pair}), sets);
            EXPECT_EQ((std::vector<double>{1, 0, 1, 0, 1, c.newOffset}), Kf());
        } else {
            const double corrected = bandNm - (c.newOffset - 100);
            char text[300];
            std::snprintf(
                text, sizeof text,
                "AutoCalibration failed. Shift is too high at 520.7 cm-1. (peak pos : %g/%g (%g), %i "
                "pixels, Tolerance = 5 pixels)",
                axis(c.atBand), axis(c.atCorrected), corrected, c.shift);
            EXPECT_EQ(text, ToText(status.v));
            // The temporary pair, then the pair read before: the spectrometer keeps it.
            EXPECT_EQ((std::vector<std::string>{pair, old}), sets);
            EXPECT_EQ((std::vector<double>{1, 0, 1, 0, 1, 100}), Kf());
        }
    }
}

// The launcher answers in the idle passes of the control's own kernel.
class CalibrationOwnKernelTest : public CalibrationTest {
protected:
    CalibrationOwnKernelTest() : CalibrationTest(true) {}
};

// Mode 11: the question through the launcher; No keeps the pair, Yes writes it.
TEST_F(CalibrationOwnKernelTest, ConfirmationAsksFirst) {
    IQorObject* launcher = Find("Commander.VBSLauncher");
    auto* answers = Param<std::vector<std::string>>(launcher, "Answers", PARAM_STRING | PARAM_ARRAY);
    auto* requests = Param<std::vector<std::string>>(launcher, "Requests", PARAM_STRING | PARAM_ARRAY);
    for (auto [answer, text, applied] :
         {std::tuple{"7", "AutoCalibration aborted by user.", false},
          std::tuple{"6", "AutoCalibration successfully done. Parameters have been updated.", true}}) {
        Offer(1.0, 100.4, 1.01, 105.3, 0);
        answers->assign({answer});
        requests->clear();
        Var status, r;
        ASSERT_EQ(S_OK, Call("AutoCalibration", {Long(11), Ref(&status)}, &r));
        EXPECT_EQ(0, r->lVal);
        EXPECT_EQ(text, ToText(status.v));
        ASSERT_EQ(1u, requests->size());
        EXPECT_EQ(
            std::to_string(0x2034) +
                "|Grating : 1800 (2)\nAdjust Offset from 100.4 to 105.3\nAdjust Koeff from 1 to 1.01\nApply "
                "these changes ?",
            (*requests)[0]);
        EXPECT_EQ(applied ? 1.01 : 1.0, Kf()[4]) << answer;
        EXPECT_EQ(applied ? 105.3 : 100.4, Kf()[5]) << answer;
    }
}

TEST_F(CalibrationTest, ResultsFillTheTablesAndTheLogs) {
    fs::remove(File("CalibrationLog.csv"));
    fs::remove(File("ValidationLog.csv"));
    Kf() = {1.5, 0.25, 1.002, 0.75, 1, 0};
    IQorObject* launcher = Find("Commander.VBSLauncher");
    auto& refresh = *Param<std::uint32_t>(launcher, "ForceFlagRefresh", PARAM_UINT32);
    const auto results = [&](std::int32_t mode, std::int32_t laser, std::int32_t grating,
                             const std::string& text, std::string* out = nullptr) {
        refresh = 0;
        Var status, r;
        status.v = Str(text);
        EXPECT_EQ(S_OK,
                  Call("AutoCalibrationResults", {Long(mode), Long(laser), Long(grating), Ref(&status)}, &r));
        EXPECT_EQ(-1, r->lVal);
        EXPECT_EQ(1u, refresh);
        if (out) *out = ToText(status.v);
    };
    auto* calibration = Param<std::string>(rec, "CalibrationTable", PARAM_STRING);
    auto* validation = Param<std::string>(rec, "ValidationTable", PARAM_STRING);
    results(0, 1, 2, "tobechecked#peak a,b\nshifted");
    EXPECT_EQ("ToBeChecked", calibration[12]);
    results(0, 0, 1, "SUCCEEDED#fine");
    EXPECT_NE(std::string::npos, calibration[1].find('-')); // a local date
    results(0, 0, 0, "FAILED");
    EXPECT_EQ("", calibration[0]);
    results(0, 10, 0, "SUCCEEDED"); // outside the table: only the log
    std::string got;
    results(1, 1, 2, "", &got);
    EXPECT_EQ("ToBeChecked", got);
    results(1, 3, 3, "", &got);
    EXPECT_EQ("FAILED", got);

    results(2, 0, 2, "SUCCEEDED#run,1.txt#good\r\nline, two");
    EXPECT_NE("", validation[2]);
    results(2, 1, 0, "SUCCEEDED");
    results(2, 1, 1, "BAD#f#x");
    EXPECT_EQ("", validation[11]);
    results(3, 1, 1, "", &got);
    EXPECT_EQ("FAILED", got);

    const auto lines = [](const std::string& text) {
        std::vector<std::string> out;
        std::size_t at = 0, end;
        while ((end = text.find("\r\n", at)) != std::string::npos) {
            const std::string line = text.substr(at, end - at);
            // The date field is the clock's; the rest is compared as it stands.
            const std::size_t close = line.find("],");
            out.push_back(line[0] == '[' && close != std::string::npos ? line.substr(close + 2) : line);
            at = end + 2;
        }
        EXPECT_EQ(at, text.size());
        return out;
    };
    const std::string u = userName;
    EXPECT_EQ((std::vector<std::string>{"Date_Time,Operator,Method,Grating,Offset,Koeff,Laser,Status",
                                        u + ",AutoCalibration,1800,,,532,\"peak a,b\nshifted\"",
                                        u + ",AutoCalibration,1200,0.75,1.002,632.8,fine",
                                        u + ",AutoCalibration,600,,,632.8,",
                                        u + ",AutoCalibration,600,0.25,1.5,0,"}),
              lines(ReadAll(File("CalibrationLog.csv"))));
    EXPECT_EQ((std::vector<std::string>{"Date_Time,Operator,Method,Grating,Laser,FileName,Status",
                                        // the texts as typed, quoted; the line end inside the
                                        // quotes splits the line here, not for a CSV reader
                                        u + ",AutoValidation,1800,632.8,\"run,1.txt\",\"good", "line, two\"",
                                        u + ",AutoValidation,600,532,,", u + ",AutoValidation,1200,532,f,x"}),
              lines(ReadAll(File("ValidationLog.csv"))));
    fs::remove(File("CalibrationLog.csv"));
    fs::remove(File("ValidationLog.csv"));
}

// A log that cannot be written is the script's error, with the reason: a link at the log's name
// (not followed, its target stays), a pipe (never waited on) and a full disk (the log keeps its
// lines, with no cut line for the next entry to join).
TEST_F(CalibrationTest, ALogThatCannotBeWrittenIsTheScriptsError) {
    const std::string victim = File("victim.csv");
    enum class At { link, pipe, fullDisk };
    struct Case {
        const char* name;
        At at;
        const char* reason;
    };
    for (const char* log : {"CalibrationLog.csv", "ValidationLog.csv"})
        for (const Case& c :
             {Case{"link", At::link, "is a link"}, Case{"pipe", At::pipe, "not a regular file"},
              Case{"full disk", At::fullDisk, "the disk is full"}}) {
            SCOPED_TRACE(std::string(log) + ", " + c.name);
            fs::remove(File(log));
            std::ofstream(victim, std::ios::binary) << "kept\r\n";
            if (c.at == At::link) fs::create_symlink(victim, File(log));
            if (c.at == At::pipe) ASSERT_EQ(0, ::mkfifo(File(log).c_str(), 0600));
            if (c.at == At::fullDisk) {
                fs::copy_file(victim, File(log));
                os::SetWriteFaultHook([](const std::string&, std::size_t) {
                    return std::make_error_code(std::errc::no_space_on_device);
                });
            }
            Var status, r;
            status.v = Str("SUCCEEDED#f#x");
            EXPECT_EQ(S_OK, Call("AutoCalibrationResults",
                                 {Long(std::string(log) == "CalibrationLog.csv" ? 0 : 2), Long(0), Long(0),
                                  Ref(&status)},
                                 &r));
            os::SetWriteFaultHook({});
            EXPECT_EQ(-1, r->lVal);
            const std::string error = LastError();
            EXPECT_NE(std::string::npos, error.find("Cannot write")) << error;
            EXPECT_NE(std::string::npos, error.find(c.reason)) << error;
            EXPECT_EQ("kept\r\n", ReadAll(victim));
            if (c.at == At::fullDisk) EXPECT_EQ("kept\r\n", ReadAll(File(log)));
            fs::remove(File(log));
        }
    fs::remove(victim);
}

TEST_F(CalibrationTest, TemplatesThroughTheCommander) {
    const fs::path templates = fs::path(os::NativePath(folder)) / "Templates";
    fs::create_directories(templates / userName);
    { std::ofstream(templates / "Default.tpl") << "[x]\n"; }
    struct Case {
        std::int32_t mode;
        const char* name;
        std::int32_t result;
        const char* error; // "" none expected
    } cases[] = {
        {0, "default", 0, ""}, // a shared name, any case
        {8, "DEFAULT", 0, ""},
        {0, "Mine", -1, "Could not find "},
        {8, "Mine", -1, "Could not find "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, CallLong("Template", {Long(c.mode), Str(c.name), Long(0)})) << c.name;
        if (*c.error) {
            EXPECT_EQ(std::string(c.error) + folder + "\\Templates\\" + userName + "\\Mine.tpl", LastError());
        }
    }
    // Save: a user name and a script-given name stay inside the user's folder.
    EXPECT_EQ(0, CallLong("Template", {Long(1), Str("Mine"), Long(0)}));
    EXPECT_TRUE(fs::exists(templates / userName / "Mine.tpl"));
    EXPECT_EQ(0, CallLong("Template", {Long(1), Str("../../Evil"), Long(0)}));
    EXPECT_TRUE(fs::exists(templates / userName / "__Evil.tpl"));
    EXPECT_EQ(0, CallLong("Template", {Long(0), Str("Mine"), Long(0)}));
    // Save as current onto an existing user template: refused.
    EXPECT_EQ(-2, CallLong("Template", {Long(7), Str("Mine"), Long(0)}));
    EXPECT_EQ(0, CallLong("Template", {Long(7), Str("Other"), Long(0)}));
    EXPECT_TRUE(fs::exists(templates / userName / "Other.tpl"));

    // Fields.
    IQorCommander* commander = static_cast<IQorCommander*>(Find("Commander.Template"));
    const auto get = [&](const char* name) {
        Var out, r;
        EXPECT_EQ(S_OK, Call("Template", {Long(4), Str(name), Ref(&out)}, &r));
        return std::pair{out->vt, out->vt == VT_R8 ? out->dblVal : out->lVal};
    };
    EXPECT_EQ(0, CallLong("Template", {Long(3), Str("expo"), Dbl(2.5)}));
    EXPECT_EQ((std::pair<VARTYPE, double>{VT_R8, 2.5}), get("Expo"));
    EXPECT_EQ(0, CallLong("Template", {Long(3), Str("Accum"), Dbl(3.9)}));
    EXPECT_EQ((std::pair<VARTYPE, double>{VT_I4, 3}), get("Accum"));
    EXPECT_EQ(0, CallLong("Template", {Long(3), Str("NoSuchField"), Long(4)}));
    // "ExtendedRange": bit 0x1000 set with the low twelve bits cleared, or cleared. The commander
    // itself keeps bit 0 of the word set.
    for (auto [before, given, after] : {std::tuple{0x2345, 1, 0x3001}, std::tuple{0x3345, 0, 0x2345}}) {
        std::int32_t index = 24, value = before;
        commander->Exec("PutParam", 0, reinterpret_cast<Word>(&index), reinterpret_cast<Word>(&value));
        EXPECT_EQ(0, CallLong("Template", {Long(3), Str("ExtendedRange"), Long(given)}));
        EXPECT_EQ((std::pair<VARTYPE, double>{VT_I4, after}), get("ExtendedRange"));
    }

    // Register as a custom template in the browser: the first empty entry, once.
    auto* custom = Param<std::string>(Find("Commander.IPUI"), "CustomTemplates", PARAM_STRING);
    custom[0] = "Mine";
    EXPECT_EQ(0, CallLong("Template", {Long(2), Str("Next"), Long(0)}));
    EXPECT_EQ(0, CallLong("Template", {Long(2), Str("MINE"), Long(0)}));
    EXPECT_EQ("Next", custom[1]);
    EXPECT_EQ("", custom[2]);
    fs::remove_all(templates);
}

// Settings written from script values (VT_I4 as given, VT_R8 truncated, other types leave the
// setting) and read back; the per-laser arrays hold one element per laser position (2 here).
TEST_F(CalibrationTest, SetupsWriteAndReadTheSettings) {
    {
        Var v[13], r;
        v[0].v = Dbl(120.9), v[1].v = Long(7), v[2].v = Str("x"), v[3].v = Long(1);
        v[4].v = Array({Long(2), Dbl(1.7), Str("y")});
        v[5].v = Long(2), v[6].v = Long(1), v[7].v = Dbl(3.2), v[8].v = Str("21:15"), v[9].v = Long(15);
        v[10].v = Long(1), v[11].v = Long(0);
        v[12].v = Array({Dbl(0.5), Long(3), Dbl(9), Dbl(9), Dbl(9)});
        ASSERT_EQ(S_OK, Call("AutoCalibrationSetup",
                             {Long(1), Ref(&v[0]), Ref(&v[1]), Ref(&v[2]), Ref(&v[3]), Ref(&v[4]), Ref(&v[5]),
                              Ref(&v[6]), Ref(&v[7]), Ref(&v[8]), Ref(&v[9]), Ref(&v[10]), Ref(&v[11]),
                              Ref(&v[12])},
                             &r));
        EXPECT_EQ(-1, r->lVal);
    }
    EXPECT_EQ(120u, R<std::uint32_t>("MinIntensity", PARAM_UINT32));
    EXPECT_EQ(7u, R<std::uint32_t>("Tolerance", PARAM_UINT32));
    EXPECT_EQ(0u, R<std::uint32_t>("Objective", PARAM_UINT32));
    EXPECT_EQ(3u, R<std::uint32_t>("Day", PARAM_UINT32));
    EXPECT_EQ("21:15", R<std::string>("Time", PARAM_STRING));
    EXPECT_EQ(2.0, R<double>("LaserTolerance", PARAM_DOUBLE));
    const std::uint32_t* gratings = Param<std::uint32_t>(rec, "RefGratings", PARAM_UINT32);
    const double* offsets = Param<double>(rec, "AutofocusOffset", PARAM_DOUBLE);
    EXPECT_EQ((std::vector<std::uint32_t>{2, 1, 0, 0}), std::vector<std::uint32_t>(gratings, gratings + 4));
    // As many offsets as gratings were given.
    EXPECT_EQ((std::vector<double>{0.5, 3, 9, 0}), std::vector<double>(offsets, offsets + 4));

    Var v[13], r;
    ASSERT_EQ(S_OK,
              Call("AutoCalibrationSetup",
                   {Long(0), Ref(&v[0]), Ref(&v[1]), Ref(&v[2]), Ref(&v[3]), Ref(&v[4]), Ref(&v[5]),
                    Ref(&v[6]), Ref(&v[7]), Ref(&v[8]), Ref(&v[9]), Ref(&v[10]), Ref(&v[11]), Ref(&v[12])},
                   &r));
    EXPECT_EQ(VT_I4, v[0]->vt);
    EXPECT_EQ(120, v[0]->lVal);
    EXPECT_EQ(VT_R8, v[5]->vt);
    EXPECT_EQ(2.0, v[5]->dblVal);
    EXPECT_EQ("21:15", ToText(v[8].v));
    EXPECT_EQ((std::vector<std::pair<VARTYPE, double>>{{VT_I4, 2}, {VT_I4, 1}}), Numbers(v[4].v));
    EXPECT_EQ((std::vector<std::pair<VARTYPE, double>>{{VT_R8, 0.5}, {VT_R8, 3}}), Numbers(v[12].v));

    // Validation: the hole takes VT_I2 too; arrays are cut at the recorder's size.
    {
        Var w[5], r2;
        w[0].v = Dbl(4.8), w[1].v = Array({Long(-2), Dbl(5.9),
                                           [] {
                                               VARIANT s;
                                               VariantInit(&s);
                                               s.vt = VT_I2, s.iVal = -7;
                                               return s;
                                           }(),
                                           Long(99)});
        w[2].v = Array({Long(3), Dbl(0.25)}), w[3].v = Array({Dbl(12.7)}), w[4].v = Long(6);
        ASSERT_EQ(S_OK, Call("AutoValidationSetup",
                             {Long(1), Ref(&w[0]), Ref(&w[1]), Ref(&w[2]), Ref(&w[3]), Ref(&w[4])}, &r2));
        EXPECT_EQ(-1, r2->lVal);
    }
    Var w[5], r2;
    ASSERT_EQ(S_OK, Call("AutoValidationSetup",
                         {Long(0), Ref(&w[0]), Ref(&w[1]), Ref(&w[2]), Ref(&w[3]), Ref(&w[4])}, &r2));
    EXPECT_EQ(4, w[0]->lVal);
    EXPECT_EQ(6, w[4]->lVal);
    EXPECT_EQ((std::vector<std::pair<VARTYPE, double>>{{VT_I4, -2}, {VT_I4, 5}, {VT_I4, -7}}),
              Numbers(w[1].v));
    const auto conf = Numbers(w[2].v);
    ASSERT_EQ(30u, conf.size());
    EXPECT_EQ((std::pair<VARTYPE, double>{VT_R8, 3}), conf[0]);
    EXPECT_EQ((std::pair<VARTYPE, double>{VT_R8, 0.25}), conf[1]);
    const auto si = Numbers(w[3].v);
    ASSERT_EQ(70u, si.size());
    EXPECT_EQ((std::pair<VARTYPE, double>{VT_I4, 12}), si[0]);

    // The browser's "G.O." settings.
    {
        Var g, h, r3;
        g.v = Array({Long(1), Dbl(2.9), Long(3), Long(4), Long(5), Long(6), Long(7), Long(8), Long(9)});
        h.v = Array({Long(50), Dbl(100.5)});
        ASSERT_EQ(S_OK, Call("GOSetup", {Long(1), Ref(&g), Ref(&h)}, &r3));
        EXPECT_EQ(-1, r3->lVal);
    }
    Var g, h, r3;
    ASSERT_EQ(S_OK, Call("GOSetup", {Long(0), Ref(&g), Ref(&h)}, &r3));
    EXPECT_EQ(
        (std::vector<std::pair<VARTYPE, double>>{
            {VT_I4, 1}, {VT_I4, 2}, {VT_I4, 3}, {VT_I4, 4}, {VT_I4, 5}, {VT_I4, 6}, {VT_I4, 7}, {VT_I4, 8}}),
        Numbers(g.v));
    const auto holes = Numbers(h.v);
    ASSERT_EQ(3u, holes.size());
    EXPECT_EQ((std::pair<VARTYPE, double>{VT_R8, 50}), holes[0]);
    EXPECT_EQ((std::pair<VARTYPE, double>{VT_R8, 100.5}), holes[1]);
}

// A tree without the template module.
TEST_F(ControlTest, TemplateWithoutItsCommander) {
    Host();
    EXPECT_EQ(-1, CallLong("Template", {Long(0), Str("Default"), Long(0)}));
    EXPECT_EQ("Template plugin not loaded", LastError());
}

} // namespace
} // namespace qor::automation::test
