// Every shape of data through every file filter, the way the user saves and opens it: File > Save
// As with the filter's extension typed, then File > Open of the file written. A filter that offers
// to save the shape must write it and read it back equal (values, axes with their units, title
// and parameters, each as far as the format holds them and within its precision); a filter that
// does not offer it must refuse the save with a box that says why and leave no file behind. So a
// filter that drops a dimension, cuts the values or answers success for data it cannot hold is
// caught whichever filter it is.
#include <gtest/gtest.h>

#include <QMdiArea>
#include <QMdiSubWindow>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

#include "documents.h"
#include "filters.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/kinds.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "qor/ui/command.h"
#include "qor/ui/frame.h"
#include "qor/ui/message.h"
#include "support/app_fixture.h"

using namespace qor;
using namespace qor::app;
using qor::filters::Axis;
using qor::filters::DataSet;
using qor::filters::TableRow;
namespace ui = qor::ui;
namespace fs = std::filesystem;

namespace {

constexpr int kOpen = 57601, kSaveAs = 57604;

// Answers the file prompts with `path` and keeps every message box's text.
struct Answers {
    std::string path;
    std::string offered; // the formats the last file prompt listed
    std::vector<std::string> messages;
    ui::Responder previous;
    Answers() {
        previous = ui::PromptService::setResponder([this](ui::Prompt& p) {
            if (p.kind == ui::Prompt::FileOpen || p.kind == ui::Prompt::FileSave) {
                offered = p.text;
                p.path = path;
                return ui::IDOK;
            }
            if (p.kind == ui::Prompt::MessageBox) messages.push_back(p.text);
            return ui::IDOK;
        });
    }
    ~Answers() { ui::PromptService::setResponder(previous); }
};

void Pump() {
    ui::UiApp::pumpUntil([] { return false; }, 3);
}

// ---- the shapes -------------------------------------------------------------------------------

Axis Linear(const char* name, const char* unit, double first, double last) {
    return Axis{"", name, unit, true, first, last, {}};
}

void Rows(DataSet& d) {
    d.acq.push_back({"Filter", "D1", false, 0, ""});
    d.param.push_back({"Sample", "silicon", false, 0, ""});
}

// Smooth values (pictures keep them within their eight bits, JPEG too), none repeated in a row.
float Smooth(std::size_t i, std::size_t count) {
    const double t = double(i) / double(count);
    return float(200 + 1800 * t + 150 * std::sin(6.3 * t));
}

DataSet Spectrum() {
    DataSet d;
    d.instance = "Spectrum";
    d.title = "Raman spectrum";
    d.sizes = {64};
    d.axes = {Axis{"Wavelength", "Spectr", "nm", true, 0, 0, {}}, Axis{"", "Intens", "Cnt", false, 0, 0, {}}};
    for (int i = 0; i < 64; ++i)
        d.axes[0].values.push_back(500 + 0.25 * i + 0.01 * std::sin(i * 0.3)); // not linear
    d.axes[0].first = d.axes[0].values.front();
    d.axes[0].last = d.axes[0].values.back();
    for (std::size_t i = 0; i < 64; ++i)
        d.values.push_back(Smooth(i, 64));
    Rows(d);
    return d;
}

// Spectra along a line: (position, point).
DataSet Line() {
    DataSet d;
    d.instance = "SpIm";
    d.title = "line scan";
    d.sizes = {5, 40};
    d.axes = {Linear("X", "\xC2\xB5m", 0, 40), Linear("Spectr", "1/cm", 100, 139),
              Axis{"", "Intens", "Cnt", false, 0, 0, {}}};
    for (std::size_t i = 0; i < 200; ++i)
        d.values.push_back(Smooth(i, 200));
    Rows(d);
    return d;
}

// Spectra on a grid: (y, x, point).
DataSet Map2() {
    DataSet d;
    d.instance = "SpIm";
    d.title = "area map";
    d.sizes = {4, 3, 24};
    d.axes = {Linear("Y", "\xC2\xB5m", 0, 30), Linear("X", "\xC2\xB5m", 0, 20),
              Linear("Spectr", "1/cm", 100, 123), Axis{"", "Intens", "Cnt", false, 0, 0, {}}};
    for (std::size_t i = 0; i < 288; ++i)
        d.values.push_back(Smooth(i, 288));
    Rows(d);
    return d;
}

// Spectra in a volume, a stack of maps: (z, y, x, point).
DataSet Map3() {
    DataSet d;
    d.instance = "SpIm";
    d.title = "volume map";
    d.sizes = {2, 3, 4, 16};
    d.axes = {Linear("Z", "\xC2\xB5m", 0, 5), Linear("Y", "\xC2\xB5m", 0, 20),
              Linear("X", "\xC2\xB5m", 0, 30), Linear("Spectr", "1/cm", 100, 115),
              Axis{"", "Intens", "Cnt", false, 0, 0, {}}};
    for (std::size_t i = 0; i < 384; ++i)
        d.values.push_back(Smooth(i, 384));
    Rows(d);
    return d;
}

// A camera frame: (y, x) of floats.
DataSet Image() {
    DataSet d;
    d.instance = "Image";
    d.title = "camera frame";
    d.sizes = {12, 16};
    d.axes = {Linear("Y", "\xC2\xB5m", 0, 55), Linear("X", "\xC2\xB5m", 0, 75),
              Axis{"", "Intens", "Cnt", false, 0, 0, {}}};
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 16; ++c)
            d.values.push_back(float(100 + 40 * r + 9 * c));
    Rows(d);
    return d;
}

// A colour picture: (plane blue/green/red, y, x) of bytes.
DataSet ColourImage() {
    DataSet d;
    d.instance = "Image";
    d.title = "colour picture";
    d.type = 1;
    d.sizes = {3, 12, 16};
    d.axes = {Axis{"", "Color", "", false, 0, 0, {}}, Linear("Y", "\xC2\xB5m", 0, 55),
              Linear("X", "\xC2\xB5m", 0, 75), Axis{"", "Intens", "Cnt", false, 0, 0, {}}};
    for (int p = 0; p < 3; ++p)
        for (int r = 0; r < 12; ++r)
            for (int c = 0; c < 16; ++c)
                d.bytes.push_back(std::uint8_t(20 + 40 * p + 6 * r + 4 * c)); // at most 226
    Rows(d);
    return d;
}

struct Shape {
    const char* name;
    DataSet (*make)();
};
const Shape kShapes[] = {
    {"spectrum", Spectrum}, {"line", Line},   {"map", Map2},
    {"volume", Map3},       {"image", Image}, {"colour", ColourImage},
};

// ---- what each format holds ---------------------------------------------------------------------

enum class Values { exact, quantised16, digits6, hundredths, picture, lossyPicture };

struct Format {
    const char* filter;
    Values values;
    double axisTolerance; // of positions, relative to the axis's extent (0: exact as floats)
    bool units;           // the axes' units
    bool names;           // the axes' names
    bool title;
    bool rows;     // the "Acq" and "Param" rows of the fixtures
    bool capitals; // ... written in capitals
};
const Format kFormats[] = {
    {"FileFilter.Native", Values::exact, 0, true, true, true, true, false},
    {"FileFilter.Prandel", Values::hundredths, 0, true, true, false, true, false},
    {"FileFilter.Grams", Values::exact, 0, true, false, false, true, true},
    {"FileFilter.XTIFF", Values::quantised16, 1e-5, true, true, true, true, false},
    {"FileFilter.TIFF", Values::picture, -1, false, false, false, false, false},
    {"FileFilter.Text", Values::digits6, 1e-5, false, false, false, false, false},
    {"FileFilter.Image", Values::lossyPicture, -1, false, false, false, false, false},
};

double Extent(const DataSet& d, int a) {
    double first = 0, last = 0;
    d.AxisRange(a, first, last);
    return std::fabs(last - first);
}

// A picture format: the data as the picture it makes (rows and columns of the last two
// dimensions, one value per channel scaled over the value range) against the picture read.
void SamePicture(const DataSet& in, const DataSet& out, int tolerance) {
    const int n = in.Dims();
    ASSERT_GE(n, 2);
    const int h = in.sizes[std::size_t(n - 2)], w = in.sizes[std::size_t(n - 1)];
    ASSERT_EQ(out.Dims(), 3) << "a picture of three planes";
    ASSERT_EQ(out.sizes[1], h);
    ASSERT_GE(out.sizes[2], w);
    const int outW = out.sizes[2];
    double vmin = 0, vmax = 0;
    in.ValueRange(vmin, vmax);
    const double range = vmax > vmin ? vmax - vmin : 1;
    const int planes = n == 3 ? in.sizes[0] : 1;
    ASSERT_LE(planes, 3) << "a picture holds three colours: the other planes are lost";
    for (int p = 0; p < 3; ++p)
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                const std::size_t at = (std::size_t(p < planes ? p : 0) * h + r) * w + c;
                const double want =
                    in.type == 1 ? in.bytes[at] : std::trunc((in.values[at] - vmin) * 255 / range);
                const double got = out.bytes[(std::size_t(p) * h + r) * outW + c];
                ASSERT_NEAR(got, want, tolerance) << "plane " << p << " row " << r << " column " << c;
            }
}

void SameValues(const Format& f, const DataSet& in, const DataSet& out) {
    if (f.values == Values::picture || f.values == Values::lossyPicture) {
        // JPEG at quality 100 still halves the colour resolution: a colour edge moves a few steps
        SamePicture(in, out, f.values == Values::picture ? 1 : 8);
        return;
    }
    ASSERT_EQ(out.sizes, in.sizes) << "the shape";
    double vmin = 0, vmax = 0;
    in.ValueRange(vmin, vmax);
    for (std::size_t i = 0; i < in.Count(); ++i) {
        const double v = in.Element(i);
        double tol = 0;
        switch (f.values) {
        case Values::exact:
            tol = 0;
            break;
        case Values::quantised16:
            tol = (vmax - vmin) / 32767;
            break;
        case Values::digits6:
            tol = std::fabs(v) * 5e-6;
            break;
        case Values::hundredths:
            tol = 0.0051;
            break;
        default:
            break;
        }
        ASSERT_NEAR(out.Element(i), v, tol) << "element " << i;
    }
}

// A picture's rows and columns against the data's last two dimensions: positions from the TIFF
// resolution and position tags; the extent from the JPEG density (whole pixels per millimetre,
// its axes centred on 0).
void SamePictureAxes(const Format& f, const DataSet& in, const DataSet& out) {
    const int n = in.Dims();
    ASSERT_EQ(out.Dims(), 3);
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k ? "columns" : "rows");
        const int a = n - 2 + k;
        const double extent = Extent(in, a);
        if (f.values == Values::picture) {
            for (std::size_t i = 0; i < std::size_t(in.sizes[std::size_t(a)]); ++i)
                ASSERT_NEAR(out.AxisValue(1 + k, i), in.AxisValue(a, i), 1e-5 * extent + 1e-4)
                    << "position " << i;
        } else {
            EXPECT_NEAR(Extent(out, 1 + k), extent, 0.01 * extent);
        }
        EXPECT_EQ(out.axes[std::size_t(1 + k)].unit, "\xC2\xB5m");
    }
}

void SameAxes(const Format& f, const DataSet& in, const DataSet& out) {
    if (f.axisTolerance < 0) {
        SamePictureAxes(f, in, out);
        return;
    }
    for (int a = 0; a < in.Dims(); ++a) {
        SCOPED_TRACE("axis " + std::to_string(a));
        const Axis& ia = in.axes[std::size_t(a)];
        if (ia.name == "Color") continue;
        const double tol = f.values == Values::hundredths ? 0.0051 : f.axisTolerance * Extent(in, a) + 1e-4;
        for (std::size_t i = 0; i < std::size_t(in.sizes[std::size_t(a)]); ++i)
            ASSERT_NEAR(out.AxisValue(a, i), in.AxisValue(a, i), tol) << "position " << i;
        const Axis& oa = out.axes[std::size_t(a)];
        if (f.units) EXPECT_EQ(oa.unit, ia.unit);
        if (f.names) EXPECT_EQ(oa.name, ia.name);
    }
    if (f.units) EXPECT_EQ(out.axes.back().unit, in.axes.back().unit) << "the value axis";
}

void SameRows(const Format& f, const DataSet& in, const DataSet& out) {
    if (f.title) EXPECT_EQ(out.title, in.title);
    if (!f.rows) return;
    for (const auto& [table, rows] : {std::pair{"Acq", &in.acq}, std::pair{"Param", &in.param}})
        for (const TableRow& r : *rows) {
            // Prandel files keep the parameters the format lists, "Filter" among them.
            if (std::string(f.filter) == "FileFilter.Prandel" && r.name != "Filter") continue;
            const TableRow* got = out.FindRow(table, r.name);
            ASSERT_NE(got, nullptr) << table << " " << r.name;
            if (f.capitals)
                EXPECT_TRUE(os::IEquals(got->text, r.text)) << table << " " << r.name << ": " << got->text;
            else
                EXPECT_EQ(got->text, r.text) << table << " " << r.name;
        }
}

std::set<std::string> Files(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

// Every data object of the program that has no parent.
std::set<IQorObject*> DataObjects(HostKernel* k) {
    std::set<IQorObject*> all;
    for (std::int32_t skip = 0; skip < 100000; ++skip) {
        IQorObject* o = nullptr;
        if (Failed(k->LookupObject("DataMatrix", nullptr, nullptr, &o, nullptr, &skip)) || !o) break;
        IQorObject* parent = nullptr;
        k->GetObjectInfo(o, nullptr, nullptr, nullptr, &parent, nullptr, nullptr, nullptr);
        if (!parent) all.insert(o);
    }
    return all;
}

IQorFileFilter* Filter(HostKernel* k, const char* name) {
    IQorObject* o = nullptr;
    if (Failed(k->FindObject(name, nullptr, &o, nullptr, nullptr))) return nullptr;
    return static_cast<IQorFileFilter*>(o);
}

} // namespace

TEST(FileRoundTrip, EveryShapeThroughEveryFileFilter) {
    const std::string folder = test::MakeProgramFolder("file_round_trip", true, false, false);
    const std::string out = folder + "/files";
    fs::create_directories(out);
    Answers answers;
    test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    Pump();
    run.app->OnIdle(0);
    HostKernel* k = run.app->kernel();
    sdk::SetKernel(k); // the fixtures are made as the filters make data objects

    // Every filter the program registers is asked (a filter added later joins the table).
    std::set<std::string> registered;
    const char* value = nullptr;
    for (std::int32_t i = 0;
         Succeeded(k->GetRegistration("FileManager", &value, i, nullptr, nullptr, nullptr, nullptr, nullptr));
         ++i)
        registered.insert(value);
    for (const Format& f : kFormats)
        registered.erase(f.filter);
    EXPECT_TRUE(registered.empty()) << "filters the table does not describe: " << *registered.begin();

    for (const Shape& shape : kShapes) {
        const DataSet in = shape.make();
        IQorObject* data = nullptr;
        ASSERT_EQ(filters::ToMatrix(in, nullptr, nullptr, nullptr, &data), kOk) << shape.name;
        k->ShowObject(data);
        Pump();
        Document* doc = run.app->documents()->documentOfObject(data);
        ASSERT_NE(doc, nullptr) << shape.name;
        for (const Format& f : kFormats) {
            SCOPED_TRACE(std::string(shape.name) + " as " + f.filter);
            IQorFileFilter* filter = Filter(k, f.filter);
            ASSERT_NE(filter, nullptr);
            const char* save = nullptr;
            const char* ext = nullptr;
            const std::int32_t dims = in.Dims();
            ASSERT_EQ(filter->GetFilterInfo(nullptr, &save, &ext, &data, 1, dims, dims), kOk);
            ASSERT_NE(ext, nullptr);
            const std::string path = out + "/" + shape.name + "_" + (f.filter + 11) + ext;
            const std::set<std::string> before = Files(out);

            // The shape's own window, with its data picked (a spectral image is shown through
            // the maps the mapping treatment makes, each in a window of its own that takes the
            // focus; its own window is brought back as the user does).
            Documents& docs = *run.app->documents();
            ASSERT_TRUE(ui::UiApp::pumpUntil(
                [&] {
                    if (docs.saveTarget() == doc) return true;
                    doc->frame->show();
                    static_cast<QMdiArea*>(run.app->frame()->mdiArea())->setActiveSubWindow(doc->frame);
                    static_cast<IQorArea*>(doc->area)->SetActiveData(data, nullptr);
                    return false;
                },
                2000));
            answers.path = path;
            answers.messages.clear();
            ASSERT_TRUE(ui::SendCommand(kSaveAs));
            Pump();
            if (!save) {
                // Refused: the box names the file and says why; nothing is left in the folder.
                ASSERT_EQ(answers.messages.size(), 1u) << "no box for a refused save";
                const std::string head = "Cannot save " + path + ".\n";
                EXPECT_EQ(answers.messages[0].rfind(head, 0), 0u) << answers.messages[0];
                EXPECT_GT(answers.messages[0].size(), head.size()) << "no reason given";
                EXPECT_EQ(Files(out), before) << "a refused save left a file";
                continue;
            }
            ASSERT_TRUE(answers.messages.empty()) << answers.messages[0];
            const std::string_view described(save);
            EXPECT_NE(answers.offered.find(described.substr(0, described.find('|'))), std::string::npos)
                << "the Save As dialog does not list it: " << answers.offered;
            std::set<std::string> after = before;
            after.insert(fs::path(path).filename().string());
            ASSERT_EQ(Files(out), after) << "the file, and nothing else";

            // File > Open reads it through the filters as the program registered them.
            const std::set<IQorObject*> existing = DataObjects(k);
            answers.path = path;
            ASSERT_TRUE(ui::SendCommand(kOpen));
            Pump();
            run.app->OnIdle(0);
            ASSERT_TRUE(answers.messages.empty()) << answers.messages[0];
            // The data saved is the first the file gives (a format of several objects also keeps
            // the maps a treatment added to the view).
            std::vector<std::pair<std::int32_t, IQorObject*>> read;
            for (IQorObject* o : DataObjects(k)) {
                const char* file = nullptr;
                std::int32_t id = 0;
                k->GetObjectInfo(o, &id, nullptr, nullptr, nullptr, nullptr, &file, nullptr);
                if (!existing.count(o) && file && file == path) read.emplace_back(id, o);
            }
            ASSERT_FALSE(read.empty()) << "no data object read";
            std::sort(read.begin(), read.end());
            DataSet back;
            std::string error;
            ASSERT_TRUE(filters::FromMatrix(read[0].second, back, &error)) << error;
            // (the data went out under the title Save As gave it)
            const char* title = nullptr;
            k->GetObjectInfo(data, nullptr, nullptr, nullptr, nullptr, &title, nullptr, nullptr);
            DataSet saved = in;
            saved.title = title ? title : "";
            SameValues(f, saved, back);
            SameAxes(f, saved, back);
            SameRows(f, saved, back);
            // What was read leaves the program, so that the next save writes the shape alone.
            for (const auto& r : read)
                k->DestroyObject(r.second);
            Pump();
        }
    }
}
