#include "qor/os/archive.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "qor/os/paths.h"

using namespace qor::os;

namespace {

std::vector<std::uint8_t> Bytes(std::initializer_list<int> b) {
    std::vector<std::uint8_t> v;
    for (int x : b)
        v.push_back(static_cast<std::uint8_t>(x));
    return v;
}

template <typename F> std::vector<std::uint8_t> Store(F&& f) {
    MemoryStream s;
    Archive ar(s, Archive::store);
    f(ar);
    return s.Bytes();
}

TEST(Archive, ScalarsAreLittleEndian) {
    auto bytes = Store([](Archive& ar) {
        ar << std::uint8_t{0xAB} << std::uint16_t{0x1234} << std::uint32_t{0xDEADBEEF} << std::int32_t{-2}
           << 1.0f << -2.0;
    });
    EXPECT_EQ(bytes, Bytes({0xAB, 0x34, 0x12, 0xEF, 0xBE, 0xAD, 0xDE, 0xFE, 0xFF, 0xFF, 0xFF, 0x00,
                            0x00, 0x80, 0x3F, 0,    0,    0,    0,    0,    0,    0,    0xC0}));
    MemoryStream in(bytes);
    Archive ar(in, Archive::load);
    std::uint8_t b;
    std::uint16_t w;
    std::uint32_t d;
    std::int32_t l;
    float f;
    double g;
    ar >> b >> w >> d >> l >> f >> g;
    EXPECT_EQ(b, 0xAB);
    EXPECT_EQ(w, 0x1234);
    EXPECT_EQ(d, 0xDEADBEEFu);
    EXPECT_EQ(l, -2);
    EXPECT_EQ(f, 1.0f);
    EXPECT_EQ(g, -2.0);
    EXPECT_EQ(ar.Remaining(), 0u);
    EXPECT_THROW(ar >> b, ArchiveError);
}

TEST(Archive, CountsAndStringLengths) {
    struct Count {
        std::uint64_t n;
        std::vector<std::uint8_t> bytes;
    } counts[] = {
        {0, Bytes({0, 0})},
        {0xFFFE, Bytes({0xFE, 0xFF})},
        {0xFFFF, Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0})},
        {0x12345678, Bytes({0xFF, 0xFF, 0x78, 0x56, 0x34, 0x12})},
    };
    for (const auto& c : counts) {
        EXPECT_EQ(Store([&](Archive& ar) { ar.WriteCount(c.n); }), c.bytes) << c.n;
        MemoryStream in(c.bytes);
        Archive ar(in, Archive::load);
        EXPECT_EQ(ar.ReadCount(), c.n);
    }
    struct Len {
        std::size_t n;
        std::vector<std::uint8_t> prefix;
    } lengths[] = {
        {0, Bytes({0})},
        {254, Bytes({254})},
        {255, Bytes({0xFF, 0xFF, 0x00})},
        {0xFFFD, Bytes({0xFF, 0xFD, 0xFF})},
        {0xFFFE, Bytes({0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0, 0})},
        {70000, Bytes({0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00})},
    };
    for (const auto& c : lengths) {
        const std::string text(c.n, 'q');
        auto bytes = Store([&](Archive& ar) { ar << text; });
        ASSERT_EQ(bytes.size(), c.prefix.size() + c.n) << c.n;
        EXPECT_EQ(
            std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(c.prefix.size())),
            c.prefix);
        MemoryStream in(bytes);
        Archive ar(in, Archive::load);
        EXPECT_EQ(ar.ReadString(), text);
    }
}

TEST(Archive, WideStringsCarryTheMarker) {
    auto bytes = Store([](Archive& ar) { ar << std::u16string(u"\u00B5m"); });
    EXPECT_EQ(bytes, Bytes({0xFF, 0xFE, 0xFF, 0x02, 0xB5, 0x00, 'm', 0x00}));
    MemoryStream in(bytes);
    Archive ar(in, Archive::load);
    EXPECT_EQ(ar.ReadString(), "\xC2\xB5m"); // comes back as UTF-8
    MemoryStream in2(bytes);
    Archive ar2(in2, Archive::load);
    EXPECT_EQ(ar2.ReadWideString(), u"\u00B5m");
}

TEST(Archive, LengthsBeyondTheDataAreErrors) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"string longer than the data", Bytes({5, 'a', 'b'})},
        {"huge 32-bit length", Bytes({0xFF, 0xFF, 0xFF, 0xF0, 0xFF, 0xFF, 0x7F})},
        {"huge 64-bit length", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 0, 0, 0, 0x10})},
        {"wide string of odd bytes", Bytes({0xFF, 0xFE, 0xFF, 2, 'a', 0, 'b'})},
        {"repeated marker", Bytes({0xFF, 0xFE, 0xFF, 0xFF, 0xFE, 0xFF, 0})},
        {"cut length", Bytes({0xFF, 0x01})},
        {"empty", Bytes({})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryStream in(c.bytes);
        Archive ar(in, Archive::load);
        EXPECT_THROW(ar.ReadString(), ArchiveError);
    }
    MemoryStream in(Bytes({0xFF, 0xFF, 0x00, 0x10, 0x00, 0x00, 1, 2, 3}));
    Archive ar(in, Archive::load);
    try {
        ar.ReadCount(4);
        FAIL() << "no error";
    } catch (const ArchiveError& e) {
        EXPECT_NE(std::string(e.what()).find("count 4096"), std::string::npos) << e.what();
    }
}

// Objects stored by tag.
struct Point : ArchiveObject {
    static const ArchiveClass kClass;
    std::int32_t x = 0, y = 0;
    const ArchiveClass& GetArchiveClass() const override { return kClass; }
    void Serialize(Archive& ar) override {
        if (ar.IsStoring())
            ar << x << y;
        else
            ar >> x >> y;
    }
};
const ArchiveClass Point::kClass{"CPt", 1, false, [] { return std::make_shared<Point>(); }};

struct Pair : ArchiveObject {
    static const ArchiveClass kClass;
    std::shared_ptr<ArchiveObject> a, b;
    std::uint32_t schemaSeen = 0;
    const ArchiveClass& GetArchiveClass() const override { return kClass; }
    void Serialize(Archive& ar) override {
        if (ar.IsStoring()) {
            ar.WriteObject(a.get());
            ar.WriteObject(b.get());
        } else {
            schemaSeen = ar.GetObjectSchema();
            a = ar.ReadObject({&Point::kClass, &Pair::kClass});
            b = ar.ReadObject({&Point::kClass, &Pair::kClass});
        }
    }
};
const ArchiveClass Pair::kClass{"CPair", 2, true, [] { return std::make_shared<Pair>(); }};

TEST(Archive, ObjectAndClassTags) {
    auto p1 = std::make_shared<Point>();
    p1->x = 1;
    p1->y = 2;
    auto p2 = std::make_shared<Point>();
    p2->x = 3;
    Pair pair;
    pair.a = p1;
    pair.b = p1; // the same object twice
    auto bytes = Store([&](Archive& ar) {
        ar.WriteObject(&pair);
        ar.WriteObject(p2.get());
        ar.WriteObject(nullptr);
    });
    EXPECT_EQ(bytes, Bytes({
                         0xFF, 0xFF, 0x02, 0x00, 0x05, 0x00, 'C', 'P', 'a',
                         'i',  'r', // new class CPair (index 1), object 2
                         0xFF, 0xFF, 0x01, 0x00, 0x03, 0x00, 'C', 'P', 't', // new class CPt (3), object 4
                         1,    0,    0,    0,    2,    0,    0,   0,        // p1
                         0x04, 0x00,                                        // back reference to p1
                         0x03, 0x80,                                        // known class CPt, object 5
                         3,    0,    0,    0,    0,    0,    0,   0,        // p2
                         0x00, 0x00,                                        // null
                     }));
    MemoryStream in(bytes);
    Archive ar(in, Archive::load);
    auto back = std::dynamic_pointer_cast<Pair>(ar.ReadObject({&Point::kClass, &Pair::kClass}));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->schemaSeen, 2u);
    auto a = std::dynamic_pointer_cast<Point>(back->a);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->x, 1);
    EXPECT_EQ(a->y, 2);
    EXPECT_EQ(back->a, back->b); // the back reference gives the same object
    auto second = std::dynamic_pointer_cast<Point>(ar.ReadObject({&Point::kClass}));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->x, 3);
    EXPECT_EQ(ar.ReadObject({&Point::kClass}), nullptr);
}

TEST(Archive, BadObjectTagsAreErrors) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"unknown class", Bytes({0xFF, 0xFF, 1, 0, 3, 0, 'C', 'X', 'y'})},
        {"wrong schema", Bytes({0xFF, 0xFF, 9, 0, 3, 0, 'C', 'P', 't', 0, 0, 0, 0, 0, 0, 0, 0})},
        {"class name past the end", Bytes({0xFF, 0xFF, 1, 0, 0xFF, 0x7F, 'C'})},
        {"reference to nothing", Bytes({0x05, 0x00})},
        {"class index to nothing", Bytes({0x01, 0x80})},
        {"object data cut", Bytes({0xFF, 0xFF, 1, 0, 3, 0, 'C', 'P', 't', 1, 0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryStream in(c.bytes);
        Archive ar(in, Archive::load);
        EXPECT_THROW(ar.ReadObject({&Point::kClass}), ArchiveError);
    }
}

TEST(Archive, FileStreamWithPositionAndSeek) {
    const std::string path = TempFolder() + "/archive.bin";
    {
        FileStream f(path, "wb");
        Archive ar(f, Archive::store);
        ar << std::uint32_t{0} << std::string("name");
        const auto lengthAt = ar.GetPosition();
        ar << std::uint32_t{0}; // block length, patched below
        ar << 1.5 << 2.5;
        const auto end = ar.GetPosition();
        ar.Flush();
        ar.Seek(lengthAt);
        ar << static_cast<std::uint32_t>(end - lengthAt);
        ar.Seek(end);
        f.Close();
    }
    FileStream f(path, "rb");
    Archive ar(f, Archive::load);
    std::uint32_t version, length;
    double a, b;
    ar >> version;
    EXPECT_EQ(ar.ReadString(), "name");
    ar >> length >> a >> b;
    EXPECT_EQ(length, 20u);
    EXPECT_EQ(b, 2.5);
    EXPECT_EQ(ar.Remaining(), 0u);
    EXPECT_THROW(FileStream("/nonexistent/dir/x", "rb"), ArchiveError);
    std::filesystem::remove(path);
}

} // namespace
