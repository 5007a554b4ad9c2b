// The formula language of the "Parser" object (syntax in docs/parser.md).
//
// A formula is compiled once into a small register program; evaluation then runs that
// program over an array of variable values, with no parsing, allocation or name lookup.
// Partial derivatives are analytic: each is derived symbolically at compile time, simplified
// and compiled into its own program (sub-expressions shared with the value are computed once
// when the value and the gradient are asked for together).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qor::data {

class Formula {
public:
    Formula();
    ~Formula();
    Formula(Formula&&) noexcept;
    Formula& operator=(Formula&&) noexcept;
    Formula(const Formula&);
    Formula& operator=(const Formula&);

    // Compiles `text`. On failure returns false, `error` says why and `errorPos` where
    // (character offset); the formula is then empty.
    bool compile(std::string_view text, std::string* error = nullptr, int* errorPos = nullptr);
    bool valid() const;
    const std::string& text() const;

    // Every free identifier of the formula in order of first appearance, "x" included.
    // The built-in bands add their implicit names ("p", "w", "a", ...) in their own order.
    const std::vector<std::string>& variables() const;
    // Index in variables() of a name (compared without regard to case), -1 when unused.
    int indexOf(std::string_view name) const;
    bool uses(std::string_view name) const { return indexOf(name) >= 0; }

    // Normalisation range of the "Polyl%i()" bands: u = (x - first) / (last - first).
    // Default 0, 1 (u = x).
    void setAbscissaRange(double first, double last);

    // `vars` holds one value per entry of variables().
    double evaluate(const double* vars) const;
    // The value for n values of variable `sweep` (usually "x"), the others taken from `vars`:
    // the fast path for whole spectra (the program runs once per block of values).
    void evaluateMany(const double* vars, int sweep, const double* values, std::size_t n, double* out) const;
    // Partial derivative by variable `var` (index into variables()).
    double derivative(int var, const double* vars) const;
    // Value and every partial derivative in one pass; `grad` gets variables().size() values.
    double evaluateWithGradient(const double* vars, double* grad) const;

    // Program sizes (instructions) of the value and of derivative `var`, for tests/benchmarks.
    std::size_t valueInstructions() const;
    std::size_t derivativeInstructions(int var) const;

    // Text of the simplified derivative expression by `var` (diagnostics and tests).
    std::string derivativeText(int var) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace qor::data
