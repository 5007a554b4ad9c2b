// The formula parser: a text compiled, then its value and every derivative evaluated.
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "qor/data/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qor::data::Formula formula;
    std::string error;
    int position = 0;
    if (!formula.compile(qor::fuzz::Text(data, size), &error, &position)) return 0;
    const std::size_t n = formula.variables().size();
    std::vector<double> vars(n, 1.5), grad(n);
    formula.evaluate(vars.data());
    formula.evaluateWithGradient(vars.data(), grad.data());
    for (std::size_t i = 0; i < n; ++i)
        formula.derivative(static_cast<int>(i), vars.data());
    return 0;
}
