// File > Save and Save As with the plug-ins the program ships: the dialog lists the document
// format and every format the file filters write for the data, and proposes the document's
// name; the typed extension, else the chosen filter, decides the format. Every file written is
// read back: by the program (it keeps its name and is not marked modified) and, where one
// exists, by a reader we did not write.
#include <gtest/gtest.h>

#include <QMdiArea>
#include <QMdiSubWindow>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "documents.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/fixtures/spectrum_files.h"
#include "qor/kinds.h"
#include "qor/os/paths.h"
#include "qor/ui/command.h"
#include "qor/ui/frame.h"
#include "qor/ui/message.h"
#include "support/app_fixture.h"

using namespace qor;
using namespace qor::app;
namespace ui = qor::ui;
namespace fs = std::filesystem;

namespace {

// Answers the file prompts with `path` (and the filter `filter` when set) and message boxes with `box`;
// keeps the last file prompt and every message text.
struct SaveAnswers {
    std::string path, filter;
    int box = ui::IDOK;
    ui::Prompt lastFile;
    std::vector<std::string> messages;
    ui::Responder previous;
    SaveAnswers() {
        previous = ui::PromptService::setResponder([this](ui::Prompt& p) {
            if (p.kind == ui::Prompt::FileOpen || p.kind == ui::Prompt::FileSave) {
                lastFile = p;
                p.path = path;
                if (!filter.empty()) p.text = filter; // the filter chosen
                return ui::IDOK;
            }
            if (p.kind == ui::Prompt::MessageBox) {
                messages.push_back(p.text);
                return box;
            }
            return ui::IDOK;
        });
    }
    ~SaveAnswers() { ui::PromptService::setResponder(previous); }
};

std::string Head(const std::string& path, size_t n) {
    std::string s = test::ReadFile(path);
    return s.substr(0, std::min(n, s.size()));
}

// The output of a shell command (empty when it failed).
std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* f = popen((command + " 2>/dev/null").c_str(), "r")) {
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, f))
            out.append(buf, n);
        if (pclose(f) != 0) out.clear();
    }
    return out;
}

bool Modified(Document* d) {
    IQorObject* data = nullptr;
    if (!d || !d->area) return true;
    static_cast<IQorArea*>(d->area)->GetActiveData(&data);
    InfoBlock* info = nullptr;
    return !data || Failed(data->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr)) || !info ||
           info->words[0] != 0;
}

// The data object of a document that was read from `path`.
IQorObject* DataOfFile(VeltrixApp& app, const std::string& path) {
    for (Document* d : app.documents()->documents()) {
        IQorObject** list = nullptr;
        std::int32_t n = 0;
        if (d->area) static_cast<IQorArea*>(d->area)->GetDataList(&list, &n);
        for (std::int32_t i = 0; list && i < n; ++i) {
            const char* file = nullptr;
            app.kernel()->GetObjectInfo(list[i], nullptr, nullptr, nullptr, nullptr, nullptr, &file, nullptr);
            if (file && file == path) return list[i];
        }
    }
    return nullptr;
}

void Pump() {
    ui::UiApp::pumpUntil([] { return false; }, 3);
}

// A new data object of the given sizes (values 0, 1, 2...) and title, shown in a view.
IQorObject* ShowNewData(VeltrixApp& app, const char* instance, const std::vector<std::int32_t>& sizes,
                        const char* title) {
    HostKernel* k = app.kernel();
    IQorObject* data = nullptr;
    if (Failed(k->CreateObject("DataMatrix", instance, &data, nullptr, nullptr, nullptr, nullptr, nullptr)) ||
        !data)
        return nullptr;
    auto* m = static_cast<IQorDataMatrix*>(data);
    if (Failed(m->SetDimensions(std::int32_t(sizes.size()), sizes.data(), ELEM_FLOAT, -1))) return nullptr;
    std::int64_t n = 1;
    for (std::int32_t s : sizes)
        n *= s;
    for (std::int64_t i = 0; i < n; ++i) {
        const float v = float(i);
        m->SetValue(i, &v, ELEM_FLOAT);
    }
    k->SetObjectInfo(data, nullptr, nullptr, nullptr, title, nullptr, nullptr);
    k->ShowObject(data);
    Pump();
    return data;
}

} // namespace

TEST(SaveFormats, ASpectrumIsSavedInTheFormatItsNameOrFilterNamesAndReadBack) {
    const std::string folder = test::MakeProgramFolder("save_formats", true, false, false);
    SaveAnswers answers;
    const std::string source = folder + "/peak.spc";
    std::string error;
    ASSERT_TRUE(fixtures::WriteSpectrumSpc(source, "Peak at 600 nm", &error)) << error;
    test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    answers.path = source;
    ASSERT_TRUE(ui::SendCommand(57601));
    Pump();
    ASSERT_EQ(run.app->documents()->documents().size(), 1u);
    Document* doc = run.app->documents()->documents()[0];
    static_cast<QMdiArea*>(run.app->frame()->mdiArea())->setActiveSubWindow(doc->frame);

    // Save As: the formats of the document and of the filters that write a spectrum; the
    // proposal is the file the spectrum came from, in its own format.
    answers.path = folder + "/first.txt";
    ASSERT_TRUE(ui::SendCommand(57604));
    for (const char* f : {"Veltrix document (*.qvd)", "Data (*.qor)", "Grams (*.spc)", "Text (*.txt)",
                          "Veltrix (*.tsf)", "Prandel (*.ms0)"})
        EXPECT_NE(answers.lastFile.text.find(f), std::string::npos) << f << " in " << answers.lastFile.text;
    EXPECT_EQ(answers.lastFile.text.find("TIFF"), std::string::npos); // images only
    EXPECT_EQ(answers.lastFile.path, source);
    EXPECT_EQ(answers.lastFile.text.rfind("Grams (*.spc);;", 0), 0u) << answers.lastFile.text; // first

    struct Case {
        const char* typed;
        const char* filter; // the filter chosen in the dialog ("" leaves the proposal)
        const char* written;
        std::string head; // the file's first bytes ("" not looked at)
    };
    const Case cases[] = {
        {"acq1.qor", "", "acq1.qor", "QORDATA\x1A"},
        {"acq1.QVD", "", "acq1.QVD", std::string(4, '\0')}, // the document's version 0
        {"acq1.tsf", "Text (*.txt)", "acq1.tsf", "II*"},    // the typed extension wins
        {"acq2", "Grams (*.spc)", "acq2.spc", ""},
        {"acq3", "Data (*.qor)", "acq3.qor", "QORDATA\x1A"},
        {"acq1.txt", "", "acq1.txt", ""},
    };
    std::vector<std::string> heads;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        answers.path = folder + "/" + c.typed;
        answers.filter = c.filter;
        answers.messages.clear();
        ASSERT_TRUE(ui::SendCommand(57604));
        EXPECT_TRUE(answers.messages.empty());
        const std::string written = folder + "/" + c.written;
        ASSERT_TRUE(fs::is_regular_file(written));
        EXPECT_EQ(doc->path, written);
        if (!c.head.empty()) {
            EXPECT_EQ(Head(written, c.head.size()), c.head);
        }
        heads.push_back(Head(written, 16));
        EXPECT_FALSE(Modified(doc));
        // The window is named by the new file.
        run.app->OnIdle(0);
        const std::string name = " : " + fs::path(written).stem().string();
        EXPECT_TRUE(doc->title.size() > name.size() &&
                    doc->title.compare(doc->title.size() - name.size(), name.size(), name) == 0)
            << doc->title;
        EXPECT_EQ(doc->frame->windowTitle().toStdString(), doc->title);
    }
    // Each format wrote different bytes.
    for (size_t i = 0; i < heads.size(); ++i)
        for (size_t j = i + 1; j < heads.size(); ++j)
            if (std::string(cases[i].written).substr(4) != std::string(cases[j].written).substr(4)) {
                EXPECT_NE(heads[i], heads[j]) << cases[i].written << " " << cases[j].written;
            }
    // Outside readers: the SPC file read with Python's struct (the new format: header, the x
    // values when the file has them, the subfile header, then the y values as floats) gives
    // the spectrum's values; the text table is read by numpy.
    {
        IQorObject* shown = nullptr;
        static_cast<IQorArea*>(doc->area)->GetActiveData(&shown);
        ASSERT_NE(shown, nullptr);
        const void* block = nullptr;
        std::int32_t count = 0;
        ASSERT_EQ(static_cast<IQorDataMatrix*>(shown)->GetBlock(0, &block, &count, ELEM_FLOAT), kOk);
        ASSERT_GT(count, 2);
        const auto* values = static_cast<const float*>(block);
        const std::string spc =
            Shell("/usr/bin/python3 -c \"import struct,sys\n"
                  "b = open(sys.argv[1], 'rb').read()\n"
                  "n = struct.unpack('<I', b[4:8])[0]\n"
                  "at = 512 + (4 * n if b[0] & 0x80 else 0) + 32\n"
                  "y = struct.unpack('<%df' % n, b[at:at + 4 * n])\n"
                  "print(hex(b[1]), b[3], n, *('%.9g' % v for v in (y[0], y[n // 2], y[-1])))\" " +
                  folder + "/acq2.spc");
        std::istringstream read(spc);
        std::string version;
        int exponent = 0, points = 0;
        double first = NAN, middle = NAN, last = NAN;
        read >> version >> exponent >> points >> first >> middle >> last;
        ASSERT_FALSE(read.fail()) << spc;
        EXPECT_EQ(version, "0x4b");
        EXPECT_EQ(exponent, 128); // the values as floats
        EXPECT_EQ(points, count);
        EXPECT_EQ(static_cast<float>(first), values[0]);
        EXPECT_EQ(static_cast<float>(middle), values[count / 2]);
        EXPECT_EQ(static_cast<float>(last), values[count - 1]);
    }
    const std::string text = Shell(
        "/usr/bin/python3 -c \"import numpy,sys; a=numpy.loadtxt(sys.argv[1]); print(a.shape[0] > 1)\" " +
        folder + "/acq1.txt");
    EXPECT_EQ(text, "True\n");

    // A Save As that cannot write keeps the data's name and the document's file.
    const std::string named = doc->title;
    answers.path = folder + "/no such folder/acq9.tsf";
    answers.filter.clear();
    answers.messages.clear();
    ASSERT_TRUE(ui::SendCommand(57604));
    run.app->OnIdle(0);
    ASSERT_EQ(answers.messages.size(), 1u);
    EXPECT_EQ(answers.messages[0],
              "Cannot save " + folder + "/no such folder/acq9.tsf.\nThe folder does not exist.");
    EXPECT_EQ(doc->title, named);
    EXPECT_EQ(doc->path, folder + "/acq1.txt");
    // A spectrum typed as a TIFF file is refused, and the box says why.
    answers.path = folder + "/acq9.tif";
    answers.messages.clear();
    ASSERT_TRUE(ui::SendCommand(57604));
    ASSERT_EQ(answers.messages.size(), 1u);
    EXPECT_EQ(answers.messages[0],
              "Cannot save " + folder + "/acq9.tif.\nTIFF, BMP and JPEG files hold images, not this data.");
    EXPECT_FALSE(fs::exists(folder + "/acq9.tif"));
    EXPECT_EQ(doc->path, folder + "/acq1.txt");

    // Plain Save writes the document's file again, in its format, without asking.
    answers.lastFile = {};
    ASSERT_TRUE(ui::SendCommand(57603));
    EXPECT_EQ(answers.lastFile.kind, ui::Prompt::MessageBox); // no file prompt
    EXPECT_EQ(doc->path, folder + "/acq1.txt");

    // Reopened, each file keeps its name and is not marked modified.
    for (const char* name : {"acq1.qor", "acq3.qor", "acq1.QVD", "acq2.spc", "acq1.tsf"}) {
        SCOPED_TRACE(name);
        const std::string path = folder + "/" + name;
        answers.path = path;
        answers.messages.clear();
        ASSERT_TRUE(ui::SendCommand(57601));
        Pump();
        run.app->OnIdle(0);
        EXPECT_TRUE(answers.messages.empty());
        // A document file opens as the document of that file; a data file gives data known by it.
        IQorObject* data = DataOfFile(*run.app, path);
        for (Document* d : run.app->documents()->documents())
            if (!data && d->path == path && d->area) static_cast<IQorArea*>(d->area)->GetActiveData(&data);
        ASSERT_NE(data, nullptr);
        InfoBlock* info = nullptr;
        ASSERT_TRUE(Succeeded(data->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr)) && info);
        EXPECT_EQ(info->words[0], 0);
        Document* shown = run.app->documents()->documentOfObject(data);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->title.find(" *"), std::string::npos) << shown->title;
        // Known by its name, whatever the format (the document format too).
        run.app->OnIdle(0);
        EXPECT_NE(shown->title.find(fs::path(name).stem().string()), std::string::npos) << shown->title;
        EXPECT_EQ(shown->title.find("DataMatrix"), std::string::npos) << shown->title;
    }
}

// An image (two dimensions) is offered the image formats too; the TIFF file is read by
// libtiff's tiffinfo and the JPEG file by djpeg.
TEST(SaveFormats, AnImageIsSavedAsTiffAndJpeg) {
    const std::string folder = test::MakeProgramFolder("save_images", true, false, false);
    SaveAnswers answers;
    test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    ASSERT_NE(ShowNewData(*run.app, "Image", {6, 8}, "Camera/frame 1"), nullptr);
    ASSERT_EQ(run.app->documents()->documents().size(), 1u);
    Document* doc = run.app->documents()->documents()[0];
    static_cast<QMdiArea*>(run.app->frame()->mdiArea())->setActiveSubWindow(doc->frame);

    answers.messages.clear(); // what the start-up said (devices of the configuration not in this folder)
    answers.path = folder + "/frame.tif";
    ASSERT_TRUE(ui::SendCommand(57604));
    // The proposal is made of the title (no folder separator), in the data folder (no file was
    // opened or saved yet).
    EXPECT_EQ(answers.lastFile.path, os::DataRoot() + "/Camera_frame 1.qvd");
    EXPECT_NE(answers.lastFile.text.find("Image TIFF (*.tif)"), std::string::npos);
    EXPECT_NE(answers.lastFile.text.find("Image (*.jpg)"), std::string::npos);
    EXPECT_TRUE(answers.messages.empty()) << (answers.messages.empty() ? "" : answers.messages.front());
    const std::string info = Shell("tiffinfo " + folder + "/frame.tif");
    EXPECT_NE(info.find("Image Width: 8 Image Length: 6"), std::string::npos) << info;

    answers.path = folder + "/frame";
    answers.filter = "Image (*.jpg)";
    ASSERT_TRUE(ui::SendCommand(57604));
    const std::string ppm = Shell("djpeg -pnm " + folder + "/frame.jpg | head -c 2");
    EXPECT_EQ(ppm.substr(0, 1), "P");
    EXPECT_EQ(doc->path, folder + "/frame.jpg");

    // The next data of no file of its own is proposed in the folder used last.
    IQorObject* second = ShowNewData(*run.app, "Spectrum", {16}, "frame 2");
    ASSERT_NE(second, nullptr);
    Document* next = run.app->documents()->documentOfObject(second);
    ASSERT_NE(next, nullptr);
    ASSERT_NE(next, doc);
    static_cast<QMdiArea*>(run.app->frame()->mdiArea())->setActiveSubWindow(next->frame);
    answers.path = folder + "/frame2.qvd";
    answers.filter.clear();
    ASSERT_TRUE(ui::SendCommand(57604));
    EXPECT_EQ(answers.lastFile.path, folder + "/frame 2.qvd");
}

// "Save changes to ...?" names the data, and Yes saves it (through Save As for data that has
// no file of its own); No keeps it unsaved, Cancel stops.
TEST(SaveFormats, TheSaveChangesPromptNamesTheDataAndYesSaves) {
    const std::string folder = test::MakeProgramFolder("save_prompt", true, false, false);
    SaveAnswers answers;
    test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    IQorObject* data = ShowNewData(*run.app, "Spectrum", {16}, "acq7");
    ASSERT_NE(data, nullptr);
    InfoBlock* info = nullptr;
    ASSERT_TRUE(Succeeded(data->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr)) && info);
    struct Case {
        int answer;
        HResult result;
        bool saved;
    };
    for (const Case c :
         {Case{ui::IDCANCEL, kFail, false}, Case{ui::IDNO, kOk, false}, Case{ui::IDYES, kOk, true}}) {
        SCOPED_TRACE(c.answer);
        info->words[0] = 3; // changed
        answers.box = c.answer;
        answers.messages.clear();
        answers.path = folder + "/acq7.qor";
        fs::remove(answers.path);
        EXPECT_EQ(run.app->SaveModifiedObject(data), c.result);
        ASSERT_FALSE(answers.messages.empty());
        EXPECT_EQ(answers.messages.front(), "Save changes to acq7?");
        EXPECT_EQ(fs::is_regular_file(answers.path), c.saved);
        EXPECT_EQ(info->words[0] == 0, c.saved);
    }
    EXPECT_EQ(Head(folder + "/acq7.qor", 8), "QORDATA\x1A");
}

// File > Open of a picture, a spectrum or a table file that is cut short: each gets the box an
// empty file of its kind gets ("Cannot open <file>." and the reason), opens nothing and leaves
// no half-read data behind.
TEST(SaveFormats, AFileCutShortGetsTheBoxAnEmptyOneGets) {
    const std::string folder = test::MakeProgramFolder("open_cut", true, false, false);
    SaveAnswers answers;
    test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    Pump(); // the boxes of the start (no camera in this set-up) are shown and answered first
    run.app->OnIdle(0);
    // Whole files of each kind, to cut.
    const std::string spc = folder + "/whole.spc";
    std::string error;
    ASSERT_TRUE(fixtures::WriteSpectrumSpc(spc, "Peak at 600 nm", &error)) << error;
    // A BMP of 8x6 pixels, 24 bits (54 bytes of header, rows of 24 bytes).
    std::string bmp = "BM";
    auto put32 = [&bmp](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bmp += char((v >> (8 * i)) & 0xFF);
    };
    auto put16 = [&bmp](std::uint16_t v) { bmp += char(v & 0xFF), bmp += char(v >> 8); };
    put32(54 + 24 * 6), put32(0), put32(54), put32(40), put32(8), put32(6), put16(1), put16(24);
    put32(0), put32(24 * 6), put32(2835), put32(2835), put32(0), put32(0);
    bmp += std::string(24 * 6, '\x40');
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::string spcBytes = test::ReadFile(spc);
    const Case cases[] = {
        {"empty.bmp", ""},
        {"header cut.bmp", bmp.substr(0, 30)},
        {"pixels cut.bmp", bmp.substr(0, bmp.size() / 2)},
        {"empty.spc", ""},
        {"cut.spc", spcBytes.substr(0, spcBytes.size() / 2)},
    };
    const std::size_t shown = run.app->documents()->documents().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/" + c.name;
        test::WriteFile(path, c.bytes);
        answers.path = path;
        answers.messages.clear();
        ASSERT_TRUE(ui::SendCommand(57601));
        Pump();
        run.app->OnIdle(0);
        ASSERT_EQ(answers.messages.size(), 1u) << ::testing::PrintToString(answers.messages);
        EXPECT_EQ(answers.messages[0].rfind("Cannot open " + path + ".\n", 0), 0u) << answers.messages[0];
        EXPECT_GT(answers.messages[0].size(), ("Cannot open " + path + ".\n").size()) << "no reason given";
        EXPECT_EQ(run.app->documents()->documents().size(), shown);
    }
}
