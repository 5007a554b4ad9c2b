// The main program's own message loop, offscreen, with no input at all and the kernel on a test
// clock: idle passes keep coming while a commander asks for them, so a commander's hook runs at
// its period, a script dropped as "Scripts/tmpVXAutoScript.vbs" long after the program went idle
// runs within the launcher's poll period, and a calibration scheduled for 09:00 starts at 09:00.
// The loop is never driven pass by pass here: it runs as the program runs it, and only the probe
// commander (or, when the passes stop, a real-time guard) ends it.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "program_folder.h"
#include "qor/com/com.h"
#include "qor/os/clock.h"
#include "qor/os/profile.h"
#include "qor/os/registry.h"
#include "qor/sdk/object_base.h"
#include "qor/sim/plugin_tree.h"
#include "qor/sim/sim.h"
#include "qor/ui/message.h"
#include "scripting_e2e.h"
#include "support/app_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace qor;
using test::e2e::Param;
using test::e2e::SetLocalTime;

// A commander the test adds to the running program: its idle hook records the test clock at
// every call, answers `answer`, and ends the loop once `done` says so.
class ProbeCommander : public sdk::CommanderBase {
public:
    static inline std::int32_t answer = 0;
    static inline std::vector<std::uint64_t> calls;
    static inline std::function<bool()> done;
    HResult OnUpdateCommand(std::int32_t command, ICmdUi* ui, std::int32_t* state) override {
        if (command != -1 || ui) return kOk;
        calls.push_back(os::MonotonicMilliseconds());
        if (state) *state = answer;
        if (done && done()) ui::UiApp::instance()->quit(0);
        return kOk;
    }
};

HResult CreateProbe(IQorObject** out, const char* name, IHostKernel*) {
    if (!out || !name || std::string(name) != "Commander.IdleProbe") return kFail;
    *out = new ProbeCommander;
    return kOk;
}

// Runs the program's loop until the probe ends it; a guard on the real clock ends it after
// `realSeconds` when the passes stopped. Answers whether the probe ended it.
bool RunLoop(int realSeconds) {
    std::mutex m;
    std::condition_variable cv;
    bool over = false;
    std::atomic<bool> guardFired{false};
    std::thread guard([&] {
        std::unique_lock<std::mutex> lock(m);
        if (!cv.wait_for(lock, std::chrono::seconds(realSeconds), [&] { return over; })) {
            guardFired = true;
            ui::UiApp::postToGuiThread([] { ui::UiApp::instance()->quit(0); });
        }
    });
    ui::UiApp::instance()->run();
    {
        std::lock_guard<std::mutex> g(m);
        over = true;
    }
    cv.notify_all();
    guard.join();
    return !guardFired;
}

class IdleLoop : public testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC0", 1);
        tzset();
        SetLocalTime(clock_, 8, 0, 0);
        folder_ = test::e2e::OpenProgramFolder(tree_, test::e2e::WithControl::kYes);
        // No detector: nothing but the program's own loop moves the test clock (a detector's
        // threads would sleep on it too).
        const std::string ini = test::e2e::ConfigIni(folder_);
        os::WritePrivateProfileString("Spectrometer(0)", "DevicesArraySize", "0", ini.c_str());
        os::WritePrivateProfileString("Spectrometer(0)", "DevSelArraySize", "0", ini.c_str());
        ProbeCommander::answer = 0;
        ProbeCommander::calls.clear();
        ProbeCommander::done = nullptr;
        ui::PromptService::setResponder([this](ui::Prompt& p) {
            if (p.kind != ui::Prompt::MessageBox) return ui::IDCANCEL;
            boxes_.push_back({p.text, os::MonotonicMilliseconds()});
            return ui::IDOK;
        });
    }
    void TearDown() override {
        Exit();
        ui::PromptService::setResponder(nullptr);
        ProbeCommander::done = nullptr;
        unsetenv("TZ");
        tzset();
    }
    // Ends the program once a script run still going (its box answered, its last statement to
    // come) has ended, as a user who waits for the script before File > Exit.
    void Exit() {
        if (!run_) return;
        if (run_->started) {
            HostKernel* k = run_->app->kernel();
            ProbeCommander::done = [k] {
                IQorObject* p = nullptr;
                return Failed(k->LookupObject("Process.VBSLauncher", nullptr, nullptr, &p, nullptr, nullptr));
            };
            EXPECT_TRUE(RunLoop(60)) << "the script run did not end";
        }
        run_->exit();
        run_.reset();
    }
    // Starts the program and adds the probe commander.
    HostKernel* Start() {
        run_ = std::make_unique<app::test::AppRun>(folder_, std::vector<std::string>{});
        if (!run_->started) return nullptr;
        HostKernel* k = run_->app->kernel();
        k->SetStatus(STATUS_BUILTIN_CREATOR, 0, reinterpret_cast<Word>(&CreateProbe), 0);
        IQorObject* probe = nullptr;
        if (Failed(k->FindObject("Commander.IdleProbe", nullptr, &probe, nullptr, nullptr))) return nullptr;
        return k;
    }
    // Drops `script` where the launcher looks for one to run ("Scripts/tmpVXAutoScript.vbs").
    void DropScript(const std::string& script) {
        const fs::path scripts = fs::path(folder_) / "PlugIns" / "Scripts";
        fs::create_directories(scripts);
        ::chmod(scripts.c_str(), 0755);
        const std::string drop = (scripts / "tmpVXAutoScript.vbs").string();
        std::ofstream(drop) << script;
        ::chmod(drop.c_str(), 0644);
    }
    // The test clock of the first box whose text begins with `text`; 0 when none came.
    std::uint64_t BoxAt(const std::string& text) const {
        for (const auto& b : boxes_)
            if (b.first.rfind(text, 0) == 0) return b.second;
        return 0;
    }

    sim::PluginTree tree_{"idle-loop-e2e"};
    os::ManualClock clock_{1000};
    os::ScopedClock scoped_{clock_};
    std::string folder_;
    std::unique_ptr<app::test::AppRun> run_;
    std::vector<std::pair<std::string, std::uint64_t>> boxes_;
};

TEST_F(IdleLoop, ACommanderThatAsksForPassesIsCalledAtItsPeriodForAMinute) {
    ASSERT_NE(Start(), nullptr);
    ProbeCommander::answer = IDLE_SLEEP;
    const std::uint64_t from = os::MonotonicMilliseconds();
    ProbeCommander::done = [from] { return os::MonotonicMilliseconds() - from >= 60000; };
    ASSERT_TRUE(RunLoop(60)) << "the passes stopped after " << ProbeCommander::calls.size() << " calls";
    // A pass that sleeps takes 200 ms: about 300 calls in the minute, none far apart.
    const auto& calls = ProbeCommander::calls;
    EXPECT_GE(calls.size(), 280u);
    // (The first pass also does the program's first-pass work: the launcher creates its motor
    // controller, the detector starts; the period is counted from the second call.)
    std::uint64_t widest = 0;
    std::size_t at = 0;
    for (std::size_t i = 2; i < calls.size(); ++i)
        if (calls[i] - calls[i - 1] > widest) widest = calls[i] - calls[i - 1], at = i;
    EXPECT_LE(widest, 400u) << "a gap between calls " << at - 1 << " and " << at << " of " << calls.size();
}

TEST_F(IdleLoop, AScriptDroppedLongAfterTheProgramWentIdleRunsWithinThePollPeriod) {
    HostKernel* k = Start();
    ASSERT_NE(k, nullptr);
    const fs::path scripts = fs::path(folder_) / "PlugIns" / "Scripts";
    fs::create_directories(scripts);
    ::chmod(scripts.c_str(), 0755);
    const std::string drop = (scripts / "tmpVXAutoScript.vbs").string();
    // The probe asks for nothing: only the launcher's own wish for idle time keeps the passes
    // coming. 35 s of test time after the start, with no input, the file is dropped.
    IQorObject* launcher = nullptr;
    ASSERT_EQ(kOk, k->FindObject("Commander.VBSLauncher", nullptr, &launcher, nullptr, nullptr));
    const std::uint32_t* autoScript = Param<std::uint32_t>(k, launcher, "AutoScript", PARAM_UINT32);
    ASSERT_NE(autoScript, nullptr);
    const std::uint64_t start = os::MonotonicMilliseconds();
    std::size_t droppedCall = 0, startedCall = 0;
    ProbeCommander::done = [&] {
        const std::size_t call = ProbeCommander::calls.size();
        if (!droppedCall && os::MonotonicMilliseconds() - start >= 35000) {
            std::ofstream(drop) << "Veltrix.Message \"Dropped\", 0\n";
            ::chmod(drop.c_str(), 0644);
            droppedCall = call;
        }
        if (droppedCall && !startedCall && *autoScript != 1) startedCall = call; // started: 3, then 2
        return BoxAt("Dropped") != 0;
    };
    const bool ended = RunLoop(60);
    ASSERT_TRUE(ended) << "the passes stopped at " << (os::MonotonicMilliseconds() - start)
                       << " ms of test time; dropped at call " << droppedCall;
    ASSERT_NE(droppedCall, 0u);
    ASSERT_NE(startedCall, 0u);
    // Polled every 500 ms on passes that sleep 200 ms: the first poll that sees the file, then
    // the next that finds it unchanged (complete) starts it, within the next eight passes.
    EXPECT_LE(startedCall - droppedCall, 8u);
    // The run ends and the program goes on idling.
    ProbeCommander::done = [&] {
        IQorObject* p = nullptr;
        return Failed(k->LookupObject("Process.VBSLauncher", nullptr, nullptr, &p, nullptr, nullptr)) &&
               !fs::exists(drop);
    };
    EXPECT_TRUE(RunLoop(60));
}

TEST_F(IdleLoop, ACalibrationScheduledFor0900StartsAt0900) {
    fs::create_directories(fs::path(folder_) / "PlugIns" / "Validation");
    std::ofstream(folder_ + "/PlugIns/Validation/AutoCalibrationHR.vbs")
        << "Veltrix.Message \"Scheduled\", 0\n";
    SetLocalTime(clock_, 8, 59, 0);
    HostKernel* k = Start();
    ASSERT_NE(k, nullptr);
    IQorObject *rec = nullptr, *launcher = nullptr;
    ASSERT_EQ(kOk, k->FindObject("Recoder.VBSAutoLinearity", nullptr, &rec, nullptr, nullptr));
    ASSERT_EQ(kOk, k->FindObject("Commander.VBSLauncher", nullptr, &launcher, nullptr, nullptr));
    *Param<std::uint32_t>(k, rec, "Scheduler", PARAM_UINT32) = 1;
    *Param<std::string>(k, rec, "Time", PARAM_STRING) = "09:00";
    // The run's start is taken in the pass that starts it (its box comes later, after the
    // script thread's own waits on the same clock).
    std::uint64_t startedAt = 0;
    ProbeCommander::done = [&] {
        IQorObject* p = nullptr;
        if (!startedAt &&
            Succeeded(k->LookupObject("Process.VBSLauncher", nullptr, nullptr, &p, nullptr, nullptr)))
            startedAt = os::MonotonicMilliseconds();
        return BoxAt("Scheduled") != 0;
    };
    ASSERT_TRUE(RunLoop(60)) << "the passes stopped at " << os::LocalTimeNow().tm_hour << ":"
                             << os::LocalTimeNow().tm_min << ":" << os::LocalTimeNow().tm_sec;
    ASSERT_NE(startedAt, 0u);
    const std::time_t at = static_cast<std::time_t>(
        (static_cast<std::int64_t>(startedAt) + os::WallClockAnchorMilliseconds()) / 1000);
    std::tm local{};
    gmtime_r(&at, &local);
    EXPECT_EQ(local.tm_hour, 9);
    EXPECT_EQ(local.tm_min, 0);
}

// A dropped script moves the shipped manual laser selector: its "Manual operation" box is shown
// by the window thread while the script thread has left the kernel lock, and the operator's
// answer decides the move (the script gets the move's id). With the box open when the program's
// end is chosen, the box answers Cancel and no statement of the script runs after it.
TEST_F(IdleLoop, AScriptMovingTheManualLaserHasItsBoxShownByTheWindowThread) {
    // The end first: the selector's position is kept by the program, so the move comes last.
    for (const bool endAtTheBox : {true, false}) {
        SCOPED_TRACE(endAtTheBox ? "the program's end chosen at the box" : "answered OK");
        const std::string ini = test::e2e::ConfigIni(folder_);
        os::WritePrivateProfileString("Spectrometer(0)", "DevicesArraySize", "2", ini.c_str());
        os::WritePrivateProfileString("Spectrometer(0)", "Devices[0]", "Laser", ini.c_str());
        os::WritePrivateProfileString("Spectrometer(0)", "Devices[1]", "Controller.LaserManual", ini.c_str());
        HostKernel* k = Start();
        ASSERT_NE(k, nullptr);
        IQorObject* laser = nullptr;
        ASSERT_EQ(kOk, k->LookupObject("Controller.LaserManual", nullptr, nullptr, &laser, nullptr, nullptr));
        const double* pos = Param<double>(k, laser, "Pos", PARAM_DOUBLE);
        ASSERT_NE(pos, nullptr);
        // The program keeps the selector's position: after the end chosen at the box it is where
        // it was (the box answered Cancel, nothing moved).
        EXPECT_EQ(*pos, 0.0);
        std::atomic<bool> asked{false}, onGui{false}, lockLeft{false};
        ui::PromptService::setResponder([&](ui::Prompt& p) {
            if (p.caption != "Manual operation")
                return p.kind == ui::Prompt::MessageBox ? ui::IDOK : ui::IDCANCEL;
            asked = true;
            onGui = ui::UiApp::isGuiThread();
            lockLeft = k->Lock().TryEnter();
            if (lockLeft) k->Lock().Leave();
            if (endAtTheBox) ui::UiApp::instance()->quit(0);
            return ui::IDOK;
        });
        const fs::path scripts = fs::path(folder_) / "PlugIns" / "Scripts";
        fs::create_directories(scripts);
        ::chmod(scripts.c_str(), 0755);
        const std::string out = folder_ + "/data/moved.txt"; // a script writes under the data root
        fs::remove(out);
        const std::string drop = (scripts / "tmpVXAutoScript.vbs").string();
        std::ofstream(drop) << "r = Veltrix.MoveMotor(\"Laser\", 325, \"\", 0)\n"
                               "Set f = CreateObject(\"Scripting.FileSystemObject\").CreateTextFile(\""
                            << out
                            << "\", True)\n"
                               "f.Write r\n"
                               "f.Close\n";
        ::chmod(drop.c_str(), 0644);
        // The file is there and the run has ended (its last statement written).
        ProbeCommander::done = [&] {
            IQorObject* p = nullptr;
            return fs::exists(out) &&
                   Failed(k->LookupObject("Process.VBSLauncher", nullptr, nullptr, &p, nullptr, nullptr));
        };
        RunLoop(60); // ended by the probe, or by the program's end chosen at the box
        EXPECT_TRUE(asked);
        EXPECT_TRUE(onGui);
        EXPECT_TRUE(lockLeft);
        if (endAtTheBox) {
            Exit(); // the script, stopped, ends first
            EXPECT_FALSE(fs::exists(out)) << "a statement ran after the box";
        } else {
            std::ifstream in(out);
            long id = 0;
            in >> id;
            EXPECT_GT(id, 0) << "the move's id";
            EXPECT_EQ(*pos, 2.0); // 325 nm, the third line
            Exit();
            // Recorded as a move from the bar is: one history line in the run's log.
            std::ifstream logFile(folder_ + "/data/QorVeltrix.log");
            const std::string log((std::istreambuf_iterator<char>(logFile)),
                                  std::istreambuf_iterator<char>());
            EXPECT_NE(log.find("\tHistory\tMove:Laser 325"), std::string::npos) << log;
        }
        ui::PromptService::setResponder(nullptr);
    }
}

// A script's move of a motor that no controller carries moves nothing and is recorded as refused,
// not as a move that arrived.
TEST_F(IdleLoop, AScriptsMoveOfAMotorNoControllerCarriesIsRecordedAsRefused) {
    HostKernel* k = Start();
    ASSERT_NE(k, nullptr);
    const std::string out = folder_ + "/data/moved.txt";
    DropScript("r = Veltrix.MoveMotor(\"NoSuchMotor\", 12, \"\", 0)\n"
               "Set f = CreateObject(\"Scripting.FileSystemObject\").CreateTextFile(\"" +
               out + "\", True)\nf.Write r\nf.Close\n");
    ProbeCommander::done = [&] {
        IQorObject* p = nullptr;
        return fs::exists(out) &&
               Failed(k->LookupObject("Process.VBSLauncher", nullptr, nullptr, &p, nullptr, nullptr));
    };
    RunLoop(60);
    ASSERT_TRUE(fs::exists(out));
    Exit();
    std::ifstream logFile(folder_ + "/data/QorVeltrix.log");
    const std::string log((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("\tHistory\tMove:NoSuchMotor 12, refused\t"), std::string::npos) << log;
    EXPECT_EQ(log.find("\tHistory\tMove:NoSuchMotor 12 "), std::string::npos) << log;
}

// The name of a thread of this process ("" when it cannot be read); a read a signal
// interrupts is made again.
std::string ThreadName(const fs::path& task) {
    const int fd = ::open((task / "comm").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buffer[64];
    ssize_t n = 0;
    do {
        n = ::read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    std::string name(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    while (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name;
}

// Whether a thread of this process runs a script (the launcher names it "qor script").
bool ScriptThreadRuns() {
    for (const auto& task : fs::directory_iterator("/proc/self/task"))
        if (ThreadName(task.path()) == "qor script") return true;
    return false;
}

// File > Exit while a script waits inside a control call (a wait step between two of its
// statements): the run is stopped and its thread has ended before the program's objects go, so
// nothing of the script runs once the exit has returned.
TEST_F(IdleLoop, AnExitWhileAScriptWaitsInAControlCallEndsTheScriptFirst) {
    HostKernel* k = Start();
    ASSERT_NE(k, nullptr);
    const std::string count = folder_ + "/data/count.txt";
    DropScript("Set fso = CreateObject(\"Scripting.FileSystemObject\")\n"
               "n = 0\n"
               "Do\n"
               "  n = n + 1\n"
               "  Set f = fso.CreateTextFile(\"" +
               count +
               "\", True)\n"
               "  f.Write n\n"
               "  f.Close\n"
               "  Veltrix.Message \"\", 8\n"
               "Loop\n");
    auto counted = [&] {
        std::ifstream in(count);
        long n = 0;
        in >> n;
        return n;
    };
    // The loop ends (the program's exit begins) while the script's thread is seen looping.
    ProbeCommander::done = [&] { return counted() >= 3 && ScriptThreadRuns(); };
    ASSERT_TRUE(RunLoop(60)) << "the script did not loop";
    IQorObject* p = nullptr;
    ASSERT_EQ(kOk, k->LookupObject("Process.VBSLauncher", nullptr, nullptr, &p, nullptr, nullptr));
    // The exit, with the script still in its loop: its thread has ended when the exit returns.
    run_->exit();
    run_.reset();
    const long atExit = counted();
    EXPECT_FALSE(ScriptThreadRuns()) << "the script's thread outlived the program";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(counted(), atExit) << "the script went on after the program ended";
}

// The Orvella detector as main detector with its controller unreachable (nothing listens on its
// port): its connection fails and it emulates. After the program ends with that configuration
// saved, the next start (in the same process) is not left busy and runs a dropped script.
TEST_F(IdleLoop, AfterAnExitWithAnUnreachableOrvellaTheNextStartRunsADroppedScript) {
    const std::string ini = folder_ + "/PlugIns/QorConfig.ini";
    os::WritePrivateProfileString("Spectrometer(0)", "DevicesArraySize", "2", ini.c_str());
    os::WritePrivateProfileString("Spectrometer(0)", "DevSelArraySize", "1", ini.c_str());
    os::WritePrivateProfileString("Detector.Orvella(0)", "IPAddress", "127.0.0.1", ini.c_str());
    os::WritePrivateProfileString("Detector.Orvella(0)", "dwPort",
                                  std::to_string(sim::ClosedLoopbackPort()).c_str(), ini.c_str());
    const fs::path scripts = fs::path(folder_) / "PlugIns" / "Scripts";
    fs::create_directories(scripts);
    ::chmod(scripts.c_str(), 0755);
    const std::string drop = (scripts / "tmpVXAutoScript.vbs").string();
    ProbeCommander::answer = IDLE_SLEEP;
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        HostKernel* k = Start();
        ASSERT_NE(k, nullptr);
        // Ten seconds of passes without input: the failed connection is over, nothing is busy.
        const std::uint64_t from = os::MonotonicMilliseconds();
        std::int32_t busy = -1;
        ProbeCommander::done = [&] {
            k->GetStatus(STATUS_BUSY, &busy, nullptr, nullptr);
            return os::MonotonicMilliseconds() - from >= 10000;
        };
        ASSERT_TRUE(RunLoop(60));
        EXPECT_EQ(busy, 0);
        EXPECT_NE(BoxAt("Detector not found, emulating.."), 0u);
        if (start == 1) {
            Exit();
            boxes_.clear();
            // The exit kept the detector's section.
            char ip[64] = {};
            os::GetPrivateProfileString("Detector.Orvella(0)", "IPAddress", "", ip, sizeof ip, ini.c_str());
            EXPECT_STREQ(ip, "127.0.0.1");
            continue;
        }
        std::ofstream(drop) << "Veltrix.Message \"Dropped\", 0\n";
        ::chmod(drop.c_str(), 0644);
        ProbeCommander::done = [&] { return BoxAt("Dropped") != 0; };
        ASSERT_TRUE(RunLoop(60)) << "the dropped script did not run";
    }
}

} // namespace
