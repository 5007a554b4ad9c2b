// Profiles, value maps, maps on given axes, text boxes, scales and print commands through the
// control, on spectra whose values differ point by point and spectrum by spectrum.

#include <cstdlib>
#include <cstring>

#include "control_fixture.h"
#include "qor/automation/qoractivex.h"
#include "qor/ui/message.h"

namespace qor::automation::test {
namespace {

// A one-dimensional VARIANT array (VT_ARRAY | VT_VARIANT) of numbers or texts.
VARIANT NumberArray(std::initializer_list<double> values) {
    // Elements of a new VT_VARIANT vector start out as VT_EMPTY, so the loop can assign over them
    // without clearing anything first.
    SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(values.size()));
    VARIANT* d = nullptr;
    SafeArrayAccessData(sa, reinterpret_cast<void**>(&d));
    for (double v : values)
        *d++ = Dbl(v);
    // The lock taken by SafeArrayAccessData has to be given back here: a locked array cannot be
    // destroyed, so a later VariantClear would fail and leak it.
    SafeArrayUnaccessData(sa);
    VARIANT v;
    VariantInit(&v);
    // The VARIANT now owns the array, and clearing it destroys the array with its elements. That
    // happens in Call, which consumes its arguments, or in the Var that holds the value.
    v.vt = VT_ARRAY | VT_VARIANT, v.parray = sa;
    return v;
}
VARIANT TextArray(std::initializer_list<const char*> texts) {
    SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(texts.size()));
    VARIANT* d = nullptr;
    SafeArrayAccessData(sa, reinterpret_cast<void**>(&d));
    // Str hands over a VARIANT that is stored bit by bit, so its text belongs to the array from
    // here on and must not be cleared separately.
    for (const char* t : texts)
        *d++ = Str(t);
    SafeArrayUnaccessData(sa);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_VARIANT, v.parray = sa;
    return v;
}
// A fixed-size array variable as the script engine passes it: a reference to the array.
VARIANT ArrayRef(Var& array) {
    VARIANT v;
    VariantInit(&v);
    // pparray points at the parray field inside the Var, not at a copy, so the Var must outlive
    // the call. Clearing a VT_BYREF variant frees nothing; the array remains the Var's to destroy.
    v.vt = VT_BYREF | VT_ARRAY | VT_VARIANT, v.pparray = &array->parray;
    return v;
}

// Adds the mapping and visualization modules and the fixture plug-in to the tree, and reads data
// objects back as plain vectors, so that results can be compared by value with the spectra they
// were made from.
class DisplayTest : public ControlTest {
protected:
    DisplayTest() {
        const std::string bin = std::getenv("QOR_BIN");
        tree.AddModules(bin, "Treatment", {"QorMapping"});
        tree.AddModules(bin, "Basic", {"QorVisualization"});
        tree.Copy(std::string(QOR_AUTOMATION_TEST_PLUGINS) + "/QorActiveXFixture.so",
                  "PlugIns/Basic/QorActiveXFixture.so");
        // Comes last so that the modules are already in the tree when the test's kernel is set up
        // over it.
        Host();
    }
    // Copies block b out of the object as floats, where a block is one spectrum of a profile or
    // map. A failed read gives an empty vector, which shows up as a mismatch against a real
    // spectrum.
    std::vector<float> Block(std::int32_t id, std::int64_t b) {
        const void* p = nullptr;
        std::int32_t n = 0;
        if (Failed(Data(id)->GetBlock(b, &p, &n, ELEM_FLOAT))) return {};
        return {static_cast<const float*>(p), static_cast<const float*>(p) + n};
    }
    // Axis -1 is the axis along the points of a spectrum, whatever the number of dimensions before
    // it; variant picks one of several value sets kept on the same axis. Empty when the call fails
    // or no values are lent.
    std::vector<float> Axis(std::int32_t id, std::int32_t axis, std::int32_t variant = 0) {
        const void* p = nullptr;
        std::int32_t n = 0;
        if (Failed(Data(id)->GetAxis(axis, &p, &n, nullptr, nullptr, nullptr, variant, ELEM_FLOAT)) || !p)
            return {};
        return {static_cast<const float*>(p), static_cast<const float*>(p) + n};
    }
    std::vector<std::int32_t> Sizes(std::int32_t id) {
        std::int32_t n = 0;
        const std::int32_t* s = nullptr;
        Data(id)->GetDimensions(&n, &s, nullptr, 0, nullptr);
        return {s, s + n};
    }
    // Lends the mapper's live array, not a copy: elements 0, 1 and 2 are the x, y and z position,
    // so a read shows what the latest call left there.
    double* Pointer() { return Param<double>(Find("Commander.Mapper"), "SpLimits", PARAM_DOUBLE); }
};

TEST_F(DisplayTest, ProfileKeepsItsPointsSortedInArrivalOrder) {
    const std::int32_t a = MakeData({8}, 100), b = MakeData({8}, 200), c = MakeData({8}, 300),
                       d = MakeData({8}, 400);
    // No data object has the id 9999, so mode 0 has no spectrum to start a profile from and
    // answers -1.
    EXPECT_EQ(-1, CallLong("Profile", {Long(0), Long(0), Long(9999), Dbl(4), Str("K"), Str("Temperature")}));
    const std::int32_t profile =
        CallLong("Profile", {Long(0), Long(0), Long(a), Dbl(4), Str("K"), Str("Temperature")});
    ASSERT_GT(profile, 0);
    // Mode 1 adds a point in place: the answer is the id of the same profile, not of a new object.
    EXPECT_EQ(profile, CallLong("Profile", {Long(1), Long(profile), Long(b), Dbl(5), Str(""), Str("")}));
    EXPECT_EQ(profile, CallLong("Profile", {Long(1), Long(profile), Long(c), Dbl(3), Str(""), Str("")}));
    EXPECT_EQ(profile, CallLong("Profile", {Long(1), Long(profile), Long(d), Dbl(5), Str(""), Str("")}));
    EXPECT_EQ(-1, CallLong("Profile", {Long(1), Long(profile), Long(9999), Dbl(1), Str(""), Str("")}));
    // The points arrived at 4, 5, 3 and 5. The refused one at 1 would have come first here, so its
    // absence shows that nothing was added.
    EXPECT_EQ((std::vector<float>{3, 4, 5, 5}), Axis(profile, 0));
    const std::int32_t order[4] = {c, a, b, d}; // equal values keep their order of arrival
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Values(order[i]), Block(profile, i)) << i;
    const char* title = nullptr;
    Data(profile)->GetAxis(0, nullptr, nullptr, &title, nullptr, nullptr, 0, ELEM_FLOAT);
    // The sixth argument of mode 0 comes back as the axis title; the fifth is the other label,
    // which mode 2 replaces further down.
    EXPECT_STREQ("Temperature", title);
    EXPECT_EQ(Axis(a, -1), Axis(profile, -1));
    // The position of the last accepted point, d at 5; the refused point at 1 did not move it.
    EXPECT_EQ(5.0, Pointer()[0]);
    // Mode 4 answers the number of points.
    EXPECT_EQ(4, CallLong("Profile", {Long(4), Long(profile), Long(0), Dbl(0), Str(""), Str("")}));
    // Mode 3 cuts block 1 out (1.9 truncated); a point outside the profile makes nothing.
    const std::int32_t cut =
        CallLong("Profile", {Long(3), Long(profile), Long(0), Dbl(1.9), Str(""), Str("")});
    ASSERT_GT(cut, 0);
    // Block 1 is a, although it arrived first: c at 3 was sorted in ahead of it.
    EXPECT_EQ(Values(a), Values(cut));
    EXPECT_EQ(Axis(a, -1), Axis(cut, -1));
    // Valid block indices are 0 to 3, so 4 is the first one past the end.
    EXPECT_EQ(-1, CallLong("Profile", {Long(3), Long(profile), Long(0), Dbl(4), Str(""), Str("")}));
    EXPECT_EQ(-1, CallLong("Profile", {Long(3), Long(profile), Long(0), Dbl(-1), Str(""), Str("")}));
    // Mode 2 names the axis and still answers -1.
    EXPECT_EQ(-1, CallLong("Profile", {Long(2), Long(profile), Long(0), Dbl(0), Str("Celsius"), Str("")}));
    const char* name = nullptr;
    Data(profile)->GetAxis(0, nullptr, nullptr, nullptr, &name, nullptr, 0, ELEM_FLOAT);
    EXPECT_STREQ("Celsius", name);
    EXPECT_EQ(-1, CallLong("Profile", {Long(4), Long(9999), Long(0), Dbl(0), Str(""), Str("")}));
}

TEST_F(DisplayTest, MapRebuildsTheValueMapFromThePointList) {
    const std::int32_t p0 = MakeData({6}, 10), p1 = MakeData({6}, 20), p2 = MakeData({6}, 30),
                       p3 = MakeData({6}, 40);
    Var list, map;
    // The arrays are built anew for each call because CallLong consumes its arguments. The list
    // and map ids travel in the two references, since the answer is -1 even when a point is added.
    auto call = [&](std::int32_t mode, std::int32_t spectrum, double x, double y) {
        return CallLong("Map", {Long(mode), Ref(&list.v), Ref(&map.v), Long(spectrum), NumberArray({x, y}),
                                TextArray({"X", "Y"}), TextArray({"um", "um"}), NumberArray({0, 1}),
                                VARIANT{}, VARIANT{}});
    };
    EXPECT_EQ(-1, call(0, p0, 0, 0));
    // Both variables started empty, so this proves that mode 0 stored ids in them before lVal is
    // read.
    ASSERT_EQ(VT_I4, list->vt);
    ASSERT_EQ(VT_I4, map->vt);
    EXPECT_EQ(-1, call(1, p1, 1, 0));
    EXPECT_EQ(-1, call(1, p2, 0, 1));
    EXPECT_EQ(-1, call(1, p3, 0, 1)); // the same values as p2: the first point keeps the cell
    // Read only after the last point, because a call may store another id in the variable.
    const std::int32_t m = map->lVal;
    // Two distinct x by two distinct y by six points. The block index is x index * 2 + y index, so
    // y runs fastest here, unlike in MapEx.
    EXPECT_EQ((std::vector<std::int32_t>{2, 2, 6}), Sizes(m));
    EXPECT_EQ((std::vector<float>{0, 1, 2, 3}), Axis(list->lVal, 0));
    // Variant 0 of the list's axis numbers the points; variant 1 holds their x values in order of
    // arrival.
    EXPECT_EQ((std::vector<float>{0, 1, 0, 0}), Axis(list->lVal, 0, 1));
    EXPECT_EQ((std::vector<float>{0, 1}), Axis(m, 0));
    EXPECT_EQ((std::vector<float>{0, 1}), Axis(m, 1));
    EXPECT_EQ(Values(p0), Block(m, 0));
    EXPECT_EQ(Values(p2), Block(m, 1)); // x 0, y 1
    EXPECT_EQ(Values(p1), Block(m, 2)); // x 1, y 0
    // No point was given at x 1, y 1, so the cell stays zero.
    EXPECT_EQ(std::vector<float>(6, 0.0f), Block(m, 3));
    // The pointer follows the last point, p3 at (0, 1), even though p2 kept that cell.
    EXPECT_EQ(0.0, Pointer()[0]);
    EXPECT_EQ(1.0, Pointer()[1]);
    // A missing spectrum changes nothing.
    const std::int32_t before = list->lVal;
    EXPECT_EQ(-1, call(1, 9999, 5, 5));
    EXPECT_EQ(before, list->lVal);
    EXPECT_EQ(4, Sizes(before)[0]);
}

TEST_F(DisplayTest, MapsOnGivenAxesMoveThePointer) {
    const std::int32_t s = MakeData({5}, 7);
    const std::int32_t map =
        CallLong("MapEx", {Long(0), Long(0), Long(s), Long(4), NumberArray({10, 11, 12}),
                           NumberArray({20, 21}), TextArray({"X", "Y"}), TextArray({"a", "b"})});
    ASSERT_GT(map, 0);
    // Here the y axis comes first and x runs fastest: cell = y index * 3 + x index. Cell 4 is
    // therefore y index 1 and x index 1, which puts the pointer at 11 and 21.
    EXPECT_EQ((std::vector<std::int32_t>{2, 3, 5}), Sizes(map));
    EXPECT_EQ(Values(s), Block(map, 4));
    EXPECT_EQ(std::vector<float>(5, 0.0f), Block(map, 3));
    EXPECT_EQ(11.0, Pointer()[0]);
    EXPECT_EQ(21.0, Pointer()[1]);
    const std::int32_t t = MakeData({5}, 70);
    // Mode 1 writes into the existing map, whose axes are already set, so the axis and text
    // arguments can stay empty.
    EXPECT_EQ(map, CallLong("MapEx", {Long(1), Long(map), Long(t), Long(0), VARIANT{}, VARIANT{}, VARIANT{},
                                      VARIANT{}}));
    EXPECT_EQ(Values(t), Block(map, 0));
    // The map has 2 * 3 = 6 cells, so 6 is one past the last; the call still answers the map's id
    // rather than -1.
    EXPECT_EQ(map, CallLong("MapEx", {Long(1), Long(map), Long(t), Long(6), VARIANT{}, VARIANT{}, VARIANT{},
                                      VARIANT{}})); // no such cell
    EXPECT_EQ(-1, CallLong("MapEx", {Long(0), Long(0), Long(9999), Long(0), NumberArray({1}),
                                     NumberArray({1}), VARIANT{}, VARIANT{}}));

    const std::int32_t cube =
        CallLong("Map3DEx", {Long(0), Long(0), Long(s), Long(7), NumberArray({1, 2}), NumberArray({3, 4, 5}),
                             NumberArray({6, 7}), TextArray({"X", "Y", "Z"}), TextArray({"", "", ""})});
    ASSERT_GT(cube, 0);
    // The order is z, y, x, points, so cell = z index * 6 + y index * 2 + x index. Cell 7 is z
    // index 1, y index 0, x index 1: the pointer goes to x 2, y 3, z 7.
    EXPECT_EQ((std::vector<std::int32_t>{2, 3, 2, 5}), Sizes(cube));
    EXPECT_EQ(Values(s), Block(cube, 7));
    EXPECT_EQ(2.0, Pointer()[0]);
    EXPECT_EQ(3.0, Pointer()[1]);
    EXPECT_EQ(7.0, Pointer()[2]);

    // A fixed-size script array of 11 arrives as a reference to the array (an engine bound to
    // the interface passes it as it stands): 10 values for Map3DEx, 11 for MapEx.
    Var fixed, fixedY, fixedZ, labels, units;
    fixed.v = NumberArray({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    fixedY.v = NumberArray({0, 1});
    fixedZ.v = NumberArray({0, 1});
    labels.v = TextArray({"X", "Y", "Z"});
    units.v = TextArray({"", "", ""});
    // Calls go through the interface itself instead of Invoke, so the references reach the methods
    // unchanged. Arguments passed by value stay the caller's and are freed by the Vars.
    CComPtr<_DQorActiveX> direct;
    ASSERT_EQ(S_OK, control->QueryInterface(_DQorActiveX::uuid, reinterpret_cast<void**>(&direct)));
    LONG byRef = 0, flat = 0;
    ASSERT_EQ(S_OK, direct->Map3DEx(0, 0, s, 0, ArrayRef(fixed), ArrayRef(fixedY), ArrayRef(fixedZ), labels.v,
                                    units.v, &byRef));
    // Map3DEx leaves out the last element of an array that comes by reference: 11 x values give
    // 10, and the two y and two z values give one each. MapEx below keeps them all.
    EXPECT_EQ((std::vector<std::int32_t>{1, 1, 10, 5}), Sizes(byRef));
    ASSERT_EQ(S_OK, direct->MapEx(0, 0, s, 0, ArrayRef(fixed), ArrayRef(fixedY), labels.v, units.v, &flat));
    EXPECT_EQ((std::vector<std::int32_t>{2, 11, 5}), Sizes(flat));
}

// "Pointer" of a data object, by GetValue and by GetValueEx: the first five numbers of the
// active area's pointer record (its first pointer, its second, the mode), which GetFormat lends.
TEST_F(DisplayTest, PointerIsTheActiveAreasPointerRecord) {
    IQorObject* area = nullptr;
    ASSERT_EQ(kOk, K().CreateObject("Area", "Pointed", &area, nullptr, nullptr, nullptr, nullptr, nullptr));
    // The record is read from whichever area is active, so the area must be made active before the
    // values are asked for.
    K().SetActiveArea(area);
    std::uint8_t* record = nullptr;
    ASSERT_EQ(kOk, static_cast<IQorArea*>(area)->GetFormat(&record));
    ASSERT_NE(nullptr, record);
    const double pointer[6] = {512.25, 3.5, 700.75, -2, 1, 9};
    // GetFormat lends the area's own memory, so this copy changes the area directly. The sixth
    // number, 9, must not turn up in the answers, which stop after five.
    std::memcpy(record, pointer, sizeof pointer);
    const std::int32_t id = MakeData({16});
    Var byValue, value, byEx;
    EXPECT_EQ(0, CallLong("GetValue", {Long(id), Str("Pointer"), Ref(&byValue.v)}));
    // GetValue returns a status and delivers the array through its reference, whereas GetValueEx
    // returns the array itself; the check below uses that result and not the referenced variable.
    EXPECT_EQ(S_OK, Call("GetValueEx", {Long(id), Str("Pointer"), Ref(&value.v), Long(0)}, &byEx.v));
    for (const VARIANT* answer : {&byValue.v, &byEx.v}) {
        const std::vector<VARIANT> e = Elements(*answer);
        ASSERT_EQ(5u, e.size());
        for (std::size_t i = 0; i < e.size(); ++i) {
            EXPECT_EQ(VT_R8, e[i].vt) << i;
            EXPECT_EQ(pointer[i], e[i].dblVal) << i;
        }
    }
}

TEST_F(DisplayTest, ScaleBoxesAreasAndPrint) {
    IQorObject* left = nullptr;
    IQorObject* lefty = nullptr;
    IQorObject* right = nullptr;
    ASSERT_EQ(kOk, K().CreateObject("Area", "Left", &left, nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_EQ(kOk, K().CreateObject("Area", "Lefty", &lefty, nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_EQ(kOk, K().CreateObject("Area", "Right", &right, nullptr, nullptr, nullptr, nullptr, nullptr));
    K().SetActiveArea(right);
    // The first pair is minimum then maximum, the second the other way round: 10 lands in
    // ScaleMaxz[1] and 20 in ScaleMinz[1].
    EXPECT_EQ(0, CallLong("SetScale", {Dbl(0), Dbl(100), Dbl(10), Dbl(20)}));
    double* lo = Param<double>(right, "ScaleMinz", PARAM_DOUBLE);
    double* hi = Param<double>(right, "ScaleMaxz", PARAM_DOUBLE);
    EXPECT_EQ(0, lo[0]);
    EXPECT_EQ(20, lo[1]);
    EXPECT_EQ(100, hi[0]);
    EXPECT_EQ(10, hi[1]);

    // Areas by the beginning of their names, case included.
    EXPECT_EQ(-1, CallLong("Paint", {Long(3), Long(0), Dbl(0), Dbl(0), Dbl(0), Dbl(0), Dbl(0), Str("left")}));
    IQorObject* active = nullptr;
    K().GetActiveArea(&active, nullptr);
    EXPECT_EQ(right, active);
    // "Left" begins both "Left" and "Lefty". The exact name gets no preference: the area created
    // later becomes the active one.
    CallLong("Paint", {Long(3), Long(0), Dbl(0), Dbl(0), Dbl(0), Dbl(0), Dbl(0), Str("Left")});
    K().GetActiveArea(&active, nullptr);
    EXPECT_EQ(lefty, active);

    // Ten box places; the eleventh box is refused and nothing is stored.
    const std::int32_t s = MakeData({4});
    IQorObject* painter = Find("Painter.ActiveXpainter");
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(0, CallLong("Paint", {Long(0), Long(s), Dbl(i), Dbl(i), Dbl(2 * i), Dbl(3), Dbl(4),
                                        Str("box " + std::to_string(i))}));
    EXPECT_EQ(-1, CallLong("Paint",
                           {Long(0), Long(s), Dbl(99), Dbl(99), Dbl(99), Dbl(3), Dbl(4), Str("eleventh")}));
    auto* texts = Param<std::vector<std::string>>(painter, "Text", PARAM_STRING | PARAM_ARRAY);
    // Place 9 still holds the tenth box. Had the eleventh replaced it, the text would be
    // "eleventh" and BoxY 99 instead of 2 * 9 = 18.
    EXPECT_EQ("box 9", (*texts)[9]);
    EXPECT_EQ(18.0, Param<double>(painter, "BoxY", PARAM_DOUBLE)[9]);
    EXPECT_EQ(9.0f, Param<float>(painter, "Value", PARAM_FLOAT)[9]);
    EXPECT_EQ(0, CallLong("Paint", {Long(1), Long(0), Dbl(0), Dbl(0), Dbl(0), Dbl(0), Dbl(0), Str("")}));
    std::uint32_t* used = Param<std::uint32_t>(painter, "Active", PARAM_UINT32);
    // Mode 1 releases the places by resetting their Active flags.
    EXPECT_EQ(std::vector<std::uint32_t>(10, 0), std::vector<std::uint32_t>(used, used + 10));

    // The print commands by mode; other modes do nothing.
    for (int mode : {0, 1, 3, 5})
        EXPECT_EQ(0, CallLong("Print", {Long(mode)}));
    auto* commands =
        Param<std::vector<std::int32_t>>(Find("Commander.Print"), "Commands", PARAM_INT32 | PARAM_ARRAY);
    // Four calls leave three entries in the order of the calls, so a mode without a command also
    // answers 0.
    EXPECT_EQ((std::vector<std::int32_t>{57609, 57605, 57607}), *commands);
    // Mode 2: the system print dialog; nothing is printed, whatever the answer.
    ui::PromptService::clearLog();
    // The answer has to be queued before the call, which takes it instead of waiting for a user.
    // The log was cleared first so that only this prompt is counted.
    ui::PromptService::pushAnswer(ui::IDOK);
    EXPECT_EQ(0, CallLong("Print", {Long(2)}));
    const auto prompts = ui::PromptService::log();
    ASSERT_EQ(1u, prompts.size());
    EXPECT_EQ(ui::Prompt::Print, prompts[0].kind);
    EXPECT_EQ(ui::IDOK, prompts[0].answer);
    // commands points at the live list, so the unchanged count shows that mode 2 added nothing
    // even after OK.
    EXPECT_EQ(3u, commands->size());
}

} // namespace
} // namespace qor::automation::test
