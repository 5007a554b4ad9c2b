// The peak fit: the fit function handed to the "Optimizer" and one optimizer iteration per call.
#include <algorithm>
#include <cmath>
#include <limits>

#include "peak.h"
#include "qor/os/clock.h"
#include "table_cells.h"

namespace qor::peak {

namespace {
constexpr double kWindowWidths = 11.5; // the built-in bands are negligible beyond this many widths
// Shortest time between two redraws of the data while a fit is still iterating.
constexpr std::uint32_t kRefreshMs = 200;
} // namespace

// Programs are cached by formula text, so the iterations of a fit compile each text once. A text
// that fails to compile is cached too, with ok false, and the caller has to test ok before using
// the other fields.
PeakFitFunction::Compiled& PeakFitFunction::Compile(const std::string& text) {
    auto it = compiled_.find(text);
    if (it != compiled_.end()) return it->second;
    Compiled& c = compiled_[text];
    c.ok = c.formula.compile(text);
    if (!c.ok) return c;
    float first = 0, last = 1;
    if (data) static_cast<IQorDataMatrix*>(data)->GetAxisRange(-1, &first, &last, 0, ELEM_FLOAT);
    // A range of zero length is widened by one, so the formula is given two different ends.
    if (first == last) last = first + 1;
    c.formula.setAbscissaRange(first, last);
    c.vars.assign(c.formula.variables().size(), 0.0);
    c.grad.assign(c.vars.size(), 0.0);
    c.xVar = c.formula.indexOf("x");
    c.yVar = c.formula.indexOf("y");
    // The text is parsed a second time with the parser because EvaluateModel receives its values
    // in the order of these names. param[j] leads from the j-th name to its slot in the compiled
    // program, and is negative if the program has no such variable.
    Formula names;
    names.Parse(parser, text);
    for (const auto& n : names.names)
        c.param.push_back(c.formula.indexOf(n));
    return c;
}

// Adds up the rows in use and the baseline at every step-th point. The values lie row after row in
// table order, with the baseline's last, and FitStep must fill them in that same order. Bit 0 of
// flags also asks for the derivatives that Gradient and Curvature read later.
void PeakFitFunction::EvaluateModel(const float* values, std::uint32_t flags) {
    model.assign(npoints, 0.0f);
    if (flags & 1) {
        derivatives.clear();
        spanFrom_.clear();
        spanTo_.clear();
    }
    const std::int32_t rows = RowCount(table);
    std::size_t offset = 0;
    double wmin = 0.0;
    // The larger point spacing of the two ends is the least width used for a window, so a very
    // narrow band still keeps the points around its centre.
    if (npoints >= 2) wmin = std::max(std::fabs(x[0] - x[1]), std::fabs(x[npoints - 1] - x[npoints - 2]));
    Formula f;
    // The extra pass with r equal to rows handles the baseline formula.
    for (std::int32_t r = 0; r <= rows; ++r) {
        std::string text;
        if (r < rows) {
            // A skipped row takes no values, so offset stays where it is. FitStep leaves the same
            // rows out when it collects the values.
            if (!GetText(table, r, "Formule", &text) || text.empty() || !GetFlag(table, r, "Use", true))
                continue;
        } else {
            if (baselineFormula.empty()) break;
            text = baselineFormula;
        }
        if (!f.Parse(parser, text)) continue;
        const std::size_t np = f.names.size();
        params_.assign(values + offset, values + offset + np);
        // Each parameter has a run of npoints floats: the derivative of parameter a at point s is
        // at a * npoints + s. Points that are not evaluated keep the zero from this resize.
        if (flags & 1) derivatives.resize((offset + np) * npoints, 0.0f);
        bool window = false;
        double lo = 0, hi = 0;
        // The window needs both a p and a w other than zero; otherwise the formula runs over all
        // points. With p = 500, w = 2 and a spacing of 1 it reaches from 477 to 523; with w = 0.1
        // the spacing takes over as the width and it reaches from 488.5 to 511.5.
        if (f.band && np > 0) {
            double p = 0, w = 0;
            for (std::size_t j = 0; j < np && (p == 0 || w == 0); ++j) {
                if (os::IEquals(f.names[j], "p")) p = params_[j];
                if (os::IEquals(f.names[j], "w")) w = params_[j];
            }
            if (p != 0 && w != 0) {
                const double wide = std::max(std::fabs(w), wmin);
                window = true;
                lo = p - kWindowWidths * wide;
                hi = p + kWindowWidths * wide;
            }
        }
        // The formula runs from its compiled program: the value and every partial derivative of a
        // point in one pass, with no name binding per point.
        Compiled& c = Compile(text);
        // The values of a formula that does not compile are still stepped over, or the rows after
        // it would read the wrong ones.
        if (!c.ok) {
            offset += np;
            continue;
        }
        // Variables that are neither a parameter nor x or y stay at zero.
        std::fill(c.vars.begin(), c.vars.end(), 0.0);
        for (std::size_t j = 0; j < np; ++j)
            if (c.param[j] >= 0) c.vars[static_cast<std::size_t>(c.param[j])] = params_[j];
        // This start describes an empty span. If no point falls in the window, from stays above to
        // and Curvature returns 0 without a loop.
        std::uint32_t spanFrom = npoints, spanTo = 0;
        for (std::uint32_t s = 0; s < npoints; s += step) {
            const double xs = x[s];
            if (window && (xs < lo || xs > hi)) continue;
            spanFrom = std::min(spanFrom, s);
            spanTo = s + 1;
            if (c.xVar >= 0) c.vars[static_cast<std::size_t>(c.xVar)] = xs;
            // A formula may use the measured value at the point as y.
            if (c.yVar >= 0) c.vars[static_cast<std::size_t>(c.yVar)] = y[s];
            double b;
            if (flags & 1) {
                b = c.formula.evaluateWithGradient(c.vars.data(), c.grad.data());
                for (std::size_t j = 0; j < np; ++j) {
                    if (c.param[j] < 0) continue;
                    float& slot = derivatives[(offset + j) * npoints + s];
                    slot = static_cast<float>(slot + c.grad[static_cast<std::size_t>(c.param[j])]);
                }
            } else {
                b = c.formula.evaluate(c.vars.data());
            }
            model[s] = static_cast<float>(model[s] + b);
        }
        if (flags & 1) {
            spanFrom_.resize(offset + np, 0);
            spanTo_.resize(offset + np, 0);
            // All parameters of a row share the span of points at which the row was evaluated.
            std::fill(spanFrom_.begin() + static_cast<std::ptrdiff_t>(offset), spanFrom_.end(), spanFrom);
            std::fill(spanTo_.begin() + static_cast<std::ptrdiff_t>(offset), spanTo_.end(), spanTo);
        }
        offset += np;
    }
}

// Returns the sum of squared differences between model and spectrum, rounded to float. It leaves
// model and, with bit 0 of flags, the derivatives behind, so it has to run before Gradient and
// Curvature for the same values.
HResult PeakFitFunction::Value(double* out, const float* values, std::uint32_t flags) {
    if (!out || !values || !y) return kFail;
    EvaluateModel(values, flags);
    long double sum = 0;
    for (std::uint32_t s = start; s < end; s += step) {
        if (!std::isfinite(y[s])) continue; // a value that is not a number takes no part
        const long double d = static_cast<long double>(model[s]) - y[s];
        sum += d * d;
    }
    *out = static_cast<double>(static_cast<float>(sum));
    return kOk;
}

// Half the downhill slope of the sum of squares for parameter a. With model 3, measured 5 and
// derivative 2, a point adds -(3 - 5) * 2 = 4: positive, so raising the parameter improves the
// fit.
HResult PeakFitFunction::Gradient(double* out, Word, std::int32_t a) {
    if (!out) return kFail;
    *out = 0;
    const std::size_t base = static_cast<std::size_t>(a) * npoints;
    // An index without stored derivatives gives 0 and still succeeds, so such a parameter has no
    // pull on the fit.
    if (a < 0 || base + npoints > derivatives.size()) return kOk;
    long double sum = 0;
    for (std::uint32_t s = start; s < end; s += step)
        if (std::isfinite(y[s])) sum -= (static_cast<long double>(model[s]) - y[s]) * derivatives[base + s];
    *out = static_cast<double>(sum);
    return kOk;
}

// Sums the products of two first derivatives and leaves second derivatives out, on the same halved
// scale as Gradient. The result is the same with a and b exchanged.
HResult PeakFitFunction::Curvature(double* out, Word, std::int32_t a, std::int32_t b) {
    if (!out) return kFail;
    *out = 0;
    const std::size_t ba = static_cast<std::size_t>(a) * npoints, bb = static_cast<std::size_t>(b) * npoints;
    if (a < 0 || b < 0 || ba + npoints > derivatives.size() || bb + npoints > derivatives.size()) return kOk;
    // Only where both derivatives can be non-zero (a band counts near its centre only).
    std::uint32_t from = start, to = end;
    // Without a recorded span for both parameters the whole range is summed.
    if (static_cast<std::size_t>(std::max(a, b)) < spanFrom_.size()) {
        from =
            std::max({from, spanFrom_[static_cast<std::size_t>(a)], spanFrom_[static_cast<std::size_t>(b)]});
        to = std::min({to, spanTo_[static_cast<std::size_t>(a)], spanTo_[static_cast<std::size_t>(b)]});
    }
    if (from >= to) return kOk;
    // Rounds from up to the next sampled point, since the points between hold no derivatives. With
    // start 0, step 4 and from 10 the sum begins at 12.
    std::uint32_t s0 = start + (from - start + step - 1) / step * step;
    double sum = 0;
    for (std::uint32_t s = s0; s < to; s += step)
        if (!y || std::isfinite(y[s])) sum += static_cast<double>(derivatives[ba + s]) * derivatives[bb + s];
    *out = sum;
    return kOk;
}

// Runs one iteration for the spectrum *index. The call with iteration 0 collects values and limits
// and starts the optimizer; later calls go on from the members it filled. Until the last iteration
// *index is lowered by one, so a caller that advances it after each call comes back to the same
// spectrum.
HResult PeakCommander::FitStep(float* values, std::int32_t count, std::int32_t* index, IQorTable* table,
                               IQorObject* data, IQorBaseline* baseline, IQorObject* band) {
    IQorObject* optimizerObject = nullptr;
    HResult r = K()->FindObject("Optimizer", nullptr, &optimizerObject, nullptr, nullptr);
    if (Failed(r) || !optimizerObject) return Failed(r) ? r : kFail;
    IQorObject* parserObject = nullptr;
    r = K()->FindObject("Parser", nullptr, &parserObject, nullptr, nullptr);
    if (Failed(r) || !parserObject) return Failed(r) ? r : kFail;
    auto* optimizer = static_cast<IQorOptimizer*>(optimizerObject);
    auto* parser = static_cast<IQorParser*>(parserObject);
    std::int32_t dims = 0;
    const std::int32_t* sizes = nullptr;
    if (Failed(Matrix(data)->GetDimensions(&dims, &sizes, nullptr, 0, nullptr)) || dims <= 0) return kFail;
    // A spectral image keeps each spectrum's values in its band data, the table those of a spectrum.
    const bool inBand = band && RowValues(band, *index, &bandVector_);

    if (iteration == 0) {
        std::int32_t lo = 0, hi = std::min(sizes[dims - 1], count);
        // Two zero limits mean the whole spectrum. Otherwise the limits are axis values, and their
        // indices are swapped if they come out in falling order. The upper index is then raised by
        // one to make the end exclusive: indices 10 and 13 give the four points 10 to 13.
        if (limits[0] != 0 || limits[1] != 0) {
            Matrix(data)->FindAxisIndex(-1, &lo, &limits[0], nullptr, nullptr, 0, ELEM_FLOAT);
            Matrix(data)->FindAxisIndex(-1, &hi, &limits[1], nullptr, nullptr, 0, ELEM_FLOAT);
            if (lo > hi) std::swap(lo, hi);
            if (lo + 2 >= hi) return kFail;
            hi = std::min(hi + 1, count);
            lo = std::max(lo, 0);
        }
        if (hi - lo < 2) return kFail;
        fitFirst_ = lo;
        fit_.npoints = static_cast<std::uint32_t>(hi - lo);
        fit_.x.resize(fit_.npoints);
        for (std::uint32_t k = 0; k < fit_.npoints; ++k)
            fit_.x[k] = static_cast<float>(AxisValue(data, lo + static_cast<std::int32_t>(k)));
        // A step of 0 would keep the loops over the points from ever ending.
        fit_.step = std::max<std::uint32_t>(work[3], 1);
        fit_.start = 0;
        fit_.end = fit_.npoints;
        // Values that are not numbers are left out of the fit: counted for the history row.
        fitLeftOut_ = 0;
        // Only the points the fit samples are counted, with the same step as in Value.
        for (std::uint32_t k = 0; k < fit_.npoints; k += fit_.step)
            if (!std::isfinite(values[fitFirst_ + static_cast<std::int32_t>(k)])) ++fitLeftOut_;
        nonFinite_ += fitLeftOut_;
        fit_.table = table;
        fit_.parser = parser;
        fit_.data = data;
        fit_.model.assign(fit_.npoints, 0.0f);
        fit_.derivatives.assign(2 * static_cast<std::size_t>(fit_.npoints), 0.0f);
        // Cleared so that a fit without a baseline does not take over the formula of the one
        // before.
        fit_.baselineFormula.clear();
        fit_.Reset();
        stall = 0;

        fitValues_.clear();
        lower_.clear();
        upper_.clear();
        fixed_.clear();
        places_.clear();
        fitRows_.clear();
        fitNames_.clear();
        const std::int32_t rows = RowCount(table);
        Formula f;
        // place counts the parameters of every row that parses, used or not, as CreateBandData
        // lays them out. If row 0 has three parameters but is not in use, the first value of row 1
        // is fitValues_[0] with place 3.
        std::size_t place = 0;
        for (std::int32_t row = 0; row < rows; ++row) {
            std::string text;
            if (!GetText(table, row, "Formule", &text) || text.empty() || !f.Parse(parser, text)) continue;
            if (!GetFlag(table, row, "Use", true)) {
                place += f.names.size();
                continue;
            }
            for (const auto& name : f.names) {
                float value = 0, lower = 0, upper = 0;
                bool read = HasColumn(table, name.c_str()) && GetFloat(table, row, name.c_str(), &value);
                // A value from the band data takes precedence over the table cell, which holds no
                // value of this particular spectrum.
                if (inBand && place < bandVector_.size()) {
                    value = bandVector_[place];
                    read = true;
                }
                if (!read) value = 0;
                places_.push_back(static_cast<std::int64_t>(place++));
                fitRows_.push_back(row);
                fitNames_.push_back(name);
                GetFloat(table, row, (name + "Min").c_str(), &lower);
                GetFloat(table, row, (name + "Max").c_str(), &upper);
                // Two zero limits count as not given, and EvaluateVarLimits is asked for them.
                if (lower == 0 && upper == 0)
                    EvaluateVarLimits(name, parser, &lower, &upper, value, values, count, data);
                fitValues_.push_back(value);
                lower_.push_back(lower);
                upper_.push_back(upper);
                // A parameter with no value in either the band or the table is held at 0 rather
                // than fitted.
                fixed_.push_back(!read || GetFlag(table, row, (name + "Fix").c_str(), false) ? 1 : 0);
            }
        }
        // The coefficients go behind the band parameters, where EvaluateModel expects the values
        // of the baseline formula. The -1 in places_ and fitRows_ marks them as belonging to no
        // band entry and no table row.
        if (baseline) {
            const char* formula = nullptr;
            baseline->GetFormula(&formula);
            fit_.baselineFormula = formula ? formula : "";
            double *coefs = nullptr, *lower = nullptr, *upper = nullptr;
            std::int32_t nc = 0;
            baseline->GetFitVariables(&coefs, &nc, data, *index, values, count, &lower, &upper);
            for (std::int32_t k = 0; coefs && k < nc; ++k) {
                fitValues_.push_back(static_cast<float>(coefs[k]));
                places_.push_back(-1);
                fitRows_.push_back(-1);
                fitNames_.emplace_back();
                lower_.push_back(lower ? static_cast<float>(lower[k]) : 0.0f);
                upper_.push_back(upper ? static_cast<float>(upper[k]) : 0.0f);
                fixed_.push_back(0);
            }
        }
        // A start value that is not a number (typed, read from a file, or left by an earlier fit)
        // would make every fitted value NaN: the fit is refused before it changes anything.
        for (std::size_t k = 0; k < fitValues_.size(); ++k) {
            if (std::isfinite(fitValues_[k])) continue;
            const std::string what = fitRows_[k] < 0
                                         ? std::string("a baseline coefficient")
                                         : fitNames_[k] + " of row " + std::to_string(fitRows_[k] + 1);
            K()->ReportError(this, 0, "Peak:Fit: the start value of %s is not a number; the fit was not run.",
                             what, nullptr, 0);
            return kFail;
        }
        // With nothing to fit the call succeeds and leaves iteration at 0 and *index unchanged, so
        // the spectrum is not visited again.
        if (fitValues_.empty()) return kOk;
        const HResult init = optimizer->Init(static_cast<std::int32_t>(fitValues_.size()), fitValues_.data(),
                                             fixed_.data(), lower_.data(), upper_.data());
        if (Failed(init)) return init;
        chi = 0;
        stall = 0;
    }
    // Set on every call, because the values belong to the caller; the other inputs of the fit are
    // kept from the first iteration.
    fit_.y = values + fitFirst_;

    double c = static_cast<float>(chi);
    optimizer->Iterate(&fit_, fitValues_.data(), &c, reinterpret_cast<Word>(&scratch_));
    // The first iteration has no earlier chi to compare with. Afterwards a relative gain below
    // 0.0001 counts as a stall, such as 1000 to 999.95, and the ninth in a row ends the fit; a
    // larger gain resets the count. Setting iteration to maxIterations makes this same call take
    // the finishing branch below.
    if (iteration != 0) {
        if (c == 0) {
            iteration = maxIterations;
        } else if ((chi - c) / chi < 0.0001) {
            if (++stall > 8) iteration = maxIterations;
        } else {
            stall = 0;
        }
    }
    chi = c;
    // Each point left out stands for step points. With 100 points, step 2 and 5 left out, used is
    // 90 and fitError is chi * 2 / 90, the mean over the 45 points that took part.
    const double used = static_cast<double>(fit_.npoints) - static_cast<double>(fitLeftOut_) * fit_.step;
    fitError = used > 0 ? chi * fit_.step / used : 0.0;

    // Write the values back: the band rows' cells, then the baseline's coefficients.
    std::size_t k = 0;
    const std::int32_t rows = RowCount(table);
    Formula f;
    // The rows are skipped by the same tests as in the setup, and k also moves past fixed values,
    // so k keeps pointing at the value of the current name.
    for (std::int32_t row = 0; row < rows; ++row) {
        std::string text;
        if (!GetText(table, row, "Formule", &text) || text.empty() || !GetFlag(table, row, "Use", true))
            continue;
        if (!f.Parse(parser, text)) continue;
        for (const auto& name : f.names) {
            if (k < fitValues_.size() && !fixed_[k]) {
                const std::int64_t at = places_[k];
                if (inBand && at >= 0 && static_cast<std::size_t>(at) < bandVector_.size())
                    bandVector_[static_cast<std::size_t>(at)] = fitValues_[k];
                else if (!inBand)
                    SetFloat(table, row, name.c_str(), fitValues_[k]);
            }
            ++k;
        }
    }
    if (inBand)
        Matrix(band)->SetBlock(*index, bandVector_.data(), static_cast<std::int32_t>(bandVector_.size()), 0,
                               ELEM_FLOAT);
    // k now stands at the first baseline coefficient. The coefficients are fetched again for their
    // buffer, overwritten there and handed back.
    if (baseline && k < fitValues_.size()) {
        double* coefs = nullptr;
        std::int32_t nc = 0;
        baseline->GetFitVariables(&coefs, &nc, data, *index, values, count, nullptr, nullptr);
        for (std::int32_t j = 0; coefs && j < nc && k < fitValues_.size(); ++j, ++k)
            coefs[j] = fitValues_[k];
        if (coefs) baseline->SetCoefficients(coefs, nc, data, *index, values, count);
    }

    // The old count decides, so a fit that does not stall runs maxIterations + 1 iterations.
    const std::uint32_t old = iteration++;
    if (old < maxIterations) {
        // Only a single spectrum is redrawn between iterations, and no more often than kRefreshMs
        // allows.
        if (dims == 1 && os::TickReached(os::GetTickCount(), refreshTime_)) {
            K()->UpdateObject(data, 0, nullptr);
            refreshTime_ = os::GetTickCount() + kRefreshMs;
        }
        --*index;
    } else {
        // The areas are computed from the final values, after the write-back above. Resetting
        // iteration makes the next call set up a new fit.
        ComputeAreas(table, data, -1, values, count, inBand ? band : nullptr, *index, false);
        NoteValuesAtLimits(data, dims == 1 && !inBand);
        optimizer->Finish();
        iteration = 0;
    }
    return kOk;
}

// Lists the fitted band parameters that ended on a limit. The old list is cleared first, so for an
// image, where single is false, none remains from an earlier fit.
void PeakCommander::NoteValuesAtLimits(IQorObject* data, bool single) {
    atLimit.clear();
    atLimitData = 0;
    if (!single || !data) return;
    K()->GetObjectInfo(data, &atLimitData, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    for (std::size_t k = 0; k < fitValues_.size() && k < fitRows_.size(); ++k) {
        // Fixed values did not move, and baseline coefficients have no table row to name.
        if (fixed_[k] || fitRows_[k] < 0) continue;
        const float lo = std::min(lower_[k], upper_[k]), hi = std::max(lower_[k], upper_[k]);
        const float v = fitValues_[k];
        if (!std::isfinite(lo) || !std::isfinite(hi) || !std::isfinite(v) || !(lo < hi)) continue;
        // The optimizer stops a value on its limit exactly; a float's last bits are allowed.
        const float near = 1e-6f * (hi - lo) +
                           4 * std::numeric_limits<float>::epsilon() * std::max(std::fabs(lo), std::fabs(hi));
        if (v <= lo + near)
            atLimit.push_back({fitRows_[k], fitNames_[k], lo, false});
        else if (v >= hi - near)
            atLimit.push_back({fitRows_[k], fitNames_[k], hi, true});
    }
}

} // namespace qor::peak
