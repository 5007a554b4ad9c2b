// Writes the seeds of the diag_board_replies target: each TE board suite run against the board
// simulator (tests/sim/te_board) as a healthy board answers it; the seed is the target's header
// (the suite, the fixture's variables as the fixture creates them) and the bytes of every bus read
// in turn, cut at 64 kB.
//   fuzz_make_diag_board_corpus tests/fuzz/corpus
#include <qor/os/clock.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "te_board_sim.h"
#include "zqhw/diag/te_suites.h"

namespace {

using namespace zqhw::te;

// Passes a suite's bus traffic on to the board simulator and keeps the bytes of each successful
// read, in order. main runs the six suites one after another, each with its own clock, simulator
// and host, and writes a header followed by the kept bytes as that suite's seed. The variables
// that ReadVariable hands out must agree with the header main writes, or a replay would take other
// branches than the recorded run.
class RecordingHost : public TEBoardHost {
public:
    explicit RecordingHost(qor::sim::TEBoardSim& sim) : sim_(sim) {}
    std::vector<std::uint8_t> replies;

    HRESULT BusWrite(uint8_t address, const uint8_t* data, uint8_t length) override {
        return sim_.Write(address, data, length) ? S_OK : E_FAIL;
    }
    HRESULT BusRead(uint8_t address, uint8_t* buffer, uint8_t length) override {
        // A failed read leaves no bytes behind, so replies holds only what the suite really
        // received.
        if (!sim_.Read(address, buffer, length)) return E_FAIL;
        replies.insert(replies.end(), buffer, buffer + length);
        return S_OK;
    }
    bool PrepareEventInfo(long, long) override { return true; }
    HRESULT SendStatus(const std::string&, long) override { return S_OK; }
    HRESULT SendCompletion(const std::string&, long) override { return S_OK; }
    // The variant's type matters as well as its value: floats for the resistors, a long for the
    // revision, a boolean for the skip flag.
    CComVariant ReadVariable(Variable v) override {
        CComVariant x;
        switch (v) {
        case Variable::kR5:
        case Variable::kR6:
            x.vt = VT_R4;
            x.fltVal = 2.2f;
            break;
        case Variable::kBoardRevision:
            x.vt = VT_I4;
            x.lVal = 3;
            break;
        case Variable::kSkipShutterSupplyTests:
            x.vt = VT_BOOL;
            x.boolVal = VARIANT_TRUE;
            break;
        }
        return x;
    }

private:
    qor::sim::TEBoardSim& sim_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = std::filesystem::path(argv[1]) / "diag_board_replies";
    std::filesystem::create_directories(folder);
    const struct {
        const char* name;
        std::unique_ptr<CZQTEBoardSuite> (*make)();
    } suites[] = {{"power_up", MakePowerUpSuite}, {"cooler1", MakeCooler1Suite},
                  {"cooler2", MakeCooler2Suite},  {"front_panel_leds", MakeFrontPanelLedSuite},
                  {"shutter", MakeShutterSuite},  {"lm75", MakeLm75Suite}};
    constexpr std::size_t kMaxSeed = 64 * 1024;
    // The index is also the suite number in the seed's first byte, so the order of the table above
    // is part of the seed format.
    for (std::uint8_t i = 0; i < 6; ++i) {
        qor::os::ManualClock clock;
        clock.SetYieldOnSleep(false);
        // Declared after the clock it refers to, and so destroyed before it.
        qor::os::ScopedClock scoped(clock);
        qor::sim::TEBoardSim sim;
        sim.SetNominalSupplies();
        sim.SetRecording(false);
        RecordingHost host(sim);
        std::unique_ptr<CZQTEBoardSuite> suite = suites[i].make();
        suite->Bind(5, i + 1, &host);
        const long passed = suite->Run();
        // The header: suite, flags (shutter supply skipped), revision 3, R5 and R6 2.2 ohm.
        std::vector<std::uint8_t> seed = {i, 1};
        const std::int32_t revision = 3;
        const float r = 2.2f;
        // Makes room before the copies: 2 bytes are there already, then the revision at 2, R5 at 6
        // and R6 at 10, 4 bytes each, which ends at 14.
        seed.resize(14);
        std::memcpy(seed.data() + 2, &revision, 4);
        std::memcpy(seed.data() + 6, &r, 4);
        std::memcpy(seed.data() + 10, &r, 4);
        seed.insert(seed.end(), host.replies.begin(), host.replies.end());
        // The limit includes the header, so at most 65536 - 14 = 65522 reply bytes are kept.
        if (seed.size() > kMaxSeed) seed.resize(kMaxSeed);
        std::ofstream out(folder / suites[i].name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
        // A suite that fails is only reported here; its seed has been written all the same.
        std::printf("%s: %s, %zu bytes\n", suites[i].name, passed == 1 ? "passed" : "failed", seed.size());
    }
    return 0;
}
