/*
 * Walks the syntax tree of a script and carries it out. ExecBlock runs statements one by one
 * through Exec, which gets values from Eval and stores them through Assign; names resolve through
 * a stack of frames whose bottom one holds the globals. Script procedures run in a frame pushed by
 * CallBound, host objects are reached through Invoke, and instances of script classes are COM
 * objects that call back into the same interpreter. Errors travel as VbError exceptions to
 * ExecBlock, which records them in Err under On Error Resume Next or passes them on. Releasing a
 * value can run Class_Terminate, so containers are changed before old values are let go.
 */
#include "interp.h"

#include <qor/com/safearray_check.h>
#include <qor/os/clock.h>
#include <qor/os/text.h>

#include <pthread.h>

#include <cmath>
#include <cstring>
#include <new>

namespace qor::script::vb {

namespace {

// Restores the frame stack whatever way a call ends. The frame leaves the stack before its
// variables are let go: their Class_Terminate runs procedures, which push frames of their own.
struct FrameGuard {
    // The guarded frame must be the last one when the guard ends. A deque keeps references to the
    // other frames valid while calls push and pop at its end.
    std::deque<Frame>& frames;
    ~FrameGuard() {
        Frame gone = std::move(frames.back());
        frames.pop_back();
    }
};

// Turns a failed call on an object into a script error. An object's own exception data wins; known
// HRESULTs map to the language's error numbers, and any other keeps its raw value as the code. The
// strings in ex are copied here, so ClearExcep has to come afterwards.
VbError FromHresult(HRESULT hr, EXCEPINFO& ex, const std::string& name) {
    if (hr == DISP_E_EXCEPTION) {
        // An object may put off filling in the texts until someone asks for them, so this must run
        // before they are read.
        if (ex.pfnDeferredFillIn) ex.pfnDeferredFillIn(&ex);
        VbError e;
        int32_t code = ex.scode ? ex.scode : ex.wCode;
        // Codes of the form 0x800Axxxx carry a language error number in the low word: 0x800A01B6
        // becomes 438.
        if ((uint32_t(code) & 0xFFFF0000u) == 0x800A0000u) code &= 0xFFFF;
        e.code = code;
        e.description = qor::com::BstrToUtf8(ex.bstrDescription);
        e.source = qor::com::BstrToUtf8(ex.bstrSource);
        if (e.description.empty()) e.description = ErrorText(code);
        return e;
    }
    switch (hr) {
    case DISP_E_MEMBERNOTFOUND:
    case DISP_E_UNKNOWNNAME:
        return VbError{438, std::string(ErrorText(438)) + ": '" + name + "'", {}};
    case DISP_E_TYPEMISMATCH:
        return VbError{13, ErrorText(13), {}};
    case DISP_E_BADPARAMCOUNT:
        return VbError{450, ErrorText(450), {}};
    case DISP_E_PARAMNOTOPTIONAL:
        return VbError{449, ErrorText(449), {}};
    case DISP_E_OVERFLOW:
        return VbError{6, ErrorText(6), {}};
    case DISP_E_BADINDEX:
        return VbError{9, ErrorText(9), {}};
    case E_OUTOFMEMORY:
        return VbError{7, ErrorText(7), {}};
    case E_INVALIDARG:
        return VbError{5, ErrorText(5), {}};
    default:
        return VbError{int32_t(hr), "Automation error", {}};
    }
}

// SysFreeString accepts null, so fields left empty need no test. Zeroing the record makes a second
// call harmless.
void ClearExcep(EXCEPINFO& ex) {
    SysFreeString(ex.bstrSource);
    SysFreeString(ex.bstrDescription);
    SysFreeString(ex.bstrHelpFile);
    std::memset(&ex, 0, sizeof ex);
}

} // namespace

// The first frame is the global scope and stays at the bottom of the stack, which is why
// frames_.front() stands for the globals everywhere else.
Interpreter::Interpreter(const Program& prog, const EngineLimits& limits, const std::atomic<bool>& stop,
                         const std::unordered_map<std::string, IDispatch*>& objects)
    : prog_(prog), limits_(limits), stop_(stop), objects_(objects) {
    DefineProgram(prog);
    frames_.emplace_back();
}

Interpreter::~Interpreter() {
    *alive_ = false; // instances still held by the host no longer call back
}

// Stores plain pointers into the tree, so the Program has to outlive its entries. A name defined
// again replaces the earlier definition, which is how code run by Execute can redefine a
// procedure.
void Interpreter::DefineProgram(const Program& prog) {
    for (auto& p : prog.procedures)
        procs_[p->name] = p.get();
    for (auto& c : prog.classes)
        classes_[c->name] = c.get();
}

// The variables are released here, not in the destructor, since the destructor clears alive_ and
// Class_Terminate does not run after that. When the body ends with an exception this step is
// skipped, and the instances then go without their Class_Terminate.
void Interpreter::RunGlobal() {
    ExecBlock(prog_.body);
    // The script's end: its objects are let go while the interpreter still runs their
    // Class_Terminate.
    auto globals = std::move(frames_.front().vars);
    // A moved-from map has no promised content; clearing it means a Class_Terminate run below
    // finds no half-moved globals.
    frames_.front().vars.clear();
    ++epoch_; // the variables are gone: no node keeps one
    globals.clear();
}

// ---------------------------------------------------------------------------------------------
// Names

Slot* Interpreter::Lookup(const std::string& name) {
    Frame& f = Cur();
    Frame& g = frames_.front();
    if (f.globalScope || &f == &g) {
        if (auto v = g.vars.find(name); v != g.vars.end()) return &v->second;
        return nullptr;
    }
    if (auto r = f.refs.find(name); r != f.refs.end()) return r->second;
    if (auto v = f.vars.find(name); v != f.vars.end()) return &v->second;
    if (f.me) {
        if (auto v = f.me->fields.find(name); v != f.me->fields.end()) return &v->second;
    }
    if (auto v = g.vars.find(name); v != g.vars.end()) return &v->second;
    return nullptr;
}

// Looks in the innermost scope alone: a Dim in a procedure makes a local even when a global has
// the same name. An existing variable of that scope comes back with its value untouched.
Slot& Interpreter::Declare(const std::string& name) {
    auto& vars = (Cur().globalScope ? frames_.front() : Cur()).vars;
    auto [it, added] = vars.try_emplace(name);
    if (added) ++epoch_; // a new name may hide the one a node found before
    return it->second;
}

// Numbers are unique in the whole process, not just in one interpreter. Uniqueness is all that is
// needed, so relaxed order will do.
uint64_t Frame::NextFrameId() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

// Inside a method the class's own members come before the script's procedures, so a method can
// call a sibling by its bare name even when a global procedure shares it.
const Procedure* Interpreter::FindProc(const std::string& name) const {
    const Frame& f = frames_.back();
    if (f.me && !f.globalScope) {
        if (const Procedure* p = FindMember(f.me->def, name, ProcKind::Get)) return p;
    }
    auto it = procs_.find(name);
    return it == procs_.end() ? nullptr : it->second;
}

// A Property Get and a Property Let may share a name; kind picks between them, and the first match
// in declaration order is taken.
const Procedure* Interpreter::FindMember(const ClassDef& c, const std::string& name, ProcKind kind) const {
    // kind Get finds the readable member (Sub, Function or Property Get); Let and Set their own.
    for (auto& m : c.members) {
        if (m->name != name) continue;
        if (kind == ProcKind::Get ? (m->kind != ProcKind::Let && m->kind != ProcKind::Set) : m->kind == kind)
            return m.get();
    }
    return nullptr;
}

IDispatch* Interpreter::FindObject(const std::string& name) const {
    auto it = objects_.find(name);
    return it == objects_.end() ? nullptr : it->second;
}

// err is no reserved word here: a variable, procedure or host object of that name hides it.
bool Interpreter::IsErrName(const std::string& name) {
    return name == "err" && !Lookup(name) && !FindProc(name) && !FindObject(name);
}

// Decides whether an argument can be passed by reference. Constants are refused, so the callee
// gets a copy and can't change them. Under Option Explicit an unknown name is refused too;
// evaluating it then raises error 500. The sources of names tested here must match those of
// EvalIdent, or a name known there would be declared as a new variable here.
bool Interpreter::IsVariableRef(const Expr& e) {
    if (e.kind != ExprKind::Ident || e.name == "me") return false;
    Slot* s = Lookup(e.name);
    if (s) return !s->isConst;
    if (FindProc(e.name) || FindObject(e.name) || FindBuiltin(e.name) || IsErrName(e.name)) return false;
    Var dummy;
    if (FindConstant(e.name, dummy)) return false;
    return !prog_.optionExplicit; // an undeclared name becomes a variable
}

// ---------------------------------------------------------------------------------------------
// Statements

Interpreter::Flow Interpreter::ExecBlock(const Block& b) {
    for (const StmtPtr& sp : b) {
        const Stmt& s = *sp;
        CheckStop();
        Flow f;
        try {
            f = Exec(s);
        } catch (VbError& e) {
            // The innermost statement sets the position first; outer blocks see it filled in and
            // leave it alone.
            if (e.line < 0) {
                e.line = s.pos.line;
                e.column = s.pos.column;
            }
            if (!Cur().resumeNext) throw;
            errNumber = e.code;
            errDescription = e.description;
            errSource = e.source.empty() ? "VBScript runtime error" : e.source;
            continue;
        } catch (const std::bad_alloc&) {
            if (!Cur().resumeNext) throw VbError{7, ErrorText(7), {}, s.pos.line, s.pos.column};
            errNumber = 7;
            errDescription = ErrorText(7);
            errSource = "VBScript runtime error";
            continue;
        }
        if (f != Flow::Normal) return f;
    }
    return Flow::Normal;
}

Interpreter::Flow Interpreter::Exec(const Stmt& s) {
    switch (s.kind) {
    case StmtKind::Nop:
        return Flow::Normal;
    case StmtKind::Dim:
        ExecDim(s, false);
        return Flow::Normal;
    case StmtKind::ReDim:
        ExecDim(s, true);
        return Flow::Normal;
    case StmtKind::Const: {
        // Evaluated before the name is declared, so a failing expression leaves no half-made
        // constant behind.
        Var v = Eval(*s.value);
        Slot& slot = Declare(s.name);
        slot.v = std::move(v);
        slot.isConst = true;
        return Flow::Normal;
    }
    case StmtKind::Assign:
        // The right side is evaluated before Assign looks at the target, so calls in the value run
        // before those in the target's indices.
        Assign(*s.target, Eval(*s.value), false);
        return Flow::Normal;
    case StmtKind::Set:
        Assign(*s.target, Eval(*s.value), true);
        return Flow::Normal;
    case StmtKind::Call:
        CallStatement(*s.target);
        return Flow::Normal;
    case StmtKind::If: {
        for (size_t i = 0; i < s.conds.size(); ++i) {
            bool taken;
            try {
                Var c = Eval(*s.conds[i]);
                // A Null condition counts as False. ToBool is not asked about Null, so no error
                // arises from it.
                taken = !IsNullVar(c) && ToBool(c);
            } catch (VbError& e) {
                // Under On Error Resume Next the statement after the failed one is the first of
                // the branch: the condition counts as met.
                if (!Cur().resumeNext) throw;
                errNumber = e.code;
                errDescription = e.description;
                errSource = e.source.empty() ? "VBScript runtime error" : e.source;
                taken = true;
            }
            if (taken) return ExecBlock(s.blocks[i]);
        }
        // The Else block has no condition of its own and is stored last, after the blocks paired
        // with conds.
        if (s.hasElse) return ExecBlock(s.blocks.back());
        return Flow::Normal;
    }
    case StmtKind::For:
        return ExecFor(s);
    case StmtKind::ForEach:
        return ExecForEach(s);
    case StmtKind::Do: {
        for (;;) {
            // ExecBlock checks for a stop per statement; this one covers a loop with an empty
            // body, which would otherwise not be interruptible.
            CheckStop();
            if (s.preTest != LoopTest::None) {
                Var c = Eval(*s.value);
                bool t = !IsNullVar(c) && ToBool(c);
                // While leaves the loop when the test is false, Until when it is true. A Null test
                // counts as false, so it ends a While loop and lets an Until loop go on.
                if (s.preTest == LoopTest::While ? !t : t) break;
            }
            Flow f = ExecBlock(s.body);
            // Exit Do ends here. Exit For and a procedure exit belong to something farther out and
            // are passed up.
            if (f == Flow::ExitDo) break;
            if (f != Flow::Normal) return f;
            if (s.postTest != LoopTest::None) {
                Var c = Eval(*s.value);
                bool t = !IsNullVar(c) && ToBool(c);
                if (s.postTest == LoopTest::While ? !t : t) break;
            }
        }
        return Flow::Normal;
    }
    case StmtKind::While: {
        for (;;) {
            CheckStop();
            Var c = Eval(*s.value);
            if (IsNullVar(c) || !ToBool(c)) break;
            Flow f = ExecBlock(s.body);
            // This form has no exit of its own: an Exit Do in its body goes on to the Do loop
            // around it.
            if (f != Flow::Normal) return f;
        }
        return Flow::Normal;
    }
    case StmtKind::Select: {
        // The subject is evaluated once, before the cases. Case values are evaluated left to right
        // until one is equal, so the ones after a match do not run.
        Var subject = Eval(*s.target);
        for (const CaseClause& c : s.cases) {
            // A clause without values is Case Else and matches whatever comes.
            bool match = c.values.empty();
            for (const ExprPtr& v : c.values) {
                Var r = Compare(Op::Eq, subject, Eval(*v));
                if (!IsNullVar(r) && ToBool(r)) {
                    match = true;
                    break;
                }
            }
            if (match) return ExecBlock(c.body);
        }
        return Flow::Normal;
    }
    case StmtKind::Exit:
        switch (s.exit) {
        case ExitKind::Do:
            return Flow::ExitDo;
        case ExitKind::For:
            return Flow::ExitFor;
        default:
            return Flow::ExitProc;
        }
    case StmtKind::With: {
        Var o = Eval(*s.value);
        // The reference stays good while the body calls procedures, as pushing onto a deque does
        // not move its elements. Pop relies on that to remove the With object from this same
        // frame, even when the body throws.
        Frame& f = Cur();
        f.withs.push_back(std::move(o));
        struct Pop {
            Frame& f;
            ~Pop() {
                // off the list before it is let go: its Class_Terminate may open a With of its own
                Var gone = std::move(f.withs.back());
                f.withs.pop_back();
            }
        } pop{f};
        return ExecBlock(s.body);
    }
    case StmtKind::OnError:
        // Acts on the current frame alone; the caller's setting is in force again when the
        // procedure returns. Both forms of the statement also clear Err.
        Cur().resumeNext = s.resumeNext;
        errNumber = 0;
        errDescription.clear();
        errSource.clear();
        return Flow::Normal;
    case StmtKind::Erase: {
        Slot* slot = Lookup(s.name);
        if (!slot || !IsArray(slot->v)) Fail(13);
        // The array is changed first and the old elements let go afterwards: their
        // Class_Terminate may assign, erase or ReDim this same array.
        if (slot->fixedArray) {
            // A fixed array keeps its shape; its elements become Empty.
            SAFEARRAY* psa = slot->v.parray;
            if (psa && psa->vt == VT_VARIANT) {
                const HRESULT hr = SafeArrayDestroyData(psa); // empties it first, then lets go
                if (hr == DISP_E_ARRAYISLOCKED) Fail(10);
                if (FAILED(hr)) Fail(hr == E_OUTOFMEMORY ? 7 : 13);
            }
        } else {
            Var none; // a dynamic array stays an array, with no elements (UBound gives 9)
            none.vt = VT_ARRAY | VT_VARIANT;
            none.parray = nullptr;
            slot->v = std::move(none);
        }
        return Flow::Normal;
    }
    case StmtKind::OptionExplicit:
        return Flow::Normal;
    case StmtKind::Randomize:
        // Without a seed the clock gives one, so runs differ.
        Randomize(s.value ? ToDouble(Eval(*s.value)) : double(qor::os::MonotonicMicroseconds()));
        return Flow::Normal;
    }
    return Flow::Normal;
}

// Carries out Dim and ReDim. A bounded array made by Dim is marked fixed and can't be resized
// later; one made by ReDim is dynamic. The new array is built completely before the variable
// changes, so a failed bound or a lack of memory leaves the old value in place.
void Interpreter::ExecDim(const Stmt& s, bool redim) {
    for (const DimItem& d : s.dims) {
        Slot* existing = Lookup(d.name);
        if (!redim && existing && &Cur().vars[d.name] == existing && existing->isConst)
            Fail(1041, "Name redefined");
        if (!d.isArray || d.bounds.empty()) {
            if (!redim) {
                Slot& slot = Declare(d.name);
                slot.fixedArray = false;
                Var fresh;
                if (d.isArray) { // "Dim a()": an array with no elements yet
                    fresh.vt = VT_ARRAY | VT_VARIANT;
                    fresh.parray = nullptr;
                }
                slot.v = std::move(fresh);
            }
            continue;
        }
        SAFEARRAYBOUND bounds[SAFEARRAY::kMaxDims];
        // Checks the number of dimensions before it writes to bounds, which has room for kMaxDims.
        EvalBounds(d.bounds, bounds);
        Slot* slot = existing;
        if (redim) {
            if (!slot) {
                if (prog_.optionExplicit) FailOn(500, d.display);
                slot = &Declare(d.name);
            }
            // Error 10 is for an array given its size by Dim; ReDim works on dynamic ones.
            if (slot->fixedArray) Fail(10);
        } else {
            slot = &Declare(d.name);
        }
        SAFEARRAY* psa = SafeArrayCreate(VT_VARIANT, UINT(d.bounds.size()), bounds);
        if (!psa) Fail(7);
        // Without old elements there is nothing to preserve, and the new array is used as it is.
        if (redim && s.preserve && IsArray(slot->v) && Deref(slot->v).parray) {
            SAFEARRAY* old = Deref(slot->v).parray;
            if (!old || old->cDims != d.bounds.size() || old->vt != VT_VARIANT) {
                // Until fresh takes it over, nothing owns psa, so each failure in this part has to
                // destroy it by hand.
                SafeArrayDestroy(psa);
                Fail(9);
            }
            // Only the last dimension may change; rgsabound[0] is the last one.
            for (UINT i = 1; i < old->cDims; ++i) {
                if (old->rgsabound[i].cElements != psa->rgsabound[i].cElements) {
                    SafeArrayDestroy(psa);
                    Fail(9);
                }
            }
            // The first dimension varies fastest in memory, so changing the last one leaves the
            // offset of each kept element as it was. Going from a(2,3) to a(2,5) gives inner = 3
            // and keep = 3 * min(4, 6) = 12, and one run of copies is enough.
            size_t inner = 1;
            for (UINT i = 1; i < old->cDims; ++i)
                inner *= old->rgsabound[i].cElements;
            size_t keep = inner * std::min(old->rgsabound[0].cElements, psa->rgsabound[0].cElements);
            auto* src = static_cast<VARIANT*>(old->pvData);
            auto* dst = static_cast<VARIANT*>(psa->pvData);
            for (size_t i = 0; i < keep; ++i) {
                if (FAILED(VariantCopy(&dst[i], &src[i]))) {
                    SafeArrayDestroy(psa);
                    Fail(7);
                }
            }
        }
        Var fresh;
        fresh.vt = VT_ARRAY | VT_VARIANT;
        fresh.parray = psa;
        slot->fixedArray = !redim;
        slot->v = std::move(fresh); // the old array goes last: its elements' release may use `a`
    }
}

// Turns upper bounds into element counts starting at 0: bound 5 gives 6 elements, bound -1 gives
// none, and anything lower is error 9. The product of all dimensions is held to maxArrayElements,
// with error 7 beyond it.
void Interpreter::EvalBounds(const std::vector<ExprPtr>& upper, SAFEARRAYBOUND* out) {
    if (upper.size() > size_t(SAFEARRAY::kMaxDims)) Fail(9);
    size_t total = 1;
    for (size_t i = 0; i < upper.size(); ++i) {
        int32_t ub = ToLong(Eval(*upper[i]));
        if (ub < -1) Fail(9);
        // Widened first, since the largest 32-bit bound plus one does not fit 32 bits.
        size_t n = size_t(int64_t(ub) + 1);
        // Divides instead of multiplying, so the test itself can't overflow. With a limit of 1000,
        // bounds 9 and 199 give total = 10 and n = 200; 1000 / 200 is 5, so error 7 is raised.
        if (n != 0 && total > limits_.maxArrayElements / n) Fail(7);
        total *= n;
        out[i] = {ULONG(n), 0};
    }
    if (total > limits_.maxArrayElements) Fail(7);
}

// Start, end and step are evaluated once, before the loop. The counter is an ordinary script
// variable that is read again each round, so the body can change how long the loop runs. After a
// full run it holds the first value past the end: For i = 1 To 3 leaves 4, while Exit For leaves
// the value as it was.
Interpreter::Flow Interpreter::ExecFor(const Stmt& s) {
    const Expr& var = *s.target;
    Var from = Eval(*s.value);
    Var to = Eval(*s.to);
    Var step = s.step ? Eval(*s.step) : Var(int16_t(1));
    double stepD = ToDouble(step);
    double toD = ToDouble(to);
    // The result is not needed; the conversion raises a type error before the loop variable is
    // touched.
    ToDouble(from);
    Assign(var, from, false);
    for (;;) {
        CheckStop();
        Slot* slot = var.kind == ExprKind::Ident ? LookupNode(var) : Lookup(var.name);
        double cur = slot ? ToDouble(slot->v) : 0;
        // A step of 0 uses the upward test, so such a loop runs on until the body changes the
        // counter or leaves.
        if (stepD >= 0 ? cur > toD : cur < toD) break;
        Flow f = ExecBlock(s.body);
        if (f == Flow::ExitFor) break;
        if (f != Flow::Normal) return f;
        // Looked up again, since the body may have declared names that change what the earlier
        // lookup found.
        slot = var.kind == ExprKind::Ident ? LookupNode(var) : Lookup(var.name);
        Var next = Arith(Op::Add, slot ? static_cast<const VARIANT&>(slot->v) : Var(), step);
        Assign(var, std::move(next), false);
    }
    return Flow::Normal;
}

// Goes through the items of a native object or the elements of an array; anything else is error
// 451. Both are gathered into a vector first, so changes the body makes to the collection do not
// affect the rounds still to come.
Interpreter::Flow Interpreter::ExecForEach(const Stmt& s) {
    Var coll = Eval(*s.value);
    if (IsObject(coll)) {
        std::vector<Var> items;
        NativeObject* n = NativeObject::From(Deref(coll).punkVal);
        if (!n || !n->Items(items)) Fail(451);
        for (Var& item : items) {
            CheckStop();
            // An object item is assigned as with Set; a plain assignment would store its default
            // value instead.
            Assign(*s.target, item, IsObject(item));
            Flow f = ExecBlock(s.body);
            if (f == Flow::ExitFor) break;
            if (f != Flow::Normal) return f;
        }
        return Flow::Normal;
    }
    if (!IsArray(coll)) Fail(451);
    // An array that has no elements yet raises error 9 here, before its descriptor is read.
    CheckArray(coll);
    // Iterates over a copy: the body may change the array.
    SAFEARRAY* psa = Deref(coll).parray;
    size_t n = qor::com::ElementCount(psa);
    std::vector<Var> items(n);
    for (size_t i = 0; i < n; ++i) {
        void* p = static_cast<BYTE*>(psa->pvData) + i * psa->cbElements;
        if (psa->vt == VT_VARIANT) {
            items[i] = *static_cast<VARIANT*>(p);
        } else {
            VARIANT tmp;
            VariantInit(&tmp);
            // A typed array holds bare values, not VARIANTs. A by-reference VARIANT pointing at
            // the element lets Plain make an ordinary value of it.
            tmp.vt = VARTYPE(VT_BYREF | psa->vt);
            tmp.byref = p;
            items[i] = Plain(tmp);
        }
    }
    for (Var& item : items) {
        CheckStop();
        Assign(*s.target, std::move(item), IsObject(item));
        Flow f = ExecBlock(s.body);
        if (f == Flow::ExitFor) break;
        if (f != Flow::Normal) return f;
    }
    return Flow::Normal;
}

// Error 13 is for a value that is no array, 9 for an array without a descriptor, as after Dim a()
// or Erase. A by-reference array is followed one step to its descriptor.
void Interpreter::CheckArray(const VARIANT& v) const {
    if (!IsArray(v)) Fail(13);
    const VARIANT& d = Deref(v);
    SAFEARRAY* psa = (d.vt & VT_BYREF) ? (d.pparray ? *d.pparray : nullptr) : d.parray;
    if (!psa) Fail(9);
}

// ---------------------------------------------------------------------------------------------
// Assignment

void Interpreter::Assign(const Expr& target, Var value, bool isSet) {
    if (isSet) {
        if (!IsObject(value)) Fail(424);
    } else if (IsObject(value)) {
        const VARIANT& d = Deref(value);
        if (!d.pdispVal) Fail(91, "Object variable not set");
        // The default property of an object.
        std::vector<const Expr*> none;
        IDispatch* obj = d.vt == VT_DISPATCH ? d.pdispVal : nullptr;
        if (!obj) Fail(438);
        value = Invoke(obj, DISPID_VALUE, nullptr, none, DISPATCH_PROPERTYGET, nullptr, "value");
    }
    switch (target.kind) {
    case ExprKind::Ident: {
        Slot* slot = LookupNode(target);
        // An unknown name becomes a variable unless Option Explicit is on. Inside a function its
        // own name is found as a variable, since PushFrame made one for the result.
        if (!slot) {
            if (FindProc(target.name) || FindObject(target.name)) Fail(501);
            if (prog_.optionExplicit) FailOn(500, target.display);
            slot = &Declare(target.name);
        }
        // A fixed array can't be replaced as a whole; its elements are assigned through the Call
        // case below.
        if (slot->isConst || slot->fixedArray) Fail(501);
        slot->v = std::move(value);
        return;
    }
    case ExprKind::Call: {
        const Expr& head = *target.a;
        if (head.kind == ExprKind::Ident) {
            Slot* slot = LookupNode(head);
            if (slot && IsArray(slot->v)) {
                Var scratch;
                VARIANT* el = ElementPtr(slot->v, target.args, true, scratch);
                if (el) {
                    if (FAILED(VariantCopy(el, &value))) Fail(7);
                }
                return;
            }
            // A variable holding an object and followed by arguments puts through the default
            // property, as in dict("k") = v.
            if (slot && IsObject(slot->v)) {
                std::vector<const Expr*> args;
                for (auto& a : target.args)
                    args.push_back(a.get());
                IDispatch* obj = Deref(slot->v).pdispVal;
                if (!obj) Fail(91, "Object variable not set");
                Invoke(obj, DISPID_VALUE, nullptr, args,
                       isSet ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT, &value, "value");
                return;
            }
            Fail(slot ? 13 : 501);
        }
        if (head.kind == ExprKind::Member) {
            std::vector<const Expr*> args;
            for (auto& a : target.args)
                args.push_back(a.get());
            EvalMember(head, std::move(args), isSet ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT, &value);
            return;
        }
        Fail(501);
    }
    case ExprKind::Member:
        EvalMember(target, {}, isSet ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT, &value);
        return;
    default:
        Fail(501);
    }
}

// Runs an expression as a statement and drops its value. A bare name is tried as a procedure
// first: inside a function EvalIdent would find the result variable of that name, and the
// statement would do nothing.
void Interpreter::CallStatement(const Expr& e) {
    switch (e.kind) {
    case ExprKind::Ident: {
        if (const Procedure* p = FindProc(e.name)) {
            CallProcedure(*p, {});
            return;
        }
        Eval(e);
        return;
    }
    case ExprKind::Member:
        EvalMember(e, {}, DISPATCH_METHOD | DISPATCH_PROPERTYGET, nullptr);
        return;
    case ExprKind::Call:
        EvalCall(e, DISPATCH_METHOD | DISPATCH_PROPERTYGET);
        return;
    default:
        Eval(e);
        return;
    }
}

// ---------------------------------------------------------------------------------------------
// Expressions

Var Interpreter::Eval(const Expr& e) {
    // Expressions nest as deep as the text makes them (a chain of members or calls): bounded by
    // the stack the running thread has, like calls.
    if (stack_.Exhausted()) Fail(28);
    switch (e.kind) {
    case ExprKind::Literal:
        return e.value;
    case ExprKind::Missing:
        return CComVariant::Missing();
    case ExprKind::New:
        return NewInstance(e.name);
    case ExprKind::WithRef: {
        Frame& f = Cur();
        // withIndex is a place in the current frame's own list, so a With opened by the caller is
        // out of reach here.
        if (e.withIndex < 0 || size_t(e.withIndex) >= f.withs.size()) Fail(424);
        return f.withs[size_t(e.withIndex)];
    }
    case ExprKind::Paren:
        // Parentheses turn a variable into a value. IsVariableRef refuses this kind of node as
        // well, so f (x) passes a copy even to a ByRef parameter.
        return Plain(Eval(*e.a));
    case ExprKind::Ident:
        return EvalIdent(e);
    case ExprKind::Call:
        return EvalCall(e, DISPATCH_METHOD | DISPATCH_PROPERTYGET);
    case ExprKind::Member:
        return EvalMember(e, {}, DISPATCH_METHOD | DISPATCH_PROPERTYGET, nullptr);
    case ExprKind::Unary:
        return EvalUnary(e);
    case ExprKind::Binary:
        return EvalBinary(e);
    }
    Fail(13);
}

Var Interpreter::EvalUnary(const Expr& e) {
    Var a = Eval(*e.a);
    if (Deref(a).vt == VT_DISPATCH) a = ValueOf(a);
    return e.op == Op::Neg ? Negate(a) : NotOp(a);
}

Var Interpreter::EvalBinary(const Expr& e) {
    if (e.a->kind != ExprKind::Binary) {
        // A statement of its own, because the order in which C++ evaluates call arguments is not
        // fixed and the left operand has to come first.
        Var a = Eval(*e.a);
        return Combine(e, std::move(a), Eval(*e.b));
    }
    return EvalChain(e);
}

// Collects the operators from the outermost inwards, then combines them from the innermost out.
// For a & b & c, inline_[0] is the node that adds c, inline_[1] is a & b, and x ends on a. The
// first 16 nodes need no heap memory; later ones go to more, with node 16 at more[0].
Var Interpreter::EvalChain(const Expr& e) {
    // A chain of operators (`a & b & c ...`, left-deep): its left spine is walked without
    // recursion, so a long chain needs no stack; the operands still come left to right.
    const Expr* inline_[16];
    std::vector<const Expr*> more;
    size_t n = 0;
    const Expr* x = &e;
    for (; x->kind == ExprKind::Binary; x = x->a.get()) {
        if (n < 16)
            inline_[n] = x;
        else
            more.push_back(x);
        ++n;
    }
    Var acc = Eval(*x);
    for (size_t i = n; i-- > 0;) {
        const Expr& node = i < 16 ? *inline_[i] : *more[i - 16];
        acc = Combine(node, std::move(acc), Eval(*node.b));
    }
    return acc;
}

// Applies one operator to two values already evaluated, so And and Or do not skip their right
// side. Is compares the references themselves and must see the objects, not their default values.
Var Interpreter::Combine(const Expr& e, Var a, Var b) {
    if (e.op != Op::Is) { // an object in an expression stands for its default value
        if (Deref(a).vt == VT_DISPATCH) a = ValueOf(a);
        if (Deref(b).vt == VT_DISPATCH) b = ValueOf(b);
    }
    switch (e.op) {
    case Op::Cat:
        return Concat(a, b);
    case Op::Eq:
    case Op::Ne:
    case Op::Lt:
    case Op::Gt:
    case Op::Le:
    case Op::Ge:
    case Op::Is: {
        // Compare is told which operands were written as literals, a negated literal such as -1
        // included.
        auto literal = [](const Expr& x) {
            return x.kind == ExprKind::Literal ||
                   (x.kind == ExprKind::Unary && x.op == Op::Neg && x.a->kind == ExprKind::Literal);
        };
        return Compare(e.op, a, b, literal(*e.a), literal(*e.b));
    }
    case Op::And:
    case Op::Or:
    case Op::Xor:
    case Op::Eqv:
    case Op::Imp:
        return Logic(e.op, a, b);
    default:
        return Arith(e.op, a, b);
    }
}

// Values other than objects come back as they are. Nothing has no default value and raises error
// 91.
Var Interpreter::ValueOf(const Var& v) {
    const VARIANT& d = Deref(v);
    if (d.vt != VT_DISPATCH) return v;
    if (!d.pdispVal) Fail(91);
    std::vector<const Expr*> none;
    return Invoke(d.pdispVal, DISPID_VALUE, nullptr, none, DISPATCH_PROPERTYGET | DISPATCH_METHOD, nullptr,
                  "value");
}

// Resolves a bare name in a fixed order: variable, procedure, host object, constant, built-in,
// Err. The first hit hides the others, so a script can reuse the name of a built-in. A name found
// nowhere is Empty, or error 500 under Option Explicit.
Var Interpreter::EvalIdent(const Expr& e) {
    if (Cur().me && e.name == "me" && !Cur().globalScope) return Var(static_cast<IDispatch*>(Cur().me));
    if (Slot* slot = LookupNode(e)) return slot->v;
    if (const Procedure* p = FindProc(e.name)) return CallProcedure(*p, {});
    if (IDispatch* obj = FindObject(e.name)) return Var(obj);
    Var c;
    if (FindConstant(e.name, c)) return c;
    if (const BuiltinInfo* b = FindBuiltin(e.name)) return CallBuiltin(*b, {});
    if (IsErrName(e.name)) return Var(errNumber);
    if (prog_.optionExplicit) FailOn(500, e.display);
    return Var();
}

// Resolves name(args) by what the name stands for: an array is indexed, an object gets its default
// member invoked, a procedure or built-in is called. A variable hides a procedure of the same
// name, and a variable that is neither array nor object raises error 13.
Var Interpreter::EvalCall(const Expr& e, WORD flags) {
    const Expr& head = *e.a;
    if (head.kind == ExprKind::Ident) {
        // Inside a function its name with arguments is a recursive call, not its result.
        if (Cur().proc && Cur().proc->isFunction && Cur().proc->name == head.name)
            return CallProcedure(*Cur().proc, e.args);
        if (Slot* slot = LookupNode(head)) {
            if (IsArray(slot->v)) return Index(slot->v, e.args);
            if (IsObject(slot->v)) {
                IDispatch* obj = Deref(slot->v).pdispVal;
                if (!obj) Fail(91, "Object variable not set");
                return InvokeDefault(obj, e.args, flags, head.display);
            }
            FailOn(13, head.display);
        }
        if (const Procedure* p = FindProc(head.name)) return CallProcedure(*p, e.args);
        if (const BuiltinInfo* b = FindBuiltin(head.name)) return CallBuiltin(*b, e.args);
        if (IDispatch* obj = FindObject(head.name)) return InvokeDefault(obj, e.args, flags, head.display);
        if (prog_.optionExplicit) FailOn(500, head.display);
        FailOn(13, head.display);
    }
    if (head.kind == ExprKind::Member) {
        std::vector<const Expr*> args;
        for (auto& a : e.args)
            args.push_back(a.get());
        return EvalMember(head, std::move(args), flags, nullptr);
    }
    // (expr)(args): index the value.
    Var v = Eval(head);
    if (IsArray(v)) return Index(v, e.args);
    if (IsObject(v) && Deref(v).pdispVal) return InvokeDefault(Deref(v).pdispVal, e.args, flags, "value");
    Fail(13);
}

// Passes the argument nodes on unevaluated, since Invoke has to see which of them are variables.
Var Interpreter::InvokeDefault(IDispatch* obj, const std::vector<ExprPtr>& args, WORD flags,
                               const std::string& name) {
    std::vector<const Expr*> list;
    for (auto& a : args)
        list.push_back(a.get());
    return Invoke(obj, DISPID_VALUE, nullptr, list, flags, nullptr, name);
}

// Reads, calls or puts base.member by one of three ways. Err is served by ErrMember, an instance
// of this interpreter's own classes by MemberOfScriptObject without COM, and the rest through
// IDispatch. holder keeps an object made by the base expression alive until the call is over.
Var Interpreter::EvalMember(const Expr& member, std::vector<const Expr*> args, WORD flags,
                            const VARIANT* putValue) {
    const Expr& base = *member.a;
    if (base.kind == ExprKind::Ident && IsErrName(base.name)) return ErrMember(member, args, flags, putValue);
    IDispatch* obj = nullptr;
    Var holder;
    const Expr* cacheNode = nullptr;
    if (base.kind == ExprKind::Ident && !Lookup(base.name) && (obj = FindObject(base.name)) != nullptr) {
        cacheNode = &member; // named objects live as long as the run
    } else {
        holder = Eval(base);
        const VARIANT& d = Deref(holder);
        if (d.vt != VT_DISPATCH) FailOn(424, base.display);
        obj = d.pdispVal;
        if (!obj) FailOn(424, base.display);
        // An instance that belongs to another interpreter takes the COM way, since its procedures
        // must run in the interpreter that owns it.
        if (ClassObject* mine = ClassObject::From(obj); mine && &mine->in == this)
            return MemberOfScriptObject(*mine, member, args, flags, putValue);
    }
    // For named host objects the id is remembered on the tree node, so a call in a loop asks for
    // the name once. The stored object pointer is compared as well, because the same node may meet
    // another object.
    DISPID id = cacheNode && cacheNode->cachedObject == obj ? cacheNode->cachedDispid : IdOf(obj, member);
    if (cacheNode) {
        cacheNode->cachedObject = obj;
        cacheNode->cachedDispid = id;
    }
    return Invoke(obj, id, cacheNode, args, flags, putValue, member.display);
}

DISPID Interpreter::IdOf(IDispatch* obj, const Expr& node) {
    // names points into this string, so it has to live until the call returns.
    std::u16string w = qor::com::Utf8ToUtf16(node.display);
    LPOLESTR names[1] = {w.data()};
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr;
    try {
        // An exception thrown by the object becomes a script error, which On Error Resume Next can
        // then handle.
        hr = obj->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    } catch (const std::bad_alloc&) {
        Fail(7);
    } catch (...) {
        Fail(int32_t(E_FAIL), "Automation error");
    }
    if (FAILED(hr)) FailOn(438, node.display);
    return id;
}

// Calls an object through IDispatch and returns its result as an owned value. COM takes arguments
// in reverse order with the put value in front: o.Item(k) = v has n = 2, k in pass[1] and v in
// pass[0]. Variables the object was able to write to are checked after the call, whether it
// succeeded or not.
Var Interpreter::Invoke(IDispatch* obj, DISPID id, const Expr*, const std::vector<const Expr*>& args,
                        WORD flags, const VARIANT* putValue, const std::string& name) {
    // Arguments: a variable goes by reference (VT_BYREF|VT_VARIANT to its VARIANT; a fixed
    // array through one more reference, VT_BYREF|VT_ARRAY|VT_VARIANT), anything else by value.
    size_t n = args.size() + (putValue ? 1 : 0);
    // All three are sized up front and do not grow, because pass holds pointers into fixedRefs and
    // shallow copies of values.
    std::vector<Var> values(n);
    std::vector<VARIANT> pass(n);
    std::vector<VARIANT> fixedRefs(n);
    std::vector<Slot*> refSlots;
    for (size_t i = 0; i < args.size(); ++i) {
        const Expr& a = *args[i];
        VARIANT& out = pass[n - 1 - i];
        VariantInit(&out);
        if (a.kind == ExprKind::Missing) {
            out.vt = VT_ERROR;
            out.scode = DISP_E_PARAMNOTFOUND;
            continue;
        }
        if (IsVariableRef(a)) {
            Slot* slot = Lookup(a.name);
            // An undeclared variable is created here, so the object has a place to write to.
            if (!slot) slot = &Declare(a.name);
            out.vt = VT_BYREF | VT_VARIANT;
            if (slot->fixedArray && IsArray(slot->v)) {
                VARIANT& inner = fixedRefs[i];
                VariantInit(&inner);
                inner.vt = VT_BYREF | VT_ARRAY | VT_VARIANT;
                inner.pparray = &slot->v.parray;
                out.pvarVal = &inner;
            } else {
                out.pvarVal = &slot->v;
            }
            refSlots.push_back(slot);
            continue;
        }
        values[i] = Eval(a);
        // pass is not cleared after the call; doing so would free what values frees on its own.
        out = values[i]; // shallow: values[i] owns it
    }
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS dp{pass.data(), nullptr, UINT(n), 0};
    if (putValue) {
        // A property put needs its value marked as a named argument with this special id, or the
        // object would take it for one more index.
        VariantInit(&pass[0]);
        pass[0] = *putValue; // shallow: the caller owns it
        dp.rgdispidNamedArgs = &putId;
        dp.cNamedArgs = 1;
    }
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO ex;
    std::memset(&ex, 0, sizeof ex);
    UINT argErr = 0;
    HRESULT hr;
    try {
        // A put has no result to ask for. Exceptions become HRESULTs, so that the checks and the
        // freeing of ex below still happen.
        hr = obj->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &dp, putValue ? nullptr : &result, &ex,
                         &argErr);
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    } catch (...) {
        hr = E_UNEXPECTED;
    }
    // What the object wrote back into variables must be sound before the script reads it.
    bool lied = false;
    for (Slot* s : refSlots) {
        // An array without elements (Dim a(), Erase a) has no descriptor: nothing to check.
        if (IsArray(s->v) && !(s->v.vt & VT_BYREF) && s->v.parray &&
            !SafeArraySane(s->v.parray, limits_.maxArrayElements)) {
            VariantInit(&s->v); // not destroyed: nothing of it can be trusted
            s->fixedArray = false;
            lied = true;
        } else if (s->v.vt & VT_BYREF) {
            VariantInit(&s->v);
            lied = true;
        }
    }
    if (FAILED(hr)) {
        // Copies the texts out of ex before ClearExcep frees them.
        VbError e = FromHresult(hr, ex, name);
        ClearExcep(ex);
        if (hr == E_UNEXPECTED) e.description = "Automation error: the object failed";
        VariantClear(&result);
        throw e;
    }
    ClearExcep(ex);
    if (lied) {
        VariantClear(&result);
        Fail(13, "Type mismatch: the object returned a broken array");
    }
    return Adopt(result);
}

// Takes over the result of a call and leaves result empty, so it is freed once. An array has to
// pass the size checks, and its descriptor must name the same element type as the VARIANT, since
// elements are read by the descriptor's type.
Var Interpreter::Adopt(VARIANT& result) {
    if ((result.vt & VT_ARRAY) && !(result.vt & VT_BYREF) && result.parray) {
        if (!SafeArraySane(result.parray, limits_.maxArrayElements) ||
            result.parray->vt != (result.vt & VT_TYPEMASK)) {
            VariantInit(&result); // a broken array is never touched again
            Fail(13, "Type mismatch: the object returned a broken array");
        }
    }
    // The storage behind a by-reference result belongs to the object, so the value is copied out
    // instead of being kept as a pointer.
    if (result.vt & VT_BYREF) {
        Var out;
        HRESULT hr = result.byref ? VariantCopyInd(&out, &result) : E_POINTER;
        VariantInit(&result);
        if (FAILED(hr)) Fail(13);
        return out;
    }
    Var out;
    // A move of the raw bits: out now owns the content, and VariantInit makes result forget it
    // without freeing.
    static_cast<VARIANT&>(out) = result;
    VariantInit(&result);
    return out;
}

// Serves the Err object from three plain members of the interpreter, without COM. Assigning
// Err.Number stores the number but raises nothing; Raise is what throws.
Var Interpreter::ErrMember(const Expr& member, const std::vector<const Expr*>& args, WORD flags,
                           const VARIANT* putValue) {
    const std::string& m = member.name;
    if (putValue) {
        if (m == "number")
            errNumber = ToLong(*putValue);
        else if (m == "description")
            errDescription = ToUtf8(*putValue);
        else if (m == "source")
            errSource = ToUtf8(*putValue);
        else
            Fail(438);
        return Var();
    }
    (void)flags;
    if (m == "number") return Var(errNumber);
    if (m == "description") return MakeStr(errDescription);
    if (m == "source") return MakeStr(errSource);
    if (m == "clear") {
        errNumber = 0;
        errDescription.clear();
        errSource.clear();
        return Var();
    }
    if (m == "raise") {
        // The number is the one argument Raise can't do without. An empty or omitted description
        // is filled from the standard text for the code.
        if (args.empty() || args[0]->kind == ExprKind::Missing) Fail(449);
        VbError e;
        Var num = Eval(*args[0]);
        e.code = ToLong(num);
        if (args.size() > 1 && args[1]->kind != ExprKind::Missing) e.source = ToUtf8(Eval(*args[1]));
        if (args.size() > 2 && args[2]->kind != ExprKind::Missing) e.description = ToUtf8(Eval(*args[2]));
        if (e.description.empty()) e.description = ErrorText(e.code);
        // Err is not set here; the ExecBlock that catches the error fills it in, as for any other.
        throw e;
    }
    Fail(438);
}

// Prepares arguments in the caller's frame, before the new frame exists, so names mean what they
// mean at the call. A ByRef variable is bound by pointer and the callee's writes land in it at
// once; anything else is evaluated into temp.
void Interpreter::BindArgs(const Procedure& p, const std::vector<ExprPtr>& args,
                           std::vector<ArgBinding>& out) {
    if (args.size() != p.params.size()) FailOn(450, p.display);
    out.resize(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        const Param& prm = p.params[i];
        const Expr& a = *args[i];
        if (a.kind == ExprKind::Missing) Fail(449);
        if (prm.byRef && IsVariableRef(a)) {
            Slot* slot = Lookup(a.name);
            if (!slot) slot = &Declare(a.name);
            out[i].ref = slot;
            continue;
        }
        out[i].temp.v = Eval(a);
        // An element of an array variable passed ByRef is written back after the call.
        if (prm.byRef && a.kind == ExprKind::Call && a.a->kind == ExprKind::Ident) {
            Slot* arr = Lookup(a.a->name);
            // For Inc a(2) the parameter refers to temp, which holds a copy of the element, and
            // CallBound assigns temp to a(2) when the call is over.
            if (arr && IsArray(arr->v)) out[i].writeBack = &a;
        }
    }
}

// A class member called from inside a method without a named object runs on the same instance, so
// me is taken from the current frame.
Var Interpreter::CallProcedure(const Procedure& p, const std::vector<ExprPtr>& args, ClassObject* me) {
    if (!me && p.inClass && !Cur().globalScope) me = Cur().me;
    std::vector<ArgBinding> bound;
    BindArgs(p, args, bound);
    return CallBound(p, bound, me);
}

// Runs a procedure whose arguments are already bound; script calls, host calls and the class
// events all end here. It pushes the frame, runs the body, takes the function's result out of the
// frame and then writes back array elements. args must stay in place meanwhile, because the frame
// may point at its temps.
Var Interpreter::CallBound(const Procedure& p, std::vector<ArgBinding>& args, ClassObject* me) {
    if (args.size() != p.params.size()) FailOn(450, p.display);
    // The global frame counts too, so a limit of N allows N nested calls. The test of the real
    // stack beside it catches deep expressions that use few frames.
    if (int(frames_.size()) > limits_.maxCallDepth) Fail(28);
    if (stack_.Exhausted()) Fail(28);
    PushFrame(p, args, me);
    Var result;
    {
        // hold is declared before guard and so ends after it: the frame goes first, the reference
        // to the instance last.
        if (me) me->AddRef(); // the instance lives while its method runs, and past its frame
        struct Hold {
            ClassObject* me;
            ~Hold() {
                if (me) me->Release();
            }
        } hold{me};
        FrameGuard guard{frames_};
        ExecBlock(p.body);
        if (p.isFunction) {
            Frame& self = frames_.back();
            auto it = self.vars.find(p.name);
            // Moved out while the frame still exists; the guard destroys the variables at the end
            // of this block.
            if (it != self.vars.end()) result = std::move(it->second.v);
        }
    }
    // The frame is gone by now, so the target is resolved among the caller's names. An error in
    // the body skips this, and the element keeps its old value.
    for (auto& a : args)
        if (a.writeBack) Assign(*a.writeBack, a.temp.v, false);
    return result;
}

// Parameters passed by reference go into refs and the others become locals in vars; Lookup asks
// refs first.
void Interpreter::PushFrame(const Procedure& p, std::vector<ArgBinding>& args, ClassObject* me) {
    Frame f;
    f.proc = &p;
    f.me = me;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& name = p.params[i].name;
        if (args[i].missing) Fail(449);
        if (args[i].ref)
            f.refs[name] = args[i].ref;
        else if (args[i].writeBack)
            f.refs[name] = &args[i].temp;
        else
            f.vars[name].v = std::move(args[i].temp.v);
    }
    // Creates the result variable as Empty. A function that assigns nothing returns that, and an
    // assignment to its name stays in this frame.
    if (p.isFunction) f.vars[p.name];
    frames_.push_back(std::move(f));
}

// Built-ins get plain copies of their arguments, so they can't change the caller's variables. An
// omitted argument still counts towards the limits and arrives as the missing marker.
Var Interpreter::CallBuiltin(const BuiltinInfo& b, const std::vector<ExprPtr>& args) {
    if (int(args.size()) < b.minArgs || int(args.size()) > b.maxArgs) Fail(450);
    std::vector<Var> values;
    values.reserve(args.size());
    for (auto& a : args) {
        if (a->kind == ExprKind::Missing)
            values.push_back(CComVariant::Missing());
        else
            values.push_back(Plain(Eval(*a)));
    }
    return b.fn(*this, values);
}

// Returns a pointer into the array, or to scratch for an array whose elements are not VARIANTs. It
// is good until the array changes, so callers use it at once. A wrong number of indices or one out
// of range is error 9.
VARIANT* Interpreter::ElementPtr(VARIANT& arrIn, const std::vector<ExprPtr>& args, bool forWrite,
                                 Var& scratch) {
    // The indices first: their code (a function of the script) may change or replace the array.
    LONG idx[SAFEARRAY::kMaxDims];
    if (args.size() > size_t(SAFEARRAY::kMaxDims)) Fail(9);
    for (size_t i = 0; i < args.size(); ++i)
        idx[i] = ToLong(Eval(*args[i]));
    VARIANT& arr = const_cast<VARIANT&>(Deref(arrIn));
    if (!(arr.vt & VT_ARRAY)) Fail(13);
    SAFEARRAY* psa = (arr.vt & VT_BYREF) ? (arr.pparray ? *arr.pparray : nullptr) : arr.parray;
    if (!psa) Fail(9);
    if (args.size() != psa->cDims) Fail(9);
    void* p = nullptr;
    // A copy of an array shares its elements until one of them is changed: a write gives this
    // array elements of its own first, a read leaves them shared.
    HRESULT hr = E_FAIL;
    if (forWrite) {
        hr = SafeArrayPtrOfIndex(psa, idx, &p);
    } else {
        const void* c = nullptr;
        hr = qor::com::SafeArrayPtrOfIndexToRead(psa, idx, &c);
        p = const_cast<void*>(c);
    }
    if (hr == E_OUTOFMEMORY) Fail(7);
    if (FAILED(hr) || !p) Fail(9);
    if (psa->vt == VT_VARIANT) return static_cast<VARIANT*>(p);
    // A typed array (from an object): read through a converted copy; writes convert back.
    VariantInit(&scratch);
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VARTYPE(VT_BYREF | psa->vt);
    ref.byref = p;
    scratch = Plain(ref);
    if (forWrite) Fail(13); // the script does not write into an object's typed array
    return &scratch;
}

Var Interpreter::Index(const VARIANT& arr, const std::vector<ExprPtr>& args) {
    Var scratch;
    Var copy; // Index reads only; ElementPtr needs a mutable reference
    VARIANT* el = ElementPtr(const_cast<VARIANT&>(arr), args, false, scratch);
    Var out;
    // A real copy, so the value stays what it was when the element is changed later.
    const HRESULT hr = VariantCopy(&out, el);
    if (hr == E_OUTOFMEMORY) Fail(7);
    if (FAILED(hr)) Fail(13, "Type mismatch: the element is a broken array");
    return out;
}

// ---------------------------------------------------------------------------------------------
// Classes of the script

namespace {
// {8D2F6B14-3C5A-4E0B-A7D9-61F0C2E4B5A3}: asks an IDispatch whether it is a script instance.
const IID IID_ClassObject = {0x8d2f6b14, 0x3c5a, 0x4e0b, {0xa7, 0xd9, 0x61, 0xf0, 0xc2, 0xe4, 0xb5, 0xa3}};
// Splits the id range in two: field 0 is 1 and member 2 is 0x10002. Fields start at 1 because 0 is
// DISPID_VALUE, the default member.
constexpr DISPID kFieldBase = 1, kMemberBase = 0x10000;

} // namespace

// alive is shared with the interpreter. The host may keep an instance beyond the interpreter's
// life, and the flag is what tells it that in must not be used any more.
ClassObject::ClassObject(Interpreter& interp, const ClassDef& d, std::shared_ptr<bool> a)
    : NativeObject(nullptr, 0), def(d), in(interp), alive(std::move(a)) {}

HRESULT ClassObject::QueryInterface(REFIID iid, void** ppv) {
    if (ppv && iid == IID_ClassObject) {
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    return NativeObject::QueryInterface(iid, ppv);
}

// Runs Class_Terminate once, when the last reference goes. An instance whose fields could not be
// set up is not initialized yet and skips it.
void ClassObject::LastRelease() {
    if (*alive && initialized) {
        // CallBound takes and drops a reference during Class_Terminate. From 1 the count goes to 2
        // and back, where from 0 it would reach zero a second time.
        refs_ = 1; // Class_Terminate may hand Me around; the instance goes after it all the same
        initialized = false;
        in.Terminate(*this);
    }
}

// Returns a borrowed pointer: the reference gained from QueryInterface is dropped at once, so the
// caller's own reference to p must keep the object alive.
ClassObject* ClassObject::From(IUnknown* p) {
    if (!p) return nullptr;
    void* out = nullptr;
    if (FAILED(p->QueryInterface(IID_ClassObject, &out)) || !out) return nullptr;
    // Goes back through IDispatch, the type QueryInterface stored in the void pointer; a direct
    // cast could give a wrong address.
    auto* c = static_cast<ClassObject*>(static_cast<IDispatch*>(out));
    c->Release();
    return c;
}

// Answers for the first name alone. Property Get and Let of one name have different indices and
// the last one wins, which does no harm: Invoke turns the id back into a name and CallMember picks
// the procedure by kind.
HRESULT ClassObject::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    if (!names || !ids || count == 0) return E_INVALIDARG;
    if (!*alive) return E_UNEXPECTED;
    std::string name = qor::os::AsciiToLower(qor::com::Utf16ToUtf8(names[0]));
    ids[0] = DISPID_UNKNOWN;
    for (size_t i = 0; i < def.fields.size(); ++i)
        if (def.fields[i].isPublic && def.fields[i].name == name) ids[0] = kFieldBase + DISPID(i);
    for (size_t i = 0; i < def.members.size(); ++i)
        if (def.members[i]->isPublic && def.members[i]->name == name) ids[0] = kMemberBase + DISPID(i);
    return ids[0] == DISPID_UNKNOWN ? DISP_E_UNKNOWNNAME : S_OK;
}

// The way in for callers using COM. It turns the id into a name, puts the arguments into script
// order and hands over to CallMember. A script error, a stop or a lack of memory leaves as an
// HRESULT, with the details of a script error in excep.
HRESULT ClassObject::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                            EXCEPINFO* excep, UINT*) {
    if (!*alive) return E_UNEXPECTED;
    std::string name;
    if (id == DISPID_VALUE) {
        for (auto& m : def.members)
            if (m->isDefault) name = m->name;
        if (name.empty()) return DISP_E_MEMBERNOTFOUND;
    } else if (id >= kMemberBase && size_t(id - kMemberBase) < def.members.size()) {
        name = def.members[size_t(id - kMemberBase)]->name;
    } else if (id >= kFieldBase && size_t(id - kFieldBase) < def.fields.size()) {
        name = def.fields[size_t(id - kFieldBase)].name;
    } else {
        return DISP_E_MEMBERNOTFOUND;
    }
    try {
        std::vector<ArgBinding> args;
        Var putValue;
        const VARIANT* put = nullptr;
        UINT named = 0;
        if (params && params->cNamedArgs == 1 && params->rgdispidNamedArgs &&
            params->rgdispidNamedArgs[0] == DISPID_PROPERTYPUT && params->cArgs >= 1) {
            putValue = Plain(params->rgvarg[0]);
            put = &putValue;
            named = 1;
        }
        if (params) {
            args.resize(params->cArgs - named);
            size_t k = 0;
            // COM lists arguments last to first. With three arguments of which one is a put value,
            // i runs 2, 1 and fills args[0] and args[1].
            for (UINT i = params->cArgs; i-- > named;) {
                const VARIANT& a = params->rgvarg[i];
                if (qor::com::IsMissing(a))
                    args[k].missing = true;
                else
                    args[k].temp.v = Plain(a);
                ++k;
            }
        }
        return GiveResult(in.CallMember(*this, name, flags, args, put), result);
    } catch (const VbError& e) {
        return ToExcepInfo(e, excep);
    } catch (const StopSignal&) {
        return E_ABORT;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// Creates an instance, sets up its fields and runs Class_Initialize. v owns the object from the
// start, so an error on the way releases it.
Var Interpreter::NewInstance(const std::string& name) {
    auto it = classes_.find(name);
    if (it == classes_.end()) Fail(506, "Class not defined: '" + name + "'");
    const ClassDef& c = *it->second;
    auto* obj = new ClassObject(*this, c, alive_);
    Var v;
    v.vt = VT_DISPATCH;
    v.pdispVal = obj; // the reference of new
    for (const ClassField& f : c.fields) {
        Slot& slot = obj->fields[f.name];
        if (!f.isArray) continue;
        slot.v.vt = VT_ARRAY | VT_VARIANT;
        slot.v.parray = nullptr;
        // A field declared with empty brackets stays an array without elements until ReDim gives
        // it some.
        if (f.bounds.empty()) continue;
        SAFEARRAYBOUND b[SAFEARRAY::kMaxDims];
        EvalBounds(f.bounds, b);
        slot.v.parray = SafeArrayCreate(VT_VARIANT, UINT(f.bounds.size()), b);
        if (!slot.v.parray) Fail(7);
        slot.fixedArray = true;
    }
    // Set before Class_Initialize runs, so an instance whose Class_Initialize fails still gets its
    // Class_Terminate.
    obj->initialized = true;
    if (const Procedure* init = FindMember(c, "class_initialize", ProcKind::Get)) {
        std::vector<ArgBinding> none;
        CallBound(*init, none, obj);
    }
    return v;
}

void Interpreter::Terminate(ClassObject& obj) {
    const Procedure* term = FindMember(obj.def, "class_terminate", ProcKind::Get);
    if (!term) return;
    // An error in Class_Terminate ends only Class_Terminate; the Err of the script stays.
    int32_t n = errNumber;
    std::string d = errDescription, src = errSource;
    try {
        // Terminate runs from the release of a value, often inside a destructor, where an
        // exception that got out would end the process.
        std::vector<ArgBinding> none;
        CallBound(*term, none, &obj);
    } catch (...) {
    }
    errNumber = n;
    errDescription = std::move(d);
    errSource = std::move(src);
}

// Member access on an instance of this interpreter, without going through IDispatch. Public
// members are open to all; private ones need the current method to run on this very instance, so
// another instance of the same class is refused as well. Fields come before procedures.
Var Interpreter::MemberOfScriptObject(ClassObject& obj, const Expr& member,
                                      const std::vector<const Expr*>& args, WORD flags,
                                      const VARIANT* putValue) {
    const bool inside = Cur().me == &obj;
    const std::string& name = member.name;
    auto field = obj.fields.find(name);
    bool fieldVisible = false;
    if (field != obj.fields.end()) {
        for (const ClassField& f : obj.def.fields)
            if (f.name == name) fieldVisible = f.isPublic || inside;
    }
    std::vector<ExprPtr> owned; // args as the procedures take them (borrowed nodes, released below)
    // The nodes belong to the syntax tree. Letting go of the pointers instead of deleting them
    // keeps the tree whole, also when a call below throws.
    struct Borrow {
        std::vector<ExprPtr>& v;
        ~Borrow() {
            for (auto& p : v)
                (void)p.release();
        }
    } borrow{owned};
    for (const Expr* a : args)
        owned.emplace_back(const_cast<Expr*>(a));
    if (putValue) {
        if (fieldVisible) {
            if (!args.empty()) {
                // With arguments the put goes to an element of an array field, as in obj.list(2) =
                // v.
                if (!IsArray(field->second.v)) Fail(450);
                Var scratch;
                VARIANT* el = ElementPtr(field->second.v, owned, true, scratch);
                if (FAILED(VariantCopy(el, putValue))) Fail(7);
                return Var();
            }
            if (field->second.fixedArray) Fail(501);
            field->second.v = Var(*putValue);
            return Var();
        }
        ProcKind kind = (flags & DISPATCH_PROPERTYPUTREF) ? ProcKind::Set : ProcKind::Let;
        const Procedure* p = FindMember(obj.def, name, kind);
        // Set falls back to Property Let when the class has no Property Set.
        if (!p && kind == ProcKind::Set) p = FindMember(obj.def, name, ProcKind::Let);
        if (!p || !(p->isPublic || inside)) FailOn(438, member.display);
        std::vector<ArgBinding> bound;
        // The value put is the last parameter of the property procedure, after the indices;
        // Property Let Item(k, v) takes one argument and the value.
        if (args.size() + 1 != p->params.size()) Fail(450);
        bound.resize(p->params.size());
        for (size_t i = 0; i < args.size(); ++i)
            bound[i].temp.v = Eval(*args[i]);
        bound.back().temp.v = Var(*putValue);
        return CallBound(*p, bound, &obj);
    }
    if (fieldVisible) {
        if (args.empty()) return field->second.v;
        if (IsArray(field->second.v)) return Index(field->second.v, owned);
        Fail(13);
    }
    const Procedure* p = FindMember(obj.def, name, ProcKind::Get);
    if (!p || !(p->isPublic || inside)) FailOn(438, member.display);
    // Passes the nodes, not values, so ByRef parameters can reach the caller's variables.
    return CallProcedure(*p, owned, &obj);
}

// The counterpart of MemberOfScriptObject for calls that come in through COM, where the arguments
// are values already. A field can be read or replaced but takes no index here.
Var Interpreter::CallMember(ClassObject& obj, const std::string& name, WORD flags,
                            std::vector<ArgBinding>& args, const VARIANT* put) {
    auto field = obj.fields.find(name);
    if (field != obj.fields.end()) {
        if (put) {
            if (!args.empty() || field->second.fixedArray) Fail(450);
            field->second.v = Var(*put);
            return Var();
        }
        if (!args.empty()) Fail(450);
        return field->second.v;
    }
    const Procedure* p;
    if (put) {
        ProcKind kind = (flags & DISPATCH_PROPERTYPUTREF) ? ProcKind::Set : ProcKind::Let;
        p = FindMember(obj.def, name, kind);
        if (!p && kind == ProcKind::Set) p = FindMember(obj.def, name, ProcKind::Let);
        if (!p) Fail(438);
        args.emplace_back();
        // Appended last, the place where a property procedure expects the new value; CallBound
        // then checks the total count.
        args.back().temp.v = Var(*put);
    } else {
        p = FindMember(obj.def, name, ProcKind::Get);
        if (!p) Fail(438);
    }
    return CallBound(*p, args, &obj);
}

// ---------------------------------------------------------------------------------------------
// Execute, ExecuteGlobal, Eval, GetRef

namespace {
// Execute and Eval inside texts run by Execute and Eval: at most 64 deep (28 beyond).
struct TextDepth {
    explicit TextDepth(int& d) : depth(d) {
        if (++depth > 64) {
            // The destructor does not run when a constructor throws, so the count is put back by
            // hand.
            --depth;
            Fail(28);
        }
    }
    ~TextDepth() { --depth; }
    int& depth;
};
} // namespace

// Runs a text as statements. Execute uses the current frame, so its Dim makes locals of the
// calling procedure; ExecuteGlobal gets a frame of its own that resolves names at global scope.
// The caller's On Error setting is copied into that frame, and a change made there ends with it.
void Interpreter::ExecuteText(const std::string& text, bool global) {
    TextDepth depth(ownDepth_);
    std::unique_ptr<Program> prog;
    try {
        prog = Parse(text);
    } catch (VbError& e) {
        e.line = -1; // reported at the statement that ran the text
        throw;
    }
    // Done before the body runs, so the text can call procedures it defines further down. They
    // stay defined afterwards.
    DefineProgram(*prog);
    // procs_ and classes_ now point into this tree, so it moves to more_. A text with statements
    // alone leaves nothing behind and is freed.
    const bool keep = !prog->procedures.empty() || !prog->classes.empty();
    try {
        if (global) {
            Frame f;
            f.globalScope = true;
            f.resumeNext = Cur().resumeNext;
            frames_.push_back(std::move(f));
            FrameGuard guard{frames_};
            ExecBlock(prog->body);
        } else {
            ExecBlock(prog->body);
        }
    } catch (VbError& e) {
        e.line = -1;
        if (keep) more_.push_back(std::move(prog));
        throw;
    }
    if (keep) more_.push_back(std::move(prog));
}

// Evaluates a text as one expression in the current frame, so it sees the locals of the procedure
// that asked for it.
Var Interpreter::EvalText(const std::string& text) {
    TextDepth depth(ownDepth_);
    ExprPtr e;
    try {
        auto prog = ParseExpression(text, e);
        return Eval(*e);
    } catch (VbError& err) {
        err.line = -1;
        throw;
    }
}

namespace {
// GetRef's object: calling it (its default member) calls the procedure.
class ProcRef final : public NativeObject {
public:
    ProcRef(Interpreter& in, const Procedure& p, std::shared_ptr<bool> alive)
        : NativeObject(nullptr, 0), in_(in), proc_(p), alive_(std::move(alive)) {}
    Var Call(DISPID id, WORD, std::vector<Var>& args, const VARIANT* put) override {
        // Tested before in_ is touched, since the host may hold this object longer than the
        // interpreter lives.
        if (!*alive_) Fail(int32_t(E_UNEXPECTED), "Automation error");
        if (id != DISPID_VALUE || put) Fail(438);
        std::vector<ArgBinding> bound(args.size());
        for (size_t i = 0; i < args.size(); ++i) {
            if (qor::com::IsMissing(args[i]))
                bound[i].missing = true;
            else
                bound[i].temp.v = std::move(args[i]);
        }
        // No instance is passed: GetRef searches the script's own procedures and not class
        // members.
        return in_.CallBound(proc_, bound, nullptr);
    }

private:
    Interpreter& in_;
    const Procedure& proc_;
    std::shared_ptr<bool> alive_;
};
} // namespace

// The object stays bound to the definition found now; a later redefinition of the name by Execute
// does not change it. An unknown name is error 5.
Var Interpreter::GetRef(const std::string& name) {
    auto it = procs_.find(qor::os::AsciiToLower(name));
    if (it == procs_.end()) Fail(5);
    Var v;
    v.vt = VT_DISPATCH;
    v.pdispVal = new ProcRef(*this, *it->second, alive_);
    return v;
}

// ---------------------------------------------------------------------------------------------
// Random numbers (the language's own generator: a 24-bit linear congruence).

double Interpreter::NextRandom(double arg) {
    if (arg < 0) {
        uint32_t bits;
        float f = float(arg);
        std::memcpy(&bits, &f, 4);
        // For -1 the bits are 0xBF800000 and the state becomes 0x8000BF; the step below turns it
        // into 3758214, and 3758214 / 16777216 is about 0.224007.
        rndState_ = (bits + (bits >> 24)) & 0xFFFFFFu;
    } else if (arg == 0) {
        return lastRnd_;
    }
    rndState_ = (rndState_ * 0x43FD43FDu + 0xC39EC3u) & 0xFFFFFFu;
    lastRnd_ = double(rndState_) / 16777216.0;
    return lastRnd_;
}

// Folds the upper half of the seed's bits into the middle 16 bits of the state: 1.0 has 0x3FF00000
// there and puts 0x3FF000 in place. The low byte of the state is kept, so the same seed gives the
// same numbers only from the same earlier state, for example right after a call with a negative
// argument.
void Interpreter::Randomize(double seed) {
    uint64_t bits;
    std::memcpy(&bits, &seed, 8);
    uint32_t x = uint32_t(bits >> 32);
    x = ((x & 0xFFFF) ^ (x >> 16)) << 8;
    rndState_ = (rndState_ & 0xFF0000FFu) | (x & 0xFFFF00u);
    rndState_ &= 0xFFFFFFu;
}

} // namespace qor::script::vb
