// QorPrandelFile through a real kernel: registrations, filter information, round trips of
// data objects through every filter, failed writes, bad files.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "filters.h"
#include "qor/filters/formats.h"
#include "qor/kernel/host_kernel.h"
#include "qor/os/file.h"
#include "sample_data.h"

namespace fs = std::filesystem;

namespace qor::filters {
namespace {

// Refuses every name the kernel might ask the host program for, so the objects under test have to
// come from the copied modules.
HResult NoBuiltin(IQorObject**, const char*, IHostKernel*) {
    return kFail;
}

// messages the filters report through the kernel
std::vector<std::string>& Messages() {
    // The list lives as long as the process, which is why SetUp empties it before each test.
    static std::vector<std::string> m;
    return m;
}
// A null message is stored as an empty string, since a std::string must not be built from a null
// pointer.
int CollectMessage(IQorObject*, std::int32_t, const char* message, std::int32_t) {
    Messages().push_back(message ? message : "");
    return 1;
}

// Returns the first file of that name anywhere below PlugIns, or an empty string when QOR_BIN is
// not set or nothing matches. SetUp turns the empty result into a failure that names the module.
std::string FindModule(const std::string& name) {
    const char* bin = std::getenv("QOR_BIN");
    if (!bin) return {};
    for (const auto& e : fs::recursive_directory_iterator(std::string(bin) + "/PlugIns"))
        if (e.path().filename() == name) return e.path().string();
    return {};
}

// Gives each test its own folder tree and its own kernel, so files and registrations do not carry
// over. Tests turn a DataSet into a kernel object with Make, pass it to a filter, and get DataSet
// values back through ReadBack.
class FilterModule : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X in place, so the pattern has to be a writable string and not
        // a literal.
        std::string pattern = (fs::temp_directory_path() / "qor-ff-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
        fs::create_directories(root_ + "/PlugIns/Basic");
        fs::create_directories(root_ + "/data");
        fs::create_directories(root_ + "/out");
        setenv("QOR_DATA", (root_ + "/data").c_str(), 1);
        // the module links the UI layer (its options dialogs); a copied module finds it only
        // when it is loaded already
        static void* ui = dlopen(
            (std::string(std::getenv("QOR_BIN") ? std::getenv("QOR_BIN") : ".") + "/lib/libQorUi.so").c_str(),
            RTLD_NOW | RTLD_GLOBAL);
        (void)ui;
        // Only these two modules are copied, which keeps the list of registered filters
        // predictable: one from the data object module and six from the module under test.
        for (const char* m : {"QorDataObject.so", "QorPrandelFile.so"}) {
            const std::string found = FindModule(m);
            ASSERT_FALSE(found.empty()) << m << " is not built";
            fs::copy_file(found, root_ + "/PlugIns/Basic/" + m);
        }
        kernel_ = std::make_unique<HostKernel>();
        // Emptied before the kernel starts, so that messages from loading the modules are kept for
        // the test.
        Messages().clear();
        kernel_->InitApplication((root_ + "/PlugIns").c_str(), "QorFilterTest", &NoBuiltin, &CollectMessage,
                                 2000);
        // The test program itself calls ToMatrix and FromMatrix, so its own copy of the sdk state
        // must know the kernel too.
        sdk::SetKernel(kernel_.get());
    }
    void TearDown() override {
        // The hook outlives a single test. Clearing it here keeps a test that ends early from
        // making the writes of the next one fail.
        os::SetWriteFaultHook({});
        // The kernel goes before the folder, because its modules were loaded from there. The error
        // code overload keeps a failed removal from throwing out of the teardown.
        kernel_.reset();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // A failed lookup is recorded but does not stop the test, and callers use the pointer without
    // a check, so the name must be a registered one.
    IQorFileFilter* Filter(const char* name) {
        IQorObject* o = nullptr;
        EXPECT_EQ(kernel_->FindObject(name, nullptr, &o, nullptr, nullptr), kOk) << name;
        return static_cast<IQorFileFilter*>(o);
    }
    IQorObject* Make(const DataSet& d) {
        IQorObject* o = nullptr;
        EXPECT_EQ(ToMatrix(d, nullptr, nullptr, nullptr, &o), kOk);
        return o;
    }
    std::string Out(const std::string& name) const { return root_ + "/out/" + name; }
    static std::string Slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Reads a file and converts each returned object into a DataSet, so callers can compare plain
    // values. A failed read gives an empty vector; hr and wrong, where passed, tell why.
    std::vector<DataSet> ReadBack(const char* filter, const std::string& path, HResult* hr = nullptr,
                                  std::int32_t* wrong = nullptr) {
        IQorObject** list = nullptr;
        // Both start at -1, a value distinct from the 0 and 1 that the tests expect, so an output
        // the filter never set shows up.
        std::int32_t count = -1, w = -1;
        const HResult r = Filter(filter)->ReadFile(path.c_str(), &w, &list, &count);
        if (hr) *hr = r;
        if (wrong) *wrong = w;
        std::vector<DataSet> sets;
        for (std::int32_t i = 0; Succeeded(r) && i < count; ++i) {
            DataSet d;
            EXPECT_TRUE(FromMatrix(list[i], d, nullptr));
            sets.push_back(std::move(d));
        }
        return sets;
    }
    std::string root_;
    std::unique_ptr<HostKernel> kernel_;
};

TEST_F(FilterModule, RegistrationsAndCreation) {
    const char* expected[] = {"FileFilter.Prandel", "FileFilter.Grams", "FileFilter.XTIFF",
                              "FileFilter.TIFF",    "FileFilter.Text",  "FileFilter.Image"};
    // in registration order; the data-object module adds its own "FileFilter.Native"
    std::vector<std::string> ours;
    const char* value = nullptr;
    // The registrations have no count here; the walk raises the index until GetRegistration fails.
    for (int i = 0; Succeeded(
             kernel_->GetRegistration("FileManager", &value, i, nullptr, nullptr, nullptr, nullptr, nullptr));
         ++i)
        if (std::string(value) != "FileFilter.Native") ours.push_back(value);
    EXPECT_EQ(ours, std::vector<std::string>(std::begin(expected), std::end(expected)));
    // the module's own creator: names without regard to case; other names E_FAIL
    void* lib = dlopen((root_ + "/PlugIns/Basic/QorPrandelFile.so").c_str(), RTLD_NOW);
    ASSERT_NE(lib, nullptr);
    auto creator = reinterpret_cast<QorCreatorFn>(dlsym(lib, "QorObjectCreator"));
    ASSERT_NE(creator, nullptr);
    EXPECT_EQ(dlsym(lib, "QorCheck"), nullptr);
    IQorObject* o = nullptr;
    EXPECT_EQ(creator(&o, "filefilter.xtiff", kernel_.get()), kOk);
    ASSERT_NE(o, nullptr);
    const char* ext = nullptr;
    // The open and save arguments are null because just the extension matters. One object with
    // three dimensions gives ".tvf", while one-dimensional data would give ".tsf".
    static_cast<IQorFileFilter*>(o)->GetFilterInfo(nullptr, nullptr, &ext, nullptr, 1, 3, 3);
    EXPECT_STREQ(ext, ".tvf");
    o->Release();
    o = nullptr;
    EXPECT_EQ(creator(&o, "FileFilter.Native", kernel_.get()), static_cast<HResult>(0x80004005));
    EXPECT_EQ(o, nullptr);
    sdk::SetKernel(kernel_.get());
}

TEST_F(FilterModule, FilterInformation) {
    struct C {
        const char* filter;
        std::int32_t count, dims, kind;
        const char* save;
        const char* ext;
    };
    // A null save string means that the filter offers no saving for such data: Prandel refuses two
    // dimensions, Grams a kind of four, TIFF and Image a spectrum, and Text two objects at once.
    // The extension is expected in these cases as well.
    const C cases[] = {
        {"FileFilter.Prandel", 1, 1, 1, "Prandel (*.ms0)|*.ms0", ".ms0"},
        {"FileFilter.Prandel", 1, 2, 2, nullptr, ".ms0"},
        {"FileFilter.Grams", 1, 3, 3, "Grams (*.spc)|*.spc", ".spc"},
        {"FileFilter.Grams", 1, 3, 4, nullptr, ".spc"},
        {"FileFilter.XTIFF", 2, 1, 1, "Veltrix (*.tsf)|*.tsf", ".tsf"},
        {"FileFilter.XTIFF", 1, 3, 3, "Veltrix (*.tvf)|*.tvf", ".tvf"},
        {"FileFilter.TIFF", 1, 2, 2, "Image TIFF (*.tif)|*.tif", ".tif"},
        {"FileFilter.TIFF", 1, 1, 1, nullptr, ".tif"},
        {"FileFilter.Text", 1, 3, 3, "Text (*.txt)|*.txt", ".txt"},
        {"FileFilter.Text", 2, 1, 1, nullptr, ".txt"},
        {"FileFilter.Image", 1, 3, 3, "Image (*.jpg)|*.jpg", ".jpg"},
        {"FileFilter.Image", 1, 1, 1, nullptr, ".jpg"},
    };
    for (const auto& c : cases) {
        // Starting from null lets a filter pass the null cases either by writing null or by
        // leaving the argument alone.
        const char* save = nullptr;
        const char* ext = nullptr;
        const char* open = nullptr;
        EXPECT_EQ(Filter(c.filter)->GetFilterInfo(&open, &save, &ext, nullptr, c.count, c.dims, c.kind), kOk);
        EXPECT_STREQ(save, c.save) << c.filter << " " << c.kind;
        EXPECT_STREQ(ext, c.ext) << c.filter;
        EXPECT_NE(open, nullptr);
        // Every output is optional, so a caller may ask for none of them.
        EXPECT_EQ(Filter(c.filter)->GetFilterInfo(nullptr, nullptr, nullptr, nullptr, 1, 1, 1), kOk);
    }
}

// One row of the round trip table. The values are compared for every row with the tolerance given;
// check covers what is particular to the format, such as units, table rows or axis positions.
struct Case {
    const char* name;
    const char* filter;
    const char* file;
    std::function<DataSet()> make;
    double tolerance; // of the values
    std::function<void(const DataSet& in, const DataSet& out)> check;
};

// The counts are compared first so that Element stays in range for both sets. An ASSERT leaves
// this helper only, so the caller still goes on to the row's own check.
void SameElements(const DataSet& in, const DataSet& out, double tol) {
    ASSERT_EQ(out.Count(), in.Count());
    for (std::size_t i = 0; i < in.Count(); ++i)
        ASSERT_NEAR(out.Element(i), in.Element(i), tol) << i;
}

TEST_F(FilterModule, RoundTripsThroughEveryFilter) {
    const Case cases[] = {
        {"native spectrum", "FileFilter.XTIFF", "s.tsf", [] { return test::Spectrum(1024, true); }, 0.1,
         [](const DataSet&, const DataSet& out) {
             EXPECT_EQ(out.instance, "Spectrum");
             EXPECT_EQ(out.title, "Raman spectrum");
             EXPECT_EQ(out.axes[0].unit, "nm");
             // Stops the check when the row is missing, because the next line reads through the
             // returned pointer.
             ASSERT_TRUE(out.FindRow("Acq", "Laser"));
             EXPECT_EQ(out.FindRow("Acq", "Laser")->text, "632.8 nm");
             // The bytes C3 BC are the UTF-8 form of a u with umlaut, so this row shows that text
             // outside ASCII survives the round trip.
             EXPECT_EQ(out.FindRow("Param", "Operator")->text, "J\xC3\xBCrgen");
         }},
        {"native spectral image", "FileFilter.XTIFF", "m.tvf", [] { return test::Map(6, 5, 128); }, 0.01,
         [](const DataSet&, const DataSet& out) {
             EXPECT_EQ(out.instance, "SpIm");
             EXPECT_EQ(out.sizes, (std::vector<std::int32_t>{6, 5, 128}));
             EXPECT_EQ(out.axes[2].unit, "1/cm");
             // The positions run from 0 in steps of 10, so the last of 6 points lies at 5 * 10 =
             // 50.
             EXPECT_NEAR(out.axes[0].last, 50, 1e-4);
             EXPECT_EQ(out.FindRow("Acq", "Exposition")->text, "10 sec");
             EXPECT_EQ(out.FindRow("Param", "Sample")->text, "silicon");
         }},
        {"native byte image", "FileFilter.XTIFF", "i.tvf", [] { return test::ByteImage(3, 20, 30); }, 0,
         [](const DataSet&, const DataSet& out) { EXPECT_EQ(out.instance, "Image"); }},
        {"Prandel spectrum", "FileFilter.Prandel", "p.ms0", [] { return test::Spectrum(300, true); }, 0.0051,
         [](const DataSet& in, const DataSet& out) {
             EXPECT_NEAR(out.axes[0].values[7], in.axes[0].values[7], 0.005);
             EXPECT_EQ(out.FindRow("Acq", "Filter")->text, "D1");
         }},
        {"text spectrum", "FileFilter.Text", "t.txt", [] { return test::Spectrum(150, true); }, 1e-3,
         [](const DataSet& in, const DataSet& out) {
             EXPECT_NEAR(out.axes[0].values[149], in.axes[0].values[149], 1e-4);
         }},
        {"SPC spectrum", "FileFilter.Grams", "s.spc", [] { return test::Spectrum(512, true); }, 1e-3,
         [](const DataSet&, const DataSet& out) { EXPECT_EQ(out.FindRow("Acq", "Filter")->text, "D1"); }},
        {"SPC spectral image", "FileFilter.Grams", "m.spc", [] { return test::Map(4, 3, 64); }, 1e-3,
         [](const DataSet&, const DataSet& out) {
             EXPECT_EQ(out.sizes, (std::vector<std::int32_t>{4, 3, 64}));
         }},
        {"SPC set of spectra (2-D)", "FileFilter.Grams", "z.spc",
         [] {
             // Turns a map of 5 x 1 x 32 into a set of 5 spectra. The dropped dimension has length
             // 1, so the 160 values still fit 5 x 32; its axis must go too, to keep one axis for
             // each size.
             DataSet d = test::Map(5, 1, 32);
             d.sizes = {5, 32};
             d.axes.erase(d.axes.begin() + 1);
             return d;
         },
         1e-3,
         [](const DataSet&, const DataSet& out) {
             EXPECT_EQ(out.sizes, (std::vector<std::int32_t>{5, 32}));
             EXPECT_NEAR(out.axes[0].last, 40, 1e-4);
             EXPECT_EQ(out.axes[1].name, "Spectr");
         }},
        {"text map with positions", "FileFilter.Text", "m.txt",
         [] {
             // The same reduction as for the SPC set: 4 x 1 x 6 becomes 4 x 6 with its 24 values
             // untouched.
             DataSet d = test::Map(4, 1, 6);
             d.sizes = {4, 6};
             d.axes.erase(d.axes.begin() + 1);
             return d;
         },
         1e-3,
         [](const DataSet&, const DataSet& out) {
             EXPECT_EQ(out.instance, "Map");
             // Compared exactly: these positions are whole numbers, which a text file can carry
             // without rounding.
             EXPECT_EQ(out.axes[0].values, (std::vector<double>{0, 10, 20, 30}));
             EXPECT_EQ(out.axes[1].values, (std::vector<double>{100, 101, 102, 103, 104, 105}));
         }},
        {"native float image", "FileFilter.XTIFF", "f.tvf", [] { return test::FloatImage(16, 24); }, 1e-3,
         [](const DataSet&, const DataSet& out) {
             EXPECT_EQ(out.sizes, (std::vector<std::int32_t>{16, 24}));
             EXPECT_EQ(out.axes[1].name, "X");
         }},
        {"RGB TIFF", "FileFilter.TIFF", "c.tif", [] { return test::ByteImage(3, 12, 16); }, 0,
         [](const DataSet&, const DataSet& out) { EXPECT_EQ(out.instance, "Image"); }},
        {"JPEG", "FileFilter.Image", "c.jpg",
         [] {
             DataSet d = test::ByteImage(3, 32, 48);
             // JPEG loses detail, so a uniform image is used; with no edges to blur, a tolerance
             // of 3 is enough.
             std::fill(d.bytes.begin(), d.bytes.end(), 90);
             d.axes[1].last = 159; // 160 um for 32 rows: 200 per mm
             // 240 um over 48 columns is 5 um for each pixel, the same as 160 um over 32 rows, so
             // both directions share one resolution.
             d.axes[2].last = 239;
             return d;
         },
         3,
         [](const DataSet&, const DataSet& out) {
             EXPECT_EQ(out.instance, "Image");
             EXPECT_NEAR(out.axes[2].last - out.axes[2].first, 240, 1);
             EXPECT_NEAR(out.axes[1].last - out.axes[1].first, 160, 1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DataSet in = c.make();
        IQorObject* obj = Make(in);
        ASSERT_NE(obj, nullptr);
        // The filter takes a list of objects; the address of the single pointer serves as a list
        // of one.
        ASSERT_EQ(Filter(c.filter)->WriteFile(Out(c.file).c_str(), &obj, 1), kOk);
        HResult hr = kFail;
        const auto sets = ReadBack(c.filter, Out(c.file), &hr);
        ASSERT_EQ(hr, kOk);
        // Exactly one set must come back, which also makes sets[0] below valid.
        ASSERT_EQ(sets.size(), 1u);
        SameElements(in, sets[0], c.tolerance);
        c.check(in, sets[0]);
    }
}

TEST_F(FilterModule, NativeWriteOfTwoObjectsGivesTwoDirectories) {
    // Two objects of different shape, a spectrum and an image, so that a swapped order or a
    // directory read twice would be noticed.
    IQorObject* two[] = {Make(test::Spectrum(64, false)), Make(test::FloatImage(8, 9))};
    ASSERT_EQ(Filter("FileFilter.XTIFF")->WriteFile(Out("two.tvf").c_str(), two, 2), kOk);
    const auto sets = ReadBack("FileFilter.XTIFF", Out("two.tvf"));
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].instance, "Spectrum");
    EXPECT_EQ(sets[1].sizes, (std::vector<std::int32_t>{8, 9}));
}

TEST_F(FilterModule, FailedWritesLeaveNoPartialFile) {
    IQorObject* spec = Make(test::Spectrum(64, false));
    IQorObject* map = Make(test::Map(2, 2, 16));
    const std::string target = Out("keep.tsf");
    // The temporary stream closes at the end of this statement, so the old content is on disk
    // before a filter touches the path.
    std::ofstream(target) << "old content";
    // refused data: the target keeps its old content
    EXPECT_LT(Filter("FileFilter.Prandel")->WriteFile(target.c_str(), &map, 1), 0);
    EXPECT_EQ(Slurp(target), "old content");
    // Builds data with four dimensions, more than the Grams filter takes. The new leading size 2
    // doubles the 2 * 2 * 4 = 16 values, hence the resize to 32, and an extra axis keeps sizes and
    // axes equal in number.
    IQorObject* four = Make([] {
        DataSet d = test::Map(2, 2, 4);
        d.sizes.insert(d.sizes.begin(), 2);
        d.axes.insert(d.axes.begin(), Axis{});
        d.values.resize(32);
        return d;
    }());
    EXPECT_LT(Filter("FileFilter.Grams")->WriteFile(target.c_str(), &four, 1), 0);
    // The TIFF filter takes images, so a spectrum is refused before the target is replaced.
    EXPECT_LT(Filter("FileFilter.TIFF")->WriteFile(target.c_str(), &spec, 1), 0);
    EXPECT_EQ(Slurp(target), "old content");
    // the disk fails in the middle: failure, old content, no temporary file left
    os::SetWriteFaultHook(
        [](const std::string&, std::size_t) { return std::make_error_code(std::errc::no_space_on_device); });
    // The hook fails each write whatever its path and size. All four filters accept this spectrum
    // in the round trip test, so here the failure comes from the disk and not from refused data.
    for (const char* f : {"FileFilter.XTIFF", "FileFilter.Prandel", "FileFilter.Text", "FileFilter.Grams"}) {
        EXPECT_LT(Filter(f)->WriteFile(target.c_str(), &spec, 1), 0) << f;
    }
    // Removed before the last check, so that the write into a missing folder fails for its own
    // reason.
    os::SetWriteFaultHook({});
    EXPECT_EQ(Slurp(target), "old content");
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(root_ + "/out"))
        files += e.is_regular_file();
    // Only keep.tsf may remain; a temporary file left beside it would raise the count to 2.
    EXPECT_EQ(files, 1u);
    // a folder that does not exist
    EXPECT_LT(Filter("FileFilter.XTIFF")->WriteFile((root_ + "/missing/x.tsf").c_str(), &spec, 1), 0);
    // The failed write must not have created the folder on its own.
    EXPECT_FALSE(fs::exists(root_ + "/missing"));
}

TEST_F(FilterModule, BadFilesThroughReadFile) {
    std::string file, err;
    ASSERT_EQ(AppendTaggedIfd(file, test::Map(3, 3, 32), &err), 0);
    // Dropping the last 7 bytes leaves the start of the file intact, so the filter recognises the
    // format and fails later, while reading the data.
    std::ofstream(Out("cut.tvf"), std::ios::binary) << file.substr(0, file.size() - 7);
    std::ofstream(Out("text.tvf")) << "\"Version 3.00\"\n";
    std::ofstream(Out("empty.ms0")) << "";
    HResult hr = kOk;
    std::int32_t wrong = -1;
    auto sets = ReadBack("FileFilter.XTIFF", Out("cut.tvf"), &hr, &wrong);
    EXPECT_LT(hr, 0);
    // 0 together with a failure means that the format is right but the file is damaged. The text
    // file below gives 1, which tells the caller that another filter might fit.
    EXPECT_EQ(wrong, 0);
    // Has to stop the test, since back() on an empty vector is undefined.
    ASSERT_FALSE(Messages().empty());
    EXPECT_NE(Messages().back().find("past the end"), std::string::npos) << Messages().back();
    // The report also names the file, so that a user who opens several can tell which one failed.
    EXPECT_NE(Messages().back().find("cut.tvf"), std::string::npos) << Messages().back();
    sets = ReadBack("FileFilter.XTIFF", Out("text.tvf"), &hr, &wrong);
    EXPECT_LT(hr, 0);
    EXPECT_EQ(wrong, 1);
    // a text filter whose stream makes no data object fails with a count of 0
    IQorObject** list = nullptr;
    // Starts at -1, so the 0 expected below must have been written by the filter.
    std::int32_t count = -1;
    EXPECT_LT(Filter("FileFilter.Prandel")->ReadFile(Out("empty.ms0").c_str(), &wrong, &list, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(wrong, 1);
    EXPECT_LT(Filter("FileFilter.Text")->ReadFile(Out("empty.ms0").c_str(), &wrong, &list, &count), 0);
    EXPECT_LT(Filter("FileFilter.Grams")->ReadFile(Out("text.tvf").c_str(), &wrong, &list, &count), 0);
    EXPECT_EQ(wrong, 1);
    EXPECT_LT(Filter("FileFilter.Image")->ReadFile(Out("text.tvf").c_str(), &wrong, &list, &count), 0);
    EXPECT_LT(Filter("FileFilter.XTIFF")->ReadFile(Out("nothing-here.tvf").c_str(), &wrong, &list, &count),
              0);
}

} // namespace
} // namespace qor::filters
