// The second-generation Z-command CCD controller on a simulated controller: its command lines,
// data size and stream count replies, temperatures, table sets and their download.
#include <locale>

#include "q57_support.h"
#include "zqhw/trace.h"

using namespace ccdctl;
using namespace zqhw;

namespace {

// Commands run through the link against scripted replies, and both ends are checked: the HRESULT
// with its output list, and the exact lines the simulator received. Wire and ClearLines empty the
// line record, so what a later check sees depends on where they are called. Refusals are mostly
// checked by what did not happen as well, such as no line sent or the old state kept. Bytes that
// follow a command line arrive on the simulator's side a little later, so those checks poll in
// real time instead of on the manual clock.
TEST(Q57, CommandsPutTheirLinesOnTheWire) {
    qor::os::ManualClock clock;
    qor::os::ScopedClock scoped{clock};
    Q57Rig rig("2.9");
    SetChannel(rig.device, 2);
    auto exposure = [](long device, double ms) {
        return List({{zq_pid_device_number, CComVariant(device)},
                     {zq_pid_integration_time, CComVariant(ms)},
                     {zq_pid_units_default, CComVariant(long(zquMilliseconds))}});
    };
    // The second pass runs under a global locale with a decimal comma. Formatted through it,
    // 233.15 would become 233,15, and the comma is also what separates the fields of a line.
    for (bool comma : {false, true}) {
        // A default-built locale is a copy of the current global one, which is what the end of the
        // pass puts back.
        std::locale old;
        if (comma) old = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
        ASSERT_EQ(rig.link->Run(zq_std_detector_set_exposure_time, exposure(2, 100)), S_OK) << ErrorText();
        EXPECT_EQ(rig.Wire(), (std::vector<std::string>{"Z301,2,100"}));
        EXPECT_EQ(rig.ctrl->SmartScan().exposureTime, 100.0);
        ASSERT_EQ(rig.link->Run(zq_std_detector_set_temperature_set_point,
                                List({{zq_pid_device_number, CComVariant(2L)},
                                      {zq_pid_temperature, CComVariant(-40.0)}})),
                  S_OK);
        // The set point goes out in kelvin: -40 + 273.15 = 233.15.
        EXPECT_EQ(rig.Wire(), (std::vector<std::string>{"Z507,2,233.15"}));
        ASSERT_EQ(rig.link->Run(zq_std_mcd_define_area, List({{zq_pid_ccd_area_number, CComVariant(1L)},
                                                              {zq_pid_ccd_area_x_origin, CComVariant(1L)},
                                                              {zq_pid_ccd_area_y_origin, CComVariant(1L)},
                                                              {zq_pid_ccd_area_x_size, CComVariant(1024L)},
                                                              {zq_pid_ccd_area_y_size, CComVariant(256L)},
                                                              {zq_pid_ccd_area_x_bin, CComVariant(1L)},
                                                              {zq_pid_ccd_area_y_bin, CComVariant(256L)}})),
                  S_OK);
        // The area number and both origins count from 1 in the parameters and from 0 on the wire,
        // so each 1 becomes 0. Sizes and bins go out unchanged.
        EXPECT_EQ(rig.Wire(), (std::vector<std::string>{"Z326,0,0,0,0,1024,256,1,256"}));
        if (comma) std::locale::global(old);
    }
    // Without a converter nothing goes out.
    SetHasConverter(rig.device, false);
    EXPECT_EQ(rig.link->Run(zq_std_detector_set_temperature_set_point,
                            List({{zq_pid_temperature, CComVariant(-40.0)}})),
              E_POINTER);
    EXPECT_NE(ErrorText().find("Converter NULL"), std::string::npos);
    EXPECT_EQ(rig.link->Run(zq_std_detector_set_exposure_time, exposure(2, 100)), E_POINTER);
    // Covers both refused commands, since the record was last emptied at the end of the loop.
    EXPECT_TRUE(rig.Wire().empty());
}

TEST(Q57, SingleChannelCommandsNeedFirmware23) {
    qor::os::ManualClock clock;
    qor::os::ScopedClock scoped{clock};
    auto in = List({{zq_pid_device_number, CComVariant(5L)},
                    {zq_pid_integration_time, CComVariant(100.0)},
                    {zq_pid_units_default, CComVariant(long(zquMilliseconds))}});
    {
        // Scoped so that the older controller is gone before the second rig is built.
        Q57Rig old("2.2");
        EXPECT_EQ(old.link->Run(zq_std_detector_set_exposure_time, in), E_POINTER);
        EXPECT_TRUE(old.Wire().empty());
    }
    Q57Rig rig("2.3", 46);
    // The single-channel detector has no converter of its own type here: refused too.
    EXPECT_EQ(rig.link->Run(zq_std_detector_set_exposure_time, in), E_POINTER);
    // The gain request for the same device does go out on 2.3, with the device number in its line,
    // so the refusal above is about the converter and not the firmware.
    EXPECT_EQ(rig.link->Run(zq_std_detector_read_gain, List({{zq_pid_device_number, CComVariant(5L)}})),
              S_OK);
    EXPECT_EQ(rig.Wire(), (std::vector<std::string>{"Z563,5"}));
}

// With the shutter flag false, the controller is told a count of 1 just for that start. The series
// count of 10 stays stored, and the next start with the flag true sends it again.
TEST(Q57, ADarkStartOfASeriesIsASingleAcquisition) {
    qor::os::ManualClock clock;
    qor::os::ScopedClock scoped{clock};
    Q57Rig rig("2.9");
    ASSERT_EQ(
        rig.link->Run(zq_std_detector_set_multiacq_count, List({{zq_pid_parameter_value, CComVariant(10L)}})),
        S_OK);
    EXPECT_EQ(rig.sim->LinesOf("Z519"), (std::vector<std::string>{"Z519,0,10"}));
    // Removes the Z519 line of the set-up, so the next check sees only what the start sent.
    rig.Wire();
    ASSERT_EQ(rig.link->Run(zq_std_detector_start, List({{zq_pid_shutter_flag, CComVariant(false)}})), S_OK);
    EXPECT_EQ(rig.sim->LinesOf("Z519"), (std::vector<std::string>{"Z519,0,1"}));
    EXPECT_EQ(rig.sim->LinesOf("Z311"), (std::vector<std::string>{"Z311,0,0"}));
    auto lines = rig.sim->Lines();
    // The count has to reach the controller before the start does, or the dark start would still
    // run as a series of 10. A missing line would be found at the end of the list, but the two
    // checks above have shown that both are there.
    EXPECT_LT(std::find(lines.begin(), lines.end(), "Z519,0,1"),
              std::find(lines.begin(), lines.end(), "Z311,0,0"));
    EXPECT_EQ(rig.ctrl->SmartScan().acqCount, 10);
    rig.Wire();
    ASSERT_EQ(rig.link->Run(zq_std_detector_start, List({{zq_pid_shutter_flag, CComVariant(true)}})), S_OK);
    EXPECT_EQ(rig.sim->LinesOf("Z519"), (std::vector<std::string>{"Z519,0,10"}));
    EXPECT_EQ(rig.sim->LinesOf("Z311"), (std::vector<std::string>{"Z311,0,1"}));
}

// The reply's first two fields come back in the output list, and the third is kept as the bytes
// per point.
TEST(Q57, DataSizeAndStreamCountFollowTheReplies) {
    qor::os::ManualClock clock;
    qor::os::ScopedClock scoped{clock};
    Q57Rig rig("2.9");
    rig.sim->SetReply("Z427", "8192,1024,4");
    auto out = NewList();
    ASSERT_EQ(rig.link->Run(zq_std_detector_get_data_size, nullptr, out), S_OK);
    EXPECT_EQ(ParamLong(out, zq_pid_ccd_data_buf_size), 8192);
    EXPECT_EQ(ParamLong(out, zq_pid_ccd_total_data_points_plus1), 1024);
    // A point size of 0 gives no point count: refused, the old size stays.
    rig.sim->SetReply("Z427", "100,7,0");
    EXPECT_EQ(rig.link->Run(zq_std_detector_get_data_size, nullptr), E_FAIL);
    EXPECT_EQ(rig.ctrl->BytesPerPoint(), 4);
    rig.sim->SetReply("Z427", "8192,1024,4");
    // The controller's answer wins over the request: 100 asked and 50 answered stores 50. An
    // answer of 0 is no count, so the requested 7 is kept.
    struct Case {
        long requested;
        const char* reply;
        long count;
    } cases[] = {{100, "50", 50}, {7, "0", 7}, {3, "3", 3}};
    for (auto c : cases) {
        rig.sim->SetReply("Z519", c.reply);
        auto answer = NewList();
        ASSERT_EQ(rig.link->Run(zq_std_detector_set_multiacq_count,
                                List({{zq_pid_parameter_value, CComVariant(c.requested)}}), answer),
                  S_OK);
        EXPECT_EQ(rig.ctrl->SmartScan().acqCount, c.count) << c.reply;
    }
}

// The stream count sizes the read-out and a data object per acquisition and area: a count past
// the series limit, from the caller or from the controller's reply, is refused before it is used.
TEST(Q57, StreamCountsPastTheSeriesLimitAreRefused) {
    qor::os::ManualClock clock;
    qor::os::ScopedClock scoped{clock};
    Q57Rig rig("2.9");
    rig.sim->SetReply("Z427", "8192,1024,4");
    rig.sim->SetReply("Z519", "10");
    ASSERT_EQ(
        rig.link->Run(zq_std_detector_set_multiacq_count, List({{zq_pid_parameter_value, CComVariant(10L)}})),
        S_OK);
    // The cases share one rig and run in order, starting from the stored count of 10. A refused
    // request leaves that count and sends nothing. A refused reply comes after the request was
    // stored and sent, so asking for 20 and hearing one billion fails but leaves 20.
    struct Case {
        const char* what;
        long requested;
        const char* reply;
        HRESULT hr;
        const char* error;
        long count;
        std::vector<std::string> sent;
    } cases[] = {
        {"asked for one past the limit",
         65536,
         "65536",
         E_INVALIDARG,
         "Acquisition count out of range",
         10,
         {}},
        {"asked for two billion", 2000000000, "5", E_INVALIDARG, "Acquisition count out of range", 10, {}},
        {"answered one billion", 20, "1000000000", E_FAIL, "Invalid stream count reply", 20, {"Z519,0,20"}},
        {"answered a negative count", 30, "-5", E_FAIL, "Invalid stream count reply", 30, {"Z519,0,30"}},
        {"the limit", 65535, "65535", S_OK, "", 65535, {"Z519,0,65535"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Empties the record so that the lines compared below belong to this case alone.
        rig.Wire();
        rig.sim->SetReply("Z519", c.reply);
        EXPECT_EQ(rig.link->Run(zq_std_detector_set_multiacq_count,
                                List({{zq_pid_parameter_value, CComVariant(c.requested)}})),
                  c.hr);
        // An empty text marks the case that succeeds, which has no error to look for.
        if (*c.error) {
            EXPECT_NE(ErrorText().find(c.error), std::string::npos) << ErrorText();
        }
        EXPECT_EQ(rig.sim->LinesOf("Z519"), c.sent);
        EXPECT_EQ(rig.ctrl->SmartScan().acqCount, c.count);
    }
}

TEST(Q57, RepliesWithoutUsableNumbersAreRefused) {
    qor::os::ManualClock clock;
    qor::os::ScopedClock scoped{clock};
    Q57Rig rig("2.9");
    rig.sim->SetReply("Z427", "8192,1024,4");
    // A good reply first, so that there is a known point size of 4 for the refused replies to
    // leave alone.
    ASSERT_EQ(rig.link->Run(zq_std_detector_get_data_size, nullptr), S_OK);
    // The bad values take each of the three positions in turn. Text such as nan or inf can parse
    // as a floating-point number, and 1e300 is finite but far outside any integer type, so the
    // check has to come before the conversion.
    for (const char* reply : {"8192,nan,4", "nan,1024,4", "8192,1024,nan", "8192,inf,2", "8192,1024,1e300"}) {
        rig.sim->SetReply("Z427", reply);
        EXPECT_EQ(rig.link->Run(zq_std_detector_get_data_size, nullptr), E_FAIL) << reply;
        EXPECT_EQ(rig.ctrl->BytesPerPoint(), 4) << reply;
    }
    for (const char* reply : {"nan", "-inf", "1e30"}) {
        rig.sim->SetReply("Z352", reply);
        EXPECT_EQ(rig.link->Run(zq_std_detector_select_adc, List({{zq_pid_detector_adc, CComVariant(0L)}})),
                  E_FAIL)
            << reply;
    }
}

TEST(Q57, TemperaturesInTheDeviceUnits) {
    qor::os::ManualClock clock;
    qor::os::ScopedClock scoped{clock};
    Q57Rig rig("2.9");
    rig.sim->kelvin = 233;
    auto out = NewList();
    ASSERT_EQ(rig.link->Run(zq_std_detector_read_current_temperature, nullptr, out), S_OK);
    // 233 - 273.15 = -40.15; the tolerance only allows for rounding in the subtraction.
    EXPECT_NEAR(ParamDouble(out, zq_pid_temperature), -40.15, 1e-9);
    EXPECT_EQ(rig.Wire(), (std::vector<std::string>{"Z408,0"}));
}

TEST(Q57, ListsAndI2c) {
    qor::os::ManualClock clock;
    qor::os::ScopedClock scoped{clock};
    Q57Rig rig("2.9");
    // A list entry is a token, a short and a long description, split at the commas.
    rig.sim->QueueReplies("Z511", {"1,16 Bit,16 Bit ADC at 1 MHz"});
    auto out = NewList();
    ASSERT_EQ(rig.link->Run(zq_std_mcd_get_first_available_adc, nullptr, out), S_OK);
    EXPECT_EQ(ParamLong(out, zq_pid_value_token), 1);
    EXPECT_EQ(ParamText(out, zq_pid_short_description), "16 Bit");
    EXPECT_EQ(ParamText(out, zq_pid_long_description), "16 Bit ADC at 1 MHz");
    // Here the third field is a number, the parameter's value, and not a long description.
    rig.sim->QueueReplies("Z701", {"7,Gain Offset,120"});
    ASSERT_EQ(rig.link->Run(zq_std_get_first_controller_specific_parameter, nullptr, out), S_OK);
    EXPECT_EQ(ParamLong(out, zq_pid_value_token), 7);
    EXPECT_EQ(ParamText(out, zq_pid_short_description), "Gain Offset");
    EXPECT_EQ(ParamLong(out, zq_pid_parameter_value), 120);
    // Gains end with the controller's end of list.
    ASSERT_EQ(rig.link->Run(zq_std_detector_get_first_available_gain, nullptr, out), S_OK);
    // The end of a list is a successful answer with token -1, so a caller has to look at the token
    // and not at the HRESULT.
    EXPECT_EQ(ParamLong(out, zq_pid_value_token), -1);
    EXPECT_EQ(ParamText(out, zq_pid_short_description), "End Of List");
    // I2C writes never send more than the data holds.
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, 3);
    uint8_t* p = nullptr;
    SafeArrayAccessData(psa, reinterpret_cast<void**>(&p));
    p[0] = 1, p[1] = 2, p[2] = 3;
    // Ends the access that locked the array; a locked array cannot be destroyed.
    SafeArrayUnaccessData(psa);
    CComVariant data;
    data.vt = VT_ARRAY | VT_UI1;
    // The variant owns the array from here on and destroys it, so the test must not do so itself.
    data.parray = psa;
    rig.Wire();
    // A length of 4 is more than the 3 bytes held, so it is refused before a line goes out. The
    // length of 2 below is allowed and sends just the first two bytes.
    EXPECT_EQ(rig.link->Run(zq_std_i2c_write,
                            List({{zq_pid_binary_data, data}, {zq_pid_binary_data_length, CComVariant(4L)}})),
              E_INVALIDARG);
    EXPECT_TRUE(rig.Wire().empty());
    ASSERT_EQ(rig.link->Run(zq_std_i2c_write,
                            List({{zq_pid_binary_data, data}, {zq_pid_binary_data_length, CComVariant(2L)}})),
              S_OK);
    EXPECT_EQ(rig.Wire(), (std::vector<std::string>{"Z547,0,2"}));
    // The bytes follow the line and are taken in on the simulator's side, so this waits in real
    // time, at most 200 * 5 ms = 1 s.
    for (int i = 0; i < 200 && rig.sim->I2cWritten().size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(rig.sim->I2cWritten(), std::string("\x01\x02", 2));
}

TEST(Q57, TableSetsFollowTheFirmware) {
    qor::os::ManualClock clock;
    qor::os::ScopedClock scoped{clock};
    BoxRecorder boxes;
    {
        Q57Rig rig("2.9");
        rig.folder.WriteQ57Sets({1, 2, 3, 4, 5, 6, 7});
        // Sets 6 and 7 are present but add nothing on 2.9: the list holds the same 60 files that
        // sets 1 to 5 give alone.
        EXPECT_EQ(rig.ctrl->FillTableFileList(), 1);
        EXPECT_EQ(rig.ctrl->TableFiles().size(), 60u);
    }
    Q57Rig rig("3.0", 46);
    rig.folder.WriteQ57Sets({1, 2, 3, 4, 5, 7});
    // On 3.0 a missing set 6 is no error and brings up no box; set 7 without it adds nothing.
    EXPECT_EQ(rig.ctrl->FillTableFileList(), 1);
    EXPECT_EQ(rig.ctrl->TableFiles().size(), 60u);
    EXPECT_TRUE(boxes.Boxes().empty());
    rig.folder.WriteQ57Sets({6});
    EXPECT_EQ(rig.ctrl->FillTableFileList(), 1);
    // Set 6 brings 24 more files, 60 + 24 = 84.
    EXPECT_EQ(rig.ctrl->TableFiles().size(), 84u);
    rig.folder.Remove("serc0003.tab");
    // One missing file drops the whole group of 60 and makes the result 0, while the 24 files of
    // the other group stay listed.
    EXPECT_EQ(rig.ctrl->FillTableFileList(), 0);
    EXPECT_EQ(rig.ctrl->TableFiles().size(), 24u);
    // Stops the test here unless there is exactly one box, because the lines below index it.
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].first, "Couldn't Find Table Files ADC2-1Mhz - file name[" +
                                          rig.folder.WindowsPath() + "serc0003.tab]");
    EXPECT_EQ(boxes.Boxes()[0].second, "Table File Error");
}

TEST(Q57, TableFilesAreDownloadedValueByValue) {
    qor::os::ManualClock clock;
    qor::os::ScopedClock scoped{clock};
    Q57Rig rig("2.9");
    rig.folder.WriteQ57Sets({1, 2, 3, 4, 5});
    // 1024 values of 4 bytes with the top bit set, so a signed conversion or a lost high byte
    // would show.
    std::vector<uint32_t> big(1024);
    for (uint32_t i = 0; i < 1024; ++i)
        big[i] = 0xA0000000u + i * 3;
    rig.folder.WriteTable("serc0001.tab", big);
    // The first line is a count in hexadecimal, 0x400 = 1024, but only one value follows, so this
    // file is skipped.
    rig.folder.Write("part0001.tab", "400\r\n00000001\r\n");
    rig.folder.Write("sert0001.tab", "7FFFFFFF\r\n00000001\r\n"); // a count no table can have
    ASSERT_EQ(rig.ctrl->FillTableFileList(), 1);
    std::vector<std::string> trace;
    zqhw::SetTraceSink([&](const std::string& line) { trace.push_back(line); });
    // Skipped files do not make the download fail; they show only in the trace.
    EXPECT_EQ(rig.ctrl->LoadTables(), S_OK);
    // The sink writes into the local vector, so it has to be taken out before that goes.
    zqhw::SetTraceSink(nullptr);
    EXPECT_NE(std::find(trace.begin(), trace.end(), "Table File Error!\n"), trace.end());
    auto lines = rig.sim->LinesOf("Z440");
    // 60 listed files less the two damaged ones.
    ASSERT_EQ(lines.size(), 58u);
    EXPECT_EQ(lines[0], "Z440,0,0,1024");
    EXPECT_EQ(lines[1], "Z440,0,1,4"); // the file after the skipped ones takes the next index
    // The table bytes come in after their lines, so this waits in real time, at most 400 * 5 ms =
    // 2 s.
    for (int i = 0; i < 400 && rig.sim->Tables().size() < 58; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto tables = rig.sim->Tables();
    // Each value is sent with its lowest byte first: 0xA0000003 becomes 03 00 00 A0.
    std::string want;
    for (uint32_t v : big)
        for (int k = 0; k < 4; ++k)
            want.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
    EXPECT_EQ(tables[0], want);
    // A head without timing tables gets none.
    rig.sim->ClearLines();
    // The last field but one, 9, becomes the head type. ReadChipInfo has to take it in before
    // LoadTables, which then succeeds without sending a table.
    rig.sim->SetReply("Z310", "2,1024,256,4,4,2,2,3,-90,20,10,100000,1,4,26,26,260,1032,9,0");
    ASSERT_EQ(rig.ctrl->ReadChipInfo(), S_OK);
    EXPECT_EQ(rig.ctrl->HeadType(), 9);
    rig.sim->ClearLines();
    EXPECT_EQ(rig.ctrl->LoadTables(), S_OK);
    EXPECT_TRUE(rig.sim->LinesOf("Z440").empty());
}

TEST(Q57, InitialisationReadsChipAdcsAndTriggers) {
    qor::os::ManualClock clock;
    qor::os::ScopedClock scoped{clock};
    Q57Rig rig("2.9");
    rig.folder.WriteQ57Sets({1, 2, 3, 4, 5});
    rig.folder.WriteCcdLoad({1, 1024, 256});
    // This target goes out as it stands, 203, unlike the set point given by command, which is
    // converted first.
    SetConfigProperty(rig.device, zqDevConfigCCDTargetTemperature, CComVariant(203L));
    rig.sim->SetReply("Z515", "2");
    // Each entry is a token and a name. The index is the place in the list and the token is the
    // controller's own number, so the second ADC has index 1 and token 5.
    rig.sim->QueueReplies("Z513", {"0,ADC1", "5,Fast"});
    rig.sim->QueueReplies("Z514", {"-1,End", "-1,End"});
    // These entries are read during initialisation; the output trigger request further down is
    // answered from them.
    rig.sim->QueueReplies("Z531", {"9,CCD Out 1"});
    rig.sim->QueueReplies("Z533", {"6,Scan Start"});
    rig.sim->QueueReplies("Z535", {"0,TTL High"});
    ASSERT_EQ(rig.link->Run(zq_std_init, List({{zq_pid_device_number, CComVariant(0L)}})), S_OK)
        << ErrorText();
    auto& adcs = rig.ctrl->AdcList();
    ASSERT_EQ(adcs.size(), 2u);
    EXPECT_EQ(adcs[0].index, 0);
    EXPECT_EQ(adcs[0].token, 0);
    EXPECT_TRUE(adcs[0].name == u"ADC1");
    EXPECT_EQ(adcs[1].index, 1);
    EXPECT_EQ(adcs[1].token, 5);
    EXPECT_TRUE(adcs[1].name == u"Fast");
    EXPECT_EQ(rig.sim->LinesOf("Z440").size(), 60u);
    EXPECT_EQ(rig.sim->LinesOf("Z507"), (std::vector<std::string>{"Z507,0,203"}));
    EXPECT_TRUE(rig.ctrl->OutputTriggersLocal());
    // Output triggers are answered locally from then on; input triggers still ask the controller.
    rig.sim->ClearLines();
    auto out = NewList();
    ASSERT_EQ(rig.link->Run(zq_std_get_first_supported_output_trigger, nullptr, out), S_OK);
    EXPECT_EQ(ParamLong(out, zq_pid_trig_address_token), 9);
    EXPECT_EQ(ParamText(out, zq_pid_trig_address_string), "CCD Out 1");
    ASSERT_EQ(rig.link->Run(zq_std_get_first_supported_input_trigger, nullptr, out), S_OK);
    // The single line belongs to the input trigger request, which shows that the output trigger
    // request before it sent nothing.
    EXPECT_EQ(rig.Wire(), (std::vector<std::string>{"Z522"}));
}

} // namespace
