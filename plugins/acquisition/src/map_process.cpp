// "Process.SpImAcc": a spectral image over the mapping axes of the commander.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "objects.h"
#include "qor/dataobject/kinds.h"
#include "qor/ui/message.h"

namespace qor::acq {

namespace {

// Reads the kernel's running count of limit errors. SetupHook keeps it as a baseline and
// PointPosition compares it after each batch of moves, so only errors that arise during the map
// lead to a question. The result is 0 when the kernel writes nothing.
std::int32_t LimitErrors() {
    std::int32_t v = 0;
    K()->GetStatus(STATUS_LIMIT_ERRORS, &v, nullptr, nullptr);
    return v;
}

// Calls f for the objects registered under "SpImModificator", by rising index, until the kernel
// has no further entry or f fails. A result that f stores in a captured variable is therefore that
// of the first failure, or of the last object called when none failed.
template <class F> void ForModificators(F f) {
    const char* value = nullptr;
    IQorObject* object = nullptr;
    for (std::int32_t i = 0; Succeeded(
             K()->GetRegistration("SpImModificator", &value, i, nullptr, &object, nullptr, nullptr, nullptr));
         ++i) {
        if (object && Failed(f(As<IQorModificator>(object)))) return;
        // Clearing the pointer keeps an entry that delivers no object from running f again on the
        // previous one.
        object = nullptr;
    }
}

} // namespace

HResult MapProcess::ModeHook() {
    mode_ |= ACQ_OWN_RUN;
    // The extra images of the map come from the sensor source.
    secondSource_ = FindObj("Source.Sensor");
    return kOk;
}

// Prepares the map in a fixed order: copy the commander's axes, drop those that do not move, group
// the rest into dimensions, start the modificators, record the origin and move to the first
// reachable point. From then on AfterDataHook stores a point and advances the odometer, while
// BeforeStepHook holds the next step until the moves have arrived.
HResult MapProcess::SetupHook() {
    label_ = "SpIm";
    limitErrors_ = LimitErrors();
    Module().mapDetector = detector_;
    // With both detectors the map processes keep step: each joins with a slot of the point
    // counters as it is set up, so that a process that fails to start holds no one back.
    if (Module().mapProcesses > 1) {
        // lockCounters is used with at most four slots, so a fifth process has to fail here,
        // before it writes past them.
        if (Module().nextSlot >= 4) return kFail;
        slot_ = Module().nextSlot++;
        Module().lockCounters[slot_] = 0;
    }
    AcquisitionCommander* c = Module().commander;
    if (!c) return kFail;
    // The lists are copied, so the erasing below leaves the commander's own set-up untouched.
    axis_ = c->axis, axisName_ = c->axisName, formule_ = c->formule, unit_ = c->unit;
    from_ = c->from, to_ = c->to, size_ = c->size, use_ = c->use, index_ = c->index;
    meander_ = c->meander, stopOrigin_ = c->stopOrigin;
    // The lists run in parallel, one entry per axis. The shortest one sets how many axes can be
    // read from all of them.
    const std::size_t n = std::min({axis_.size(), axisName_.size(), formule_.size(), unit_.size(),
                                    from_.size(), to_.size(), size_.size(), use_.size(), index_.size()});
    // Only the used axes that are moved by the map stay.
    for (std::size_t i = n; i-- > 0;) {
        // An axis stays when bit 0x1 of its use word is set, bit 0x2 is clear and it has at least
        // one point. The loop runs from the end so that an erase does not shift entries still to
        // be visited.
        const bool keep = (use_[i] & 1) && !(use_[i] & 2) && size_[i] != 0;
        if (keep) continue;
        axis_.erase(axis_.begin() + i), axisName_.erase(axisName_.begin() + i),
            formule_.erase(formule_.begin() + i);
        unit_.erase(unit_.begin() + i), from_.erase(from_.begin() + i), to_.erase(to_.begin() + i);
        size_.erase(size_.begin() + i), use_.erase(use_.begin() + i), index_.erase(index_.begin() + i);
        // Entries of index_ name other axes by position, so they must follow the erase. With
        // index_ {0, 1, 1} and axis 0 removed, the remaining {1, 1} becomes {0, 0}: both axes
        // still point at the same leader. The test x > 0 keeps the unsigned value from wrapping.
        for (std::uint32_t& x : index_)
            if (x >= i && x > 0) --x;
    }
    axis_.resize(std::min(axis_.size(), n));
    const std::size_t count = axis_.size();
    axisName_.resize(count), formule_.resize(count), unit_.resize(count), from_.resize(count),
        to_.resize(count);
    size_.resize(count), use_.resize(count), index_.resize(count);
    if (count == 0) {
        // Nothing to move: the user is told once (the first of two detectors' processes), and
        // nothing starts.
        if (slot_ <= 0)
            ui::PromptService::messageBox(
                nullptr,
                sdk::Translate("No mapping axis is set up. Choose the axes to map in "
                               "Mapping Properties.",
                               "Commander.Acquisition(0)"),
                "Mapping", ui::MB_OK | ui::MB_ICONEXCLAMATION | ui::MB_TASKMODAL);
        return kFail;
    }
    if (count > 32) return kFail;
    counter_.assign(count, 0);
    // An axis whose index_ names itself leads a dimension; the others move along with their
    // leader. For index_ {0, 1, 1} the result is two dimensions, {0} and {1, 2}. The order of the
    // leaders is the nesting order, with the last dimension changing fastest.
    dims_.clear();
    std::vector<int> dimOf(count, -1);
    for (std::size_t i = 0; i < count; ++i)
        if (index_[i] == i) {
            dimOf[i] = static_cast<int>(dims_.size());
            dims_.push_back(Dim{0, static_cast<std::int32_t>(size_[i]), {i}});
        }
    // Followers need a second pass because a leader may stand after them in the list.
    for (std::size_t i = 0; i < count; ++i)
        if (dimOf[i] < 0) {
            const std::size_t leader = index_[i] < count ? index_[i] : i;
            // The named axis must itself be a leader. An index out of range falls back to the axis
            // itself, which has no dimension either, so both cases end the set-up here.
            if (dimOf[leader] < 0) return kFail;
            dims_[static_cast<std::size_t>(dimOf[leader])].axes.push_back(i);
        }
    if (dims_.empty() || dims_.size() > 32) return kFail;
    // The mapping modificators start the map.
    std::vector<const char*> names(count);
    for (std::size_t i = 0; i < count; ++i)
        names[i] = axis_[i].c_str();
    // A signed copy for the modificators. They get its address, and the dimension sizes are read
    // back from it after Start, so a modificator can change the number of points.
    std::vector<std::int32_t> sizes(size_.begin(), size_.end());
    HResult r = kOk;
    ForModificators([&](IQorModificator* m) {
        // The process's flag word goes by address: modificators read and set its bits.
        r = m->Start(reinterpret_cast<Word>(&mode_), reinterpret_cast<Word>(names.data()),
                     reinterpret_cast<Word>(counter_.data()), reinterpret_cast<Word>(sizes.data()),
                     reinterpret_cast<Word>(from_.data()), reinterpret_cast<Word>(to_.data()),
                     static_cast<Word>(count), reinterpret_cast<Word>(detector_), 0, 0);
        return r;
    });
    // The first modificator that refuses ends the set-up. computed_ is filled only further down,
    // and Stop uses its length to decide whether Finish is called.
    if (Failed(r)) return r;
    for (Dim& d : dims_)
        d.size = std::max<std::int32_t>(1, sizes[d.axes[0]]);
    // Start positions (steps) and channel status.
    startPosition_.assign(count, 0);
    startStatus_.assign(count, 0);
    for (std::size_t i = 0; i < count; ++i)
        K()->GetMotorPosition(axis_[i].c_str(), &startPosition_[i], nullptr, nullptr, MOVE_KIND_STEP, nullptr,
                              nullptr, nullptr, &startStatus_[i], 0, nullptr);
    target_.assign(count, 0);
    computed_.assign(count, 0);
    // The map's dimensions take the index slots from 4 upwards; the four below them are not used
    // for map dimensions here.
    indexCount_ = 4 + static_cast<std::int32_t>(dims_.size());
    for (std::size_t k = 0; k < dims_.size(); ++k) {
        sizes_[4 + k] = dims_[k].size;
        flags_[4 + k] = 0;
        indices_[4 + k] = 0;
    }
    // The first point that can be reached.
    if (Failed(PointPosition(0)) && Failed(AdvanceUntilPoint(-1))) return kFail;
    K()->RegisterParam(this, "SpLimits", spLimits_, PARAM_DOUBLE | PARAM_SHARED, 2);
    K()->RegisterParam(this, "SpLimitsType", spLimitsType_, PARAM_STRING | PARAM_SHARED, 2);
    // Fast mapping needs one dimension per axis and a stage axis last.
    if (mode_ & ACQ_FLEETMAP) {
        // Fast mapping is kept only if no dimension groups several axes and the last axis name
        // begins with X, Y or Z in either case. Otherwise the flag is dropped and the map runs
        // point by point.
        const std::string& last = axis_.back();
        const bool kept = dims_.size() == count && !last.empty() &&
                          std::string("XxYyZz").find(last[0]) != std::string::npos;
        if (!kept)
            mode_ &= ~ACQ_FLEETMAP;
        else {
            MapGeometry& g = Module().map;
            g.fastPoints = static_cast<std::int32_t>(size_.back());
            // The length is signed: an axis that runs from 10 to 0 gives -10.
            g.fastLength = to_.back() - from_.back();
            g.fastAxis = last;
            std::int32_t blast = g.fastPoints;
            As<IQorDetector>(detector_)->Configure("Blast", &blast, 3);
            sizes_[0] = 1;
            mode_ |= 0x80020;
            if (mode_ & ACQ_SPIKE_MULTI_ADD) mode_ &= ~0x800002u;
            mode_ &= ~0x46002400u;
            refreshTime_ = std::max(refreshTime_, 5.0);
            // Stop clears this state bit again.
            SetStateBits(0x100, 0);
        }
    }
    return kOk;
}

// Moves to the point given by the dimension counters; d is the outermost dimension that changed.
// Positions are worked out for all axes, but only those from d inwards are moved. The method
// starts the moves and returns without waiting: their ids go into pendingMoves_, which
// BeforeStepHook watches. A failure without stopRequested_ means the modificators rejected the
// point, and AdvanceUntilPoint tries the next one.
HResult MapProcess::PointPosition(int d) {
    for (Dim& dim : dims_)
        for (std::size_t a : dim.axes)
            counter_[a] = dim.counter;
    IQorObject* parser = nullptr;
    for (std::size_t i = 0; i < axis_.size(); ++i) {
        // Both ends of the range are points, so there is one interval fewer than points: from 0 to
        // 10 with 5 points, counter 2 gives 0 + 10 * 2 / 4 = 5. A single point divides by 1
        // instead of 0 and stays at the start.
        const double n = size_[i] < 2 ? 1 : size_[i] - 1.0;
        double value = from_[i] + (to_[i] - from_[i]) * counter_[i] / n;
        // Bit 0x200 without bit 0x2000 selects the formula. Its x is the point's counter, not a
        // position. If the parser is absent or the evaluation fails, the evenly spaced value
        // stands.
        if ((use_[i] & 0x200) && !(use_[i] & 0x2000)) {
            if (!parser) parser = FindObj("Parser");
            if (parser) {
                const double x = counter_[i];
                double result = value;
                if (Succeeded(As<IQorParser>(parser)->Evaluate(formule_[i].c_str(), &result, nullptr, nullptr,
                                                               0, 0, 0, &x, nullptr, nullptr)))
                    value = result;
            }
        }
        // The two lists start out equal but serve different ends: target_ is what the motors are
        // sent to, computed_ is what AfterDataHook and Finish use as the nominal position.
        // Modificators get both by address and may change them separately.
        target_[i] = computed_[i] = value;
    }
    std::vector<const char*> names(axis_.size());
    for (std::size_t i = 0; i < axis_.size(); ++i)
        names[i] = axis_[i].c_str();
    std::vector<std::int32_t> sizes(size_.begin(), size_.end());
    HResult adjusted = kOk;
    ForModificators([&](IQorModificator* m) {
        adjusted =
            m->AdjustPoint(reinterpret_cast<Word>(&mode_), reinterpret_cast<Word>(names.data()),
                           reinterpret_cast<Word>(counter_.data()), reinterpret_cast<Word>(sizes.data()),
                           reinterpret_cast<Word>(computed_.data()), reinterpret_cast<Word>(target_.data()),
                           static_cast<Word>(axis_.size()));
        return adjusted;
    });
    if (Failed(adjusted)) {
        // Remembers the outermost dimension whose change was not carried out. If a step changes
        // dimension 0 and is rejected, and the next changes only dimension 1, the move loop still
        // starts at 0. Without this the outer axis would stay on its old position.
        failedDimension_ = std::min(d, failedDimension_);
        return kFail;
    }
    bool queued = false;
    for (std::size_t k = static_cast<std::size_t>(std::max(0, std::min(d, failedDimension_)));
         k < dims_.size(); ++k) {
        for (std::size_t a : dims_[k].axes) {
            // A step that moves nothing but z leaves the new-point flag as it is.
            if (!IEquals(axis_[a], "z")) mode_ |= ACQ_NEW_POINT;
            double target = target_[a];
            MapGeometry& g = Module().map;
            if (IEquals(axis_[a], "x")) g.xMin = from_[a], g.xMax = to_[a], g.x0 = target;
            if (IEquals(axis_[a], "y")) g.yMin = from_[a], g.yMax = to_[a], g.y0 = target;
            std::uint32_t status = 0;
            IQorObject* controller = nullptr;
            std::int32_t channel = 0;
            if (Failed(K()->GetMotorPosition(axis_[a].c_str(), nullptr, nullptr, nullptr, 0, nullptr,
                                             &controller, &channel, &status, 0, nullptr)) ||
                !controller) {
                const std::string title = sdk::Translate(axisName_[a].c_str(), "Commander.Acquisition(0)");
                // With no controller for the axis, the outcome of the report decides: a failure
                // ends the map, otherwise this axis is left out and the others still move.
                if (Failed(K()->ReportError(this, 0, "Move %s device to %g", title, target, 2))) {
                    stopRequested_ = true;
                    Unheeded(K(), K()->ControlProcess(this, 0), "the map ends with this step's failure");
                    return kFail;
                }
                continue;
            }
            if (Relative(a)) {
                // The origin was stored in steps while targets are in the axis's value units, so
                // the controller converts it before it is added. AfterDataHook subtracts the same
                // start value to record relative positions.
                double v = startPosition_[a];
                As<IQorController>(controller)->StepToValue(channel, startPosition_[a], &v);
                target += v;
            }
            // Each point's move is recorded (the run's log, the audit trail) with its outcome. A
            // target the kernel refuses (out of the limits; it has told the user why) is a limit
            // error: the user is asked below whether the map goes on.
            Unheeded(K(),
                     K()->MoveMotor(axis_[a].c_str(), target, nullptr,
                                    ((status & 0x80) ? MOVE_KIND_INDEX : MOVE_KIND_VALUE) | MOVE_HISTORY, 0),
                     "a point's move the kernel refused: a limit error, asked about below");
            // The id must be read directly after its MoveMotor call, since LastMoveId reports the
            // kernel's latest count.
            pendingMoves_.push_back(LastMoveId());
            queued = true;
        }
    }
    if (queued) {
        // A call without an axis name starts the moves queued above together, so that the axes of
        // one point set off at the same time.
        if (const HResult r = K()->MoveMotor(nullptr, 0, nullptr, MOVE_KIND_VALUE | MOVE_START_NOW, 0);
            Failed(r)) {
            stopRequested_ = true;
            Unheeded(K(), K()->ControlProcess(this, 0), "the map ends with this step's failure");
            return r;
        }
    }
    // The outstanding changes have now been sent. 1024 lies above the limit of 32 dimensions, so
    // it means none is outstanding.
    failedDimension_ = 1024;
    const std::int32_t errors = LimitErrors();
    if (errors != limitErrors_) {
        // The new count is stored before asking, so that one limit error does not bring up the
        // question again at the next point.
        limitErrors_ = errors;
        if (ui::PromptService::messageBox(
                nullptr, sdk::Translate("Continue mapping procedure ?", "Commander.Acquisition(0)"),
                "Mapping", ui::MB_YESNO | ui::MB_TASKMODAL) != ui::IDYES) {
            stopRequested_ = true;
            Unheeded(K(), K()->ControlProcess(this, 0), "the map ends with this step's failure");
            return kFail;
        }
    }
    return kOk;
}

// Moves the counters one point on and returns the outermost dimension that changed, or -1 when
// they have all carried. The last dimension runs fastest. With meander, its direction follows the
// parity of the counter just outside it: sizes 2 and 3 give (0,0), (0,1), (0,2), (1,2), (1,1),
// (1,0), so the axis does not travel back between the lines.
int MapProcess::OdometerStep(std::vector<Dim>& dims) const {
    const int last = static_cast<int>(dims.size()) - 1;
    const bool meander = meander_ >= 2 && last >= 1 && !(mode_ & ACQ_FLEETMAP);
    for (int k = last; k >= 0; --k) {
        Dim& d = dims[static_cast<std::size_t>(k)];
        const bool backwards = meander && k == last && (dims[static_cast<std::size_t>(k - 1)].counter & 1);
        if (backwards) {
            if (d.counter > 0) {
                --d.counter;
                return k;
            }
            continue; // carry; the counter stays at 0 for the next (forward) line
        }
        if (d.counter + 1 < d.size) {
            ++d.counter;
            return k;
        }
        // A meander line that ends forwards keeps its end position, because the next line starts
        // there. Other dimensions go back to 0 on a carry.
        d.counter = (meander && k == last) ? d.size - 1 : 0;
    }
    return -1;
}

bool MapProcess::LastPoint() const {
    // Works on a copy, so that asking does not advance the map. Only the counters are tested, not
    // whether a later point can be reached.
    std::vector<Dim> copy = dims_;
    return OdometerStep(copy) < 0;
}

// Advances the odometer until a point can be reached. Returns kOk at a new point, 1 when the
// map is complete, kFail on a stop request.
HResult MapProcess::AdvanceUntilPoint(int) {
    for (int guard = 0; guard < 1 << 30; ++guard) {
        // The stop request is tested before the step and again after PointPosition, which can
        // raise it itself. Without the second test, a user's refusal to continue would be taken
        // for an unreachable point and skipped.
        if (stopRequested_) return kFail;
        const int changed = OdometerStep(dims_);
        if (changed < 0) return 1;
        for (std::size_t k = 0; k < dims_.size(); ++k)
            indices_[4 + k] = dims_[k].counter;
        if (Succeeded(PointPosition(changed))) return kOk;
        if (stopRequested_) return kFail;
    }
    return kFail;
}

// Decides whether the next step may run. Setting skip with kOk means not yet, so the step is put
// off; a failure ends the map.
HResult MapProcess::BeforeStepHook(bool* skip) {
    if (stopRequested_) return kFail;
    *skip = false;
    if (LockStep()) {
        // Every map process acquires the point before any of them moves on.
        ModuleState& m = Module();
        // With counters {3, 2}, process 0 waits until process 1 has also counted its third point.
        // A stopped process holds the largest value and so delays nobody.
        const int n = std::min({m.nextSlot, m.mapProcesses, 4});
        for (int i = 0; i < n; ++i)
            if (m.lockCounters[i] < m.lockCounters[slot_]) {
                *skip = true;
                return kOk;
            }
        if (advance_) {
            // AfterDataHook left this request. It is cleared first, so that the odometer advances
            // once per point however often the step is put off for moves.
            advance_ = false;
            const HResult r = AdvanceUntilPoint(0);
            if (r == 1) {
                // No further point can be reached: the map ended by itself.
                endedByItself_ = true;
                if (Module().commander) Module().commander->RunCompleted(this);
                return kFail;
            }
            if (Failed(r)) return r;
        }
    }
    // A point whose move failed is not taken, nor any after it: the map ends there.
    while (!pendingMoves_.empty()) {
        // Moves are checked in the order they were started. Arrived ones are removed, and the
        // first busy one puts the step off.
        const MoveState state = StateOfMove(pendingMoves_.front());
        if (state == MoveState::kFailed) {
            pendingMoves_.clear();
            return kFail;
        }
        if (state == MoveState::kBusy) break;
        pendingMoves_.erase(pendingMoves_.begin());
    }
    if (!pendingMoves_.empty()) {
        *skip = true;
        return kOk;
    }
    exposure_ = Module().currentExposure;
    return kOk;
}

// Writes the axis positions into the data and, once bit 0x2 of the status says the point is
// complete, chooses what follows. Clearing that bit makes the run go on with another point;
// leaving it set lets the map end.
HResult MapProcess::AfterDataHook(IQorObject* data, std::uint32_t* status, std::int32_t* progress,
                                  bool* notify) {
    std::int32_t n = 0;
    Data(data)->GetDimensions(&n, nullptr, nullptr, 0, nullptr);
    // Counts the data dimensions used so far. A map dimension takes one only if it has more than
    // one point and none of its axes goes into the title.
    std::int32_t dataDim = 0;
    for (std::size_t k = 0; k < dims_.size(); ++k) {
        const Dim& dim = dims_[k];
        bool nameGroup = false;
        for (std::size_t layerIndex = 0; layerIndex < dim.axes.size(); ++layerIndex) {
            const std::size_t a = dim.axes[layerIndex];
            double value = 0;
            const char* motorUnit = nullptr;
            std::uint32_t motorStatus = 0;
            const bool read = Succeeded(K()->GetMotorPosition(axis_[a].c_str(), &value, &motorUnit, nullptr,
                                                              MOVE_KIND_VALUE, nullptr, nullptr, nullptr,
                                                              &motorStatus, 0, nullptr));
            // The position read from the motor is preferred; the nominal one stands in when the
            // reading fails.
            if (!read) value = computed_[a];
            if (use_[a] & 0x10) {
                nameGroup = true;
                char buf[64];
                // Such an axis is told apart by the title instead of a data dimension. Axis X at
                // 1.5 adds "_X_1_5", with the dot replaced.
                std::snprintf(buf, sizeof buf, "_%s_%g", axis_[a].c_str(), value);
                std::string part = buf;
                std::replace(part.begin(), part.end(), '.', '_');
                titleSuffix_ += part;
                continue;
            }
            if (Relative(a)) {
                double start = startPosition_[a];
                IQorObject* controller = nullptr;
                std::int32_t channel = 0;
                if (Succeeded(K()->GetMotorPosition(axis_[a].c_str(), nullptr, nullptr, nullptr, 0, nullptr,
                                                    &controller, &channel, nullptr, 0, nullptr)) &&
                    controller)
                    As<IQorController>(controller)->StepToValue(channel, startPosition_[a], &start);
                value -= start;
            }
            // Bit 0x10000 records the nominal position in place of the measured one.
            if (use_[a] & 0x10000) value = computed_[a];
            // A lone axis normally uses layer 0. Axes that share a dimension take layers 1, 2 and
            // so on, as does an axis whose motor status has bit 0x80.
            const std::int32_t layer = static_cast<std::int32_t>(layerIndex) +
                                       ((dim.axes.size() > 1 || (motorStatus & 0x80)) ? 1 : 0);
            // A dimension with a single point gets an index beyond the data, so the tests dd < n
            // below skip it and diff becomes -1.
            const std::int32_t dd = dim.size > 1 ? dataDim : n + 1;
            if (dd < n && (*status & 1)) {
                const std::string u = unit_[a].empty() && motorUnit ? std::string(motorUnit) : unit_[a];
                Data(data)->SetAxis(dd, nullptr, 0, axisName_[a].c_str(), axis_[a].c_str(), u.c_str(), layer,
                                    ELEM_DOUBLE);
                double f = from_[a], t = to_[a];
                if (dim.size > 1) Data(data)->SetAxisRange(dd, &f, &t, layer, ELEM_DOUBLE);
            }
            if (dd < n) Data(data)->SetAxisValue(dd, counter_[a], &value, layer, ELEM_DOUBLE);
            // Counts from the end of the data's dimensions. With n = 3, dimension 1 fills entry 0
            // of the limits and dimension 0 fills entry 1. On a numbered layer the counter is
            // stored instead of the position.
            const std::int32_t diff = n - dd;
            if (diff == 2 || diff == 3) {
                spLimits_[diff - 2] = layer > 0 ? counter_[a] : value;
                spLimitsType_[diff - 2] = axis_[a];
            }
        }
        if (!nameGroup && dim.size > 1) ++dataDim;
    }
    if (*notify) K()->NotifyParamsChanged(this, 0, 0);
    if (!(*status & 2)) return kOk;
    // The point is complete: the next one.
    std::int64_t t = 0, total = 1;
    for (const Dim& d : dims_) {
        // Flattens the counters with the last dimension fastest: sizes 3 and 4 at (1, 2) give 1 *
        // 4 + 2 = 6 of 12, and a progress of 7 * 100 / 12 = 58. This must happen before the
        // odometer advances, because t also tells the sensor source where to store the point.
        t = t * d.size + d.counter;
        total *= d.size;
    }
    if (secondSource_) static_cast<SensorSource*>(secondSource_)->StorePoint(data, t, true);
    if (LockStep()) {
        // The odometer advances at the next step, once every process has this point.
        ++Module().lockCounters[slot_];
        if (LastPoint())
            endedByItself_ = true;
        else
            advance_ = true, *status &= ~2u;
        *progress = static_cast<std::int32_t>((t + 1) * 100 / std::max<std::int64_t>(total, 1));
        return kOk;
    }
    const HResult r = AdvanceUntilPoint(0);
    if (r == 1) {
        endedByItself_ = true; // every counter wrapped: the map is complete, bit 0x2 stays
    } else if (Succeeded(r)) {
        *status &= ~2u;
    } else {
        return kFail;
    }
    *progress = static_cast<std::int32_t>((t + 1) * 100 / std::max<std::int64_t>(total, 1));
    return kOk;
}

// Ends the map once; later calls return at the first test. The order matters: the own slot is
// marked as stopped before the search for running processes, and the axes are sent back before the
// modificators finish.
HResult MapProcess::Stop() {
    if (stopped_) return kOk;
    stopRequested_ = true;
    // A stopped process no longer holds the others back.
    if (slot_ >= 0) Module().lockCounters[slot_] = std::numeric_limits<std::int32_t>::max();
    StopOnce();
    Module().mapDetector = nullptr;
    SetStateBits(0, 0x100);
    // Map processes in lock-step leave the axes to the last of them.
    bool last = true;
    if (slot_ >= 0) {
        const ModuleState& m = Module();
        for (int i = 0; i < std::min(m.nextSlot, 4); ++i)
            if (m.lockCounters[i] != std::numeric_limits<std::int32_t>::max()) last = false;
    }
    if (last) ReturnToOrigin();
    // The mapping modificators end the map.
    const std::size_t count = std::min(axis_.size(), computed_.size());
    if (count > 0) {
        std::vector<const char*> names(count);
        for (std::size_t i = 0; i < count; ++i)
            names[i] = axis_[i].c_str();
        std::vector<std::int32_t> sizes(size_.begin(), size_.begin() + static_cast<std::ptrdiff_t>(count));
        ForModificators([&](IQorModificator* m) {
            // The result is ignored, so a modificator that fails to finish does not keep the next
            // ones from being called.
            m->Finish(reinterpret_cast<Word>(names.data()), reinterpret_cast<Word>(computed_.data()),
                      reinterpret_cast<Word>(sizes.data()), static_cast<Word>(count), 0);
            return kOk;
        });
    }
    return kOk;
}

void MapProcess::ReturnToOrigin() {
    // A map stopped before its set-up found its axes has nothing to return.
    if (startStatus_.empty()) return;
    // Without further settings the axes go back only after a map that completed. stopOrigin_ 1
    // sends them back in any case; a larger value asks the user when the map was cut short.
    bool back = endedByItself_;
    if (stopOrigin_ == 1)
        back = true;
    else if (stopOrigin_ > 1 && !endedByItself_)
        back = ui::PromptService::messageBox(
                   nullptr, sdk::Translate("Return to origin position?", "Commander.Acquisition(0)"),
                   "Mapping", ui::MB_YESNO | ui::MB_TASKMODAL) == ui::IDYES;
    if (!back) return;
    bool queued = false;
    for (std::size_t i = 0; i < axis_.size() && i < startStatus_.size(); ++i) {
        // Axes whose status had bit 0x2 set at the start of the map are left where they are.
        if (startStatus_[i] & 2) continue;
        IQorObject* controller = nullptr;
        if (Failed(K()->GetMotorPosition(axis_[i].c_str(), nullptr, nullptr, nullptr, 0, nullptr, &controller,
                                         nullptr, nullptr, 0, nullptr)) ||
            !controller)
            continue;
        // The way back is the map's last act: a refusal the kernel has told the user is all there is.
        Unheeded(
            K(),
            K()->MoveMotor(axis_[i].c_str(), startPosition_[i], nullptr, MOVE_KIND_STEP | MOVE_HISTORY, 0),
            "the return to the origin, told to the user by the kernel");
        // The moves are only queued in the loop; the call below starts them together. Their ids
        // are not kept, so nothing here waits for the arrival.
        queued = true;
    }
    if (queued)
        Unheeded(K(), K()->MoveMotor(nullptr, 0, nullptr, MOVE_START_NOW, 0),
                 "the return to the origin, told to the user by the kernel");
}

} // namespace qor::acq
