// Bounded Levenberg-Marquardt minimisation of a chi-square, the engine of the "Optimizer"
// object. The caller's fit function gives chi-square, its gradient and its curvature (the
// Gauss-Newton approximation of half the Hessian); the optimizer chooses the damping, keeps
// fixed values fixed and free values within their limits.
#pragma once

#include <cstdint>
#include <vector>

#include "qor/data/parser.h"

namespace qor::data {

class FitFunction {
public:
    virtual ~FitFunction() = default;
    // Chi-square at `params`. With `derivatives`, also prepares gradient() and curvature()
    // for these parameters.
    virtual double value(const double* params, bool derivatives) = 0;
    // beta_k = -1/2 d(chi2)/dp_k = sum w (y - f) df/dp_k
    virtual double gradient(int k) = 0;
    // alpha_kl = sum w df/dp_k df/dp_l
    virtual double curvature(int k, int l) = 0;
};

class Optimizer {
public:
    enum class Step { Improved, NoImprovement, Failed };

    // `fixed`, `lower` and `upper` may be null (all free, no limits). Limits with
    // lower > upper are exchanged; start values are moved inside their limits.
    bool init(int count, const double* values, const std::uint8_t* fixed, const double* lower,
              const double* upper);
    // One damped Gauss-Newton step from `values`. `chi` holds the chi-square of `values`
    // (0 when not yet known) and receives the chi-square after the step. On Improved the
    // values moved; on NoImprovement they stay (the damping was raised until the step
    // vanished: the minimum is reached).
    Step iterate(FitFunction& f, double* values, double& chi);
    void finish();

    // Iterates until chi-square stops decreasing by more than `relTol` (relative) or
    // `maxIterations` steps; returns the final chi-square.
    double minimise(FitFunction& f, double* values, int maxIterations = 200, double relTol = 1e-12);

    double lambda() const { return lambda_; }
    int count() const { return n_; }
    const std::vector<double>& lower() const { return lower_; }
    const std::vector<double>& upper() const { return upper_; }

private:
    bool prepare(FitFunction& f, const double* values, double& chi);
    int n_ = 0;
    std::vector<std::uint8_t> fixed_;
    std::vector<double> lower_, upper_;
    std::vector<double> alpha_, beta_; // at the current values
    bool haveDerivatives_ = false;
    double lambda_ = 1e-3;
};

// Least squares of a model formula against data: the parameters are named variables of the
// formula, "x" is the abscissa and "y" (when used) the measured value.
class FormulaFit : public FitFunction {
public:
    // `params`: names of the fitted variables in order; every other variable but x and y must
    // be given in `constants`. False (with `error`) when a name is unknown or missing.
    bool setup(const Formula& model, const std::vector<std::string>& params,
               const std::vector<std::pair<std::string, double>>& constants, std::string* error = nullptr);
    void setData(const double* x, const double* y, std::size_t n, const double* weights = nullptr);

    double value(const double* params, bool derivatives) override;
    double gradient(int k) override { return beta_[static_cast<std::size_t>(k)]; }
    double curvature(int k, int l) override {
        return alpha_[static_cast<std::size_t>(k) * np_ + static_cast<std::size_t>(l)];
    }

private:
    const Formula* model_ = nullptr;
    std::vector<int> paramVar_;
    std::vector<double> vars_;
    int xVar_ = -1, yVar_ = -1;
    std::size_t np_ = 0;
    const double* x_ = nullptr;
    const double* y_ = nullptr;
    const double* w_ = nullptr;
    std::size_t n_ = 0;
    std::vector<double> alpha_, beta_, grad_, df_;
};

} // namespace qor::data
