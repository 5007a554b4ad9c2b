// The model constants: the catalogue section of the configured model into the converter, the
// overloads, the limit tests, the catalogue location and the device configuration properties.
#include <map>

#include "qor/os/paths.h"
#include "qor/os/registry.h"
#include "support.h"
#include "zq/component_helpers.h"

namespace {
using namespace monotest;
using zqmono::CMonoWork;

// Most values differ from the fallbacks expected below, such as 80 steps against 40 or a base
// grating of 1800 against 1000, so a test can tell a value that was read from one that was
// substituted. Tests edit a copy.
const std::map<std::string, std::string> kComplete = {{"BASE_UNITS", "4"},
                                                      {"LINEAR_DISPERSION", "2.5"},
                                                      {"BASE_GRATING", "1800"},
                                                      {"STEPS_PER_UNIT", "80"},
                                                      {"TURRET", "2"},
                                                      {"AUTO_CAL", "0"},
                                                      {"BACKLASH_AMOUNT", "30"},
                                                      {"MAX_LIMIT", "1500.5"},
                                                      {"MIN_LIMIT", "100"},
                                                      {"FOCAL_PLANE_ANGLE", "2"},
                                                      {"OUTPUT_FOCAL_LENGTH", "320"},
                                                      {"GRATING_ROTATION_DIRECTION", "1"},
                                                      {"MULTICHANNEL_WAVELENGTH_DIRECTION", "-1"},
                                                      {"INPUT_EBERT_ANGLE", "10"},
                                                      {"OUTPUT_EBERT_ANGLE", "12.5"},
                                                      {"TEST_LINEARITY_SPEC", "0.25"},
                                                      {"TEST_TURRET_REQD", "1"}};

// Builds the text of one catalogue section, headed by the model id. The map hands out its keys in
// sorted order, so the lines do not follow the order of the table above.
std::string Section(const std::string& id, const std::map<std::string, std::string>& keys) {
    std::string text = "[" + id + "]\n";
    for (const auto& [k, v] : keys)
        text += k + "=" + v + "\n";
    return text;
}

// Gives the value that stands after the load, since a later set of the same property replaces an
// earlier one. The odd number marks a property that was never set and matches no expected value.
double Last(const RecordingConverter& c, zqHardwareProperty p) {
    const auto v = c.Of(p);
    return v.empty() ? -1234.5 : v.back();
}

// Each case edits a copy of the complete section, writes it to a folder of its own, loads it as
// model 5 and checks one converter property together with the warning box.
TEST(MonoModel, CatalogueSectionsIntoTheConverter) {
    UseSandbox();
    // Held for the whole test. A parse that followed a comma locale would stop at the point and
    // read 1500.5 as 1500.
    CommaLocale comma;
    TempFolder dir;
    struct Case {
        const char* name;
        std::map<std::string, std::string> edits; // "" deletes the key
        zqHardwareProperty property;
        double value;
        bool warned;
    };
    // A missing, zero, negative or unreadable value is replaced and brings a warning; for example,
    // base units 0 become 3. The included angle is the sum of the two Ebert angles, 10 + 12.5 =
    // 22.5, and a missing input angle adds nothing, which leaves 12.5.
    const std::vector<Case> cases = {
        {"complete: Ebert angles summed", {}, zqpMonoIncludedAngle, 22.5, false},
        {"a point under a comma locale", {}, zqpMonoMaxLimit, 1500.5, false},
        {"base units missing", {{"BASE_UNITS", ""}}, zqpMonoBaseUnits, 3, true},
        {"base units 0", {{"BASE_UNITS", "0"}}, zqpMonoBaseUnits, 3, true},
        {"dispersion -100.0", {{"LINEAR_DISPERSION", "-100.0"}}, zqpMonoLinearDispersion, 3, true},
        {"base grating missing", {{"BASE_GRATING", ""}}, zqpMonoBaseGrating, 1000, true},
        {"steps 'impossible'", {{"STEPS_PER_UNIT", "impossible"}}, zqpMonoStepsPerUnit, 40, true},
        {"max limit missing", {{"MAX_LIMIT", ""}}, zqpMonoMaxLimit, 1500, true},
        {"rotation direction missing", {{"GRATING_ROTATION_DIRECTION", ""}}, zqpMonoOrder, 0, true},
        {"input Ebert angle missing", {{"INPUT_EBERT_ANGLE", ""}}, zqpMonoIncludedAngle, 12.5, true},
        {"direction", {}, zqpMonoMCDWavelengthDirection, -1, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that an edit does not reach the next one.
        auto keys = kComplete;
        for (const auto& [k, v] : c.edits)
            if (v.empty())
                keys.erase(k);
            else
                keys[k] = v;
        // The counter is raised here and reused for the file below, so the two statements must
        // keep their order. A new folder each time keeps the catalogue of an earlier case out of
        // the load.
        const std::string folder = dir.Path() + "/case" + std::to_string(++n);
        const std::string path =
            dir.Write("case" + std::to_string(n) + "/zqAllMonos.ini", Section("5", keys));
        // Declared before the work that uses it, so the converter is destroyed last.
        RecordingConverter converter;
        TestWork work;
        work.UseConverter(&converter);
        // The property takes the folder, not the file name. Folder and model id must both be set
        // before the load, which needs them to find the section.
        ASSERT_EQ(work.SetDeviceConfigProperty(zqMonoDBFilePath, CComVariant(folder.c_str()), {}, {}, {}),
                  S_OK);
        work.SetDBId(5);
        // In place before the load so that it catches the warning. It gives the earlier handler
        // back at the end of the iteration.
        BoxRecorder boxes;
        // A replaced constant is no failure to the caller: the load returns S_OK in the warned
        // cases too, and the box is what tells them apart.
        ASSERT_EQ(work.LoadMonoIniFile(), S_OK);
        EXPECT_EQ(Last(converter, c.property), c.value);
        if (c.warned) {
            ASSERT_EQ(boxes.boxes.size(), 1u);
            EXPECT_EQ(boxes.boxes[0].text,
                      "Failed in loading hardware information from [" + work.CataloguePath() + "] .");
            EXPECT_EQ(boxes.boxes[0].caption, "Warning");
            EXPECT_EQ(boxes.boxes[0].style, qor::com::MB_OK | qor::com::MB_ICONEXCLAMATION);
        } else {
            EXPECT_TRUE(boxes.boxes.empty());
        }
        // The path names the catalogue file itself.
        EXPECT_TRUE(qor::os::ResolveCaseInsensitive(work.CataloguePath()).has_value())
            << work.CataloguePath();
        (void)path;
    }
}

// The constants that the driver keeps for itself are checked here through its accessors and
// properties, not through a converter.
TEST(MonoModel, DriverConstantsFromTheCatalogue) {
    UseSandbox();
    TempFolder dir;
    struct Case {
        const char* name;
        std::map<std::string, std::string> edits;
        bool autoCal;
        long gratings;
        double linearity, overhead;
    };
    // The turret value is limited to the grating table: 7 gives 3 gratings and -1 gives none. A
    // missing AUTO_CAL counts as switched on. The complete section holds no overhead factor, so
    // 0.1 is the fallback there, while 150 is taken as written.
    const std::vector<Case> cases = {
        {"complete", {}, false, 2, 0.25, 0.1},
        {"auto-calibration missing", {{"AUTO_CAL", ""}}, true, 2, 0.25, 0.1},
        {"a turret of 7 stays within the table", {{"TURRET", "7"}}, false, 3, 0.25, 0.1},
        {"a negative turret", {{"TURRET", "-1"}}, false, 0, 0.25, 0.1},
        {"test constants",
         {{"TEST_LINEARITY_SPEC", ""}, {"TEST_OVERHEAD_FACTOR", "150"}},
         false,
         2,
         0.1,
         150},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto keys = kComplete;
        for (const auto& [k, v] : c.edits)
            if (v.empty())
                keys.erase(k);
            else
                keys[k] = v;
        const std::string folder = dir.Path() + "/d" + std::to_string(++n);
        dir.Write("d" + std::to_string(n) + "/zqAllMonos.ini", Section("5", keys));
        TestWork work;
        // Without a converter, the constants still have to arrive in the driver.
        work.DropConverter();
        // The folder has to be known before the model id is set, because setting the id triggers
        // the load.
        work.SetDeviceConfigProperty(zqMonoDBFilePath, CComVariant(folder.c_str()), {}, {}, {});
        // Catches the boxes that a load with a missing key may raise. Their text is checked in the
        // converter test above.
        BoxRecorder boxes;
        // Setting the model reads its constants at once.
        ASSERT_EQ(work.SetDeviceConfigProperty(zqDevConfigDBId, CComVariant(5), {}, {}, {}), S_OK);
        EXPECT_EQ(work.AutoCalibration(), c.autoCal);
        EXPECT_EQ(work.Gratings().m_totalGratings, c.gratings);
        CComVariant v;
        ASSERT_EQ(work.GetDeviceConfigProperty(zqDevConfigMonoTestLinearitySpec, &v), S_OK);
        EXPECT_EQ(v.vt, VT_R8);
        EXPECT_EQ(v.dblVal, c.linearity);
        ASSERT_EQ(work.GetDeviceConfigProperty(zqDevConfigMonoTestOverheadFactor, &v), S_OK);
        EXPECT_EQ(v.dblVal, c.overhead);
        ASSERT_EQ(work.GetDeviceConfigProperty(zqDevConfigMonoTestTurretTestRequd, &v), S_OK);
        // This property comes back as a 32-bit integer, unlike the two doubles before it, so it is
        // read from lVal.
        EXPECT_EQ(v.vt, VT_I4);
        EXPECT_EQ(v.lVal, c.edits.count("TEST_TURRET_REQD") ? 0 : 1);
    }
}

// A missing file and a missing section are treated alike: the load returns S_OK, shows one box
// with the same text and hands nothing to the converter.
TEST(MonoModel, NoCatalogueOrNoSectionChangesNothing) {
    UseSandbox();
    TempFolder dir;
    dir.Write("zqAllMonos.ini", Section("5", kComplete));
    struct Case {
        const char* name;
        std::string folder;
        long id;
    };
    // The second case finds the file written above, but that file holds only section 5 and model 6
    // is asked for.
    for (const Case& c : {Case{"no file", dir.Path() + "/nowhere", 5}, Case{"no section", dir.Path(), 6}}) {
        SCOPED_TRACE(c.name);
        RecordingConverter converter;
        TestWork work;
        work.UseConverter(&converter);
        work.SetDeviceConfigProperty(zqMonoDBFilePath, CComVariant(c.folder.c_str()), {}, {}, {});
        work.SetDBId(c.id);
        BoxRecorder boxes;
        ASSERT_EQ(work.LoadMonoIniFile(), S_OK);
        EXPECT_TRUE(converter.set.empty());
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, "Unable to find/open zqAllMonos.ini");
        // The count is 1 and not the 2 of the catalogue, which shows that no constant was taken
        // over.
        EXPECT_EQ(work.Gratings().m_totalGratings, 1);
    }
}

// Separators inside the path are doubled and those already doubled stay as they are. The file name
// is joined with a doubled separator, whether or not the folder ends in one.
TEST(MonoModel, ValidFileNames) {
    struct Case {
        const char* folder;
        const char* file;
        const char* path;
    };
    for (const Case& c : {
             Case{"C:\\Program Files\\Vantrel\\", "zqAllMonos.ini",
                  "C:\\\\Program Files\\\\Vantrel\\\\zqAllMonos.ini"},
             Case{"C:\\a\\\\b", "x.ini", "C:\\\\a\\\\b\\\\x.ini"},
             Case{"\\\\server\\share\\", "x.ini", "\\\\server\\\\share\\\\x.ini"},
             Case{"\\Vantrel\\Common", "x.ini", "\\Vantrel\\\\Common\\\\x.ini"},
             Case{"/tmp/q\\Vantrel\\", "x.ini", "/tmp/q\\\\Vantrel\\\\x.ini"},
             Case{"", "x.ini", "\\x.ini"},
         }) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(CMonoWork::MakeValidFileName(c.folder, c.file, "\\"), c.path);
    }
}

// With no folder stored for the component, the catalogue path is derived from the installation
// root in the registry, and the model id falls back to 9.
TEST(MonoModel, DefaultCatalogueBelowTheInstallationRoot) {
    UseSandbox();
    zq::KeyCloser key;
    ASSERT_EQ(qor::os::RegCreateKey(qor::os::HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantrel", &key.key), 0);
    const std::string root = "C:\\Program Files";
    // The size passed is that of the text without its terminating null.
    ASSERT_EQ(qor::os::RegSetValueEx(key.key, "szTessaronRootDir", 0, qor::os::REG_SZ,
                                     reinterpret_cast<const qor::os::BYTE*>(root.data()),
                                     static_cast<qor::os::DWORD>(root.size())),
              0);
    // No catalogue folder of its own (a save of another test may have stored one).
    zq::KeyCloser monos;
    // The key need not exist. Where it does, a stored folder would take the place of the default
    // that is under test.
    if (qor::os::RegOpenKey(qor::os::HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantrel\\Components\\Monos",
                            &monos.key) == 0)
        qor::os::RegDeleteValue(monos.key, "szDBFilePath");
    TestWork work;
    ASSERT_EQ(work.SetDefaultDBInfo(), S_OK);
    CComVariant id;
    ASSERT_EQ(work.GetDeviceConfigProperty(zqDevConfigDBId, &id), S_OK);
    // Converted in place to a 32-bit integer, so that lVal can be read whatever type the property
    // returned.
    VariantChangeType(&id, &id, 0, VT_I4);
    EXPECT_EQ(id.lVal, 9);
    EXPECT_EQ(
        work.CataloguePath(),
        "C:\\\\Program Files\\\\Vantrel\\\\Common\\\\ZQ Components\\\\Monos\\\\ZQMono\\\\zqAllMonos.ini");
    // The sandbox is shared by the tests of this process, so the root is removed again before the
    // next one runs.
    qor::os::RegDeleteValue(key.key, "szTessaronRootDir");
}

// The flag is worked out from the name alone: the two sz names here are decimal text, the two dw
// names are not.
TEST(MonoModel, DecimalTextOverloads) {
    for (auto [name, decimal] : {std::pair{"dwMaxLimit", false}, std::pair{"szOutputFocalLength", true},
                                 std::pair{"szLinearDispersion", true}, std::pair{"dwAutoCal", false}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(CMonoWork::IsDecimalTextOverload(name), decimal);
    }
}

// ---- limits, on the converter of the common objects ----

class Limits : public ::testing::Test {
protected:
    void SetUp() override {
        UseSandbox();
        work = std::make_unique<TestWork>();
        // These tests need the converter that the work creates for itself. Set and Model call
        // through this pointer without testing it.
        ASSERT_TRUE(work->m_converter);
    }
    void Set(zqHardwareProperty p, double v) {
        // A failed ASSERT leaves only this helper. The calling test is marked as failed but
        // carries on.
        ASSERT_EQ(work->m_converter->SetHardwareProperty(p, CComVariant(v)), S_OK);
    }
    // Minimum and maximum are given in base units for the base grating. The limit test scales them
    // by the ratio of current to base grating.
    void Model(double baseUnits, double current, double base, double minimum, double maximum) {
        Set(zqpMonoBaseUnits, baseUnits);
        Set(zqpMonoCurrentGrating, current);
        Set(zqpMonoBaseGrating, base);
        Set(zqpMonoMinLimit, minimum);
        Set(zqpMonoMaxLimit, maximum);
    }
    std::unique_ptr<TestWork> work;
};

// Runs the same call over several units and gratings. The target and both returned limits are in
// the working units, not in the base units of the model.
TEST_F(Limits, WavelengthLimitsAsATable) {
    struct Case {
        const char* name;
        double baseUnits, current, base, minimum, maximum;
        zqUnits working;
        double where;
        bool within;
        double lower, upper;
    };
    // At twice the base grating, wavelengths halve (100 to 1500 become 50 to 750) and wavenumbers
    // double (5000 to 20000 become 10000 to 40000). From nanometres to wavenumbers the order turns
    // round: the maximum 1500 gives 1e7 / 1500, about 6666.67, as the smaller number, and the
    // minimum 0, which cannot be divided by, gives 1e24. So 1e7 is within and 6000 is not.
    const std::vector<Case> cases = {
        {"nm at the base grating", 3, 1200, 1200, 0, 1500, zquNanometers, 1500, true, 0, 1500},
        {"just above", 3, 1200, 1200, 0, 1500, zquNanometers, 1500.01, false, 0, 1500},
        {"nm, grating twice the base: halved", 3, 2400, 1200, 100, 1500, zquNanometers, 751, false, 50, 750},
        {"wavenumbers base, grating twice: doubled", 8, 2400, 1200, 5000, 20000, zquWavenumbers, 39000, true,
         10000, 40000},
        {"wavenumbers from nm, minimum 0", 3, 1200, 1200, 0, 1500, zquWavenumbers, 1e7, true, 1e24,
         1e7 / 1500},
        {"below the reversed range", 3, 1200, 1200, 0, 1500, zquWavenumbers, 6000, false, 1e24, 1e7 / 1500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model(c.baseUnits, c.current, c.base, c.minimum, c.maximum);
        ASSERT_EQ(work->SetDefaultUnits(zqutWavelength, c.working), S_OK);
        CComVariant within;
        // Neither start value is an expected limit, so an output that was not written shows up.
        double lower = -1, upper = -1;
        ASSERT_EQ(work->IsTargetWithinLimits(zqMonoMoveTypeWavelength, c.where, &within, &lower, &upper,
                                             CComVariant()),
                  S_OK);
        ASSERT_EQ(within.vt, VT_BOOL);
        // VARIANT_TRUE is -1, so the flag is compared with VARIANT_FALSE instead of with 1.
        EXPECT_EQ(within.boolVal != VARIANT_FALSE, c.within);
        // The converter gives three decimals.
        EXPECT_NEAR(lower, c.lower, 1e-3 + 1e-12 * std::abs(c.lower));
        // In both checks the relative part matters for 1e24, where neighbouring doubles lie about
        // 1e8 apart and 0.001 alone would demand an exact match.
        EXPECT_NEAR(upper, c.upper, 1e-3 + 1e-12 * std::abs(c.upper));
    }
}

// Counted from a laser line of 532 nm, the minimum of 400 nm lies near 18797 - 25000 = -6203. The
// lower limit returned is nevertheless -1e24, so a target is tested against the upper limit alone.
TEST_F(Limits, DeltaWavenumbersHaveNoLowerBound) {
    Model(3, 1200, 1200, 400, 1500);
    ASSERT_EQ(work->SetDefaultUnits(zqutWavelength, zquDeltaWavenumbers), S_OK);
    Set(zqpLaserLine, 532); // the unit change hands the converter the driver's laser line
    CComVariant within;
    double lower = 0, upper = 0;
    ASSERT_EQ(
        work->IsTargetWithinLimits(zqMonoMoveTypeWavelength, -5000, &within, &lower, &upper, CComVariant()),
        S_OK);
    EXPECT_EQ(lower, -1e24);
    EXPECT_EQ(within.boolVal, VARIANT_TRUE) << upper;
}

// A call that cannot judge the target must not touch its three outputs. This holds for the move
// type 2 as well, which returns S_OK.
TEST_F(Limits, RefusalsLeaveTheOutputs) {
    struct Case {
        const char* name;
        double baseUnits, current, base;
        bool converter;
        zqMonoMoveType what;
        HRESULT hr;
        const char* error;
    };
    // Base units or a current grating of 0 are reported as invalid constants with an error text. A
    // missing converter gives E_POINTER, for which no text is checked.
    const std::vector<Case> cases = {
        {"base units 0", 0, 1200, 1200, true, zqMonoMoveTypeWavelength, E_INVALIDARG,
         "Invalid Mono constants - possibly DBID"},
        {"current grating 0", 3, 0, 1200, true, zqMonoMoveTypeWavelength, E_INVALIDARG,
         "Invalid Mono constants - possibly DBID"},
        {"no converter", 3, 1200, 1200, false, zqMonoMoveTypeWavelength, E_POINTER, nullptr},
        {"what 2", 3, 1200, 1200, true, static_cast<zqMonoMoveType>(2), S_OK, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new work for each case, because one of them drops its converter and the next needs one
        // again.
        work = std::make_unique<TestWork>();
        Model(c.baseUnits, c.current, c.base, 0, 1500);
        // Only after Model, which writes the constants through the converter.
        if (!c.converter) work->DropConverter();
        // An integer variant and two different numbers: a result would turn the type into VT_BOOL,
        // and swapped or overwritten limits would be seen.
        CComVariant within(77);
        double lower = -1, upper = -2;
        // Clears the error object of the thread, so that the text read below comes from this call.
        SetErrorInfo(0, nullptr);
        EXPECT_EQ(work->IsTargetWithinLimits(c.what, 500, &within, &lower, &upper, CComVariant()), c.hr);
        EXPECT_EQ(within.vt, VT_I4);
        EXPECT_EQ(lower, -1);
        EXPECT_EQ(upper, -2);
        if (c.error) {
            EXPECT_NE(ErrorDescription().find(c.error), std::string::npos) << ErrorDescription();
        }
    }
}

TEST_F(Limits, CounterReadingWithAZeroMinimum) {
    Model(3, 1200, 1200, 0, 1500);
    for (auto [reading, within] : {std::pair{-10.0, true}, std::pair{-10.01, false}, std::pair{1500.0, true},
                                   std::pair{1500.5, false}}) {
        SCOPED_TRACE(reading);
        CComVariant w;
        double lower = 0, upper = 0;
        ASSERT_EQ(work->IsWavelengthCounterReadingWithinLimits(reading, &w, &lower, &upper), S_OK);
        EXPECT_EQ(w.boolVal != VARIANT_FALSE, within);
        EXPECT_EQ(lower, -10.0);
        EXPECT_EQ(upper, 1500.0);
    }
}

// ---- device configuration properties ----

TEST(MonoModel, DeviceConfigurationProperties) {
    UseSandbox();
    TestWork work;
    CComVariant v;
    // The filter-wheel index stays within its six positions.
    for (auto [set, stays] : {std::pair{3, 3}, std::pair{6, 3}, std::pair{-1, 3}, std::pair{0, 0}}) {
        // The pairs build on each other: 3 is stored, 6 and -1 are ignored and leave 3 in place,
        // and 0 is accepted as the first position.
        work.SetDeviceConfigProperty(zqDevConfigFWCurrentIndex, CComVariant(set), {}, {}, {});
        ASSERT_EQ(work.GetDeviceConfigProperty(zqDevConfigFWCurrentIndex, &v), S_OK);
        EXPECT_EQ(v.lVal, stays);
    }
    // Installed flags are booleans whatever the value's type.
    struct Flag {
        zqDeviceConfigProperty property;
        CComVariant value;
        MonoSubItemType item;
        bool installed;
    };
    // Filled field by field so that the variant really carries the type VT_BOOL.
    CComVariant off;
    off.vt = VT_BOOL;
    off.boolVal = VARIANT_FALSE;
    // A value other than zero means installed, whether it comes as number or text. 0.25 counts as
    // installed, so it must not be cut to an integer first.
    for (const Flag& f : {Flag{zqMonoMirrorInstEx, CComVariant(0.0), Mirror_Exit, false},
                          Flag{zqMonoMirrorInstEx, CComVariant(u"-1"), Mirror_Exit, true},
                          Flag{zqMonoShutterInstFEn, off, Front_Shutter, false},
                          Flag{zqMonoShutterInstSEn, CComVariant(0.25), Side_Shutter, true},
                          Flag{zqMonoMirrorInstEn, CComVariant(0), Mirror_Entrance, false},
                          Flag{zqMonoSlitInstSEx, CComVariant(0), Slit_Side_Exit, false}}) {
        SCOPED_TRACE(f.property);
        ASSERT_EQ(work.SetDeviceConfigProperty(f.property, f.value, {}, {}, {}), S_OK);
        // Starts at a value that is neither of the two booleans, so a missing write is noticed.
        VARIANT_BOOL installed = 7;
        ASSERT_EQ(work.IsSubItemInstalled(f.item, &installed), S_OK);
        EXPECT_EQ(installed, f.installed ? VARIANT_TRUE : VARIANT_FALSE);
    }
    // The drive counts as installed although no flag was set for it. The variable starts at false
    // so that the answer has to be written.
    VARIANT_BOOL drive = VARIANT_FALSE;
    ASSERT_EQ(work.IsSubItemInstalled(MonoDrive, &drive), S_OK);
    EXPECT_EQ(drive, VARIANT_TRUE);
    // Slit types by location.
    work.SetDeviceConfigProperty(zqMonoSlitTypeFEx, CComVariant(10), {}, {}, {});
    EXPECT_EQ(work.Slits().m_slitTypes[Front_Exit], 10);
    ASSERT_EQ(work.GetDeviceConfigProperty(zqMonoSlitTypeFEx, &v), S_OK);
    EXPECT_EQ(v.lVal, 10);
    // A grating density only inside the table.
    work.Gratings().m_totalGratings = 2;
    // Indexes count from zero, so with two gratings 1 is the last valid one. The second call uses
    // 2, is ignored and leaves that density at 0.
    work.SetDeviceConfigProperty(zqMonGratingDensity, CComVariant(1), CComVariant(600.5), CComVariant(u"1um"),
                                 CComVariant(u"Coarse"));
    work.SetDeviceConfigProperty(zqMonGratingDensity, CComVariant(2), CComVariant(300.0), CComVariant(u"x"),
                                 CComVariant(u"y"));
    EXPECT_EQ(work.Gratings().m_densities[1], 600.5);
    EXPECT_EQ(work.Gratings().m_descriptions[1], "Coarse");
    EXPECT_EQ(work.Gratings().m_densities[2], 0.0);
    // An overload through the property: its decimal-text flag from its name.
    work.SetDeviceConfigProperty(zqDevConfigOverload, CComVariant(u"szOutputFocalLength"), CComVariant(1),
                                 CComVariant(u"320.5"), {});
    std::string name;
    long type = 0;
    CComVariant value;
    // The overload list is read with a first and next pair. The failing second call shows that
    // setting the property stored exactly one entry.
    ASSERT_TRUE(work.GetFirstOverload(&name, &type, &value));
    EXPECT_EQ(name, "szOutputFocalLength");
    EXPECT_EQ(type, 1);
    EXPECT_FALSE(work.GetNextOverload(&name, &type, &value));
    work.SetDeviceConfigProperty(zqDevConfigLaserLine, CComVariant(532.1), {}, {}, {});
    ASSERT_EQ(work.GetDeviceConfigProperty(zqDevConfigLaserLine, &v), S_OK);
    EXPECT_EQ(v.dblVal, 532.1);
}

} // namespace
