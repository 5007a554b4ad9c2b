// Record lines, limit checks (exact texts) and the firmware file prompt.
#include "support.h"

#include <cmath>
#include <filesystem>
#include <fstream>

#include "zqhw/test_records.h"

using namespace zqhw;

namespace {

class Recorder : public CZQControllerBase {
public:
    Recorder() : CZQControllerBase(nullptr) {}
    HRESULT ReportTestStatus(const char* text, long token) override {
        lines.push_back(text);
        tokens.push_back(token);
        return S_OK;
    }
    std::vector<std::string> lines;
    std::vector<long> tokens;
};

TEST(Records, LogTestLineFramesWithBlankLinesBeforeThenAfter) {
    zqtest::SetUpCom();
    Recorder c;
    CZQTestRecordWriter w(&c);
    w.LogTestLine("Lock Test", "text", 2, 1);
    EXPECT_EQ(c.lines, (std::vector<std::string>{"Lock Test \t ", "Lock Test \ttext", "Lock Test \t ",
                                                 "Lock Test \t "}));
    EXPECT_EQ(c.tokens, (std::vector<long>{0, 0, 0, 0}));
    EXPECT_EQ(w.CurrentTestName(), "Lock Test");
    c.lines.clear();
    w.LogTestLine("Other", "x", -1, 0);
    EXPECT_EQ(c.lines, (std::vector<std::string>{"Other \tx"}));
}

TEST(Records, CheckLimitsTable) {
    zqtest::SetUpCom();
    const double nan = std::nan("");
    struct Case {
        double value, expected, low, high;
        const char* label;
        const char* units;
        int valuePrecision, limitPrecision;
        HRESULT result;
        const char* first;
        const char* second;
    };
    const Case cases[] = {
        {2.49876, 2.5, 2.49, 2.51, "Voltage RO: ", "NULL", 5, 5, S_OK, "Voltage RO:  2.49876    - PASSED",
         "Expected Voltage: 2.50000   Lower Limit: 2.49000  Upper Limit: 2.51000"},
        {2.49, 2.5, 2.49, 2.51, "V", "V", 2, 2, S_OK, "V 2.49    - PASSED",
         "Expected V: 2.50   Lower Limit: 2.49  Upper Limit: 2.51"},
        {2.51, 2.5, 2.49, 2.51, "V", "V", 0, 1, S_OK, "V 3    - PASSED",
         "Expected V: 2.5   Lower Limit: 2.5  Upper Limit: 2.5"},
        {2.4899, 2.5, 2.49, 2.51, "V", "V", 4, 2, E_FAIL, "V 2.4899   +++ FAILED",
         "Expected V: 2.50   Lower Limit: 2.49  Upper Limit: 2.51"},
        {2.52, 2.5, 2.49, 2.51, "V", "V", 2, 2, E_FAIL, "V 2.52   +++ FAILED",
         "Expected V: 2.50   Lower Limit: 2.49  Upper Limit: 2.51"},
        {nan, 2.5, 2.49, 2.51, "V", "V", 7, 2, E_FAIL, "V nan   +++ FAILED",
         "Expected V: 2.50   Lower Limit: 2.49  Upper Limit: 2.51"},
        {2.5, 2.5, nan, 2.51, "V", "V", 1, 1, E_FAIL, "V 2.5   +++ FAILED",
         "Expected V: 2.5   Lower Limit: nan  Upper Limit: 2.5"},
        {4660.7, 4660, 0, 65536, "NULL", "NULL", 120, 88, S_OK,
         "Counts Convert to a Voltage of 0x1234    - PASSED",
         "Expected Voltage: 0x1234   Lower Limit: 0  Upper Limit: 0"},
        {1.5, 1, 2, 3, "T", "C", 9, 9, E_FAIL, "T 1.500000   +++ FAILED",
         "Expected C: 1.000000   Lower Limit: 2.000000  Upper Limit: 3.000000"},
    };
    for (const auto& k : cases) {
        Recorder c;
        CZQTestRecordWriter w(&c);
        w.SetCurrentTestName("DAC");
        EXPECT_EQ(w.CheckLimits(k.value, k.expected, k.low, k.high, k.label, k.units, 1, k.valuePrecision,
                                k.limitPrecision),
                  k.result)
            << k.first;
        EXPECT_EQ(c.lines, (std::vector<std::string>{std::string("DAC \t") + k.first,
                                                     std::string("DAC \t") + k.second, "DAC \t "}));
    }
}

class FirmwarePrompt : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("zqhw_records_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        target = (dir / "te.hex").string();
    }
    void TearDown() override {
        SetFileChooser(nullptr);
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
    std::string target;
};

TEST_F(FirmwarePrompt, ExistingFileAsksNothing) {
    std::ofstream(target) << ":00000001FF\n";
    int asked = 0;
    SetFileChooser([&](const FileChooserRequest&, std::string*) { return ++asked, false; });
    EXPECT_EQ(CZQTestRecordWriter().DownloadFirmwareFile(target), S_OK);
    EXPECT_EQ(asked, 0);
}

TEST_F(FirmwarePrompt, ChosenFileIsCopied) {
    const auto source = (dir / "picked.hex").string();
    std::ofstream(source) << ":0400000001020304F2\n";
    FileChooserRequest seen;
    SetFileChooser([&](const FileChooserRequest& r, std::string* chosen) {
        seen = r;
        *chosen = source;
        return true;
    });
    EXPECT_EQ(CZQTestRecordWriter().DownloadFirmwareFile(target), S_OK);
    EXPECT_EQ(seen.title, "Firmware Download");
    EXPECT_EQ(seen.filter, "Hex Files (*.hex)|*.hex|AllFiles (*.*)|*.*||");
    EXPECT_EQ(seen.initialFolder, ".");
    EXPECT_EQ(seen.fileName, target);
    std::ifstream in(target);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, ":0400000001020304F2");
}

TEST_F(FirmwarePrompt, CancelOrFailedCopyFails) {
    SetFileChooser([](const FileChooserRequest&, std::string*) { return false; });
    EXPECT_EQ(CZQTestRecordWriter().DownloadFirmwareFile(target), E_FAIL);
    SetFileChooser([&](const FileChooserRequest&, std::string* chosen) {
        *chosen = (dir / "missing.hex").string();
        return true;
    });
    EXPECT_EQ(CZQTestRecordWriter().DownloadFirmwareFile(target), E_FAIL);
    EXPECT_FALSE(std::filesystem::exists(target));
    SetFileChooser(nullptr);
    EXPECT_EQ(CZQTestRecordWriter().DownloadFirmwareFile(target), E_FAIL);
}

} // namespace
