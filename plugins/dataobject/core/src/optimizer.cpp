/*
 * Minimises a function of several parameters within limits by damped least-squares steps
 * (Levenberg-Marquardt), and supplies such a function for fitting a formula to weighted data
 * points. Optimizer::init must come first; iterate then solves for a step from the gradient and
 * curvature that prepare fetched, and minimise repeats it until progress stops. For a formula,
 * setup and setData must precede value, which returns the weighted sum of squared residuals and on
 * request accumulates the derivative sums. Derivatives and the damping factor are kept between
 * iterations.
 */
#include "qor/data/optimizer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qor/data/table.h" // equalsNoCase

namespace qor::data {

namespace {

// Solves A x = b (n x n, row major) by Gaussian elimination with partial pivoting. Columns
// whose pivot vanishes get x = 0. A and b are destroyed.
void solve(std::vector<double>& A, std::vector<double>& b, std::vector<double>& x, std::size_t n) {
    std::vector<std::size_t> perm(n);
    std::vector<char> dead(n, 0);
    double scale = 0;
    for (double v : A)
        scale = std::max(scale, std::fabs(v));
    // The threshold follows the largest entry: with 1000 as the largest, pivots up to 1e-12 count
    // as zero. For an all-zero matrix it is 0, and the test with <= still catches every column.
    const double tiny = scale * 1e-15;
    for (std::size_t c = 0; c < n; ++c) {
        std::size_t p = c;
        for (std::size_t r = c + 1; r < n; ++r)
            if (std::fabs(A[r * n + c]) > std::fabs(A[p * n + c])) p = r;
        if (std::fabs(A[p * n + c]) <= tiny) {
            dead[c] = 1;
            continue;
        }
        // Rows of A and b must be swapped together, or the equations no longer match their
        // right-hand sides.
        if (p != c) {
            for (std::size_t k = 0; k < n; ++k)
                std::swap(A[c * n + k], A[p * n + k]);
            std::swap(b[c], b[p]);
        }
        for (std::size_t r = c + 1; r < n; ++r) {
            const double f = A[r * n + c] / A[c * n + c];
            if (f == 0) continue;
            for (std::size_t k = c; k < n; ++k)
                A[r * n + k] -= f * A[c * n + k];
            b[r] -= f * b[c];
        }
    }
    x.assign(n, 0.0);
    // Back substitution runs from the last row up, since each row needs the unknowns to its right.
    for (std::size_t r = n; r-- > 0;) {
        if (dead[r]) continue;
        double s = b[r];
        for (std::size_t k = r + 1; k < n; ++k)
            s -= A[r * n + k] * x[k];
        x[r] = s / A[r * n + r];
    }
}

} // namespace

// The three arrays after `values` may be null, meaning nothing fixed and no limits. A NaN limit
// also means unlimited, and a reversed pair is swapped, so the clamps in iterate always get lower
// <= upper.
bool Optimizer::init(int count, const double* values, const std::uint8_t* fixed, const double* lower,
                     const double* upper) {
    if (count < 0 || (count > 0 && !values)) return false;
    n_ = count;
    const auto n = static_cast<std::size_t>(count);
    fixed_.assign(n, 0);
    lower_.assign(n, -std::numeric_limits<double>::infinity());
    upper_.assign(n, std::numeric_limits<double>::infinity());
    for (std::size_t i = 0; i < n; ++i) {
        if (fixed) fixed_[i] = fixed[i] ? 1 : 0;
        if (lower) lower_[i] = lower[i];
        if (upper) upper_[i] = upper[i];
        if (std::isnan(lower_[i])) lower_[i] = -std::numeric_limits<double>::infinity();
        if (std::isnan(upper_[i])) upper_[i] = std::numeric_limits<double>::infinity();
        if (lower_[i] > upper_[i]) std::swap(lower_[i], upper_[i]);
    }
    haveDerivatives_ = false;
    lambda_ = 1e-3;
    return true;
}

void Optimizer::finish() {
    alpha_.clear();
    beta_.clear();
    haveDerivatives_ = false;
}

bool Optimizer::prepare(FitFunction& f, const double* values, double& chi) {
    const auto n = static_cast<std::size_t>(n_);
    // Must run before gradient() and curvature() are asked, with the flag set so that they belong
    // to these values.
    chi = f.value(values, true);
    if (!std::isfinite(chi)) return false;
    alpha_.assign(n * n, 0.0);
    beta_.assign(n, 0.0);
    for (std::size_t k = 0; k < n; ++k) {
        beta_[k] = f.gradient(static_cast<int>(k));
        for (std::size_t l = 0; l < n; ++l)
            alpha_[k * n + l] = f.curvature(static_cast<int>(k), static_cast<int>(l));
    }
    haveDerivatives_ = true;
    return true;
}

Optimizer::Step Optimizer::iterate(FitFunction& f, double* values, double& chi) {
    const auto n = static_cast<std::size_t>(n_);
    for (std::size_t i = 0; i < n; ++i)
        values[i] = std::clamp(values[i], lower_[i], upper_[i]);
    // Derivatives from the last accepted step are reused, so the caller has to hand back the same
    // values and chi. To continue from other values, call init or finish first, or pass chi as 0.
    if (!haveDerivatives_ || chi == 0.0) {
        if (!prepare(f, values, chi)) return Step::Failed;
    }
    std::vector<double> trial(values, values + n);
    std::vector<double> A, b, delta;
    for (int attempt = 0; attempt < 40; ++attempt) {
        // Free set: not fixed, and not pressed against a limit by the gradient.
        std::vector<std::size_t> free;
        for (std::size_t i = 0; i < n; ++i) {
            if (fixed_[i]) continue;
            // A positive beta_ pushes a value up. A parameter at its lower limit 0 with beta_ -2
            // would be pushed outside, so it is left out and the others are solved without it.
            if (values[i] <= lower_[i] && beta_[i] < 0) continue;
            if (values[i] >= upper_[i] && beta_[i] > 0) continue;
            free.push_back(i);
        }
        if (free.empty()) return Step::NoImprovement;
        const std::size_t m = free.size();
        A.assign(m * m, 0.0);
        b.assign(m, 0.0);
        for (std::size_t r = 0; r < m; ++r) {
            for (std::size_t c = 0; c < m; ++c)
                A[r * m + c] = alpha_[free[r] * n + free[c]];
            const double d = alpha_[free[r] * n + free[r]];
            // Damping enlarges the diagonal: 4 with a lambda of 0.001 becomes 4.004. A larger
            // lambda gives shorter steps; a zero diagonal receives a tiny entry of its own.
            A[r * m + r] = d * (1.0 + lambda_) + (d == 0.0 ? lambda_ * 1e-12 : 0.0);
            b[r] = beta_[free[r]];
        }
        solve(A, b, delta, m);
        bool moved = false;
        std::copy(values, values + n, trial.begin());
        for (std::size_t r = 0; r < m; ++r) {
            const std::size_t i = free[r];
            const double v = std::clamp(values[i] + delta[r], lower_[i], upper_[i]);
            if (v != values[i]) moved = true;
            trial[i] = v;
        }
        // If clamping or rounding cancels the whole step, another evaluation would tell nothing
        // new.
        if (!moved) return Step::NoImprovement;
        const double trialChi = f.value(trial.data(), false);
        // A trial that is not finite or not strictly better is dropped; `values` and the
        // derivatives remain, and the next attempt differs in its damping alone.
        if (std::isfinite(trialChi) && trialChi < chi) {
            std::copy(trial.begin(), trial.end(), values);
            // Success loosens the damping tenfold, say from 1e-3 to 1e-4, which brings the next
            // step closer to the undamped solution.
            lambda_ = std::max(lambda_ * 0.1, 1e-12);
            if (!prepare(f, values, chi)) return Step::Failed;
            return Step::Improved;
        }
        lambda_ *= 10.0;
        if (lambda_ > 1e16) break;
    }
    return Step::NoImprovement;
}

double Optimizer::minimise(FitFunction& f, double* values, int maxIterations, double relTol) {
    double chi = 0.0;
    int quiet = 0;
    for (int it = 0; it < maxIterations; ++it) {
        const double before = chi;
        const Step s = iterate(f, values, chi);
        if (s == Step::Failed || s == Step::NoImprovement) break;
        // With relTol 1e-6 and a chi of 100, a gain of up to 0.0001 counts as quiet, and three in
        // a row stop the loop. The first pass has no earlier chi, so it is not judged.
        if (before != 0.0 && (before - chi) <= relTol * before) {
            if (++quiet >= 3) break;
        } else {
            quiet = 0;
        }
    }
    return chi;
}

// Binds names to variable slots of the model, using NaN to mark slots without a value. The model
// is kept by pointer and must outlive the fit. Constants the model does not know are ignored,
// while an unknown parameter is an error.
bool FormulaFit::setup(const Formula& model, const std::vector<std::string>& params,
                       const std::vector<std::pair<std::string, double>>& constants, std::string* error) {
    model_ = &model;
    const auto& names = model.variables();
    vars_.assign(names.size(), std::nan(""));
    paramVar_.clear();
    for (const auto& p : params) {
        const int v = model.indexOf(p);
        if (v < 0) {
            if (error) *error = "the model has no variable '" + p + "'";
            return false;
        }
        paramVar_.push_back(v);
    }
    for (const auto& [name, value] : constants) {
        const int v = model.indexOf(name);
        if (v >= 0) vars_[static_cast<std::size_t>(v)] = value;
    }
    xVar_ = model.indexOf("x");
    yVar_ = model.indexOf("y");
    // Parameters get a placeholder so the check below does not report them; it also overrides a
    // constant of the same name. value() sets the real numbers.
    for (int v : paramVar_)
        vars_[static_cast<std::size_t>(v)] = 0.0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (static_cast<int>(i) == xVar_ || static_cast<int>(i) == yVar_) continue;
        if (std::isnan(vars_[i])) {
            if (error) *error = "no value for '" + names[i] + "'";
            return false;
        }
    }
    np_ = params.size();
    alpha_.assign(np_ * np_, 0.0);
    beta_.assign(np_, 0.0);
    grad_.assign(names.size(), 0.0);
    df_.assign(np_, 0.0);
    return true;
}

// The arrays are not copied and must stay valid while value() is used. Null weights count every
// point as 1.
void FormulaFit::setData(const double* x, const double* y, std::size_t n, const double* weights) {
    x_ = x;
    y_ = y;
    n_ = n;
    w_ = weights;
}

double FormulaFit::value(const double* params, bool derivatives) {
    for (std::size_t k = 0; k < np_; ++k)
        vars_[static_cast<std::size_t>(paramVar_[k])] = params[k];
    if (derivatives) {
        std::fill(alpha_.begin(), alpha_.end(), 0.0);
        std::fill(beta_.begin(), beta_.end(), 0.0);
    }
    double chi = 0.0;
    for (std::size_t i = 0; i < n_; ++i) {
        if (xVar_ >= 0) vars_[static_cast<std::size_t>(xVar_)] = x_[i];
        if (yVar_ >= 0) vars_[static_cast<std::size_t>(yVar_)] = y_[i];
        const double w = w_ ? w_[i] : 1.0;
        double f;
        if (derivatives) {
            f = model_->evaluateWithGradient(vars_.data(), grad_.data());
            const double r = y_[i] - f;
            for (std::size_t k = 0; k < np_; ++k)
                df_[k] = grad_[static_cast<std::size_t>(paramVar_[k])];
            // Adds this point's share: beta_ sums weight x derivative x residual, and alpha_ sums
            // weight x product of two derivatives. Only the lower triangle is filled, as the
            // product is symmetric.
            for (std::size_t k = 0; k < np_; ++k) {
                const double wd = w * df_[k];
                beta_[k] += wd * r;
                for (std::size_t l = 0; l <= k; ++l)
                    alpha_[k * np_ + l] += wd * df_[l];
            }
        } else {
            f = model_->evaluate(vars_.data());
        }
        const double r = y_[i] - f;
        chi += w * r * r;
    }
    // Mirrors the lower triangle: with three parameters, entry 6 (row 2, column 0) is copied to
    // entry 2 (row 0, column 2).
    if (derivatives)
        for (std::size_t k = 0; k < np_; ++k)
            for (std::size_t l = 0; l < k; ++l)
                alpha_[l * np_ + k] = alpha_[k * np_ + l];
    return chi;
}

} // namespace qor::data
