// Enumeration values of the component type library, checked as tables.
#include <zq/zqsystemlib.h>

#include <gtest/gtest.h>

namespace {
// One row per enumeration: the number of its members and the values of the first and the last one.
struct Shape {
    const char* name;
    size_t count;
    int32_t first;
    int32_t last;
};
} // namespace

// Count and range together show whether an enumeration has gaps. zqTriggerType has 19 members from
// -1 to 17, which is every value; zqParamId has 129 members in the 138 values from 0 to 137, so
// nine are unused. A member added, removed or renumbered at either end makes its row fail.
TEST(Enums, EveryEnumerationHasItsCountAndRange) {
    // count, first value, last value (in declaration order)
    const Shape shapes[] = {
        {"zqCommType", 5, 0, 4},
        {"zqUnits", 30, 0, 29},
        {"zqHardwareProperty", 24, 0, 23},
        {"SlitLocation", 6, 0, 5},
        {"zqDeviceType", 11, 0, 10},
        {"zqSubDeviceType", 6, 0, 5},
        {"zqUnitsType", 8, 0, 7},
        {"logLevel", 5, 0, 4},
        {"zqDataItemProperty", 25, 0, 24},
        {"zqAppendDataMode", 5, 0, 4},
        {"zqGlueDataMode", 3, 0, 2},
        {"zqSupportedFileType", 4, 0, 3},
        {"zqDataLayout", 4, 0, 3},
        {"zqOperation", 8, 0, 7},
        {"zqDataObjectDataFormat", 10, 0, 9},
        {"zqAnalysisOperation", 7, 0, 6},
        {"zqResultsProperty", 6, 0, 5},
        {"zqSaveMode", 3, 0, 2},
        {"zqSCDType", 3, -1, 1},
        {"zqCosmicRemovalMethod", 3, -1, 1},
        {"zqTriggerType", 19, -1, 17},
        {"zqTriggerEvent", 8, -1, 6},
        {"zqTriggerSignalType", 3, -1, 1},
        {"zqDeviceOperatingMode", 11, 0, 10},
        {"zqKnownControllerSpecificOperations", 10, -1, 8},
        {"zqDetectorAccumulationMode", 4, 0, 3},
        {"zqDataAxisType", 5, 0, 4},
        {"zqDeviceConfigProperty", 61, 0, 999},
        {"zqControllerType", 28, 0, 27},
        {"zqFileFormat", 3, 0, 2},
        {"zqAxisType", 11, 0, 10},
        {"zqDataOrientation", 4, 0, 3},
        {"zqMCDAcqStatus", 5, 0, 4},
        {"zqMCDChipReadOut", 8, 0, 7},
        {"zqADCType", 3, 0, 2},
        {"zqCCDDataType", 2, 0, 1},
        {"zqDeviceClass", 6, 0, 5},
        {"zqAccessoryClass", 3, 0, 2},
        {"zqAccessoryType", 7, 0, 6},
        {"zqErrDisplayMode", 4, 0, 3},
        {"zqMultiAcqState", 4, 0, 3},
        {"zqParamId", 129, 0, 137},
        {"zqStdCmdSet", 187, 0, 186},
        {"zqAuxRefMode", 4, 0, 3},
        {"zqKnownManufacturers", 10, 0, 9},
        {"zqLightSourceProperties", 3, 0, 2},
        {"OpenOrClose", 2, 0, 1},
        {"MirrorLocation", 4, 0, 3},
        {"SlitUnits", 4, 0, 33},
        {"MonoUnits", 8, 0, 15},
        {"MonoSubItemType", 12, 0, 11},
        {"zqMonoDBId", 52, 0, 52},
        {"zqSlitType", 17, 0, 16},
        {"zqMonoMoveType", 2, 0, 1},
        {"zqCommParamType", 8, 0, 7},
        {"zqAttributeType", 87, 0, 86},
        {"ZQExpDisplayAxis", 3, 0, 2},
        {"zqExpCommand", 43, 0, 42},
        {"zqExpOpParamType", 39, 0, 38},
    };
    const auto& lib = ZQSYSTEMLIBLib_Tables();
    // Pins the library's total, and the next line pins the number of rows to the same figure. A
    // new enumeration in the type library therefore fails here until both numbers and the table
    // are brought up to date.
    EXPECT_EQ(lib.enumCount, 59u);
    EXPECT_EQ(sizeof(shapes) / sizeof(shapes[0]), 59u);
    for (const auto& s : shapes) {
        const auto* e = lib.FindEnum(s.name);
        // A fatal check, because the lines below dereference e. A renamed enumeration stops the
        // test here with its name in the message.
        ASSERT_NE(e, nullptr) << s.name;
        EXPECT_EQ(e->count, s.count) << s.name;
        EXPECT_EQ(e->values[0].value, s.first) << s.name;
        // Together with the strict growth checked below, the first and last values are also the
        // smallest and largest, and no value occurs twice within an enumeration.
        EXPECT_EQ(e->values[e->count - 1].value, s.last) << s.name;
        // Values only grow in declaration order.
        for (size_t i = 1; i < e->count; ++i)
            EXPECT_LT(e->values[i - 1].value, e->values[i].value) << s.name;
    }
}

// The first test sees only counts and ends, so two members could trade names unnoticed. This one
// ties single names to numbers, mostly at the ends of an enumeration and on both sides of a gap:
// zqMonoModel24 is 24 but zqMonoModel25 is 26.
TEST(Enums, StartsGapsAndNamedValues) {
    // Holding the values as int32_t lets constants of many enumerations share one table; what
    // names the constant when a row fails.
    struct Named {
        int32_t actual;
        int32_t expected;
        const char* what;
    } named[] = {
        {zq_std_unknown_cmd, 0, "zq_std_unknown_cmd"},
        {zq_std_init, 1, "zq_std_init"},
        {zqSCDUndefined, -1, "zqSCDUndefined"},
        {zqSCDPMT, 0, "zqSCDPMT"},
        {zqControllerOpUnknown, -1, "zqControllerOpUnknown"},
        {zqControllerOpWriteLampFrequency, 8, "zqControllerOpWriteLampFrequency"},
        {zqTrigEventScanStart, 6, "zqTrigEventScanStart"},
        {zqTriggerTypeOutput9, 17, "zqTriggerTypeOutput9"},
        {zqpTotalHardwarePropertiesPlusOne, 22, "zqpTotalHardwarePropertiesPlusOne"},
        {zqpCurrentTurretPosition, 23, "zqpCurrentTurretPosition"},
        {zquDeltaWavenumbers, 9, "zquDeltaWavenumbers"},
        {zquPixels, 28, "zquPixels"},
        {zquTotalUnitsPlusOne, 29, "zquTotalUnitsPlusOne"},
        {no_slit_units, 0, "no_slit_units"},
        {millimeters, 14, "millimeters"},
        {micron, 15, "micron"},
        {bandpass, 33, "bandpass"},
        {eV, 5, "eV"},
        {STEPS, 12, "STEPS"},
        {MICRONS, 15, "MICRONS"},
        {zqMonoModel24, 24, "zqMonoModel24"},
        {zqMonoModel25, 26, "zqMonoModel25"},
        {zqMonoModel50, 51, "zqMonoModel50"},
        {zqMonoDBIdTotalPlusOne, 52, "zqMonoDBIdTotalPlusOne"},
        {zq_pid_dev_prefix_string, 119, "zq_pid_dev_prefix_string"},
        {zq_pid_component_interface_ptr, 129, "zq_pid_component_interface_ptr"},
        {zq_pid_usb_direction, 137, "zq_pid_usb_direction"},
        {zqDevConfigCCDTargetTemperature, 27, "zqDevConfigCCDTargetTemperature"},
        {zqDevConfigMinPosition, 29, "zqDevConfigMinPosition"},
        {zqDevConfigSerialNum, 50, "zqDevConfigSerialNum"},
        {zqDevConfigDevPrefix, 500, "zqDevConfigDevPrefix"},
        {zqDevConfigFitParameters, 520, "zqDevConfigFitParameters"},
        {zqDevConfigLaserLine, 552, "zqDevConfigLaserLine"},
        {zqUSB, 4, "zqUSB"},
        {zqLogNDisplay, 2, "zqLogNDisplay"},
        {zqDevOpModeLAST, 10, "zqDevOpModeLAST"},
        {ZQ_ADC_18_BIT, 2, "ZQ_ADC_18_BIT"},
        {Side_Shutter, 11, "Side_Shutter"},
    };
    // Equal numbers from different enumerations are fine here: micron and MICRONS are both 15.
    for (const auto& n : named)
        EXPECT_EQ(n.actual, n.expected) << n.what;
    // Values that are not members.
    const auto& lib = ZQSYSTEMLIBLib_Tables();
    // Searches the table by value. The name must be one that FindEnum knows, since info is used
    // without a check.
    auto has = [&](const char* e, int32_t v) {
        const auto* info = lib.FindEnum(e);
        for (size_t i = 0; i < info->count; ++i)
            if (info->values[i].value == v) return true;
        return false;
    };
    // These nine values are the whole gap in zqParamId: 138 possible values less 129 members. The
    // named rows above hold its two edges, 119 and 129.
    for (int32_t v = 120; v <= 128; ++v)
        EXPECT_FALSE(has("zqParamId", v)) << v;
    // The only gap: 52 members lie in the 53 values from 0 to 52.
    EXPECT_FALSE(has("zqMonoDBId", 25));
    // Samples only, since 61 members spread over 0 to 999 leave 939 values unused. Several sit
    // right beside a member, such as 28 between 27 and 29, or 499 just before 500, so a member
    // that slips by one is noticed.
    for (int32_t v : {28, 31, 46, 49, 51, 55, 61, 499, 518, 519, 521, 549, 553, 998})
        EXPECT_FALSE(has("zqDeviceConfigProperty", v)) << v;
    // The run from 56 to 60 lies between the absent 55 and 61, and 999 is the last member.
    for (int32_t v : {56, 57, 58, 59, 60, 999})
        EXPECT_TRUE(has("zqDeviceConfigProperty", v)) << v;
    // is_signed_v is false for an enumeration type itself, so the underlying type has to be asked.
    // The check keeps the values at signed 32 bits, the size of a VT_I4.
    static_assert(sizeof(zqStdCmdSet) == 4 && std::is_signed_v<std::underlying_type_t<zqStdCmdSet>>);
}
