// The working objects of the module: parser, optimizer, file filter, treatment runner,
// converters, translator, waiting message, table editor and the helper commanders.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "objects.h"

namespace qor::dataobject {

class ParserObject : public sdk::ObjectBase<IQorParser> {
public:
    HResult Parse(const char* formula, const char* const** names, std::int32_t* count, std::int32_t* usesX,
                  std::int32_t* usesY, std::int32_t flags, std::int32_t* errorPos) override;
    HResult Evaluate(const char* formula, double* result, const char* const* names, const double* values,
                     std::int32_t count, Word, Word, const double* x, const double* y,
                     IQorObject* data) override;
    HResult Derivative(const char* formula, std::int32_t i, double* result, const char* const* names,
                       const double* values, std::int32_t count, Word, Word, const double* x, const double* y,
                       IQorObject* data) override;

private:
    struct Compiled {
        std::string text;
        data::Formula formula;
        bool polyl = false;
        std::vector<std::string> listed; // variables but x
        std::vector<const char*> listedPtrs;
        // binding cache: caller's name pointers -> formula variable per name (-1 unused)
        std::vector<const char*> boundNames;
        std::vector<int> bound;
        std::vector<double> vars;
        std::vector<char> have;
    };
    Compiled* get(const char* formula, std::string* error = nullptr, int* pos = nullptr);
    bool bind(Compiled& c, const char* const* names, const double* values, std::int32_t count,
              const double* x, const double* y, IQorObject* data);
    std::list<Compiled> cache_; // most recent first
    Compiled* last_ = nullptr;
};

class OptimizerObject : public sdk::ObjectBase<IQorOptimizer> {
public:
    using sdk::ObjectBase<IQorOptimizer>::Init;
    HResult Init(std::int32_t count, const float* values, const std::uint8_t* fixed, const float* lower,
                 const float* upper) override;
    HResult Iterate(IQorFitFunction* function, float* values, double* chi, Word scratch) override;
    HResult Finish() override;

private:
    data::Optimizer opt_;
    int n_ = 0;
};

class NativeFilter : public sdk::ObjectBase<IQorFileFilter> {
public:
    HResult GetFilterInfo(const char** openFilter, const char** saveFilter, const char** defaultExt,
                          IQorObject** dataList, std::int32_t dataCount, std::int32_t dims,
                          std::int32_t kindDims) override;
    HResult ReadFile(const char* path, std::int32_t* wrongFormat, IQorObject*** dataList,
                     std::int32_t* dataCount) override;
    HResult WriteFile(const char* path, IQorObject** dataList, std::int32_t dataCount) override;
    const std::string& lastError() const { return lastError_; }

private:
    std::vector<IQorObject*> read_;
    std::string lastError_;
};

class UnitConverter : public sdk::ObjectBase<IQorConverter> {
public:
    HResult Convert(const char* quantity, Word, const char* fromUnit, const char* toUnit, void* values,
                    std::int32_t count, IQorObject* data, double* exposure, Word,
                    std::int32_t elementType) override;
};

// Treater start-word flags (the low 20 bits are the commander's function number).
inline constexpr std::uint32_t TREAT_FUNCTION_MASK = 0xFFFFF;
inline constexpr std::uint32_t TREAT_NO_UNDO = 0x100000;      // the caller recorded the undo step
inline constexpr std::uint32_t TREAT_NO_HISTORY = 0x400000;   // the caller wrote the history row
inline constexpr std::uint32_t TREAT_NO_NOTIFY = 0x1000000;   // no Notify before the first block
inline constexpr std::uint32_t TREAT_ALONG_AXIS = 0x10000000; // blocks along the axis given by pointer

class TreaterObject : public sdk::ProcessBase {
public:
    HResult Start(Word function, Word argument, IQorObject* owner, Word dataId, Word axis,
                  Word sink) override;
    HResult Step(Word, std::int32_t* progress, std::int32_t* callAgain, Word, std::int32_t* wait) override;
    HResult GetState(std::uint32_t* flags) override;
    HResult Stop() override;

private:
    void end(bool completed);
    bool begin(std::int32_t id); // sets up the run over one data object
    void reportNoUndo();
    void finishObject(); // history row of the object just treated
    IQorCommander* commander_ = nullptr;
    std::vector<std::int32_t> queue_; // further data objects of the area (treatment mode bit 0)
    IQorDataMatrix* data_ = nullptr;
    std::int32_t dataId_ = 0;
    std::uint32_t word_ = 0;
    std::int32_t axis_ = -1;
    std::int64_t block_ = 0;
    std::int64_t blocks_ = 0;
    bool notified_ = false;
    bool running_ = false;
    std::vector<float> values_;
};

class WaitingMessage : public sdk::ProcessBase {
public:
    HResult Start(Word, Word, IQorObject*, Word, Word, Word) override;
    HResult Update(const char* text, void*, void*) override;
    HResult Stop() override;
    const std::string& title() const { return title_; }
    const std::string& message() const { return message_; }

private:
    std::string title_, message_;
    bool shown_ = false;
    void* box_ = nullptr; // the wait box, when windows can be shown
};

class TreatmentCommander : public sdk::CommanderBase {
public:
    HResult Init() override;

private:
    std::uint32_t mode_ = 0;
};

// Frame commands of the main window: undo and redo.
// "Commander.Edit": offered the frame's commands; takes Undo, Redo and the opening of a named
// data file (57631), and answers E_FAIL for the others so that the frame handles them.
class EditCommander : public sdk::CommanderBase {
public:
    HResult OnCommand(std::int32_t command, const char** text) override;
    HResult OnUpdateCommand(std::int32_t command, ICmdUi* ui, std::int32_t* state) override;

private:
    HResult OpenDataFile(const char* path);
};

} // namespace qor::dataobject
