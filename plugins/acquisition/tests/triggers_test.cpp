// The module's triggers in a run: the operator's prompts and the acquisition tables of the
// new data.

#include "engine_test.h"

namespace qor::acqtest {
namespace {

class TriggersTest : public EngineTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartCommander());
        Exposure(0.5, 2);
    }
    IQorObject* Acquire(const char* name) {
        EXPECT_EQ(kOk, commander->OnCommand(2, nullptr));
        EXPECT_TRUE(RunToEnd());
        return Lookup("DataMatrix", name);
    }
    std::string Cell(IQorObject* data, const char* table, const char* row, const char* column = "Value") {
        IQorObject* t = nullptr;
        if (Failed(K().LookupObject("Table", table, nullptr, &t, data, nullptr)) || !t) return "<no table>";
        const char* text = nullptr;
        if (Failed(static_cast<IQorTable*>(t)->GetCell(row, nullptr, column, nullptr, &text, CELL_TEXT)) ||
            !text)
            return "<no cell>";
        return text;
    }
};

TEST_F(TriggersTest, ManualPromptsCanCancelTheRun) {
    IQorObject* manual = Find("Trigger.Manual");
    *Param<std::uint32_t>(manual, "Mode", PARAM_UINT32) = 1 | 2;
    ui.answers = {2}; // Cancel at the start
    EXPECT_EQ(Acquire("Test_1"), nullptr);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "Click OK to start acquisition");
    // OK at the start and before each of the two accumulations; the cancelled start took no
    // number.
    ui.boxes.clear();
    IQorObject* data = Acquire("Test_1");
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(ui.boxes.size(), 3u);
    EXPECT_EQ(ui.boxes[1].text, "Click OK to acquire data");
    EXPECT_EQ(ui.boxes[2].text, "Click OK to acquire data");
}

TEST_F(TriggersTest, NewDataGetsItsAcquisitionTables) {
    IQorObject* custom = Find("Trigger.CustomParam");
    *Param<std::vector<std::string>>(custom, "Value", PARAM_STRING | PARAM_ARRAY) = {"stored", "Ada",
                                                                                     "Quartz"};
    IQorObject* data = Acquire("Test_1");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(Cell(data, "Acq", "Exposition"), "0.5");
    EXPECT_EQ(Cell(data, "Acq", "Exposition", "Unit"), "sec");
    EXPECT_EQ(Cell(data, "Acq", "Accumulation"), "2");
    EXPECT_EQ(Cell(data, "Acq", "Detector"), "Fixture");
    EXPECT_EQ(Cell(data, "Acq", "Detector size"), "1024");
    EXPECT_EQ(Cell(data, "Acq", "Autofocus"), "Off");
    EXPECT_EQ(Cell(data, "Param", "Operator"), "Ada");
    EXPECT_EQ(Cell(data, "Param", "Sample"), "Quartz");
    EXPECT_NE(Cell(data, "Param", "Date"), "stored"); // always the time of the acquisition
}

TEST_F(TriggersTest, AcqTableHoldsTheInstrumentAndItsMotors) {
    IQorObject* spectrometer = Find("Spectrometer");
    *Param<std::string>(spectrometer, "Instrument", PARAM_STRING) = "Bench 1";
    *Param<double>(spectrometer, "Bandpass", PARAM_DOUBLE) = 0.25;
    Find("Controller.FixtureLaser");
    Find("Controller.FixtureGrating");
    double* spot = Param<double>(Find("Controller.Scanlab"), "Spot", PARAM_DOUBLE);
    spot[0] = 12.345678, spot[1] = 0;
    IQorObject* data = Acquire("Test_1");
    ASSERT_NE(data, nullptr);
    struct Row {
        const char* row;
        const char* value;
        const char* unit;
    };
    const Row rows[] = {
        {"Instrument", "Bench 1", nullptr},
        {"Spectro", "500", "nm"},           // a number in the data's spectral unit
        {"Laser", "532", "nm"},             // always its number
        {"Grating", "1800 (Vis)", "gr/mm"}, // the name of its index position
        {"X", "0", "um"},
        {"Spec. width", "0.25", nullptr}, // (no view unit without the unit services)
        {"MacroSpot", "12.35 x 0", "µm"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.row);
        EXPECT_EQ(Cell(data, "Acq", r.row), r.value);
        if (r.unit) {
            EXPECT_EQ(Cell(data, "Acq", r.row, "Unit"), r.unit);
        }
    }
    // Motors that cannot be read have no row.
    EXPECT_EQ(Cell(data, "Acq", "Hole"), "<no cell>");
}

TEST_F(TriggersTest, CountsPerSecondOfAcquiredDataUseItsExposition) {
    IQorObject* data = Acquire("Test_1"); // 0.5 s
    ASSERT_NE(data, nullptr);
    auto* converter = static_cast<IQorConverter*>(Find("Converter.Intensity"));
    ASSERT_NE(converter, nullptr);
    const std::vector<float> counts = Block(data);
    ASSERT_EQ(counts.size(), 1024u);
    std::vector<double> values(counts.begin(), counts.end());
    // No exposure given: the data's own "Acq" table tells it.
    ASSERT_EQ(kOk,
              converter->Convert("Intens", 0, "Cnt", "Cnt/sec", values.data(),
                                 static_cast<std::int32_t>(values.size()), data, nullptr, 0, ELEM_DOUBLE));
    for (int pixel : {1, 512, 1024})
        EXPECT_NEAR(values[static_cast<std::size_t>(pixel - 1)],
                    counts[static_cast<std::size_t>(pixel - 1)] / 0.5, 1e-3)
            << pixel;
}

} // namespace
} // namespace qor::acqtest
