/*
 * Tests the native format in memory: sampleTree is encoded, the bytes are cut, altered or
 * extended, and the decoder must refuse them with a message or give the same content back. Where a
 * changed field itself is to be judged, the checksum is recomputed after the change, so that a
 * checksum error does not hide the check being tested. The state functions for a single matrix or
 * table are tested in the same way.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "qor/data/native_format.h"

using namespace qor::data;

#include "native_sample.h"

TEST(NativeFormat, EveryTruncationIsRefusedWithAClearError) {
    const std::string bytes = encodeNative(sampleTree());
    std::vector<Record> out;
    std::string error;
    // n = 0 covers empty input and the last pass lacks a single byte; only the uncut bytes after
    // the loop may decode.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        ASSERT_FALSE(decodeNative(std::string_view(bytes).substr(0, n), out, error)) << n;
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(out.empty());
    }
    ASSERT_TRUE(decodeNative(bytes, out, error)) << error;
}

TEST(NativeFormat, EveryFlippedByteIsDetected) {
    const std::string bytes = encodeNative(sampleTree());
    std::vector<Record> out;
    std::string error;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::string bad = bytes;
        // XOR with a nonzero constant changes every byte value, so no pass can test unaltered
        // data.
        bad[i] = static_cast<char>(bad[i] ^ 0x5A);
        EXPECT_FALSE(decodeNative(bad, out, error)) << "byte " << i;
        EXPECT_FALSE(error.empty());
    }
}

TEST(NativeFormat, ClearMessagesForWrongFiles) {
    std::vector<Record> out;
    std::string error;
    struct Case {
        std::string bytes;
        const char* contains;
    };
    std::string future = encodeNative(sampleTree());
    future[8] = 9;
    // The header checksum covers the first 16 bytes and is stored right after them.
    const std::uint32_t crc = crc32(future.data(), 16);
    std::memcpy(future.data() + 16, &crc, 4);
    std::string trailing = encodeNative(sampleTree()) + "x";
    const Case cases[] = {
        {"", "empty"},
        {"QORDA", "header is incomplete"},
        {"GIF89a..........", "wrong signature"},
        {future, "unsupported format version 9"},
        {trailing, "after the end mark"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(decodeNative(c.bytes, out, error));
        EXPECT_NE(error.find(c.contains), std::string::npos) << error;
    }
}

TEST(NativeFormat, ObjectStateRoundTrips) {
    const auto recs = sampleTree();
    Matrix m;
    std::string error;
    ASSERT_TRUE(decodeMatrixState(encodeMatrixState(recs[0].matrix), m, error)) << error;
    EXPECT_TRUE(m.sameContent(recs[0].matrix));
    Table t("Acq");
    ASSERT_TRUE(decodeTableState(encodeTableState(recs[1].table), t, error)) << error;
    EXPECT_TRUE(t.sameContent(recs[1].table));
    std::string cut = encodeMatrixState(recs[0].matrix);
    cut.resize(cut.size() - 3);
    EXPECT_FALSE(decodeMatrixState(cut, m, error));
    EXPECT_TRUE(m.sameContent(recs[0].matrix)); // untouched on failure
}

// A shape whose values the input cannot hold is refused before the values are allocated.
TEST(NativeFormat, AShapeLargerThanTheInputIsRefusedBeforeAllocating) {
    std::string state = encodeMatrixState(sampleTree()[0].matrix);
    ASSERT_EQ(state.substr(0, 4), "SHAP");
    // The block starts with its tag; the 64-bit payload length is at offset 8, the payload at 16
    // and the checksum right behind the payload.
    std::uint64_t len = 0;
    std::memcpy(&len, state.data() + 8, 8);
    const std::uint32_t big = 1u << 12; // 3 x 2^12: 2^38 bytes of floats
    // The three sizes lie at offsets 20, 24 and 28, that is, from 4 bytes into the payload.
    for (int d = 0; d < 3; ++d)
        std::memcpy(state.data() + 20 + 4 * d, &big, 4);
    std::uint32_t crc = crc32(state.data(), 16);
    // The first result is passed in as the start value, so both calls together make one checksum
    // over header and payload.
    crc = crc32(state.data() + 16, static_cast<std::size_t>(len), crc);
    std::memcpy(state.data() + 16 + len, &crc, 4);
    Matrix m;
    std::string error;
    EXPECT_FALSE(decodeMatrixState(state, m, error));
    EXPECT_NE(error.find("element count out of range"), std::string::npos) << error;
}

TEST(NativeFormat, Crc32MatchesTheStandardCheckValue) {
    EXPECT_EQ(crc32("123456789", 9), 0xCBF43926u);
}

TEST(NativeFormat, PluginChildKeepsItsNameAndBytes) {
    std::vector<Record> tree = sampleTree();
    Record plate;
    plate.kind = Record::Kind::Plugin;
    plate.parent = 0;
    plate.instance = "MultiWell";
    plate.objectName = "Sample.MultiWell";
    // The explicit length keeps the zero bytes; without it the string would end at the first one,
    // after three bytes.
    plate.state = std::string("\x01\x03\x06\x00\xff\x00", 6);
    tree.push_back(plate);
    const std::string bytes = encodeNative(tree);
    std::vector<Record> out;
    std::string error;
    ASSERT_TRUE(decodeNative(bytes, out, error)) << error;
    ASSERT_EQ(out.size(), tree.size());
    EXPECT_EQ(out.back().kind, Record::Kind::Plugin);
    EXPECT_EQ(out.back().objectName, "Sample.MultiWell");
    EXPECT_EQ(out.back().state, plate.state);
    EXPECT_EQ(out.back().parent, 0);
    for (std::size_t n = 0; n < bytes.size(); n += 7)
        EXPECT_FALSE(decodeNative(std::string_view(bytes).substr(0, n), out, error)) << n;
}
