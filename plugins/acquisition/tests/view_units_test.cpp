// Acquired spectra in the operator's view unit: with the unit services loaded (the data
// manager's converter dispatcher) the spectral axis of new data is converted from nm.

#include <cmath>

#include "engine_test.h"

namespace qor::acqtest {
namespace {

class ViewUnitsTest : public EngineTest {
protected:
    void SetUp() override {
        Tree().AddModules(QOR_TEST_BIN_DIR, "Basic", {"QorDataManager"});
        ASSERT_NO_FATAL_FAILURE(StartCommander());
        Exposure(0.1, 1);
    }
};

TEST_F(ViewUnitsTest, SpectralAxisOfNewDataIsInTheViewUnit) {
    IQorObject* dispatcher = Find("Converter.Dispather");
    ASSERT_NE(dispatcher, nullptr);
    std::string* units = Param<std::string>(dispatcher, "ViewUnits", PARAM_STRING);
    units[0] = "1/cm abs"; // absolute wavenumbers: no laser line involved
    units[1] = "Cnt";
    ASSERT_EQ(kOk, commander->OnCommand(2, nullptr));
    ASSERT_TRUE(RunToEnd());
    IQorObject* data = Lookup("DataMatrix", "Test_1");
    ASSERT_NE(data, nullptr);
    const char* unit = nullptr;
    ASSERT_EQ(kOk, static_cast<IQorDataMatrix*>(data)->GetAxis(-1, nullptr, nullptr, nullptr, nullptr, &unit,
                                                               0, ELEM_DOUBLE));
    EXPECT_STREQ(unit, "1/cm abs");
    const std::vector<float> axis = AxisValues(data, -1, 1024);
    for (int pixel : {1, 512, 1024}) {
        const double nm = 500 + (pixel - 512.5) * 0.05;
        EXPECT_NEAR(axis[static_cast<std::size_t>(pixel - 1)], 1e7 / nm, 0.05) << pixel;
    }
}

} // namespace
} // namespace qor::acqtest
