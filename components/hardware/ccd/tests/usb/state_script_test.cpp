// The state-file scripts of the OEM CCD cameras: parsing and the register writes they run.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "zqhw/ccd/state_script.h"

namespace {

// Records every write as "R aaaa=bb" or "B aaaa:bb,bb"; fails a write to register 0xDEAD.
class Writer : public CZQRegisterWriter {
public:
    // The write is logged before its result is chosen, so the refused write to 0xDEAD still
    // appears in the log. A run that carried on after the failure would show up as further
    // entries.
    HRESULT WriteRegister(uint16_t address, uint8_t value) override {
        char t[32];
        std::snprintf(t, sizeof t, "R %04X=%02X ", address, value);
        log += t;
        return address == 0xDEAD ? E_ACCESSDENIED : S_OK;
    }
    HRESULT WriteRegisterBlock(uint16_t address, const uint8_t* bytes, uint8_t count) override {
        char t[16];
        std::snprintf(t, sizeof t, "B %04X:", address);
        log += t;
        // The comma goes before each byte but the first, so the bytes 1, 2, 3 at 0x3000 give "B
        // 3000:01,02,03" and then the space that parts the entries.
        for (int i = 0; i < count; ++i) {
            std::snprintf(t, sizeof t, i ? ",%02X" : "%02X", bytes[i]);
            log += t;
        }
        log += " ";
        return S_OK;
    }
    std::string log;
};

// Builds both script text and expected logs; the result is empty when n is 0.
std::string Repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

TEST(StateScript, ParseAndExecute) {
    std::string sixteen;
    // Under a repeat, UWP moves up one address each round while its value stays, so the expected
    // log runs from 1000 to 100F. The UWN row in the table stays on 2000 instead.
    for (int i = 0; i < 16; ++i) {
        char t[16];
        std::snprintf(t, sizeof t, "R %04X=00 ", 0x1000 + i);
        sixteen += t;
    }
    // The repeat record counts as a record itself, so "URT@000016;UWP@1000,00;" gives 2. Its count
    // is decimal, while addresses and bytes are hex. It covers just the next record: in the second
    // row the last UWN runs once. For a refused text, records holds what was complete before the
    // fault.
    const struct {
        const char* what;
        std::string text;
        bool parsed;
        size_t records;
        HRESULT executed;
        std::string writes;
    } cases[] = {
        {"repeat 16 of an incrementing write", "URT@000016;UWP@1000,00;", true, 2, S_OK, sixteen},
        {"same address repeated, then once", "URT@000003;UWN@2000,0A,0B;\nUWN@2000,0c;", true, 3, S_OK,
         Repeat("R 2000=0A R 2000=0B ", 3) + "R 2000=0C "},
        {"block written twice", "URT@000002; UIW@3000,01,02,03;", true, 2, S_OK,
         Repeat("B 3000:01,02,03 ", 2)},
        {"six digits required", "UWP@1000,01;URT@12;UWP@1001,02;", false, 1, S_OK, "R 1000=01 "},
        {"no bytes", "UWN@2000;", true, 1, S_OK, ""},
        {"lower-case u and unknown codes skipped", "uWP@1000,01; UXY@1234; UWP@4000,ff;", true, 1, S_OK,
         "R 4000=FF "},
        {"repeat count 0 writes nothing", "URT@000000;UWP@1000,01;UWP@1001,02;", true, 3, S_OK, "R 1001=02 "},
        {"text without U", "nothing to do here", true, 0, E_FAIL, ""},
        {"empty text", "", false, 0, E_FAIL, ""},
        {"a non-hex digit is refused", "UWP@1000,01;UWP@10G0,02;", false, 1, S_OK, "R 1000=01 "},
        {"comma missing", "UWP@100001;", false, 0, E_FAIL, ""},
        {"semicolon missing at the end", "UWN@2000,01", false, 0, E_FAIL, ""},
        {"field cut by the end", "UWP@10", false, 0, E_FAIL, ""},
        {"at sign missing", "UWP1000,01;", false, 0, E_FAIL, ""},
        {"block of 100 bytes", "UIW@3000" + Repeat(",AB", 100) + ";", true, 1, S_OK,
         "B 3000:AB" + Repeat(",AB", 99) + " "},
        {"block of 101 bytes refused", "UWP@1000,01;UIW@3000" + Repeat(",AB", 101) + ";", false, 1, S_OK,
         "R 1000=01 "},
        {"a failing write ends the run", "UWP@DEAD,01;UWP@1000,02;", true, 2, E_ACCESSDENIED, "R DEAD=01 "},
    };
    for (const auto& c : cases) {
        Writer w;
        CZQStateScript script(&w);
        EXPECT_EQ(script.Parse(c.text), c.parsed) << c.what;
        EXPECT_EQ(script.Records().size(), c.records) << c.what;
        // Execute runs even after a refused Parse, because the records read before the fault stay
        // usable: "UWP@1000,01;URT@12;" still writes 1000 and returns S_OK. With no record at all
        // the result is E_FAIL, but a record without bytes succeeds and writes nothing.
        EXPECT_EQ(script.Execute(), c.executed) << c.what;
        EXPECT_EQ(w.log, c.writes) << c.what;
    }
}

// The camera reads its state files with one script: an empty second or third file runs no
// write of the file before it.
TEST(StateScript, EmptyFileAfterAnotherWritesNothing) {
    Writer w;
    CZQStateScript script(&w);
    ASSERT_TRUE(script.Parse("UWP@1000,01;UIW@3000,02;"));
    ASSERT_EQ(script.Execute(), S_OK);
    EXPECT_EQ(w.log, "R 1000=01 B 3000:02 ");
    // Without this the last check would see the first run's entries instead of what the second
    // Execute wrote.
    w.log.clear();
    // A refused Parse must still drop the old records and bytes; if they stayed, the next Execute
    // would replay the writes to 1000 and 3000.
    EXPECT_FALSE(script.Parse(""));
    EXPECT_TRUE(script.Records().empty());
    EXPECT_TRUE(script.DataBytes().empty());
    EXPECT_EQ(script.Execute(), E_FAIL);
    EXPECT_EQ(w.log, "");
}

// The writes are counted before the first: a script past kMaxWrites writes nothing at all.
TEST(StateScript, ScriptOfTooManyWritesWritesNothing) {
    // The bound is 1 << 20 = 1048576 writes, and 524288 rounds of two bytes meet it exactly. One
    // more UWP in front makes 1048577, and even that first write must not go out. Blocks are
    // charged by byte, so 999999 rounds of two bytes count as 1999998 and are refused.
    struct Case {
        const char* what;
        std::string text;
        HRESULT executed;
        size_t writes;
    } cases[] = {
        {"at the bound", "URT@524288;UWN@2000,01,02;", S_OK, 1u << 20},
        {"one past it", "UWP@1000,01;URT@524288;UWN@2000,01,02;", E_FAIL, 0},
        {"many long repeats", Repeat("URT@999999;UWP@1000,00;", 40), E_FAIL, 0},
        {"a block counts its bytes", "URT@999999;UIW@3000,01,02;", E_FAIL, 0},
        {"blocks at the bound", "URT@524288;UIW@3000,01,02;", S_OK, 524288},
    };
    for (const auto& c : cases) {
        // Counts calls, not bytes, and keeps no text, since a row can make over a million writes.
        // Blocks at the bound therefore show 524288 calls for 1048576 bytes.
        struct Counter : CZQRegisterWriter {
            HRESULT WriteRegister(uint16_t, uint8_t) override { return ++n, S_OK; }
            HRESULT WriteRegisterBlock(uint16_t, const uint8_t*, uint8_t) override { return ++n, S_OK; }
            size_t n = 0;
        } w;
        CZQStateScript script(&w);
        // Parse accepts the oversized scripts too; the refusal has to come from Execute.
        ASSERT_TRUE(script.Parse(c.text)) << c.what;
        EXPECT_EQ(script.Execute(), c.executed) << c.what;
        EXPECT_EQ(w.n, c.writes) << c.what;
    }
}

TEST(StateScript, RecordsIndexTheirBytes) {
    Writer w;
    CZQStateScript script(&w);
    ASSERT_TRUE(script.Parse("UWN@2000,01,02;URT@000007;UIW@0A0b,03;"));
    ASSERT_EQ(script.Records().size(), 3u);
    const auto& r = script.Records();
    EXPECT_EQ(r[0].type, 3);
    EXPECT_EQ(r[0].value, 0x2000);
    // first and end form a half-open range into the byte list all records share: the UWN owns
    // bytes 0 and 1, and the UIW starts at 2, where it stopped. The repeat record between them
    // adds no bytes.
    EXPECT_EQ(r[0].first, 0);
    EXPECT_EQ(r[0].end, 2);
    EXPECT_EQ(r[1].type, 6);
    EXPECT_EQ(r[1].value, 7);
    EXPECT_EQ(r[2].type, 5);
    EXPECT_EQ(r[2].value, 0x0A0B);
    EXPECT_EQ(r[2].first, 2);
    EXPECT_EQ(r[2].end, 3);
    EXPECT_EQ(script.DataBytes(), (std::vector<uint8_t>{1, 2, 3}));
}

} // namespace
