// The detection and configuration of the older controllers on a simulated board: the start-up
// queries, the memory probe, the raw configuration bytes and their conversions, the writes, and
// the controllers' configuration operations.
#include <cstring>

#include "board_fixture.h"
#include "qor/com/msgbox.h"
#include "qor/sim/legacy_config_board.h"
#include "zqspectro/legacy_config.h"
#include "zqspectro/rodwick.h"
#include "zqspectro/zentor.h"

using namespace spectrotest;
using Bytes = std::vector<unsigned char>;

namespace {

// Runs a configuration operation of a controller, which raises its failures.
HRESULT Call(const std::function<HRESULT()>& f) {
    try {
        // Both ways of failing end in one HRESULT: a returned code passes through and a raised
        // ComError is turned into its code below, so tests can compare either with S_OK or E_FAIL.
        // Any other exception type is not caught here.
        return f();
    } catch (const ComError& e) {
        return e.Error();
    }
}

// Fixture that connects a real controller object to a simulated board over a pseudo-terminal. The
// version text passed to the constructor is what the board reports on connecting, and the derived
// fixtures pass another text to get another controller class.
class LegacyConfig : public ::testing::Test {
protected:
    explicit LegacyConfig(std::string version = "vTESSELIN 3.1\r")
        : board(std::make_shared<sim::LegacyConfigBoard>(std::move(version))) {}
    void SetUp() override {
        SetUpCom();
        dev = std::make_unique<sim::PtyDevice>(board);
        // The port number must lead to the pseudo-terminal before ConnectToController opens it, so
        // the device is created first and the path set second.
        io::SetSerialDevicePath(kPort, dev->Path());
        ASSERT_EQ(itf.CoCreateInstance(CLSID_ZQControllerInterface), S_OK);
        ASSERT_EQ(itf->ConnectToController(SerialParams(kPort, 0)), S_OK) << ErrorText();
        controller = static_cast<CZQControllerInterface*>(itf.p)->Controller();
        ASSERT_NE(controller, nullptr);
        // The handler captures this fixture, so the previous one is kept and put back in TearDown;
        // otherwise a later message box would call into a destroyed object.
        previous = qor::com::SetComponentMessageBoxHandler(
            [this](const std::string& text, const std::string& caption, UINT) {
                boxes.push_back(caption + "|" + text);
                // The box has already been recorded, so size() - 1 is its own index. Box n gets
                // answer n, and boxes beyond the list get the first answer: with two answers, the
                // third box has index 2, which is not below 2, and receives answers[0].
                return answers.empty() ? qor::com::IDOK
                                       : answers[boxes.size() - 1 < answers.size() ? boxes.size() - 1 : 0];
            });
        // Drops the traffic of connecting, so that the tests compare only the bytes sent by the
        // operation under test.
        dev->ClearReceived();
    }
    void TearDown() override {
        qor::com::SetComponentMessageBoxHandler(previous);
        io::SetSerialDevicePath(kPort, "");
    }
    // Each call gives an object with fresh state that talks over the controller's own connection.
    // The board keeps its state between such objects, which is why looping tests set it again for
    // each case.
    std::unique_ptr<CZQLegacyConfigHardware> Config() {
        return std::make_unique<CZQLegacyConfigHardware>(controller, controller->Comm());
    }

    static constexpr int kPort = 62;
    // Members are destroyed in reverse order: the interface goes before the device it talks to,
    // and the clock outlives both as well as the scope object that refers to it.
    os::ManualClock clock;
    os::ScopedClock scoped{clock};
    std::shared_ptr<sim::LegacyConfigBoard> board;
    std::unique_ptr<sim::PtyDevice> dev;
    CComPtr<IZQControllerInterface> itf;
    // Borrowed from the object behind itf; the fixture does not delete it.
    CZQControllerBase* controller = nullptr;
    qor::com::MessageBoxHandler previous;
    std::vector<std::string> boxes;
    std::vector<int> answers;
};

TEST_F(LegacyConfig, WaitForMainProgram) {
    // A query is one space, and at most ten are sent. In the garbage cases three fail, the two
    // restart bytes follow, then up to seven more queries: nine bad answers leave the tenth to
    // succeed, ten use up all tries and give 0. The wires with a \0 inside need an explicit
    // length, or the string would end there.
    struct Case {
        const char* what;
        char state;
        int garbage;
        long result;
        std::string wire;
    } cases[] = {
        {"main program", 'F', 0, 1, " "},
        {"boot program", 'B', 0, 1, std::string(" O2000\0 ", 8)},
        {"monitor prompt", '*', 0, 1, std::string(" \xF7\xF8O2000\0 ", 10)},
        {"garbage nine times", 'F', 9, 1, "   \xF8\xDE       "},
        {"garbage always", 'F', 10, 0, "   \xF8\xDE       "},
    };
    board->SetStateAfterReboot(0); // the restart changes nothing
    for (const auto& c : cases) {
        board->SetState(c.state);
        board->SetGarbageQueries(c.garbage);
        // The board counts restarts over its whole life, so each case compares the difference. A
        // restart is expected only once the third query has failed; the boot program and the
        // monitor prompt are left without one.
        const int reboots = board->Reboots();
        dev->ClearReceived();
        auto config = Config();
        EXPECT_EQ(config->WaitForMainProgram(), c.result) << c.what;
        EXPECT_EQ(dev->Received(), c.wire) << c.what;
        EXPECT_EQ(board->Reboots() - reboots, c.garbage >= 3 ? 1 : 0) << c.what;
    }
}

TEST_F(LegacyConfig, IdentificationAndVersionTexts) {
    // The answer is longer than the text that is kept: of the 200 characters the first 127 remain,
    // as checked below, so an overlong answer is cut and not refused.
    board->SetIdentification(std::string(200, 'A') + "\r");
    auto config = Config();
    ASSERT_EQ(config->ReadFirmwareVersion(), 1);
    EXPECT_STREQ(config->VersionText(), "vTESSELIN 3.1");
    EXPECT_EQ(config->TypeName(), "Krissel");
    EXPECT_EQ(config->IsDetected(), 1);
    ASSERT_EQ(config->ReadControllerId(), 1);
    EXPECT_EQ(std::string(config->IdentificationText()), std::string(127, 'A'));
    config->ClassifyController();
    EXPECT_EQ(config->TypeNumber(), 2);
    // One byte per read, in the order of the calls: the version first, then the identification.
    // ClassifyController sends nothing of its own.
    EXPECT_EQ(dev->Received(), "zy");
}

TEST_F(LegacyConfig, TypeNameFromTheVersionText) {
    // The first name of the table that the text contains wins.
    struct Case {
        // "CCD ZENTOR 2.0" contains two known names and yields "CCD Detector", so the order of the
        // table matters. "tesselin" in lower case stays UNKNOWN although the upper-case spelling
        // is recognised, so the search is case-sensitive.
        const char* version;
        const char* name;
        long configurable;
    } cases[] = {{"CCD ZENTOR 2.0", "CCD Detector", 0},
                 {"Rod-Wick 3.1", "ZQ/Brenic 232", 1},
                 {"HVN2 Holvane", "Holvane 2", 0},
                 {"ZENTOR 1.2", "ZENTOR", 1},
                 {"tesselin", "UNKNOWN", 0}};
    for (const auto& c : cases) {
        board->SetVersion(std::string(c.version) + "\r");
        auto config = Config();
        ASSERT_EQ(config->ReadFirmwareVersion(), 1) << c.version;
        EXPECT_EQ(config->TypeName(), c.name) << c.version;
        EXPECT_EQ(config->IsDetected(), c.configurable) << c.version;
    }
}

// 32 raw bytes of a two-motor controller in the controller's (big-endian) order.
Bytes TwoMotorBytes() {
    Bytes raw(32, 0);
    raw[0] = 7;                     // motor 0 byte
    raw[2] = 0x12, raw[3] = 0x34;   // motor 0 word 1
    raw[4] = 0x00, raw[5] = 0x64;   // motor 0 word 2
    raw[10] = 0x04, raw[11] = 0x01; // flags: bits 0 and 10
    raw[14] = 0x35;                 // first nibble field
    raw[22] = 0x81;
    raw[27] = 0xFF, raw[28] = 0xFE; // signed word -2
    raw[31] = 0xA3;
    return raw;
}

TEST_F(LegacyConfig, ReadsTheConfigurationOfATesselin) {
    // The memory probe recognises the controller by the text at this address; the request for 2004
    // shows up in the recorded bytes below.
    board->SetMemory(0x2004, "v3.1 TESSELIN");
    board->SetConfiguration(TwoMotorBytes());
    auto* tesselin = dynamic_cast<CZQTesselinCtrlr*>(controller);
    ASSERT_NE(tesselin, nullptr);
    // Set beforehand so that the check after the read can see the flag being cleared.
    controller->SetInitialized(1);
    ASSERT_EQ(Call([&] { return tesselin->ReadHardwareConfig(); }), S_OK) << ErrorText();
    // The block is 87 values of four bytes, 348 bytes in all. HardwareConfig() hands it out as
    // bytes, so it is copied into integers before the entries are compared.
    int32_t block[87];
    std::memcpy(block, tesselin->HardwareConfig(), sizeof block);
    EXPECT_EQ(block[0], 1);
    EXPECT_EQ(block[10], 1);
    EXPECT_EQ(block[1], 0);
    EXPECT_EQ(block[16], 7);
    EXPECT_EQ(block[17], 5);
    EXPECT_EQ(block[21], 0x1234);
    EXPECT_EQ(block[22], 100);
    // The bytes FF FE are widened with their sign: the entry holds -2 and not 65534.
    EXPECT_EQ(block[23], -2);
    EXPECT_EQ(block[48], 1);
    EXPECT_EQ(block[55], 1);
    EXPECT_EQ(block[58], 3);
    EXPECT_FALSE(controller->IsInitialized()); // the next initialisation restarts the board
    EXPECT_EQ(board->State(), 'F');            // back in the main program
    const std::string wire = dev->Received();
    // The restart and monitor escapes go out alone: nothing follows them from memory.
    EXPECT_NE(wire.find(std::string("BZ\xDE ", 4)), std::string::npos);
    EXPECT_NE(wire.find(std::string("R2004\0", 6)), std::string::npos);
    EXPECT_NE(wire.find("FI"), std::string::npos);
}

TEST_F(LegacyConfig, RodwickProm30IsRefused) {
    board->SetMemory(0xFF40, "v3.0  Rod-Wick");
    auto config = Config();
    // The refusal comes after the type has been determined, so ControllerType() already gives 2
    // although the read ends with kInvalidProm.
    EXPECT_EQ(config->ReadConfiguration(), CZQLegacyConfigHardware::kInvalidProm);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0],
              "Error|Version 3.0 of Rod-Wick PROM Detected.\rThis Version is Invalid!\rPlease Replace it "
              "with Version 3.1 or Later.");
    EXPECT_EQ(config->ControllerType(), 2);
    // The interface code was read, the configuration not.
    const std::string wire = dev->Received();
    EXPECT_EQ(wire.find('F'), std::string::npos);
    EXPECT_EQ(wire.back(), 'I');
}

TEST_F(LegacyConfig, NoProbeMatchReadsAsAnOldTesselin) {
    // No text is placed in the board's memory, so no probe address matches. That is not an error:
    // the read still returns kOk, and only the type 1 together with OldFirmware() tells the caller
    // that the fallback was taken.
    auto config = Config();
    EXPECT_EQ(config->ReadConfiguration(), CZQLegacyConfigHardware::kOk);
    EXPECT_EQ(config->ControllerType(), 1);
    EXPECT_EQ(config->OldFirmware(), 1);
}

TEST_F(LegacyConfig, ControllerFailuresAreNoSuccess) {
    board->SetMemory(0x2004, "v3.1 TESSELIN");
    auto* tesselin = dynamic_cast<CZQTesselinCtrlr*>(controller);
    struct Case {
        const char* what;
        std::function<void()> arrange;
    } cases[] = {
        {"access refused", [&] { board->SetAccessAnswer(1); }},
        {"silent", [&] { dev->SetFault(sim::Fault::kSilent); }},
        {"garbage", [&] { dev->SetFault(sim::Fault::kGarbage); }},
        {"dropped", [&] { dev->SetFault(sim::Fault::kDrop); }},
    };
    ASSERT_NE(tesselin, nullptr);
    for (const auto& c : cases) {
        c.arrange();
        // ConfigHardware is called through the interface object and returns its failure as an
        // HRESULT, so the Call wrapper is not needed here.
        EXPECT_TRUE(FAILED(static_cast<CZQControllerInterface*>(itf.p)->ConfigHardware())) << c.what;
        // All 348 bytes must still be zero: a failed read leaves no partly filled configuration
        // that could be taken for a real one.
        EXPECT_EQ(Bytes(tesselin->HardwareConfig(), tesselin->HardwareConfig() + 348), Bytes(348, 0))
            << c.what;
        // Each case undoes its fault so that the next one fails for its own reason: the line is
        // repaired, a dropped device is opened again, and the access answer goes back to 2.
        dev->SetFault(sim::Fault::kNone);
        if (dev->Dropped()) dev->Reopen();
        board->SetAccessAnswer(2);
    }
}

TEST(LegacyConfigLayouts, ByteSwapsPerControllerType) {
    struct Case {
        long type;
        // Offsets of the first byte of each value that changes its byte order. Type 10 differs
        // from type 4 only by three four-byte values at 33, 37 and 41; type 8 has three two-byte
        // values in that area instead.
        std::vector<int> swapped16, swapped32;
    } cases[] = {
        {1, {2, 4, 6, 8, 10, 12, 23, 25, 27, 29}, {}},
        {4, {2, 4, 10, 12, 27}, {}},
        {8, {2, 4, 10, 12, 27, 33, 35, 37}, {}},
        {10, {2, 4, 10, 12, 27}, {33, 37, 41}},
    };
    for (const auto& c : cases) {
        unsigned char raw[57], expected[57];
        // Each byte holds its own index, so a wrong or extra swap shows directly which offset
        // moved. Bytes outside the listed offsets must stay as they are.
        for (int i = 0; i < 57; ++i)
            raw[i] = expected[i] = static_cast<unsigned char>(i);
        for (int at : c.swapped16)
            std::swap(expected[at], expected[at + 1]);
        for (int at : c.swapped32) {
            // Exchanging the outer pair and then the inner pair reverses four bytes: 33 34 35 36
            // becomes 36 35 34 33.
            std::swap(expected[at], expected[at + 3]);
            std::swap(expected[at + 1], expected[at + 2]);
        }
        CZQLegacyConfigHardware::Swap(raw, c.type);
        EXPECT_EQ(Bytes(raw, raw + 57), Bytes(expected, expected + 57)) << "type " << c.type;
    }
}

TEST(LegacyConfigLayouts, InterfaceSettingLayouts) {
    // A5A5 (interface settings as characters) to 5A5A (flag word and device numbers) and back.
    unsigned char a5[32] = {};
    // The four device bytes become numbers at 14 to 17: 'A' gives 1, 'C' gives 3, while 'Z' and
    // 0x40 both give 0.
    a5[0] = 5, a5[1] = 'A', a5[6] = 'C', a5[7] = 'Z', a5[8] = 0x40, a5[9] = 0x62;
    a5[12] = a5[13] = 0xA5;
    a5[21] = 0x01;
    a5[22] = 10, a5[23] = 11, a5[24] = 3, a5[25] = 4, a5[26] = 8, a5[29] = 9, a5[30] = 9;
    unsigned char raw[32];
    std::memcpy(raw, a5, 32);
    CZQLegacyConfigHardware::ConvertA5A5To5A5A(raw, 4);
    unsigned char expected[32] = {};
    expected[0] = 5, expected[9] = 0x62, expected[21] = 0x01;
    // Together the bits make 0x07F7, so of the lowest eleven only bit 3 is clear. The word is
    // copied in the byte order of the machine, not in the controller's.
    const uint16_t flags =
        0x0001 | 0x0002 | 0x0004 | 0x0010 | 0x0400 | 0x0020 | 0x0040 | 0x0080 | 0x0100 | 0x0200;
    std::memcpy(expected + 10, &flags, 2);
    expected[12] = expected[13] = 0x5A;
    expected[14] = 1, expected[15] = 3, expected[16] = 0, expected[17] = 0;
    EXPECT_EQ(Bytes(raw, raw + 32), Bytes(expected, expected + 32));

    // Back: device characters from the numbers, option codes by byte 21.
    CZQLegacyConfigHardware::Convert5A5AToA5A5(raw);
    unsigned char back[32];
    // The way back does not restore the original. The flag word and the device numbers stay where
    // they are, the 'Z' at byte 7 returns as 0, and bytes 24 and 25 come back as 5 and 6 where the
    // input had 3 and 4.
    std::memcpy(back, expected, 32);
    back[1] = 0x41, back[6] = 0x43, back[7] = 0, back[8] = 0x40;
    back[12] = back[13] = 0xA5;
    back[22] = 10, back[23] = 11, back[24] = 5, back[25] = 6, back[26] = 8;
    EXPECT_EQ(Bytes(raw, raw + 32), Bytes(back, back + 32));

    // An interface type without these settings: marker and byte 21 cleared.
    std::memcpy(raw, a5, 32);
    CZQLegacyConfigHardware::ConvertA5A5To5A5A(raw, 2);
    EXPECT_EQ(raw[12], 0);
    EXPECT_EQ(raw[13], 0);
    EXPECT_EQ(raw[21], 0);
    EXPECT_EQ(raw[0], 5);
}

TEST(LegacyConfigBlock, CopiesOnlyWholeBlocks) {
    // Works without a controller, since this test only stores and copies values and never touches
    // the line.
    CZQLegacyConfigHardware config(nullptr, CZQControllerComm());
    int32_t block[87];
    for (int i = 0; i < 87; ++i)
        block[i] = i * 3;
    const int32_t ints[3] = {1, 2, 3};
    const float floats[3] = {1.5f, 2.5f, 3.5f};
    config.SetConfiguration(block, ints, floats);
    int32_t out[87];
    // A fill pattern that the block does not contain: after the request for 347 bytes, one short
    // of the block, it must still be there, so nothing is copied in part.
    std::memset(out, 0x55, sizeof out);
    config.GetConfiguration(out, 347);
    EXPECT_EQ(out[0], 0x55555555);
    config.GetConfiguration(out, 348);
    EXPECT_EQ(out[86], 258);
    EXPECT_EQ(config.MotorWord(1, 2), block[46]);
    // Motor words lie 24 entries apart: word 2 is entry 22 for motor 0 and 46 for motor 1. Motor
    // 2, word 1 would be entry 69, which holds 207, so the 0 shows that a motor number out of
    // range is refused.
    EXPECT_EQ(config.MotorWord(2, 1), 0);
    float f[3] = {};
    config.GetFloatValues(f, 12);
    EXPECT_EQ(f[2], 3.5f);
}

// 57 raw bytes of a Zentor with PROM 2 in the controller's order.
Bytes ZentorBytes() {
    Bytes raw(57, 0);
    raw[10] = 0x02, raw[11] = 0x00; // motor 0 flag bit 9
    raw[12] = 0x5A, raw[13] = 0x5A;
    // Stores the highest byte first: 12345678 is 0x00BC614E and goes in as 00 BC 61 4E.
    auto be32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            raw[static_cast<size_t>(at + i)] = static_cast<unsigned char>(v >> (24 - 8 * i));
    };
    be32(33, 12345678u);                        // above the limit
    be32(37, static_cast<uint32_t>(-20000000)); // below it
    be32(41, 500u);
    for (int i = 45; i < 49; ++i)
        raw[static_cast<size_t>(i)] = 0xFF; // an erased float
    // The float is copied in the machine's own order, because the swap for type 10 leaves the
    // bytes from 45 on alone.
    const float f = 1.5f;
    std::memcpy(&raw[49], &f, 4);
    return raw;
}

class ZentorConfig : public LegacyConfig {
protected:
    ZentorConfig() : LegacyConfig("vZENTOR 2.0\r") {}
};

TEST_F(ZentorConfig, IdentifiesReadsAndWrites) {
    board->SetMemory(0xFF40, "v2.0   ZENTOR");
    board->SetConfiguration(ZentorBytes());
    auto* zentor = dynamic_cast<CZQZentorCtrlr*>(controller);
    ASSERT_NE(zentor, nullptr);
    ASSERT_EQ(Call([&] { return zentor->IdentifyHardware(); }), S_OK) << ErrorText();
    EXPECT_EQ(zentor->LegacyConfig()->ControllerType(), 10);
    EXPECT_EQ(zentor->LegacyConfig()->TypeNumber(), 8);
    // Values are limited to seven digits on either side when they are read: 12345678 becomes
    // 9999999, -20000000 becomes -9999999, and 500 passes unchanged.
    EXPECT_EQ(zentor->ConfigValuesB()[0], 9999999);
    EXPECT_EQ(zentor->ConfigValuesB()[1], -9999999);
    EXPECT_EQ(zentor->ConfigValuesB()[2], 500);
    EXPECT_EQ(zentor->ConfigValuesA()[0], 0.0f);
    EXPECT_EQ(zentor->ConfigValuesA()[1], 1.5f);
    EXPECT_EQ(zentor->ConfigBlock()[83], 1);

    // Written back in the controller's order, the values as read (limited), then stored.
    ASSERT_EQ(Call([&] { return zentor->WriteHardwareConfig(); }), S_OK) << ErrorText();
    EXPECT_TRUE(board->Stored());
    EXPECT_EQ(board->Writes().size(), 57u);
    // Starts from the bytes that were read and lists only the differences, so each byte not named
    // below must survive the round trip through the block.
    Bytes expected = ZentorBytes();
    const unsigned char limit[4] = {0x00, 0x98, 0x96, 0x7F}; // 9999999
    std::copy(limit, limit + 4, expected.begin() + 33);
    const unsigned char lower[4] = {0xFF, 0x67, 0x69, 0x81}; // -9999999
    std::copy(lower, lower + 4, expected.begin() + 37);
    std::fill(expected.begin() + 45, expected.begin() + 49, 0); // the erased float as 0
    expected[5] = 1;                                            // word from the second float (1.5)
    expected[21] = 0x02;                                        // first code 2 of the written options
    expected[32] = 1;                                           // the copy of flag bit 9
    EXPECT_EQ(board->Configuration(), expected);
    // The held value is 600 after the write, while the board received 0 for the same float; the
    // two are not the same at this point.
    EXPECT_EQ(zentor->ConfigValuesA()[0], 600.0f);

    // A refused byte: nothing is stored.
    board->RefuseByte(3);
    EXPECT_EQ(Call([&] { return zentor->WriteHardwareConfig(); }), E_FAIL);
    // The count goes on from the 57 bytes of the first write. Bytes 0 to 3 are sent, and writing
    // stops at the refused one.
    EXPECT_EQ(board->Writes().size(), 57u + 4u);
    EXPECT_EQ(board->Configuration(), expected);
}

class RodwickConfig : public LegacyConfig {
protected:
    RodwickConfig() : LegacyConfig("vRODWICK Rod-Wick 3.1\r") {}
};

TEST_F(RodwickConfig, EnhancedInterfaceInExtendedMode) {
    board->SetMemory(0xFF40, "v3.1  Rod-Wick");
    Bytes raw(32, 0);
    raw[0] = 13;                    // interface code; a setting value below 22
    raw[1] = 'B';                   // device 2 on the first address
    raw[2] = 0x01, raw[3] = 0x02;   // word 1 of motor 0
    raw[12] = 0xA5, raw[13] = 0xA5; // interface settings as characters
    // 0x89 has bits 7, 3 and 0 set; each of them supplies one of the three 1s expected in entries
    // 75 to 77.
    raw[21] = 0x89;                 // codes 1 and 1, flag
    raw[22] = 9;
    board->SetConfiguration(raw);
    // Used up in the order in which the boxes appear, so the test also depends on exactly two
    // questions being asked, which is checked before their texts.
    answers = {qor::com::IDNO, qor::com::IDNO}; // not a spectrometer; extended mode
    auto* rodwick = dynamic_cast<CZQRodwickCtrlr*>(controller);
    ASSERT_NE(rodwick, nullptr);
    ASSERT_EQ(Call([&] { return rodwick->ReadHardwareConfig(); }), S_OK) << ErrorText();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], "Enhanced ZQ/Brenic Interface|Detected Interface is Configured for a "
                        "Spectrometer.\rIs this correct?");
    int32_t block[87];
    std::memcpy(block, rodwick->HardwareConfig(), sizeof block);
    // Read as a two-motor board of type 4: interface settings 59-74 from the A5A5 layout.
    EXPECT_EQ(block[21], 0x0102);
    EXPECT_EQ(block[59], 13);
    EXPECT_EQ(block[60], 'B');
    EXPECT_EQ(block[68], 9);
    EXPECT_EQ(block[75], 1);
    EXPECT_EQ(block[76], 1);
    EXPECT_EQ(block[77], 1);
}

} // namespace
