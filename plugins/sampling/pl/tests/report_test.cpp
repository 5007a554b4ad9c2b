// The multi-well PL report: its record against Python's struct module, file names, numbers and
// classes; the painter's colour words.
#include <gtest/gtest.h>

#include <sstream>

#include "python.h"
#include "qor/os/archive.h"
#include "report.h"

namespace qor::pl {
namespace {

TEST(Report, NamesNumbersAndClasses) {
    ReportSettings s;
    std::tm t{};
    EXPECT_EQ("c:\\P1-A1.txt", ReportName(s, {"P1", "A1"}, t));
    EXPECT_EQ("c:\\P_1-__.txt", ReportName(s, {"P/1", ".."}, t)); // names from files stay in the folder
    s.folder = "";
    s.separator = {};
    s.argument = {};
    EXPECT_EQ("c:\\-", ReportName(s, {"P1", "A1"}, t));
    EXPECT_EQ("512.50", FormatValue(512.5, 2));
    EXPECT_EQ("512.5", FormatValue(512.5, -1));
    // Values that print as zero print without a sign, whatever the digits.
    const struct {
        double v;
        std::int32_t digits;
        const char* text;
    } zeros[] = {{-0.0, -1, "0"},       {-0.0, 2, "0.00"},      {-0.001, 2, "0.00"}, {-0.4, 0, "0"},
                 {-0.004, 3, "-0.004"}, {-1e-20, -1, "-1e-20"}, {-0.5, 0, "0"},      {-0.6, 0, "-1"}};
    for (const auto& z : zeros)
        EXPECT_EQ(z.text, FormatValue(z.v, z.digits)) << z.v << " " << z.digits;
    struct Case {
        double v;
        std::uint32_t mode;
        double out;
    } cases[] = {{3.7, 0, 3.7}, {3.7, 1, 4}, {3.7, 2, 4}, {-2, 2, -1}, {-2, 1, 0}, {99, 2, 10}, {99, 1, 10}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(c.out, ClassValue(c.v, c.mode, 0, 10, 1)) << c.v << " " << c.mode;
    // A value less than half a step below "from" falls in the first class, printed without a sign.
    for (std::uint32_t mode : {1u, 2u}) {
        EXPECT_EQ("0", FormatValue(ClassValue(-0.7, mode, 0, 10, 1), -1)) << mode;
        EXPECT_EQ("0.00", FormatValue(ClassValue(-0.7, mode, 0, 10, 1), 2)) << mode;
    }
}

TEST(Report, RecordEqualsTheStructFixture) {
    ReportSettings s;
    os::MemoryStream stream;
    {
        os::Archive ar(stream, os::Archive::store);
        s.Save(ar);
    }
    const std::string hex = test::RunPython(R"(import struct,sys
def s(t):
    b=t.encode('latin-1'); return struct.pack('<B',len(b))+b
out=struct.pack('<I',0x60300)+s('c:\\')+struct.pack('<Ii',1,-1)
for u,n in zip([1,1,1,0,1,1],['Intensity','Pic WL','FWHM','Area','Dominant WL','Ex Purity']): out+=struct.pack('<I',u)+s(n)
for sep,a in zip(['','-','','','','',''],[7,8,0,0,0,0,0]): out+=s(sep)+struct.pack('<I',a)
out+=s('.txt')
sys.stdout.write(out.hex())
)");
    std::ostringstream mine;
    for (std::uint8_t b : stream.Bytes())
        mine << std::hex << (b < 16 ? "0" : "") << static_cast<int>(b);
    EXPECT_EQ(hex, mine.str());
    // Loading: the same values back; another version or a cut record leaves the settings.
    ReportSettings back;
    back.mode = 0;
    {
        os::MemoryStream in(stream.Bytes());
        os::Archive ar(in, os::Archive::load);
        ASSERT_EQ(kOk, back.Load(ar));
    }
    EXPECT_EQ(1u, back.mode);
    std::vector<std::uint8_t> cut(stream.Bytes().begin(), stream.Bytes().end() - 2);
    back.mode = 2;
    os::MemoryStream in(cut);
    os::Archive ar(in, os::Archive::load);
    EXPECT_EQ(kFail, back.Load(ar));
    EXPECT_EQ(2u, back.mode);
}

TEST(Report, ColourWords) {
    // The six stops, and the colours in between, as the scale defines them.
    const std::string expected = test::RunPython(R"(import math
stops=[(100,0,100),(100,0,0),(100,100,0),(0,100,0),(0,100,100),(0,0,100)]
def colour(x):
    if x<=0: return 0
    x=min(x,1.0); a=5*x; i=min(int(a),4); f=a-i
    c=[max(0,min(255,math.trunc((f*stops[i+1][k]+(1-f)*stops[i][k])*2.55+0.49))) for k in range(3)]
    return c[0]+256*c[1]+65536*c[2]
lo,hi,levels,b,c=0.0,12.0,13.0,1.0,10.0
e=(b-lo)/(hi-lo); k=((c-lo)/(hi-lo)-e)*0.003921569
t=[0]+[colour(math.trunc((e+i*k)*(levels-1)+1.5)/(levels-1)) for i in range(1,256)]
print(' '.join(str(v) for v in t))
)");
    const auto table = MapColours(0, 12, 13, 1, 10);
    std::ostringstream mine;
    for (std::size_t i = 0; i < 256; ++i)
        mine << (i ? " " : "") << table[i];
    EXPECT_EQ(expected, mine.str() + "\n");
    EXPECT_EQ(0xFF00FFu, ScaleColour(0.0001) | 0xFF00FFu); // magenta at the bottom
    EXPECT_EQ(0xFF0000u, ScaleColour(1));                  // blue at the top
    EXPECT_EQ(0u, ScaleColour(0));
}

} // namespace
} // namespace qor::pl
