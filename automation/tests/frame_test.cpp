// The control's frame: registration and dispatch, attachment (kernel handed over, own kernel),
// the kernel lock on every path, waits for the launcher, message boxes and the last-error text.

#include <atomic>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "control_fixture.h"
#include "qor/os/paths.h"
#include "qor/os/registry.h"
#include "qor/ui/app.h"
#include "qor/ui/message.h"

namespace qor::automation::test {
namespace {

std::string FileText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST_F(ControlTest, DispatchIdsFollowTheTableAndNamesIgnoreCase) {
    struct Case {
        const char* name;
        DISPID id;
    } cases[] = {
        {"GetValue", 1},    {"setmainroot", 5},         {"GETACQID", 8}, {"MessageEx", 48}, {"Translate", 60},
        {"PutValueEx", 61}, {"GetValueSimplePart", 62}, {"Print", 63},   {"aboutbox", -552}};
    for (const Case& c : cases) {
        std::u16string wide = com::Utf8ToUtf16(c.name);
        LPOLESTR names[1] = {const_cast<LPOLESTR>(wide.c_str())};
        DISPID id = 0;
        EXPECT_EQ(S_OK, control->GetIDsOfNames(IID_NULL, names, 1, 0, &id)) << c.name;
        EXPECT_EQ(c.id, id) << c.name;
    }
}

TEST_F(ControlTest, SetMainRootTakesOnlyALiveKernel) {
    ui::PromptService::clearLog();
    // No pointer: a box, result 0, nothing attached.
    EXPECT_EQ(0, CallLong("SetMainRoot", {Unknown(nullptr)}));
    auto log = ui::PromptService::log();
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ("Can not set pMainRoot", log[0].text);
    EXPECT_EQ("QorActiveX", log[0].caption);
    EXPECT_EQ(0u, log[0].type);
    // Anything that is not a kernel of this process is refused before it is touched.
    int notAKernel = 7;
    EXPECT_EQ(0, CallLong("SetMainRoot", {Unknown(&notAKernel)}));
    EXPECT_EQ("SetMainRoot", LastError());
    log = ui::PromptService::log();
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ("Could Not Set Main Root", log[1].text);
    EXPECT_EQ("SetMainRoot Error", log[1].caption);
    EXPECT_EQ(nullptr, OwnKernel());
    // The kernel of the program: methods run on it.
    HostKernel& k = Host();
    const std::int32_t id = MakeData({16});
    Var v;
    EXPECT_EQ(-1, CallLong("GetValue", {Long(id), Str("Data"), Ref(&v)}));
    EXPECT_EQ(16u, Elements(v.v).size());
    EXPECT_EQ(nullptr, OwnKernel());
    // The launcher learns that the control is hosted.
    EXPECT_EQ(1u, *Param<std::uint32_t>(Find("Commander.VBSLauncher"), "ActiveXType", PARAM_UINT32));
    (void)k;
}

TEST_F(ControlTest, FirstFramedCallBuildsTheOwnKernelOverThePlugInTree) {
    Var r;
    ASSERT_EQ(S_OK, Call("Translate", {Str("Text")}, &r));
    EXPECT_EQ("Text", ToText(r.v));
    HostKernel* own = OwnKernel();
    ASSERT_NE(nullptr, own);
    // The plug-in root is the "PlugIns" folder above the control file, its case kept.
    EXPECT_EQ(tree.PlugIns() + "/", own->PluginRoot());
    EXPECT_EQ("QorActiveX", own->ApplicationName());
    EXPECT_EQ(0u, *Param<std::uint32_t>(Find("Commander.VBSLauncher"), "ActiveXType", PARAM_UINT32));
    // Later calls reuse it.
    const std::int32_t id = CallLong("CreateDataObject", {Str("Spectrum"), Long(8), Long(0), Long(0)});
    EXPECT_GT(id, 0);
    EXPECT_EQ(own, OwnKernel());
    EXPECT_EQ(1u, HostKernel::LiveKernels().size());
}

// A second control created by ProgID (a script's CreateObject inside the program), after the
// first was handed the program's kernel.
IDispatch* NewControl() {
    CComPtr<IDispatch> d;
    EXPECT_EQ(S_OK, d.CoCreateInstance(u"QorActiveX.QorActiveXCtrl.1"));
    return d.Detach();
}

std::int32_t CallOn(IDispatch* on, const char* name, std::initializer_list<VARIANT> args) {
    Var r;
    EXPECT_EQ(S_OK, com::InvokeByName(on, name, DISPATCH_METHOD, args, &r)) << name;
    for (const VARIANT& a : args)
        VariantClear(const_cast<VARIANT*>(&a));
    return r->vt == VT_I4 ? r->lVal : -12345;
}

// A control that a script creates beside the hosted one (the launcher's) runs on the program's
// kernel, and the hosted one stays attached to it: here a kernel over another folder than the
// control's, so nothing but the hand-over ties them.
TEST_F(ControlTest, AControlCreatedBesideTheHostedOneLeavesItAttached) {
    sim::PluginTree other{"qor-activex-program"};
    ::setenv("QOR_DATA", tree.Path("data").c_str(), 1); // the registry of the control's tree
    os::reg::DropCache();
    const std::string bin = std::getenv("QOR_BIN");
    other.AddModules(bin, "Basic", {"QorDataObject"});
    other.Copy(std::string(QOR_AUTOMATION_TEST_PLUGINS) + "/QorLauncherFixture.so",
               "PlugIns/Basic/QorLauncherFixture.so");
    std::error_code ec;
    std::filesystem::create_directory_symlink(bin + "/lib", other.Path("lib"), ec);
    auto program = std::make_unique<HostKernel>();
    auto services = std::make_unique<DataServices>(*program);
    program->SetDataServices(services.get());
    program->InitApplication(other.PlugIns().c_str(), "QorVeltrix", nullptr, nullptr, 2000);
    EXPECT_EQ(0, CallLong("SetMainRoot", {Unknown(program.get())}));

    IDispatch* second = NewControl();
    const std::int32_t id = CallOn(second, "CreateDataObject", {Str("Spectrum"), Long(8), Long(0), Long(0)});
    ASSERT_GT(id, 0);
    IQorObject* made = nullptr;
    std::int32_t filter = id;
    EXPECT_EQ(kOk, program->LookupObject("DataMatrix", nullptr, &filter, &made, nullptr, nullptr));
    // The first control still works on that kernel: it sees the new object.
    Var v;
    EXPECT_EQ(-1, CallLong("GetValue", {Long(id), Str("Data"), Ref(&v)}));
    EXPECT_EQ(8u, Elements(v.v).size());
    EXPECT_EQ(1u, HostKernel::LiveKernels().size()); // no kernel of the control's own
    second->Release();
    program.reset();
    services.reset();
}

// A control created where the process runs a program's kernel over the control's plug-in tree,
// with nothing handed over, attaches to that kernel instead of building a second one.
TEST_F(ControlTest, AControlWithNothingHandedOverAttachesToTheProgramsKernelOverItsTree) {
    auto program = std::make_unique<HostKernel>();
    auto services = std::make_unique<DataServices>(*program);
    program->SetDataServices(services.get());
    program->InitApplication(tree.PlugIns().c_str(), "QorVeltrix", nullptr, nullptr, 2000);
    const std::int32_t id = CallLong("CreateDataObject", {Str("Spectrum"), Long(8), Long(0), Long(0)});
    ASSERT_GT(id, 0);
    IQorObject* made = nullptr;
    std::int32_t filter = id;
    EXPECT_EQ(kOk, program->LookupObject("DataMatrix", nullptr, &filter, &made, nullptr, nullptr));
    EXPECT_EQ(1u, HostKernel::LiveKernels().size());
    IQorObject* launcher = nullptr;
    ASSERT_EQ(kOk, program->FindObject("Commander.VBSLauncher", nullptr, &launcher, nullptr, nullptr));
    void* type = nullptr;
    ASSERT_EQ(kOk, program->GetParam(launcher, "ActiveXType", &type, PARAM_UINT32, nullptr, nullptr, 0));
    EXPECT_EQ(1u, *static_cast<std::uint32_t*>(type)); // hosted
    program.reset();
    services.reset();
}

// Every framed method leaves the kernel lock as it found it, on its throwing paths too.
TEST_F(ControlTest, FramedMethodsLeaveTheLockUnowned) {
    Host();
    const std::int32_t id = MakeData({32});
    struct Case {
        const char* what;
        std::function<void()> call;
    };
    Var a, b, c, d, e, f;
    const std::vector<Case> cases = {
        {"GetValue",
         [&] {
             Var r;
             Call("GetValue", {Long(id), Str("Data"), Ref(&a)}, &r);
         }},
        {"GetValue bad id",
         [&] {
             Var r;
             Call("GetValue", {Long(0), Str("AxisLabels"), Ref(&a)}, &r);
         }},
        {"PutValue short",
         [&] {
             Var r;
             Call("PutValue", {Long(id), Str("Data"), Ref(&a)}, &r);
         }},
        {"Exec",
         [&] {
             Var r;
             Call("Exec", {Long(0), Long(3), Ref(&b)}, &r);
         }},
        {"GetValueSimplePart throws",
         [&] {
             Var r;
             Call("GetValueSimplePart", {Long(id), Str("Data"), Dbl(0), Long(5), Long(33), Long(1)}, &r);
         }},
        {"CreateDataObject too big",
         [&] {
             Var r;
             Call("CreateDataObject", {Str("Image"), Long(100000), Long(100000), Long(0)}, &r);
         }},
        {"Treat unknown filter",
         [&] {
             Var r;
             Call("Treat",
                  {Long(id), Str("Filter"), Long(0), Ref(&c), Ref(&d), Ref(&e), Ref(&f), Ref(&a), Ref(&b)},
                  &r);
         }},
        {"Save no name",
         [&] {
             Var r;
             Call("Save", {Long(id), Str(""), Str("")}, &r);
         }},
        {"Load missing",
         [&] {
             Var r;
             Call("Load", {Str("c:\\none.txt")}, &r);
         }},
        {"MoveMotor",
         [&] {
             Var r;
             Call("MoveMotor", {Str("Nowhere"), Dbl(1), Str(""), Long(0)}, &r);
         }},
        {"GetValueEx",
         [&] {
             Var r;
             Call("GetValueEx", {Long(id), Str("XYData"), Ref(&a), Long(4)}, &r);
         }},
        {"PutDataInfo",
         [&] {
             Var r;
             Call("PutDataInfo", {Long(0), Str("Custom"), Str("A"), Str("B")}, &r);
         }},
        {"Acq",
         [&] {
             Var r;
             Call("Acq", {Long(8), Dbl(0), Long(1), Dbl(500), Dbl(500)}, &r);
         }},
        {"GetAcqID",
         [&] {
             Var r;
             Call("GetAcqID", {}, &r);
         }},
        {"ConvertUnit",
         [&] {
             Var r;
             Call("ConvertUnit", {Dbl(500), Long(1)}, &r);
         }},
    };
    for (const Case& k : cases) {
        k.call();
        EXPECT_EQ(0u, Lock().OwnerThreadId()) << k.what;
        EXPECT_EQ(0u, Lock().RecursionCount()) << k.what;
    }
}

// The eight methods without the frame never wait for the kernel lock: they all return while
// another thread holds it.
TEST_F(ControlTest, UnlockedMethodsNeverEnterTheLock) {
    Host();
    std::atomic<bool> held{false}, done{false};
    std::thread holder([&] {
        Lock().Enter();
        held = true;
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Lock().Leave();
    });
    while (!held)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Var a, b, c, d;
    EXPECT_EQ(0, CallLong("SetScriptPath", {Str("c:\\scripts\\one.vbs")}));
    EXPECT_EQ(0, CallLong("GetConfigParam", {Ref(&a), Ref(&b), Ref(&c), Ref(&d)}));
    EXPECT_EQ(10u, Elements(a.v).size());
    EXPECT_EQ(1, CallLong("AddID", {Long(5)}));
    EXPECT_EQ(0, CallLong("Pause", {Dbl(2.9)}));
    Var arr;
    ASSERT_EQ(S_OK, Call("CreateArray", {Long(VT_R8), Long(3)}, &arr));
    EXPECT_EQ(VT_ARRAY | VT_R8, arr->vt);
    LastError();
    ui::PromptService::clearLog();
    ASSERT_EQ(S_OK, Call("AboutBox", {}, nullptr));
    ASSERT_EQ(1u, ui::PromptService::log().size());
    EXPECT_EQ(1, ui::PromptService::log()[0].dialogId);
    EXPECT_EQ(0, CallLong("SetMainRoot", {Unknown(&K())}));
    done = true;
    holder.join();
    // Pause sleeps the truncated milliseconds on the process clock.
    EXPECT_EQ(2u, clock.SleptMilliseconds());
}

TEST_F(ControlTest, LastErrorIsHandedOutOnce) {
    Host();
    EXPECT_EQ(-1, CallLong("Save", {Long(1), Str(""), Str("")}));
    EXPECT_EQ("FileName is Empty", LastError());
    EXPECT_EQ("", LastError());
}

// Message through the launcher: the style from the tens digit, the buttons from the units
// digit, each wait step 100 ms with one idle pass of the own kernel, the answer mapped.
TEST_F(ControlTest, MessageStylesAnswersAndWaitSteps) {
    Var r;
    ASSERT_EQ(S_OK, Call("Translate", {Str("x")}, &r)); // attaches: the own kernel
    IQorObject* launcher = Find("Commander.VBSLauncher");
    auto* answers = Param<std::vector<std::string>>(launcher, "Answers", PARAM_STRING | PARAM_ARRAY);
    auto* requests = Param<std::vector<std::string>>(launcher, "Requests", PARAM_STRING | PARAM_ARRAY);
    struct Case {
        std::int32_t type;
        const char* answer; // the launcher's MessageBoxRet
        std::uint32_t mode;
        std::int32_t result;
    } cases[] = {
        {44, "4", 0x2015, 6},    // Retry and Cancel, stop icon: Retry
        {42, "6", 0x2014, 1},    // Yes and No: Yes
        {31, "2", 0x2021, 3},    // OK and Cancel, question: Cancel
        {25, "3", 0x2042, 4},    // Abort, Retry, Ignore: Abort
        {10, "1", 0x2030, 0},    // OK, exclamation
        {0, "7", 0x2000, 2},     // plain: No
        {19, "12", 1234568, 12}, // button dialog: the raw answer
        {3, "99", 0x2003, -1},   // an answer no button gives
    };
    for (const Case& c : cases) {
        answers->assign({c.answer});
        requests->clear();
        const std::uint64_t before = clock.SleptMilliseconds();
        EXPECT_EQ(c.result, CallLong("Message", {Str("Hello"), Long(c.type)})) << c.type;
        ASSERT_EQ(1u, requests->size()) << c.type;
        EXPECT_EQ(std::to_string(c.mode) + "|Hello", (*requests)[0]) << c.type;
        // One wait step served it: 100 ms on the clock, one idle pass.
        EXPECT_EQ(100u, clock.SleptMilliseconds() - before) << c.type;
    }
    // Units digit 8: one step only; -1 while the launcher has not taken the non-blocking text.
    *Param<std::uint32_t>(launcher, "Serve", PARAM_UINT32) = 0;
    std::uint64_t before = clock.SleptMilliseconds();
    EXPECT_EQ(-1, CallLong("Message", {Str("Busy"), Long(18)}));
    EXPECT_EQ(100u, clock.SleptMilliseconds() - before);
    EXPECT_EQ("Busy", *Param<std::string>(launcher, "MessageBoxScriptNB", PARAM_STRING));
    *Param<std::uint32_t>(launcher, "Serve", PARAM_UINT32) = 1;
    *Param<std::uint32_t>(launcher, "TakeNonBlocking", PARAM_UINT32) = 1;
    *Param<std::string>(launcher, "MessageBoxScript", PARAM_STRING) = "";
    EXPECT_EQ(0, CallLong("Message", {Str("Busy"), Long(18)}));
    // An empty text posts nothing and does not wait.
    *Param<std::string>(launcher, "MessageBoxScript", PARAM_STRING) = "";
    before = clock.SleptMilliseconds();
    *Param<std::int32_t>(launcher, "MessageBoxRet", PARAM_INT32) = 6;
    EXPECT_EQ(1, CallLong("Message", {Str(""), Long(2)}));
    EXPECT_EQ(0u, clock.SleptMilliseconds() - before);
}

// Without a launcher nobody would answer: the waiting methods refuse at once.
TEST_F(ControlTest, MessageWithoutLauncherAnswersAtOnce) {
    std::filesystem::remove(tree.Path("PlugIns/Basic/QorLauncherFixture.so"));
    ui::PromptService::clearLog();
    EXPECT_EQ(-1, CallLong("Message", {Str("Hello"), Long(0)}));
    Var r;
    ASSERT_EQ(S_OK, Call("MessageEx", {Str("c:\\f.txt"), Long(1)}, &r));
    EXPECT_EQ("", ToText(r.v));
    EXPECT_EQ(0u, clock.SleptMilliseconds());
    bool box = false;
    for (const ui::Prompt& p : ui::PromptService::log())
        box =
            box ||
            (p.caption == "InitQor Error" &&
             p.text ==
                 "Automation plugin not loaded\nPlease activate the QorVBSLauncher.dll module in the config");
    EXPECT_TRUE(box);
}

TEST_F(ControlTest, MessageExAnswersTextsAndAppendsStampedLines) {
    Var r;
    ASSERT_EQ(S_OK, Call("Translate", {Str("x")}, &r));
    IQorObject* launcher = Find("Commander.VBSLauncher");
    auto* answers = Param<std::vector<std::string>>(launcher, "Answers", PARAM_STRING | PARAM_ARRAY);
    auto* requests = Param<std::vector<std::string>>(launcher, "Requests", PARAM_STRING | PARAM_ARRAY);
    answers->assign({"1;c:\\data\\a.spc"});
    Var path;
    ASSERT_EQ(S_OK, Call("MessageEx", {Str("*.spc"), Long(1)}, &path));
    EXPECT_EQ("c:\\data\\a.spc", ToText(path.v));
    ASSERT_EQ(1u, requests->size());
    EXPECT_EQ("123456|*.spc", (*requests)[0]);

    // Type 13 at 14:05:09.042 UTC: one line, the text taken literally.
    os::CreateFolders(os::NativePath("c:\\"));
    const std::int64_t anchor = os::WallClockAnchorMilliseconds();
    const std::int64_t day = (anchor / 86400000 + 2) * 86400000;
    clock.SetMilliseconds(static_cast<std::uint64_t>(day + ((14 * 60 + 5) * 60 + 9) * 1000 + 42 - anchor));
    Var none;
    ASSERT_EQ(S_OK, Call("MessageEx", {Str("c:\\log.txt;Done"), Long(13)}, &none));
    EXPECT_EQ("", ToText(none.v));
    clock.Advance(1000);
    ASSERT_EQ(S_OK, Call("MessageEx", {Str("c:\\log.txt;50% %s %d;x"), Long(13)}, &none));
    EXPECT_EQ("[14:05:09:042] Done\r\n[14:05:10:042] 50% %s %d;x\r\n",
              FileText(os::NativePath("c:\\log.txt")));
}

// A script thread calls the control while the window thread holds the kernel (lock bit 0x40)
// and runs its idle passes: every call completes between two passes.
TEST_F(ControlTest, ScriptThreadCallsBetweenIdlePasses) {
    Host();
    const std::int32_t id = MakeData({64});
    std::atomic<int> calls{0};
    EXPECT_TRUE(OnScriptThread(
        [&] {
            for (int i = 0; i < 20; ++i) {
                Var r;
                LONG hi = -1;
                if (SUCCEEDED(Call("GetValueSimple", {Long(id), Str("Data"), Dbl(0), Long(5)}, &r)) &&
                    r->vt == (VT_ARRAY | VT_R8) && SUCCEEDED(SafeArrayGetUBound(r->parray, 1, &hi)) &&
                    hi == 63)
                    ++calls;
            }
        },
        100000));
    EXPECT_EQ(20, calls);
}

} // namespace
} // namespace qor::automation::test

namespace qor::automation::test {
namespace {

// The script thread's windows (file choice, set-up dialog 103, the launcher's command 100, the
// about box) run on the window thread, with the kernel lock left while the script thread waits:
// the program, holding the kernel between its idle passes, serves them and the calls end.
TEST_F(ControlTest, ScriptThreadWindowsRunOnTheWindowThread) {
    Host();
    IQorObject* launcher = Find("Commander.VBSLauncher");
    auto* requests = Param<std::vector<std::string>>(launcher, "Requests", PARAM_STRING | PARAM_ARRAY);
    ui::PromptService::clearLog();
    ui::PromptService::pushAnswer(ui::IDCANCEL);                    // dialog 103
    ui::PromptService::pushAnswer(ui::IDOK, "c:\\routines\\setup"); // the file choice
    std::int32_t saved = -5, about = -5, config = -5;
    const bool finished = OnScriptThread([&] {
        Var r;
        if (SUCCEEDED(Call("SaveConfig", {Str(""), Long(1)}, &r))) saved = r->lVal;
        about = SUCCEEDED(Call("AboutBox", {}, nullptr)) ? 0 : -1;
        Call("SetScriptPath", {Str("c:\\s\\w.vbs")}, nullptr);
        Var names, units, types, values;
        for (VARIANT* v : {&names, &units, &types, &values}) {
            SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, 10);
            v->vt = VT_ARRAY | VT_VARIANT, v->parray = sa;
        }
        Var c;
        if (SUCCEEDED(Call("SetConfigParam",
                           {Str("W"), Ref(&names.v), Ref(&units.v), Ref(&types.v), Ref(&values.v), Long(1)},
                           &c)))
            config = c->lVal;
    });
    ASSERT_TRUE(finished);
    EXPECT_EQ(0, saved);
    EXPECT_EQ(0, about);
    EXPECT_EQ(0, config);
    std::vector<std::string> seen;
    for (const ui::Prompt& p : ui::PromptService::log())
        seen.push_back(p.kind == ui::Prompt::ModalDialog ? "dialog " + std::to_string(p.dialogId)
                       : p.kind == ui::Prompt::FileSave  ? "save " + p.text
                                                         : p.text);
    EXPECT_EQ((std::vector<std::string>{"dialog 103", "save Routine (*.ini)|*.ini||", "dialog 1"}), seen);
    ASSERT_EQ(1u, requests->size());
    EXPECT_EQ("command 100", (*requests)[0]);
}

} // namespace
} // namespace qor::automation::test

namespace qor::automation::test {
namespace {

// A kernel object that throws inside a method (bad_alloc too, and on the window thread when a
// script thread called): the method answers its failure value with its own text, nothing
// escapes, and the lock is left.
TEST_F(ControlTest, ThrowingObjectsNeverEscapeAMethod) {
    Host();
    IQorObject* launcher = Find("Commander.VBSLauncher");
    auto* fail = Param<std::uint32_t>(launcher, "Fail", PARAM_UINT32);
    auto ten = [] {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_ARRAY | VT_VARIANT, v.parray = SafeArrayCreateVector(VT_VARIANT, 0, 10);
        return v;
    };
    struct Case {
        std::uint32_t fail;
        bool scriptThread;
        const char* script;
    } cases[] = {
        {1, false, "c:\\a.vbs"}, {2, false, "c:\\b.vbs"}, {1, true, "c:\\c.vbs"}, {2, true, "c:\\d.vbs"}};
    for (const Case& c : cases) {
        *fail = c.fail;
        std::int32_t result = -5;
        auto call = [&] {
            Call("SetScriptPath", {Str(c.script)}, nullptr);
            Var names, units, types, values, r;
            names.v = ten(), units.v = ten(), types.v = ten(), values.v = ten();
            if (SUCCEEDED(Call(
                    "SetConfigParam",
                    {Str("T"), Ref(&names.v), Ref(&units.v), Ref(&types.v), Ref(&values.v), Long(0)}, &r)))
                result = r->lVal;
        };
        if (c.scriptThread) {
            EXPECT_TRUE(OnScriptThread(call)) << c.script;
        } else {
            call();
        }
        // A new slot was taken before the dialog failed, but the call failed: -1, not the 0 of a
        // slot taken.
        EXPECT_EQ(-1, result) << c.script;
        EXPECT_EQ("SetConfigParam", LastError()) << c.script;
        EXPECT_EQ(0u, Lock().OwnerThreadId()) << c.script;
    }
}

} // namespace
} // namespace qor::automation::test

namespace qor::automation::test {
namespace {

// A step that throws inside a method answers the method's failure value with its error text,
// never the success its result held when the step began: a whole number (Acq: -1), a double
// (ConvertUnit: the value unchanged) and a text (Translate: empty).
struct ThrowingServices : IKernelDataServices {
    HResult ConvertUnit(double*, const char*, std::int32_t, std::int32_t, Word, Word, const char*) override {
        throw std::runtime_error("conversion failed");
    }
};
struct ThrowingUi : IKernelUi {
    const char* TranslateString(const char*, const char*) override { throw std::runtime_error("no table"); }
};

TEST_F(ControlTest, AMethodThatThrowsAnswersItsFailureValueWithTheErrorText) {
    HostKernel& k = Host();
    IKernelDataServices& services = k.DataServices();
    IKernelUi& ui = k.Ui();
    ThrowingServices throwingServices;
    ThrowingUi throwingUi;

    k.SetDataServices(&throwingServices);
    EXPECT_EQ(-1, CallLong("Acq", {Long(0), Dbl(0.1), Long(1), Dbl(500), Dbl(500)}));
    EXPECT_EQ("Acq", LastError());
    Var converted;
    ASSERT_EQ(S_OK, Call("ConvertUnit", {Dbl(532), Long(1)}, &converted));
    EXPECT_EQ(VT_R8, converted->vt);
    EXPECT_EQ(532.0, converted->dblVal);
    EXPECT_EQ("ConvertUnit", LastError());
    k.SetDataServices(&services);

    k.SetUi(&throwingUi);
    Var translated;
    ASSERT_EQ(S_OK, Call("Translate", {Str("Laser")}, &translated));
    k.SetUi(&ui);
    EXPECT_EQ("", ToText(translated.v));
    EXPECT_EQ("Translate", LastError());

    // The same methods that work answer as before.
    Var again;
    ASSERT_EQ(S_OK, Call("Translate", {Str("Laser")}, &again));
    EXPECT_EQ("Laser", ToText(again.v));
    EXPECT_EQ(0u, Lock().OwnerThreadId());
}

} // namespace
} // namespace qor::automation::test
