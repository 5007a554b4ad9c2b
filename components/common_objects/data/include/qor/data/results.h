// The results container: data objects filed under string ids with cycles, a description and
// properties; arithmetic over all held data objects; the held areas as one image.
// The COM class "ZQCommonObjects.ZQResultsInterface" forwards to it.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "qor/data/data_object.h"

namespace qor::data {

class Results;
// An operand of Results::doOperation: a constant, a data object or another results object.
using ResultsOperand = std::variant<Value, const DataObject*, const Results*>;

class Results {
public:
    using Ptr = std::shared_ptr<DataObject>;
    struct Entry {
        std::u16string key; // ids compare as 16-bit code units, ordinally
        Ptr object;
    };

    Results() = default;
    Results(const Results&) = delete;
    Results& operator=(const Results&) = delete;

    // Files obj under id (its description when id is missing). An entry is replaced only when
    // it is the first one under that id and holds the same cycle; otherwise obj goes after the
    // entries already filed under the id.
    HResult appendDataObject(Ptr obj, std::optional<std::string> id = std::nullopt);
    // First data object, in container order, whose description is id and cycle is cycle (1
    // when missing); null when none.
    Ptr getDataObjectById(const std::string& id, std::optional<std::int32_t> cycle = std::nullopt) const;
    Ptr getDataObjectByIndex(std::int32_t index) const; // 1-based; null outside
    Ptr first();
    Ptr next();
    std::int32_t count() const { return std::int32_t(entries_.size()); }
    const std::vector<Entry>& entries() const { return entries_; }
    void clear();

    const std::string& description() const { return description_; }
    void setDescription(std::string d) { description_ = std::move(d); }
    Value getProperty(std::int32_t id) const; // VT_I4 0 when none is stored
    void setProperty(std::int32_t id, const Value& v) { properties_[id] = v; }
    void initialize(std::optional<std::int32_t> numCycles) {
        if (numCycles) cycleCount_ = *numCycles;
    }
    std::int32_t cycleCount() const { return cycleCount_; }
    std::int32_t currentCycle() const { return currentCycle_; }
    void setCurrentCycle(std::int32_t c) { currentCycle_ = c; }

    HResult makeFakeResult(DataFormat format, std::int32_t numDataObjects,
                           std::span<const std::int32_t> dims);
    std::unique_ptr<Results> makeCopy() const;
    HResult save(const std::string& fileName, std::string* error = nullptr, std::string* function = nullptr);
    std::string dump();
    HResult glueResult(Results& other, std::int32_t mode, std::optional<std::int32_t> overlap);
    HResult appendUpdate(Results& other);

    // Arithmetic over every held data object.
    HResult doOperation(Operation op, const ResultsOperand& operand1,
                        const ResultsOperand& operand2 = ResultsOperand{Value::missing()});
    bool resultIsCompatible(const Results& operand) const;
    bool dataObjectIsCompatible(const DataObject& operand) const;
    static bool dataObjectsMatch(const DataObject& local, const DataObject& operand);

    // The held areas placed at their offsets in one maxX x maxY image of the first data
    // object's element type; areas whose X axis descends (or flagged flipped) are mirrored.
    HResult interpretAsImage(std::int32_t maxX, std::int32_t maxY, NdArray& image) const;

private:
    HResult applyOperand(Operation op, const ResultsOperand& o);
    template <class F> HResult forEachMatching(Results& other, F&& fn);

    std::map<std::int32_t, Value> properties_;
    std::vector<Entry> entries_;
    std::size_t cursor_ = 0;
    bool cursorValid_ = false;
    std::string description_ = "Not Available";
    std::int32_t cycleCount_ = 1;
    std::int32_t currentCycle_ = 1;
};

} // namespace qor::data
