/*
 * Turns the text of a formula into small register programs that compute its value and its partial
 * derivative for each listed variable. Formula::compile drives the path: a recursive descent
 * parser builds nodes in one table, diff adds derivative nodes to that same table, and
 * compileRoots flattens the nodes reachable from chosen roots into instructions. Afterwards run
 * executes a program for one set of variable values, and runBatch for many values of one variable.
 * Because equal nodes are stored once, a value and its derivatives share their common
 * subexpressions. A formula has to compile successfully before it yields numbers, and each compile
 * starts from a fresh state, so settings such as the abscissa range must be given again after it.
 */
#include "qor/data/parser.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <stdexcept>
#include <unordered_map>

#include "qor/data/table.h" // parseNumber, formatNumber, equalsNoCase
#include "qor/os/text.h"

namespace qor::data {

namespace {

// The eight operations from Lt to Or must stay consecutive and in this order, because toText turns
// their distance from Lt into an index in its table of symbols. A new operation needs cases in run
// and diff: diff's default branch would give it a zero derivative.
enum class Op : std::uint8_t {
    Const,
    Var,
    Add,
    Sub,
    Mul,
    Div,
    Pow,
    Neg,
    Lt,
    Le,
    Gt,
    Ge,
    Eq,
    Ne,
    And,
    Or,
    Not,
    Select,
    Sin,
    Cos,
    Tan,
    Asin,
    Acos,
    Atan,
    Sinh,
    Cosh,
    Tanh,
    Exp,
    Log,
    Log10,
    Sqrt,
    Abs,
    Sign,
    Floor,
    Ceil,
    Round,
    Atan2,
    Min,
    Max,
    Mod,
    Hypot,
    Sq,
};

// One expression node. Operands are indices into Impl::nodes, with -1 for an absent operand. The
// value is compared by its bytes, so a NaN constant equals itself and can be found again in the
// intern map, while 0.0 and -0.0 remain two different constants.
struct Node {
    Op op = Op::Const;
    int a = -1, b = -1, c = -1;
    double value = 0.0; // Const
    int var = -1;       // Var (index into the variable table, hidden ones after the listed)
    bool operator==(const Node& o) const {
        return op == o.op && a == o.a && b == o.b && c == o.c && var == o.var &&
               std::memcmp(&value, &o.value, sizeof value) == 0;
    }
};

// Hashes the bit pattern of the value, in agreement with the bytewise comparison in Node. Hashing
// and equality must change together, or intern would store the same node twice.
struct NodeHash {
    std::size_t operator()(const Node& n) const {
        std::uint64_t bits;
        std::memcpy(&bits, &n.value, 8);
        std::size_t h = static_cast<std::size_t>(n.op);
        auto mix = [&](std::uint64_t v) {
            h ^= std::hash<std::uint64_t>()(v) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
        };
        // The offset of one turns the "absent" index -1 into 0 before the cast to unsigned.
        mix(static_cast<std::uint64_t>(n.a + 1));
        mix(static_cast<std::uint64_t>(n.b + 1));
        mix(static_cast<std::uint64_t>(n.c + 1));
        mix(static_cast<std::uint64_t>(n.var + 1));
        mix(bits);
        return h;
    }
};

// The args count is what call checks before it builds a node, so it must match the number of
// operands that run reads for the operation.
struct FunctionInfo {
    const char* name;
    Op op;
    int args;
};
// Names are matched after lower-casing, so entries must be lower case. Where two names share an
// operation, as log and ln do, toText prints the one that stands first.
constexpr FunctionInfo kFunctions[] = {
    {"sin", Op::Sin, 1},     {"cos", Op::Cos, 1},     {"tan", Op::Tan, 1},     {"asin", Op::Asin, 1},
    {"acos", Op::Acos, 1},   {"atan", Op::Atan, 1},   {"sinh", Op::Sinh, 1},   {"cosh", Op::Cosh, 1},
    {"tanh", Op::Tanh, 1},   {"exp", Op::Exp, 1},     {"log", Op::Log, 1},     {"ln", Op::Log, 1},
    {"log10", Op::Log10, 1}, {"sqrt", Op::Sqrt, 1},   {"abs", Op::Abs, 1},     {"sign", Op::Sign, 1},
    {"floor", Op::Floor, 1}, {"ceil", Op::Ceil, 1},   {"round", Op::Round, 1}, {"sqr", Op::Sq, 1},
    {"atan2", Op::Atan2, 2}, {"min", Op::Min, 2},     {"max", Op::Max, 2},     {"pow", Op::Pow, 2},
    {"mod", Op::Mod, 2},     {"hypot", Op::Hypot, 2}, {"if", Op::Select, 3},
};

constexpr double kFourLn2 = 2.772588722239781; // 4 ln 2: Gaussian of unit full width at half height

// The destination register d and the operand registers a, b, c. Sixteen bits are enough because
// compileRoots rejects a program that would need more than 65535 registers.
struct Instruction {
    Op op;
    std::uint16_t d, a, b, c;
};

// A straight-line program without jumps: code is in an order where operands are computed before
// their users. run and runBatch take only the size of registers and load the actual values through
// constants and varRegister, which leaves the program unchanged by an evaluation.
struct Program {
    std::vector<Instruction> code;
    std::vector<double> registers;                           // template: constants in place, the rest 0
    std::vector<std::pair<std::uint16_t, double>> constants; // registers holding constants
    std::vector<std::uint16_t> varRegister;                  // register of each variable (listed and hidden)
    std::vector<std::uint16_t> outputs;
};

// Executes a program once. The first `listed` variables come from vars, the later ones from
// hidden. The result is the first output; when outs is not null it receives all outputs, in the
// order in which the roots were given to compileRoots.
inline double run(const Program& p, const double* vars, std::size_t listed, const double* hidden,
                  double* outs) {
    // Programs of up to 96 registers run without a heap allocation, which matters because this is
    // called once per evaluated point.
    constexpr std::size_t kStack = 96;
    double stackRegs[kStack];
    std::vector<double> heapRegs;
    double* r = stackRegs;
    if (p.registers.size() > kStack) {
        heapRegs.resize(p.registers.size());
        r = heapRegs.data();
    }
    // Temporaries are written before they are read: only constants and variables are loaded.
    for (const auto& [reg, v] : p.constants)
        r[reg] = v;
    // Variable i goes to the register the compiler chose for it. With two listed variables, i = 2
    // and i = 3 read hidden[0] and hidden[1]. Variables the program does not use share one spare
    // register, so these writes disturb nothing.
    for (std::size_t i = 0; i < p.varRegister.size(); ++i)
        r[p.varRegister[i]] = i < listed ? vars[i] : hidden[i - listed];
    for (const Instruction& in : p.code) {
        // The first operand is copied before d is bound, and operands that an operation lacks
        // carry register 0, so this read stays within the register array.
        const double x = r[in.a];
        double& d = r[in.d];
        switch (in.op) {
        case Op::Add:
            d = x + r[in.b];
            break;
        case Op::Sub:
            d = x - r[in.b];
            break;
        case Op::Mul:
            d = x * r[in.b];
            break;
        case Op::Div:
            d = x / r[in.b];
            break;
        case Op::Pow:
            d = std::pow(x, r[in.b]);
            break;
        case Op::Neg:
            d = -x;
            break;
        case Op::Sq:
            d = x * x;
            break;
        case Op::Lt:
            d = x < r[in.b] ? 1.0 : 0.0;
            break;
        case Op::Le:
            d = x <= r[in.b] ? 1.0 : 0.0;
            break;
        case Op::Gt:
            d = x > r[in.b] ? 1.0 : 0.0;
            break;
        case Op::Ge:
            d = x >= r[in.b] ? 1.0 : 0.0;
            break;
        case Op::Eq:
            d = x == r[in.b] ? 1.0 : 0.0;
            break;
        case Op::Ne:
            d = x != r[in.b] ? 1.0 : 0.0;
            break;
        case Op::And:
            d = (x != 0.0 && r[in.b] != 0.0) ? 1.0 : 0.0;
            break;
        case Op::Or:
            d = (x != 0.0 || r[in.b] != 0.0) ? 1.0 : 0.0;
            break;
        case Op::Not:
            d = x == 0.0 ? 1.0 : 0.0;
            break;
        // Both branches were already computed by earlier instructions; this only picks one. A NaN
        // condition is unequal to zero and therefore selects b.
        case Op::Select:
            d = x != 0.0 ? r[in.b] : r[in.c];
            break;
        case Op::Sin:
            d = std::sin(x);
            break;
        case Op::Cos:
            d = std::cos(x);
            break;
        case Op::Tan:
            d = std::tan(x);
            break;
        case Op::Asin:
            d = std::asin(x);
            break;
        case Op::Acos:
            d = std::acos(x);
            break;
        case Op::Atan:
            d = std::atan(x);
            break;
        case Op::Sinh:
            d = std::sinh(x);
            break;
        case Op::Cosh:
            d = std::cosh(x);
            break;
        case Op::Tanh:
            d = std::tanh(x);
            break;
        case Op::Exp:
            d = std::exp(x);
            break;
        case Op::Log:
            d = std::log(x);
            break;
        case Op::Log10:
            d = std::log10(x);
            break;
        case Op::Sqrt:
            d = std::sqrt(x);
            break;
        case Op::Abs:
            d = std::fabs(x);
            break;
        case Op::Sign:
            // Zero gives 0, and so does NaN, since both comparisons fail for it.
            d = x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0);
            break;
        case Op::Floor:
            d = std::floor(x);
            break;
        case Op::Ceil:
            d = std::ceil(x);
            break;
        case Op::Round:
            d = std::round(x);
            break;
        case Op::Atan2:
            d = std::atan2(x, r[in.b]);
            break;
        case Op::Min:
            // fmin and fmax return the other operand when one of them is NaN, unlike a plain
            // comparison.
            d = std::fmin(x, r[in.b]);
            break;
        case Op::Max:
            d = std::fmax(x, r[in.b]);
            break;
        case Op::Mod:
            d = std::fmod(x, r[in.b]);
            break;
        case Op::Hypot:
            d = std::hypot(x, r[in.b]);
            break;
        // Constants and variables are loaded before the loop and compileRoots emits no instruction
        // for them; the cases keep the switch complete.
        case Op::Const:
        case Op::Var:
            break;
        }
    }
    if (outs)
        for (std::size_t i = 0; i < p.outputs.size(); ++i)
            outs[i] = r[p.outputs[i]];
    return p.outputs.empty() ? 0.0 : r[p.outputs[0]];
}

// Evaluates a program for `n` values of one variable (`sweep`), the other variables fixed.
// Registers are rows of kLanes values, so each instruction runs over a whole row.
constexpr std::size_t kLanes = 64;

// The variable in slot `sweep` takes its values from xs, and vars[sweep] is not read. A sweep that
// matches no slot, such as -1, leaves every variable fixed, so all n results are equal. Only the
// first output of the program is delivered.
void runBatch(const Program& p, const double* vars, std::size_t listed, const double* hidden, int sweep,
              const double* xs, std::size_t n, double* out) {
    // Register r occupies the 64 values from R + r * 64. The rows are allocated once and reused
    // for each block.
    std::vector<double> rows(p.registers.size() * kLanes);
    double* R = rows.data();
    for (std::size_t start = 0; start < n; start += kLanes) {
        // The last block may be shorter: n = 150 gives blocks of 64, 64 and 22 values.
        const std::size_t m = std::min(kLanes, n - start);
        for (const auto& [reg, v] : p.constants)
            std::fill_n(R + reg * kLanes, m, v);
        for (std::size_t i = 0; i < p.varRegister.size(); ++i) {
            double* row = R + p.varRegister[i] * kLanes;
            if (static_cast<int>(i) == sweep)
                std::copy_n(xs + start, m, row);
            else
                std::fill_n(row, m, i < listed ? vars[i] : hidden[i - listed]);
        }
        for (const Instruction& in : p.code) {
            double* d = R + in.d * kLanes;
            const double* a = R + in.a * kLanes;
            const double* b = R + in.b * kLanes;
            const double* c = R + in.c * kLanes;
            switch (in.op) {
            case Op::Add:
                for (std::size_t k = 0; k < m; ++k)
                    d[k] = a[k] + b[k];
                break;
            case Op::Sub:
                for (std::size_t k = 0; k < m; ++k)
                    d[k] = a[k] - b[k];
                break;
            case Op::Mul:
                for (std::size_t k = 0; k < m; ++k)
                    d[k] = a[k] * b[k];
                break;
            case Op::Div:
                for (std::size_t k = 0; k < m; ++k)
                    d[k] = a[k] / b[k];
                break;
            case Op::Neg:
                for (std::size_t k = 0; k < m; ++k)
                    d[k] = -a[k];
                break;
            case Op::Sq:
                for (std::size_t k = 0; k < m; ++k)
                    d[k] = a[k] * a[k];
                break;
            case Op::Exp:
                for (std::size_t k = 0; k < m; ++k)
                    d[k] = std::exp(a[k]);
                break;
            default: {
                // The rarer operations go through the scalar interpreter, lane by lane.
                Program one;
                // A four-register program: operands in 0 to 2, result in 3. Going through run
                // keeps the meaning of these operations in one place. All three operands are
                // loaded even if the operation uses fewer; absent ones point at row 0, which
                // exists and is initialised.
                one.registers = {0, 0, 0, 0};
                one.code.push_back({in.op, 3, 0, 1, 2});
                one.outputs = {3};
                for (std::size_t k = 0; k < m; ++k) {
                    one.constants = {{0, a[k]}, {1, b[k]}, {2, c[k]}};
                    d[k] = run(one, nullptr, 0, nullptr, nullptr);
                }
                break;
            }
            }
        }
        if (p.outputs.empty())
            std::fill_n(out + start, m, 0.0);
        else
            std::copy_n(R + p.outputs[0] * kLanes, m, out + start);
    }
}

// Limits that keep compilation within a small, fixed amount of stack: the text length, the
// nesting of parentheses, signs, powers and conditions, and the depth of the expression tree
// (a long chain such as "x+x+...+1" nests one node per term).
constexpr std::size_t kMaxFormulaLength = 16384;
constexpr int kMaxNesting = 100;
constexpr int kMaxTreeDepth = 1000;

// Carries the message and the character offset that compile hands to its caller. It is thrown from
// deep inside the parser and caught in compile.
struct ParseError : std::runtime_error {
    int pos;
    ParseError(const std::string& m, int p) : std::runtime_error(m), pos(p) {}
};

std::string lower(std::string_view s) {
    return os::AsciiToLower(s);
}

} // namespace

// The whole state of one formula: the node table with its intern map, the variable slots, the root
// nodes and the compiled programs. Nodes are only appended, so an index stays valid while the
// table grows, but a reference to a node does not.
struct Formula::Impl {
    std::string text;
    std::vector<Node> nodes;
    std::unordered_map<Node, int, NodeHash> interned;
    std::vector<std::string> variables;            // listed names
    std::vector<std::string> hiddenNames;          // "$x0", "$x1" (Polyl normalisation)
    // Keys are lower case, so X and x are the same variable; the variables list keeps the spelling
    // met first.
    std::unordered_map<std::string, int> varIndex; // lower-case name -> var slot (listed or hidden)
    int root = -1;
    // One root per listed variable, in the order of variables. derivativeText prints from these
    // nodes, and derivs holds the programs compiled from them.
    std::vector<int> derivRoots;
    Program value;
    std::vector<Program> derivs;
    Program all; // value + gradient
    // Values of $x0 and $x1, in the order of hiddenNames. The defaults make the normalised
    // abscissa (x - 0) / (1 - 0) equal to x itself.
    double hidden[2] = {0.0, 1.0};

    // ---- node construction with simplification -----------------------------------------
    int intern(const Node& n) {
        // Returns the index of an equal node if there is one, else appends. Operands must exist
        // before the node that uses them, so a child's index is smaller than its parent's;
        // treeDepth relies on this.
        auto it = interned.find(n);
        if (it != interned.end()) return it->second;
        nodes.push_back(n);
        const int id = static_cast<int>(nodes.size()) - 1;
        interned.emplace(n, id);
        return id;
    }
    // Compares numerically, so -0.0 matches 0 here although it is interned as a constant of its
    // own.
    bool isConst(int i, double v) const {
        return nodes[static_cast<std::size_t>(i)].op == Op::Const &&
               nodes[static_cast<std::size_t>(i)].value == v;
    }
    bool isConst(int i) const { return nodes[static_cast<std::size_t>(i)].op == Op::Const; }
    double cval(int i) const { return nodes[static_cast<std::size_t>(i)].value; }

    int constant(double v) {
        Node n;
        n.op = Op::Const;
        n.value = v;
        return intern(n);
    }
    int variable(const std::string& name, bool hiddenVar = false) {
        const std::string key = lower(name);
        auto it = varIndex.find(key);
        int slot;
        if (it != varIndex.end()) {
            slot = it->second;
        } else if (hiddenVar) {
            // Hidden slots start at 1000 because the number of listed variables is not known until
            // parsing ends. compileRoots later places them behind the listed ones: with two listed
            // variables, slot 1001 becomes index 3.
            slot = 1000 + static_cast<int>(hiddenNames.size());
            hiddenNames.push_back(name);
            varIndex.emplace(key, slot);
        } else {
            slot = static_cast<int>(variables.size());
            variables.push_back(name);
            varIndex.emplace(key, slot);
        }
        Node n;
        n.op = Op::Var;
        n.var = slot;
        return intern(n);
    }

    // Builds an operation node, or returns a simpler equivalent one, so the result need not have
    // the operation that was asked for. Parser and diff both go through here, which keeps
    // derivatives short: the factors 0 and 1 that the chain rule produces disappear at once.
    int make(Op op, int a, int b = -1, int c = -1) {
        // constant folding
        bool allConst = isConst(a) && (b < 0 || isConst(b)) && (c < 0 || isConst(c));
        // Folding uses the same interpreter as evaluation, so a folded constant is what run would
        // have computed: 2*3 becomes the constant 6. Absent operands enter as 0. The later rules
        // may therefore assume that at least one operand is not constant.
        if (allConst) {
            Program p;
            Node tmp;
            tmp.op = op;
            tmp.a = a;
            tmp.b = b;
            tmp.c = c;
            const double va = cval(a), vb = b >= 0 ? cval(b) : 0.0, vc = c >= 0 ? cval(c) : 0.0;
            p.registers = {va, vb, vc, 0.0};
            p.constants = {{0, va}, {1, vb}, {2, vc}};
            p.code.push_back({op, 3, 0, 1, 2});
            p.outputs = {3};
            return constant(run(p, nullptr, 0, nullptr, nullptr));
        }
        switch (op) {
        case Op::Add:
            if (isConst(a, 0)) return b;
            if (isConst(b, 0)) return a;
            if (a > b) std::swap(a, b); // canonical order shares a+b and b+a
            break;
        case Op::Sub:
            if (isConst(b, 0)) return a;
            if (isConst(a, 0)) return make(Op::Neg, b);
            // Interning makes this index comparison a test for equal subexpressions, so
            // (x+1)-(x+1) is recognised too.
            if (a == b) return constant(0);
            break;
        case Op::Mul:
            if (isConst(a, 0) || isConst(b, 0)) return constant(0);
            if (isConst(a, 1)) return b;
            if (isConst(b, 1)) return a;
            if (isConst(a, -1)) return make(Op::Neg, b);
            if (isConst(b, -1)) return make(Op::Neg, a);
            // Repeated factors become a square, which needs one register read and has a simpler
            // derivative than a general product.
            if (a == b) return make(Op::Sq, a);
            if (a > b) std::swap(a, b);
            break;
        case Op::Div:
            if (isConst(a, 0)) return constant(0);
            if (isConst(b, 1)) return a;
            // Division by a constant becomes multiplication by its reciprocal: x/4 turns into
            // x*0.25. The product passes through make again, so x/-1 ends as a negation. For
            // divisors without an exact reciprocal, such as 3, the last bit may differ from a true
            // division.
            if (isConst(b)) return make(Op::Mul, a, constant(1.0 / cval(b)));
            break;
        case Op::Neg:
            if (nodes[static_cast<std::size_t>(a)].op == Op::Neg) return nodes[static_cast<std::size_t>(a)].a;
            break;
        case Op::Pow:
            // Common exponents are replaced by cheaper operations, so x^2 becomes a square, x^0.5
            // a square root and x^-1 a division. diff then meets those nodes instead of Pow and
            // applies their simpler rules.
            if (isConst(b, 0)) return constant(1);
            if (isConst(b, 1)) return a;
            if (isConst(b, 2)) return make(Op::Sq, a);
            if (isConst(b, 0.5)) return make(Op::Sqrt, a);
            if (isConst(b, -1)) return make(Op::Div, constant(1), a);
            break;
        case Op::Select:
            if (b == c) return b;
            break;
        default:
            break;
        }
        Node n;
        n.op = op;
        n.a = a;
        n.b = b;
        n.c = c;
        return intern(n);
    }

    // ---- parsing ---------------------------------------------------------------------------
    std::string_view src;
    // Read position in src. Error messages report it, so code that wants to point at the start of
    // a word sets it back before calling fail.
    std::size_t pos = 0;
    int nesting = 0;

    // Counts one level of recursion of the parser while it lives.
    struct Nest {
        Impl& impl;
        explicit Nest(Impl& i) : impl(i) {
            if (++impl.nesting > kMaxNesting) {
                // A constructor that throws gets no destructor call, so the count has to be taken
                // back here. The outermost expression already counts as one level, so 99 nested
                // parentheses pass and the hundredth fails.
                --impl.nesting;
                impl.fail("formula nested too deeply (more than " + std::to_string(kMaxNesting) + " levels)");
            }
        }
        ~Nest() { --impl.nesting; }
        Nest(const Nest&) = delete;
        Nest& operator=(const Nest&) = delete;
    };

    // The depth of the tree under `root`, computed without recursion: children always have
    // smaller node numbers than their parents.
    int treeDepth(int root) const {
        // Nodes are visited in index order, so the depth of each child is final when its parent
        // asks for it. For x+1 the two leaves get 1 and the sum gets 2. Nodes below root that do
        // not belong to its tree are computed as well but do not affect the result.
        std::vector<int> depth(static_cast<std::size_t>(root) + 1, 1);
        for (int n = 0; n <= root; ++n) {
            const Node& node = nodes[static_cast<std::size_t>(n)];
            int d = 1;
            for (int child : {node.a, node.b, node.c})
                if (child >= 0 && child < n) d = std::max(d, depth[static_cast<std::size_t>(child)] + 1);
            depth[static_cast<std::size_t>(n)] = d;
        }
        return depth[static_cast<std::size_t>(root)];
    }

    [[noreturn]] void fail(const std::string& m) { throw ParseError(m, static_cast<int>(pos)); }
    void skipSpace() {
        while (pos < src.size() &&
               (src[pos] == ' ' || src[pos] == '\t' || src[pos] == '\r' || src[pos] == '\n'))
            ++pos;
    }
    // Skips blanks, then consumes the token if it comes next. The match is a plain prefix test, so
    // where one operator begins with another the longer one has to be tried first.
    bool accept(std::string_view tok) {
        skipSpace();
        if (src.substr(pos, tok.size()) == tok) {
            pos += tok.size();
            return true;
        }
        return false;
    }
    void expect(char c) {
        skipSpace();
        if (pos >= src.size() || src[pos] != c) fail(std::string("'") + c + "' expected");
        ++pos;
    }

    // Conditions bind weakest. The last branch is again a full expression, so a?b:c?d:e reads as
    // a?b:(c?d:e). Operands are parsed in separate statements, which fixes the order in which new
    // variables are listed.
    int parseExpression() { // cond ? a : b
        const Nest nest(*this);
        int c = parseOr();
        if (accept("?")) {
            int a = parseExpression();
            expect(':');
            int b = parseExpression();
            return make(Op::Select, c, a, b);
        }
        return c;
    }
    int parseOr() {
        // A loop instead of recursion makes the operator left associative and keeps long chains
        // from using up stack. There is no short circuit: both operands are evaluated at run time,
        // and the result is 0 or 1.
        int l = parseAnd();
        while (accept("||"))
            l = make(Op::Or, l, parseAnd());
        return l;
    }
    int parseAnd() {
        int l = parseEquality();
        while (accept("&&"))
            l = make(Op::And, l, parseEquality());
        return l;
    }
    int parseEquality() {
        int l = parseRelational();
        for (;;) {
            if (accept("=="))
                l = make(Op::Eq, l, parseRelational());
            else if (accept("!=") || accept("<>"))
                l = make(Op::Ne, l, parseRelational());
            else
                return l;
        }
    }
    int parseRelational() {
        int l = parseAdditive();
        for (;;) {
            skipSpace();
            // Without this test the "<" of "a<>b" would be taken as less-than. Returning leaves
            // the token to parseEquality, which treats it as "!=".
            if (src.substr(pos, 2) == "<>") return l;
            if (accept("<="))
                l = make(Op::Le, l, parseAdditive());
            else if (accept(">="))
                l = make(Op::Ge, l, parseAdditive());
            else if (accept("<"))
                l = make(Op::Lt, l, parseAdditive());
            else if (accept(">"))
                l = make(Op::Gt, l, parseAdditive());
            else
                return l;
        }
    }
    int parseAdditive() {
        int l = parseMultiplicative();
        for (;;) {
            if (accept("+"))
                l = make(Op::Add, l, parseMultiplicative());
            else if (accept("-"))
                l = make(Op::Sub, l, parseMultiplicative());
            else
                return l;
        }
    }
    int parseMultiplicative() {
        int l = parseUnary();
        for (;;) {
            skipSpace();
            if (src.substr(pos, 2) == "**") return l; // handled by power
            if (accept("*"))
                l = make(Op::Mul, l, parseUnary());
            else if (accept("/"))
                l = make(Op::Div, l, parseUnary());
            else if (accept("%"))
                l = make(Op::Mod, l, parseUnary());
            else
                return l;
        }
    }
    // Signs and "!" bind weaker than a power but stronger than a product: -2^2 is -(2^2) = -4, and
    // -a*b is (-a)*b. Each prefix counts as a nesting level because it recurses.
    int parseUnary() {
        if (accept("-")) {
            const Nest nest(*this);
            return make(Op::Neg, parseUnary());
        }
        if (accept("+")) {
            const Nest nest(*this);
            return parseUnary();
        }
        skipSpace();
        // "!" followed by "=" is the comparison and must not be consumed as a negation.
        if (pos < src.size() && src[pos] == '!' && src.substr(pos, 2) != "!=") {
            ++pos;
            const Nest nest(*this);
            return make(Op::Not, parseUnary());
        }
        return parsePower();
    }
    int parsePower() {
        int base = parsePrimary();
        if (accept("^") || accept("**")) { // right associative
            const Nest nest(*this);
            // Parsing the exponent as a unary expression allows 2^-1 and makes the operator right
            // associative: 2^3^2 is 2^9 = 512.
            return make(Op::Pow, base, parseUnary());
        }
        return base;
    }
    int parsePrimary() {
        skipSpace();
        if (pos >= src.size()) fail("unexpected end of formula");
        const char ch = src[pos];
        if (ch == '(') {
            ++pos;
            int e = parseExpression();
            expect(')');
            return e;
        }
        if ((ch >= '0' && ch <= '9') || ch == '.') {
            std::size_t start = pos;
            // The scan takes digits and dots loosely and leaves it to parseNumber to refuse
            // something like 1.2.3, which is then reported at its first character.
            while (pos < src.size() && ((src[pos] >= '0' && src[pos] <= '9') || src[pos] == '.'))
                ++pos;
            if (pos < src.size() && (src[pos] == 'e' || src[pos] == 'E')) {
                // An exponent needs at least one digit. Otherwise the position returns to the "e",
                // so "2e+x" yields the number 2 and leaves "e+x" to the caller.
                std::size_t save = pos++;
                if (pos < src.size() && (src[pos] == '+' || src[pos] == '-')) ++pos;
                if (pos < src.size() && src[pos] >= '0' && src[pos] <= '9') {
                    while (pos < src.size() && src[pos] >= '0' && src[pos] <= '9')
                        ++pos;
                } else {
                    pos = save;
                }
            }
            double v = 0;
            if (!parseNumber(src.substr(start, pos - start), v)) {
                pos = start;
                fail("bad number");
            }
            return constant(v);
        }
        // The cast keeps characters above 127 from reaching isalpha as negative values, for which
        // its behaviour is undefined.
        if (std::isalpha(static_cast<unsigned char>(ch)) || ch == '_') {
            std::size_t start = pos;
            while (pos < src.size() &&
                   (std::isalnum(static_cast<unsigned char>(src[pos])) || src[pos] == '_'))
                ++pos;
            const std::string name(src.substr(start, pos - start));
            skipSpace();
            // An opening parenthesis after a name, even with blanks between, makes it a function
            // call. An empty list is accepted only as "()"; after a comma parseExpression demands
            // an operand, so "max(a,)" fails.
            if (pos < src.size() && src[pos] == '(') {
                ++pos;
                std::vector<int> args;
                skipSpace();
                if (pos < src.size() && src[pos] == ')') {
                    ++pos;
                } else {
                    for (;;) {
                        args.push_back(parseExpression());
                        if (accept(",")) continue;
                        expect(')');
                        break;
                    }
                }
                return call(name, args, start);
            }
            const std::string key = lower(name);
            // The name is reserved in any letter case and cannot serve as a variable.
            if (key == "pi") return constant(std::numbers::pi);
            return variable(name);
        }
        fail(std::string("unexpected '") + ch + "'");
    }

    // Builds a peak with position, width, height and, for the mixed shape, a mixing fraction as
    // args[0] to args[3]. Without arguments it uses the variables p, w, a and m, so two bare calls
    // in one formula share the same parameters.
    int band(const std::string& key, std::vector<int> args, std::size_t at) {
        // Implicit parameters are named in the order the bands list them.
        const bool mixed = key == "gaussloren";
        const std::size_t want = mixed ? 4 : 3;
        if (args.empty()) {
            args.push_back(variable("p"));
            args.push_back(variable("w"));
            args.push_back(variable("a"));
            if (mixed) args.push_back(variable("m"));
        } else if (args.size() != want) {
            pos = at;
            fail(key + ": " + std::to_string(want) + " arguments or none expected");
        }
        const int x = variable("x");
        // The width is the full width at half height. At x = p + w/2 this is 0.5 and t2 is 0.25,
        // so g = exp(-ln 2) = 0.5 and l = 1/(1 + 4*0.25) = 0.5. Any mixture of the two therefore
        // keeps the same half-height point.
        const int t = make(Op::Div, make(Op::Sub, x, args[0]), args[1]); // (x - p) / w
        const int t2 = make(Op::Sq, t);
        const int g = make(Op::Exp, make(Op::Mul, constant(-kFourLn2), t2));
        const int l = make(Op::Div, constant(1), make(Op::Add, constant(1), make(Op::Mul, constant(4), t2)));
        // Both shapes have been built by now, but one that is not used costs no instruction, since
        // compileRoots only follows nodes reachable from a root.
        int shape;
        if (key == "gauss")
            shape = g;
        else if (key == "loren")
            shape = l;
        else
            shape = make(Op::Add, make(Op::Mul, make(Op::Sub, constant(1), args[3]), g),
                         make(Op::Mul, args[3], l));
        return make(Op::Mul, args[2], shape);
    }

    // "polyl0" ... "polyl19": the degree of the baseline polynomial; -1 for other names.
    static int polylDegree(const std::string& key) {
        if (key.size() < 6 || key.size() > 7 || key.rfind("polyl", 0) != 0) return -1;
        int degree = 0;
        for (std::size_t i = 5; i < key.size(); ++i) {
            if (key[i] < '0' || key[i] > '9') return -1;
            degree = degree * 10 + (key[i] - '0');
        }
        // A leading zero is refused, so "polyl05" is not another spelling of "polyl5". Such names,
        // like "polyl20", end up as unknown functions.
        if (key.size() == 7 && key[5] == '0') return -1;
        return degree <= 19 ? degree : -1;
    }

    // Resolves a function name: band shapes first, then baseline polynomials, then the table. `at`
    // is the offset of the name, so errors in the argument count point there and not behind the
    // closing parenthesis.
    int call(const std::string& name, std::vector<int>& args, std::size_t at) {
        const std::string key = lower(name);
        if (key == "gauss" || key == "loren" || key == "gaussloren") return band(key, args, at);
        if (const int degree = polylDegree(key); degree >= 0) {
            if (!args.empty()) {
                pos = at;
                fail(name + ": no arguments expected");
            }
            std::vector<int> c;
            for (int i = 0; i <= degree; ++i)
                c.push_back(variable("c" + std::to_string(i)));
            const int x = variable("x");
            // A "$" cannot begin a name in the formula text, so these cannot collide with a user's
            // variable. $x0 must be created first, because Impl::hidden is filled in that order.
            const int x0 = variable("$x0", true), x1 = variable("$x1", true);
            // Maps the abscissa range to 0..1, which keeps the powers of a high-degree baseline
            // from growing huge. With a range of 400 to 600, x = 450 gives u = 0.25.
            const int u = make(Op::Div, make(Op::Sub, x, x0), make(Op::Sub, x1, x0));
            // Horner's scheme from the highest coefficient down: degree 2 gives c0 + u*(c1 +
            // u*c2).
            int acc = c[static_cast<std::size_t>(degree)];
            for (int i = degree - 1; i >= 0; --i)
                acc = make(Op::Add, c[static_cast<std::size_t>(i)], make(Op::Mul, u, acc));
            return acc;
        }
        for (const auto& f : kFunctions) {
            if (key == f.name) {
                if (static_cast<int>(args.size()) != f.args) {
                    pos = at;
                    fail(name + ": " + std::to_string(f.args) + " argument" + (f.args > 1 ? "s" : "") +
                         " expected");
                }
                // The count was checked above, so args is not read past its end; unused operands
                // are passed as -1.
                return make(f.op, args[0], f.args > 1 ? args[1] : -1, f.args > 2 ? args[2] : -1);
            }
        }
        pos = at;
        fail("unknown function '" + name + "'");
    }

    // ---- differentiation ------------------------------------------------------------------
    int diff(int n, int var, std::unordered_map<int, int>& memo) {
        // Returns the node of the derivative of node n with respect to variable slot var. The memo
        // keeps a shared subexpression from being differentiated once per use, and it holds
        // results for a single variable, so it must not be reused for another.
        auto it = memo.find(n);
        if (it != memo.end()) return it->second;
        // A copy, not a reference: the make calls below append to nodes and may move its storage.
        const Node node = nodes[static_cast<std::size_t>(n)];
        const int a = node.a, b = node.b, c = node.c;
        // Evaluated on demand, because operands may be absent and -1 must not be passed to diff.
        auto da = [&] { return diff(a, var, memo); };
        auto db = [&] { return diff(b, var, memo); };
        int r;
        switch (node.op) {
        case Op::Const:
            r = constant(0);
            break;
        case Op::Var:
            // Hidden slots do not equal a listed slot here, so $x0 and $x1 are treated as
            // constants.
            r = constant(node.var == var ? 1.0 : 0.0);
            break;
        case Op::Add:
            r = make(Op::Add, da(), db());
            break;
        case Op::Sub:
            r = make(Op::Sub, da(), db());
            break;
        case Op::Mul:
            r = make(Op::Add, make(Op::Mul, da(), b), make(Op::Mul, a, db()));
            break;
        case Op::Div: { // (a'b - ab') / b^2 = a'/b - (a/b) b'/b
            // The quotient itself is node n, so reusing it saves computing a/b a second time when
            // value and derivative run together.
            const int q = n;
            r = make(Op::Div, make(Op::Sub, da(), make(Op::Mul, q, db())), b);
            break;
        }
        case Op::Neg:
            r = make(Op::Neg, da());
            break;
        case Op::Sq:
            r = make(Op::Mul, make(Op::Mul, constant(2), a), da());
            break;
        case Op::Pow: {
            // The exponent is differentiated first to choose the rule. For x^3 it gives 0, and the
            // result is 3*x^2*1, which make reduces to 3 times the square of x. The general rule,
            // with its logarithm, is needed only when the exponent depends on var.
            const int dB = db();
            if (isConst(dB, 0)) { // a^b with b free of var: b a^(b-1) a'
                r = make(Op::Mul, make(Op::Mul, b, make(Op::Pow, a, make(Op::Sub, b, constant(1)))), da());
            } else { // a^b (b' ln a + b a'/a)
                r = make(Op::Mul, n,
                         make(Op::Add, make(Op::Mul, dB, make(Op::Log, a)),
                              make(Op::Div, make(Op::Mul, b, da()), a)));
            }
            break;
        }
        case Op::Lt:
        case Op::Le:
        case Op::Gt:
        case Op::Ge:
        case Op::Eq:
        case Op::Ne:
        case Op::And:
        case Op::Or:
        case Op::Not:
        case Op::Sign:
        case Op::Floor:
        case Op::Ceil:
        case Op::Round:
            // These results are piecewise constant, so their slope is taken as 0, at the jumps as
            // well.
            r = constant(0);
            break;
        case Op::Select:
            // The condition is kept as it is and not differentiated; only the branches are.
            r = make(Op::Select, a, diff(b, var, memo), diff(c, var, memo));
            break;
        case Op::Sin:
            r = make(Op::Mul, make(Op::Cos, a), da());
            break;
        case Op::Cos:
            r = make(Op::Neg, make(Op::Mul, make(Op::Sin, a), da()));
            break;
        case Op::Tan:
            r = make(Op::Div, da(), make(Op::Sq, make(Op::Cos, a)));
            break;
        case Op::Asin:
            r = make(Op::Div, da(), make(Op::Sqrt, make(Op::Sub, constant(1), make(Op::Sq, a))));
            break;
        case Op::Acos:
            r = make(Op::Neg,
                     make(Op::Div, da(), make(Op::Sqrt, make(Op::Sub, constant(1), make(Op::Sq, a)))));
            break;
        case Op::Atan:
            r = make(Op::Div, da(), make(Op::Add, constant(1), make(Op::Sq, a)));
            break;
        case Op::Sinh:
            r = make(Op::Mul, make(Op::Cosh, a), da());
            break;
        case Op::Cosh:
            r = make(Op::Mul, make(Op::Sinh, a), da());
            break;
        case Op::Tanh:
            r = make(Op::Mul, make(Op::Sub, constant(1), make(Op::Sq, n)), da());
            break;
        case Op::Exp:
            // The exponential is its own derivative, so node n is reused instead of computing exp
            // again.
            r = make(Op::Mul, n, da());
            break;
        case Op::Log:
            r = make(Op::Div, da(), a);
            break;
        case Op::Log10:
            r = make(Op::Div, da(), make(Op::Mul, a, constant(std::numbers::ln10)));
            break;
        case Op::Sqrt:
            r = make(Op::Div, da(), make(Op::Mul, constant(2), n));
            break;
        case Op::Abs:
            // At a = 0 the sign is 0, so the derivative is 0 there.
            r = make(Op::Mul, make(Op::Sign, a), da());
            break;
        case Op::Atan2: // atan2(a, b): (b a' - a b') / (a^2 + b^2)
            r = make(Op::Div, make(Op::Sub, make(Op::Mul, b, da()), make(Op::Mul, a, db())),
                     make(Op::Add, make(Op::Sq, a), make(Op::Sq, b)));
            break;
        case Op::Min:
            // At a tie the derivative of the first operand is taken, here and for Max.
            r = make(Op::Select, make(Op::Le, a, b), da(), db());
            break;
        case Op::Max:
            r = make(Op::Select, make(Op::Ge, a, b), da(), db());
            break;
        case Op::Mod:
            r = da();
            break; // piecewise: the jumps are not differentiable
        case Op::Hypot:
            r = make(Op::Div, make(Op::Add, make(Op::Mul, a, da()), make(Op::Mul, b, db())), n);
            break;
        default:
            r = constant(0);
            break;
        }
        memo.emplace(n, r);
        return r;
    }

    // ---- code generation -------------------------------------------------------------------
    Program compileRoots(const std::vector<int>& roots) {
        // Flattens the nodes reachable from roots into one program. A node shared by several roots
        // is computed once. The roots must already exist, since the work arrays are sized from the
        // current node table.
        Program p;
        std::vector<int> reg(nodes.size(), -1);
        std::vector<int> order;
        std::vector<char> state(nodes.size(), 0);
        // iterative post-order
        for (int root : roots) {
            std::vector<std::pair<int, int>> stack{{root, 0}};
            while (!stack.empty()) {
                // These names refer into the stack, so the push_back below may leave them
                // dangling; that is why the loop continues right after it.
                auto& [n, k] = stack.back();
                // The node may have been emitted for an earlier root, for instance when two
                // derivatives are the same node.
                if (state[static_cast<std::size_t>(n)] == 2) {
                    stack.pop_back();
                    continue;
                }
                const Node& node = nodes[static_cast<std::size_t>(n)];
                const int kids[3] = {node.a, node.b, node.c};
                // k counts the operands already visited: steps 0 to 2 descend into the children,
                // and the fourth visit emits the node after them.
                if (k < 3) {
                    const int child = kids[k++];
                    if (child >= 0 && state[static_cast<std::size_t>(child)] != 2)
                        stack.push_back({child, 0});
                    continue;
                }
                state[static_cast<std::size_t>(n)] = 2;
                order.push_back(n);
                stack.pop_back();
            }
        }
        const std::size_t nvars = variables.size() + hiddenNames.size();
        p.varRegister.assign(nvars, 0);
        // Registers: one per used node (simple and fast for formulas of this size).
        int next = 0;
        for (int n : order)
            reg[static_cast<std::size_t>(n)] = next++;
        // A spare register for unused variables.
        const int spare = next++;
        if (next > 65535) throw ParseError("formula too large", 0);
        p.registers.assign(static_cast<std::size_t>(next), 0.0);
        for (std::size_t v = 0; v < nvars; ++v)
            p.varRegister[v] = static_cast<std::uint16_t>(spare);
        for (int n : order) {
            const Node& node = nodes[static_cast<std::size_t>(n)];
            const auto d = static_cast<std::uint16_t>(reg[static_cast<std::size_t>(n)]);
            if (node.op == Op::Const) {
                p.registers[d] = node.value;
                p.constants.emplace_back(d, node.value);
            } else if (node.op == Op::Var) {
                const std::size_t slot = node.var >= 1000
                                             ? variables.size() + static_cast<std::size_t>(node.var - 1000)
                                             : static_cast<std::size_t>(node.var);
                p.varRegister[slot] = d;
            } else {
                auto r = [&](int k) {
                    // An absent operand becomes register 0, a valid index whose content the
                    // operation ignores.
                    return static_cast<std::uint16_t>(k >= 0 ? reg[static_cast<std::size_t>(k)] : 0);
                };
                p.code.push_back({node.op, d, r(node.a), r(node.b), r(node.c)});
            }
        }
        // Output order follows roots. Equal roots yield the same register twice.
        for (int root : roots)
            p.outputs.push_back(static_cast<std::uint16_t>(reg[static_cast<std::size_t>(root)]));
        return p;
    }

    // Writes the tree as fully parenthesised text, so no precedence rules are needed. Shared nodes
    // are written out at each use, which can make the text much longer than the node count
    // suggests.
    std::string toText(int n) const {
        const Node& node = nodes[static_cast<std::size_t>(n)];
        auto A = [&] { return toText(node.a); };
        auto B = [&] { return toText(node.b); };
        switch (node.op) {
        case Op::Const:
            return formatNumber(node.value);
        case Op::Var:
            return node.var >= 1000 ? hiddenNames[static_cast<std::size_t>(node.var - 1000)]
                                    : variables[static_cast<std::size_t>(node.var)];
        case Op::Add:
            return "(" + A() + "+" + B() + ")";
        case Op::Sub:
            return "(" + A() + "-" + B() + ")";
        case Op::Mul:
            return "(" + A() + "*" + B() + ")";
        case Op::Div:
            return "(" + A() + "/" + B() + ")";
        case Op::Pow:
            return "(" + A() + "^" + B() + ")";
        case Op::Neg:
            return "(-" + A() + ")";
        case Op::Sq:
            return "sqr(" + A() + ")";
        case Op::Select:
            return "if(" + A() + "," + B() + "," + toText(node.c) + ")";
        // Functions are looked up by operation first; what remains are comparisons and logical
        // operators, found by their distance from Lt: for Ge it is 3, giving ">=".
        default: {
            for (const auto& f : kFunctions)
                if (f.op == node.op)
                    return std::string(f.name) + "(" + A() + (node.b >= 0 ? "," + B() : "") + ")";
            static const char* rel[] = {"<", "<=", ">", ">=", "==", "!=", "&&", "||"};
            const int k = static_cast<int>(node.op) - static_cast<int>(Op::Lt);
            if (k >= 0 && k < 8) return "(" + A() + rel[k] + B() + ")";
            if (node.op == Op::Not) return "!" + A();
            return "?";
        }
        }
    }
};

// The special members are defined here because Impl is complete only in this file.
Formula::Formula() : impl_(std::make_unique<Impl>()) {}
Formula::~Formula() = default;
Formula::Formula(Formula&&) noexcept = default;
Formula& Formula::operator=(Formula&&) noexcept = default;
// Copies are deep: programs, nodes and the abscissa range are duplicated, so later changes to one
// formula do not reach the other.
Formula::Formula(const Formula& o) : impl_(std::make_unique<Impl>(*o.impl_)) {}
Formula& Formula::operator=(const Formula& o) {
    if (this != &o) impl_ = std::make_unique<Impl>(*o.impl_);
    return *this;
}

// All work happens in a fresh Impl that replaces the current one only on success. After a syntax
// or size error the object is left empty, so the previous formula is gone and valid() is false. On
// success error is cleared and errorPos is -1.
bool Formula::compile(std::string_view text, std::string* error, int* errorPos) {
    auto fresh = std::make_unique<Impl>();
    fresh->text = std::string(text);
    fresh->src = fresh->text;
    try {
        if (text.size() > kMaxFormulaLength)
            throw ParseError("formula too long (more than " + std::to_string(kMaxFormulaLength) +
                                 " characters)",
                             static_cast<int>(kMaxFormulaLength));
        fresh->skipSpace();
        if (fresh->pos >= fresh->src.size()) fresh->fail("empty formula");
        fresh->root = fresh->parseExpression();
        fresh->skipSpace();
        if (fresh->pos < fresh->src.size())
            fresh->fail(std::string("unexpected '") + fresh->src[fresh->pos] + "'");
        // This has to precede diff, which recurses along the tree and would otherwise use stack in
        // proportion to the length of a chain like x+x+...+1.
        if (fresh->treeDepth(fresh->root) > kMaxTreeDepth)
            throw ParseError(
                "formula too complex (more than " + std::to_string(kMaxTreeDepth) + " nested operations)", 0);
        const int nv = static_cast<int>(fresh->variables.size());
        std::vector<int> roots{fresh->root};
        for (int v = 0; v < nv; ++v) {
            // Differentiation is symbolic, once per listed variable. For x^2 the root is the
            // square of x, and its derivative reduces to the product of x and 2.
            std::unordered_map<int, int> memo;
            fresh->derivRoots.push_back(fresh->diff(fresh->root, v, memo));
        }
        fresh->value = fresh->compileRoots({fresh->root});
        for (int v = 0; v < nv; ++v)
            fresh->derivs.push_back(fresh->compileRoots({fresh->derivRoots[static_cast<std::size_t>(v)]}));
        // The value comes first, then the derivatives in variable order; evaluateWithGradient
        // depends on this layout.
        roots.insert(roots.end(), fresh->derivRoots.begin(), fresh->derivRoots.end());
        fresh->all = fresh->compileRoots(roots);
    } catch (const ParseError& e) {
        if (error) *error = e.what();
        if (errorPos) *errorPos = e.pos;
        impl_ = std::make_unique<Impl>();
        return false;
    }
    // src views the parser's input in text. It is dropped because a copied Impl would otherwise
    // keep a view into the text of the original.
    fresh->src = {};
    impl_ = std::move(fresh);
    if (error) error->clear();
    if (errorPos) *errorPos = -1;
    return true;
}

// root becomes non-negative only through a successful compile.
bool Formula::valid() const {
    return impl_->root >= 0;
}
const std::string& Formula::text() const {
    return impl_->text;
}
const std::vector<std::string>& Formula::variables() const {
    return impl_->variables;
}

// Ignores letter case. Hidden variables are reported as unknown, since they have no place in the
// caller's array of values.
int Formula::indexOf(std::string_view name) const {
    auto it = impl_->varIndex.find(lower(name));
    if (it == impl_->varIndex.end() || it->second >= 1000) return -1;
    return it->second;
}

// Sets the x values that baseline polynomials map to 0 and 1. They are read at evaluation time, so
// no recompilation is needed, but compile resets them to 0 and 1. The two ends must differ, as
// their difference is a divisor.
void Formula::setAbscissaRange(double first, double last) {
    impl_->hidden[0] = first;
    impl_->hidden[1] = last;
}

// vars holds one value per listed variable, in the order of variables(). Without a valid formula
// the result is NaN.
double Formula::evaluate(const double* vars) const {
    if (!valid()) return std::nan("");
    return run(impl_->value, vars, impl_->variables.size(), impl_->hidden, nullptr);
}

void Formula::evaluateMany(const double* vars, int sweep, const double* values, std::size_t n,
                           double* out) const {
    if (!valid()) {
        std::fill_n(out, n, std::nan(""));
        return;
    }
    runBatch(impl_->value, vars, impl_->variables.size(), impl_->hidden, sweep, values, n, out);
}

// An invalid formula or an index out of range gives 0, not the NaN that evaluate returns.
double Formula::derivative(int var, const double* vars) const {
    if (!valid() || var < 0 || static_cast<std::size_t>(var) >= impl_->derivs.size()) return 0.0;
    return run(impl_->derivs[static_cast<std::size_t>(var)], vars, impl_->variables.size(), impl_->hidden,
               nullptr);
}

// Runs the combined program, so subexpressions common to the value and its derivatives are
// computed once. grad needs room for one entry per listed variable and is left untouched when the
// formula is invalid.
double Formula::evaluateWithGradient(const double* vars, double* grad) const {
    if (!valid()) return std::nan("");
    const std::size_t n = impl_->all.outputs.size();
    double local[64];
    std::vector<double> heap;
    double* outs = local;
    if (n > 64) {
        heap.resize(n);
        outs = heap.data();
    }
    run(impl_->all, vars, impl_->variables.size(), impl_->hidden, outs);
    // Output 0 is the value, so derivative i - 1 sits at output i.
    for (std::size_t i = 1; i < n; ++i)
        grad[i - 1] = outs[i];
    return outs[0];
}

// Counts operations only: constants and variables are loaded without instructions, so the formula
// "x" has a count of 0.
std::size_t Formula::valueInstructions() const {
    return impl_->value.code.size();
}
std::size_t Formula::derivativeInstructions(int var) const {
    if (var < 0 || static_cast<std::size_t>(var) >= impl_->derivs.size()) return 0;
    return impl_->derivs[static_cast<std::size_t>(var)].code.size();
}

std::string Formula::derivativeText(int var) const {
    if (var < 0 || static_cast<std::size_t>(var) >= impl_->derivRoots.size()) return {};
    return impl_->toText(impl_->derivRoots[static_cast<std::size_t>(var)]);
}

} // namespace qor::data
