// The EZ-USB firmware loader against an unprogrammed board: CRC, Intel-hex parsing and the order
// of a download.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "qor/os/clock.h"
#include "qor/os/paths.h"
#include "usb_support.h"
#include "usbcam_sim.h"
#include "zqhw/usb_firmware_loader.h"

namespace {

using qor::io::usb::SimTransfer;
namespace fs = std::filesystem;

// Builds one Intel-hex record: byte count, address, type, data and a checksum that brings the sum
// of all bytes to 0 modulo 256. One byte 0x55 at address 2 sums to 1+2+0x55 = 0x58, so the
// checksum is A8 and the line ":0100020055A8". With `spaced`, a blank stands before each field and
// each data byte.
std::string HexLine(uint16_t address, const std::vector<uint8_t>& data, uint8_t type = 0,
                    bool spaced = false) {
    char buf[16];
    unsigned sum = data.size() + (address >> 8) + (address & 0xFF) + type;
    std::string s = ":";
    const char* sep = spaced ? " " : "";
    std::snprintf(buf, sizeof buf, "%s%02X%s%04X%s%02X", sep, unsigned(data.size()), sep, address, sep, type);
    s += buf;
    for (uint8_t b : data) {
        std::snprintf(buf, sizeof buf, "%s%02X", sep, b);
        s += buf;
        sum += b;
    }
    // The outer mask matters when the sum is a multiple of 256: 0x100 - 0 would print as three
    // digits, and the mask makes it 00.
    std::snprintf(buf, sizeof buf, "%s%02X\n", sep, (0x100 - (sum & 0xFF)) & 0xFF);
    return s + buf;
}

// Steps of 7 that wrap at 256: Bytes(4, 3) is 3, 10, 17, 24. Runs with different start values
// differ at each position, so data put at the wrong address is noticed.
std::vector<uint8_t> Bytes(size_t n, uint8_t first) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(first + 7 * i);
    return v;
}

class Loader : public ::testing::Test {
protected:
    // The loader remembers the last image in static state that outlives a test. It is reset here
    // and in TearDown, because a remembered image would make a download be skipped and change the
    // transfer counts.
    void SetUp() override {
        CZQUSBFirmwareLoader::ResetLastImage();
        link = usbcam::OpenLink(0x8613);
        ASSERT_TRUE(link);
        loader.Attach(link.p);
        bus.driver().ClearTransfers();
    }
    void TearDown() override {
        // A name written several times is listed several times. That does no harm, since removing
        // a file that is already gone just returns false.
        for (const auto& f : files)
            fs::remove(f);
        CZQUSBFirmwareLoader::ResetLastImage();
    }
    // A file in the private temporary folder, removed by the fixture.
    std::string File(const std::string& name, const std::string& text) {
        fs::path p = fs::path(qor::os::TempFolder()) / name;
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // disk before the path is handed to a reader. An existing file of that name is replaced.
        std::ofstream(p, std::ios::binary) << text;
        files.push_back(p);
        return p.string();
    }
    // Returns the parser's result, which on success is the number of data bytes. The segments
    // point into `image`, so the caller must keep that vector alive and unresized while it uses
    // them. A file that can't be opened reaches the parser as a null pointer.
    static long Parse(const std::string& path, std::vector<uint8_t>& image, std::vector<HexSegment>& segs) {
        FILE* f = std::fopen(path.c_str(), "rb");
        long r = CZQUSBFirmwareLoader::ParseHexFile(f, image, segs, false);
        if (f) std::fclose(f);
        return r;
    }

    // The loader's pauses run on this clock, so they are counted instead of waited for. It must be
    // declared before the ScopedClock that refers to it.
    qor::os::ManualClock clock;
    qor::os::ScopedClock scoped{clock};
    // Members are destroyed in reverse order, so the loader and the link go before the board and
    // the bus they talk to.
    qor::sim::UsbBus bus;
    qor::sim::usbcam::Fx2Board board{bus, 0};
    CComPtr<IICommunications> link;
    CZQUSBFirmwareLoader loader;
    std::vector<fs::path> files;
};

TEST_F(Loader, CrcMatchesPythonsCrcHqx) {
    // 0x31C3 and 0x29B1 are the well-known check values of "123456789" for the CRC-16 with
    // polynomial 0x1021, started at 0 and at 0xFFFF. They hold without Python, so these checks run
    // even where the rest is skipped.
    uint16_t crc = 0;
    const std::string check = "123456789";
    loader.UpdateChecksum(reinterpret_cast<const uint8_t*>(check.data()), check.size(), &crc);
    EXPECT_EQ(crc, 0x31C3);
    crc = 0xFFFF;
    loader.UpdateChecksum(reinterpret_cast<const uint8_t*>(check.data()), check.size(), &crc);
    EXPECT_EQ(crc, 0x29B1);

    // A fixed seed gives the same data on each run, so a failure can be repeated.
    std::mt19937 rng(23);
    std::string data(4099, '\0');
    for (char& c : data)
        c = static_cast<char>(rng());
    const std::string bin = File("crc.bin", data);
    std::string out;
    if (!usbcam::RunPython(
            "import binascii,sys\nd=open(sys.argv[1],'rb').read()\n"
            "print(binascii.crc_hqx(d,0),binascii.crc_hqx(d,0xFFFF),binascii.crc_hqx(d,0x1D0F))\n",
            {bin}, &out))
        GTEST_SKIP() << "no python3";
    uint16_t a = 0, b = 0xFFFF, c = 0x1D0F;
    const auto* p = reinterpret_cast<const uint8_t*>(data.data());
    loader.UpdateChecksum(p, data.size(), &a);
    loader.UpdateChecksum(p, 1000, &b); // in two pieces: the start value carries over
    loader.UpdateChecksum(p + 1000, data.size() - 1000, &b);
    loader.UpdateChecksum(p, data.size(), &c);
    // Python's print puts one blank between the numbers and a newline at the end, which the
    // expected text has to match exactly.
    EXPECT_EQ(out, std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + "\n");
}

TEST_F(Loader, ObjcopyHexFilesParseToTheirBinaries) {
    if (!fs::exists("/usr/bin/objcopy")) GTEST_SKIP() << "no objcopy";
    std::mt19937 rng(7);
    struct Case {
        uint32_t address;
        size_t size;
    } cases[] = {{0x0000, 40}, {0x0100, 4096}, {0x2000, 9000}, {0xE000, 8192}};
    for (const Case& c : cases) {
        std::string data(c.size, '\0');
        for (char& ch : data)
            ch = static_cast<char>(rng());
        const std::string bin = File("r.bin", data);
        const std::string hex = (fs::path(qor::os::TempFolder()) / "r.hex").string();
        files.push_back(hex);
        char cmd[512];
        // objcopy takes a raw binary as starting at address 0, so the option moves it to the
        // address of the case.
        std::snprintf(cmd, sizeof cmd, "/usr/bin/objcopy -I binary -O ihex --change-addresses 0x%X '%s' '%s'",
                      c.address, bin.c_str(), hex.c_str());
        ASSERT_EQ(std::system(cmd), 0);
        std::vector<uint8_t> image;
        std::vector<HexSegment> segs;
        ASSERT_EQ(Parse(hex, image, segs), static_cast<long>(c.size)) << c.address;
        // The image is indexed by absolute address, so the data starts at c.address and not at the
        // front.
        EXPECT_EQ(std::string(image.begin() + c.address, image.begin() + c.address + c.size), data);
        // Consecutive records merge into segments of at most 4096 bytes.
        size_t covered = 0;
        uint32_t next = c.address;
        for (const HexSegment& s : segs) {
            EXPECT_EQ(s.address, next);
            EXPECT_LE(s.length, 4096u);
            EXPECT_EQ(s.data, image.data() + s.address);
            next += s.length;
            covered += s.length;
        }
        EXPECT_EQ(covered, c.size);
        // The size divided by 4096, rounded up: 9000 bytes give 13095 / 4096 = 3 segments, of
        // 4096, 4096 and 808 bytes.
        EXPECT_EQ(segs.size(), (c.size + 4095) / 4096) << c.address;
    }
}

TEST_F(Loader, RecordsMergeIntoSegmentsAndSpacedLinesParse) {
    // The first two records adjoin and become one segment of 32 bytes; the gap before 0x30 starts
    // a second. The type 5 record at 0x34 adjoins that one but is not data, so it adds nothing and
    // the total is 16 + 16 + 4 = 36.
    const std::string text = HexLine(0x0000, Bytes(16, 1)) + HexLine(0x0010, Bytes(16, 2)) +
                             HexLine(0x0030, Bytes(4, 3), 0, true) + HexLine(0x0034, Bytes(2, 4), 5) +
                             HexLine(0, {}, 1);
    std::vector<uint8_t> image;
    std::vector<HexSegment> segs;
    ASSERT_EQ(Parse(File("m.hex", text), image, segs), 36);
    ASSERT_EQ(segs.size(), 2u);
    EXPECT_EQ(segs[0].address, 0u);
    EXPECT_EQ(segs[0].length, 32u);
    EXPECT_EQ(segs[1].address, 0x30u);
    EXPECT_EQ(segs[1].length, 4u);
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 0x30, image.begin() + 0x34), Bytes(4, 3));
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 0x10, image.begin() + 0x20), Bytes(16, 2));
}

TEST_F(Loader, BrokenFilesAreRefusedAndNothingIsSent) {
    std::string bad = HexLine(0x0000, Bytes(16, 1));
    // The last character is the newline, so size - 2 is the low digit of the checksum. Swapping it
    // for another valid digit leaves the record well formed with a wrong sum.
    bad[bad.size() - 2] = bad[bad.size() - 2] == '0' ? '1' : '0'; // checksum digit
    std::string many;
    // One byte at every second address: the gaps keep the records from merging, so each makes a
    // segment of its own.
    for (int i = 0; i < 4097; ++i)
        many += HexLine(static_cast<uint16_t>(i * 2), {0x55});
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"bad checksum", bad + HexLine(0, {}, 1)},
        {"past 64 KB", HexLine(0xFFF8, Bytes(16, 1)) + HexLine(0, {}, 1)},
        {"4097 segments", many + HexLine(0, {}, 1)},
        {"not a digit", ":10000000ZZ" + std::string(30, '0') + "\n" + HexLine(0, {}, 1)},
        {"no end record", HexLine(0x0000, Bytes(16, 1))},
        {"not a record", "10000000\n"},
    };
    for (const auto& c : cases) {
        bus.driver().ClearTransfers();
        // The refusal has to come before the first transfer, even where the broken part follows
        // good records, or the board would be left with half a program.
        const HRESULT hr = loader.DownloadHexFile(File("bad.hex", c.text));
        EXPECT_TRUE(FAILED(hr)) << c.what;
        EXPECT_TRUE(bus.driver().Transfers().empty()) << c.what;
    }
    EXPECT_TRUE(FAILED(loader.DownloadHexFile(File("empty.hex", ""))));
    // 0x80070002 is the HRESULT of "file not found". The cast is needed because an HRESULT is
    // signed.
    EXPECT_EQ(static_cast<uint32_t>(
                  loader.DownloadHexFile((fs::path(qor::os::TempFolder()) / "none.hex").string())),
              0x80070002u);
    // 4096 separate segments are the most a file may hold.
    many.clear();
    for (int i = 0; i < 4096; ++i)
        many += HexLine(static_cast<uint16_t>(i * 2), {0x55});
    std::vector<uint8_t> image;
    std::vector<HexSegment> segs;
    // The result counts bytes, which equals the number of segments here because each holds a
    // single byte.
    EXPECT_EQ(Parse(File("max.hex", many + HexLine(0, {}, 1)), image, segs), 4096);
}

TEST_F(Loader, UpperCaseNameDoesNothing) {
    // The content is a valid program, so the name alone makes the difference. The result 0 equals
    // S_OK, so a caller can't tell from it that nothing was sent.
    const std::string path = File("FIRMWARE.HEX", HexLine(0x0000, Bytes(16, 1)) + HexLine(0, {}, 1));
    EXPECT_EQ(loader.DownloadHexFile(path), 0);
    EXPECT_TRUE(bus.driver().Transfers().empty());
}

TEST_F(Loader, HexDownloadWritesHighSegmentsBeforeTheResetAndLowOnesWhileHeld) {
    // The file lists the low segment first, yet the high one must go out first: request 0xA3 is
    // served by the loader program running on the board, which stops once the board is held in
    // reset. The records at 0x2000 and 0x2010 adjoin and travel as one block of 16 + 8 bytes.
    const std::string path = File("fw.hex", HexLine(0x0100, Bytes(16, 9)) + HexLine(0x2000, Bytes(16, 5)) +
                                                HexLine(0x2010, Bytes(8, 6)) + HexLine(0, {}, 1));
    ASSERT_EQ(loader.DownloadHexFile(path), S_OK);
    const auto all = bus.driver().Transfers();
    // The loader image C goes first (anchor downloads while held), then the board is reopened.
    size_t i = 0, imageC = 0;
    // Counts the anchor downloads up to the first 0xA3 request. There is one for each of the 357
    // records of image C.
    while (i < all.size() && !(all[i].kind == SimTransfer::Kind::kVendor && all[i].block.request == 0xA3)) {
        if (all[i].kind == SimTransfer::Kind::kAnchorDownload) ++imageC;
        ++i;
    }
    EXPECT_EQ(imageC, 357u);
    // Makes sure that the four transfers from i to i + 3 exist before they are indexed.
    ASSERT_LT(i + 3, all.size());
    // 0x2000: one request 0xA3 of 24 bytes, then the reset, the anchor download, the release.
    EXPECT_EQ(all[i].block.value, 0x2000);
    EXPECT_EQ(all[i].data.size(), 24u);
    EXPECT_TRUE(all[i].ok);
    EXPECT_EQ(all[i + 1].block.request, 0xA0);
    // 0xE600 is the FX2's CPU control register: writing 1 holds the processor in reset and writing
    // 0 lets it run.
    EXPECT_EQ(all[i + 1].block.value, 0xE600);
    EXPECT_EQ(all[i + 1].data, std::vector<uint8_t>{1});
    EXPECT_EQ(all[i + 2].kind, SimTransfer::Kind::kAnchorDownload);
    EXPECT_EQ(all[i + 2].address, 0x0100);
    EXPECT_EQ(all[i + 2].data, Bytes(16, 9));
    EXPECT_EQ(all[i + 3].block.request, 0xA0);
    EXPECT_EQ(all[i + 3].data, std::vector<uint8_t>{0});
    // The release is the last transfer, so the new program is left running.
    EXPECT_EQ(i + 4, all.size());
    auto high = Bytes(16, 5);
    auto tail = Bytes(8, 6);
    high.insert(high.end(), tail.begin(), tail.end());
    EXPECT_EQ(board.Memory(0x2000, 24), high);
    EXPECT_EQ(board.Memory(0x0100, 16), Bytes(16, 9));
    EXPECT_EQ(board.DownloadsWhileRunning(), 0);
    EXPECT_FALSE(board.InReset());
}

TEST_F(Loader, BootImageOnceLoaderImageEveryTime) {
    // Counts and then clears, so each call gives the downloads since the call before.
    auto anchors = [&] {
        size_t n = 0;
        for (const auto& t : bus.driver().Transfers())
            n += t.kind == SimTransfer::Kind::kAnchorDownload;
        bus.driver().ClearTransfers();
        return n;
    };
    const uint64_t slept = clock.SleptMilliseconds();
    EXPECT_EQ(loader.DownloadBootImage(100, 0), 0);
    EXPECT_EQ(anchors(), 289u);
    EXPECT_EQ(loader.DownloadBootImage(100, 0), 0);
    EXPECT_EQ(anchors(), 0u);
    // Two calls slept 6000 ms together, the second of them without sending anything.
    EXPECT_EQ(clock.SleptMilliseconds() - slept, 6000u); // the pause runs every time
    // Unlike the boot image, this one is sent in full on each call, even when it is the image sent
    // last.
    EXPECT_EQ(loader.DownloadLoaderImage(100, 0), 0);
    EXPECT_EQ(anchors(), 357u);
    EXPECT_EQ(loader.DownloadLoaderImage(100, 1), S_OK); // and the board is opened again
    EXPECT_EQ(anchors(), 357u);
    EXPECT_EQ(loader.DownloadBootImage2(100, 0), 0);
    EXPECT_EQ(anchors(), 314u);
    // The built-in images keep their shapes: records, bytes and the last address.
    const struct {
        const HexImageRecord* image;
        int records, bytes, last;
    } shapes[] = {{CZQUSBFirmwareLoader::ImageA(), 289, 3449, 0x0DEA},
                  {CZQUSBFirmwareLoader::ImageB(), 314, 3838, 0x0F6F},
                  {CZQUSBFirmwareLoader::ImageC(), 357, 4405, 0x11A6}};
    for (const auto& s : shapes) {
        int records = 0, bytes = 0, last = 0;
        // A record with a type other than 0 ends an image. `last` is the address of the final byte
        // of the final data record.
        for (const HexImageRecord* r = s.image; r->type == 0; ++r) {
            ++records;
            bytes += r->length;
            EXPECT_LE(r->length, 16);
            last = r->address + r->length - 1;
        }
        EXPECT_EQ(records, s.records);
        EXPECT_EQ(bytes, s.bytes);
        EXPECT_EQ(last, s.last);
    }
}

// A program from a hex file replaces the loader image it came through: a later download of that
// image is not skipped (the memory tests bring the diagnostic loader back after reloading the
// board's program).
TEST_F(Loader, AnImageIsDownloadedAgainAfterAHexProgramReplacedIt) {
    auto anchors = [&] {
        size_t n = 0;
        for (const auto& t : bus.driver().Transfers())
            n += t.kind == SimTransfer::Kind::kAnchorDownload;
        bus.driver().ClearTransfers();
        return n;
    };
    EXPECT_EQ(loader.DownloadImage(CZQUSBFirmwareLoader::ImageC(), 0, 0), 1);
    EXPECT_EQ(anchors(), 357u);
    // A skipped download also returns 1, so the transfer count is what tells the two apart.
    EXPECT_EQ(loader.DownloadImage(CZQUSBFirmwareLoader::ImageC(), 0, 0), 1);
    EXPECT_EQ(anchors(), 0u); // still there
    ASSERT_EQ(loader.DownloadHexFile(File("fw.hex", HexLine(0x0100, Bytes(16, 9)) + HexLine(0, {}, 1))),
              S_OK);
    // The program is a single segment of 16 bytes at 0x0100, which takes one anchor download after
    // the 357 of the loader image.
    EXPECT_EQ(anchors(), 357u + 1u); // the loader image, then the program
    EXPECT_EQ(loader.DownloadImage(CZQUSBFirmwareLoader::ImageC(), 0, 0), 1);
    EXPECT_EQ(anchors(), 357u);
}

TEST_F(Loader, RequestsOfTheTable) {
    uint8_t buf[4] = {1, 2, 3, 4};
    EXPECT_TRUE(FAILED(loader.I2CWrite(0x51, buf, 3)));    // a failed transfer fails
    EXPECT_FALSE(SUCCEEDED(loader.ReadEEPROM(0, 4, buf))); // the bare board runs no firmware
    const auto v = usbcam::Vendor(bus.driver().Transfers());
    // Both requests failed, yet the driver records them, so their fields can be checked without
    // firmware on the board.
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].block.request, 0xB2);
    EXPECT_EQ(v[0].block.index, 0xC9);
    EXPECT_EQ(v[0].block.value, 0x51);
    EXPECT_EQ(v[0].block.direction, 0);
    EXPECT_EQ(v[0].data, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_FALSE(v[0].ok); // the bare board does not know I2C
    EXPECT_EQ(v[1].block.request, 0xA2);
    // Direction 1 reads from the device and 0 writes to it.
    EXPECT_EQ(v[1].block.direction, 1);
    EXPECT_EQ(CZQUSBFirmwareLoader::FindDevice(0x8613), 1);
    EXPECT_EQ(CZQUSBFirmwareLoader::FindDevice(7), 0);
}

} // namespace
