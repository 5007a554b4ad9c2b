// "Detector.MyInstrument", "Controller.MyInstrument" and the module check, on the FTIR control
// stand-in: scans ended by events and by polling, results of one and two dimensions, the
// temporary file, the watchdog, faulty results and the aperture motor.
#include "ftir_fixture.h"

namespace qor::test {
namespace {

// Drives the detector, the aperture controller and the module check through the interfaces the
// kernel hands out, and judges them by what they return and by the calls the control block has
// logged. A scan follows one path: Start, GetStatus until it reports 0, then GetData row by row.
// Where cases must not affect each other, the kernel is stopped and the block reset between them;
// the motor cases instead build on one another. Time passes only through the test clock, which
// lets the watchdog be tried without waiting.
TEST_F(FtirTest, ScansEndedByEventsOrByPolling) {
    struct Case {
        const char* what;
        bool events, partial;
        // What GetData reports with the last row: 1 when the collection is over, 2 when it goes on
        // after a partial update.
        std::uint32_t doneExpected;
    };
    const Case cases[] = {
        {"events: the end of the collection", true, false, 1},
        {"events: a partial update ends the wait, the collection goes on", true, true, 2},
        {"no events: STATUS polled", false, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The old kernel goes first, so calls made by its detector while closing cannot land in
        // the log of the new case.
        StopKernel();
        block_->Reset();
        block_->spcFile = spectrum_;
        block_->events = c.events;
        block_->partialUpdate = c.partial;
        // Holds the scan open so that the busy state can be seen; finish_ below ends it.
        block_->finishAtOnce = false;
        IQorDetector* d = Detector();
        ASSERT_NE(d, nullptr);
        std::uint32_t flags = 0;
        d->GetDetectorInfo(nullptr, nullptr, nullptr, &flags);
        EXPECT_EQ(flags, 0x40u);
        ASSERT_EQ(d->Start(nullptr, 0, 0, 1.0), kOk);
        EXPECT_EQ(block_->Calls(), (Strings{"IGRAMONLY=0", "Scan()"}));
        EXPECT_EQ(Busy(d), 1u);
        finish_();
        EXPECT_EQ(Busy(d), 0u);
        const Row row = Get(d);
        ASSERT_EQ(row.result, kOk);
        EXPECT_EQ(row.columns, 8);
        EXPECT_EQ(row.rows, 1);
        EXPECT_EQ(row.values, Expected(0));
        EXPECT_EQ(row.done, c.doneExpected);
        EXPECT_EQ(TempFiles(), 0);
    }
}

TEST_F(FtirTest, TwoDimensionalResultRowByRow) {
    WriteSpectrum(spectrum_, 3);
    IQorDetector* d = Detector();
    ASSERT_EQ(d->Start(nullptr, 0, 0, 1.0), kOk);
    // The scan is not held open here, so it is already over at the first poll.
    EXPECT_EQ(Busy(d), 0u);
    // Each call moves on by one row, and only the third reports the end: done is 0, 0, 1.
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        const Row row = Get(d);
        ASSERT_EQ(row.result, kOk);
        EXPECT_EQ(row.rows, 3);
        EXPECT_EQ(row.values, Expected(r));
        EXPECT_EQ(row.done, r == 2 ? 1u : 0u);
    }
    // The control saved once; the file is gone.
    int saves = 0;
    for (const auto& call : block_->Calls())
        saves += call == "SaveCollect()";
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(TempFiles(), 0);
}

TEST_F(FtirTest, FaultyResultsFail) {
    struct Case {
        const char* what;
        long cut;
        bool file;
    };
    const Case cases[] = {{"an SPC file cut short", 100, true}, {"no file saved", -1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StopKernel();
        block_->Reset();
        block_->spcFile = c.file ? spectrum_ : "";
        block_->cutTo = c.cut;
        IQorDetector* d = Detector();
        // Starting and polling succeed in both cases; the fault appears only when the data is
        // fetched, and no temporary file may remain even then.
        ASSERT_EQ(d->Start(nullptr, 0, 0, 1.0), kOk);
        EXPECT_EQ(Busy(d), 0u);
        EXPECT_EQ(Get(d).result, kFail);
        EXPECT_EQ(TempFiles(), 0);
    }
}

TEST_F(FtirTest, WatchdogRestartsAControlWithoutAperture) {
    struct Case {
        bool aperture;
        bool restarted;
    };
    for (const Case c : {Case{false, true}, Case{true, false}}) {
        SCOPED_TRACE(c.aperture);
        StopKernel();
        block_->Reset();
        block_->spcFile = spectrum_;
        block_->aperture = c.aperture;
        block_->finishAtOnce = false;
        IQorDetector* d = Detector();
        ASSERT_EQ(d->Start(nullptr, 0, 0, 1.0), kOk);
        // Drops the calls of the normal start, so whatever is logged from here on comes from the
        // watchdog.
        block_->ClearCalls();
        EXPECT_EQ(Busy(d), 1u);
        // Nothing may happen by 4999, and the 2 more below make 5001, so the limit is pinned
        // between the two.
        clock.Advance(4999);
        EXPECT_EQ(Busy(d), 1u);
        EXPECT_EQ(block_->Calls(), Strings{});
        clock.Advance(2);
        // Two polls are made before the log is read, so the test leaves open which of them
        // restarts the scan.
        Busy(d);
        Busy(d);
        EXPECT_EQ(block_->Calls(),
                  c.restarted ? (Strings{"Shutdown()", "IGRAMONLY=0", "Scan()"}) : Strings{});
    }
}

TEST_F(FtirTest, StopHaltsAndForgetsTheResult) {
    IQorDetector* d = Detector();
    ASSERT_EQ(d->Start(nullptr, 0, 0, 1.0), kOk);
    ASSERT_EQ(Get(d).result, kOk);
    block_->ClearCalls();
    ASSERT_EQ(d->Stop(), kOk);
    EXPECT_EQ(block_->Calls(), Strings{"HALT()"});
    // The same call succeeded before Stop, so the failure shows that the finished result was
    // dropped.
    EXPECT_EQ(Get(d).result, kFail); // nothing started
}

TEST_F(FtirTest, UnitsOfTheResult) {
    IQorDetector* d = Detector();
    ASSERT_EQ(d->Start(nullptr, 0, 0, 1.0), kOk);
    ASSERT_EQ(Get(d).result, kOk);
    double values[8] = {};
    const char *t1 = "x", *t2 = "x", *t3 = "x", *t4 = "x";
    // GetUnits takes its output addresses as plain words, hence the cast.
    auto w = [](auto* p) { return reinterpret_cast<Word>(p); };
    ASSERT_EQ(d->GetUnits(0, w(values), 8, w(&t1), w(&t2), w(&t3), w(&t4)), kOk);
    // The ends of the axis that WriteSpectrum put into the file.
    EXPECT_DOUBLE_EQ(values[0], 400.0);
    EXPECT_DOUBLE_EQ(values[7], 4000.0);
    ASSERT_NE(t4, nullptr);
    EXPECT_STRNE(t4, "");
    // Axis 2 names no axis of the result.
    EXPECT_EQ(d->GetUnits(2, w(values), 8, w(&t1), w(&t2), w(&t3), w(&t4)), kFail);
}

TEST_F(FtirTest, ApertureMotor) {
    IQorDetector* d = Detector();
    IQorController* a = Aperture();
    ASSERT_NE(a, nullptr);
    double step = 0, value = 0;
    ASSERT_EQ(a->ValueToStep(0, &step, 100.0), kOk);
    // 0.0326 x 10000 + 5.9205 x 100 + 640.42 = 326 + 592.05 + 640.42 = 1558.47.
    EXPECT_NEAR(step, 1558.47, 1e-9);
    ASSERT_EQ(a->StepToValue(0, step, &value), kOk);
    EXPECT_NEAR(value, 100.0, 1e-9);
    // A value whose step overflows the polynomial or lies past a step's 32 bits has none.
    for (double far : {1e300, -1e300, 1e6, -1e6}) {
        // A marker that must survive the refusal. For 1e6 the square term alone is 3.26e10, far
        // past the 2.1e9 of a signed 32-bit step.
        step = 12345;
        EXPECT_EQ(a->ValueToStep(0, &step, far), kFail) << far;
        EXPECT_EQ(step, 12345) << far;
    }
    value = 5;
    // For step 10 the equation has no real root: 5.9205 squared is about 35.05, while 4 x 0.0326 x
    // 630.42 is about 82.21.
    ASSERT_EQ(a->StepToValue(0, 10.0, &value), kOk); // below c: the value is kept, not below 0
    EXPECT_EQ(value, 5.0);

    struct Case {
        const char* what;
        double target;
        Strings calls;
        double stepAfter;
    };
    // The order matters, since each case starts where the last one stopped. The run call carries a
    // direction and a distance: 200 to 500 is 1 and 300, 500 to 200 is 0 and 300.
    const Case cases[] = {
        {"from -1: homed first, then the full target",
         200,
         {"I2_HOMEMOTOR(0,1)", "I2_RUNMOTOR(1,0,200,1)"},
         200},
        {"up to 500", 500, {"I2_RUNMOTOR(1,0,300,1)"}, 500},
        {"from 500 down to 200", 200, {"I2_RUNMOTOR(0,0,300,1)"}, 200},
    };
    ASSERT_EQ(d->Start(nullptr, 0, 0, 1.0), kOk); // the control exists
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        block_->ClearCalls();
        const std::int32_t channel = 0;
        ASSERT_EQ(a->Go(&channel, &c.target, 1), kOk);
        EXPECT_EQ(block_->Calls(), c.calls);
        double s = 0;
        // A start value that differs from the expected 0, so an unwritten status is noticed.
        std::uint32_t status = 9;
        EXPECT_EQ(kOk, a->GetStep(&channel, &s, &status, 1, nullptr, nullptr));
        EXPECT_EQ(s, c.stepAfter);
        EXPECT_EQ(status, 0u);
        // The file says "undefined" until the parameters are saved again.
        std::uint32_t onFile = 0;
        K().ReadIni(a, "Step", &onFile, PARAM_UINT32 | PARAM_STATUS_INI, 1, nullptr, nullptr);
        EXPECT_EQ(onFile, 0xFFFFFFFFu);
    }
    // A target that is no number, below 0 or past the top (2000 µm) is refused and tells the
    // bench nothing: the motor is neither homed nor run.
    for (double bad : {std::nan(""), -1.0, 1e300, 143000.0}) {
        SCOPED_TRACE(bad);
        block_->ClearCalls();
        const std::int32_t channel = 0;
        EXPECT_EQ(a->Go(&channel, &bad, 1), kFail);
        EXPECT_TRUE(block_->Calls().empty());
    }
    const char* name = nullptr;
    EXPECT_EQ(a->GetInfo(0, &name, nullptr, nullptr, nullptr, 0, 0), kOk);
    EXPECT_STREQ(name, "Aperture");
}

TEST_F(FtirTest, ModuleCheckWantsItsDetector) {
    K();
    // RTLD_NOLOAD gives a handle only if the library is already loaded, so K() must come first. It
    // still adds a reference, which the dlclose at the end gives back.
    void* module = dlopen(Tree().Path("PlugIns/Hardware/QorMyInstrument.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    auto check = reinterpret_cast<QorCheckFn>(dlsym(module, "QorCheck"));
    ASSERT_NE(check, nullptr);
    // The check only looks the detector up and does not create it, so it fails until Detector()
    // has been called.
    EXPECT_LT(check(&K()), 0);
    Detector();
    EXPECT_EQ(check(&K()), kOk);
    dlclose(module);
}

} // namespace
} // namespace qor::test
