// Auto-save at the end of a run through the registered file filters: the file names, no
// silent overwrite, and failures that are reported and never count as saved.

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine_test.h"
#include "qor/dataobject/kinds.h"

namespace fs = std::filesystem;

namespace qor::acqtest {
namespace {

class AutoSaveTest : public EngineTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartCommander());
        ExposureTime(0.1);
        trigger = Find("Trigger.AutoSave");
        file = Param<std::string>(trigger, "File", PARAM_STRING);
        param = Param<std::uint32_t>(trigger, "Param", PARAM_UINT32);
        file[0] = "c:\\saved\\";
        file[1] = "Data";
        param[0] = 0x1 | 0x40; // save, counter in the name
        param[2] = 3;
    }
    IQorObject* Acquire(const char* name) {
        EXPECT_EQ(kOk, commander->OnCommand(2, nullptr));
        EXPECT_TRUE(RunToEnd());
        return Lookup("DataMatrix", name);
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::int32_t Changes(IQorObject* data) {
        InfoBlock* info = nullptr;
        data->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr);
        return info->words[0];
    }
    // Sets the process clock so that the local calendar time is `when`.
    void SetLocalTime(std::tm when) {
        using namespace std::chrono;
        const std::int64_t wall = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
        const std::int64_t steady =
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
        const std::int64_t target = static_cast<std::int64_t>(std::mktime(&when)) * 1000;
        clock.SetMilliseconds(static_cast<std::uint64_t>(target - (wall - steady)));
    }
    std::string FilePath(IQorObject* data) {
        const char* path = nullptr;
        K().GetObjectInfo(data, nullptr, nullptr, nullptr, nullptr, nullptr, &path, nullptr);
        return path ? path : "";
    }
    IQorObject* trigger = nullptr;
    std::string* file = nullptr;
    std::uint32_t* param = nullptr;
};

TEST_F(AutoSaveTest, SavesThroughTheNativeFilterAndNeverOverwrites) {
    IQorObject* first = Acquire("Test_1");
    ASSERT_NE(first, nullptr);
    const std::string saved = DataRoot() + "/c/saved/Data_3.qor";
    ASSERT_TRUE(fs::exists(saved));
    EXPECT_EQ(param[2], 4u);
    EXPECT_EQ(Changes(first), 0); // counts as saved
    EXPECT_EQ(FilePath(first), saved);
    const std::string content = Read(saved);
    EXPECT_EQ(content.substr(0, 7), "QORDATA");
    // The same name again: a new file beside it, the first one untouched.
    param[2] = 3;
    IQorObject* second = Acquire("Test_2");
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(fs::exists(DataRoot() + "/c/saved/Data_3_1.qor"));
    EXPECT_EQ(Read(saved), content);
    EXPECT_EQ(FilePath(second), DataRoot() + "/c/saved/Data_3_1.qor");
    // The file reads back as the acquired spectrum.
    IQorObject* filter = Find("FileFilter.Native");
    std::int32_t wrong = 0, count = 0;
    IQorObject** list = nullptr;
    ASSERT_EQ(kOk, static_cast<IQorFileFilter*>(filter)->ReadFile(saved.c_str(), &wrong, &list, &count));
    ASSERT_EQ(count, 1);
    EXPECT_EQ(Block(list[0]), Block(first));
}

TEST_F(AutoSaveTest, DatedNamesFollowTheClock) {
    // 5 March 2031, 14:07:30 local time on the process clock.
    std::tm when{};
    when.tm_year = 2031 - 1900, when.tm_mon = 2, when.tm_mday = 5;
    when.tm_hour = 14, when.tm_min = 7, when.tm_sec = 30, when.tm_isdst = -1;
    std::mktime(&when); // the day of the week too
    SetLocalTime(when);
    param[0] = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40;
    IQorObject* data = Acquire("Test_1");
    ASSERT_NE(data, nullptr);
    const std::string saved = DataRoot() + "/c/saved/_2031_03_05/Data_14_07_3.qor";
    EXPECT_TRUE(fs::exists(saved));
    EXPECT_EQ(FilePath(data), saved);
    EXPECT_EQ(param[2], 4u);
    // The custom-parameter table dates the data on the same clock.
    IQorObject* table = nullptr;
    ASSERT_EQ(kOk, K().LookupObject("Table", "Param", nullptr, &table, data, nullptr));
    const char* date = nullptr;
    ASSERT_EQ(kOk,
              static_cast<IQorTable*>(table)->GetCell("Date", nullptr, "Value", nullptr, &date, CELL_TEXT));
    char expected[41];
    EXPECT_EQ(date, std::string(expected, std::strftime(expected, sizeof expected, "%c", &when)));
}

TEST_F(AutoSaveTest, AFolderThatCannotBeMadeIsReportedAndNothingIsSaved) {
    fs::create_directories(DataRoot() + "/c");
    std::ofstream(DataRoot() + "/c/blocked") << "a file, not a folder";
    file[0] = "c:\\blocked\\sub\\";
    IQorObject* data = Acquire("Test_1");
    ASSERT_NE(data, nullptr);
    ASSERT_FALSE(ui.boxes.empty());
    EXPECT_EQ(ui.boxes.back().text, "Could not create folder <c:\\blocked\\sub\\>");
    EXPECT_NE(Changes(data), 0);
    EXPECT_EQ(FilePath(data), "");
    EXPECT_EQ(param[2], 3u);
}

TEST_F(AutoSaveTest, AFailedWriteIsReportedAndNeverMarkedAsSaved) {
    param[1] = 1; // the second writing format: the fixture's filter, whose writes fail
    IQorObject* data = Acquire("Test_1");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(*Param<std::uint32_t>(Find("FileFilter.Broken"), "Writes", PARAM_UINT32), 1u);
    ASSERT_FALSE(ui.boxes.empty());
    EXPECT_EQ(ui.boxes.back().text, "Could not write <" + DataRoot() + "/c/saved/Data_3.brk>");
    EXPECT_NE(Changes(data), 0);
    EXPECT_EQ(FilePath(data), "");
    EXPECT_FALSE(fs::exists(DataRoot() + "/c/saved/Data_3.brk"));
    EXPECT_EQ(param[2], 3u); // the counter moves on only with a written file
}

TEST_F(AutoSaveTest, RealTimeDisplaysAreNeverSaved) {
    Param<double>(commander, "RTDExpo", PARAM_DOUBLE)[1] = 0.1;
    ASSERT_EQ(kOk, commander->OnCommand(0, nullptr));
    Idle(100);
    K().ControlProcess(nullptr, 0);
    Idle(3);
    EXPECT_FALSE(fs::exists(DataRoot() + "/c/saved"));
}

} // namespace
} // namespace qor::acqtest
