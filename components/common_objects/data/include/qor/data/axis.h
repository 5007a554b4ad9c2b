// The axis a data object keeps for each dimension. The data object only needs values,
// units and a label; the COM layer adapts its axis objects to this interface.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qor::data {

class Axis {
public:
    virtual ~Axis() = default;
    virtual std::vector<double> values() const = 0;
    // Replaces the values; an axis refuses a different count (returns false).
    virtual bool setValues(const std::vector<double>& values) = 0;
    virtual std::int32_t units() const = 0;
    virtual void setUnits(std::int32_t units) = 0;
    virtual std::string label() const = 0;
    virtual void setLabel(const std::string& label) = 0;
    // A new, independent axis with the same values, units and label.
    virtual std::shared_ptr<Axis> clone() const = 0;
};

// Axis held in memory.
class PlainAxis final : public Axis {
public:
    PlainAxis() = default;
    explicit PlainAxis(std::vector<double> values, std::string label = {}, std::int32_t units = 0)
        : values_(std::move(values)), units_(units), label_(std::move(label)) {}
    std::vector<double> values() const override { return values_; }
    bool setValues(const std::vector<double>& v) override {
        if (v.size() != values_.size()) return false;
        values_ = v;
        return true;
    }
    std::int32_t units() const override { return units_; }
    void setUnits(std::int32_t u) override { units_ = u; }
    std::string label() const override { return label_; }
    void setLabel(const std::string& l) override { label_ = l; }
    std::shared_ptr<Axis> clone() const override { return std::make_shared<PlainAxis>(*this); }

private:
    std::vector<double> values_;
    std::int32_t units_ = 0;
    std::string label_;
};

// Makes the default axis of a dimension: count values, the pixel numbers first .. first +
// count - 1, labelled "Default Axis".
using AxisFactory = std::function<std::shared_ptr<Axis>(std::int32_t first, std::int32_t count)>;
std::shared_ptr<Axis> makeDefaultAxis(std::int32_t first, std::int32_t count);

// Label that a units value gives an axis when the units are set through a property.
const char* labelForUnits(std::int32_t units);

} // namespace qor::data
