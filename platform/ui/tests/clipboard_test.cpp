// The clipboard: a text replaces the contents, byte for byte (line ends, UTF-8).
#include <gtest/gtest.h>

#include "qor/ui/clipboard.h"
#include "support/test_app.h"

using namespace qor::ui;

TEST(Clipboard, WithTheApplicationsClipboard) {
    test::App();
    for (const std::string text : {"first", "1.00\r\n2.50\r\n", "\xC2\xB5m", ""}) {
        EXPECT_TRUE(SetClipboardText(text));
        EXPECT_EQ(text, GetClipboardText());
    }
}
