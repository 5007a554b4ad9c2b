// The dialogs of the math, Fourier, model and mapping modules on the offscreen platform, driven
// by control id over a kernel with the data-object module and the objects of the test program.
#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QWidget>
#include <cmath>

#include <QComboBox>
#include <QImage>
#include <QPainter>

#include "qor/display/display.h"
#include "qor/sdk/painter_base.h"
#include "qor/ui/dc.h"

#include "dialogs/dialog_controls.h"
#include "fourier_commander.h"
#include "fourier_dialog.h"
#include "mapper.h"
#include "mapper_dialogs.h"
#include "math_commander.h"
#include "math_dialog.h"
#include "model_commander.h"
#include "model_ui.h"
#include "qor/sim/plugin_tree.h"
#include "qor/ui/app.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/testing/layout_audit.h"
#include "qor/ui/window.h"
#include "treatment_fixture.h"

namespace qor::test {
namespace {

// Opens the dialogs of the math, mapping, model and Fourier commanders, types and clicks by
// control id, and checks the commanders' fields and the data objects afterwards. The commanders
// come from factories set before the kernel starts, so tests can reach their concrete classes.
// Windows that stay open are started with OnCommand and then looked up through their commander,
// while modal boxes are answered by a responder given to the prompt service. Button states follow
// from OnUpdateCommand, and work started by a click needs idle rounds before its result can be
// read.
class AnalysisDialogTest : public TreatmentTest {
protected:
    static void SetUpTestSuite() {
        // The application object outlives this function, and Qt needs argc and argv to stay valid
        // as long as it does, hence the statics.
        static int argc = 1;
        static char name[] = "treatment_analysis_dialogs";
        static char* argv[] = {name, nullptr};
        // The derived Fourier fixture runs this function again in the same process, and a Qt
        // program may have one application object at a time.
        if (!ui::UiApp::instance()) new ui::UiApp(argc, argv, "QorAnalysisDialogs");
        math::InstallMathDialog();
        mapping::InstallMapperDialogs();
        model::InstallModelDialog();
        fourier::InstallFourierDialog();
    }
    void SetUp() override { Start({}); }
    // Kept apart from SetUp so that a derived fixture can start the same objects with further
    // modules. The factories are filled before the kernel starts.
    void Start(std::vector<std::string> modules) {
        TestFactories()["Commander.Fourier"] = [] { return new fourier::FourierCommander(); };
        TestFactories()["Commander.Math"] = [] { return new math::MathCommander(); };
        TestFactories()["Area.List"] = [] { return new ListArea(); };
        TestFactories()["Commander.Mapper"] = [] { return new mapping::Mapper(); };
        TestFactories()["Commander.Model"] = [] { return new model::ModelCommander(); };
        StartTreatments(modules);
        // Tests look through the log of prompts, so entries from an earlier test must not remain
        // in it.
        ui::PromptService::clearLog();
    }
    void TearDown() override { K().SetActiveArea(nullptr); }
    // The mapper over a shown 2 x 3 image whose Red map runs from `low` to `high`.
    mapping::Mapper* MapperWithRed(double low, double high) {
        // The object is first taken as a commander and then checked against the concrete class. A
        // null result is passed on, and callers assert on it.
        auto* m = dynamic_cast<mapping::Mapper*>(static_cast<IQorCommander*>(Object("Commander.Mapper")));
        if (!m) return nullptr;
        std::vector<std::vector<float>> spectra(6, std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8});
        IQorDataMatrix* image = Map(2, 3, spectra);
        K().SetObjectInfo(image, nullptr, "SpIm", nullptr, nullptr, nullptr, nullptr);
        Show({image});
        // Slots 0 and 2 hold the lower and upper limit; slot 1 is left as it is. Both are set
        // before Update, which makes the Red map from them.
        m->redLimits[0] = low;
        m->redLimits[2] = high;
        m->Update(nullptr, nullptr, nullptr);
        return m;
    }
    // Makes an area with the given objects the active one and `active` the current object. The
    // area is added as a view and activated before the current object is chosen.
    ListArea* Show(std::vector<IQorObject*> data, std::int32_t active = 0) {
        IQorObject* o = nullptr;
        EXPECT_EQ(K().CreateObject("Area.List", nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr),
                  kOk);
        auto* area = static_cast<ListArea*>(o);
        area->data = std::move(data);
        area->active = active;
        K().AddView(nullptr, area);
        K().SetActiveArea(area);
        // The list was moved into the area, so it is read from there. An empty list has no object
        // to make current and is skipped.
        if (!area->data.empty()) K().SetActiveObject(area->data[static_cast<std::size_t>(active)], 0);
        return area;
    }
    static std::string Text(QWidget* dialog, int id) { return ui::GetWindowText(ui::GetDlgItem(dialog, id)); }
    // Changes the text of the edit alone; the commander takes it over when a button runs the
    // exchange. A wrong id ends this helper, not the test that called it.
    static void Type(QWidget* dialog, int id, const char* text) {
        auto* e = qobject_cast<QLineEdit*>(ui::GetDlgItem(dialog, id));
        ASSERT_NE(e, nullptr) << id;
        e->setText(text);
    }
    // Saves a picture when the test run provides an output path and otherwise does nothing. No
    // test compares these pictures.
    static void Shot(QWidget* w, const char* name) {
        if (const std::string out = sim::TestOutputPath(name); !out.empty())
            w->grab().save(QString::fromStdString(out));
    }
};

// ---- "Math" (13000) and "Select Y " (13013) -------------------------------------------------------

TEST_F(AnalysisDialogTest, MathDialogByControlId) {
    // The dialog can be open while the test goes on, so it is driven step by step: type, click,
    // give idle time, then read the values.
    auto* c = dynamic_cast<math::MathCommander*>(static_cast<IQorCommander*>(Object("Commander.Math")));
    ASSERT_NE(c, nullptr);
    IQorDataMatrix* d = Spectrum({1, 2, 3});
    Show({d});
    c->OnCommand(0, nullptr);
    QWidget* w = math::MathDialogWindow(*c);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(ui::GetWindowText(w), "Math");
    EXPECT_EQ(Text(w, 13000), "0");
    EXPECT_EQ(Text(w, 13001), "1");
    EXPECT_EQ(Text(w, 13002), "x*x");
    EXPECT_EQ(Text(w, 13012), "x+y");
    EXPECT_EQ(Text(w, 13015), "Adjust intensity levels");
    std::int32_t state = 0;
    // Refreshes the buttons from the present area and current object, which is why it comes before
    // the Enabled checks here and again after the area changes.
    c->OnUpdateCommand(-1, nullptr, &state);
    EXPECT_TRUE(Enabled(w, 13005));
    EXPECT_FALSE(Enabled(w, 13013)) << "Combine needs two objects in the area";
    Shot(w, "treatment_math_dialog.png");
    // a formula that does not compile stops the exchange: nothing runs
    Type(w, 13002, "x*(");
    Click(w, 13005);
    // Idle time is given although nothing should run: without it the unchanged values would prove
    // little, since treatments do their work in idle rounds.
    RunIdle(100);
    EXPECT_EQ(Values(d), (std::vector<float>{1, 2, 3}));
    ASSERT_FALSE(ui::PromptService::log().empty());
    EXPECT_EQ(ui::PromptService::log().back().text, "Func 1: Please enter a formule.");
    // The rejected text stays in the edit, while the commander keeps its last good formula.
    EXPECT_EQ(c->formule, "x*x");
    // Go of "Func 1"
    Type(w, 13002, "x*10");
    Click(w, 13005);
    RunIdle(100);
    EXPECT_EQ(Values(d), (std::vector<float>{10, 20, 30}));
    EXPECT_EQ(c->formule, "x*10");
    // the check boxes set the options
    Click(w, 13016);
    // Options are bits in one word, and this box stands for the value 2.
    EXPECT_EQ(c->option, 2u);
    // two objects: Combine enabled
    Show({d, Spectrum({4, 5, 6}, 110)});
    c->OnUpdateCommand(-1, nullptr, &state);
    EXPECT_TRUE(Enabled(w, 13013));
    Click(w, 1);
    EXPECT_EQ(math::MathDialogWindow(*c), nullptr);
}

TEST_F(AnalysisDialogTest, SelectYOnlyForYWithThreeObjects) {
    auto* c = dynamic_cast<math::MathCommander*>(static_cast<IQorCommander*>(Object("Commander.Math")));
    ASSERT_NE(c, nullptr);
    IQorDataMatrix* d = Spectrum({1, 2, 3});
    IQorDataMatrix* b = Spectrum({10, 10, 10});
    IQorDataMatrix* e = Spectrum({100, 100, 100});
    K().SetObjectInfo(b, nullptr, nullptr, nullptr, "B", nullptr, nullptr);
    K().SetObjectInfo(e, nullptr, nullptr, nullptr, "E", nullptr, nullptr);
    Show({d, b, e});
    // no "y": no box
    c->formule = "x+1";
    // Treatment 2 uses `formule` and treatment 3 uses `secFormule`. Here x + 1 turns 1, 2, 3 into
    // 2, 3, 4.
    RunTreatment("Commander.Math", 2, d);
    for (const auto& p : ui::PromptService::log())
        EXPECT_NE(p.dialogId, 13013);
    EXPECT_EQ(Values(d), (std::vector<float>{2, 3, 4}));
    // "y" with three objects: the box, with the last inactive object chosen; Cancel stops
    c->secFormule = "x+y";
    // The responder stands in for the user. Returning -1 leaves a prompt to its usual handling,
    // and another value closes the box with that result.
    ui::PromptService::setResponder([](ui::Prompt& p) {
        if (p.dialogId != 13013) return -1;
        auto* list = qobject_cast<QListWidget*>(p.dialog->GetDlgItem(1114));
        EXPECT_NE(list, nullptr);
        if (list) {
            // The list also holds the current object, so there are three rows, and the last one,
            // "E", is chosen beforehand.
            EXPECT_EQ(list->count(), 3);
            EXPECT_EQ(list->currentRow(), 2);
            // Choosing another row than the preset one shows that the choice counts: 2, 3, 4 plus
            // 10 gives 12, 13, 14, where "E" would have given 102, 103, 104.
            list->setCurrentRow(1); // "B"
        }
        EXPECT_EQ(p.caption, "Select Y ");
        return static_cast<int>(ui::IDOK);
    });
    RunTreatment("Commander.Math", 3, d);
    EXPECT_EQ(Values(d), (std::vector<float>{12, 13, 14}));
    ui::PromptService::setResponder(
        [](ui::Prompt& p) { return p.dialogId == 13013 ? static_cast<int>(ui::IDCANCEL) : -1; });
    RunTreatment("Commander.Math", 3, d);
    EXPECT_EQ(Values(d), (std::vector<float>{12, 13, 14})) << "Cancel stops the treatment";
    // The responder belongs to the prompt service and not to the test, so it has to be taken out
    // or it would answer the prompts of later tests.
    ui::PromptService::setResponder(nullptr);
}

// The layout audit of "Select Y " with three objects of long titles, as the math treatment asks.
TEST_F(AnalysisDialogTest, SelectYFitsItsTexts) {
    auto* c = dynamic_cast<math::MathCommander*>(static_cast<IQorCommander*>(Object("Commander.Math")));
    ASSERT_NE(c, nullptr);
    IQorDataMatrix* d = Spectrum({1, 2, 3});
    IQorDataMatrix* b = Spectrum({10, 10, 10});
    IQorDataMatrix* e = Spectrum({100, 100, 100});
    // A title with spaces, a comma and a number makes the list rows wider than the short names of
    // the test above.
    K().SetObjectInfo(b, nullptr, nullptr, nullptr, "Silicon reference, 10 s", nullptr, nullptr);
    K().SetObjectInfo(e, nullptr, nullptr, nullptr, "Dark current", nullptr, nullptr);
    Show({d, b, e});
    c->secFormule = "x+y";
    ui::audit::LayoutAudit audit("treatment-math");
    // The audit is handed the action that brings up the box. Running a formula with y over three
    // objects is what makes the treatment ask.
    audit.Modal("13013", 13013, [&] { RunTreatment("Commander.Math", 3, d); });
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
}

// ---- "Map Analysis" (28000) and "Spectral profile" (28008) -----------------------------------------

TEST_F(AnalysisDialogTest, MapAnalysisDialogByControlId) {
    mapping::Mapper* m = MapperWithRed(101, 103);
    ASSERT_NE(m, nullptr);
    // The map has to exist at this point, or its absence after Use Red is switched off would prove
    // nothing.
    ASSERT_NE(m->Output(mapping::kRed), nullptr);
    // the box: its values by control id; Use Red off; OK
    int seen = 0;
    ui::PromptService::setResponder([&](ui::Prompt& p) {
        if (p.dialogId != 28000) return -1;
        ++seen;
        QWidget* w = p.dialog->window();
        EXPECT_EQ(p.caption, "Map Analysis");
        EXPECT_EQ(Text(w, 28009), "101");
        EXPECT_EQ(Text(w, 28016), "103");
        EXPECT_TRUE(qobject_cast<QCheckBox*>(ui::GetDlgItem(w, 28000))->isChecked());
        EXPECT_FALSE(Enabled(w, 28012)) << "Convert: the current object is an image already";
        Shot(w, "treatment_map_analysis_dialog.png");
        // Both edits take effect through the OK returned below: the Red map goes, and 104.5
        // becomes the lower Green limit.
        qobject_cast<QCheckBox*>(ui::GetDlgItem(w, 28000))->setChecked(false);
        Type(w, 28014, "104.5");
        return static_cast<int>(ui::IDOK);
    });
    m->OnCommand(0, nullptr);
    EXPECT_EQ(seen, 1);
    RunIdle(10);
    EXPECT_EQ(m->Output(mapping::kRed), nullptr) << "Use Red off destroys the Red map";
    EXPECT_EQ(m->greenLimits[0], 104.5);
    // Correct keeps the limits although the edits changed
    ui::PromptService::setResponder([&](ui::Prompt& p) {
        if (p.dialogId != 28000) return -1;
        Type(p.dialog->window(), 28014, "999");
        // Presses Correct inside the box and hands back the result the dialog set itself, so the
        // test imposes neither OK nor Cancel.
        p.dialog->OnCommand(28011, ui::BN_CLICKED);
        return p.dialog->result();
    });
    m->OnCommand(0, nullptr);
    // The 999 typed into the edit must not arrive: the limit is still the one from the first box.
    EXPECT_EQ(m->greenLimits[0], 104.5);
    // The first responder held a reference to a local variable, and one left in place would also
    // answer prompts in later tests.
    ui::PromptService::setResponder(nullptr);
}

// The layout audit of the mapper's windows: "Map Analysis" with a Red map and "Spectral profile".
TEST_F(AnalysisDialogTest, MapperWindowsFitTheirTexts) {
    // Limits with several digits and decimals fill the edits more than the whole numbers used in
    // the other tests.
    mapping::Mapper* m = MapperWithRed(1234.5678, 1299.25);
    ASSERT_NE(m, nullptr);
    ui::audit::LayoutAudit audit("treatment-mapping");
    audit.Modal("28000", 28000, [&] { m->OnCommand(0, nullptr); });
    // The profile window is not modal, so the callback opens it, fills in a long name, passes it
    // to the check and closes it again.
    audit.Window("28008", {}, [&](const ui::audit::LayoutAudit::Check& check) {
        m->OnCommand(1, nullptr);
        QWidget* w = mapping::ProfileDialogWindow(*m);
        ASSERT_NE(w, nullptr);
        Type(w, 28012, "Profile along the first line");
        check(w);
        Click(w, 1);
    });
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
}

TEST_F(AnalysisDialogTest, SpectralProfileDialogByControlId) {
    auto* m = dynamic_cast<mapping::Mapper*>(static_cast<IQorCommander*>(Object("Commander.Mapper")));
    ASSERT_NE(m, nullptr);
    IQorDataMatrix* a = Spectrum({1, 2, 3, 4});
    IQorDataMatrix* b = Spectrum({5, 6, 7, 8});
    // The first spectrum becomes the current object, and it is the one the next click turns into a
    // profile.
    Show({a, b});
    m->OnCommand(1, nullptr);
    QWidget* w = mapping::ProfileDialogWindow(*m);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(ui::GetWindowText(w), "Spectral profile");
    EXPECT_TRUE(Enabled(w, 28019));
    EXPECT_FALSE(Enabled(w, 28020)) << "no profile yet";
    Type(w, 28012, "Line 1");
    // Makes a new profile object, which takes its title from the edit. With one row in it, a
    // further spectrum can be added but nothing deleted.
    Click(w, 28019);
    IQorObject* profile = m->Profile();
    ASSERT_NE(profile, nullptr);
    const char* title = nullptr;
    K().GetObjectInfo(profile, nullptr, nullptr, nullptr, nullptr, &title, nullptr, nullptr);
    EXPECT_STREQ(title, "Line 1");
    EXPECT_TRUE(Enabled(w, 28020));
    EXPECT_FALSE(Enabled(w, 28022)) << "one row: no Delete";
    // The buttons act on the current object, so the second spectrum is made current before it is
    // added. It becomes row 1, after the row made from the first spectrum.
    K().SetActiveObject(b, 0);
    Click(w, 28020);
    EXPECT_EQ(Values(static_cast<IQorDataMatrix*>(profile), 1), (std::vector<float>{5, 6, 7, 8}));
    EXPECT_TRUE(Enabled(w, 28022));
    Shot(w, "treatment_profile_dialog.png");
    // Deleting brings the profile back to one row, and that row cannot be deleted.
    Click(w, 28022);
    EXPECT_FALSE(Enabled(w, 28022));
    Click(w, 1);
    EXPECT_EQ(mapping::ProfileDialogWindow(*m), nullptr);
}

// ---- "Model" (8000) ---------------------------------------------------------------------------------

TEST_F(AnalysisDialogTest, ModelDialogByControlId) {
    auto* c = dynamic_cast<model::ModelCommander*>(static_cast<IQorCommander*>(Object("Commander.Model")));
    ASSERT_NE(c, nullptr);
    std::vector<std::vector<float>> spectra(6, std::vector<float>{1, 2, 3, 4});
    IQorDataMatrix* image = Map(2, 3, spectra);
    // "SpIm" marks the matrix as a spectral image, the kind of data the commander collects models
    // for.
    K().SetObjectInfo(image, nullptr, "SpIm", nullptr, nullptr, nullptr, nullptr);
    IQorDataMatrix* s = Spectrum({0, 1, 0, 0});
    Show({image});
    c->OnCommand(0, nullptr);
    QWidget* w = model::ModelDialogWindow(*c);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(ui::GetWindowText(w), "Model");
    EXPECT_EQ(Text(w, 8007), "10");
    EXPECT_TRUE(qobject_cast<QCheckBox*>(ui::GetDlgItem(w, 8009))->isChecked()) << "normalised by default";
    EXPECT_FALSE(Enabled(w, 4)) << "the current object is the image: no Get";
    // a spectrum current: Get makes a model named as the edit says
    K().SetActiveObject(s, 0);
    // Making another object current does not refresh the open window by itself here; the Get
    // button is checked after an update call.
    std::int32_t state = 0;
    c->OnUpdateCommand(-1, nullptr, &state);
    EXPECT_TRUE(Enabled(w, 4));
    Type(w, 8001, "Band");
    Click(w, 4);
    // The models are looked up on the image although the spectrum was current when Get was
    // pressed: they belong to the image shown in the area.
    const auto models = c->Models(image);
    ASSERT_EQ(models.size(), 1u);
    const char* title = nullptr;
    K().GetObjectInfo(models[0], nullptr, nullptr, nullptr, nullptr, &title, nullptr, nullptr);
    EXPECT_STREQ(title, "Band");
    // Models are scaled to a sum of 100. The spectrum 0, 1, 0, 0 has the sum 1, so its single
    // value becomes 100.
    EXPECT_EQ(Values(static_cast<IQorDataMatrix*>(models[0])), (std::vector<float>{0, 100, 0, 0}));
    // the check boxes are the option bits
    Click(w, 8003);
    // This box was checked, so the click clears it, and clearing it sets the option bit
    // kNoNormalise. The box and its bit run opposite ways.
    Click(w, 8009);
    // Equality with exactly these two bits also shows that no other option was touched by the
    // clicks.
    EXPECT_EQ(c->options, model::kErrorMap | model::kNoNormalise);
    Shot(w, "treatment_model_dialog.png");
    Click(w, 8011);
    EXPECT_EQ(model::ModelDialogWindow(*c), nullptr);
}

// ---- "Painter.Model" ---------------------------------------------------------------------------------

// A curve painter that notes what it is asked to draw: the data, the factor and the pen colour.
class CurvePainter : public sdk::PainterBase {
public:
    // The values are copied at the time of the call, because the painter puts the sum into a
    // model's data for one drawing and restores it afterwards. The data pointer merely identifies
    // the object.
    struct Call {
        IQorObject* data;
        double factor;
        std::int32_t colour;
        std::vector<float> values;
    };
    std::vector<Call> calls;
    double factor = 1;
    HResult GetPaintInfo(std::uint32_t* f, std::int32_t, IQorObject*, IQorObject*) override {
        if (f) *f = 0x2000;
        return kOk;
    }
    HResult Draw(std::uint32_t, DcHandle, Rect*, IQorObject* data, void*, IQorObject* area,
                 std::int32_t*) override {
        Record16* pen = nullptr;
        // Asks the area for the pen that goes with this data object. It reads the pen as it stands
        // during the drawing, which may differ from the one stored before and after.
        sdk::Kernel()->GetParam(area, nullptr, &pen, PARAM_RECORD16, data, nullptr, 0);
        const void* v = nullptr;
        std::int32_t n = 0;
        static_cast<IQorDataMatrix*>(data)->GetBlock(0, &v, &n, ELEM_FLOAT);
        // A colour of -1 means the area had no pen for the data. The factor is whatever the last
        // SetRange left.
        calls.push_back({data, factor, pen ? pen->v[3] : -1,
                         std::vector<float>(static_cast<const float*>(v), static_cast<const float*>(v) + n)});
        return kOk;
    }
    // Takes the weight for the drawings that follow, so it has to be called ahead of Draw. A null
    // pointer sets the weight back to 1.
    HResult SetRange(const double* v, std::int32_t) override {
        factor = v ? *v : 1;
        return kOk;
    }
};

// The area "Model<1>": its data with their pens, its painters and its option word.
class ModelArea : public ListArea {
public:
    // Registers the vectors as parameters so that a painter can reach them by name through the
    // kernel. "Pens" is declared to follow the list, so the pen at position i belongs to the data
    // object at position i.
    HResult Init() override {
        IHostKernel* k = sdk::Kernel();
        k->RegisterParam(this, "Data", &shown, PARAM_OBJECT_LIST | PARAM_ARRAY | PARAM_NO_INI, 1);
        k->RegisterParam(this, "Pens", &pens,
                         PARAM_RECORD16 | PARAM_ARRAY | PARAM_FOLLOWS_LIST | PARAM_NO_INI, 1);
        k->RegisterParam(this, "Children", &children, PARAM_OBJECT_LIST | PARAM_ARRAY | PARAM_NO_INI, 1);
        return kOk;
    }
    // Hands out the address of the option word rather than its value, so a caller can change it in
    // place. The test checks afterwards that its bit is still set.
    HResult GetAreaState(void* s1, void*, void*, void*, void*, void*, void*, void*, void*) override {
        if (s1) *static_cast<std::uint32_t**>(s1) = &options;
        return kOk;
    }
    std::vector<IQorObject*> shown, children;
    std::vector<Record16> pens;
    std::uint32_t options = 0x800000;
};

TEST_F(AnalysisDialogTest, ModelPainterWeightsTheModelsAndWritesTheLegend) {
    auto* c = dynamic_cast<model::ModelCommander*>(static_cast<IQorCommander*>(Object("Commander.Model")));
    ASSERT_NE(c, nullptr);
    // The painter is not given a commander by the test, so the one the module knows globally must
    // be the one whose options are set below.
    ASSERT_EQ(model::TheModelCommander(), c);
    std::vector<std::vector<float>> spectra = {{2, 0, 0, 0}, {0, 0, 3, 0}};
    IQorDataMatrix* image = Map(1, 2, spectra);
    K().SetObjectInfo(image, nullptr, "SpIm", nullptr, nullptr, nullptr, nullptr);
    Show({image});
    for (const auto& v : std::vector<std::vector<float>>{{1, 0, 0, 0}, {0, 0, 1, 0}}) {
        IQorDataMatrix* s = Spectrum(v);
        K().SetActiveObject(s, 0);
        // Get names the model after this field and uses the current object, so both are set anew
        // for each model. The spectrum with a nonzero first value is "A".
        c->name = v[0] ? "A" : "B";
        ASSERT_EQ(c->Get(), kOk);
    }
    // The image becomes current again before its models are listed and the painter draws it.
    K().SetActiveObject(image, 0);
    const auto models = c->Models(image);
    ASSERT_EQ(models.size(), 2u);
    // the results record of a spectrum: 1 x A + 0.5 x B (models scaled to sum 100)
    std::vector<float> y = {100, 0, 50, 0};
    std::int32_t index = 0;
    // Fits the models to y and leaves the scores in LastResults, where the painter and the legend
    // find them. The models are 100, 0, 0, 0 and 0, 0, 100, 0, so y has the scores 1 and 0.5.
    c->ApplyTreatment(y.data(), 4, reinterpret_cast<Word>(&index), 0, 0, nullptr, 0);
    ASSERT_EQ(model::LastResults().score.size(), 2u);
    // These two classes are registered late, just before the area and the curve painter are
    // created from them.
    TestFactories()["Area"] = [] { return new ModelArea(); };
    TestFactories()["Painter.Curve"] = [] { return new CurvePainter(); };
    IQorObject* a = nullptr;
    ASSERT_EQ(K().CreateObject("Area", "Model<1>", &a, nullptr, nullptr, nullptr, nullptr, nullptr), kOk);
    auto* area = static_cast<ModelArea*>(a);
    auto* curve = static_cast<CurvePainter*>(Object("Painter.Curve"));
    model::ModelPainter painter;
    area->shown = models;
    // One pen for each of the two models, in the same order as the data list.
    area->pens.resize(2);
    // Colours have red in the lowest byte, so 0xFF0000 is blue.
    area->pens[0].v[3] = 0xFF0000; // blue
    area->pens[1].v[3] = 0x00FF00;
    // The area's children include the curve painter, through which the model painter draws the
    // curves. The model painter is a local variable here and not made by the kernel.
    area->children = {&painter, curve};
    QImage picture(300, 120, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter qp(&picture);
    auto dc = ui::DC::fromPainter(&qp);
    display::CAreaDrawContext context;
    context.output = context.attribute = dc.get();
    Rect rect{0, 0, 300, 120};
    // Asks for the sum in addition to the single models, which accounts for the third drawing.
    c->options = model::kModelSum;
    ASSERT_EQ(painter.Draw(0, dc.get(), &rect, image, &context, area, nullptr), kOk);
    // Painting on the image is finished before its pixels are read.
    qp.end();
    // each model through the curve painter, weighted by its score, blue shown as 0x808000
    ASSERT_EQ(curve->calls.size(), 3u);
    EXPECT_EQ(curve->calls[0].data, models[0]);
    // The weight is the model's score, so the curves appear at the size they have in the fitted
    // spectrum.
    EXPECT_NEAR(curve->calls[0].factor, 1.0, 1e-6);
    EXPECT_EQ(curve->calls[0].colour, 0x808000);
    EXPECT_EQ(curve->calls[1].data, models[1]);
    EXPECT_NEAR(curve->calls[1].factor, 0.5, 1e-6);
    EXPECT_EQ(curve->calls[1].colour, 0x00FF00);
    // then the sum in the commander's colour, in the last model's place
    EXPECT_EQ(curve->calls[2].colour, static_cast<std::int32_t>(c->color));
    // The sum is 1 x A + 0.5 x B, which is 100 at the first position and 50 at the third, equal to
    // y.
    EXPECT_EQ(curve->calls[2].values, (std::vector<float>{100, 0, 50, 0}));
    // The sum was drawn in the place of the second model, whose own values must be back once Draw
    // returns.
    EXPECT_EQ(Values(static_cast<IQorDataMatrix*>(models[1])), (std::vector<float>{0, 0, 100, 0}))
        << "restored";
    EXPECT_EQ(area->pens[0].v[3], 0xFF0000) << "the stored pen stays blue";
    EXPECT_EQ(area->options & 0x800000u, 0x800000u);
    // the legend: shares, or raw scores with option 8
    const auto& r = model::LastResults();
    // Shares are taken from the sum of the scores: 1 / 1.5 is 66.7 % and 0.5 / 1.5 is 33.3 %. The
    // error is 0 because the two models rebuild y completely.
    EXPECT_EQ(model::LegendLines({"A", "B"}, r, 0),
              (std::vector<std::string>{"A=66.7 %  ", "B=33.3 %  ", "Error=0.0 %  "}));
    // Without normalising, the scores are written as they are, with neither percent signs nor
    // padding.
    EXPECT_EQ(model::LegendLines({"A", "B"}, r, model::kNoNormalise),
              (std::vector<std::string>{"A=1", "B=0.5", "Error=0"}));
    // legend text in 0x808000 (R 0, G 0x80, B 0x80) at the right edge
    int teal = 0;
    for (int yy = 0; yy < 40; ++yy)
        for (int xx = 150; xx < 300; ++xx) {
            const QRgb p = picture.pixel(xx, yy);
            // The limits are loose because smoothed text mixes its colour with the white ground.
            // Low red with green and blue close together is enough to tell this text from the
            // background.
            teal += qRed(p) < 60 && qGreen(p) > 60 && std::abs(qGreen(p) - qBlue(p)) < 20;
        }
    EXPECT_GT(teal, 5);
    if (const std::string out = sim::TestOutputPath("treatment_model_painter.png"); !out.empty())
        picture.save(QString::fromStdString(out));
    // The list points at a local painter, so it is emptied before that painter goes out of scope.
    area->children.clear();
}

// ---- "Fourier" (22000) -------------------------------------------------------------------------------

class FourierDialogTest : public AnalysisDialogTest {
protected:
    // The painter's factory is set before the kernel starts, while the link between the area's
    // class and the painter needs the running kernel and therefore comes last.
    void SetUp() override {
        TestFactories()["Painter.Fourier"] = [] { return new fourier::FourierPainter(); };
        Start({"QorVisualization.so", "QorPainter.so"});
        K().AddRegistration("Area.Fourier", "Painter.Fourier", 0, 0, nullptr);
    }
    // Pixels of the colour (a COLORREF) in the dialog's area.
    static int Count(QWidget* area, std::uint32_t colour) {
        const QImage img = area->grab().toImage();
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QRgb p = img.pixel(x, y);
                // QRgb has red in its high byte and a COLORREF has it in the low one, so the
                // colour is put together anew. Equality is exact, so blended pixels at the edges
                // of a line are not counted.
                n += static_cast<std::uint32_t>(qRed(p) | (qGreen(p) << 8) | (qBlue(p) << 16)) == colour;
            }
        return n;
    }
};

TEST_F(FourierDialogTest, FourierDialogWithItsArea) {
    auto* c =
        dynamic_cast<fourier::FourierCommander*>(static_cast<IQorCommander*>(Object("Commander.Fourier")));
    ASSERT_NE(c, nullptr);
    // The signal has a slow wave of 0.2 radians a sample and a weaker fast one of 2.5, on a level
    // of 50, so a filter has something to act on.
    std::vector<float> x(100);
    for (int i = 0; i < 100; ++i)
        x[i] = static_cast<float>(50 + 20 * std::sin(0.2 * i) + 5 * std::cos(2.5 * i));
    IQorDataMatrix* d = Spectrum(x);
    Show({d});
    c->OnCommand(0, nullptr);
    QWidget* w = fourier::FourierDialogWindow(*c);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(ui::GetWindowText(w), "Fourier");
    EXPECT_EQ(Text(w, 22005), "100");
    // the area "Forier" lives inside the dialog
    IQorObject* area = nullptr;
    ASSERT_EQ(K().LookupObject("Area", "Forier", nullptr, &area, nullptr, nullptr), kOk);
    // The commander holds on to the same area object that the kernel finds by name.
    EXPECT_EQ(c->area, area);
    // Alternates update calls with idle time, as a running program would, so that work spread over
    // several rounds can finish. It is needed again after each change of the settings.
    auto drive = [&] {
        for (int i = 0; i < 10; ++i) {
            std::int32_t state = 0;
            c->OnUpdateCommand(-1, nullptr, &state);
            RunIdle(1000);
        }
    };
    drive();
    IQorObject** shown = nullptr;
    std::int32_t count = 0;
    ASSERT_EQ(static_cast<IQorArea*>(area)->GetDataList(&shown, &count), kOk);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(shown[0], c->Transform()) << "the transform is shown in the dialog's area";
    // a limit outside 0..100 stops the exchange; 25 with Cos and Traffic filters again
    Type(w, 22005, "150");
    Click(w, 22000);
    // The value 150 is refused and the commander keeps the limit it had.
    EXPECT_EQ(c->fourLimit, 100.0);
    Type(w, 22005, "25");
    // The positions in the two lists are what the history row reports: 1 as Filtr and 3 as Apod.
    qobject_cast<QComboBox*>(ui::GetDlgItem(w, 22010))->setCurrentIndex(1);
    qobject_cast<QComboBox*>(ui::GetDlgItem(w, 22007))->setCurrentIndex(3);
    Click(w, 22000);
    drive();
    EXPECT_EQ(LastHistory(d),
              std::make_pair(std::string("Fourier:Inv"), std::string("Lim=25, Filtr=1, Apod=3")));
    // The filtered result has been written back to the data, so the restoring checked after Cancel
    // has something to undo.
    EXPECT_NE(Values(d), x);
    // the painter's curves in the dialog's area: the "Cos" window in green up to the limit pointer
    QWidget* areaWindow = fourier::FourierAreaWindow(*c);
    ASSERT_NE(areaWindow, nullptr);
    // The count leaves room for the size of the window and the shape of the curve; more than 20
    // pure green pixels are taken as a drawn curve.
    EXPECT_GT(Count(areaWindow, 0x00FF00), 20);
    Shot(w, "treatment_fourier_dialog.png");
    // Cancel: the data as before the transform, the transform gone
    Click(w, 2);
    // The comparison is exact, so Cancel has to bring back the former values themselves and not
    // the result of another inverse transform.
    EXPECT_EQ(Values(d), x);
    EXPECT_EQ(fourier::FourierDialogWindow(*c), nullptr);
    EXPECT_EQ(c->Transform(), nullptr);
}

} // namespace
} // namespace qor::test
