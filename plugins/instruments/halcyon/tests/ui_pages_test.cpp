// The configuration pages of "Controller.Halcyon" offscreen, as the configuration program opens
// them (mode n x 256 + 2 in its window) and closes them (OK): commutations with the three-position
// calibration, spectrograph, gratings, lasers, filters and polarizers.
#include <QComboBox>

#include "halcyon_ui_fixture.h"
#include "qor/os/text.h"

namespace qor::test {
namespace {

using Pages = HalcyonUiTest;

// Rows are looked up by name because a row is not a parameter index: the tests pair the names with
// their slots themselves, such as "Line/Point" with 6 and "PinHole" with 9.
int IndexOf(ui::Dialog* d, const std::string& name) {
    return ui::FindStringExact(Pages::Item(d, 4034), name);
}

// One page stays open while several commutations are selected in turn. "Save" (4051) writes the
// fields to the selected one, and OK at the end stores without a "Save" before it. "PinHole" and
// "Line/Point" have two sets of settings, the DC motor's (Present, Address) and the stepper's (the
// Comm arrays), and the chosen button decides which set is written.
TEST_F(Pages, CommutationPageShowsStoresAndGatesBySettingsAndLevel) {
    SetLevel(3);
    Int("Present", kPinHole) = 1;
    Int("Address", kPinHole) = 6;
    Int("Present", kLinePoint) = 1;
    ui::Dialog* page = OpenPage(2);
    ASSERT_NE(page, nullptr);
    Shot(page->window(), "gui_halcyon_commutations.png");
    EXPECT_EQ(ui::GetItemCount(Item(page, 4034)), 17) << "the named commutations";
    EXPECT_EQ(Text(page, 4034), "Video");
    // Three buttons share the choice of drive: 4004 for two positions, 4005 for three and 4217 for
    // a DC motor.
    EXPECT_EQ(Checked(page, 4004), 1) << "two positions";
    EXPECT_EQ(Text(page, 4046), "5");

    // "PinHole" driven as a DC motor: the DC address, speed and acceleration locked.
    Select(page, 4034, IndexOf(page, "PinHole"));
    EXPECT_EQ(Checked(page, 4217), 1);
    EXPECT_EQ(Text(page, 4046), "6");
    EXPECT_FALSE(Enabled(page, 4047));
    EXPECT_FALSE(Enabled(page, 4048));
    // In the DC choice the address edit belongs to the motor: 3 must land in Address[kPinHole],
    // while CommAddress[9] keeps its 16.
    Type(page, 4046, "3");
    Click(page, 4051); // "Save"
    EXPECT_EQ(Int("Present", kPinHole), 1);
    EXPECT_EQ(Int("Address", kPinHole), 3);
    EXPECT_EQ(Int("CommPresent", 9), 0) << "the stepper commutation stays off";
    EXPECT_EQ(Int("CommAddress", 9), 16) << "its own address kept";

    // "Line/Point" has no count: no button chosen, and storing keeps 0.
    Int("Present", kLinePoint) = 0;
    // The selection loads the fields from the parameters, so Present is cleared before it. With
    // the DC drive off and a count of 0, none of the three buttons applies.
    Select(page, 4034, IndexOf(page, "Line/Point"));
    EXPECT_EQ(Checked(page, 4004) + Checked(page, 4005) + Checked(page, 4217), 0);
    Click(page, 4051);
    EXPECT_EQ(Int("CommNbPositions", 6), 0);
    // Stored as "2 Positions" it leaves the DC drive.
    Int("Present", kLinePoint) = 1;
    // Present was set back to 1 behind the open page, so that this "Save" has a DC drive to switch
    // off while it writes the count of 2.
    Click(page, 4004);
    Click(page, 4051);
    EXPECT_EQ(Int("CommNbPositions", 6), 2);
    EXPECT_EQ(Int("Present", kLinePoint), 0);

    // A text that is no number is refused, the old value kept.
    Select(page, 4034, IndexOf(page, "Scrambler"));
    Type(page, 4047, "fast");
    ui::PromptService::clearLog();
    Click(page, 4051);
    // The page's own messages have an empty caption, so the "caption: text" form begins with a
    // colon.
    EXPECT_EQ(Messages(), (std::vector<std::string>{": Speed: Please enter an integer."}));
    EXPECT_EQ(Int("CommSpeed", 5), 500);
    Type(page, 4047, "750");
    Click(page, 4227); // "New Macro90/180" off
    Click(page, ui::IDOK);
    EXPECT_EQ(Int("CommSpeed", 5), 750);
    EXPECT_EQ(Int("NewMacro90180"), 0);
    EXPECT_EQ(page->window(), nullptr) << "OK ends the page";
}

// Showing and storing a commutation's settings leaves the active commutation (a saved setting)
// as it was.
TEST_F(Pages, CommutationPageKeepsTheActiveCommutation) {
    SetLevel(3);
    // The page edits "Scrambler", commutation 5. Neither 0 nor 4 equals it, so a page that
    // switched the active commutation to reach its settings would be caught. Both "Save" and OK
    // are checked because each of them stores.
    for (std::int32_t active : {0, 4}) {
        SCOPED_TRACE(active);
        Int("ActiveComm") = active;
        ui::Dialog* page = OpenPage(2);
        ASSERT_NE(page, nullptr);
        Select(page, 4034, IndexOf(page, "Scrambler"));
        Click(page, 4004);
        Click(page, 4051);
        EXPECT_EQ(Int("ActiveComm"), active);
        Click(page, ui::IDOK);
        EXPECT_EQ(Int("ActiveComm"), active);
    }
}

TEST_F(Pages, AtLevelOneTheMotorSettingsAreLockedAndKept) {
    SetLevel(1);
    ui::Dialog* page = OpenPage(2);
    // The list itself still works at this level: the settings of any commutation can be viewed,
    // just not changed.
    Select(page, 4034, IndexOf(page, "Raman Polarization"));
    for (int id : {4004, 4005, 4217, 4046, 4047, 4048, 4227, 4050, 4049})
        EXPECT_FALSE(Enabled(page, id)) << id;
    EXPECT_EQ(Checked(page, 4005), 1);
    // OK still runs the store with the fields locked; the count 3, address 10 and speed 500 must
    // come through it unchanged.
    Click(page, ui::IDOK);
    EXPECT_EQ(Int("CommNbPositions", 4), 3);
    EXPECT_EQ(Int("CommAddress", 4), 10);
    EXPECT_EQ(Int("CommSpeed", 4), 500);
}

// The calibration is a window of its own that drives the motor and writes CommPosition1, and it
// also updates the page that opened it. The test first runs it beside its page and then goes on
// after the page is destroyed.
TEST_F(Pages, ThreePositionCalibrationStoresThePositionAndOutlivesItsPage) {
    SetLevel(3);
    Int("CommPresent", 4) = 1;
    ui::Dialog* page = OpenPage(2);
    Select(page, 4034, IndexOf(page, "Raman Polarization"));
    Click(page, 4050);
    ui::Dialog* calibration = nullptr;
    // The click returns no handle, so the window is found by its template number among the visible
    // top-level windows.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = ui::Dialog::FromWindow(w); d && d->templateId() == 4002 && w->isVisible())
            calibration = d;
    ASSERT_NE(calibration, nullptr);
    EXPECT_EQ(calibration->window()->windowTitle().toStdString(), "3 Positions Motors Calibration");
    std::vector<std::string> names;
    for (int i = 0; i < ui::GetItemCount(Item(calibration, 4034)); ++i)
        names.push_back(ui::GetItemText(Item(calibration, 4034), i));
    EXPECT_EQ(names, (std::vector<std::string>{"Raman Polarization", "Scrambler", "Laser Polarization",
                                               "Laser Polarization2", "Laser Polarization3"}));
    // The position edit stays locked until a motor is chosen in the list.
    EXPECT_FALSE(Enabled(calibration, 4026));
    // Row 0 here is "Raman Polarization", which is commutation 4 in the parameters.
    Select(calibration, 4034, 0);
    EXPECT_EQ(Text(calibration, 4044), "Horizontal");
    board_->ClearFrames();
    Click(calibration, 4025); // to the reference switch
    // Moves take time on the manual clock; without the advance the counter would be read before
    // the stepper arrives.
    clock.Advance(2000);
    // Counter takes the board address, 10, and not the commutation number 4. The fixture gives
    // this stepper a travel of 200 steps, so the 120 below is within reach.
    EXPECT_EQ(board_->Counter(10), 0u) << "commutation 4 went to its switch";
    Type(calibration, 4026, "120");
    Click(calibration, 4027);
    clock.Advance(2000);
    EXPECT_EQ(board_->Counter(10), 120u);
    // This position is typed but not driven to. The motor stands at 120, yet 12345 is stored, so
    // validating takes the text of the edit and not the motor's counter.
    Type(calibration, 4026, "12345");
    Click(calibration, 4028);
    Shot(calibration->window(), "gui_halcyon_three_positions.png");
    EXPECT_EQ(Int("CommPosition1", 4), 12345);
    EXPECT_EQ(Text(page, 4049), "12345") << "the page shows the new middle";
    EXPECT_FALSE(Enabled(calibration, 4028));

    // The page goes; validating again stores and touches nothing else.
    page->DestroyWindow();
    // Destroying a window may leave its objects to a deferred delete; running those now makes sure
    // the page is really gone before the calibration stores again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Click(calibration, 4025);
    Type(calibration, 4026, "150");
    Click(calibration, 4027);
    // The validate button was disabled after the first store, and a click on a disabled Qt button
    // does nothing. The 150 stored below therefore also shows that the new move and text enabled
    // it again.
    Click(calibration, 4028);
    EXPECT_EQ(Int("CommPosition1", 4), 150);
    calibration->DestroyWindow();
}

// The page shows coefficients with 15 decimals, so a store that simply read back its own text
// could alter a value nobody touched. The test checks that OK keeps such values to the last bit,
// along with the locked fields and the unrelated option bits.
TEST_F(Pages, SpectrographPageRoundTripsAndGates) {
    SetLevel(2);
    Dbl("Gratings", 2) = 0;
    Dbl("Gratings", 3) = 0;
    Int("Electronic") = 1;
    // Seventeen digits: more than the page shows.
    Dbl("KoefSpectro", 1) = 0.0012345678901234567;
    IQorObject* spectrometer = nullptr;
    ASSERT_EQ(K().FindObject("Spectrometer", nullptr, &spectrometer, nullptr, nullptr), kOk);
    auto* opt = Param<std::vector<std::uint32_t>>(spectrometer, "OptMode", PARAM_UINT32 | PARAM_ARRAY);
    // Bit 0 is the inversion and 2 is another bit: entry 0 (2) leaves box 4096 unchecked, and
    // entry 1 (2 + 1 = 3) checks 4097.
    opt->assign({2, 3, 0, 0}); // the second grating's spectrum inverted, other bits kept
    ui::Dialog* page = OpenPage(3);
    ASSERT_NE(page, nullptr);
    Shot(page->window(), "gui_halcyon_spectrograph.png");
    EXPECT_EQ(Text(page, 4070), "0.002007200000000");
    // Gratings 3 and 4 were set to density 0 above: they read "None", and their fields are locked.
    EXPECT_EQ(Text(page, 4084), "None");
    EXPECT_EQ(Text(page, 4089), "None");
    for (int id : {4085, 4086, 4087, 4090, 4091, 4092})
        EXPECT_FALSE(Enabled(page, id)) << id;
    for (int id : {4063, 4081, 4082, 4067, 4083, 4088, 4095, 4093, 4094, 4040})
        EXPECT_FALSE(Enabled(page, id)) << "level 2: " << id;
    EXPECT_EQ(Checked(page, 4232), 1) << "the K7420 electronics";
    EXPECT_EQ(Checked(page, 4097), 1);
    EXPECT_EQ(Checked(page, 4096), 0);
    EXPECT_FALSE(Enabled(page, 4232));

    // "Save" does nothing; OK stores every value, the hidden ones unchanged.
    Type(page, 4069, "20100");
    Click(page, 4051);
    EXPECT_EQ(Int("OffsetSpectro", 0), 20000);
    const double before = Dbl("KoefSpectro", 1);
    // Guards the test itself: the value must really lose digits on the page, here
    // 0.0012345678901234567 shown as 0.001234567890123, or the comparison after OK would prove
    // nothing.
    ASSERT_NE(os::Format("%0.15f", before), os::Format("%.17g", before));
    Click(page, ui::IDOK);
    EXPECT_EQ(Int("OffsetSpectro", 0), 20100);
    EXPECT_EQ(Dbl("KoefSpectro", 0), 0.0020072) << "the same double";
    EXPECT_EQ(Dbl("KoefSpectro", 1), before);
    EXPECT_EQ(Dbl("Gratings", 2), 0.0);
    EXPECT_EQ(Int("Electronic"), 1);
    EXPECT_EQ(Int("SpectroLimit"), 485900);
    EXPECT_EQ(Int("Speed", kSpectro), 20000);
    // Compares just the four entries set above, whatever length the array has after the store.
    EXPECT_EQ(std::vector<std::uint32_t>(opt->begin(), opt->begin() + 4),
              (std::vector<std::uint32_t>{2, 3, 0, 0}));
}

// Each case puts one unreadable or forbidden text into a fresh page and presses OK. The page must
// name the field, stay open and leave the parameters alone.
TEST_F(Pages, BadNumbersAreRefusedAndNothingIsStored) {
    SetLevel(3);
    struct Case {
        int page, edit;
        const char* text;
        const char* message;
    };
    // "1O" ends in the letter O, "1e3" is a number but not an integer, and "inf" is refused
    // although the C library's strtod reads it. A coefficient of 0 reads well but is refused all
    // the same.
    const Case cases[] = {
        {3, 4063, "1O", "Slit: Please enter an integer."},          // slit address
        {3, 4093, "", "Spectro: Please enter an integer."},         // spectro speed
        {3, 4070, "abc", "Please enter a number."},                 // grating coefficient
        {3, 4062, "0", "Slit: The coefficient cannot be 0."},       // slit coefficient (present)
        {6, 4038, "0", "Koeff: The coefficient cannot be 0."},      // filter wheel coefficient
        {6, 4048, "1e3", "Acceleration: Please enter an integer."}, // filter wheel acceleration
        {7, 4205, "inf", "Lamp: Please enter a number."},           // lamp polarizer coefficient
    };
    for (const Case& k : cases) {
        // Taken before the page opens, so that a change made by opening it would show as well.
        const std::int32_t speedBefore = Int("Speed", kSpectro), accBefore = Int("Acceleration", kFilter);
        const double koefBefore = Dbl("KoefSpectro", 0);
        ui::Dialog* page = OpenPage(k.page);
        ASSERT_NE(page, nullptr);
        Type(page, k.edit, k.text);
        // Leaves just the message of this OK in the log; more than one box would fail the
        // comparison too.
        ui::PromptService::clearLog();
        Click(page, ui::IDOK);
        EXPECT_EQ(Messages(), (std::vector<std::string>{std::string(": ") + k.message})) << k.edit;
        EXPECT_NE(page->window(), nullptr) << "the page stays open";
        EXPECT_EQ(Int("Speed", kSpectro), speedBefore);
        EXPECT_EQ(Int("Acceleration", kFilter), accBefore);
        EXPECT_EQ(Dbl("KoefSpectro", 0), koefBefore);
        EXPECT_EQ(Dbl("Koef", kFilter), 5.0);
        // The refused OK left the page open, so it is closed here and the next case starts from
        // the stored values.
        page->DestroyWindow();
    }
}

// The page has one set of fields for four gratings and one for the detectors, with a selector for
// each. Grating edits wait for "Save", while the detector fields write to their parameters at
// once.
TEST_F(Pages, GratingPageEditsGratingsDetectorsAndFactorySettings) {
    SetLevel(1);
    Dbl("Gratings", 3) = 0;
    Int("CenterPixel", 0) = 500;
    Int("CenterPixel", 1) = 256;
    Int("InvSpectrum", 1) = 1;
    ui::Dialog* page = OpenPage(4);
    ASSERT_NE(page, nullptr);
    Shot(page->window(), "gui_halcyon_gratings.png");
    EXPECT_FALSE(Enabled(page, 4172)) << "level 1";
    EXPECT_FALSE(Enabled(page, 4046));
    EXPECT_EQ(Text(page, 4055), "1800");
    // A grating of density 0 counts as absent: its box is off and the density edit is locked.
    Click(page, 4054); // grating 4: density 0
    EXPECT_EQ(Checked(page, 4045), 0);
    EXPECT_FALSE(Enabled(page, 4055));
    // Grating 2 taken out: stored as 0 whatever the edit shows.
    Click(page, 4052);
    EXPECT_EQ(Text(page, 4055), "1200");
    // Clears the presence box while the edit still holds 1200; "Save" then writes 0 to Gratings[1]
    // and leaves the other gratings as they were.
    Click(page, 4045);
    Click(page, 4051);
    EXPECT_EQ(Dbl("Gratings", 1), 0.0);
    EXPECT_EQ(Dbl("Gratings", 3), 0.0);
    EXPECT_EQ(Dbl("Gratings", 0), 1800.0);

    // The detector switch stores entry 0 and shows entry 1.
    EXPECT_EQ(Text(page, 4059), "500");
    Type(page, 4059, "510");
    EXPECT_EQ(Int("CenterPixel", 0), 510) << "at once";
    // After the switch the same edits stand for entry 1. If the page mixed up the entries, 256
    // would overwrite the 510, which the last check of this block rules out.
    Select(page, 27019, 1);
    EXPECT_EQ(Text(page, 4059), "256");
    EXPECT_EQ(Checked(page, 6087), 1);
    Click(page, 6087);
    EXPECT_EQ(Int("InvSpectrum", 1), 0);
    EXPECT_EQ(Int("CenterPixel", 0), 510);

    // Factory settings at level 3: stored, changed, restored.
    page->DestroyWindow();
    SetLevel(3);
    // The level has risen to 3 since the first page was opened, so a new page shows the buttons
    // that were locked at level 1.
    page = OpenPage(4);
    EXPECT_TRUE(Enabled(page, 4172));
    Click(page, 4172);
    // Overwrites the live settings behind the page, so that the restore below has to bring back
    // the values stored a moment ago.
    Dbl("KoefSpectro", 0) = 9;
    Int("OffsetSpectro", 0) = 1;
    Click(page, 4173);
    EXPECT_EQ(Dbl("KoefSpectro", 0), 0.0020072);
    EXPECT_EQ(Int("OffsetSpectro", 0), 20000);
}

// Numbers that read but lie outside their range are refused by the controller with its reason;
// the page stays open and nothing of it is stored.
TEST_F(Pages, OutOfRangeValuesAreRefusedAndNothingIsStored) {
    SetLevel(3);
    struct Case {
        int page, edit;
        const char* text;
        const char* message;
    };
    // These texts all parse, so they pass the page's own check and reach the controller.
    const Case cases[] = {
        {3, 4040, "-5", "The spectro limit cannot be below step 0."},
        {3, 4093, "-1", "Speed and acceleration cannot be negative."},      // spectro speed
        {2, 4047, "-2", "Speed and acceleration cannot be negative."},      // the commutation's speed
        {6, 4047, "-1", "Speed and acceleration cannot be negative."},      // filter wheel speed
        {6, 4046, "400", "The address must lie between -1 and 355."},       // filter wheel address
        {7, 4207, "-3", "Speed and acceleration cannot be negative."},      // camera polarizer speed
        {5, 4041, "-633", "A wavelength is a finite number of 0 or more."}, // the first laser
    };
    for (const Case& k : cases) {
        // One field is wrong but the whole page must be refused, so the settings of several pages
        // are noted first and compared after OK.
        const std::int32_t limit = Int("SpectroLimit"), filterSpeed = Int("Speed", kFilter),
                           filterAddress = Int("Address", kFilter), lampSpeed = Int("Speed", kWhiteLamp),
                           cameraSpeed = Int("Speed", kCameraPol);
        const double laser = Dbl("Laser", 0);
        const std::string name = Str("Filter", 1);
        std::vector<std::int32_t> commSpeeds;
        for (int i = 0; i < kComms; ++i)
            commSpeeds.push_back(Int("CommSpeed", i));
        const std::int32_t spectroSpeed = Int("Speed", kSpectro);
        ui::Dialog* page = OpenPage(k.page);
        ASSERT_NE(page, nullptr);
        Type(page, k.edit, k.text);
        // A valid edit beside the bad one exposes a store that writes field by field: "D 0.31"
        // must not reach Filter[1] when the speed or the address is refused.
        if (k.page == 6) Type(page, 4187, "D 0.31"); // an edit of the page that would be stored with it
        if (k.page == 7) Type(page, 4203, "77");     // the other polarizer's speed
        // The limit case is left out because this line would replace its "-5" with a valid number.
        if (k.page == 3 && k.edit != 4040) Type(page, 4040, "400000"); // a limit that would be taken
        ui::PromptService::clearLog();
        Click(page, ui::IDOK);
        // The caption is "Halcyon" here, where the page's own parse messages have none; this tells
        // who refused the value.
        EXPECT_EQ(Messages(), (std::vector<std::string>{std::string("Halcyon: ") + k.message})) << k.text;
        EXPECT_NE(page->window(), nullptr) << "the page stays open";
        EXPECT_EQ(Int("SpectroLimit"), limit) << k.text;
        EXPECT_EQ(Int("Speed", kFilter), filterSpeed) << k.text;
        EXPECT_EQ(Int("Address", kFilter), filterAddress) << k.text;
        EXPECT_EQ(Str("Filter", 1), name) << k.text;
        EXPECT_EQ(Int("Speed", kWhiteLamp), lampSpeed) << k.text;
        EXPECT_EQ(Int("Speed", kCameraPol), cameraSpeed) << k.text;
        EXPECT_EQ(Dbl("Laser", 0), laser) << k.text;
        EXPECT_EQ(Int("Speed", kSpectro), spectroSpeed) << k.text;
        for (int i = 0; i < kComms; ++i)
            EXPECT_EQ(Int("CommSpeed", i), commSpeeds[static_cast<std::size_t>(i)]) << k.text << " " << i;
        page->DestroyWindow();
    }
}

TEST_F(Pages, LaserAndFilterPagesStoreWhatIsTyped) {
    SetLevel(2);
    // A wavelength of 0 means the laser is absent, so its box comes up unchecked and its edit
    // locked.
    Dbl("Laser", 1) = 0;
    ui::Dialog* page = OpenPage(5);
    ASSERT_NE(page, nullptr);
    Shot(page->window(), "gui_halcyon_lasers.png");
    EXPECT_EQ(Text(page, 4041), "633.810");
    EXPECT_EQ(Checked(page, 4185), 0) << "laser 2 has no wavelength";
    EXPECT_FALSE(Enabled(page, 4042));
    // The helper sets the text even though the edit is locked for the operator. OK must go by the
    // unchecked box and keep 0.
    Type(page, 4042, "532");
    Click(page, 4187); // laser 3 unchecked
    Type(page, 4186, "Green 3");
    Type(page, 4200, "7");
    // Cancel writes nothing.
    Click(page, ui::IDCANCEL);
    EXPECT_EQ(Str("LaserName", 2), "laser2");
    // The cancelled page is gone, so the edits are made again on a new one, this time to be
    // stored.
    page = OpenPage(5);
    Click(page, 4187);
    Type(page, 4186, "Green 3");
    Type(page, 4200, "7");
    Type(page, 4042, "532");
    Click(page, 4224); // "more": the external lasers
    ui::Dialog* more = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = ui::Dialog::FromWindow(w); d && d->templateId() == 4079) more = d;
    ASSERT_NE(more, nullptr);
    Shot(more->window(), "gui_halcyon_external_lasers.png");
    Click(more, 4182);
    // Control numbers count per dialog: 4041 is an external laser here and the first laser on the
    // page beneath.
    Type(more, 4041, "785");
    Click(more, ui::IDOK);
    // Checked before the page's own OK: the external lasers are stored by their own dialog.
    EXPECT_EQ(Dbl("Laser", 4), 785.0);
    Click(page, ui::IDOK);
    EXPECT_EQ(Dbl("Laser", 1), 0.0) << "a laser of wavelength 0 stays 0";
    // Unchecking the laser stores wavelength 0, but its name and notch position are still kept.
    EXPECT_EQ(Dbl("Laser", 2), 0.0);
    EXPECT_EQ(Str("LaserName", 2), "Green 3");
    EXPECT_EQ(Dbl("LaserNotchPos", 2), 7.0);

    Dbl("Koef", kFilter) = 12.7;
    page = OpenPage(6);
    Shot(page->window(), "gui_halcyon_filters.png");
    EXPECT_FALSE(Enabled(page, 4046)) << "level 2";
    EXPECT_EQ(Text(page, 4038), "12.7");
    // The percent signs would be taken as conversions if the name were ever used as a format
    // string; it must come back unchanged.
    Type(page, 4190, "D 50%s%n");
    Click(page, 4201);
    Click(page, ui::IDOK);
    EXPECT_EQ(Str("Filter", 4), "D 50%s%n");
    EXPECT_EQ(Int("FilterPresent", 2), 0);
    EXPECT_EQ(Dbl("Koef", kFilter), 12.7);
}

TEST_F(Pages, PolarizerCalibrationMeasuresHalfATurn) {
    SetLevel(3);
    // AddBoard has already put a stepper at this address; the test needs this one for its known
    // travel of 90 steps.
    board_->AddStepper(18, 50, 0, 90); // the lamp polarizer: its far end 90 steps up
    Int("Present", kWhiteLamp) = 1;
    ui::Dialog* page = OpenPage(7);
    ASSERT_NE(page, nullptr);
    Shot(page->window(), "gui_halcyon_polarizers.png");
    EXPECT_TRUE(Enabled(page, 4200));
    EXPECT_FALSE(Enabled(page, 4201)) << "no camera polarizer";
    EXPECT_EQ(Text(page, 4205), "2");
    Click(page, 4200);
    // The calibration measures the steps between the two ends and divides half a turn by them,
    // which gives 2 degrees per step.
    EXPECT_EQ(Text(page, 4205), "2") << "180 / (90 - 0)";
    // Replaces the measured value by hand; OK stores what the edit holds at the end.
    Type(page, 4205, "1.5");
    Click(page, 4211); // camera present: its button follows
    EXPECT_TRUE(Enabled(page, 4201));
    Click(page, ui::IDOK);
    EXPECT_EQ(Dbl("Koef", kWhiteLamp), 1.5);
    EXPECT_EQ(Int("Present", kCameraPol), 1);
    // The streamed text is evaluated just when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(Messages().empty()) << Messages().front();
}

// The stepper starts so far from its switch that the waits run out. The calibration reports each
// timeout and goes on with the next move instead of giving up.
TEST_F(Pages, ACameraPolarizerThatStaysBusyTimesOutAndTheRunGoesOn) {
    SetLevel(3);
    board_->AddStepper(17, 500000, 0, 1000000); // far from its switch: minutes away
    Int("Present", kCameraPol) = 1;
    ui::Dialog* page = OpenPage(7);
    Click(page, 4201);
    // Three equal messages. The log is read straight after the click, so the whole run with its
    // waits takes place inside it.
    const std::vector<std::string> want(3, "Polarizer Error: TimeOut For Camera Polarizer");
    EXPECT_EQ(Messages(), want) << "two waits at -100 and one at +100";
    page->DestroyWindow();
}

} // namespace
} // namespace qor::test

namespace qor::test {
namespace {

// What the page's OK stored reaches "QorConfig.ini" when the program ends, as Python's own
// reader reads it (no interpolation: the percent signs are the name's).
TEST_F(Pages, OkEndsInTheConfigurationFile) {
    SetLevel(3);
    ui::Dialog* page = OpenPage(6);
    ASSERT_NE(page, nullptr);
    Type(page, 4190, "D 50%s%n");
    Type(page, 4038, "4.25");
    Click(page, ui::IDOK);
    // OK has changed just the parameters in memory so far; stopping the kernel writes them to the
    // file, so this must come before the script runs.
    Restart();
    const std::string script = Tree().Path("read.py");
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before Python opens it. strict=False lets the reader accept repeated sections and keys.
    std::ofstream(script) << "import configparser, sys\n"
                             "c = configparser.ConfigParser(interpolation=None, strict=False)\n"
                             "c.read(sys.argv[1])\n"
                             "s = c['Controller.Halcyon(0)']\n"
                             "print(s['filter[4]'] + '|' + s['koef[5]'])\n";
    std::string out;
    // If the process cannot be started, out stays empty and the comparison below fails.
    if (FILE* p = ::popen(("/usr/bin/python3 " + script + " " + Tree().Path("PlugIns/QorConfig.ini")).c_str(),
                          "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p))
            out += buffer;
        ::pclose(p);
    }
    // Array entries are stored under keys with their index, as filter[4] and koef[5]; the line
    // break comes from Python's print.
    EXPECT_EQ(out, "D 50%s%n|4.25\n");
}

} // namespace
} // namespace qor::test
