// Settings texts of serial set-ups, both forms, and the texts that must be refused unchanged.
#include <gtest/gtest.h>

#include "qor/io/comm_settings.h"

using namespace qor;

namespace {

// The expected numbers are codes: parity 0 to 4 for n, o, e, m, s; stop bits 0, 1, 2 for 1, 1.5,
// 2. Short rates are completed, so "96" gives 9600 and "19" gives 19200.
TEST(CommSettings, TextsGiveTheFraming) {
    struct Case {
        const char* text;
        int baud, parity, dataBits, stopBits, handshake;
    };
    // Starting from 9600,o,7,1.5 with XON/XOFF, so that a kept field is seen.
    const Case cases[] = {
        {"2400,n,8,1", 2400, 0, 8, 0, 1},
        {"19200,e,8,2", 19200, 2, 8, 2, 1},
        {"9600,N,8,1,p", 9600, 0, 8, 0, 2},
        {"9600,n,8,1,X", 9600, 0, 8, 0, 3},
        {",p", 9600, 1, 7, 1, 2},
        {"96,s,5,1", 9600, 4, 5, 0, 1},
        {"19,m,6,1.5", 19200, 3, 6, 1, 1},
        {"COM3: 1200,o,7,2", 1200, 1, 7, 2, 1},
        {"115200", 115200, 1, 7, 1, 1},
        {"baud=4800 parity=E data=7 stop=2", 4800, 2, 7, 2, 3},
        {"baud=1200 octs=on to=on dtr=on", 1200, 1, 7, 1, 2},
        {"xon=off rts=hs", 9600, 1, 7, 1, 2},
    };
    for (const Case& c : cases) {
        // A fresh start for each case, with handshake 3. The comma form resets it to 1 unless the
        // text ends in p or x, whereas the keyword form keeps 3 until a handshake keyword changes
        // it.
        io::SerialConfig cfg{9600, 7, 1, 1, 3};
        ASSERT_TRUE(io::ParseCommSettings(c.text, cfg)) << c.text;
        EXPECT_EQ(cfg.baud, c.baud) << c.text;
        EXPECT_EQ(cfg.parity, c.parity) << c.text;
        EXPECT_EQ(cfg.dataBits, c.dataBits) << c.text;
        EXPECT_EQ(cfg.stopBits, c.stopBits) << c.text;
        EXPECT_EQ(cfg.handshake, c.handshake) << c.text;
    }
}

// One bad field refuses the whole text. In "2400,n,8,3" the rate is readable, yet baud must stay
// 9600, so the parser may not store fields before all of them are accepted.
TEST(CommSettings, UnreadableTextsChangeNothing) {
    for (const char* text : {"2400,q,8,1", "2400,n,9,1", "2400,n,8,3", "2400,n,8,1,z", "2400,n,8,1,p,1",
                             "fast,n,8,1", "-2400,n,8,1", "baud=2400 speed=3", "parity=NE", "COM1 2400"}) {
        io::SerialConfig cfg{9600, 7, 1, 1, 3};
        EXPECT_FALSE(io::ParseCommSettings(text, cfg)) << text;
        EXPECT_EQ(cfg.baud, 9600) << text;
        EXPECT_EQ(cfg.dataBits, 7) << text;
        EXPECT_EQ(cfg.parity, 1) << text;
        EXPECT_EQ(cfg.stopBits, 1) << text;
        EXPECT_EQ(cfg.handshake, 3) << text;
    }
}

} // namespace
