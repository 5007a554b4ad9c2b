// A kernel with the data-object module and the treatment modules, and the helpers the
// treatment tests share: spectra with an axis, treatment runs through "Process.Treater".
#pragma once

#include <string>
#include <vector>

#include "data_fixture.h"
#include "qor/treatment/kinds.h"

namespace qor::test {

class TreatmentTest : public DataKernelTest {
protected:
    void StartTreatments(std::vector<std::string> modules = {});
    // A spectrum (1-D) or map (sizes..., n) with the spectral axis first + step x i.
    IQorDataMatrix* Spectrum(const std::vector<float>& values, double first = 100.0, double step = 1.0);
    IQorDataMatrix* Map(std::int32_t rows, std::int32_t cols, const std::vector<std::vector<float>>& spectra,
                        double first = 100.0, double step = 1.0);
    std::vector<float> Values(IQorDataMatrix* data, std::int64_t block = 0);
    IQorObject* Object(const char* name, IQorObject* parent = nullptr);
    // Runs function `function` of the commander over the data with "Process.Treater".
    void RunTreatment(const char* commander, std::int32_t function, IQorDataMatrix* data,
                      std::uint32_t flags = 0);
    // The last row of the data's "Hist" table: operation and parameters.
    std::pair<std::string, std::string> LastHistory(IQorObject* data);
    // Shows `data` alone in `area` (added to the kernel's views) and makes that the active area.
    void ShowActive(ListArea& area, IQorDataMatrix* data);
};

} // namespace qor::test
