// The spike options dialog (3000) on the offscreen platform, driven by control id, over a kernel
// with the data-object module, the spike objects of the test program and a spectrometer of the
// test's own.
#include <QAbstractButton>
#include <QPixmap>
#include <QWidget>

#include "dialogs/dialog_controls.h"
#include "qor/services/spectrometer.h"
#include "qor/sim/plugin_tree.h"
#include "qor/ui/app.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/testing/layout_audit.h"
#include "qor/ui/window.h"
#include "spike_dialog.h"
#include "spike_remover.h"
#include "treatment_fixture.h"

namespace qor::test {
namespace {

// The active detector "CCD A" whose zone starts at detector pixel 100.
class TestSpectrometer : public sdk::ObjectBase<IQorSpectrometer> {
public:
    HResult Calibrate(float*, std::int32_t, std::int32_t, std::int32_t, const double*, IQorObject*,
                      std::int32_t, const char**, Word) override {
        return kNotImpl;
    }
    HResult GetScannerAxis(float*, std::int32_t, std::uint32_t, std::uint32_t, Word, Word, Word, const char**,
                           std::int32_t*) override {
        return kNotImpl;
    }
    HResult SetScannerCalibration(const double*, std::int32_t) override { return kNotImpl; }
    HResult GetVideoCalibration(double*, double*, double*, double*, const std::int32_t*,
                                IQorObject**) override {
        return kNotImpl;
    }
    HResult SetVideoCalibration(const double*, const double*, const double*, const double*,
                                const std::int32_t*) override {
        return kNotImpl;
    }
    HResult GetGratingGrooves(std::int32_t, double*, double*) override { return kNotImpl; }
    // Every out pointer may be null and is then skipped. `zones` receives the address of the
    // member array, not a copy, so it is good only while this object lives. The detector object
    // carries the name "CCD A", the same text that ends the per-detector keys the tests read, such
    // as "BadPixelRow_CCD A"; "Main" goes out separately through `name`.
    HResult GetDetector(IQorObject** detector, const std::uint32_t** zones, std::int32_t* count, std::int32_t,
                        const char** name) override {
        IQorObject* d = nullptr;
        if (Failed(sdk::Kernel()->FindObject("Sample.Detector", "CCD A", &d, nullptr, nullptr))) return kFail;
        sdk::Kernel()->SetObjectInfo(d, nullptr, nullptr, nullptr, "CCD A", nullptr, nullptr);
        if (detector) *detector = d;
        if (zones) *zones = zone_;
        if (count) *count = 1;
        if (name) *name = "Main";
        return kOk;
    }
    HResult SetDetector(const char*, const std::uint32_t*, std::int32_t, std::int32_t) override {
        return kNotImpl;
    }
    HResult GetMotor(std::int32_t, const char**, double*, const char**, Word) override { return kNotImpl; }
    HResult GetDevice(const char*, const char**, const char*) override { return kNotImpl; }
    HResult SetDevice(const char*, const char*, const char*) override { return kNotImpl; }
    HResult GetMotorName(std::int32_t, const char**, const char**) override { return kNotImpl; }
    HResult GetBandpass(double*) override { return kNotImpl; }
    HResult GetValue(std::int32_t, double*, Word) override { return kNotImpl; }
    HResult SetValue(std::int32_t, double, Word) override { return kNotImpl; }
    HResult CalibrateEx(float*, std::int32_t, std::int32_t, std::int32_t, const double*, IQorObject*,
                        const std::int32_t*, const std::int32_t*, const double*, const double*, const double*,
                        const double*, Word, const double*, Word) override {
        return kNotImpl;
    }

private:
    // The order is that of `detectorLim` in the cursor test: the first pixel is 100 and the third
    // value is the binning, here 1.
    std::uint32_t zone_[6] = {100, 1123, 1, 1, 0, 0};
};

// An area whose pointer stands at a chosen x: as the display's area, it lends the address of its
// pointer record (six doubles, x first).
class PointerArea : public ListArea {
public:
    double pointer = 0;
    // The caller's untyped argument is written as a `double**`. It gets the address of `record_`,
    // so the record must outlive its use, and a change of `pointer` reaches it only at the next
    // call.
    HResult GetFormat(void* format) override {
        record_[0] = pointer;
        if (format) *static_cast<double**>(format) = record_;
        return kOk;
    }

private:
    double record_[6] = {};
};

// Each test starts with a fresh corrector and an empty message log, opens the dialog through its
// commander, drives the controls, then compares three places: the control texts, the stored
// parameters and the corrector's live settings.
class SpikeDialogTest : public TreatmentTest {
protected:
    static void SetUpTestSuite() {
        // Qt keeps references to argc and argv for the life of the application object, hence the
        // statics. That object is made once and shared by later suites in the same process.
        static int argc = 1;
        static char name[] = "treatment_spike_dialog";
        static char* argv[] = {name, nullptr};
        if (!ui::UiApp::instance()) new ui::UiApp(argc, argv, "QorSpikeDialog");
        spike::InstallSpikeDialog();
    }
    void SetUp() override {
        // The factories go in before anything asks for these kinds by name, the `Object` calls
        // below included.
        TestFactories()["Corrector.Spike"] = [] { return new spike::SpikeCorrector(); };
        TestFactories()["Commander.Spike"] = [] { return new spike::SpikeCommander(); };
        TestFactories()["Spectrometer"] = [] { return new TestSpectrometer(); };
        TestFactories()["Sample.Detector"] = [] { return new sdk::PlainObject(); };
        StartTreatments();
        // The tests count messages by the size of this shared log and read its last entry, so
        // entries of an earlier test must go.
        ui::PromptService::clearLog();
        Object("Spectrometer");
        // `static_cast` checks nothing at run time: the cast holds because the factory above makes
        // a SpikeCorrector for this name.
        corrector =
            static_cast<spike::SpikeCorrector*>(static_cast<IQorCorrector*>(Object("Corrector.Spike")));
    }
    // The active area is kernel state and `area_` is static, so without this the next test would
    // start with this one's area active.
    void TearDown() override { K().SetActiveArea(nullptr); }
    // Each call makes a further dialog and returns the newest, so a caller keeps the pointer it
    // needs. The result can be null.
    QWidget* Open() {
        static_cast<IQorCommander*>(Object("Commander.Spike"))->OnCommand(1, nullptr);
        return spike::LastSpikeDialogWindow();
    }
    // The buffer starts at 999, a value no test stores, so an entry the read did not fill cannot
    // pass for a stored 0.
    std::vector<std::uint32_t> Stored(const std::string& key, std::int32_t count = 10) {
        std::vector<std::uint32_t> v(static_cast<std::size_t>(count), 999);
        K().ReadIni(corrector, key.c_str(), v.data(), PARAM_UINT32, count, nullptr, nullptr);
        return v;
    }
    spike::SpikeCorrector* corrector = nullptr;
    static inline PointerArea area_; // the kernel's view list keeps it to the end
};

// The layout audit of the spike options dialog.
TEST_F(SpikeDialogTest, DialogFitsItsTexts) {
    ui::audit::LayoutAudit audit("treatment-spike");
    audit.Window("spike", {}, [&](const ui::audit::LayoutAudit::Check& check) {
        QWidget* w = Open();
        // A failed assertion here leaves only the lambda, before `check` gets a null window.
        ASSERT_NE(w, nullptr);
        check(w);
        if (ui::Dialog* d = ui::Dialog::FromWindow(w)) d->DestroyWindow(); // built again at the next font
    });
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
}

TEST_F(SpikeDialogTest, ApplyStoresTheTableForTheActiveDetector) {
    QWidget* w = Open();
    ASSERT_NE(w, nullptr);
    QWidget* second = Open(); // the menu item twice: two dialogs
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, w);
    EXPECT_EQ(ui::GetWindowText(w), "Bad Pixels & Spike Removing Options");
    EXPECT_EQ(ui::GetDlgItemText(w, 3021), "2");
    EXPECT_EQ(ui::GetDlgItemText(w, 3022), "10");
    // Slot n has its edit at 3000 + n and its check box at 3024 + n: slot 1 is 3001 and 3025, slot
    // 10 is 3010 and 3034.
    EXPECT_FALSE(ui::IsWindowEnabled(ui::GetDlgItem(w, 3001))); // edits follow their check boxes
    ui::SetDlgItemText(w, 3001, "123abc");
    ui::SetDlgItemText(w, 3021, "3");
    Click(w, 3026); // slot 2 on: stored at once (slot 1's edit is not read while it is off)
    std::vector<std::uint32_t> rows(10, 0), active(10, 0);
    active[1] = 1;
    EXPECT_EQ(Stored("ActiveBadPixel"), active);
    EXPECT_EQ(Stored("SpikeWidth", 1)[0], 3u);
    // Slot 1 on: its row is no whole number ("123abc" was once taken as 123): a message, and
    // nothing of the dialog is taken.
    const std::size_t boxes = ui::PromptService::log().size();
    // 4 is a valid width, so finding 3 still stored below shows that one bad row holds back the
    // whole dialog.
    ui::SetDlgItemText(w, 3021, "4");
    Click(w, 3025);
    EXPECT_TRUE(ui::IsWindowEnabled(ui::GetDlgItem(w, 3001)));
    EXPECT_EQ(ui::PromptService::log().size(), boxes + 1);
    EXPECT_EQ(Stored("ActiveBadPixel"), active);
    EXPECT_EQ(Stored("SpikeWidth", 1)[0], 3u);
    ui::SetDlgItemText(w, 3001, "123");
    ui::SetDlgItemText(w, 3021, "3");
    if (const std::string out = sim::TestOutputPath("treatment_spike_dialog.png"); !out.empty())
        w->grab().save(QString::fromStdString(out));
    Click(w, 1);
    rows[0] = 123;
    active[0] = 1;
    EXPECT_EQ(Stored("BadPixelRow"), rows);
    EXPECT_EQ(Stored("ActiveBadPixel"), active);
    // The table is stored twice, under the plain key and under the key with the detector's name.
    EXPECT_EQ(Stored("BadPixelRow_CCD A"), rows);
    EXPECT_EQ(Stored("ActiveBadPixel_CCD A"), active);
    EXPECT_EQ(Stored("SpikeWidth", 1)[0], 3u);
    EXPECT_EQ(corrector->settings.badRow[0], 123u);
}

TEST_F(SpikeDialogTest, WidthPastTheLargestWindowIsRefusedByItsField) {
    QWidget* w = Open();
    ASSERT_NE(w, nullptr);
    struct Case {
        const char* typed;
        bool taken;
    };
    // 64 is the largest width taken and 0 is allowed. The cases share one dialog, so `before` is
    // read again for each.
    const Case cases[] = {{"65", false}, {"1024", false}, {"64", true}, {"0", true}};
    for (const auto& c : cases) {
        const std::uint32_t before = corrector->settings.width;
        const std::size_t boxes = ui::PromptService::log().size();
        ui::SetDlgItemText(w, 3021, c.typed);
        Click(w, 3020); // Apply
        if (c.taken) {
            EXPECT_EQ(ui::PromptService::log().size(), boxes) << c.typed;
            EXPECT_EQ(std::to_string(corrector->settings.width), c.typed);
        } else {
            ASSERT_EQ(ui::PromptService::log().size(), boxes + 1) << c.typed;
            // The message must name the limit. Neither refused text contains "64", so an echo of
            // the typed value would not satisfy this.
            EXPECT_NE(ui::PromptService::log().back().text.find("64"), std::string::npos)
                << ui::PromptService::log().back().text;
            EXPECT_EQ(corrector->settings.width, before) << c.typed;
        }
    }
}

TEST_F(SpikeDialogTest, CursorRowCountsTheBinning) {
    // Point i lies at 500 + 0.5 i, so x = 502.5 is point (502.5 - 500) / 0.5 = 5.
    IQorDataMatrix* d = Spectrum(std::vector<float>(50, 1.0f), 500.0, 0.5);
    area_.data = {d};
    area_.active = 0;
    area_.pointer = 502.5; // point 5
    K().AddView(nullptr, &area_);
    K().SetActiveArea(&area_);
    std::uint32_t rows[10] = {0, 400}, active[10] = {0, 1}; // slot 2 in use, slot 1 free
    // Both arrays are written before `Open`, because the dialog loads the detector's table when it
    // opens; the entries not listed are 0.
    K().WriteIni(corrector, "BadPixelRow_CCD A", rows, PARAM_UINT32, 10, nullptr, nullptr);
    K().WriteIni(corrector, "ActiveBadPixel_CCD A", active, PARAM_UINT32, 10, nullptr, nullptr);
    QWidget* w = Open();
    ASSERT_NE(w, nullptr);
    corrector->detectorLim = {100, 1123, 2, 1}; // the dialog's reload read the stored zone
    Click(w, 3035);
    EXPECT_EQ(ui::GetDlgItemText(w, 3001), "110"); // 100 + 5 x 2, in the first free slot
    EXPECT_EQ(Stored("BadPixelRow_CCD A")[0], 110u);
    EXPECT_EQ(corrector->settings.active[0], 1u);
    // The free slot was filled without moving slot 2's row.
    EXPECT_EQ(corrector->settings.badRow[1], 400u);
    // all ten in use: the message, nothing changes
    for (int k = 2; k < 10; ++k)
        Click(w, 3025 + k);
    const std::vector<std::uint32_t> before = Stored("BadPixelRow_CCD A");
    // x = 510 is point 20, which would give 100 + 20 x 2 = 140. That differs from the 110 already
    // held, so a row wrongly written would show in the comparison.
    area_.pointer = 510.0;
    Click(w, 3035);
    const auto log = ui::PromptService::log();
    // `back()` on an empty log is undefined, so the test stops here first.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().text, "You cannot add more than 10 Bad Pixels per detector.");
    EXPECT_EQ(log.back().caption, "Too many bad pixels");
    EXPECT_EQ(Stored("BadPixelRow_CCD A"), before);
    Click(w, 2);
}

} // namespace
} // namespace qor::test
