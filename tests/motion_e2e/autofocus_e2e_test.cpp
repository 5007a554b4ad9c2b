// The focus search inside an acquisition in the main program: started from a copy of the built
// program folder with the acquisition fixture (its focus drive "Z" moving on the clock and its
// reflection signal peaking at a chosen height), a spectrum taken with "autofocus before the run"
// moves "Autofocus" through the kernel while the acquisition runs: the drive stands at the
// simulated focus for the exposure (the spectrum's line is at its height there), and the end of
// the run returns it to where it stood.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "program_e2e.h"
#include "qor/com/com.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/os/clock.h"
#include "qor/os/registry.h"
#include "qor/sim/plugin_tree.h"
#include "qor/table.h"
#include "qor/ui/message.h"
#include "support/app_fixture.h"

namespace {

using namespace qor;

constexpr double kFocus = 7;             // where the reflection peaks (µm)
constexpr std::uint32_t kBefore = 0x100; // "AcqMode": autofocus before the run

TEST(MotionEndToEnd, AutofocusInsideAnAcquisitionLeavesTheDriveAtTheFocus) {
    sim::PluginTree tree("motion-af-e2e");
    os::ManualClock clock(1000);
    os::ScopedClock scoped(clock);
    const std::string folder = test::e2e::OpenProgramFolder(tree);
    sim::AddToProgramGroup(folder, "Basic", QOR_ACQ_FIXTURE);

    app::test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    HostKernel* k = run.app->kernel();
    ui::UiApp& app = test::e2e::AfterIdlePasses(5);
    auto find = [&](const char* name) {
        IQorObject* o = nullptr;
        EXPECT_EQ(k->FindObject(name, nullptr, &o, nullptr, nullptr), kOk) << name;
        return o;
    };
    auto param = [&](IQorObject* o, const char* name, std::uint32_t type) {
        void* v = nullptr;
        EXPECT_EQ(k->GetParam(o, name, &v, type, nullptr, nullptr, 0), kOk) << name;
        static double dummy[4] = {};
        return v ? v : static_cast<void*>(dummy);
    };
    IQorObject* drive = find("Controller.FixtureFocus");
    IQorObject* reflection = find("Controller.FixtureReflection");
    ASSERT_TRUE(drive && reflection);
    *static_cast<double*>(param(reflection, "FocusZ", PARAM_DOUBLE)) = kFocus;
    IQorObject* af = find("Controller.Autofocus");
    ASSERT_NE(af, nullptr);
    // The fixture's stage has a "Z" too: the focus drive is named.
    *static_cast<std::string*>(param(af, "Engine", PARAM_STRING)) = "fixturefocus";
    *static_cast<std::int32_t*>(param(af, "Mode", PARAM_INT32)) = 0;
    auto z = [&] {
        double v = 0;
        const std::int32_t ch = 0;
        EXPECT_EQ(kOk, static_cast<IQorController*>(drive)->GetStep(&ch, &v, nullptr, 1, nullptr, nullptr));
        return v;
    };
    const double before = z();
    ASSERT_GT(std::abs(before - kFocus), 1.0);

    // The detector's line is highest where the drive stands at the focus.
    IQorObject* detector = find("Detector.Fixture");
    ASSERT_NE(detector, nullptr);
    *static_cast<double*>(param(detector, "FocusZ", PARAM_DOUBLE)) = kFocus;
    *static_cast<double*>(param(detector, "FocusWidth", PARAM_DOUBLE)) = 3;

    IQorObject* acquisition = find("Commander.Acquisition");
    ASSERT_NE(acquisition, nullptr);
    static_cast<double*>(param(acquisition, "AccExpo", PARAM_DOUBLE))[1] = 0.1;
    auto* acqMode = static_cast<std::uint32_t*>(param(acquisition, "AcqMode", PARAM_UINT32));
    auto& moves = *static_cast<std::vector<double>*>(param(drive, "Moves", PARAM_DOUBLE | PARAM_ARRAY));
    auto acquiring = [&] {
        std::int32_t busy = 0;
        k->GetStatus(STATUS_BUSY, &busy, nullptr, nullptr);
        return (busy & 0x8) != 0;
    };
    // One spectrum named `name`.
    auto spectrum = [&](const char* name) {
        static_cast<std::string*>(param(acquisition, "DataName", PARAM_STRING))[1] = name;
        EXPECT_EQ(static_cast<IQorCommander*>(acquisition)->OnCommand(2, nullptr), kOk);
        for (int i = 0; i < 20000 && acquiring(); ++i) {
            app.runIdleOnce();
            if (i % 50 == 49) clock.Advance(500);
        }
        EXPECT_FALSE(acquiring());
        IQorObject* data = nullptr;
        EXPECT_EQ(k->LookupObject("DataMatrix", (std::string(name) + "_1").c_str(), nullptr, &data, nullptr,
                                  nullptr),
                  kOk);
        const void* block = nullptr;
        std::int32_t n = 0;
        if (!data || Failed(static_cast<IQorDataMatrix*>(data)->GetBlock(0, &block, &n, ELEM_FLOAT)) ||
            n <= 0)
            return std::vector<float>{};
        const auto* v = static_cast<const float*>(block);
        return std::vector<float>(v, v + n);
    };

    // Without autofocus the line is taken where the drive stands, far from the focus.
    acqMode[1] &= ~kBefore;
    const std::vector<float> unfocused = spectrum("Plain");
    EXPECT_TRUE(moves.empty());

    // With "autofocus before the run": the search scans the drive, puts it at the peak for the
    // exposure, and the end of the run returns it to where it stood.
    acqMode[1] |= kBefore;
    const std::vector<float> focused = spectrum("Focused");
    std::vector<double> targets;
    for (std::size_t i = 1; i < moves.size(); i += 2)
        targets.push_back(moves[i]);
    ASSERT_GE(targets.size(), 4u);
    EXPECT_NEAR(targets[targets.size() - 2], kFocus, 0.2);
    EXPECT_EQ(targets.back(), before);
    EXPECT_LT(*std::min_element(targets.begin(), targets.end()), kFocus - 5); // a scan around it
    EXPECT_GT(*std::max_element(targets.begin(), targets.end()), kFocus + 5);
    // The line's height over the background: in focus far above the unfocused one.
    ASSERT_EQ(focused.size(), unfocused.size());
    ASSERT_GT(focused.size(), 2u);
    const std::size_t line =
        static_cast<std::size_t>(std::max_element(focused.begin(), focused.end()) - focused.begin());
    EXPECT_GT(focused[line] - focused[0], 100 * (unfocused[line] - unfocused[0]));
    EXPECT_GT(unfocused[line] - unfocused[0], 0);
    IQorObject* data = nullptr;
    ASSERT_EQ(k->LookupObject("DataMatrix", "Focused_1", nullptr, &data, nullptr, nullptr), kOk);
    IQorObject* acqTable = nullptr;
    ASSERT_EQ(k->LookupObject("Table", "Acq", nullptr, &acqTable, data, nullptr), kOk);
    const char* text = nullptr;
    static_cast<IQorTable*>(acqTable)->GetCell("Autofocus", nullptr, "Value", nullptr, &text, CELL_TEXT);
    EXPECT_STREQ(text, "On");
    for (const auto& box : ui::PromptService::log())
        ADD_FAILURE() << box.caption << ": " << box.text;
    run.exit();
}

} // namespace
