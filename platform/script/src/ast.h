// The syntax tree of a VBScript text (internal to the interpreter).
#pragma once

#include <qor/com/variant.h>

#include <memory>
#include <string>
#include <vector>

namespace qor::script::vb {

// A run-time or compilation error inside the interpreter; caught before it leaves the engine.
struct VbError {
    int code;
    std::string description;
    std::string source; // empty: the engine's own ("VBScript runtime error")
    int line = -1;      // -1: the current statement's
    int column = 0;
};

struct Pos {
    int line = 0; // 0-based
    int column = 0;
};

enum class ExprKind { Literal, Ident, Call, Member, Unary, Binary, Paren, Missing, New, WithRef };

enum class Op {
    Neg,
    Not,
    Pow,
    Mul,
    Div,
    IDiv,
    Mod,
    Add,
    Sub,
    Cat,
    Eq,
    Ne,
    Lt,
    Gt,
    Le,
    Ge,
    Is,
    And,
    Or,
    Xor,
    Eqv,
    Imp
};

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

struct Expr {
    ExprKind kind;
    Pos pos;
    std::string name; // Ident, Member: ASCII lower case; raw in `display`
    std::string display;
    Op op = Op::Add;
    ExprPtr a, b;              // Unary: a; Binary: a, b; Member: a (object); Call: a (target); Paren: a
    std::vector<ExprPtr> args; // Call
    CComVariant value;         // Literal
    int withIndex = 0;         // WithRef: the enclosing With block (0 = outermost in its procedure)
    // Member on a named object: the DISPID found on the first call (named objects live as
    // long as the run).
    mutable void* cachedObject = nullptr;
    mutable int32_t cachedDispid = 0;
    // Ident: the variable found in the frame `cachedFrame` while no name was declared since
    // (`cachedEpoch`): found again without a look-up.
    mutable void* cachedSlot = nullptr;
    mutable uint64_t cachedFrame = 0;
    mutable uint64_t cachedEpoch = 0;

    Expr() = default;
    Expr(const Expr&) = delete;
    Expr& operator=(const Expr&) = delete;
    // A long chain (operators, members, calls: each link holds the next in `a`) is let go link
    // by link, not by recursion.
    ~Expr() {
        while (a && a->a) {
            ExprPtr next = std::move(a->a);
            a = std::move(next);
        }
    }
};

enum class StmtKind {
    Dim,
    ReDim,
    Const,
    Assign,
    Set,
    Call,
    If,
    For,
    ForEach,
    Do,
    While,
    Select,
    Exit,
    OnError,
    Erase,
    OptionExplicit,
    Randomize,
    With,
    Nop
};

struct Stmt;
using StmtPtr = std::unique_ptr<Stmt>;
using Block = std::vector<StmtPtr>;

struct DimItem {
    std::string name;
    std::string display;
    bool isArray = false;
    std::vector<ExprPtr> bounds; // empty with isArray: a dynamic array "a()"
};

struct CaseClause {
    std::vector<ExprPtr> values; // empty: Case Else
    Block body;
};

enum class LoopTest { None, While, Until };
enum class ExitKind { Do, For, Sub, Function, Property };

struct Stmt {
    StmtKind kind;
    Pos pos;
    std::vector<DimItem> dims;  // Dim, ReDim
    bool preserve = false;      // ReDim Preserve
    ExprPtr target;             // Assign/Set target, Call expression, For/ForEach variable, Select subject
    ExprPtr value;              // Assign/Set value, For from, ForEach collection, Do/While condition
    ExprPtr to, step;           // For
    std::vector<ExprPtr> conds; // If/ElseIf conditions
    std::vector<Block> blocks;  // If: one per condition, plus a last one for Else when hasElse
    bool hasElse = false;
    Block body; // loops
    LoopTest preTest = LoopTest::None, postTest = LoopTest::None;
    std::vector<CaseClause> cases;
    ExitKind exit = ExitKind::Do;
    bool resumeNext = false; // OnError
    std::string name;        // Const name, Erase name
};

struct Param {
    std::string name;
    bool byRef = true;
};

enum class ProcKind { Sub, Function, Get, Let, Set };

struct Procedure {
    std::string name; // lower case
    std::string display;
    bool isFunction = false; // Function and Property Get: the name holds the result
    ProcKind kind = ProcKind::Sub;
    bool isPublic = true;
    bool isDefault = false;
    bool inClass = false; // a member of a class: runs with the instance as Me
    std::vector<Param> params;
    Block body;
    Pos pos;
};

struct ClassField {
    std::string name; // lower case
    std::string display;
    bool isPublic = true;
    bool isArray = false;
    std::vector<ExprPtr> bounds;
};

struct ClassDef {
    std::string name; // lower case
    std::string display;
    std::vector<ClassField> fields;
    std::vector<std::unique_ptr<Procedure>> members;
    Pos pos;
};

struct Program {
    Block body;
    std::vector<std::unique_ptr<Procedure>> procedures;
    std::vector<std::unique_ptr<ClassDef>> classes;
    bool optionExplicit = false;
    std::vector<std::string> lines; // the source lines, for error messages
};

// Parses the text; throws VbError (source "VBScript compilation error") with line and column.
std::unique_ptr<Program> Parse(std::string_view text);
// One expression (Eval); throws VbError as Parse does.
std::unique_ptr<Program> ParseExpression(std::string_view text, ExprPtr& out);

} // namespace qor::script::vb
