// The configuration tree as XML: names, attributes, round trips, and hostile files.
#include <filesystem>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "support.h"
#include "zqcb/config_browser.h"

using namespace cbtest;

TEST(ConfigBrowserXml, ElementNamesAreEscapedReversibly) {
    // Letters, digits, "_", "-" and "." stay as they are; a space, a plus and other bytes become
    // marked words, the last with two hex digits, so "&" gives _XMLx26_. A name that is empty or
    // does not start with a letter or underscore gets XMLnum_ in front. "1 Grating+Slit" becomes
    // XMLnum_, 1, _XMLw_, Grating, _XMLplus_, Slit. Escaping goes byte by byte, so a two-byte
    // UTF-8 letter gives two words.
    struct Case {
        const char* name;
        const char* element;
    } cases[] = {
        {"Grating 1+2", "Grating_XMLw_1_XMLplus_2"},
        {"1200", "XMLnum_1200"},
        {"1 Grating+Slit", "XMLnum_1_XMLw_Grating_XMLplus_Slit"},
        {"a+b+c", "a_XMLplus_b_XMLplus_c"},
        {"A&B", "A_XMLx26_B"},
        {"a/b(c)", "a_XMLx2F_b_XMLx28_c_XMLx29_"},
        {"ns:key", "ns_XMLx3A_key"},
        {"", "XMLnum_"},
        {"\xC3\xA9t\xC3\xA9", "XMLnum__XMLxC3__XMLxA9_t_XMLxC3__XMLxA9_"},
        {"Config", "Config"},
        {"_x-y.z", "_x-y.z"},
    };
    for (const Case& c : cases) {
        // Both directions are checked against the table, because a matching pair of mistakes would
        // pass a round trip alone.
        EXPECT_EQ(zqcb::EscapeElementName(c.name), c.element) << c.name;
        EXPECT_EQ(zqcb::UnescapeElementName(c.element), c.name) << c.element;
    }
}

// Names that already hold the escape words come back as they were, and so does every name made
// of those words' pieces (all of them up to four pieces long); each escaped name is one element
// name to XML.
TEST(ConfigBrowserXml, EveryNameRoundTripsThroughItsEscape) {
    // An underscore that stands before XML is itself escaped as _XMLx5F_, so "a_XMLw_b" is not
    // read back as "a b"; "x_XM" needs nothing. A name that already starts with XMLnum_ gets the
    // prefix once more. So does "XMLnum ": its plain escape XMLnum_XMLw_ would begin with the
    // prefix, and reading it back would lose the start of the name.
    struct Case {
        const char* name;
        const char* element;
    } cases[] = {
        {"XMLnum_x", "XMLnum_XMLnum_x"},    {"XMLnum_", "XMLnum_XMLnum_"},
        {"a_XMLw_b", "a_XMLx5F_XMLw_b"},    {"_XMLplus_", "_XMLx5F_XMLplus_"},
        {"x_XMLx41_", "x_XMLx5F_XMLx41_"},  {"&XMLw_", "XMLnum__XMLx26_XMLw_"},
        {"x_XML", "x_XMLx5F_XML"},          {"x_XM", "x_XM"},
        {"XMLnum ", "XMLnum_XMLnum_XMLw_"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zqcb::EscapeElementName(c.name), c.element) << c.name;
        EXPECT_EQ(zqcb::UnescapeElementName(c.element), c.name) << c.element;
    }
    // Thirteen pieces give 13 + 169 + 2197 + 28561 = 30940 combinations over the four lengths. The
    // lone C3 byte is not valid UTF-8, so the escape must not depend on whole characters.
    const std::vector<std::string> pieces = {"_",  "XML", "num", "w", "plus", "x",   "5F",
                                             "41", " ",   "+",   "&", "1",    "\xC3"};
    std::vector<std::string> level = {""};
    for (int length = 1; length <= 4; ++length) {
        std::vector<std::string> longer;
        for (const auto& n : level)
            for (const auto& p : pieces)
                longer.push_back(n + p);
        // Each round keeps only the names of the current length, which the next round extends by
        // one piece; shorter ones were checked in their own round.
        level = std::move(longer);
        for (const auto& name : level) {
            const std::string element = zqcb::EscapeElementName(name);
            // ASSERT stops at the first failure, which names the element, instead of reporting
            // thousands that share one cause.
            ASSERT_EQ(zqcb::UnescapeElementName(element), name) << element;
            pugi::xml_document doc;
            ASSERT_TRUE(doc.load_string(("<" + element + "/>").c_str())) << element;
        }
    }
}

namespace {

// A tree of each kind of name and value, in the registry.
void FillOddTree() {
    ClearVantrel();
    // The empty key is the root of the store, so this value is expected as an attribute of the
    // ZQConfigBrowser element itself.
    SetText("", "szTessaronRootDir", "/opt/x");
    const std::string dev = "Components\\Monos\\Mono1";
    SetText(dev, "szUniqueId", "Mono1");
    // Holds the characters that XML requires to be escaped inside a quoted attribute, to show that
    // the reader gets them back unchanged.
    SetText(dev, "szName", "A&B <spectrometer> \"quoted\"");
    SetDword(dev, "dwPort", 3);
    // Gratings gets no value of its own and exists only as the parent of 1200, so keys without
    // values must be written too.
    SetText(dev + "\\Config\\Gratings\\1200", "szBlaze", "500nm");
    SetText(dev + "\\Config\\Grating 1+2", "szDensity", "600");
    SetText(dev + "\\Config\\A&B", "szKind", "odd");
    SetText(dev + "\\Config\\A&B", "bad name", "not an XML name: left out");
}

} // namespace

TEST(ConfigBrowserXml, WrittenFileIsWellFormedWithAttributesInByteOrder) {
    UseSandbox();
    TempFolder tmp;
    FillOddTree();
    auto b = NewBrowser();
    const std::string empty = tmp.Path() + "/empty.xml";
    // Writing before Load is allowed: it succeeds and produces just the bare outer element.
    ASSERT_EQ(b->WriteToFile(CComBSTR(empty)), S_OK);
    EXPECT_EQ(ReadFile(empty), "<Vantrel/>");

    ASSERT_EQ(b->Load(), S_OK);
    const std::string file = tmp.Path() + "/config.xml";
    ASSERT_EQ(b->WriteToFile(CComBSTR(file)), S_OK);
    std::string out;
    // xmllint exits with 0 only for a well-formed file; its messages are captured and shown if the
    // check fails.
    EXPECT_EQ(RunCommand("xmllint --noout '" + file + "'", &out), 0) << out;
    // Another reader sees the attributes in byte order of the value names.
    const std::string script =
        "import xml.dom.minidom,sys\n"
        "d=xml.dom.minidom.parse(sys.argv[1])\n"
        "for e in d.getElementsByTagName('Mono1'):\n"
        "  a=e.attributes\n"
        "  print(','.join(a.item(i).name+'='+a.item(i).value for i in range(a.length)))\n"
        "print(d.documentElement.tagName, d.documentElement.firstChild.tagName)\n"
        "print(' '.join(e.tagName for e in d.getElementsByTagName('*')[-6:]))\n";
    const std::string py = tmp.Write("read.py", script);
    ASSERT_EQ(RunCommand("python3 '" + py + "' '" + file + "'", &out), 0) << out;
    // The first line lists the attributes in byte order, where "szN" comes before "szU". The last
    // line is the final six elements in document order, starting at Mono1. Siblings are ordered by
    // their key names: "Grating 1+2" comes before "Gratings" because a space sorts before "s".
    EXPECT_EQ(out, "dwPort=3,szName=A&B <spectrometer> \"quoted\",szUniqueId=Mono1\n"
                   "Vantrel ZQConfigBrowser\n"
                   "Mono1 Config A_XMLx26_B Grating_XMLw_1_XMLplus_2 Gratings XMLnum_1200\n");
    // No declaration; values of the root come from the root key.
    EXPECT_EQ(ReadFile(file).rfind("<Vantrel><ZQConfigBrowser szTessaronRootDir=\"/opt/x\">", 0), 0u);
}

TEST(ConfigBrowserXml, FileReadBackGivesTheSameTreeAsText) {
    UseSandbox();
    TempFolder tmp;
    FillOddTree();
    auto b = NewBrowser();
    ASSERT_EQ(b->Load(), S_OK);
    const std::string file = tmp.Path() + "/config.xml";
    ASSERT_EQ(b->WriteToFile(CComBSTR(file)), S_OK);
    const std::string written = ReadFile(file);

    // A fresh object reads the file: the same tree, all values text.
    auto c = NewBrowser();
    // The registry is emptied before the file is read, so whatever the second browser finds can
    // only come from the file.
    ClearVantrel();
    ASSERT_EQ(c->LoadFromFile(CComBSTR(file)), S_OK);
    BSTR name = nullptr, id = nullptr;
    ASSERT_EQ(c->GetFirstMono(&name, &id), S_OK);
    EXPECT_EQ(Text(id), "Mono1");
    EXPECT_EQ(Text(name), "A&B <spectrometer> \"quoted\"");
    SysFreeString(name);
    SysFreeString(id);
    CComVariant v;
    ASSERT_EQ(c->GetFirstDevValue(CComBSTR("Mono1"), &name, &v), S_OK);
    EXPECT_EQ(Text(name), "dwPort");
    // dwPort was stored as a number, but an XML attribute carries no type, so it comes back as the
    // text "3".
    EXPECT_EQ(v.vt, VT_BSTR);
    EXPECT_EQ(Text(v.bstrVal), "3");
    SysFreeString(name);
    BSTR child = nullptr;
    std::vector<std::string> children;
    ASSERT_EQ(c->GetFirstDevNodeChild(CComBSTR("Config"), &child), S_OK);
    while (child) {
        children.push_back(Text(child));
        SysFreeString(child);
        child = nullptr;
        ASSERT_EQ(c->GetNextDevNodeChild(CComBSTR("Config"), &child), S_OK);
    }
    // The names come back unescaped, from A_XMLx26_B to "A&B", so callers do not see the XML
    // forms.
    EXPECT_EQ(children, (std::vector<std::string>{"A&B", "Grating 1+2", "Gratings"}));
    ASSERT_EQ(c->GetFirstDevNodeChild(CComBSTR("Gratings"), &child), S_OK);
    EXPECT_EQ(Text(child), "1200");
    SysFreeString(child);
    // Written again, byte for byte the same file.
    const std::string again = tmp.Path() + "/again.xml";
    // This holds although dwPort is now text, because the number 3 and the text "3" are written
    // alike.
    ASSERT_EQ(c->WriteToFile(CComBSTR(again)), S_OK);
    EXPECT_EQ(ReadFile(again), written);
}

// "CCD1" is a part of "CCD10", which stands first in this file. A search that took the first
// partial match would return "Ten", so the whole list has to be tried for an exact name before a
// partial one counts.
TEST(ConfigBrowserXml, ExactDeviceOfAFileWhereCCD10ComesFirst) {
    UseSandbox();
    TempFolder tmp;
    const std::string file = tmp.Write(
        "order.xml", "<?xml version=\"1.0\"?>\n"
                     "<Vantrel><ZQConfigBrowser><Components><Detectors>"
                     "<CCD10 szName=\"Ten\" szUniqueId=\"CCD10\"/><CCD1 szName=\"One\" szUniqueId=\"CCD1\"/>"
                     "</Detectors></Components></ZQConfigBrowser></Vantrel>");
    auto b = NewBrowser();
    ASSERT_EQ(b->LoadFromFile(CComBSTR(file)), S_OK); // a declaration before the document is fine
    BSTR name = nullptr;
    CComVariant v;
    ASSERT_EQ(b->GetFirstDevValue(CComBSTR("CCD1"), &name, &v), S_OK);
    EXPECT_EQ(Text(name), "szName");
    EXPECT_EQ(Text(v.bstrVal), "One");
    SysFreeString(name);
    name = nullptr;
    ASSERT_EQ(b->GetNextDevValue(CComBSTR("CCD1"), &name, &v), S_OK);
    EXPECT_EQ(Text(v.bstrVal), "CCD1");
    SysFreeString(name);
}

// Files that must leave the tree as it was and read nothing from elsewhere.
TEST(ConfigBrowserXml, BadFilesLeaveTheTreeUnchanged) {
    UseSandbox();
    TempFolder tmp;
    const std::string secret = tmp.Write("secret.txt", "SECRET-CONTENT");
    std::string deep;
    // The 100000 nested elements are closed properly, so this file can be refused only for its
    // depth. Reading it by unlimited recursion could exhaust the stack.
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    for (int i = 0; i < 100000; ++i)
        deep += "</a>";
    // The files fail in different ways: a wrong closing tag, a cut-off attribute, too much
    // nesting, an entity that points to another file, a well-formed document without
    // ZQConfigBrowser, and no content at all.
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"malformed", "<Vantrel><ZQConfigBrowser><Components></ZQConfigBrowser></Vantrel>"},
        {"truncated", "<Vantrel><ZQConfigBrowser><Components><Detectors><CCD9 szUniqueId=\"CC"},
        {"deep", "<Vantrel><ZQConfigBrowser>" + deep + "</ZQConfigBrowser></Vantrel>"},
        {"external entity", "<?xml version=\"1.0\"?>\n<!DOCTYPE Vantrel [<!ENTITY x SYSTEM \"file://" +
                                secret +
                                "\">]>\n<Vantrel><ZQConfigBrowser><Components><Detectors>"
                                "<CCD9 szUniqueId=\"CCD9\" szName=\"&x;\"/></Detectors></Components>"
                                "</ZQConfigBrowser></Vantrel>"},
        {"no root element", "<Vantrel/>"},
        {"empty", ""},
    };
    // The tree holds CCD4 while the bad files name CCD9, so a partly accepted file would show up
    // as a different or missing device.
    ClearVantrel();
    SetText("Components\\Detectors\\CCD4", "szUniqueId", "CCD4");
    SetText("Components\\Detectors\\CCD4", "szName", "Kept");
    auto b = NewBrowser();
    ASSERT_EQ(b->Load(), S_OK);
    for (const Case& c : cases) {
        const std::string file = tmp.Write("bad.xml", c.text);
        // LoadFromFile returns S_OK even for a file it refuses, so the result code says nothing
        // and the test has to look at the tree.
        ASSERT_EQ(b->LoadFromFile(CComBSTR(file)), S_OK) << c.what;
        BSTR name = nullptr, id = nullptr;
        ASSERT_EQ(b->GetFirstDevice(&name, &id), S_OK);
        EXPECT_EQ(Text(id), "CCD4") << c.what;
        EXPECT_EQ(Text(name), "Kept") << c.what;
        SysFreeString(name);
        SysFreeString(id);
        // Nothing of the outside file reached the tree.
        const std::string saved = tmp.Path() + "/saved.xml";
        ASSERT_EQ(b->WriteToFile(CComBSTR(saved)), S_OK);
        // The whole saved file is searched, since the outside text could have ended up in any name
        // or value.
        EXPECT_EQ(ReadFile(saved).find("SECRET"), std::string::npos) << c.what;
    }
    // A missing file and a null name change nothing either.
    ASSERT_EQ(b->LoadFromFile(CComBSTR(tmp.Path() + "/missing.xml")), S_OK);
    ASSERT_EQ(b->LoadFromFile(nullptr), S_OK);
    BSTR name = nullptr, id = nullptr;
    ASSERT_EQ(b->GetFirstDevice(&name, &id), S_OK);
    EXPECT_EQ(Text(id), "CCD4");
    SysFreeString(name);
    SysFreeString(id);
}

// A tree nested up to the accepted depth still reads; a write into a missing folder leaves nothing.
TEST(ConfigBrowserXml, DepthLimitAndFailedWrite) {
    UseSandbox();
    TempFolder tmp;
    std::string nested;
    // One element fewer than the limit, because Logger adds the last level: the nesting below
    // ZQConfigBrowser is then exactly kMaxXmlDepth.
    for (int i = 0; i < zqcb::kMaxXmlDepth - 1; ++i)
        nested += "<n>";
    nested += "<Logger szFilePath=\"/deep\"/>";
    for (int i = 0; i < zqcb::kMaxXmlDepth - 1; ++i)
        nested += "</n>";
    const std::string file =
        tmp.Write("nested.xml", "<Vantrel><ZQConfigBrowser>" + nested + "</ZQConfigBrowser></Vantrel>");
    // The engine is used directly because its load and write return true or false, whereas the
    // interface answers S_OK even when a file is refused.
    zqcb::ConfigBrowser engine;
    EXPECT_TRUE(engine.LoadFromFile(file));
    BSTR name = nullptr;
    auto v = engine.GetFirstNodeValue(std::string("Logger"));
    // The name is empty when no node matches, so it has to be tested before it is dereferenced. A
    // match shows that the search reaches the deepest level.
    ASSERT_TRUE(v.name);
    EXPECT_EQ(*v.name, "szFilePath");
    EXPECT_EQ(zqcb::VariantText(v.value), "/deep");
    (void)name;
    const std::string missing = tmp.Path() + "/no/such/folder/x.xml";
    EXPECT_FALSE(engine.WriteToFile(missing));
    // Checks the topmost missing folder, so a write that created even part of the path before
    // failing would be noticed.
    EXPECT_FALSE(std::filesystem::exists(tmp.Path() + "/no"));
}
