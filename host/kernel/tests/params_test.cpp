// Typed parameters: registration, look-up in place, shared values, kernel storage, and
// their persistence in the ini files.

#include <cstring>
#include <filesystem>
#include <thread>

#include "kernel_fixture.h"
#include "qor/os/paths.h"
#include "qor/os/profile.h"

namespace qor::test {
namespace {

// One parameter of every type, fixed and as arrays, registered in Init (read at once).
class Every : public TestObject {
public:
    // The initial values double as the expected ini texts of the round trip. A plain C array is
    // registered with its element count, here 2, and is stored under one key per element,
    // "Names[0]" and "Names[1]".
    std::string names[2] = {"alpha", "beta"};
    os::WINDOWPLACEMENT placement{};
    // Above INT32_MAX (2147483647), so a write or read that went through a signed 32-bit value
    // would show up as another number.
    std::uint32_t u = 4000000000u;
    std::int32_t i = -42;
    // One third has no exact decimal form. The file holds "0.333333", so the value read back is
    // compared with that and not with 1.0f / 3.0f.
    float f = 1.0f / 3.0f;
    double d = 0.1;
    Record16 r16{{1, 2, 3, 4}};
    Record12 r12{{5, 6, 7}};
    os::LOGFONT font{};
    IQorObject* objects[1] = {nullptr};
    std::vector<std::string> textArray{"x", "y"};
    std::vector<std::uint32_t> uArray{1, 2, 3};
    std::vector<float> fArray{0.5f};
    std::vector<double> dArray{2.25, -1e-9};
    std::vector<Record16> r16Array{Record16{{9, 9, 9, 9}}};
    std::vector<Record12> r12Array{Record12{{8, 8, 8}}};
    // The elements differ in their first number (7, then 6), so the check of element 1 after
    // reading also shows that the order is kept.
    std::vector<Record16> listArray{Record16{{7, 0, 0, 0}}, Record16{{6, 0, 0, 0}}};
    std::uint32_t hidden = 5;

    // The kernel is given the addresses of the members, not their values. Reads from the ini files
    // and changes through GetParam therefore land directly in this object, and the members must
    // live as long as their registrations.
    HResult Init() override {
        IHostKernel* k = sdk::Kernel();
        k->RegisterParam(this, "Names", names, PARAM_STRING, 2);
        // For PARAM_BINARY the last argument is the size in bytes, not a number of elements.
        k->RegisterParam(this, "Place", &placement, PARAM_BINARY, sizeof placement);
        k->RegisterParam(this, "U", &u, PARAM_UINT32, 1);
        k->RegisterParam(this, "I", &i, PARAM_INT32, 1);
        k->RegisterParam(this, "F", &f, PARAM_FLOAT, 1);
        k->RegisterParam(this, "D", &d, PARAM_DOUBLE, 1);
        k->RegisterParam(this, "R16", &r16, PARAM_RECORD16, 1);
        k->RegisterParam(this, "R12", &r12, PARAM_RECORD12, 1);
        k->RegisterParam(this, "Font", &font, PARAM_LOGFONT, 1);
        k->RegisterParam(this, "Objects", objects, PARAM_OBJECT_LIST, 1);
        // With PARAM_ARRAY the pointer is to the std::vector itself and the count stays 1. The
        // number of elements comes from the vector: two texts here give "TextArrayArraySize" the
        // value 2.
        k->RegisterParam(this, "TextArray", &textArray, PARAM_STRING | PARAM_ARRAY, 1);
        k->RegisterParam(this, "UArray", &uArray, PARAM_UINT32 | PARAM_ARRAY, 1);
        k->RegisterParam(this, "FArray", &fArray, PARAM_FLOAT | PARAM_ARRAY, 1);
        k->RegisterParam(this, "DArray", &dArray, PARAM_DOUBLE | PARAM_ARRAY, 1);
        k->RegisterParam(this, "R16Array", &r16Array, PARAM_RECORD16 | PARAM_ARRAY, 1);
        k->RegisterParam(this, "R12Array", &r12Array, PARAM_RECORD12 | PARAM_ARRAY, 1);
        k->RegisterParam(this, "ListArray", &listArray, PARAM_RECORD16_LIST | PARAM_ARRAY, 1);
        k->RegisterParam(this, "Hidden", &hidden, PARAM_UINT32 | PARAM_NO_INI, 1);
        return kOk;
    }
};

class ParamsTest : public KernelTest {
protected:
    // Thing.Every brings its own parameters from Init. Thing.Plain is used where a test registers
    // parameters itself, to choose the flags and the storage.
    void SetUp() override {
        Make<Every>("Thing.Every");
        Make<TestObject>("Thing.Plain");
        Start();
    }
    // Reads the file without going through the kernel, so a test sees what was really written. The
    // default "<missing>" tells an absent key from an empty value. Only files in the PlugIns
    // folder can be reached this way.
    std::string Value(const std::string& file, const std::string& section, const std::string& key) {
        return os::profile::ReadString(tree.Path("PlugIns/" + file), section, key, "<missing>");
    }
};

TEST_F(ParamsTest, EveryTypeIsWrittenAndReadBack) {
    auto* e = static_cast<Every*>(Create("Thing.Every"));
    // These values and the font's below differ from the zeros a new Every starts with, so finding
    // them in the second object proves that they came from the file.
    e->placement.length = 44;
    e->placement.showCmd = 3;
    e->font.lfHeight = -10;
    std::strcpy(e->font.lfFaceName, "Arial");
    // With neither a name nor a data pointer the call covers the whole object: each registered
    // parameter goes out according to its own type and flags.
    K().WriteIni(e, nullptr, nullptr, 0, 0, nullptr, nullptr);
    const std::string section = "Thing.Every(0)";
    struct Case {
        const char* key;
        const char* text;
    };
    // Records are written as hex, each 32-bit number with its low byte first, followed by one
    // checksum byte. That byte is the sum of the data bytes: 1+2+3+4 = 10 gives 0A, and 5+6+7 = 18
    // gives 12. Parameters that must stay out of the file are expected as "<missing>".
    const Case cases[] = {
        {"Names[0]", "alpha"},
        {"Names[1]", "beta"},
        {"U", "4000000000"},
        {"I", "-42"},
        {"F", "0.333333"},
        {"D", "0.1"},
        {"R16", "01000000020000000300000004000000"
                "0A"},
        {"R12", "050000000600000007000000"
                "12"},
        {"TextArrayArraySize", "2"},
        {"TextArray[1]", "y"},
        {"UArrayArraySize", "3"},
        {"UArray[2]", "3"},
        {"FArray[0]", "0.5"},
        {"DArray[1]", "-1e-09"},
        {"ListArrayArraySize", "2"},
        {"Objects", "<missing>"},
        {"Hidden", "<missing>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Value("QorVeltrix.ini", section, c.key), c.text) << c.key;
    // A second object of that name under the same parent reads everything back.
    K().DestroyObject(e);
    // The idle pass completes the destruction before the same name is created again. The pointer e
    // must not be used from here on.
    Idle();
    auto* back = static_cast<Every*>(Create("Thing.Every"));
    // Cleared so that "alpha" can only return through the ReadIni call below, not from the initial
    // value or an earlier read.
    back->names[0].clear();
    K().ReadIni(back, nullptr, nullptr, 0, 0, nullptr, nullptr);
    EXPECT_EQ(back->names[0], "alpha");
    EXPECT_EQ(back->placement.showCmd, 3u);
    EXPECT_EQ(back->u, 4000000000u);
    EXPECT_EQ(back->i, -42);
    EXPECT_FLOAT_EQ(back->f, 0.333333f); // six digits
    EXPECT_EQ(back->r16.v[3], 4);
    EXPECT_EQ(back->font.lfHeight, -10);
    EXPECT_STREQ(back->font.lfFaceName, "Arial");
    EXPECT_EQ(back->dArray, (std::vector<double>{2.25, -1e-9}));
    EXPECT_EQ(back->listArray.size(), 2u);
    EXPECT_EQ(back->listArray[1].v[0], 6);
}

TEST_F(ParamsTest, NumbersReadLikeTheProfileReader) {
    struct Case {
        const char* text;
        double expected;
    };
    // A text that is not a number as a whole leaves the variable at its preset 7.5. Blanks and
    // tabs around the number are accepted, but "2.5x" is refused entirely, not read as 2.5. The
    // "0" case shows that a real zero is not taken for a failure.
    const Case cases[] = {{"abc", 7.5},  {"0", 0},  {" \t2.5 \t", 2.5},
                          {"2.5x", 7.5}, {"", 7.5}, {"-3e2", -300}};
    for (const Case& c : cases) {
        os::profile::Write(tree.Path("PlugIns/QorVeltrix.ini"), "Application", "N", c.text);
        double v = 7.5;
        // Without an object the value is looked up in the "Application" section, under the given
        // name as the key.
        K().ReadIni(nullptr, "N", &v, PARAM_DOUBLE, 1, nullptr, nullptr);
        EXPECT_EQ(v, c.expected) << "'" << c.text << "'";
    }
    // Integers follow a looser rule than doubles: leading blanks are skipped and reading stops at
    // the first character that is no digit, so " -12abc" gives -12 and does not keep the preset 9.
    os::profile::Write(tree.Path("PlugIns/QorVeltrix.ini"), "Application", "Count", " -12abc");
    std::int32_t n = 9;
    K().ReadIni(nullptr, "Count", &n, PARAM_INT32, 1, nullptr, nullptr);
    EXPECT_EQ(n, -12);
}

TEST_F(ParamsTest, LongTextsAreReadWhole) {
    std::string longText;
    for (int i = 0; i < 120; ++i)
        longText += "0123456789"[i % 10];
    // The text is 120 + 1 + 300 + 4 = 425 characters long. The closing "|end" is what a read into
    // too short a buffer would lose.
    longText += "|" + std::string(300, 'x') + "|end";
    os::profile::Write(tree.Path("PlugIns/QorVeltrix.ini"), "Application", "Text", longText);
    // Without this count key the list would not be read at all. The element is checked separately
    // from the single string above.
    os::profile::Write(tree.Path("PlugIns/QorVeltrix.ini"), "Application", "ListArraySize", "1");
    os::profile::Write(tree.Path("PlugIns/QorVeltrix.ini"), "Application", "List[0]", longText);
    std::string text;
    K().ReadIni(nullptr, "Text", &text, PARAM_STRING, 1, nullptr, nullptr);
    EXPECT_EQ(longText, text);
    std::vector<std::string> list;
    K().ReadIni(nullptr, "List", &list, PARAM_STRING | PARAM_ARRAY, 1, nullptr, nullptr);
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(longText, list[0]);
}

TEST_F(ParamsTest, ArraysFollowTheirCountKey) {
    const std::string ini = tree.Path("PlugIns/QorVeltrix.ini");
    os::profile::Write(ini, "Application", "LArraySize", "3");
    os::profile::Write(ini, "Application", "L[0]", "1.5");
    // Starts longer than the stored count and with values other than zero. The result {1.5, 0, 0}
    // shows that the vector shrinks from 5 to 3 and that elements without a key become 0 and do
    // not keep their old 9.
    std::vector<double> l{9, 9, 9, 9, 9};
    K().ReadIni(nullptr, "L", &l, PARAM_DOUBLE | PARAM_ARRAY, 1, nullptr, nullptr);
    EXPECT_EQ(l, (std::vector<double>{1.5, 0, 0}));
    // No "MissingArraySize" key exists, and a missing count means "leave the vector alone", not
    // "make it empty".
    std::vector<double> untouched{4, 5};
    K().ReadIni(nullptr, "Missing", &untouched, PARAM_DOUBLE | PARAM_ARRAY, 1, nullptr, nullptr);
    EXPECT_EQ(untouched, (std::vector<double>{4, 5}));
    // A damaged count does not make the kernel allocate without end.
    os::profile::Write(ini, "Application", "HugeArraySize", "2000000000");
    // The refused count is not cut down to some maximum: the vector keeps its old content. The
    // limit lies above 1048576, which the next test needs to be accepted.
    std::vector<std::uint32_t> huge{1};
    K().ReadIni(nullptr, "Huge", &huge, PARAM_UINT32 | PARAM_ARRAY, 1, nullptr, nullptr);
    EXPECT_EQ(huge, std::vector<std::uint32_t>{1});
}

// A large count with few element keys: the keys there are read (any case, any order), every
// other element has its default value, for each kind of array.
TEST_F(ParamsTest, LargeCountsWithFewElementKeys) {
    const std::string ini = tree.Path("PlugIns/QorVeltrix.ini");
    // 1 << 20 is 1048576, so the last valid index is 1048575, the one the "U" key below uses.
    const long count = 1 << 20;
    for (const char* name : {"S", "U", "D", "R"})
        os::profile::Write(ini, "Application", std::string(name) + "ArraySize", std::to_string(count));
    os::profile::Write(ini, "Application", "s[7]", "seven");
    os::profile::Write(ini, "Application", "S[2]", "two");
    // Neither this key nor the next may have an effect: "x" is no index, and 99999999 lies beyond
    // the count, so it must neither enlarge the vector nor be stored outside it.
    os::profile::Write(ini, "Application", "S[x]", "not an element");
    os::profile::Write(ini, "Application", "S[99999999]", "past the count");
    os::profile::Write(ini, "Application", "U[1048575]", "5");
    os::profile::Write(ini, "Application", "D[3]", "2.5");
    os::profile::Write(ini, "Application", "R[1]",
                       "01000000020000000300000004000000"
                       "0A");
    std::vector<std::string> texts;
    std::vector<std::uint32_t> numbers;
    std::vector<double> doubles;
    std::vector<Record16> records;
    K().ReadIni(nullptr, "S", &texts, PARAM_STRING | PARAM_ARRAY, 1, nullptr, nullptr);
    K().ReadIni(nullptr, "U", &numbers, PARAM_UINT32 | PARAM_ARRAY, 1, nullptr, nullptr);
    K().ReadIni(nullptr, "D", &doubles, PARAM_DOUBLE | PARAM_ARRAY, 1, nullptr, nullptr);
    K().ReadIni(nullptr, "R", &records, PARAM_RECORD16 | PARAM_ARRAY, 1, nullptr, nullptr);
    // The sizes are asserted, not just expected, because the element accesses after them would be
    // out of range on a shorter vector.
    ASSERT_EQ(texts.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(texts[2], "two");
    EXPECT_EQ(texts[7], "seven");
    EXPECT_EQ(texts[8], "");
    ASSERT_EQ(numbers.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(numbers.back(), 5u);
    EXPECT_EQ(numbers[0], 0u);
    ASSERT_EQ(doubles.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(doubles[3], 2.5);
    EXPECT_EQ(doubles[4], 0.0);
    ASSERT_EQ(records.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(records[1].v[3], 4);
    EXPECT_EQ(records[2].v[3], 0);
}

TEST_F(ParamsTest, StructsNeedTheirChecksumAndFontsGetDefaults) {
    const std::string ini = tree.Path("PlugIns/QorVeltrix.ini");
    // The preset differs from the stored record in v[1] (1 against 2), which is why that element
    // is checked. The stored bytes add up to 0A but the text ends in 00, so the record is rejected
    // as a whole.
    Record16 r{{1, 1, 1, 1}};
    os::profile::Write(ini, "Application", "Rect", "0100000002000000030000000400000000");
    K().ReadIni(nullptr, "Rect", &r, PARAM_RECORD16, 1, nullptr, nullptr);
    EXPECT_EQ(r.v[1], 1); // wrong checksum: unchanged
    // A font behaves unlike the numbers and arrays above: when its key is missing, the variable
    // does not keep its content but receives a default font.
    os::LOGFONT font{};
    K().ReadIni(nullptr, "NoFont", &font, PARAM_LOGFONT, 1, nullptr, nullptr);
    EXPECT_EQ(font.lfHeight, -12);
    EXPECT_STREQ(font.lfFaceName, "Times");
}

TEST_F(ParamsTest, TheFileFollowsTheFlags) {
    IQorObject* o = Create("Thing.Plain");
    std::uint32_t a = 1, b = 2, c = 3, d = 4, t = 5;
    K().RegisterParam(o, "A", &a, PARAM_UINT32 | PARAM_CONFIG_INI, 1);
    K().RegisterParam(o, "B", &b, PARAM_UINT32 | PARAM_STATUS_INI, 1);
    K().RegisterParam(o, "C", &c, PARAM_UINT32 | PARAM_SIMPLE_INI, 1);
    K().RegisterParam(o, "D", &d, PARAM_UINT32 | PARAM_DEFAULT_INI, 1);
    K().RegisterParam(o, "T", &t, PARAM_UINT32 | PARAM_TEMP_INI, 1);
    K().WriteIni(o, nullptr, nullptr, 0, 0, nullptr, nullptr);
    const std::string section = "Thing.Plain(0)";
    EXPECT_EQ(Value("QorConfig.ini", section, "A"), "1");
    EXPECT_EQ(Value("QorStatus.ini", section, "B"), "2");
    // This file lies in the Windows folder, not in PlugIns, so Value cannot read it.
    EXPECT_EQ(os::profile::ReadString(os::JoinPath(os::WindowsFolder(), "QorSimple.ini"), section, "C", ""),
              "3");
    // Members of the default set are left out of an ordinary whole-object write.
    EXPECT_EQ(Value("QorDefault.ini", section, "D"), "<missing>");
    EXPECT_EQ(Value("QorVeltrix.ini", section, "D"), "<missing>");
    // Each flag names the file the writes went to, as a full path.
    const struct {
        std::uint32_t flags;
        std::string file;
    } files[] = {{PARAM_CONFIG_INI, tree.Path("PlugIns/QorConfig.ini")},
                 {PARAM_STATUS_INI, tree.Path("PlugIns/QorStatus.ini")},
                 {PARAM_SIMPLE_INI, os::JoinPath(os::WindowsFolder(), "QorSimple.ini")},
                 {0, tree.Path("PlugIns/QorVeltrix.ini")}};
    for (const auto& f : files) {
        const char* name = nullptr;
        ASSERT_EQ(K().GetIniFileName(&name, f.flags), kOk);
        EXPECT_EQ(os::NativePath(name), os::NativePath(f.file)) << f.flags;
        // No parameter of this object is written to the file for flags 0, so only its name is
        // checked, not its existence.
        if (f.flags) {
            EXPECT_TRUE(std::filesystem::exists(name)) << name;
        }
    }
    const char* temp = nullptr;
    K().GetIniFileName(&temp, PARAM_TEMP_INI);
    // Copied into a string because the name is needed once more after ResetKernel, when the kernel
    // that handed out the pointer is gone.
    const std::string tempIni = temp;
    EXPECT_EQ(os::profile::ReadString(tempIni, section, "T", ""), "5");
    EXPECT_EQ(tempIni.rfind(os::TempFolder(), 0), 0u); // private to the process
    // The default set: only the members, all to "QorDefault.ini".
    K().WriteIni(o, nullptr, nullptr, PARAM_DEFAULT_INI, 0, nullptr, nullptr);
    EXPECT_EQ(Value("QorDefault.ini", section, "D"), "4");
    EXPECT_EQ(Value("QorDefault.ini", section, "A"), "<missing>");
    // Zeroed first, so the 4 can only come from the default file.
    d = 0;
    K().ReadIni(o, nullptr, nullptr, PARAM_DEFAULT_INI, 0, nullptr, nullptr);
    EXPECT_EQ(d, 4u);
    // After the language switch nothing is written any more.
    K().SetWriteParameters(false);
    a = 99;
    K().WriteIni(o, "A", &a, PARAM_UINT32 | PARAM_CONFIG_INI, 1, nullptr, nullptr);
    EXPECT_EQ(Value("QorConfig.ini", section, "A"), "1");
    // The temporary ini goes with the kernel.
    ResetKernel();
    EXPECT_FALSE(std::filesystem::exists(tempIni));
}

TEST_F(ParamsTest, LookupRulesCopiesAndKernelStorage) {
    IQorObject* o = Create("Thing.Plain");
    std::uint32_t u = 7;
    std::uint32_t other = 8;
    double d = 2.5;
    K().RegisterParam(o, "X", &u, PARAM_UINT32 | PARAM_NO_INI, 1);
    K().RegisterParam(o, "X", &u, PARAM_UINT32 | PARAM_NO_INI, 1); // same storage: one row
    // Different storage under a name already taken does not replace the first registration: the
    // look-up below still yields &u.
    K().RegisterParam(o, "X", &other, PARAM_UINT32 | PARAM_NO_INI, 1);
    K().RegisterParam(o, "Dbl", &d, PARAM_DOUBLE | PARAM_NO_INI, 1);
    std::uint32_t* p = nullptr;
    std::int32_t count = 0;
    // Names are matched without regard to case. Without PARAM_COPY_OUT the caller receives the
    // address of the registered variable, which is why the later write through p changes u.
    ASSERT_EQ(kOk, K().GetParam(o, "x", &p, PARAM_UINT32, nullptr, &count, 0));
    EXPECT_EQ(p, &u);
    EXPECT_EQ(count, 1);
    // The type must match exactly: a signed look-up of an unsigned parameter fails although both
    // are 32 bits wide.
    EXPECT_LT(K().GetParam(o, "X", &p, PARAM_INT32, nullptr, nullptr, 0), 0);
    double copy = 0;
    // With no object given, the parameter is found by name whichever object registered it.
    // PARAM_COPY_OUT makes the call fill the caller's own double instead of a pointer.
    ASSERT_EQ(kOk, K().GetParam(nullptr, "Dbl", &copy, PARAM_DOUBLE | PARAM_COPY_OUT, nullptr, nullptr, 0));
    EXPECT_EQ(copy, 2.5);
    *p = 11; // written in place
    EXPECT_EQ(u, 11u);
    // One call removes every row of that name on the object, the one for u and the one for other,
    // so the next look-up finds nothing.
    K().UnregisterParam(o, "X");
    EXPECT_LT(K().GetParam(o, "X", &p, PARAM_UINT32, nullptr, nullptr, 0), 0);
    // Kernel storage: one string array for every registration of that name and flags.
    IQorObject* a = Create("Thing.Plain");
    IQorObject* b = Create("Thing.Plain");
    std::vector<std::string>* sa = nullptr;
    std::vector<std::string>* sb = nullptr;
    const std::uint32_t flags = PARAM_STRING | PARAM_ARRAY | PARAM_KERNEL_STORAGE | PARAM_NO_INI;
    // With PARAM_KERNEL_STORAGE the argument is the address of a pointer, which the kernel sets to
    // an array it owns itself.
    K().RegisterParam(a, "Shared", &sa, flags, 1);
    K().RegisterParam(b, "Shared", &sb, flags, 1);
    ASSERT_TRUE(sa);
    EXPECT_EQ(sa, sb);
    sa->push_back("kept");
    K().DestroyObject(a);
    K().DestroyObject(b);
    Idle();
    std::vector<std::string>* again = nullptr;
    // The array outlives both objects that registered it, at the same address and with its
    // content. The look-up gives only the type and array flags, not the storage or ini flags.
    ASSERT_EQ(kOk, K().GetParam(nullptr, "Shared", &again, PARAM_STRING | PARAM_ARRAY, nullptr, nullptr, 0));
    EXPECT_EQ(again, sa);
    EXPECT_EQ(again->front(), "kept");
}

TEST_F(ParamsTest, SharedValuesFollowEachOther) {
    auto* first = static_cast<TestObject*>(Create("Thing.Plain"));
    double v1 = 3.0;
    K().RegisterParam(first, "Laser", &v1, PARAM_DOUBLE | PARAM_SHARED | PARAM_NO_INI, 1);
    Make<TestObject>("Thing.Second");
    // A new object takes the value of an existing one when it is created.
    double v2 = 0;
    // Replaces the factory so that the registration happens during Create. The factory captures v2
    // by reference, and v2 changes from 0 to 3.0 there: the existing value wins over the
    // newcomer's.
    Factories()["Thing.Second"] = [&v2]() -> IQorObject* {
        auto* o = new TestObject();
        sdk::Kernel()->RegisterParam(o, "Laser", &v2, PARAM_DOUBLE | PARAM_SHARED | PARAM_NO_INI, 1);
        return o;
    };
    auto* second = static_cast<TestObject*>(Create("Thing.Second"));
    EXPECT_EQ(v2, 3.0);
    v2 = 632.8;
    // From another thread the change is only queued.
    std::thread([&] { K().NotifyParamsChanged(second, 0, 0); }).join();
    EXPECT_EQ(v1, 3.0);
    Idle();
    EXPECT_EQ(v1, 632.8);
    // Besides the new value, the other object is told the name of the changed parameter. The
    // assertion protects the back() call from an empty list.
    ASSERT_FALSE(first->updates.empty());
    EXPECT_EQ(first->updates.back(), "Laser");
}

} // namespace
} // namespace qor::test
