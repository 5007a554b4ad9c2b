// The results container: ids, cycles, arithmetic and the image.
#include <gtest/gtest.h>

#include <cstring>

#include "address_limit.h"
#include "fixture.h"
#include "qor/data/results.h"

using namespace qor::data;
using namespace qor::data::testing;

namespace {
// Exercises a container that holds shared data objects under text ids and does bulk work on them:
// lookup, copying, arithmetic, accumulation and painting into one image. The objects come from
// obj, which stamps the cycle and description that the lookups depend on and needs a shape that
// make accepts, since it uses the result straight away. The container shares the objects it is
// given, so its arithmetic and updates show through pointers kept outside it. Lookups by index
// count from one and return null outside the range.
std::shared_ptr<DataObject> obj(std::vector<double> v, std::int32_t cycle = 1, std::string desc = "d",
                                DataFormat f = DataFormat::Int32, std::vector<std::int32_t> dims = {}) {
    std::shared_ptr<DataObject> d = make(f, v, dims);
    d->setCycle(cycle);
    d->setDescription(desc);
    return d;
}
} // namespace

TEST(Results, NewContainer) {
    Results r;
    EXPECT_EQ(r.count(), 0);
    EXPECT_EQ(r.currentCycle(), 1);
    EXPECT_EQ(r.cycleCount(), 1);
    EXPECT_EQ(r.description(), "Not Available");
    EXPECT_EQ(r.first(), nullptr);
    EXPECT_EQ(r.getProperty(3), Value::i4(0));
}

TEST(Results, IdsAndCycles) {
    Results r;
    auto a = obj({1}), b = obj({2});
    r.appendDataObject(a, "S");
    r.appendDataObject(b, "S"); // same id, same cycle: B replaces A
    ASSERT_EQ(r.count(), 1);
    EXPECT_EQ(r.getDataObjectByIndex(1), b);
    EXPECT_EQ(a.use_count(), 1); // released by the container

    Results s;
    // c2 and c3 share cycle 2, but c3 is compared with c1 only, whose cycle is 1, so it is added
    // instead of replacing c2.
    auto c1 = obj({1}, 1), c2 = obj({2}, 2), c3 = obj({3}, 2);
    s.appendDataObject(c1, "S");
    s.appendDataObject(c2, "S");
    s.appendDataObject(c3, "S"); // only the first entry's cycle is compared
    ASSERT_EQ(s.count(), 3);
    EXPECT_EQ(s.getDataObjectByIndex(1), c1);
    EXPECT_EQ(s.getDataObjectByIndex(2), c2);
    EXPECT_EQ(s.getDataObjectByIndex(3), c3);
    EXPECT_EQ(s.getDataObjectByIndex(0), nullptr);
    EXPECT_EQ(s.getDataObjectByIndex(4), nullptr);
}

TEST(Results, OrderIsOrdinalAndLookupUsesDescriptionAndCycle) {
    Results r;
    auto lower = obj({1}, 1, "b"), upper = obj({2}, 1, "B"), a = obj({3}, 1, "A"), la = obj({4}, 1, "a");
    r.appendDataObject(lower); // filed under its description
    r.appendDataObject(upper);
    r.appendDataObject(a);
    r.appendDataObject(la);
    std::vector<std::shared_ptr<DataObject>> walk;
    for (auto p = r.first(); p; p = r.next())
        walk.push_back(p);
    // Ids compare by character code, so capitals come first: A, B, a, b. An order that ignored
    // case would put "a" before "B".
    EXPECT_EQ(walk, (std::vector<std::shared_ptr<DataObject>>{a, upper, la, lower}));
    r.setCurrentCycle(3);
    auto c3 = obj({5}, 3, "A");
    r.appendDataObject(c3);
    EXPECT_EQ(r.getDataObjectById("A"), a); // cycle 1 when omitted, whatever the current cycle
    EXPECT_EQ(r.getDataObjectById("A", 3), c3);
    EXPECT_EQ(r.getDataObjectById("A", 2), nullptr);
    a->setDescription("renamed"); // the lookup follows the current description
    EXPECT_EQ(r.getDataObjectById("A"), nullptr);
    EXPECT_EQ(r.getDataObjectById("renamed"), a);
}

TEST(Results, InitializePropertiesAndCopies) {
    Results r;
    r.initialize(5);
    // An absent count leaves the 5 set by the call before it.
    r.initialize(std::nullopt);
    EXPECT_EQ(r.cycleCount(), 5);
    r.setProperty(1, Value::str("text"));
    EXPECT_EQ(r.description(), "Not Available");
    EXPECT_EQ(r.getProperty(1), Value::str("text"));
    std::int32_t dims[] = {1024};
    ASSERT_EQ(r.makeFakeResult(DataFormat::Float, 3, dims), kOk);
    ASSERT_EQ(r.count(), 3);
    EXPECT_EQ(r.getDataObjectByIndex(1)->elementCount(), 1024u);
    // entries() counts from zero, unlike getDataObjectByIndex, so the third entry is number 2 and
    // its key carries the same number.
    EXPECT_EQ(r.entries()[2].key, u"FakeData2");
    r.setCurrentCycle(4);
    r.setDescription("run");
    // The copy takes the data objects but not the container's own state: description, current
    // cycle and cycle count are back at their defaults although all three were changed above.
    auto c = r.makeCopy();
    ASSERT_EQ(c->count(), 3);
    EXPECT_EQ(c->description(), "Not Available");
    EXPECT_EQ(c->currentCycle(), 1);
    EXPECT_EQ(c->cycleCount(), 1);
    // Different pointers with equal values show a deep copy, so changing the copy's data leaves
    // the source alone.
    EXPECT_NE(c->getDataObjectByIndex(1), r.getDataObjectByIndex(1));
    EXPECT_EQ(values(*c->getDataObjectByIndex(2)), values(*r.getDataObjectByIndex(2)));
}

TEST(Results, ArithmeticOperands) {
    // Operations change the held objects in place, so a scenario that needs the starting values
    // takes a new container.
    auto three = [] {
        auto r = std::make_unique<Results>();
        r->appendDataObject(obj({10, 20}, 1, "a", DataFormat::UInt16), "a");
        r->appendDataObject(obj({30, 40}, 1, "b", DataFormat::UInt16), "b");
        r->appendDataObject(obj({50, 60}, 1, "c", DataFormat::UInt16), "c");
        return r;
    };
    // One dark in a results object is subtracted from each held data object.
    auto r = three();
    Results dark;
    dark.appendDataObject(obj({5, 5}, 1, "dark", DataFormat::UInt16));
    ASSERT_EQ(r->doOperation(Operation::Subtract, &dark), kOk);
    // The third object held {50, 60}; less the dark of 5 that is {45, 55}.
    EXPECT_EQ(values(*r->getDataObjectByIndex(3)), (std::vector<double>{45, 55}));
    // Object by object with a results object of the same count.
    auto q = three();
    ASSERT_EQ(r->doOperation(Operation::Add, q.get()), kOk);
    // The subtraction above is still in effect: {10, 20} became {5, 15}, and adding q's {10, 20}
    // gives {15, 35}.
    EXPECT_EQ(values(*r->getDataObjectByIndex(1)), (std::vector<double>{15, 35}));
    // Counts that do not match, or no data objects at all.
    Results two, none;
    // Two objects against the three held cannot be paired, and unlike a single object they are not
    // applied to all.
    two.appendDataObject(obj({1, 1}), "x");
    two.appendDataObject(obj({1, 1}), "y");
    EXPECT_EQ(r->doOperation(Operation::Add, &two), kInvalidArg);
    EXPECT_EQ(r->doOperation(Operation::Add, &none), kInvalidArg);
    // Constants, and two constants in one call.
    auto c = three();
    ASSERT_EQ(c->doOperation(Operation::Add, Value::i4(5), Value::i4(2)), kOk);
    // Both constants are applied to an element: 10 + 5 + 2 = 17 and 20 + 5 + 2 = 27.
    EXPECT_EQ(values(*c->getDataObjectByIndex(1)), (std::vector<double>{17, 27}));
    EXPECT_EQ(c->doOperation(Operation::BoxcarAverage, Value::i4(1)), kFail);
    EXPECT_EQ(c->doOperation(Operation::Undefined, Value::i4(1)), kFail);
    // With no held objects a constant has nothing to do and succeeds, while a data object operand
    // is refused.
    EXPECT_EQ(none.doOperation(Operation::Add, Value::i4(1)), kOk);
    auto d = obj({1, 1});
    EXPECT_EQ(none.doOperation(Operation::Add, d.get()), kInvalidArg);
}

TEST(Results, DataObjectOperandsAndDivision) {
    Results r;
    r.appendDataObject(obj({40000, 60000}, 1, "a", DataFormat::UInt16));
    // One operand has fewer elements than the two held, the other has enough elements but two
    // dimensions instead of one.
    auto shortOne = obj({1});
    auto twoD = obj({1, 1, 1, 1}, 1, "x", DataFormat::Int32, {2, 2});
    EXPECT_EQ(r.doOperation(Operation::Divide, shortOne.get()), kInvalidArg);
    EXPECT_EQ(r.doOperation(Operation::Divide, twoD.get()), kInvalidArg);
    // Refusal comes before the conversion to double, so a rejected divide leaves the held format
    // as it was.
    EXPECT_EQ(r.getDataObjectByIndex(1)->format(), DataFormat::UInt16);
    // Division by a data object converts the held 16-bit data to double, values intact.
    auto by = obj({2, 4}, 1, "f", DataFormat::Int32);
    ASSERT_EQ(r.doOperation(Operation::Divide, by.get()), kOk);
    EXPECT_EQ(r.getDataObjectByIndex(1)->format(), DataFormat::Double);
    // 40000 and 60000 exceed the signed 16-bit range, so they would turn negative if the
    // conversion read them as signed. The expected quotients are 40000 / 2 and 60000 / 4.
    EXPECT_EQ(values(*r.getDataObjectByIndex(1)), (std::vector<double>{20000, 15000}));
    // A longer operand passes the container's check and is interpolated by the data object.
    Results s;
    s.appendDataObject(obj({10, 10}, 1, "s", DataFormat::Double));
    auto longer = obj({1, 2, 3}, 1, "l", DataFormat::Double);
    ASSERT_EQ(s.doOperation(Operation::Subtract, longer.get()), kOk);
    // The three operand values act as {1, 2} on the two held elements, giving 10 - 1 and 10 - 2.
    EXPECT_EQ(values(*s.getDataObjectByIndex(1)), (std::vector<double>{9, 8}));
    // Failures of the held data objects are reported.
    EXPECT_EQ(s.doOperation(Operation::Divide, Value::i4(0)), kFail);
}

TEST(Results, GlueAndAppendUpdateFollowTheIds) {
    Results r, other;
    auto local = std::make_shared<DataObject>();
    std::int32_t dims[] = {3};
    // Append mode 1 with two accumulations, which the two updates below fill.
    local->initialize(DataFormat::Double, dims, 1, 2);
    local->setDescription("spec");
    r.appendDataObject(local);
    other.appendDataObject(obj({2, 4, 6}, 1, "spec", DataFormat::Double));
    // This id has no partner in r or g; it is passed over and does not make the calls fail.
    other.appendDataObject(obj({9, 9, 9}, 1, "unknown", DataFormat::Double));
    ASSERT_EQ(r.appendUpdate(other), kOk);
    ASSERT_EQ(r.appendUpdate(other), kOk);
    // Two equal frames leave the values of one frame; a plain sum would give {4, 8, 12}.
    EXPECT_EQ(values(*local), (std::vector<double>{2, 4, 6}));
    Results g;
    auto glued = std::make_shared<DataObject>();
    std::int32_t wide[] = {6};
    glued->initialize(DataFormat::Double, wide);
    glued->setDescription("spec");
    g.appendDataObject(glued);
    ASSERT_EQ(g.glueResult(other, 0, 0), kOk);
    // Glued at position 0, the three values take the front of the wider object and its remaining
    // elements stay zero.
    EXPECT_EQ(values(*glued), (std::vector<double>{2, 4, 6, 0, 0, 0}));
}

TEST(Results, ImagePlacesAreasAtTheirOffsets) {
    Results r;
    std::vector<double> ones(1000, 1.0), twos(1000, 2.0);
    auto top = obj(ones, 1, "top", DataFormat::Float, {100, 10});
    auto low = obj(twos, 1, "low", DataFormat::Float, {100, 10});
    top->setOffset(1, 1);
    top->setOffset(2, 1);
    low->setOffset(1, 1);
    // Offsets count from one, so 101 places the ten rows at image rows 100 to 109 in the
    // zero-based count used below.
    low->setOffset(2, 101);
    r.appendDataObject(top);
    r.appendDataObject(low);
    NdArray img;
    ASSERT_EQ(r.interpretAsImage(100, 200, img), kOk);
    EXPECT_EQ(img.elemType, VType::R4);
    EXPECT_EQ(img.dims, (std::vector<std::int32_t>{100, 200}));
    // X runs fastest: pixel (x, y) of the image 100 wide sits at y * 100 + x.
    auto at = [&](int x, int y) { return img.at(std::size_t(y) * 100 + std::size_t(x)); };
    for (int y = 0; y < 200; ++y) {
        double want = y < 10 ? 1 : (y >= 100 && y < 110 ? 2 : 0);
        EXPECT_EQ(at(0, y), want) << y;
        EXPECT_EQ(at(99, y), want) << y;
    }
}

TEST(Results, ImageMirrorsDescendingAreas) {
    std::vector<double> v(1000);
    // The ten rows are alike, holding 1 to 100 from left to right, so a pixel's value tells which
    // column of the area it came from.
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = double(i % 100 + 1);
    // Two ways of marking an area as mirrored must give the same image: an axis whose values fall
    // from 900 to 801, and the FlippedX property.
    for (int how = 0; how < 2; ++how) {
        Results r;
        auto area = obj(v, 1, "area", DataFormat::Int32, {100, 10});
        area->setOffset(1, 1);
        area->setOffset(2, 1);
        if (how == 0) {
            std::vector<double> x(100);
            for (int i = 0; i < 100; ++i)
                x[std::size_t(i)] = 900.0 - i;
            area->getAxis(1)->setValues(x);
        } else {
            area->setPropertyValue(prop::FlippedX, Value::boolean(true));
        }
        r.appendDataObject(area);
        NdArray img;
        ASSERT_EQ(r.interpretAsImage(1024, 256, img), kOk);
        EXPECT_EQ(img.at(922), 0);
        EXPECT_EQ(img.at(923), 1); // xOffset becomes 924: the block moves, its values keep their order
        // Columns 923 to 1022 hold the 100 values and column 1023 stays empty.
        EXPECT_EQ(img.at(1022), 100);
        EXPECT_EQ(img.at(1023), 0);
        // Row 9 is the last of the area's ten rows and row 10 is already background, so only the X
        // position moves.
        EXPECT_EQ(img.at(1024 * 9 + 923), 1);
        EXPECT_EQ(img.at(1024 * 10 + 923), 0);
    }
}

TEST(Results, ImageClipsConvertsAndRefuses) {
    Results r;
    auto spectrum1 = obj({1, 2, 3}, 1, "s1", DataFormat::Double);
    auto spectrum2 = obj({7, 8}, 1, "s2", DataFormat::Int16);
    auto outside = obj({5, 5, 5, 5}, 1, "s3", DataFormat::Double, {2, 2});
    outside->setOffset(1, 3); // hangs over the right edge and the bottom
    outside->setOffset(2, 2);
    r.appendDataObject(spectrum1);
    r.appendDataObject(spectrum2);
    r.appendDataObject(outside);
    NdArray img;
    ASSERT_EQ(r.interpretAsImage(3, 2, img), kOk);
    EXPECT_EQ(img.elemType, VType::R8); // the first data object decides the element type
    // Objects are painted in id order and later ones cover earlier ones: {1, 2, 3} fills the top
    // row, then {7, 8} replaces its first two pixels. Of the 2 by 2 area at column 3, row 2, one
    // element falls inside, at index 5.
    EXPECT_EQ(arrayValues(img), (std::vector<double>{7, 8, 3, 0, 0, 5})); // 16-bit values converted
    Results empty;
    // Without a data object nothing decides the element type, so the call fails whatever size is
    // asked.
    EXPECT_EQ(empty.interpretAsImage(3, 2, img), kFail);
    Results wide;
    wide.appendDataObject(obj({1}, 1, "w", DataFormat::LongDouble));
    // LongDouble has no matching array element type, so no image can be built from it as the first
    // object.
    EXPECT_EQ(wide.interpretAsImage(3, 2, img), kInvalidArg);
    Results cube;
    cube.appendDataObject(obj({1, 1, 1, 1, 1, 1, 1, 1}, 1, "c", DataFormat::Int32, {2, 2, 2}));
    ASSERT_EQ(cube.interpretAsImage(2, 2, img), kOk);
    // A three-dimensional object is not painted, but this is no error: the call succeeds with a
    // zeroed image.
    EXPECT_EQ(arrayValues(img), (std::vector<double>{0, 0, 0, 0}));
}

// The image size is the caller's: an image the process cannot hold is refused with the
// out-of-memory code, never an exception. The address space is held to a little more than what
// is in use, so the 1 GiB image below cannot be had.
TEST(Results, ImageTooLargeForMemoryIsRefused) {
    if (!kAddressLimitUsable) GTEST_SKIP() << "the sanitizers need the address space";
    Results r;
    r.appendDataObject(obj({1, 2, 3}, 1, "s", DataFormat::Double));
    NdArray img;
    HResult hr = kOk;
    bool threw = false;
    {
        // The limit lives only in this block, so the checks and the second image run after it has
        // gone out of scope.
        AddressSpaceLimit limit;
        ASSERT_TRUE(limit.Set());
        try {
            // The object is Double, so a pixel takes 8 bytes: 16384 * 8192 * 8 is the 1 GiB. The
            // outcome is only recorded here and checked after the block.
            hr = r.interpretAsImage(16384, 8192, img);
        } catch (...) {
            threw = true;
        }
    }
    EXPECT_FALSE(threw);
    EXPECT_EQ(hr, kOutOfMemory);
    EXPECT_TRUE(img.bytes.empty());
    ASSERT_EQ(r.interpretAsImage(3, 1, img), kOk); // a size that fits still works
    EXPECT_EQ(arrayValues(img), (std::vector<double>{1, 2, 3}));
}
