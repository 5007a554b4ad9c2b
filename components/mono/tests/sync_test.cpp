// The unit converter kept informed: grating, wavelength and units once each, a density of 0
// refused with a box, the wait for an idle drive bounded, turret moves and the saved position.
#include "qor/com/msgbox.h"
#include "support.h"

namespace {
using namespace monotest;

// Fixture with the driver on the recorders of tests/sim and a turret of two gratings, densities
// 1200 and 600. The driver is held by pointer so that TearDown can destroy it while the doubles it
// points to still exist.
class Sync : public ::testing::Test {
protected:
    void SetUp() override {
        UseSandbox();
        work = std::make_unique<TestWork>();
        work->Attach(&controller, &logger);
        // The converter comes after Attach has waited out the initialisation, so its record holds
        // what the test itself causes and nothing from the start-up.
        work->UseConverter(&converter);
        auto& g = work->Gratings();
        g.m_totalGratings = 2;
        g.m_densities = {1200, 600, 0};
        work->m_turret = 0;
        previous =
            qor::com::SetComponentMessageBoxHandler([this](const std::string& t, const std::string& c, UINT) {
                // Caption and text are joined into one string, which is what the tests compare;
                // the 1 returned is the OK answer.
                boxes.push_back(c + ": " + t);
                return 1;
            });
    }
    void TearDown() override {
        // The handler captures this fixture, so it has to be replaced before the fixture goes
        // away.
        qor::com::SetComponentMessageBoxHandler(previous);
        work.reset();
    }
    RecordingController controller;
    RecordingLogger logger;
    RecordingConverter converter;
    std::unique_ptr<TestWork> work;
    std::vector<std::string> boxes;
    qor::com::MessageBoxHandler previous;
};

TEST_F(Sync, EachPropertyIsSentOnceAfterItSucceeded) {
    controller.answer = [](long cmd, IZQParameterList*, IZQParameterList* out) {
        if (cmd == zq_std_mono_read_position) out->AddParameter(CComVariant(555.5), zq_pid_mono_abs_position);
        return S_OK;
    };
    // The second round repeats each call with nothing changed. Every list below still expects one
    // entry, and the position is read from the controller once, not twice.
    for (int round = 0; round < 2; ++round) {
        work->SyncConverterGrating();
        work->SyncConverterWavelength();
        work->SyncConverterUnits();
    }
    EXPECT_EQ(converter.Of(zqpMonoCurrentGrating), std::vector<double>{1200});
    EXPECT_EQ(converter.Of(zqpMonoCurrentWavelength), std::vector<double>{555.5});
    EXPECT_EQ(converter.Of(zqpBandpassUnits), std::vector<double>{zquNanometers});
    EXPECT_EQ(controller.CommandsOf(zq_std_mono_read_position).size(), 1u);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Sync, AGratingWithoutDensityIsNotSent) {
    work->Gratings().m_densities[0] = 0;
    work->SyncConverterGrating();
    EXPECT_EQ(boxes, std::vector<std::string>{"Warning: Grating Density is 0."});
    EXPECT_TRUE(converter.Of(zqpMonoCurrentGrating).empty());
    // The grating stays marked as not sent, since the converter was told nothing.
    EXPECT_FALSE(work->m_gratingSent);
}

TEST_F(Sync, AStuckDriveEndsTheWaitAndSendsNoWavelength) {
    int polls = 0;
    controller.answer = StuckDrive(polls);
    work->SetSyncWaitBound(50);
    work->SyncConverterWavelength();
    EXPECT_TRUE(converter.Of(zqpMonoCurrentWavelength).empty());
    // The position is not even asked for: the wait for an idle drive comes before the read, and
    // giving up there ends the whole operation.
    EXPECT_TRUE(controller.CommandsOf(zq_std_mono_read_position).empty());
    EXPECT_GE(polls, 1);
    EXPECT_LT(polls, 100); // it sleeps between polls
}

TEST_F(Sync, ATurretMoveTellsTheNewGratingAndWithoutConverterNothingIsCalled) {
    // Turret positions count from 0, so position 1 picks the second density, 600.
    ASSERT_EQ(HrOf([&] { return work->MovetoTurretPosition(1); }), S_OK);
    EXPECT_EQ(converter.Of(zqpMonoCurrentGrating), std::vector<double>{600});
    EXPECT_EQ(converter.Of(zqpCurrentTurretPosition), std::vector<double>{1});
    // Emptied so that the last check sees just what the second move adds, which must succeed
    // without a converter.
    converter.set.clear();
    work->DropConverter();
    ASSERT_EQ(HrOf([&] { return work->MovetoTurretPosition(0); }), S_OK);
    EXPECT_TRUE(converter.set.empty());
}

} // namespace

namespace {
using namespace monotest;

// A converter that doubles every value it converts and records its source units.
class DoublingConverter : public RecordingConverter {
public:
    // Doubling makes every conversion visible in the result, and the recorded source units show
    // where each one started.
    HRESULT Convert(VARIANT v, zqUnits from, zqUnits, VARIANT* out) override {
        froms.push_back(from);
        CComVariant d;
        VariantChangeType(&d, &v, 0, VT_R8);
        *out = CComVariant(d.dblVal * 2);
        return S_OK;
    }
    std::vector<zqUnits> froms;
};

TEST(Units, AUnitChangeConvertsFromThePositionsOwnUnitsAndSendsTheNextMove) {
    UseSandbox();
    RecordingController controller;
    RecordingLogger logger;
    // The doubles are declared ahead of the driver, so they are destroyed after it.
    DoublingConverter converter;
    TestWork work;
    work.Attach(&controller, &logger);
    work.UseConverter(&converter);
    work.m_turret = 0;
    work.Gratings().m_densities[0] = 1200;
    ASSERT_EQ(HrOf([&] { return work.MonoMoveAbsPosition(500.0); }), S_OK);
    work.m_current = 500.0;
    ASSERT_EQ(HrOf([&] { return work.SetDefaultUnits(zqutWavelength, zquAngstroms); }), S_OK);
    ASSERT_EQ(HrOf([&] { return work.SetDefaultUnits(zqutWavelength, zquMicrons); }), S_OK);
    EXPECT_EQ(converter.froms, (std::vector<zqUnits>{zquNanometers, zquAngstroms}));
    // 500 is doubled to 1000 by the change to Angstroms and to 2000 by the change to microns. A
    // conversion skipped or run twice would give another number.
    EXPECT_EQ(work.m_current, 2000.0);
    EXPECT_EQ(converter.Of(zqpBandpassUnits), (std::vector<double>{zquAngstroms, zquMicrons}));
    // The same number as the first move, yet it must reach the controller again: after a unit
    // change 500 means another place, so it may not be taken for the position already commanded.
    ASSERT_EQ(HrOf([&] { return work.MonoMoveAbsPosition(500.0); }), S_OK);
    EXPECT_EQ(controller.CommandsOf(zq_std_mono_move_abs_position).size(), 2u);
}

} // namespace

namespace {
using namespace monotest;

// A unit change tells the converter the laser line only when one is set.
TEST(MonoUnits, AnUnsetLaserLineIsNotToldToTheConverter) {
    UseSandbox();
    // The first round leaves the laser line unset, the second sets it through the configuration
    // property. No controller is attached, so the unit change has to succeed without one.
    for (double laser : {zqmono::kUnknown, 532.1}) {
        SCOPED_TRACE(laser);
        RecordingConverter converter;
        TestWork work;
        work.UseConverter(&converter);
        if (laser != zqmono::kUnknown) {
            ASSERT_EQ(work.SetDeviceConfigProperty(zqDevConfigLaserLine, CComVariant(laser), {}, {}, {}),
                      S_OK);
        }
        ASSERT_EQ(work.SetDefaultUnits(zqutWavelength, zquWavenumbers), S_OK);
        const auto told = converter.Of(zqpLaserLine);
        if (laser == zqmono::kUnknown) {
            EXPECT_TRUE(told.empty());
        } else {
            ASSERT_EQ(told.size(), 1u);
            EXPECT_EQ(told[0], 532.1);
        }
    }
}

} // namespace
