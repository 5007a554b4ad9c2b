// The dialogs of the math, Fourier, model and mapping modules on the offscreen platform, driven
// by control id over a kernel with the data-object module and the objects of the test program.
#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QWidget>
#include <cmath>

#include <QComboBox>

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
#include "qor/ui/window.h"
#include "treatment_fixture.h"

namespace qor::test {
namespace {

class AnalysisDialogTest : public TreatmentTest {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "treatment_analysis_dialogs";
        static char* argv[] = {name, nullptr};
        if (!ui::UiApp::instance()) new ui::UiApp(argc, argv, "QorAnalysisDialogs");
        math::InstallMathDialog();
        mapping::InstallMapperDialogs();
        model::InstallModelDialog();
        fourier::InstallFourierDialog();
    }
    void SetUp() override { Start({}); }
    void Start(std::vector<std::string> modules) {
        TestFactories()["Commander.Fourier"] = [] { return new fourier::FourierCommander(); };
        TestFactories()["Commander.Math"] = [] { return new math::MathCommander(); };
        TestFactories()["Area.List"] = [] { return new ListArea(); };
        TestFactories()["Commander.Mapper"] = [] { return new mapping::Mapper(); };
        TestFactories()["Commander.Model"] = [] { return new model::ModelCommander(); };
        StartTreatments(modules);
        ui::PromptService::clearLog();
    }
    void TearDown() override { K().SetActiveArea(nullptr); }
    ListArea* Show(std::vector<IQorObject*> data, std::int32_t active = 0) {
        IQorObject* o = nullptr;
        EXPECT_EQ(K().CreateObject("Area.List", nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr),
                  kOk);
        auto* area = static_cast<ListArea*>(o);
        area->data = std::move(data);
        area->active = active;
        K().AddView(nullptr, area);
        K().SetActiveArea(area);
        if (!area->data.empty()) K().SetActiveObject(area->data[static_cast<std::size_t>(active)], 0);
        return area;
    }
    static void Click(QWidget* dialog, int id) {
        auto* b = qobject_cast<QAbstractButton*>(ui::GetDlgItem(dialog, id));
        ASSERT_NE(b, nullptr) << id;
        b->click();
    }
    static bool Enabled(QWidget* dialog, int id) {
        QWidget* c = ui::GetDlgItem(dialog, id);
        return c && ui::IsWindowEnabled(c);
    }
    static std::string Text(QWidget* dialog, int id) { return ui::GetWindowText(ui::GetDlgItem(dialog, id)); }
    static void Type(QWidget* dialog, int id, const char* text) {
        auto* e = qobject_cast<QLineEdit*>(ui::GetDlgItem(dialog, id));
        ASSERT_NE(e, nullptr) << id;
        e->setText(text);
    }
    static void Shot(QWidget* w, const char* name) {
        if (const std::string out = sim::TestOutputPath(name); !out.empty())
            w->grab().save(QString::fromStdString(out));
    }
};

// ---- "Math" (13000) and "Select Y " (13013) -------------------------------------------------------

TEST_F(AnalysisDialogTest, MathDialogByControlId) {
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
    c->OnUpdateCommand(-1, nullptr, &state);
    EXPECT_TRUE(Enabled(w, 13005));
    EXPECT_FALSE(Enabled(w, 13013)) << "Combine needs two objects in the area";
    Shot(w, "treatment_math_dialog.png");
    // a formula that does not compile stops the exchange: nothing runs
    Type(w, 13002, "x*(");
    Click(w, 13005);
    RunIdle(100);
    EXPECT_EQ(Values(d), (std::vector<float>{1, 2, 3}));
    ASSERT_FALSE(ui::PromptService::log().empty());
    EXPECT_EQ(ui::PromptService::log().back().text, "Please enter a formule.");
    EXPECT_EQ(c->formule, "x*x");
    // Go of "Func 1"
    Type(w, 13002, "x*10");
    Click(w, 13005);
    RunIdle(100);
    EXPECT_EQ(Values(d), (std::vector<float>{10, 20, 30}));
    EXPECT_EQ(c->formule, "x*10");
    // the check boxes set the options
    Click(w, 13016);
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
    RunTreatment("Commander.Math", 2, d);
    for (const auto& p : ui::PromptService::log())
        EXPECT_NE(p.dialogId, 13013);
    EXPECT_EQ(Values(d), (std::vector<float>{2, 3, 4}));
    // "y" with three objects: the box, with the last inactive object chosen; Cancel stops
    c->secFormule = "x+y";
    ui::PromptService::setResponder([](ui::Prompt& p) {
        if (p.dialogId != 13013) return -1;
        auto* list = qobject_cast<QListWidget*>(p.dialog->GetDlgItem(1114));
        EXPECT_NE(list, nullptr);
        if (list) {
            EXPECT_EQ(list->count(), 3);
            EXPECT_EQ(list->currentRow(), 2);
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
    ui::PromptService::setResponder(nullptr);
}

// ---- "Map Analysis" (28000) and "Spectral profile" (28008) -----------------------------------------

TEST_F(AnalysisDialogTest, MapAnalysisDialogByControlId) {
    auto* m = dynamic_cast<mapping::Mapper*>(static_cast<IQorCommander*>(Object("Commander.Mapper")));
    ASSERT_NE(m, nullptr);
    std::vector<std::vector<float>> spectra(6, std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8});
    IQorDataMatrix* image = Map(2, 3, spectra);
    K().SetObjectInfo(image, nullptr, "SpIm", nullptr, nullptr, nullptr, nullptr);
    Show({image});
    m->redLimits[0] = 101;
    m->redLimits[2] = 103;
    m->Update(nullptr, nullptr, nullptr);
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
        p.dialog->OnCommand(28011, ui::BN_CLICKED);
        return p.dialog->result();
    });
    m->OnCommand(0, nullptr);
    EXPECT_EQ(m->greenLimits[0], 104.5);
    ui::PromptService::setResponder(nullptr);
}

TEST_F(AnalysisDialogTest, SpectralProfileDialogByControlId) {
    auto* m = dynamic_cast<mapping::Mapper*>(static_cast<IQorCommander*>(Object("Commander.Mapper")));
    ASSERT_NE(m, nullptr);
    IQorDataMatrix* a = Spectrum({1, 2, 3, 4});
    IQorDataMatrix* b = Spectrum({5, 6, 7, 8});
    Show({a, b});
    m->OnCommand(1, nullptr);
    QWidget* w = mapping::ProfileDialogWindow(*m);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(ui::GetWindowText(w), "Spectral profile");
    EXPECT_TRUE(Enabled(w, 28019));
    EXPECT_FALSE(Enabled(w, 28020)) << "no profile yet";
    Type(w, 28012, "Line 1");
    Click(w, 28019);
    IQorObject* profile = m->Profile();
    ASSERT_NE(profile, nullptr);
    const char* title = nullptr;
    K().GetObjectInfo(profile, nullptr, nullptr, nullptr, nullptr, &title, nullptr, nullptr);
    EXPECT_STREQ(title, "Line 1");
    EXPECT_TRUE(Enabled(w, 28020));
    EXPECT_FALSE(Enabled(w, 28022)) << "one row: no Delete";
    K().SetActiveObject(b, 0);
    Click(w, 28020);
    EXPECT_EQ(Values(static_cast<IQorDataMatrix*>(profile), 1), (std::vector<float>{5, 6, 7, 8}));
    EXPECT_TRUE(Enabled(w, 28022));
    Shot(w, "treatment_profile_dialog.png");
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
    std::int32_t state = 0;
    c->OnUpdateCommand(-1, nullptr, &state);
    EXPECT_TRUE(Enabled(w, 4));
    Type(w, 8001, "Band");
    Click(w, 4);
    const auto models = c->Models(image);
    ASSERT_EQ(models.size(), 1u);
    const char* title = nullptr;
    K().GetObjectInfo(models[0], nullptr, nullptr, nullptr, nullptr, &title, nullptr, nullptr);
    EXPECT_STREQ(title, "Band");
    EXPECT_EQ(Values(static_cast<IQorDataMatrix*>(models[0])), (std::vector<float>{0, 100, 0, 0}));
    // the check boxes are the option bits
    Click(w, 8003);
    Click(w, 8009);
    EXPECT_EQ(c->options, model::kErrorMap | model::kNoNormalise);
    Shot(w, "treatment_model_dialog.png");
    Click(w, 8011);
    EXPECT_EQ(model::ModelDialogWindow(*c), nullptr);
}

// ---- "Fourier" (22000) -------------------------------------------------------------------------------

class FourierDialogTest : public AnalysisDialogTest {
protected:
    void SetUp() override { Start({"QorVisualization.so", "QorPainter.so"}); }
};

TEST_F(FourierDialogTest, FourierDialogWithItsArea) {
    auto* c =
        dynamic_cast<fourier::FourierCommander*>(static_cast<IQorCommander*>(Object("Commander.Fourier")));
    ASSERT_NE(c, nullptr);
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
    EXPECT_EQ(c->area, area);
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
    EXPECT_EQ(c->fourLimit, 100.0);
    Type(w, 22005, "25");
    qobject_cast<QComboBox*>(ui::GetDlgItem(w, 22010))->setCurrentIndex(1);
    qobject_cast<QComboBox*>(ui::GetDlgItem(w, 22007))->setCurrentIndex(3);
    Click(w, 22000);
    drive();
    EXPECT_EQ(LastHistory(d),
              std::make_pair(std::string("Fourier:Inv"), std::string("Lim=25, Filtr=1, Apod=3")));
    EXPECT_NE(Values(d), x);
    Shot(w, "treatment_fourier_dialog.png");
    // Cancel: the data as before the transform, the transform gone
    Click(w, 2);
    EXPECT_EQ(Values(d), x);
    EXPECT_EQ(fourier::FourierDialogWindow(*c), nullptr);
    EXPECT_EQ(c->Transform(), nullptr);
}

} // namespace
} // namespace qor::test
