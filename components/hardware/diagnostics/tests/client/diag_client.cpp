// A production test client of the board diagnostics, in a process of its own. It knows only the
// type library: the controllers come from the built ZQHardware.so (with Relaycom.so), registered
// in a registry sandbox, and it drives them as a production client does, through the controller
// interface: ConnectToController, InitializeDiagnostics, the board list, StartTest, and the events
// of the connection point. The fixture it talks to is emulated on the simulated USB driver of
// this process.
//
//   zqhw_diag_client --fixture te|lscan|psfix|compact|velloran --start BOARD,TEST [--start BOARD,TEST ...]
//   [--abort BOARD,TEST] [--repeat N] [--wait-seconds N]
//   [--out FILE]
//   [--gui]
//                    [--plus25 VOLTS]      te: the 25 V rail of the fixture
//                    [--skip-shutter-supplies yes|no]  te: the fixture's "Skip Shutter Supply Tests"
//                    [--seed N]            te, compact, velloran: the board's reading noise (0: none; default
//                    1)
//                    [--fault NAME]        one fault of the fixture's table (kTEFaults, kPSFaults,
//                                          kLScanFaults, kLScanMainFaults, kCompactFaults,
//                                          kCompactFixtureFaults, kVelloranFaults)
//                                          on an otherwise healthy board
//                    [--board preamp|20khz|both|ccd] velloran: the board on the pre-amp/20 kHz fixture
//                                          (default none; both: the two at once), or the USB Velloran CCD
//                                          board on its own ("USB Velloran Test")
//                    [--board translator|ps|none|seated] compact: the translator or the power-supply
//                                          board on the compact fixture, no board, or the compact CCD
//                                          board seated on the fixture and tested through it (default:
//                                          the compact CCD board itself)
//                    [--head-board N]      lscan without --gui: the answer of dialog 204
//                    [--identity N]        lscan: the fixture identity (0 main board, 4/6 Hamamatsu and 5
//                                          Toshiba imager boards; default 0)
//                    [--known-good yes|no] psfix without --gui: the answer to the known-good question
//                    [--verdict pass|fail] without --gui: the operator's answer in dialog 201
//                    [--never-locks]       psfix: the TE board's temperature loop never locks
//                    [--choice ID]         psfix: the board chosen in dialog 205 (220-224; default 224)
//                    [--access-code TEXT]  psfix: the access code typed into dialog 205
//                    [--abort BOARD,TEST]  starts the test and aborts it at once, without waiting for
//                                          it; the next start follows straight away
//                    [--abort-at-status N] an --abort lands on the N-th status line of its test
//                                          (from 1) instead: the line's event calls the abort, and the
//                                          next start follows once it returned (or once the test has
//                                          completed before it had N lines: "ABORT\tnone")
//                    [--repeat N]          runs the list of starts and aborts N times (at most 20)
//                    [--abort-sweep STRIDE] runs the list again and again, its --abort landing on
//                                          status line N (from --abort-at-status, else 1), then
//                                          N + STRIDE, N + 2 STRIDE ... until the aborted test ends
//                                          before its line (that round is the last); each round
//                                          starts with "ROUND <tab> N" (at most 4000 rounds)
//                    [--wait-seconds N]    how long a start waits for its test's completion (180)
//
// BOARD may be #N, the N-th board the fixture lists (from 0), and TEST #N, the N-th test it lists
// for that board; TEST * stands for every test it lists, in order.
// With --gui the dialogs are the real ones of the UI layer (installed once; the hooks are the
// process's, so the server's controllers show them), on the client's GUI thread, for a person
// (or xdotool) to answer. The transcript goes to FILE (else standard output), one line per item:
//   BOARD <tab> token <tab> name          after InitializeDiagnostics
//   TEST <tab> board <tab> token <tab> name   each test the fixture lists for each board
//   STATUS <tab> token <tab> text         TestStatus
//   COMPLETE <tab> board <tab> test <tab> token <tab> text    TestComplete
//   START <tab> result                   StartTest, before the test's own lines
// Tests given with several --start run one after the other on the same fixture, as a production
// line runs a board. Line breaks inside a text are written as "\n". A start waits for the
// completion that carries its own board and test numbers. Exit code 0 when every started test
// (aborted ones aside) completed.
#include <qor/com/com.h>
#include <qor/com/dispatch.h>
#include <qor/com/errorinfo.h>
#include <qor/os/clock.h>
#include <qor/os/paths.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "compact_bench.h"
#include "compact_fixture_boards.h"
#include "lscan_sim.h"
#include "psfix_sim.h"
#include "qor/sim/com_sandbox.h"
#include "qor/sim/sim.h"
#include "qor/sim/test_objects.h"
#include "signal_chain.h"
#include "te_board_sim.h"
#include "usbboards_sim.h"
#include "velloran_boards.h"
#include "velloran_fixture_sim.h"
#include "zqhw/dialog_hooks.h"
#include "zqhw/ids.h"
#include "zqhw/zqhardware_typelib.h"

#ifdef ZQHW_CLIENT_GUI
#include "zqhw/preflight_ui.h"

#include <qor/ui/app.h>
#include <qor/ui/message.h>

#include <QGuiApplication>
#endif

namespace {

// One start of the command line: a board and a test, each a token or a position in the
// fixture's lists ("#N"), the test also "*" (every listed test).
struct Start {
    std::string board, test;
    bool abort = false; // aborted at once, its completion not waited for
};

struct Options {
    std::string fixture;
    std::vector<Start> starts;
    int repeat = 1;
    int abortAtStatus = 0; // 0: an abort follows its start at once
    int abortSweep = 0;    // 0: one pass; else the stride of the abort's line from round to round
    int waitSeconds = 180;
    std::string out;
    bool gui = false;
    double plus25 = 24.2;
    unsigned long seed = 1;
    std::string fault;
    int headBoard = 1;
    bool knownGood = true;
    bool verdictPass = true;
    bool neverLocks = false;
    int choice = 224;
    uint32_t identity = 0;
    std::string accessCode;
    std::string board; // velloran: "preamp" or "20khz"; compact: "translator" or "ps" puts that board on
                       // the fixture
    int skipShutterSupplies = -1; // te: the "Skip Shutter Supply Tests" variable (-1: as it is)
};

bool Parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--gui" || a == "--never-locks") {
            (a == "--gui" ? o->gui : o->neverLocks) = true;
            continue;
        }
        if (!v) return false;
        ++i;
        if (a == "--fixture")
            o->fixture = v;
        else if (a == "--start" || a == "--abort") {
            const std::string text = v;
            const auto comma = text.find(',');
            if (comma == std::string::npos || o->starts.size() >= 40) return false;
            Start start{text.substr(0, comma), text.substr(comma + 1), a == "--abort"};
            auto valid = [](const std::string& t, bool all) {
                const std::string digits = !t.empty() && t[0] == '#' ? t.substr(1) : t;
                if (all && t == "*") return true;
                return !digits.empty() && digits.size() < 9 &&
                       digits.find_first_not_of("0123456789") == std::string::npos;
            };
            if (!valid(start.board, false) || !valid(start.test, !start.abort)) return false;
            o->starts.push_back(start);
        } else if (a == "--repeat") {
            o->repeat = std::atoi(v);
            if (o->repeat < 1 || o->repeat > 20) return false;
        } else if (a == "--abort-at-status") {
            o->abortAtStatus = std::atoi(v);
            if (o->abortAtStatus < 1 || o->abortAtStatus > 100000) return false;
        } else if (a == "--abort-sweep") {
            o->abortSweep = std::atoi(v);
            if (o->abortSweep < 1 || o->abortSweep > 100000) return false;
        } else if (a == "--wait-seconds") {
            o->waitSeconds = std::atoi(v);
            if (o->waitSeconds < 1 || o->waitSeconds > 600) return false;
        } else if (a == "--out")
            o->out = v;
        else if (a == "--plus25")
            o->plus25 = std::atof(v);
        else if (a == "--seed")
            o->seed = std::strtoul(v, nullptr, 10);
        else if (a == "--fault")
            o->fault = v;
        else if (a == "--head-board")
            o->headBoard = std::atoi(v);
        else if (a == "--known-good")
            o->knownGood = std::strcmp(v, "no") != 0;
        else if (a == "--identity")
            o->identity = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
        else if (a == "--choice")
            o->choice = std::atoi(v);
        else if (a == "--access-code")
            o->accessCode = v;
        else if (a == "--board")
            o->board = v;
        else if (a == "--skip-shutter-supplies")
            o->skipShutterSupplies = std::strcmp(v, "no") != 0;
        else if (a == "--verdict")
            o->verdictPass = std::strcmp(v, "fail") != 0;
        else
            return false;
    }
    return (o->fixture == "te" || o->fixture == "lscan" || o->fixture == "psfix" || o->fixture == "compact" ||
            o->fixture == "velloran") &&
           !o->starts.empty() && o->choice >= 220 && o->choice <= 224 &&
           (o->fixture != "compact" || o->board.empty() || o->board == "translator" || o->board == "ps" ||
            o->board == "none" || o->board == "seated");
}

std::string OneLine(const std::string& text) {
    std::string r;
    for (char c : text)
        if (c == '\n')
            r += "\\n";
        else
            r += c;
    return r;
}

std::string Utf8(BSTR b) {
    return b ? qor::com::BstrToUtf8(b) : std::string();
}

// The compact bench of the run, for the operator's answers (the battery). The noise set-up's box
// is answered on a thread of its own that may outlive the run: the bench is used under this lock
// only, and is cleared before it goes.
std::mutex g_compactLock;
qor::sim::vfixture::CompactBench* g_compact = nullptr;
// Set where the scripted operator answers the boxes (and so puts the battery on).
std::atomic<bool> g_scriptedOperator{false};

// The connection point's events, written as they come; TestComplete wakes the waiting client.
class Transcript : public qor::sim::TestObject<IDispatch> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return QueryAs(riid, DIID__IZQSimpleDiagnosticProtocolEvents, ppv);
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
        qor::com::DispArgs args(params);
        CComPtr<IZQDiagnosticEventInfo> info;
        if (FAILED(args.GetInterface(0, &info.p)) || !info) return E_INVALIDARG;
        LONG status = 0, board = 0, test = 0;
        BSTR text = nullptr;
        info->GetStatus(&status, &text);
        info->GetBoardToken(&board);
        info->GetTestToken(&test);
        const std::string t = OneLine(Utf8(text));
        SysFreeString(text);
        // The noise set-up has taken its reference and watches the diff amp: it waits for the
        // operator's battery from here on (on the thread that reports the line, before the set-up
        // reads on), however late the operator's own thread gets its turn.
        if (id == 2 && g_scriptedOperator && t.rfind("Setup for the Noise Test", 0) == 0) {
            std::lock_guard<std::mutex> lock(g_compactLock);
            if (g_compact) g_compact->AwaitBattery();
        }
        std::function<void()> abort;
        if (id == 2) {
            std::lock_guard<std::mutex> lock(mutex);
            // The armed abort, on the thread that reports the line, before the test goes on.
            if (abortWhen && --abortWhen == 0) abort.swap(abortAt);
        }
        if (abort) {
            abort();
            std::lock_guard<std::mutex> lock(mutex);
            abortDone = true;
            cv.notify_all();
        }
        std::lock_guard<std::mutex> lock(mutex);
        if (id == 1) {
            lines.push_back("COMPLETE\t" + std::to_string(board) + "\t" + std::to_string(test) + "\t" +
                            std::to_string(status) + "\t" + t);
            ++completed;
            ++completedOf[{board, test}];
            cv.notify_all();
        } else if (id == 2) {
            lines.push_back("STATUS\t" + std::to_string(status) + "\t" + t);
        }
        return S_OK;
    }
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> lines;
    size_t completed = 0;
    std::map<std::pair<long, long>, size_t> completedOf; // completions by board and test
    // An abort armed for the abortWhen-th status line from now; abortDone once it has returned.
    std::function<void()> abortAt;
    size_t abortWhen = 0;
    bool abortDone = false;
};

void AddI4(IZQParameterList* list, long id, long value) {
    CComVariant v;
    v.vt = VT_I4;
    v.lVal = static_cast<LONG>(value);
    list->AddParameter(v, static_cast<zqParamId>(id));
}

CComVariant Text(const std::string& s) {
    CComVariant v;
    v.vt = VT_BSTR;
    v.bstrVal = qor::com::AllocBstr(qor::com::Utf8ToUtf16(s));
    return v;
}

// The emulated fixture of each kind on the simulated USB driver.
struct Emulation {
    qor::sim::UsbBus bus;
    std::unique_ptr<qor::sim::TEBoardSim> te;
    std::unique_ptr<qor::sim::lscan::LScanFixtureBoard> lscan;
    std::unique_ptr<qor::sim::usbboards::LineScanBoard> unit;
    std::unique_ptr<qor::sim::lscan::LineScanWiring> wiring;
    std::unique_ptr<qor::sim::lscan::SignalChain> chain; // hooks the boards: ends before them
    std::unique_ptr<qor::sim::psfix::PSFixture> psfix;
    std::unique_ptr<qor::sim::vfixture::VelloranFixture> loader;
    // The compact CCD fixture (product 7) and the compact CCD board under test (product 8).
    std::unique_ptr<qor::sim::vfixture::CompactBench> compact;
    // The compact CCD fixture with its translator or power-supply board.
    std::unique_ptr<qor::sim::vfixture::CompactFixtureBench> compactFixture;
    // The pre-amp/20 kHz fixture of the Velloran test set (product 7).
    std::unique_ptr<qor::sim::vfixture::VelloranFixture> velloran;
    std::mutex wrapMutex;
    uint16_t wrapWord = 0xFFA0; // the FPGA's wrap pattern runs on across 0xFFFF
    std::filesystem::path tables;
    ~Emulation() {
        std::error_code ec;
        if (!tables.empty()) std::filesystem::remove_all(tables, ec);
    }
};

// Sets the fixture's variable named `name` (the first of that name) to `value`; false when the
// fixture has none.
bool SetNamedVariable(IZQSimpleDiagnosticProtocol* diag, std::initializer_list<const char*> names,
                      const CComVariant& value) {
    LONG token = 0, type = 0;
    BSTR desc = nullptr;
    CComVariant current;
    bool set = false;
    for (HRESULT v = diag->GetFirstVariable(&token, &desc, &current, &type); SUCCEEDED(v) && desc && !set;
         v = diag->GetNextVariable(&token, &desc, &current, &type)) {
        const std::string d = Utf8(desc);
        for (const char* n : names)
            if (d == n) set = SUCCEEDED(diag->SetVariable(token, value));
        SysFreeString(desc);
        desc = nullptr;
        current.Clear();
    }
    SysFreeString(desc);
    return set;
}

// The fixture's "Firmware Path" variable names the folder of its device tables and firmware files.
bool SetFirmwarePath(IZQSimpleDiagnosticProtocol* diag, const std::filesystem::path& folder) {
    const bool set = SetNamedVariable(diag, {"Firmware Path", "CCD_USB_BOARD Firmware Path"},
                                      Text((folder / "").string()));
    if (!set) std::cerr << "no \"Firmware Path\" variable\n";
    return set;
}

// Faults of the TE board, one at a time, each on an otherwise healthy board.
struct TEFault {
    const char* name;
    void (*apply)(qor::sim::TEBoardSim&);
};
const TEFault kTEFaults[] = {
    {"drooping-25v", [](qor::sim::TEBoardSim& b) { b.SetVolts(1, 0xBF, 22.5); }},
    {"dead-15v-monitor", [](qor::sim::TEBoardSim& b) { b.SetVolts(0, 0xDBFF, 0.0); }},
    {"drooping-cooler1-relay", [](qor::sim::TEBoardSim& b) { b.SetVolts(0, 0x0BFF, 4.5); }},
    {"stuck-cooler1-heatsink-sensor", [](qor::sim::TEBoardSim& b) { b.SetVolts(0, 0x2BFF, 25.0); }},
    {"stuck-cooler2-imager-sensor", [](qor::sim::TEBoardSim& b) { b.SetVolts(0, 0x8BFF, 25.0); }},
    {"drooping-cooler2-relay", [](qor::sim::TEBoardSim& b) { b.SetVolts(0, 0x5BFF, 4.5); }},
    {"open-green-led-cooler1", [](qor::sim::TEBoardSim& b) { b.SetLedOpen(0x04, true); }},
    {"dead-shutter-drive", [](qor::sim::TEBoardSim& b) { b.SetVolts(1, 0x6F, 0.2); }},
    {"stuck-lm75-line", [](qor::sim::TEBoardSim& b) { b.SetSilent(0x48, true); }},
    {"hot-lm75", [](qor::sim::TEBoardSim& b) { b.Tune().lm75[0] = 0x2A; }}, // 42.5 degrees C
    {"drooping-52v-supply", [](qor::sim::TEBoardSim& b) { b.SetVolts(0, 0xABFF, 45.0); }},
};

// The fault of a table by its name; null (and a line on standard error) for a name it lacks.
template <typename Fault, size_t N>
const Fault* FindFault(const Fault (&table)[N], const std::string& name, bool report = true) {
    for (const auto& f : table)
        if (name == f.name) return &f;
    if (report) std::cerr << "unknown fault: " << name << "\n";
    return nullptr;
}

// Faults of the power-supply fixture and the boards on it, one at a time, each on an otherwise
// healthy fixture and board (of the choice the fault is meant for).
struct PSFault {
    const char* name;
    void (*apply)(qor::sim::psfix::PSFixture&, qor::sim::vfixture::VelloranFixture& loader);
};
// The power-supply fixture's diagnostic loader never comes up (its memory test cannot run).
std::atomic<bool> g_loaderDead{false};

const PSFault kPSFaults[] = {
    {"dead-loader",
     [](auto&, auto& l) {
         g_loaderDead = true;
         l.board->productId = 0x1234;
     }},
    // The fixture's own 24 V monitor input reads 0.
    {"dead-self-monitor", [](auto& f, auto&) { f.lm80[0x2B][0x25] = 0; }},
    // Bit 0 of the fixture's external RAM stuck at 0 at 0x3000.
    {"stuck-ram-bit", [](auto&, auto& l) { l.stuckRamBits = {0x3000}; }},
    // The board's 24 V output at 23 V with its loads off and on.
    {"drooping-24v-output",
     [](auto& f, auto&) {
         f.fixtureAdc[6] = 3425;
         f.fixtureAdcLoaded[6] = 3425;
     }},
    // A data line of the board's LM80 stuck: 0xF3 reads back as 0xF2.
    {"stuck-uut-lm80-bit", [](auto& f, auto&) { f.echoXor = 0x01; }},
    // The board's fan input ignores the tachometer (a stopped fan's 255).
    {"dead-tach-input", [](auto& f, auto&) { f.fanWithTach = 255; }},
    // The shutter driver's peak at 30.8 V.
    {"weak-shutter-drive", [](auto& f, auto&) { f.shutter.peak = 140; }},
    // The TE board's +-15 V monitor at 1.10 V.
    {"drooping-15v-monitor", [](auto& f, auto&) { f.teAdc[5] = 1802; }},
    // Bit 0 of the TE board's I/O expander reads back 1 whatever was written.
    {"stuck-expander-bit", [](auto& f, auto&) { f.expanderStuckLow = 0x01; }},
    // The set-point read-out 5 % steep about the set-point count of 0 degrees C: right at the
    // calibration point, off at the ends of the range.
    {"steep-set-point-readout",
     [](auto& f, auto&) {
         const double zero = f.setBase + f.setSlope * 1267.4;
         f.setSlope *= 1.05;
         f.setBase = zero - f.setSlope * 1267.4;
     }},
    // The imager amplifier's input offset: its output stays on its 0.35 V floor for the first
    // hundred force counts.
    {"imager-amp-offset",
     [](auto& f, auto&) {
         f.imagerFloor = f.imagerBase;
         f.imagerBase -= 98;
     }},
    // The TE controller's integrator at half speed.
    {"slow-integrator", [](auto& f, auto&) { f.controller.ki /= 2; }},
    // The hot fault comparator trips at 70 degrees C.
    {"late-hot-fault",
     [](auto& f, auto&) {
         f.faults.hotTrip = 70;
         f.faults.hotReset = 65;
     }},
    // The TE board's LM75 reads 42.5 degrees C.
    {"hot-lm75",
     [](auto& f, auto&) {
         f.lm75 = {0x2A, 0x80};
     }},
};

// Faults of the line-scan fixture and the board in it, one at a time.
struct LScanFault {
    const char* name;
    void (*apply)(qor::sim::lscan::LScanFixtureBoard&);
};
const LScanFault kLScanFaults[] = {
    // The fixture's +5 V at 2.2 V on its divider (limits 1.95-2.1 V).
    {"high-fixture-5v", [](auto& f) { f.SetVolts(0x49, 4, 2.2); }},
    // The imager board's CCD output stuck at 0.5 V.
    {"stuck-ccd-output",
     [](auto& f) {
         f.analog = [&f](uint16_t adc, int input, uint16_t* count) {
             if (adc != 0x48 || (input != 5 && input != 6)) return false;
             const double volts = input == 5 ? 0.5 : f.dacs[0x0C] * 3.3 / 4096;
             *count = static_cast<uint16_t>(volts / (5.0 / 4096) + 0.5);
             return true;
         };
     }},
    // Bit 0 of the FX2's port E stuck high.
    {"stuck-port-e-bit", [](auto& f) { f.registers[0xB1] |= 0x01; }},
    // The Toshiba CCD supply at its socket at 3.6 V (limits 3.1-3.5 V).
    {"high-ccd-supply", [](auto& f) { f.SetVolts(0x48, 3, 3.6); }},
};

// Faults of the compact CCD board, one at a time: a change of its description, or of the bench.
struct CompactFault {
    const char* name;
    void (*describe)(qor::sim::vfixture::CompactBoardDescription&);
    void (*apply)(qor::sim::vfixture::CompactBench&);
};
// About half way through the seated board's first test (some 2300 requests with its start).
constexpr int kStalledRequest = 1200;
const CompactFault kCompactFaults[] = {
    // Bit 0 at 0x4101 of the board's RAM stuck at 0.
    {"stuck-ram-bit", nullptr, [](auto& b) { b.Board().stuckRamBits = {0x4101}; }},
    // The +3.3 V rail at 3.20 V (limits 3.235-3.385).
    {"drooping-3v3", [](auto& d) { d.plus3v3 = 3.2; }, nullptr},
    // The blue scaling amplifier's gain at 1.68 (limits 1.7-1.8).
    {"weak-scale-b-gain", [](auto& d) { d.scaleBGain = 1.68; }, nullptr},
    // The green channel's signal noise doubled.
    {"noisy-green-signal", [](auto& d) { d.signalNoise[2] *= 2; }, nullptr},
    // The Vss bias generator's output stays at 0 V.
    {"dead-vss-generator", [](auto& d) { d.biasDead[6] = true; }, nullptr},
    // The serial port's loop-back jumper open.
    {"open-serial-loopback", [](auto& d) { d.serialLoopback = false; }, nullptr},
    // The fixture reads the laser level 0.06 V high.
    {"laser-readout-offset", [](auto& d) { d.fixtureLaserError = 0.06; }, nullptr},
    // The red channel's noise floor at 5.5 counts (the battery's limits 3.0-4.5).
    {"noisy-red-floor", [](auto& d) { d.noiseFloor[0] = 5.5; }, nullptr},
    // One request of the board's own (its kStalledRequest-th) takes 10000 s of the board's time to
    // answer (10 s of real time on the seated board's paced clock): a board test that is stopped
    // then does not end within the fixture's bounds (its test's 1800 s, then the abort's 600 s and
    // 60 s), whatever else advances the clock meanwhile.
    {"stalled-board-request", nullptr,
     [](auto& b) {
         auto inner = b.Board().other;
         auto count = std::make_shared<std::atomic<int>>(0);
         b.Board().other = [inner, count](const qor::io::usb::VendorRequestBlock& r,
                                          std::vector<uint8_t>& data) {
             if (++*count == kStalledRequest)
                 for (int s = 0; s < 10000; ++s)
                     qor::os::Sleep(1000);
             return inner ? inner(r, data) : -1;
         };
     }},
};

// The boards the compact fixture tests on their own (the translator, the power-supply board):
// faults change their descriptions, one at a time.
struct CompactFixtureRig {
    qor::sim::vfixture::TranslatorBoardDescription translator;
    qor::sim::vfixture::SupplyBoardDescription supply;
};
struct CompactFixtureFault {
    const char* name;
    void (*apply)(CompactFixtureRig&);
};
const CompactFixtureFault kCompactFixtureFaults[] = {
    // The translator's reset-level DAC output 10 % short of its setting.
    {"short-reset-dac", [](CompactFixtureRig& r) { r.translator.dacGain[0] = 0.9; }},
    // The translator's 5 V regulator at 4.6 V.
    {"drooping-translator-regulator", [](CompactFixtureRig& r) { r.translator.regulator = 4.6; }},
    // The supply's +5 V 0.2 V down under its own maximum load.
    {"sagging-5v-under-load", [](CompactFixtureRig& r) { r.supply.plus5Droop = 0.2; }},
    // The supply's converter losses doubled: its input current too high at the heavier loads.
    {"lossy-converter", [](CompactFixtureRig& r) { r.supply.lossFactor *= 2; }},
    // The supply board's input switch shorted: its +24 V test channel reads 24.5 V while it is off.
    {"live-24v-when-off", [](CompactFixtureRig& r) { r.supply.p24WhenOff = 24.5; }},
    // The supply board's analog ground reference at 20 mV (limits 0-10 mV).
    {"high-analog-power-reference", [](CompactFixtureRig& r) { r.supply.analogPower = 0.02; }},
};

// The pre-amp/20 kHz fixture of the Velloran test set: its supplies, its DACs' read-backs, the
// fixture itself, a data line of the FPGA's wrap path stuck high. Faults change them, one at a time.
struct VelloranRig {
    qor::sim::vfixture::SupplyModel supplies;
    qor::sim::vfixture::DacReadbackModel dacs;
    qor::sim::vfixture::VelloranFixture* fixture = nullptr;
    uint16_t wrapStuckHigh = 0;
    qor::sim::vfixture::PreAmpBoardModel preAmp;
    qor::sim::vfixture::TwentyKHzBoardModel twentyKHz;
};
struct VelloranFault {
    const char* name;
    void (*apply)(VelloranRig&);
};
const VelloranFault kVelloranFaults[] = {
    // Bit 0 at 0x4100 of the fixture's RAM stuck at 1.
    {"stuck-ram-bit", [](VelloranRig& r) { r.fixture->stuckHighRamBits = {0x4100}; }},
    // Bit 0 at 0x1234 of the board's EEPROM stuck at 0.
    {"stuck-eeprom-bit", [](VelloranRig& r) { r.fixture->stuckEepromBits = {0x1234}; }},
    // Data line 3 of the FPGA's wrap path stuck high.
    {"stuck-wrap-line", [](VelloranRig& r) { r.wrapStuckHigh = 0x0008; }},
    // The +24 V test supply at 23 V.
    {"drooping-24v-supply", [](VelloranRig& r) { r.supplies.volts[0] = 23.0; }},
    // The AUX DAC's output 10 % short of its setting.
    {"short-aux-dac", [](VelloranRig& r) { r.dacs.gain[6] = 0.9; }},
    // The pre-amplifier's +/-15 V monitor ignores the DAC reference switch.
    {"stuck-dac-reference", [](VelloranRig& r) { r.preAmp.pm15RefOff = r.preAmp.pm15; }},
    // The pre-amplifier's 2.5X stage at twice its gain.
    {"high-25x-gain", [](VelloranRig& r) { r.preAmp.gain25 *= 2; }},
    // The pre-amplifier's Vss generator stays at 0 V.
    {"dead-vss-generator", [](VelloranRig& r) { r.preAmp.deadGenerator[158 - 153] = true; }},
    // The pre-amplifier's Spare 1 generator 0.6 V above its setting (its rest of -1.0 V reads -0.4).
    {"high-spare1-offset", [](VelloranRig& r) { r.preAmp.spare1Offset = 0.6; }},
    // The pre-amplifier's PGA at 0.80 at its mid setting (limits 0.8075-0.8925).
    {"low-pga-mid-gain", [](VelloranRig& r) { r.preAmp.pgaGains[1] = 0.80; }},
    // The pre-amplifier's A/D noise floor at 8 counts (the low-noise limits 4.25-7.25).
    {"noisy-preamp-adc", [](VelloranRig& r) { r.preAmp.noiseFloor = 8.0; }},
    // The 20 kHz board's 2.5 V reference at 2.6 V.
    {"high-2v5-reference", [](VelloranRig& r) { r.twentyKHz.reference = 2.6; }},
    // The +3.3 V monitor of the pre-amp extender at 3.2 V (limits 3.25-3.35).
    {"drooping-extender-3v3", [](VelloranRig& r) { r.twentyKHz.monitorA[2] = 3.2; }},
    // The integrator's inverting input follows the test signal at 0.9 of it.
    {"weak-integrator-input", [](VelloranRig& r) { r.twentyKHz.integratorGain = -0.9; }},
    // Bit 0 of the 20 kHz A/D stuck high.
    {"stuck-adc-lsb", [](VelloranRig& r) { r.twentyKHz.stuckAdcBit[0] = true; }},
    // The video input bowed 20 mV at mid-range.
    {"bowed-video-input", [](VelloranRig& r) { r.twentyKHz.videoBow = 0.02; }},
    // POT1 stays at mid-scale whatever is set.
    {"stuck-pot1", [](VelloranRig& r) { r.twentyKHz.pot1Stuck = true; }},
    // The fan drive ignores the fan speed DAC.
    {"stuck-fan-dac", [](VelloranRig& r) { r.twentyKHz.fanSpan = 0; }},
    // HS_TEMP_FAULT never sets.
    {"dead-hs-temp-fault", [](VelloranRig& r) { r.twentyKHz.faultPattern = -1; }},
};

// The pre-amplifier board's jumper J3, for the operator's answers (the low-noise test).
std::shared_ptr<std::atomic<bool>> g_jumperJ3;

// What the operator does once a box of the fixture's instructions is answered.
void FollowInstruction(const std::string& text) {
    if (!g_jumperJ3) return;
    if (text == "Please Connect Jumper J3") g_jumperJ3->store(true);
    if (text == "Please Remove Jumper J3") g_jumperJ3->store(false);
}

// The line-scan main board in its fixture: its wiring (serial loop-back, test pattern), its signal
// chain, and the Toshiba board's gains from its offset DAC and from the fixture's RO_DAC1 to the
// counts. Faults change them, one at a time.
struct LScanMainRig {
    qor::sim::usbboards::LineScanBoard* unit = nullptr;
    qor::sim::lscan::LineScanWiring* wiring = nullptr;
    qor::sim::lscan::SignalChain* chain = nullptr;
    double offsetDacGain = 2.405, signalGain = 1.6;
};
struct LScanMainFault {
    const char* name;
    void (*apply)(LScanMainRig&);
};
const LScanMainFault kLScanMainFaults[] = {
    // Bit 0 at 0x3000 of the board's RAM reads inverted.
    {"bad-ram-bit", [](LScanMainRig& r) { r.unit->badRam = {0x3000}; }},
    // Bit 0 at 0x9000 of the board's EEPROM reads inverted.
    {"bad-eeprom-bit", [](LScanMainRig& r) { r.unit->badEeprom = {0x9000}; }},
    // Data line 2 of the test pattern stuck high.
    {"stuck-pattern-line", [](LScanMainRig& r) { r.wiring->stuckBits = 0x0004; }},
    // One byte of each serial block lost.
    {"lossy-serial-port", [](LScanMainRig& r) { r.wiring->serialLoss = 1; }},
    // The shadow DAC's read-back 0.2 V high (164 counts of the 5 V converter).
    {"shadow-dac-offset",
     [](LScanMainRig& r) {
         r.chain->boardReadback = [](int dac, int count) { return count * 3.3 / 5 + (dac == 14 ? 164 : 0); };
     }},
    // The Toshiba board's gain from its offset DAC at 2.2 (limits 2.34-2.47).
    {"weak-offset-dac-gain", [](LScanMainRig& r) { r.offsetDacGain = 2.2; }},
};

// The fixture answers as USB product 5 (the server's pre-flight check maps controller type 5 to
// products 2 and 4-8).
constexpr uint16_t kTEFixtureProduct = 5;
constexpr long kTEControllerType = 5;
constexpr uint16_t kLScanProduct = 505, kPSFixtureProduct = 506, kPlainLoaderProduct = 0x8613;
constexpr uint16_t kCompactFixtureProduct = 7, kCompactBoardProduct = 8, kDiagLoaderProduct = 496;
constexpr uint16_t kVelloranProduct = 7;

// Connects, initialises, runs the test and writes the transcript; the exit code.
int RunClient(const Options& o) {
    qor::sim::ComSandbox sandbox({"Relaycom.so", "ZQHardware.so", "ZQCommonObjects.so"});
    if (!sandbox.Ok()) {
        std::cerr << "registry sandbox: " << sandbox.Error() << "\n";
        return 2;
    }
    Emulation e;
    // The bench leaves the operator's answers before it goes (declared after it: cleared first).
    struct ForgetBench {
        ~ForgetBench() {
            std::lock_guard<std::mutex> lock(g_compactLock);
            g_compact = nullptr;
        }
    } forgetBench;
    uint16_t product = 0;
    long controllerType = 0;
    std::string description; // the controller's description text, where the fixture needs one
    if (o.fixture == "te") {
        e.te = std::make_unique<qor::sim::TEBoardSim>();
        e.te->SetRecording(false);
        e.te->SetNominalSupplies();
        e.te->SetVolts(1, 0xBF, o.plus25);
        e.te->SetNoise(static_cast<uint32_t>(o.seed), o.seed ? 0.004 : 0.0);
        if (!o.fault.empty()) {
            const TEFault* f = FindFault(kTEFaults, o.fault);
            if (!f) return 2;
            f->apply(*e.te);
        }
        auto* board = e.te.get();
        e.bus.AddBoard(0, kTEFixtureProduct, u"",
                       [board](const qor::io::usb::VendorRequestBlock& r, std::vector<uint8_t>& d) {
                           if (r.request != 0xB3) return true;
                           const auto address = static_cast<uint8_t>(r.value);
                           return r.index == 1 ? board->Write(address, d.data(), d.size())
                                               : board->Read(address, d.data(), d.size());
                       });
        product = kTEFixtureProduct;
        controllerType = kTEControllerType;
    } else if (o.fixture == "lscan") {
        e.lscan = std::make_unique<qor::sim::lscan::LScanFixtureBoard>(e.bus, 0);
        e.lscan->identity = o.identity;
        if (o.identity != 0) e.lscan->SetHealthyImager();
        if (o.identity == 0 && o.headBoard == 3) e.lscan->SetI2CHamamatsuMainBoard();
        const LScanMainFault* mainFault = nullptr;
        if (!o.fault.empty()) {
            mainFault = FindFault(kLScanMainFaults, o.fault, false);
            const auto* f = mainFault ? nullptr : FindFault(kLScanFaults, o.fault);
            if (!f && !mainFault) return 2;
            if (f) f->apply(*e.lscan);
        }
        e.unit = std::make_unique<qor::sim::usbboards::LineScanBoard>(e.bus, 1);
        if (o.identity == 0) {
            // The main board in the fixture: its serial port looped back, its test pattern on the
            // lines, and its signal chain from the fixture's DACs to the frames.
            e.unit->board->productId = 5;
            e.unit->accumulations = 1;
            e.wiring = std::make_unique<qor::sim::lscan::LineScanWiring>(*e.unit);
            e.chain = std::make_unique<qor::sim::lscan::SignalChain>(*e.lscan, *e.unit, e.wiring.get());
            LScanMainRig rig{e.unit.get(), e.wiring.get(), e.chain.get()};
            if (mainFault) mainFault->apply(rig);
            if (o.headBoard == 1) {
                // The Toshiba board: counts rise with its offset DAC and fall with RO_DAC1 (16384
                // counts a volt times each gain), on 900 counts and 10 a red offset code; 5 counts
                // of noise either way.
                e.chain->spread = 5;
                e.chain->level = [m = rig.offsetDacGain, s = rig.signalGain](double ro1, double, double board,
                                                                             int red) {
                    return 900 + 10.0 * red + 16384 * (m * board - s * ro1);
                };
            }
        }
        // The device tables the bring-up loads, in a folder of the client's own.
        e.tables =
            std::filesystem::path(qor::os::TempFolder()) / ("diagclient_lscan_" + std::to_string(::getpid()));
        std::filesystem::create_directories(e.tables);
        for (const char* name : {"LineScan_Toshiba1.txt", "LineScan_Toshiba2.txt", "ToshibaTheWorks.txt",
                                 "LineScan_Hamamatsu1.txt", "LineScan_Hamamatsu2.txt", "S8380TheWorks.txt",
                                 "S3903-1024TheWorks.txt"})
            std::ofstream(e.tables / name) << "s 15 1\n";
        // The I2C Hamamatsu main board's program (it starts as the line-scan board: its marker
        // byte at 0x1FF0), in the firmware folder for the bring-up and where the board's memory
        // tests load it back from (C:\ZQ_DNL\ under the sandbox's data root); the EEPROM images
        // of its programming test.
        const std::string program = ":011FF00005EB\n:00000001FF\n";
        std::ofstream(e.tables / "pda_usb_I2C.hex") << program;
        const std::filesystem::path reload = qor::os::NativePath("C:\\ZQ_DNL\\pda_usb_I2C.hex");
        std::filesystem::create_directories(reload.parent_path());
        std::ofstream(reload) << program;
        std::ofstream(e.tables / "usb_bootldr.iic", std::ios::binary) << std::string(256, '\x5A');
        std::ofstream(e.tables / "pda_usb_I2C.iic", std::ios::binary) << std::string(1024, '\xA5');
        product = kLScanProduct;
    } else if (o.fixture == "compact" && (o.board == "translator" || o.board == "ps")) {
        // The compact fixture (product 7) with a healthy translator or power-supply board, or one
        // with a fault of kCompactFixtureFaults; the description names the board the detection
        // probes for ("Compact CCD B...": the translator's loop-back, "Compact CCD P...": the
        // supply's expander).
        CompactFixtureRig rig;
        if (!o.fault.empty()) {
            const auto* f = FindFault(kCompactFixtureFaults, o.fault);
            if (!f) return 2;
            f->apply(rig);
        }
        const auto seed = static_cast<uint32_t>(o.seed);
        if (o.board == "translator") {
            e.compactFixture =
                std::make_unique<qor::sim::vfixture::CompactFixtureBench>(e.bus, rig.translator, seed);
            description = "Compact CCD Board";
        } else {
            e.compactFixture =
                std::make_unique<qor::sim::vfixture::CompactFixtureBench>(e.bus, rig.supply, seed);
            description = "Compact CCD Power Supply Board";
        }
        product = kCompactFixtureProduct;
    } else if (o.fixture == "compact" && (o.board.empty() || o.board == "seated")) {
        // The fixture (identity 1 on its jumper expander) and a healthy compact CCD board, or one
        // with a fault of kCompactFaults: its memory tests run on the diagnostic loader and the
        // program comes back through it; its frames follow the fixture's video level.
        qor::sim::vfixture::CompactBoardDescription board;
        if (!o.seed) board.readNoise = 0; // the read-backs exact, the frames keep their noise
        const CompactFault* fault = nullptr;
        if (!o.fault.empty() && !(fault = FindFault(kCompactFaults, o.fault))) return 2;
        if (fault && fault->describe) fault->describe(board);
        e.compact =
            std::make_unique<qor::sim::vfixture::CompactBench>(e.bus, board, static_cast<uint32_t>(o.seed));
        if (fault && fault->apply) fault->apply(*e.compact);
        if (o.board == "seated") {
            // The board seated on the fixture: the fixture finds it (code 0x2080), switches its
            // supplies on (their monitors at the compact limits' nominal values) and runs each test
            // on the board's controller of its own.
            e.compact->SeatOnFixture(qor::sim::vfixture::SupplyModel::Board(
                {25.5, 14.85, -15.05, 0, 4.45, 0}, {0.045, 0.12, 0.11, 0, 0.33, 0}, 0));
        }
        {
            std::lock_guard<std::mutex> lock(g_compactLock);
            g_compact = e.compact.get();
        }
        // The fixture's controller of the seated board keeps the default firmware folder
        // (C:\ZQ_DNL\ under the sandbox's data root).
        e.tables = o.board == "seated" ? std::filesystem::path(qor::os::NativePath("C:\\ZQ_DNL"))
                                       : std::filesystem::path(qor::os::TempFolder()) /
                                             ("diagclient_compact_" + std::to_string(::getpid()));
        std::filesystem::create_directories(e.tables);
        std::ofstream(e.tables / "CompactCCDdiag.hex") << ":02200000AABB79\n:020000001122CB\n:00000001FF\n";
        // The firmware test tables 1-4 of the firmware folder, each file's word naming its table
        // (as the board's sequencer shows it).
        for (int table = 1; table <= 4; ++table) {
            const auto folder = e.tables / "CompactCCD" / ("Test Table " + std::to_string(table));
            std::filesystem::create_directories(folder);
            for (const char* stem : {"bcon", "econ", "eofr", "nidl", "parb", "pard", "pars", "serc", "sert",
                                     "sidl", "spix", "spxn"})
                for (int n = 1; n <= 3; ++n)
                    std::ofstream(folder / (std::string(stem) + "000" + std::to_string(n) + ".st"))
                        << "Block " << n << "\n"
                        << table << "\n";
        }
        product = o.board == "seated" ? kCompactFixtureProduct : kCompactBoardProduct;
        if (o.board == "seated") description = "Compact CCD Board";
    } else if (o.fixture == "velloran" || o.fixture == "compact") {
        // The pre-amp/20 kHz fixture with no board on it: its supplies draw a healthy test load
        // and its signal DACs read back as set; or one fault of kVelloranFaults. The compact
        // fixture with no board on it (`--board none`) offers the same memory, wrap and supply
        // tests of its own: it runs on the same emulation under the compact fixture's description.
        e.velloran = std::make_unique<qor::sim::vfixture::VelloranFixture>(e.bus, 0, kVelloranProduct);
        VelloranRig rig;
        rig.fixture = e.velloran.get();
        if (o.board == "preamp") {
            // A pre-amplifier board on the fixture: its ID bits (0x40 in the latch's second byte),
            // its currents and its read-backs.
            rig.fixture->latches[0x21] = 0x40FF;
            rig.supplies = qor::sim::vfixture::SupplyModel::PreAmpBoard();
        } else if (o.board == "both") {
            // Both boards on the fixture at once: both ID bits low.
            rig.fixture->latches[0x21] = 0x00FF;
        } else if (o.board == "20khz") {
            // A 20 kHz board (0x80): its currents, its built-in read-backs and its latch 0x26.
            rig.fixture->latches[0x21] = 0x80FF;
            rig.fixture->latches[0x26] = 0xFFFF;
            rig.supplies = qor::sim::vfixture::SupplyModel::TwentyKHzBoard();
        }
        // Fixture 1 (its ID latch reads 0xFF) reads its supply currents off by what its
        // calibration takes off again.
        const double currentError[8] = {-0.003, 0.0016, 0.007, 0, -0.006, -0.0075, 0, 0};
        std::copy(std::begin(currentError), std::end(currentError), rig.supplies.currentError);
        if (!o.fault.empty()) {
            const auto* f = FindFault(kVelloranFaults, o.fault);
            if (!f) return 2;
            f->apply(rig);
        }
        auto* fixture = rig.fixture;
        if (o.board == "preamp") rig.preAmp.Install(*fixture);
        if (o.board == "20khz") rig.twentyKHz.Install(*fixture);
        if (o.board == "20khz" && o.seed)
            rig.twentyKHz.noise = std::make_shared<std::minstd_rand>(static_cast<uint32_t>(o.seed));
        const bool twentyKHz = o.board == "20khz";
        rig.supplies.Install(*fixture,
                             [dacs = rig.dacs, board = rig.twentyKHz, twentyKHz, fixture](
                                 uint8_t address, int channel, const qor::sim::vfixture::MuxState& route) {
                                 // The board's own monitors first (its fan drive shares the supply converter
                                 // 0x48).
                                 if (twentyKHz) {
                                     const double c = board.Counts(*fixture, address, channel, route);
                                     if (c >= 0) return c;
                                 }
                                 if (address != 0x4A) return 0.0;
                                 if (route.m70 == 1 && channel <= 2)
                                     return dacs.Counts(*fixture, 8 + channel);
                                 if (route.m70 < 0 && route.m74 == 1) return dacs.Counts(*fixture, channel);
                                 return 0.0;
                             });
        // Its memory tests run the diagnostic loader (496), then the bare chip (34323), then the
        // program again (7); its wrap test reads the FPGA's wrap pattern.
        fixture->reenumeration = {kDiagLoaderProduct, 34323, kVelloranProduct};
        fixture->reenumerationCycles = true;
        // Once an acquisition is set up (request 0xB0 sub-code 15, after the wrap test's 9) the
        // bulk pipe carries the board's frames: the 20 kHz board's A/D with its noise.
        auto frameNoise = std::make_shared<std::mt19937>(static_cast<uint32_t>(o.seed));
        fixture->other = [fixture, inner = fixture->other](const qor::io::usb::VendorRequestBlock& r,
                                                           std::vector<uint8_t>& d) {
            if (r.request == 0xB0 && r.direction == 0 && r.index == 28 && d.size() >= 44) {
                // The data size of the acquisition: its points and one more, as the board counts them.
                const uint32_t points = (d[2] | d[3] << 8) * (d[4] | d[5] << 8) + 1;
                fixture->replies[45] = {0,
                                        0,
                                        static_cast<uint8_t>(points),
                                        static_cast<uint8_t>(points >> 8),
                                        static_cast<uint8_t>(points >> 16),
                                        0};
            }
            return inner ? inner(r, d) : -1;
        };
        // The board's frames: mean and noise (under the fixture's lock), and its stuck A/D bits.
        std::function<std::pair<double, double>(const qor::sim::vfixture::VelloranFixture&)> frame;
        uint16_t stuckBits = 0;
        if (o.board == "20khz") {
            frame = [board = rig.twentyKHz](const auto& f) {
                return std::pair{board.FrameMean(f), board.frameNoise};
            };
            for (int b = 0; b < 16; ++b)
                if (rig.twentyKHz.stuckAdcBit[b]) stuckBits = static_cast<uint16_t>(stuckBits | 1u << b);
        } else if (o.board == "preamp") {
            frame = [board = rig.preAmp](const auto& f) {
                return std::pair{board.FrameMean(f), board.FrameNoise(f)};
            };
            g_jumperJ3 = rig.preAmp.jumperJ3;
        }
        fixture->board->bulkRead = [&e, stuck = rig.wrapStuckHigh, fixture, frame, stuckBits,
                                    frameNoise](uint32_t, size_t max, std::vector<uint8_t>& d) {
            d.resize(max);
            if (frame) {
                std::pair<double, double> f{-1, 0};
                {
                    std::lock_guard<std::mutex> lock(fixture->mutex);
                    for (auto c = fixture->commands.rbegin(); c != fixture->commands.rend(); ++c)
                        if (c->first == 9 || c->first == 15) {
                            if (c->first == 15) f = frame(*fixture);
                            if (!std::isfinite(f.first) || !std::isfinite(f.second)) f = {0, 0};
                            break;
                        }
                }
                if (f.first >= 0) {
                    std::normal_distribution<double> pixel(f.first, std::max(f.second, 1e-9));
                    for (size_t i = 0; i + 1 < d.size(); i += 2) {
                        const auto v = static_cast<uint16_t>(
                            std::clamp(std::lround(pixel(*frameNoise)), 0L, 65535L) | stuckBits);
                        d[i] = static_cast<uint8_t>(v);
                        d[i + 1] = static_cast<uint8_t>(v >> 8);
                    }
                    return true;
                }
            }
            std::lock_guard<std::mutex> lock(e.wrapMutex);
            for (size_t i = 0; i + 1 < d.size(); i += 2) {
                const auto w = static_cast<uint16_t>(e.wrapWord | stuck);
                d[i] = static_cast<uint8_t>(w);
                d[i + 1] = static_cast<uint8_t>(w >> 8);
                ++e.wrapWord;
            }
            return true;
        };
        e.tables = std::filesystem::path(qor::os::TempFolder()) /
                   ("diagclient_velloran_" + std::to_string(::getpid()));
        std::filesystem::create_directories(e.tables);
        for (const char* name : {"Velloran.hex", "PreAmp20KHzFixture.hex"})
            std::ofstream(e.tables / name) << ":0100000000FF\n:00000001FF\n";
        // The test pattern tables of the acquisitions in the firmware folder: the first word of
        // each file names its set (the 20 kHz board's integrate switch follows the Positive
        // Integrator set).
        const std::pair<const char*, int> sets[] = {
            {"Default Test Pattern Tables", 0},
            {"20 KHz Test Pattern Tables/Negative Integrator", 1},
            {"20 KHz Test Pattern Tables/Positive Integrator",
             qor::sim::vfixture::TwentyKHzBoardModel::kPositiveIntegratorTables}};
        for (const auto& [folder, word] : sets) {
            std::filesystem::create_directories(e.tables / folder);
            for (const char* stem : {"bcon", "econ", "eofr", "nidl", "parb", "pard", "pars", "serc", "sert",
                                     "sidl", "spix", "spxn"})
                for (int n = 1; n <= 2; ++n)
                    std::ofstream(e.tables / folder / (std::string(stem) + "000" + std::to_string(n) + ".st"))
                        << "Block " << n << "\n"
                        << word << "\n";
        }
        product = kVelloranProduct;
        description = o.fixture == "compact" ? "Compact CCD Board"
                      : o.board == "ccd"     ? "USB Velloran Test"
                                             : "Velloran Pre Amp/20 KHz";
    } else {
        e.psfix = std::make_unique<qor::sim::psfix::PSFixture>(e.bus, 0);
        auto lock = e.psfix->Lock();
        e.psfix->SetHealthy(o.choice);
        e.psfix->neverLocks = o.neverLocks;
        // The fixture's SRAM test runs on the diagnostic loader (product 496) and loads the
        // fixture program back from the firmware folder: the controller takes the loader image.
        e.loader = std::make_unique<qor::sim::vfixture::VelloranFixture>(e.bus, 1, 496);
        e.loader->reenumeration = {kPlainLoaderProduct}; // once the program download has started it again
        auto board = e.psfix->camera->board;
        auto inner = board->vendorRequest;
        // The fixture comes back as the diagnostic loader each time the loader image is run on it
        // (its CPU released after the download), for every memory test of the session.
        board->vendorRequest = [inner, loader = e.loader.get()](const qor::io::usb::VendorRequestBlock& r,
                                                                std::vector<uint8_t>& d) {
            if (r.request == 0xA0 && r.value == 0xE600 && r.direction == 0 && d.size() == 1 && !(d[0] & 1)) {
                std::lock_guard<std::mutex> lock(loader->mutex);
                if (!g_loaderDead) loader->board->productId = 496;
                loader->reenumeration = {kPlainLoaderProduct};
            }
            return r.request == 0xA0 || r.request == 0xA3 || inner(r, d);
        };
        board->anchorDownload = [](uint16_t, const uint8_t*, size_t) { return true; };
        e.tables =
            std::filesystem::path(qor::os::TempFolder()) / ("diagclient_psfix_" + std::to_string(::getpid()));
        std::filesystem::create_directories(e.tables);
        std::ofstream(e.tables / "VelloranFixture.hex") << ":03000000020006F5\n:00000001FF\n";
        if (!o.fault.empty()) {
            const auto* f = FindFault(kPSFaults, o.fault);
            if (!f) return 2;
            f->apply(*e.psfix, *e.loader);
        }
        product = kPSFixtureProduct;
    }

    CComPtr<IZQControllerInterface> itf;
    HRESULT hr = itf.CoCreateInstance(CLSID_ZQControllerInterface);
    if (FAILED(hr)) {
        std::cerr << "ZQHardware.ZQControllerInterface not created: " << hr << "\n";
        return 2;
    }
    CComPtr<IZQParameterList> list;
    list.CoCreateInstance(CLSID_ZQParameterList);
    if (!list) return 2;
    AddI4(list, zqhw::pid::comm_type, zqhw::kCommUsb);
    AddI4(list, zqhw::pid::comm_port_num, product);
    if (controllerType) AddI4(list, zqhw::pid::controller_type, controllerType);
    if (!description.empty())
        list->AddParameter(Text(description), static_cast<zqParamId>(zqhw::pid::comm_device_name));
    hr = itf->ConnectToController(list);
    if (FAILED(hr)) {
        CComPtr<IErrorInfo> info;
        BSTR why = nullptr;
        if (::GetErrorInfo(0, &info) == S_OK && info) info->GetDescription(&why);
        std::cerr << "ConnectToController: " << hr << " " << Utf8(why) << "\n";
        SysFreeString(why);
        return 2;
    }
    CComPtr<IZQSimpleDiagnosticProtocol> diag;
    itf->QueryInterface(IZQSimpleDiagnosticProtocol::uuid, reinterpret_cast<void**>(&diag));
    if (!diag) return 2;
    // The compact fixture offers its variables once its diagnostics are initialised.
    const bool pathAfterInit = o.fixture == "compact" || o.fixture == "velloran";
    if (!e.tables.empty() && !pathAfterInit && !SetFirmwarePath(diag, e.tables)) return 2;
    if (o.skipShutterSupplies >= 0) {
        CComVariant skip;
        skip.vt = VT_BOOL;
        skip.boolVal = o.skipShutterSupplies ? VARIANT_TRUE : VARIANT_FALSE;
        if (!SetNamedVariable(diag, {"Skip Shutter Supply Tests"}, skip)) {
            std::cerr << "no \"Skip Shutter Supply Tests\" variable\n";
            return 2;
        }
    }
    Transcript transcript;
    DWORD cookie = 0;
    AtlAdvise(itf, &transcript, DIID__IZQSimpleDiagnosticProtocolEvents, &cookie);

    std::vector<std::string> header;
    VARIANT_BOOL ok = VARIANT_FALSE;
    hr = diag->InitializeDiagnostics(&ok);
    header.push_back("INIT\t" + std::to_string(hr));
    if (!e.tables.empty() && pathAfterInit && !SetFirmwarePath(diag, e.tables)) {
        AtlUnadvise(itf, DIID__IZQSimpleDiagnosticProtocolEvents, cookie);
        return 2;
    }
    LONG board = -1;
    BSTR name = nullptr;
    std::vector<long> boards;
    for (HRESULT b = diag->GetFirstBoard(&board, &name); SUCCEEDED(b) && board >= 0 && header.size() < 40;
         b = diag->GetNextBoard(&board, &name)) {
        header.push_back("BOARD\t" + std::to_string(board) + "\t" + OneLine(Utf8(name)));
        boards.push_back(board);
        SysFreeString(name);
        name = nullptr;
    }
    SysFreeString(name);
    // The tests each board lists, under their names.
    std::map<long, std::vector<long>> tests;
    for (long b : boards) {
        LONG test = -1;
        BSTR text = nullptr;
        for (HRESULT t = diag->GetFirstTest(b, &test, &text);
             SUCCEEDED(t) && test >= 0 && tests[b].size() < 64; t = diag->GetNextTest(b, &test, &text)) {
            header.push_back("TEST\t" + std::to_string(b) + "\t" + std::to_string(test) + "\t" +
                             OneLine(Utf8(text)));
            tests[b].push_back(test);
            SysFreeString(text);
            text = nullptr;
        }
        SysFreeString(text);
    }
    // The starts with their positions resolved from the lists (a position past a list: -1, which
    // the fixture refuses).
    struct Run {
        long board, test;
        bool abort;
    };
    std::vector<Run> plan;
    auto position = [](const std::string& t) { return std::stol(t.substr(1)); };
    for (int round = 0; round < o.repeat; ++round)
        for (const auto& s : o.starts) {
            long b = -1;
            if (s.board[0] == '#') {
                const long p = position(s.board);
                if (p < static_cast<long>(boards.size())) b = boards[p];
            } else {
                b = std::stol(s.board);
            }
            const auto& listed = tests[b];
            if (s.test == "*") {
                for (long t : listed)
                    plan.push_back({b, t, false});
            } else if (s.test[0] == '#') {
                const long p = position(s.test);
                plan.push_back({b, p < static_cast<long>(listed.size()) ? listed[p] : -1, s.abort});
            } else {
                plan.push_back({b, std::stol(s.test), s.abort});
            }
        }

    bool completed = true;
    const int stride = o.abortSweep;
    int abortAtStatus = stride > 0 ? std::max(o.abortAtStatus, 1) : o.abortAtStatus;
    for (int round = 0; completed && round < (stride > 0 ? 4000 : 1); ++round, abortAtStatus += stride) {
        bool abortLanded = false; // an abort of this round landed on its line
        if (stride > 0) {
            std::lock_guard<std::mutex> lock(transcript.mutex);
            transcript.lines.push_back("ROUND\t" + std::to_string(abortAtStatus));
        }
        for (const auto& run : plan) {
            std::unique_lock<std::mutex> lock(transcript.mutex);
            const size_t before = transcript.completedOf[{run.board, run.test}];
            // The START line goes before the test's own lines, which may come before StartTest returns.
            const size_t at = transcript.lines.size();
            transcript.lines.emplace_back();
            HRESULT aborted = E_FAIL;
            if (run.abort && abortAtStatus > 0) {
                transcript.abortAt = [&] { aborted = diag->Abort(); };
                transcript.abortWhen = static_cast<size_t>(abortAtStatus);
                transcript.abortDone = false;
            }
            lock.unlock();
            hr = diag->StartTest(run.board, run.test);
            if (run.abort && SUCCEEDED(hr) && abortAtStatus > 0) {
                lock.lock();
                transcript.lines[at] = "START\t" + std::to_string(hr);
                // The abort lands on its line; a test with fewer lines completes without it.
                const bool landed = transcript.cv.wait_for(lock, std::chrono::seconds(o.waitSeconds), [&] {
                    return transcript.abortDone || transcript.completedOf[{run.board, run.test}] > before;
                });
                const bool done = transcript.abortDone;
                transcript.abortAt = nullptr;
                transcript.abortWhen = 0;
                if (!landed) {
                    completed = false;
                    break;
                }
                transcript.lines.push_back(done ? "ABORT\t" + std::to_string(aborted) : "ABORT\tnone");
                abortLanded = abortLanded || done;
                if (done && FAILED(aborted) && aborted != E_NOTIMPL) {
                    completed = false;
                    break;
                }
                continue;
            }
            if (run.abort && SUCCEEDED(hr)) {
                aborted = diag->Abort();
                lock.lock();
                transcript.lines[at] = "START\t" + std::to_string(hr);
                transcript.lines.push_back("ABORT\t" + std::to_string(aborted));
                // A fixture without an abort (E_NOTIMPL) runs the test on: the next start waits its turn.
                if (FAILED(aborted) && aborted != E_NOTIMPL) {
                    completed = false;
                    break;
                }
                continue;
            }
            lock.lock();
            transcript.lines[at] = "START\t" + std::to_string(hr);
            // Real time: a person may be answering the dialogs. The completion that counts is the
            // one of this test (an aborted test before it may still answer).
            if (FAILED(hr) || !transcript.cv.wait_for(lock, std::chrono::seconds(o.waitSeconds), [&] {
                    return transcript.completedOf[{run.board, run.test}] > before;
                })) {
                completed = false;
                break;
            }
        }
        // The sweep ends with the round whose aborted test ended before its line.
        if (stride > 0 && !abortLanded) break;
    }
    AtlUnadvise(itf, DIID__IZQSimpleDiagnosticProtocolEvents, cookie);
    diag.Release();
    itf.Release();

    std::ofstream file;
    if (!o.out.empty()) file.open(o.out, std::ios::binary);
    std::ostream& out = o.out.empty() ? std::cout : file;
    for (const auto& l : header)
        out << l << "\n";
    std::lock_guard<std::mutex> lock(transcript.mutex);
    for (const auto& l : transcript.lines)
        out << l << "\n";
    out.flush();
    return completed ? 0 : 1;
}

// Without a window system: the dialogs' answers from the command line.
class ScriptedOperator : public zqhw::OperatorInputDialog {
public:
    explicit ScriptedOperator(bool pass) : m_pass(pass) {}
    void SetTexts(const std::string&, const std::string&, const std::string&) override {}
    int RunModal() override { return 1; }
    long Outcome() const override { return m_pass ? 1 : 0; }
    void EnableButtons(bool) override {}
    void Show(bool) override {}
    void Refresh() override {}

private:
    bool m_pass;
};

void InstallScriptedAnswers(const Options& o) {
    g_scriptedOperator = true;
    zqhw::SetHeadBoardChooser([choice = o.headBoard] { return choice; });
    zqhw::SetOperatorDialogFactory(
        [pass = o.verdictPass] { return std::make_unique<ScriptedOperator>(pass); });
    zqhw::SetPSFixtureBoardChooser([choice = o.choice, code = o.accessCode](zqhw::PSFixtureBoardChoice* c) {
        c->id = choice;
        c->accessCode = code;
        return true;
    });
    // Yes/No: the known-good question; OK/Cancel: the switch settings, done as asked; OK: the
    // instructions, done as asked (for the noise set-up the battery goes on once the set-up has
    // started watching the diff amp: a person takes longer than its reference reading).
    qor::com::SetComponentMessageBoxHandler(
        [yes = o.knownGood](const std::string& text, const std::string& caption, UINT style) {
            FollowInstruction(text);
            if (caption == "Setup For Noise Test") {
                // The diff amp's reads so far; none once the run's bench is gone.
                auto reads = []() -> std::optional<uint64_t> {
                    std::lock_guard<std::mutex> lock(g_compactLock);
                    if (!g_compact) return std::nullopt;
                    return g_compact->DiffAmpReads();
                };
                auto awaited = [] {
                    std::lock_guard<std::mutex> lock(g_compactLock);
                    return g_compact && g_compact->AwaitingBattery();
                };
                if (const auto start = reads()) {
                    for (int i = 0; i < 10000; ++i) {
                        const auto now = reads();
                        if (!now || *now >= *start + 40 || awaited()) break;
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                    std::lock_guard<std::mutex> lock(g_compactLock);
                    if (g_compact) g_compact->ConnectBattery();
                }
            }
            if ((style & 0xF) == qor::com::MB_OKCANCEL || (style & 0xF) == qor::com::MB_OK)
                return qor::com::IDOK;
            return yes ? qor::com::IDYES : qor::com::IDNO;
        });
}

// The manual clock with a pace: each sleep of 10 ms or more also takes a thousandth of its length
// in real time. A test that polls on its sleeps for what another thread brings in real time (an
// operator's answer on the dialog's own thread, a trigger sent by a helper thread) then sees it
// within its virtual time limits however busy the machine is, rather than running its virtual
// time past them before the other thread got a turn.
class PacedClock final : public qor::os::Clock {
public:
    explicit PacedClock(qor::os::ManualClock& inner) : inner_(inner) {}
    uint64_t Milliseconds() override { return inner_.Milliseconds(); }
    uint64_t Microseconds() override { return inner_.Microseconds(); }
    void Sleep(uint32_t ms) override {
        inner_.Sleep(ms);
        if (ms >= 10) std::this_thread::sleep_for(std::chrono::microseconds(ms));
    }
    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint64_t deadlineMs,
                   const std::function<bool()>& ready) override {
        return inner_.WaitUntil(lock, cv, deadlineMs, ready);
    }

private:
    qor::os::ManualClock& inner_;
};

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (!Parse(argc, argv, &o)) {
        std::cerr
            << "usage: zqhw_diag_client --fixture te|lscan|psfix|compact|velloran --start BOARD,TEST "
               "[--start ...] "
               "[--out FILE] "
               "[--gui] "
               "[--plus25 V] [--head-board N] [--known-good yes|no] [--verdict pass|fail] [--never-locks]\n";
        return 2;
    }
    // The fixtures' settle times and paced reads run on virtual time.
    qor::os::ManualClock clock;
    clock.SetAutoAdvanceSleeps(true);
    // The compact CCD board seated on its fixture runs its tests on a controller of its own while
    // the fixture waits for them with a limit of its own: that fixture's clock keeps a pace.
    PacedClock paced(clock);
    qor::os::ScopedClock scoped(o.fixture == "compact" && o.board == "seated"
                                    ? static_cast<qor::os::Clock&>(paced)
                                    : static_cast<qor::os::Clock&>(clock));
    if (!o.gui) {
        InstallScriptedAnswers(o);
        return RunClient(o);
    }
#ifdef ZQHW_CLIENT_GUI
    qor::ui::UiApp app(argc, argv, "ZQHardwareDiagClient");
    // The client has no main window: the dialogs come and go while the test runs.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    zqhw::InstallDiagnosticDialogsUi();
    // Component boxes are the program's prompts, shown on the GUI thread.
    qor::com::SetComponentMessageBoxHandler(
        [](const std::string& text, const std::string& caption, UINT style) {
            int answer = qor::com::DefaultMessageBoxAnswer(style);
            qor::ui::UiApp::runOnGuiThread(
                [&] { answer = qor::ui::PromptService::messageBox(nullptr, text, caption, style); });
            FollowInstruction(text);
            return answer;
        });
    int code = 1;
    std::thread worker([&] {
        code = RunClient(o);
        qor::ui::UiApp::postToGuiThread([&app] { app.quit(0); });
    });
    app.run();
    worker.join();
    return code;
#else
    std::cerr << "built without a window system\n";
    return 2;
#endif
}
