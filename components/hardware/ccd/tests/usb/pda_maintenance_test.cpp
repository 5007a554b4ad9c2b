// Maintenance operations of the line-scan board: table files, DACs, EEPROM programming, the
// memory and FPGA tests, the serial port.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "qor/os/clock.h"
#include "qor/os/text.h"
#include "support.h"
#include "usb_support.h"
#include "usbboards_sim.h"
#include "zqhw/ccd/pda_ctrlr.h"

namespace {

using qor::io::usb::SimTransfer;
using qor::sim::usbboards::LineScanBoard;

// Records the status lines the controller reports.
class StatusRecorder : public CZQUSBPDACtrlr {
public:
    using CZQUSBPDACtrlr::CZQUSBPDACtrlr;
    // Stands in for the base class's report and keeps the text; a null text is stored as an empty
    // line, so the number of lines still matches the number of calls.
    HRESULT ReportTestStatus(const char* text, long) override {
        lines.emplace_back(text ? text : "");
        return S_OK;
    }
    std::vector<std::string> lines;
};

// Fixture with a line-scan board and a controller that is a StatusRecorder, so that a test can
// check both the USB traffic and the status lines. The clock members come first: the manual clock
// is in place before the bus and the controller exist and is removed after they are gone.
class LineScanMaintenance : public ::testing::Test {
protected:
    void SetUp() override {
        // Called on the class, not on an object, so what it resets would otherwise carry over from
        // the test before.
        CZQUSBFirmwareLoader::ResetLastImage();
        board = std::make_unique<LineScanBoard>(bus, 0);
        // The factory replaces the controller that would be made for product 5 with the recording
        // one; Ctrl depends on this for its cast.
        ctl = std::make_unique<usbcam::UsbController>(
            5, [](const CZQControllerComm* c) { return new StatusRecorder(c); });
        ASSERT_EQ(ctl->connectResult, S_OK) << ccdctl::ErrorText();
        // Leaves out the traffic of the connection, so that the tests can count their own requests
        // exactly.
        bus.driver().ClearTransfers();
    }
    // The hook is shared by the class and may refer to local variables of a test, so it must not
    // outlive that test.
    void TearDown() override { CZQUSBPDACtrlr::SetFileDialogHook({}); }
    StatusRecorder* Ctrl() { return dynamic_cast<StatusRecorder*>(ctl->Controller()); }
    std::vector<SimTransfer> B2() {
        std::vector<SimTransfer> v;
        for (const auto& t : usbcam::Vendor(bus.driver().Transfers(), 0xB2))
            v.push_back(t);
        return v;
    }
    // Uses the same file name on each call, so a second table replaces the first.
    std::string Table(const std::string& text) {
        folder.Write("table.txt", text);
        return (folder.Path() / "table.txt").string();
    }

    qor::os::ManualClock clock;
    qor::os::ScopedClock scoped{clock};
    qor::sim::UsbBus bus;
    std::unique_ptr<LineScanBoard> board;
    std::unique_ptr<usbcam::UsbController> ctl;
    ccdctl::SupportFolder folder;
};

TEST_F(LineScanMaintenance, HexTokens) {
    // Reading stops at the first character that is no hex digit, so "0x40" gives 0 and "1F2G"
    // gives 0x1F2. Of a longer number the low 16 bits remain: "12345" becomes 0x2345.
    struct {
        const char* text;
        uint16_t value;
    } cases[] = {{"4A", 0x4A},      {"4a", 0x4A}, {"0x40", 0}, {"1F2G", 0x1F2},
                 {"12345", 0x2345}, {"", 0},      {"zz", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(Ctrl()->ParseHex16(c.text), c.value) << c.text;
}

TEST_F(LineScanMaintenance, TableLines) {
    // The sub-command number is decimal, the data bytes are hex in either case, and the form of
    // the value depends on the sub-command: 4A after 10 is hex, 300 after 15 is decimal. A line
    // can hold several commands.
    const std::string path = Table("// a note about the table\n"
                                   "//\n"
                                   "S 10 4A 4a\n"
                                   "S 3 S 5 0x40 2 AA bb\n"
                                   "s 15 300\n"
                                   "VR 178 9 7 2 0 12 34\n"
                                   "P skipped S 9 1F\n"
                                   "S 8 5 2 3 7 1 9\n"
                                   "S 7 x 6 3 01 02\n");
    EXPECT_EQ(Ctrl()->LoadTable(path), 2);
    const auto sent = B2();
    // Nine lines give six requests: the two comment lines, sub-command 3 and the incomplete
    // sub-command 7 send nothing.
    ASSERT_EQ(sent.size(), 6u);
    // 10: value 0x4A, byte 0x4A.
    EXPECT_EQ(sent[0].block.index, 10);
    EXPECT_EQ(sent[0].block.value, 0x4A);
    EXPECT_EQ(sent[0].data, std::vector<uint8_t>{0x4A});
    // 3 sends nothing and takes only its number; 5 with value "0x40" = 0.
    EXPECT_EQ(sent[1].block.index, 5);
    EXPECT_EQ(sent[1].block.value, 0);
    EXPECT_EQ(sent[1].data, (std::vector<uint8_t>{0xAA, 0xBB}));
    // The lower-case s works like S.
    EXPECT_EQ(sent[2].block.index, 15);
    EXPECT_EQ(sent[2].block.value, 300);
    EXPECT_TRUE(sent[2].data.empty());
    // VR spells out the whole request: 178 is 0xB2 in decimal, which is why B2 finds it, then
    // index 9, value 7, two bytes and direction 0.
    EXPECT_EQ(sent[3].block.index, 9); // the VR line
    EXPECT_EQ(sent[3].block.value, 7);
    EXPECT_EQ(sent[3].data, (std::vector<uint8_t>{0x12, 0x34}));
    EXPECT_EQ(sent[4].block.index, 9); // after P and its token
    EXPECT_EQ(sent[4].block.direction, 1);
    EXPECT_EQ(sent[4].block.value, 0x1F);
    EXPECT_EQ(sent[5].block.index, 8);
    // The data come as pairs of count and value: 2 pairs, 3 times 7 and once 9, give four bytes.
    EXPECT_EQ(sent[5].data, (std::vector<uint8_t>{7, 7, 7, 9}));
    // Sub-command 7 whose three data bytes run out at the end of the file sends nothing.
}

TEST_F(LineScanMaintenance, MissingTableAsksAndCancelSendsNothing) {
    std::vector<std::string> asked;
    // The empty string returned here stands for a cancelled dialog.
    CZQUSBPDACtrlr::SetFileDialogHook([&](const std::string& title, const std::string& filter,
                                          const std::string& folderName, const std::string&) {
        asked.push_back(title + "|" + filter + "|" + folderName);
        return std::string();
    });
    // Nothing loaded: the caller sees a failure.
    EXPECT_EQ(Ctrl()->LoadTable((folder.Path() / "none.txt").string()), E_FAIL);
    // One question only: after the cancel the controller gives up instead of asking again.
    ASSERT_EQ(asked.size(), 1u);
    // The filter itself ends in two bars, and the third is the separator added by the hook.
    EXPECT_EQ(asked[0], "Pixel/Scan/Init Tables Load|Text Files (*.txt)|*.txt|Table Files (*.tab)|*.tab||"
                        "|C:\\Tab");
    EXPECT_TRUE(usbcam::Vendor(bus.driver().Transfers()).empty());
}

TEST_F(LineScanMaintenance, DacVoltages) {
    // Full scale is 3.3 V at 0x0FFF, sent high byte first. 1.0 V gives 4095 / 3.3, about 1241 =
    // 0x04D9. Voltages outside the range are held at its ends and still return S_OK.
    struct {
        float volts;
        std::vector<uint8_t> bytes;
    } cases[] = {{1.0f, {0x04, 0xD9}}, {3.3f, {0x0F, 0xFF}}, {3.4f, {0x0F, 0xFF}}, {-0.1f, {0x00, 0x00}}};
    for (const auto& c : cases) {
        board->i2cWrites.clear();
        EXPECT_EQ(Ctrl()->SetDACVoltage(0x4C, c.volts), S_OK);
        ASSERT_EQ(board->i2cWrites.size(), 1u);
        EXPECT_EQ(board->i2cWrites[0].first, 0x4C);
        EXPECT_EQ(board->i2cWrites[0].second, c.bytes) << c.volts;
    }
}

TEST_F(LineScanMaintenance, ProgramEepromWritesChunksAndTheTrailer) {
    // Neither size is a multiple of 512, so the last chunk of the image is a short one. The two
    // patterns differ, so that swapped files would show.
    std::vector<uint8_t> boot(300), image(1000);
    for (size_t i = 0; i < boot.size(); ++i)
        boot[i] = static_cast<uint8_t>(i * 3);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 7 + 1);
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // ProgramEEPROM opens it.
    std::ofstream(folder.Path() / "usb_bootldr.iic", std::ios::binary)
        .write(reinterpret_cast<const char*>(boot.data()), boot.size());
    std::ofstream(folder.Path() / "pda_usb.iic", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), image.size());
    ASSERT_EQ(Ctrl()->ProgramEEPROM(CComVariant(folder.Path().string().c_str())), S_OK);
    EXPECT_EQ(board->Eeprom(0, 300), boot);
    EXPECT_EQ(board->Eeprom(0x2000, 1000), image);
    std::vector<std::string> written;
    for (const auto& t : usbcam::Vendor(bus.driver().Transfers(), 0xA2))
        written.push_back(std::to_string(t.block.value) + ":" + std::to_string(t.data.size()));
    // Address and size of each write: the boot loader at 0, the image from 0x2000 in chunks of
    // 512, and last the 16-byte trailer at 0x1FF0. Written last, the trailer exists only if the
    // writes before it went through.
    EXPECT_EQ(written, (std::vector<std::string>{"0:300", "8192:512", "8704:488", "8176:16"}));
    std::vector<std::string> programmed;
    for (const auto& l : Ctrl()->lines)
        if (l.rfind("Bytes Programmed", 0) == 0) programmed.push_back(l);
    // The count starts anew for the image and then adds up: 512, then 512 + 488 = 1000.
    EXPECT_EQ(programmed, (std::vector<std::string>{"Bytes Programmed 300", "Bytes Programmed 512",
                                                    "Bytes Programmed 1000"}));
    const auto trailer = board->Eeprom(0x1FF0, 16);
    std::string hex;
    for (uint8_t b : trailer)
        hex += qor::os::Format("%02x", b);
    std::string image_hex;
    for (uint8_t b : image)
        image_hex += qor::os::Format("%02x", b);
    // The trailer starts with the mark DEADBEEF and the image length, high byte first: 0x03E8 =
    // 1000. The two checksum bytes after it are compared with themselves here and checked against
    // Python below.
    EXPECT_EQ(hex.substr(0, 24), "deadbeef0000000003e8" + hex.substr(20, 4));
    EXPECT_EQ(hex.substr(24), "00000000");
    std::string out;
    // The checksum covers the image alone, without the boot loader, and starts from 0.
    ASSERT_TRUE(usbcam::RunPython("import binascii, sys\n"
                                  "print('%04x' % binascii.crc_hqx(bytes.fromhex(sys.argv[1]), 0))\n",
                                  {image_hex}, &out));
    EXPECT_EQ(hex.substr(20, 4) + "\n", out);
}

TEST_F(LineScanMaintenance, ProgramEepromRefusesAnImageThatDoesNotFitAndStopsAtAFailedWrite) {
    // 0x2000 bytes would reach up to the start of the image and cover the trailer at 0x1FF0.
    std::ofstream(folder.Path() / "usb_bootldr.iic", std::ios::binary) << std::string(0x2000, 'b');
    EXPECT_EQ(Ctrl()->ProgramEEPROM(CComVariant(folder.Path().string().c_str())), E_FAIL);
    EXPECT_TRUE(usbcam::Vendor(bus.driver().Transfers(), 0xA2).empty()); // the boot loader is intact

    std::ofstream(folder.Path() / "usb_bootldr.iic", std::ios::binary) << std::string(100, 'b');
    std::ofstream(folder.Path() / "pda_usb.iic", std::ios::binary) << std::string(1500, 'f');
    board->board->fault = qor::io::usb::SimBoard::Fault::kStall;
    board->board->faultAfter = 2; // the boot image and the first chunk pass
    EXPECT_TRUE(FAILED(Ctrl()->ProgramEEPROM(CComVariant(folder.Path().string().c_str()))));
    board->board->fault = qor::io::usb::SimBoard::Fault::kNone;
    // Without its mark the half-written image cannot pass for a complete one.
    EXPECT_NE(board->Eeprom(0x1FF0, 4), (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF})); // no trailer
}

TEST_F(LineScanMaintenance, MissingImageIsReported) {
    EXPECT_EQ(Ctrl()->ProgramEEPROM(CComVariant(folder.Path().string().c_str())), E_FAIL);
    // The controller joins folder and file name with a backslash, so the expected text does the
    // same on other platforms.
    const std::string path = folder.Path().string() + "\\usb_bootldr.iic";
    ASSERT_GE(Ctrl()->lines.size(), 2u);
    EXPECT_NE(std::find(Ctrl()->lines.begin(), Ctrl()->lines.end(),
                        "Unable to Open Firmware Image " + path + " \t" + "DOWNLOAD={File:'" + path + "'}"),
              Ctrl()->lines.end())
        << Ctrl()->lines.back();
}

TEST_F(LineScanMaintenance, SramTestFindsABadBitAndReloadsTheFirmware) {
    // One faulty address, where bit 0 reads as 1 after 0x00 was written.
    board->badRam = {0x3456};
    EXPECT_EQ(Ctrl()->TestSRAM(), E_FAIL);
    const auto& l = Ctrl()->lines;
    EXPECT_NE(std::find(l.begin(), l.end(),
                        "ERROR! SRAM@0x3456, Set to 0x00, Read 0x01  \tSRAM_READ={ADDRESS:0x3456;"
                        "ReadVal:0x1;ExpVal:0x0}"),
              l.end());
    // The board runs its line-scan firmware again and the link is on product 5.
    EXPECT_EQ(board->board->productId, 5);
    // A command that goes through shows that the controller has a working link again after the
    // reload.
    ASSERT_EQ(ctl->Run(zq_std_detector_status), S_OK) << ccdctl::ErrorText();
}

TEST_F(LineScanMaintenance, SramTestAbortedReturnsEAbortAndStillReloads) {
    // The abort is set before the test begins, so this checks that leaving early still goes
    // through the reload.
    Ctrl()->SetAbort(true);
    EXPECT_EQ(Ctrl()->TestSRAM(), E_ABORT);
    EXPECT_EQ(board->board->productId, 5);
    ASSERT_EQ(ctl->Run(zq_std_detector_status), S_OK) << ccdctl::ErrorText();
}

TEST_F(LineScanMaintenance, FpgaRegister) {
    EXPECT_EQ(Ctrl()->TestFPGA(), S_OK);
    // The test has to put back what the register held before.
    EXPECT_EQ(board->fpgaRegister, 0x5A); // written back
    board->fpgaStuck = true;
    EXPECT_EQ(Ctrl()->TestFPGA(), E_FAIL);
}

TEST_F(LineScanMaintenance, SerialPort) {
    board->serialIn = "pong";
    const uint8_t ping[] = {'p', 'i', 'n', 'g'};
    EXPECT_EQ(Ctrl()->SelectSerialPort(2), S_OK);
    EXPECT_EQ(Ctrl()->WriteSerialPort(ping, 4), S_OK);
    EXPECT_EQ(board->serialOut, "ping");
    uint8_t buffer[16] = {};
    // Goes in as the size of the buffer and comes back as the number of bytes received, 16 and
    // then 4. The bytes have no terminator, so the string below is built with the count.
    uint16_t count = sizeof buffer;
    EXPECT_EQ(Ctrl()->ReadSerialPort(buffer, &count), S_OK);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), count), "pong");
}

} // namespace
