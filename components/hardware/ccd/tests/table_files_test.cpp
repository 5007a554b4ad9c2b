// The controllers' own text files read from a stream: a read that fails part-way keeps what the
// controller had, and a count the file states is no allocation of its own.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>

#include "zqhw/ccd/table_files.h"

namespace {

// Hands out `text`, then fails the way a disk error does (the stream turns bad).
class FailingBuffer : public std::streambuf {
public:
    explicit FailingBuffer(std::string text) : text_(std::move(text)) {
        setg(text_.data(), text_.data(), text_.data() + text_.size());
    }

protected:
    int_type underflow() override { throw std::runtime_error("read error"); }

private:
    std::string text_;
};

TEST(CcdLoadFile, AReadErrorPartWayKeepsWhatTheControllerHad) {
    struct Case {
        const char* text; // before the read error
    };
    // A failure among the values and one in the bad pixel list.
    const Case cases[] = {
        {"header\n11\n12\n13\n"},
        {"header\n1\n2\n3\n4\n5\n6\n7\n3\n9\n10\n11\n12\n13\n14\n15\n16\n17\n18\n19\n3\n1 2\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        zqhw::ccd::CcdLoadFile file;
        file.values.fill(-7);
        file.badPixels = {{5, 6}};
        FailingBuffer buffer(c.text);
        std::istream in(&buffer);
        EXPECT_EQ(zqhw::ccd::ReadCcdLoadFile(in, file), zqhw::ccd::CcdLoadRead::kFailed);
        for (long v : file.values)
            EXPECT_EQ(v, -7);
        EXPECT_EQ(file.badPixels, (std::vector<std::pair<long, long>>{{5, 6}}));
        EXPECT_FALSE(file.badPixelListRead);
    }
    // The same text read whole: the values, value 8 of 3 read as 5, and the pixels.
    std::istringstream whole(std::string(cases[1].text) + "7 8\n");
    zqhw::ccd::CcdLoadFile file;
    ASSERT_EQ(zqhw::ccd::ReadCcdLoadFile(whole, file), zqhw::ccd::CcdLoadRead::kOk);
    EXPECT_EQ(file.values[1], 1);
    EXPECT_EQ(file.values[8], 5);
    EXPECT_EQ(file.values[20], 3);
    EXPECT_EQ(file.badPixels, (std::vector<std::pair<long, long>>{{1, 2}, {7, 8}}));
}

// Table files and state files: what is kept is what the lines hold, whatever count is stated.
TEST(CcdTableFiles, CountsAreTheFilesWordNotItsSize) {
    std::vector<uint32_t> values{9};
    std::istringstream announced("000FFFFF\n00000001\n");
    EXPECT_FALSE(zqhw::ccd::ReadTableLines(announced, values, false));
    EXPECT_EQ(values, std::vector<uint32_t>{9}); // a failed read keeps the old table
    std::istringstream over("00100001\n");
    EXPECT_FALSE(zqhw::ccd::ReadTableLines(over, values, false));
    std::istringstream two("00000002\n0000ABCD\nxyz\n");
    EXPECT_TRUE(zqhw::ccd::ReadTableLines(two, values, false));
    EXPECT_EQ(values, (std::vector<uint32_t>{0xABCD, 0xFFFFFFFFu}));

    std::string state = "Block 3\n";
    for (int i = 0; i < 129; ++i)
        state += "00000001\n";
    long block = 0;
    std::vector<uint8_t> data;
    std::istringstream tooLong(state);
    EXPECT_EQ(zqhw::ccd::ReadStateFile(tooLong, 128, &block, &data), zqhw::ccd::StateFileRead::kTooLong);
    EXPECT_TRUE(data.empty());
    uint16_t fixtureBlock = 0;
    std::vector<uint32_t> words;
    std::istringstream fixtureTooLong(state);
    EXPECT_EQ(zqhw::ccd::ReadStateTableLines(fixtureTooLong, 128, &fixtureBlock, &words), 2);
}

} // namespace
