// The detector pieces of the acquisition windows: the detector-zone painter drawn into a
// picture, the status-bar detector pane (temperature icon, heating, detector switch) and the
// "Detector" dialog (sensor size, zone edits and their limits).

#include <QPushButton>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "qor/display/display.h"
#include "qor/ui/dc.h"
#include "qor/ui/testing/layout_audit.h"
#include "qor/ui/window.h"
#include "ui_harness.h"

namespace qor::acquitest {
namespace {

using os::COLORREF;
using os::POINT;
// The lowest byte of a COLORREF is red and the third is blue, so 0xFF3F3F is a blue, not the red
// it would be in RGB order.
constexpr COLORREF kGreen = 0x3FFF3F, kBlue = 0xFF3F3F, kWhite = 0xFFFFFF;

class DetectorUiTest : public AcqUiTest {
protected:
    IQorObject* Spectrometer() { return Find("Spectrometer"); }
    IQorObject* Main() { return Find("Detector.UiMain"); }
    // The zones of both detectors share one array of 24 values, six to a zone. Within a zone,
    // positions 0 and 1 are the first and last column, 3 and 4 the first and last row. The second
    // detector's image zone starts at 18.
    std::uint32_t* Zones() { return Param<std::uint32_t>(Spectrometer(), "Zones", PARAM_UINT32); }
    // A live reference to the settings sent to a detector, in order. The tests check its length as
    // well as its content, because a set point sent again would otherwise go unnoticed.
    std::vector<std::string>& Configured(IQorObject* d) {
        return *Param<std::vector<std::string>>(d, "Configured", PARAM_STRING | PARAM_ARRAY);
    }
};

// ---- painter --------------------------------------------------------------------------------
struct PaintTarget {
    // The bitmap must stay declared before the device context: the context is made from it, and
    // members are destroyed in reverse order, so the context goes first.
    ui::Bitmap bitmap{320, 200, kWhite};
    std::unique_ptr<ui::DC> dc = ui::DC::fromBitmap(bitmap);
    display::CAreaDrawContext ctx;
    PaintTarget() {
        ctx.output = ctx.attribute = dc.get();
        ctx.plot = {0, 0, 320, 200};
        for (auto& m : ctx.margins)
            m = 10;
        // The limits are the main detector's full sensor, both ends included. They stay the same
        // when the second detector is drawn, whose 512 x 64 pixels then fill only a part of the
        // plot.
        ctx.viewLo[0] = 1, ctx.viewHi[0] = 1024; // columns
        ctx.viewLo[1] = 1, ctx.viewHi[1] = 256;  // rows
    }
    // Uses the same context that the painter receives, so the probes follow its scaling and
    // margins instead of repeating them as fixed pixel positions.
    POINT At(double column, double row) const {
        POINT p{};
        ctx.DataToDevice(column, row, &p.x, &p.y);
        return p;
    }
};

TEST_F(DetectorUiTest, ZonePainterDrawsTheSpectrumAndImageZonesOfTheActiveDetector) {
    auto* painter = static_cast<IQorPainter*>(Find("Painter.DetectorZone"));
    ASSERT_NE(nullptr, painter);
    std::uint32_t info = 0;
    ASSERT_EQ(kOk, painter->GetPaintInfo(&info, 2, nullptr, nullptr));
    EXPECT_EQ(18248u, info);

    PaintTarget t;
    Rect plot{0, 0, 320, 200};
    ASSERT_EQ(kOk, painter->Draw(0, t.dc.get(), &plot, nullptr, &t.ctx, nullptr, nullptr));
    if (const char* out = std::getenv("QOR_TEST_OUTPUT"))
        t.bitmap.save(std::string(out) + "/acquisition_detector_zones.png");
    // Main: spectrum zone columns 1..1024, rows 100..140; image zone columns 201..800, rows 20..230.
    const POINT s1 = t.At(1, 100), s2 = t.At(1024, 140), i1 = t.At(201, 20), i2 = t.At(800, 230);
    // The probes on the image zone's side edges keep 30 pixels from its middle row, 125, because
    // the spectrum zone's border crosses there. Row 100 is 25 rows away, and 200 pixels for 256
    // rows make that at most about 20 pixels.
    const int sy = (s1.y + s2.y) / 2, ix = (i1.x + i2.x) / 2, iy = (i1.y + i2.y) / 2;
    struct Probe {
        int x, y;
        COLORREF colour;
    } probes[] = {
        {s1.x, sy, kGreen},
        {s2.x, sy, kGreen},
        {(s1.x + i1.x) / 2, s1.y, kGreen},
        {(s1.x + i1.x) / 2, s2.y, kGreen},
        {i1.x, iy - 30, kBlue},
        {i2.x, iy - 30, kBlue},
        {ix, i1.y, kBlue},
        {ix, i2.y, kBlue},
        {ix, iy + 40, kWhite}, // inside: nothing
        {(s1.x + s2.x) / 2 + 3, (i1.y + s1.y) / 2, kWhite},
    };
    // The position is printed with a failure because several probes expect the same colour and
    // could not be told apart otherwise.
    for (const Probe& p : probes)
        EXPECT_EQ(p.colour, t.bitmap.pixel(p.x, p.y)) << p.x << "," << p.y;

    // The zones follow the detector: the second detector's zones once it is active.
    *Param<std::string>(Spectrometer(), "Active", PARAM_STRING) = "Second";
    // A fresh white bitmap is needed here, or the main detector's zones would still be in the
    // picture.
    PaintTarget second;
    ASSERT_EQ(kOk, painter->Draw(0, second.dc.get(), &plot, nullptr, &second.ctx, nullptr, nullptr));
    const POINT z = second.At(1, 1), zEnd = second.At(512, 64);
    EXPECT_EQ(kBlue, second.bitmap.pixel(z.x, (z.y + zEnd.y) / 2)); // the image zone is drawn last
    EXPECT_EQ(kWhite, t.bitmap.pixel(10 + 5, 195));

    // Without a detector nothing is drawn and the lookup error comes back.
    *Param<std::uint32_t>(Spectrometer(), "HasSecond", PARAM_UINT32) = 0;
    // "Active" still names "Second" at this point, so taking the second detector away leaves the
    // painter with an active detector that cannot be found.
    PaintTarget none;
    EXPECT_TRUE(Failed(painter->Draw(0, none.dc.get(), &plot, nullptr, &none.ctx, nullptr, nullptr)));
    // Samples a grid of 46 x 29 points instead of all 64000 pixels. The assertion ends the test at
    // the first coloured one, so a failure does not report hundreds of pixels.
    for (int x = 0; x < 320; x += 7)
        for (int y = 0; y < 200; y += 7)
            ASSERT_EQ(kWhite, none.bitmap.pixel(x, y));
}

// ---- status-bar pane --------------------------------------------------------------------------
constexpr int kPaneButton = 1300, kPanePicture = 1301, kPaneTemperature = 1302;

class PaneTest : public DetectorUiTest {
protected:
    QWidget* MakePane() {
        // The host is kept in a member so that the pane's parent outlives this call. Calling
        // MakePane again replaces the host, and a pane pointer from before must not be used after
        // that.
        host_ = std::make_unique<QWidget>();
        WindowHandle pane = nullptr;
        // A failure here does not stop the test, and `pane` may then still be null, so each caller
        // asserts the returned pointer before using it.
        EXPECT_EQ(kOk, Commander()->CreateWidget(0, "StatusBar", host_.get(), &pane));
        return static_cast<QWidget*>(pane);
    }
    std::string Icon(QWidget* pane) {
        // The button carries the name of its bitmap as a dynamic property, which lets the tests
        // compare names instead of pixels.
        return ui::GetDlgItem(pane, kPaneButton)->property("qorBitmap").toString().toStdString();
    }
    std::unique_ptr<QWidget> host_;
};

TEST_F(PaneTest, TemperatureIconAgainstTheDetectorDefault) {
    QWidget* pane = MakePane();
    ASSERT_NE(nullptr, pane);
    EXPECT_TRUE(Visible(pane, kPaneButton)); // two detectors: the button carries the icon
    EXPECT_FALSE(Visible(pane, kPanePicture));
    double* measured = Param<double>(Main(), "Measured", PARAM_DOUBLE);
    // The icon depends on the distance from the set point, here the default -70. A distance of 5
    // is still "DETN", 8 gives "DETW" and 20 gives "DETH". The last case returns to -70 to show
    // that the icon also changes back. The two bytes at the end of each text are the degree sign
    // in UTF-8.
    struct Case {
        double temperature;
        const char* icon;
        const char* text;
    } cases[] = {{-65, "DETN", "-65 \xC2\xB0"},
                 {-62, "DETW", "-62 \xC2\xB0"},
                 {-50, "DETH", "-50 \xC2\xB0"},
                 {-70, "DETN", "-70 \xC2\xB0"}};
    Idle(1, 3000); // the first refresh is 3 s after creation
    for (const Case& c : cases) {
        *measured = c.temperature;
        // The pane reads the temperature only when it refreshes, so the new value needs idle time
        // before the icon and text can be compared.
        Idle(2, 10000);
        EXPECT_EQ(c.icon, Icon(pane)) << c.temperature;
        EXPECT_EQ(c.text, Text(pane, kPaneTemperature));
    }
    // The default set point (-70, nothing stored) was sent once.
    EXPECT_EQ(std::vector<std::string>{"Temperature=-70"}, Configured(Main()));
}

// The layout audit of the status bar's detector pane: the detector button (two detectors) and a
// temperature of three digits and a tenth. The pane is made in a host of its own inside the audit,
// so that it takes the font in force.
TEST_F(PaneTest, PaneFitsItsTexts) {
    ui::audit::LayoutAudit audit("acquisition-panes", {});
    audit.Window("6063", "Detector pane", [&](const ui::audit::LayoutAudit::Check& check) {
        QWidget* pane = MakePane();
        // The assertion leaves only the lambda, not the test, which is enough to keep a null pane
        // from being measured.
        ASSERT_NE(nullptr, pane);
        *Param<double>(Main(), "Measured", PARAM_DOUBLE) = -105.5;
        Idle(1, 3000); // the first refresh is 3 s after creation
        Idle(2, 10000);
        check(pane);
        // Destroying the host here ends the pane's life inside the lambda, so a further call
        // starts from a new pane and no widget is left over when the audit ends.
        host_.reset();
    });
    // An audit that finds something fails with the description of each finding, so the message
    // names the text that does not fit.
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
}

TEST_F(PaneTest, HeatingSendsTwentyOnceAndKeepsTheCoolingSetPointStored) {
    std::int32_t stored = -60;
    // The set point has to be stored before the pane exists, because the pane's first refresh
    // sends it. Otherwise the default -70 would go out, as in the icon test.
    ASSERT_EQ(kOk, K().WriteIni(Main(), "CoolTemperature", &stored, PARAM_INT32 | PARAM_CONFIG_INI, 1,
                                nullptr, nullptr));
    QWidget* pane = MakePane();
    ASSERT_NE(nullptr, pane);
    Idle(1, 3000);
    Idle(1, 10);
    EXPECT_EQ(std::vector<std::string>{"Temperature=-60"}, Configured(Main()));
    Idle(2, 10000); // the stored set point stays in force
    EXPECT_EQ(1u, Configured(Main()).size());

    ASSERT_EQ(kOk, Commander()->OnCommand(33, nullptr)); // "Heat detector": refresh due now
    // Ten milliseconds are enough here, unlike the ten seconds elsewhere, because the command
    // makes the refresh due at once.
    Idle(1, 10);
    ASSERT_EQ(2u, Configured(Main()).size());
    EXPECT_EQ("Temperature=20", Configured(Main())[1]);
    Idle(3, 10000);
    EXPECT_EQ(2u, Configured(Main()).size()); // sent once
    std::int32_t read = 0;
    // Heating sends 20 to the detector but must not overwrite the stored value, which is needed to
    // cool again. `read` starts at 0, so a read that delivers nothing cannot pass as -60.
    ASSERT_EQ(kOk, K().ReadIni(Main(), "CoolTemperature", &read, PARAM_INT32 | PARAM_CONFIG_INI, 1, nullptr,
                               nullptr));
    EXPECT_EQ(-60, read);
}

TEST_F(PaneTest, DetectorMenuChoosesSecondAndADismissedMenuChoosesMain) {
    QWidget* pane = MakePane();
    ASSERT_NE(nullptr, pane);
    // A reference into the spectrometer's parameter, so each comparison below sees the current
    // value without another lookup.
    std::string& active = *Param<std::string>(Spectrometer(), "Active", PARAM_STRING);
    auto* button = qobject_cast<QPushButton*>(ui::GetDlgItem(pane, kPaneButton));
    ASSERT_NE(nullptr, button);
    // One answer is prepared for two clicks. The first click uses it up and picks entry 1, the
    // second detector; the second click finds none, which counts as a dismissed menu.
    Answer(nullptr, 1);
    button->click();
    EXPECT_EQ("Second", active);
    button->click(); // dismissed without a choice
    EXPECT_EQ("Main", active);
    const auto log = ui::PromptService::log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(ui::Prompt::PopupMenu, log.back().kind);
}

TEST_F(PaneTest, OneDetectorShowsThePlainPicture) {
    *Param<std::uint32_t>(Spectrometer(), "HasSecond", PARAM_UINT32) = 0;
    // The second detector is removed before the pane is made, so this covers the choice of
    // controls at creation, not a later change.
    QWidget* pane = MakePane();
    ASSERT_NE(nullptr, pane);
    EXPECT_FALSE(Visible(pane, kPaneButton));
    EXPECT_TRUE(Visible(pane, kPanePicture));
}

TEST_F(PaneTest, StateIconsShowSeveralWindowsAndTheResponseCorrection) {
    QWidget* pane = MakePane();
    ASSERT_NE(nullptr, pane);
    constexpr int kMultiWindow = 1303, kCorrection = 1304;
    EXPECT_FALSE(Visible(pane, kMultiWindow));
    EXPECT_FALSE(Visible(pane, kCorrection));
    std::uint32_t* multiMode = Param<std::uint32_t>(Find("Source.Multi", "Main"), "MultiMode", PARAM_UINT32);
    *multiMode |= 0x1000;
    // The same command switches the correction on here and off again below. The changed mode bit
    // shows only through the refresh that comes with it, so each change of the bit is made before
    // the command.
    ASSERT_EQ(kOk, Commander()->OnCommand(31, nullptr)); // response correction on, then the pane refreshes
    EXPECT_TRUE(Visible(pane, kMultiWindow));
    EXPECT_TRUE(Visible(pane, kCorrection));
    *multiMode &= ~0x1000u;
    ASSERT_EQ(kOk, Commander()->OnCommand(31, nullptr));
    EXPECT_FALSE(Visible(pane, kMultiWindow));
    EXPECT_FALSE(Visible(pane, kCorrection));
}

// ---- "Detector" dialog ------------------------------------------------------------------------
enum : int {
    // The ids count up from 1401 in the order of the list, ending with kLastRow at 1408. An entry
    // added in the middle would shift all those after it.
    kSensor = 1401,
    kMode,
    kColumns,
    kRows,
    kFirstColumn,
    kLastColumn,
    kFirstRow,
    kLastRow,
};

TEST_F(DetectorUiTest, DialogShowsTheSensorAndStoresTheEditedZone) {
    std::string sensor, columns, first, last;
    bool sensorEnabled = false;
    // The callback runs while the dialog is open, inside OnCommand below. What it reads is copied
    // into locals, because the checks come after the dialog has closed.
    Answer([&](QWidget* d) {
        sensor = ui::GetItemText(ui::GetDlgItem(d, kSensor), Selection(d, kSensor));
        // Despite its name this takes the state of the first column's edit, which tells whether
        // the zone can be edited.
        sensorEnabled = Enabled(d, kFirstColumn);
        columns = Text(d, kColumns) + "x" + Text(d, kRows);
        first = Text(d, kFirstColumn), last = Text(d, kLastColumn);
        SetText(d, kFirstColumn, "10");
        SetText(d, kLastColumn, "20");
        SetText(d, kFirstRow, "5");
        SetText(d, kLastRow, "50");
    });
    ASSERT_EQ(kOk, Commander()->OnCommand(11, nullptr));
    // Guards the comparisons below: if no dialog had come up, the locals would still be empty and
    // the failures misleading.
    ASSERT_EQ(1, answered());
    EXPECT_EQ("MainCCD", sensor);
    EXPECT_TRUE(sensorEnabled);
    EXPECT_EQ("1024x256", columns);
    EXPECT_EQ("1", first);
    EXPECT_EQ("1024", last);
    const std::uint32_t* z = Zones();
    EXPECT_EQ((std::vector<std::uint32_t>{10, 20, 1, 5, 50, 41}), std::vector<std::uint32_t>(z, z + 6));
}

TEST_F(DetectorUiTest, DialogRefusesZonesNarrowerThanFourPixels) {
    // Both ends count, so the width is last - first + 1: 10..12 is 3 pixels and refused, 10..13 is
    // 4 and stored. The last two cases test the same limit at the sensor's right edge, and 0 lies
    // before the first column, 1.
    struct Case {
        const char *first, *last;
        bool stored;
    } cases[] = {{"10", "12", false},
                 {"10", "13", true},
                 {"0", "100", false},
                 {"1022", "1024", false},
                 {"1021", "1024", true}};
    for (const Case& c : cases) {
        // Each case starts from the full width, because a stored zone is recognised by differing
        // from 1..1024. A new case must therefore not use that range itself.
        Zones()[0] = 1, Zones()[1] = 1024;
        Answer([&](QWidget* d) {
            SetText(d, kFirstColumn, c.first);
            SetText(d, kLastColumn, c.last);
        });
        Commander()->OnCommand(11, nullptr);
        const bool stored = Zones()[0] != 1 || Zones()[1] != 1024;
        EXPECT_EQ(c.stored, stored) << c.first << ".." << c.last;
        if (c.stored) {
            EXPECT_EQ(std::to_string(Zones()[1]), c.last);
        }
    }
}

TEST_F(DetectorUiTest, OnePixelDetectorHasNoZoneToEdit) {
    *Param<std::int32_t>(Main(), "Columns", PARAM_INT32) = 1;
    *Param<std::int32_t>(Main(), "Rows", PARAM_INT32) = 1;
    std::string size, first;
    // Starts as true so that the test fails if the callback never runs.
    bool enabled = true;
    Answer([&](QWidget* d) {
        size = Text(d, kColumns) + "x" + Text(d, kRows);
        first = Text(d, kFirstColumn);
        // Joined with "or", so the later check for false covers both edits at once.
        enabled = Enabled(d, kFirstColumn) || Enabled(d, kLastRow);
    });
    // A copy is needed, since Zones() points at the live values and would compare equal to itself
    // after any change.
    const std::vector<std::uint32_t> before(Zones(), Zones() + 24);
    Commander()->OnCommand(11, nullptr);
    EXPECT_EQ("1x1", size);
    EXPECT_EQ("", first);
    EXPECT_FALSE(enabled);
    EXPECT_EQ(before, std::vector<std::uint32_t>(Zones(), Zones() + 24));
}

TEST_F(DetectorUiTest, ChoosingTheSecondSensorInTheDialogMakesItActiveOnOk) {
    std::string shownColumns;
    Answer([&](QWidget* d) {
        // The sensor is chosen first, then the mode, then the rows are typed: the edits belong to
        // the zone selected at that moment, so another order would aim them at a different zone.
        Select(d, kSensor, 1); // the fields show the second detector
        shownColumns = Text(d, kColumns);
        Select(d, kMode, 1); // its image zone
        SetText(d, kFirstRow, "2");
        SetText(d, kLastRow, "40");
    });
    Commander()->OnCommand(11, nullptr);
    EXPECT_EQ("512", shownColumns);
    EXPECT_EQ("Second", *Param<std::string>(Spectrometer(), "Active", PARAM_STRING));
    // 18 is the start of the second detector's image zone, and 3 and 4 are its first and last row.
    EXPECT_EQ(2u, Zones()[18 + 3]);
    EXPECT_EQ(40u, Zones()[18 + 4]);
}

// Each detector's option page sits in the dialog's "Options" frame with its own OK and Cancel;
// the dialog shows one pair, its own.
TEST_F(DetectorUiTest, DialogShowsOneOkAndOneCancelWithTheDetectorsPageInside) {
    std::vector<std::string> shown;
    Answer([&](QWidget* d) {
        // The search goes through all levels, so it also finds the buttons of the embedded page.
        // Visibility is asked relative to the dialog, which leaves out those hidden inside it.
        for (auto* b : d->findChildren<QPushButton*>())
            if (b->isVisibleTo(d)) shown.push_back(b->text().toStdString());
    });
    Commander()->OnCommand(11, nullptr);
    ASSERT_EQ(1, answered());
    // Exactly one is required: two would mean that the page's own button shows, none that the
    // dialog lost its own.
    EXPECT_EQ(1, std::count(shown.begin(), shown.end(), "OK"));
    EXPECT_EQ(1, std::count(shown.begin(), shown.end(), "Cancel"));
}

} // namespace
} // namespace qor::acquitest
