// The interpreter's run state (internal).
#pragma once

#include "values.h"

#include <qor/script/engine.h>

#include <atomic>
#include <deque>
#include <functional>
#include <unordered_map>
#include <vector>

namespace qor::script::vb {

struct StopSignal {};

struct Slot {
    Var v;
    bool fixedArray = false;
    bool isConst = false;
};

struct Frame {
    const Procedure* proc = nullptr;
    std::unordered_map<std::string, Slot> vars;
    std::unordered_map<std::string, Slot*> refs; // ByRef parameters
    bool resumeNext = false;
};

class Interpreter;
using Builtin = Var (*)(Interpreter& in, std::vector<Var>& args);
struct BuiltinInfo {
    Builtin fn;
    int minArgs;
    int maxArgs;
};
const BuiltinInfo* FindBuiltin(const std::string& lowerName);
bool FindConstant(const std::string& lowerName, Var& out);

class Interpreter {
public:
    Interpreter(const Program& prog, const EngineLimits& limits, const std::atomic<bool>& stop,
                const std::unordered_map<std::string, IDispatch*>& objects);
    void RunGlobal();

    // For the built-in functions.
    const EngineLimits& limits() const { return limits_; }
    void CheckStop() const {
        if (stop_.load(std::memory_order_relaxed)) throw StopSignal{};
    }
    double NextRandom(double arg);
    void Randomize(double seed);
    void CheckArray(const VARIANT& v) const; // 13 when not an array

    // Err.
    int32_t errNumber = 0;
    std::string errDescription, errSource;

private:
    enum class Flow { Normal, ExitDo, ExitFor, ExitProc };

    Flow ExecBlock(const Block& b);
    Flow Exec(const Stmt& s);
    Flow ExecFor(const Stmt& s);
    Flow ExecForEach(const Stmt& s);
    void ExecDim(const Stmt& s, bool redim);
    void Assign(const Expr& target, Var value, bool isSet);
    void CallStatement(const Expr& e);

    Var Eval(const Expr& e);
    Var EvalIdent(const Expr& e);
    Var EvalCall(const Expr& e, WORD flags);
    Var EvalMember(const Expr& member, std::vector<const Expr*> args, WORD flags, const VARIANT* putValue);
    Var CallProcedure(const Procedure& p, const std::vector<ExprPtr>& args);
    Var CallBuiltin(const BuiltinInfo& b, const std::vector<ExprPtr>& args);
    Var Invoke(IDispatch* obj, DISPID id, const Expr* cacheNode, const std::vector<const Expr*>& args,
               WORD flags, const VARIANT* putValue, const std::string& name);
    DISPID IdOf(IDispatch* obj, const Expr& node);
    Var ErrMember(const Expr& member, const std::vector<const Expr*>& args, WORD flags,
                  const VARIANT* putValue);
    Var Index(const VARIANT& arr, const std::vector<ExprPtr>& args);
    VARIANT* ElementPtr(VARIANT& arr, const std::vector<ExprPtr>& args, bool forWrite, Var& scratch);
    Var Adopt(VARIANT& result);

    Slot* Lookup(const std::string& name);
    Slot& Declare(const std::string& name);
    const Procedure* FindProc(const std::string& name) const;
    IDispatch* FindObject(const std::string& name) const;
    bool IsErrName(const std::string& name);
    bool IsVariableRef(const Expr& e);
    Frame& Cur() { return frames_.back(); }

    const Program& prog_;
    EngineLimits limits_;
    const std::atomic<bool>& stop_;
    const std::unordered_map<std::string, IDispatch*>& objects_;
    std::unordered_map<std::string, const Procedure*> procs_;
    std::deque<Frame> frames_;
    uint32_t rndState_ = 0x50000u;
    double lastRnd_ = 0;
};

} // namespace qor::script::vb
