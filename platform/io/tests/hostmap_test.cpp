// The host map under the data root: what the links' name lookup reads before the resolver,
// and how an entry is set without losing the other lines.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "qor/io/error.h"
#include "qor/io/hostmap.h"
#include "qor/io/tcp.h"

namespace {

namespace fs = std::filesystem;
using namespace qor;

class HostMapTest : public ::testing::Test {
protected:
    HostMapTest() {
        char tmpl[] = "/tmp/qorhostmapXXXXXX";
        root_ = ::mkdtemp(tmpl);
        ::setenv("QOR_DATA", root_.c_str(), 1);
    }
    ~HostMapTest() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    void Write(const std::string& text) { std::ofstream(io::HostMapFile(), std::ios::binary) << text; }
    std::string Read() {
        std::ifstream in(io::HostMapFile(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string root_;
};

TEST_F(HostMapTest, LookupReadsTheMapBeforeTheResolver) {
    EXPECT_EQ(io::HostMapFile(), root_ + "/hosts");
    EXPECT_THROW(io::ResolveIPv4("orvella-test-device"), io::IoError);
    Write("# devices\n10.1.2.3 other\n127.0.0.2 Orvella-Test-Device  alias # the CCD\n");
    bool dotted = true;
    EXPECT_EQ(io::ResolveIPv4("orvella-test-device", &dotted), 0x0200007Fu); // any case, whole names
    EXPECT_FALSE(dotted);
    EXPECT_EQ(io::ResolveIPv4("ALIAS"), 0x0200007Fu);
    EXPECT_THROW(io::ResolveIPv4("test-device"), io::IoError); // a name's tail is not the name
    EXPECT_EQ(io::ReverseLookup(0x0200007Fu), "Orvella-Test-Device");
}

TEST_F(HostMapTest, SettingAnEntryKeepsEveryOtherLine) {
    struct Case {
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {"", "192.168.1.5 Orvella\n"},
        {"192.168.1.5 Orvella\n", "192.168.1.5 Orvella\n"},                              // already there
        {"10.0.0.5 myOrvella\n", "10.0.0.5 myOrvella\n192.168.1.5 Orvella\n"},           // not the same name
        {"# c\n10.0.0.9 orvella\n1.2.3.4 x\n", "# c\n1.2.3.4 x\n192.168.1.5 Orvella\n"}, // old address goes
        {"10.0.0.9 Orvella spare\n", "10.0.0.9 spare\n192.168.1.5 Orvella\n"},           // other names stay
    };
    for (const Case& c : cases) {
        Write(c.before);
        EXPECT_TRUE(io::SetHostMapEntry("Orvella", "192.168.1.5")) << c.before;
        EXPECT_EQ(Read(), c.after) << c.before;
    }
}

// The writers' lock beside the map is a regular file of its own: a link there is not followed
// (its target is neither made nor locked) and a pipe does not hold the writer; the entry is not
// written without the lock.
TEST_F(HostMapTest, ALockThatIsALinkOrAPipeIsRefused) {
    const std::string lock = io::HostMapFile() + ".lock", victim = root_ + "/victim";
    struct Case {
        const char* name;
        bool link;
    };
    for (const Case& c : {Case{"link", true}, Case{"pipe", false}}) {
        SCOPED_TRACE(c.name);
        fs::remove(lock);
        fs::remove(victim);
        if (c.link)
            fs::create_symlink(victim, lock);
        else
            ASSERT_EQ(0, ::mkfifo(lock.c_str(), 0600));
        Write("");
        EXPECT_FALSE(io::SetHostMapEntry("Orvella", "192.168.1.5"));
        EXPECT_FALSE(fs::exists(victim));
        EXPECT_EQ("", Read());
    }
}

TEST_F(HostMapTest, RefusesWhatIsNotANameOrAnAddress) {
    Write("1.2.3.4 x\n");
    for (const auto& [name, address] :
         {std::pair{"Orvella", "not-an-address"}, std::pair{"", "1.2.3.4"}, std::pair{"a b", "1.2.3.4"},
          std::pair{"a#b", "1.2.3.4"}, std::pair{"a\nb", "1.2.3.4"}})
        EXPECT_FALSE(io::SetHostMapEntry(name, address)) << name << " " << address;
    EXPECT_EQ(Read(), "1.2.3.4 x\n");
}

} // namespace

namespace {

TEST_F(HostMapTest, ReplaceKeepsOldLinesOfTheNameAsCommentsAndAddsTheNewLast) {
    Write("192.0.2.5 ccd1\n#192.0.2.4 ccd1\n192.0.2.6 ccd10\n192.0.2.8\tother CCD1 # twice\n");
    ASSERT_TRUE(io::ReplaceHostMapEntry("ccd1", "192.0.2.7"));
    EXPECT_EQ(Read(), "#192.0.2.5 ccd1\n#192.0.2.4 ccd1\n192.0.2.6 ccd10\n#192.0.2.8\tother CCD1 # twice\n"
                      "192.0.2.7  ccd1\n");
    ASSERT_TRUE(io::HostMapAddress("ccd1"));
    EXPECT_EQ(*io::HostMapAddress("ccd1"), htonl(0xC0000207u));
    EXPECT_FALSE(io::HostMapAddress("other")); // its line is a comment now
    EXPECT_TRUE(io::HostMapAddress("ccd10"));
    EXPECT_FALSE(fs::exists(io::HostMapFile() + ".new"));
}

TEST_F(HostMapTest, ReplaceRefusesBadNamesAndAddressesAndWritesNothing) {
    Write("192.0.2.5 ccd1\n");
    for (const char* name : {"", "ccd 1", "ccd1#", "ccd1\n10.0.0.1 x", "c*d"})
        EXPECT_FALSE(io::ReplaceHostMapEntry(name, "192.0.2.7")) << name;
    for (const char* address : {"", "192.0.2.7 other", "256.1.1.1", "1.2.3", "010.1.1.1"})
        EXPECT_FALSE(io::ReplaceHostMapEntry("ccd1", address)) << address;
    EXPECT_EQ(Read(), "192.0.2.5 ccd1\n");
}

TEST_F(HostMapTest, ReplaceMakesTheMapWhenThereIsNone) {
    ASSERT_TRUE(io::ReplaceHostMapEntry("ccd1", "10.1.2.3"));
    EXPECT_EQ(Read(), "10.1.2.3  ccd1\n");
}

} // namespace
