// The interpreter's run state (internal).
#pragma once

#include "objects.h"
#include "stack_meter.h"
#include "values.h"

#include <qor/script/engine.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace qor::script::vb {

struct StopSignal {};

struct Slot {
    Var v;
    bool fixedArray = false;
    bool isConst = false;
};

class Interpreter;
class ClassObject;

struct Frame {
    const Procedure* proc = nullptr;
    std::unordered_map<std::string, Slot> vars;
    std::unordered_map<std::string, Slot*> refs; // ByRef parameters
    bool resumeNext = false;
    ClassObject* me = nullptr;   // inside a method of a class: the instance
    std::vector<Var> withs;      // the objects of the enclosing With blocks
    bool globalScope = false;    // ExecuteGlobal: names live in the global frame
    uint64_t id = NextFrameId(); // never the id of another frame: a key of the names' caches
    static uint64_t NextFrameId();
};

// An argument of a procedure call: a variable by reference, or a value.
struct ArgBinding {
    Slot* ref = nullptr;
    Slot temp;                       // the value (also the element of a ByRef array element)
    const Expr* writeBack = nullptr; // an array element passed ByRef: assigned after the call
    bool missing = false;
};

// An instance of a class of the script.
class ClassObject final : public NativeObject {
public:
    ClassObject(Interpreter& in, const ClassDef& def, std::shared_ptr<bool> alive);
    HRESULT QueryInterface(REFIID iid, void** ppv) override;
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                   UINT* argErr) override;
    Var Call(DISPID, WORD, std::vector<Var>&, const VARIANT*) override { Fail(438); }
    const char* TypeName() const override { return def.display.c_str(); }
    static ClassObject* From(IUnknown* p);

    const ClassDef& def;
    std::unordered_map<std::string, Slot> fields;
    Interpreter& in;
    std::shared_ptr<bool> alive; // false once the interpreter is gone
    bool initialized = false;

protected:
    void LastRelease() override; // Class_Terminate
};

using Builtin = Var (*)(Interpreter& in, std::vector<Var>& args);
struct BuiltinInfo {
    Builtin fn;
    int minArgs;
    int maxArgs;
};
const BuiltinInfo* FindBuiltin(const std::string& lowerName);
const BuiltinInfo* FindMoreBuiltin(const std::string& lowerName);
// A value as a date serial (dates, numbers, date texts); 13 for other texts, 94 for Null.
double ToDate(const VARIANT& v);
bool FindConstant(const std::string& lowerName, Var& out);

class Interpreter {
public:
    Interpreter(const Program& prog, const EngineLimits& limits, const std::atomic<bool>& stop,
                const std::unordered_map<std::string, IDispatch*>& objects);
    ~Interpreter();
    void RunGlobal();

    // For the built-in functions.
    const EngineLimits& limits() const { return limits_; }
    void CheckStop() const {
        if (stop_.load(std::memory_order_relaxed)) throw StopSignal{};
    }
    double NextRandom(double arg);
    void Randomize(double seed);
    void CheckArray(const VARIANT& v) const; // 13 when not an array

    // Execute, ExecuteGlobal, Eval, GetRef, CreateObject, New.
    void ExecuteText(const std::string& text, bool global);
    Var EvalText(const std::string& text);
    Var GetRef(const std::string& name);
    Var NewInstance(const std::string& lowerName);
    // A call that reaches a script object through IDispatch (from the host or a late call).
    Var CallMember(ClassObject& obj, const std::string& lowerName, WORD flags, std::vector<ArgBinding>& args,
                   const VARIANT* put);
    Var CallBound(const Procedure& p, std::vector<ArgBinding>& args, ClassObject* me);
    void Terminate(ClassObject& obj);
    const Procedure* FindMember(const ClassDef& c, const std::string& lowerName, ProcKind kind) const;

    ScriptPrompter* prompter = nullptr;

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
    // Upper bounds of Dim, ReDim and array fields: 9 for more than 8 dimensions or a bound below
    // -1, 7 past the element limit.
    void EvalBounds(const std::vector<ExprPtr>& upper, SAFEARRAYBOUND* out);
    void Assign(const Expr& target, Var value, bool isSet);
    void CallStatement(const Expr& e);

    // Eval is on the path of every nested call and expression: the cases that need room of their
    // own (operators) are functions of their own, so that each level of a script's recursion
    // takes as little of the thread's stack as it can.
    Var Eval(const Expr& e);
    [[gnu::noinline]] Var EvalUnary(const Expr& e);
    [[gnu::noinline]] Var EvalBinary(const Expr& e);
    [[gnu::noinline]] Var EvalChain(const Expr& e); // a left-deep chain of operators
    [[gnu::noinline]] Var Combine(const Expr& binary, Var a,
                                  Var b); // the operator of `binary` on its operands
    Var EvalIdent(const Expr& e);
    Var ValueOf(const Var& v); // an object's default value; anything else as it is
    Var EvalCall(const Expr& e, WORD flags);
    // The default member of an object, called with the arguments of a call expression.
    [[gnu::noinline]] Var InvokeDefault(IDispatch* obj, const std::vector<ExprPtr>& args, WORD flags,
                                        const std::string& name);
    Var EvalMember(const Expr& member, std::vector<const Expr*> args, WORD flags, const VARIANT* putValue);
    Var CallProcedure(const Procedure& p, const std::vector<ExprPtr>& args, ClassObject* me = nullptr);
    // The frame of a call, its arguments bound (449 for one left out), on top of the frames.
    [[gnu::noinline]] void PushFrame(const Procedure& p, std::vector<ArgBinding>& args, ClassObject* me);
    void BindArgs(const Procedure& p, const std::vector<ExprPtr>& args, std::vector<ArgBinding>& out);
    Var MemberOfScriptObject(ClassObject& obj, const Expr& member, const std::vector<const Expr*>& args,
                             WORD flags, const VARIANT* putValue);
    void DefineProgram(const Program& prog);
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
    // Lookup of an Ident node, through the node's cache.
    Slot* LookupNode(const Expr& e) {
        const Frame& f = frames_.back();
        if (e.cachedFrame == f.id && e.cachedEpoch == epoch_) return static_cast<Slot*>(e.cachedSlot);
        Slot* s = Lookup(e.name);
        if (s) e.cachedSlot = s, e.cachedFrame = f.id, e.cachedEpoch = epoch_;
        return s;
    }
    Slot& Declare(const std::string& name);
    const Procedure* FindProc(const std::string& name) const;
    IDispatch* FindObject(const std::string& name) const;
    bool IsErrName(const std::string& name);
    bool IsVariableRef(const Expr& e);
    Frame& Cur() { return frames_.back(); }

    const Program& prog_;
    std::vector<std::unique_ptr<Program>> more_; // texts run by Execute and Eval
    std::unordered_map<std::string, const ClassDef*> classes_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    int ownDepth_ = 0; // Execute / Eval nesting
    // The calls of the script may use the thread's stack down to a margin: the call depth limit
    // alone would not know how large the stack of the thread that runs the script is.
    StackMeter stack_;
    EngineLimits limits_;
    const std::atomic<bool>& stop_;
    const std::unordered_map<std::string, IDispatch*>& objects_;
    std::unordered_map<std::string, const Procedure*> procs_;
    std::deque<Frame> frames_;
    uint64_t epoch_ = 1; // changes whenever a name is declared or variables go
    uint32_t rndState_ = 0x50000u;
    double lastRnd_ = 0;
};

} // namespace qor::script::vb
