// The single-channel detector database: containers by position, records by name, lists matched
// in document order, attributes by exact name, gains by index, hostile files.
#include <gtest/gtest.h>

#include <string>

#include "support.h"
#include "zqdc/scd_database.h"

using namespace dctest;

namespace {

// Puts the types, models and amplifiers in that order, since the database finds these containers
// by position. Text passed as before lands ahead of the types and shifts them all. The line breaks
// between the containers do not shift anything.
std::string Db(const std::string& types, const std::string& models, const std::string& amps,
               const std::string& before = "") {
    return "<?xml version=\"1.0\"?>\n<Db>" + before + "<T>" + types + "</T>\n  <M>" + models + "</M>\n  <A>" +
           amps + "</A></Db>\n";
}

// Flattens the models of every type with this token into pairs. An unknown type and a type without
// models both give an empty result.
std::vector<std::pair<long, std::string>> Models(zqdc::CSCDDatabase& db, long type) {
    std::vector<std::pair<long, std::string>> out;
    for (const auto& t : db.Types())
        if (t.token == type)
            for (const auto& m : t.models)
                out.emplace_back(m.token, m.name);
    return out;
}

} // namespace

TEST(DeviceConfigScdDatabase, ModelsMatchedInDocumentOrder) {
    UseSandbox();
    TempFolder dir;
    BoxRecorder boxes;
    using Pairs = std::vector<std::pair<long, std::string>>;
    struct Case {
        const char* name;
        std::string xml;
        long type;
        Pairs expected;
    };
    // The same two model records in both orders, to show that the outcome depends on their order
    // in the file.
    const std::string m35 =
        "<Model><x Token=\"3\" Name=\"three\"/></Model><Model><x Token=\"5\" Name=\"five\"/></Model>";
    const std::string m53 =
        "<Model><x Token=\"5\" Name=\"five\"/></Model><Model><x Token=\"3\" Name=\"three\"/></Model>";
    // With the list "3, 5" and the records stored as 5 then 3, id 3 is found in the second record.
    // The search for 5 goes on from there and does not return to the first, so its entry stays as
    // -1 with an empty name. In the last case two child elements carry a ModelList, and the 3 read
    // later replaces the 5.
    const Case cases[] = {
        {"in order",
         Db("<Type><a Token=\"1\"/><b ModelList=\"3, 5\"/></Type>", m35, ""),
         1,
         {{3, "three"}, {5, "five"}}},
        {"5 before 3",
         Db("<Type><a Token=\"1\"/><b ModelList=\"3, 5\"/></Type>", m53, ""),
         1,
         {{3, "three"}, {-1, ""}}},
        {"x counts as 0",
         Db("<Type><a Token=\"1\" ModelList=\"x\"/></Type>", "<Model><i Token=\"0\" Name=\"zero\"/></Model>",
            ""),
         1,
         {{0, "zero"}}},
        {"lower-case token ignored",
         Db("<Type><a token=\"1\" Token=\"2\" ModelList=\"3\"/></Type>", m35, ""),
         2,
         {{3, "three"}}},
        {"comments count as nodes",
         Db("<Type><a Token=\"1\" ModelList=\"3\"/></Type>", m35, "", "<!-- first -->"),
         1,
         {}},
        {"later attribute wins",
         Db("<Type><a Token=\"1\" ModelList=\"5\"/><b ModelList=\"3\"/></Type>", m35, ""),
         1,
         {{3, "three"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zqdc::CSCDDatabase db;
        // Load also returns 0 for a file that fails to load, as the bad files further down show,
        // so the real check is the list of models.
        EXPECT_EQ(db.Load(dir.Write("db.xml", c.xml)), 0);
        EXPECT_EQ(Models(db, c.type), c.expected);
    }
    // An id without a matching record is not reported to the user.
    EXPECT_TRUE(boxes.texts.empty());
}

// The getters work on the amplifier last selected with FindAmplifier, and take a gain index that
// may have gaps: here 0, 1 and 3 exist but 2 does not.
TEST(DeviceConfigScdDatabase, GainsOfTheFixtureAmplifier) {
    UseSandbox();
    Installation inst;
    zqdc::CSCDDatabase db;
    ASSERT_EQ(db.Load(inst.Support() + "Detectors/scddb.xml"), 0);
    ASSERT_EQ(db.Types().size(), 2u);
    EXPECT_EQ(db.Types()[0].models[0].amplifiers.size(), 2u);
    EXPECT_EQ(db.Types()[0].models[0].amplifiers[1].name, "Orvella voltage");
    db.FindAmplifier(9);
    EXPECT_TRUE(db.HasGain(0));
    EXPECT_TRUE(db.HasGain(1));
    EXPECT_FALSE(db.HasGain(2));
    EXPECT_TRUE(db.HasGain(3));
    // None of the expected results is -7, so an output that a getter did not write is easy to
    // spot.
    double volt = -7, current = -7, count = -7;
    long offset = -7;
    std::u16string label;
    db.GetVoltScaleFactor(0, &volt);
    db.GetCurrentScaleFactor(0, &current);
    db.GetCountScaleFactor(0, &count);
    db.GetOffset(0, &offset);
    db.GetGainLabel(1, &label);
    EXPECT_EQ(volt, 0.001);
    EXPECT_EQ(current, 1E-05);
    EXPECT_EQ(count, 1.0);
    EXPECT_EQ(offset, 12);
    EXPECT_EQ(label, u"x10");
    volt = -7;
    db.GetVoltScaleFactor(2, &volt);
    EXPECT_EQ(volt, -7); // no record: untouched
    db.GetOffset(2, &offset);
    // Unlike the scale factors, the offset is written for a missing gain: the 12 read earlier
    // becomes 0.
    EXPECT_EQ(offset, 0);
    db.FindAmplifier(77); // no such amplifier: the table stays
    EXPECT_TRUE(db.HasGain(0));
}

// Each block uses its own database, so nothing loaded by one can satisfy the checks of another.
TEST(DeviceConfigScdDatabase, HostileFilesAreBounded) {
    UseSandbox();
    TempFolder dir;
    BoxRecorder boxes;
    // A 100 000-id list keeps the first ids only.
    std::string ids;
    for (int i = 0; i < 100000; ++i)
        ids += std::to_string(i) + ",";
    {
        zqdc::CSCDDatabase db;
        db.Load(dir.Write("big.xml", Db("<Type><a Token=\"1\" ModelList=\"" + ids + "\"/></Type>", "", "")));
        ASSERT_EQ(db.Types().size(), 1u);
        // The models section is empty, so no id has a record, yet every id that is kept still
        // makes an entry. The size therefore shows exactly where the list was cut.
        EXPECT_EQ(db.Types()[0].models.size(), zqdc::kMaxListIds);
    }
    // A gain index beyond 16 bits is refused: the entry is left out and the gain before it
    // keeps its values; a volt scale factor of -1 is a value; a decimal comma still reads.
    {
        // 70000 does not fit in 16 bits; cut down to them it would become 4464 and pass for a
        // valid index. The count of 1 below shows that no such gain appears.
        const std::string amp =
            "<Amplifier><i Token=\"4\"/><n/><o Offset=\"2\"/>"
            "<G><i GainIndex=\"0\"/><s VoltScaleFactor=\"-1\" CurrentScaleFactor=\"0,5\"/></G>"
            "<G><i GainIndex=\"70000\"/><s VoltScaleFactor=\"3\"/></G></Amplifier>";
        zqdc::CSCDDatabase db;
        // The lists link type 1 to model 1 and model 1 to amplifier 4, the one selected next.
        db.Load(dir.Write("gains.xml", Db("<Type><a Token=\"1\" ModelList=\"1\"/></Type>",
                                          "<Model><a Token=\"1\" AmpList=\"4\"/></Model>", amp)));
        db.FindAmplifier(4);
        EXPECT_EQ(db.GainCount(), 1u);
        // Starting from 0 makes the -1 meaningful, since a getter that treated it as "no value"
        // would leave 0.
        double volt = 0, current = 0;
        db.GetVoltScaleFactor(0, &volt);
        db.GetCurrentScaleFactor(0, &current);
        EXPECT_EQ(volt, -1.0);
        EXPECT_EQ(current, 0.5);
    }
    {
        // The same amplifier without the oversized entry, showing that gain 0 reads the same with
        // or without a refused neighbour.
        const std::string amp =
            "<Amplifier><i Token=\"4\"/><n/><o Offset=\"2\"/>"
            "<G><i GainIndex=\"0\"/><s VoltScaleFactor=\"-1\" CurrentScaleFactor=\"0,5\"/></G></Amplifier>";
        zqdc::CSCDDatabase db;
        db.Load(dir.Write("minus.xml", Db("<Type><a Token=\"1\" ModelList=\"1\"/></Type>",
                                          "<Model><a Token=\"1\" AmpList=\"4\"/></Model>", amp)));
        db.FindAmplifier(4);
        EXPECT_TRUE(db.HasGain(0));
        double volt = 0, current = 0;
        db.GetVoltScaleFactor(0, &volt);
        db.GetCurrentScaleFactor(0, &current);
        EXPECT_EQ(volt, -1.0);
        EXPECT_EQ(current, 0.5);
    }
    // A document type declaration (entities, outside files) and a broken file do not load.
    for (const std::string& text :
         {std::string(
              "<?xml version=\"1.0\"?>\n<!DOCTYPE Db [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>\n<Db><T>"
              "<Type><a Token=\"1\" Name=\"&e;\"/></Type></T></Db>"),
          std::string("<Db><T><Type>")}) {
        // The recorder lives for the whole test, so the box from the previous text has to be
        // dropped before counting again.
        boxes.texts.clear();
        zqdc::CSCDDatabase db;
        // The return value is 0 here too. A failed load shows in the empty type list and in the
        // single message box.
        EXPECT_EQ(db.Load(dir.Write("bad.xml", text)), 0);
        EXPECT_TRUE(db.Types().empty());
        EXPECT_EQ(boxes.texts, std::vector<std::string>{"Document FAILED to load!"});
    }
}
