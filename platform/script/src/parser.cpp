// Lexer and recursive-descent parser of the VBScript subset.
#include "ast.h"
#include "dates.h"
#include "stack_meter.h"

#include <qor/com/bstr.h>
#include <qor/os/text.h>

#include "qor/os/number_parser.h"
#include <charconv>
#include <cmath>
#include <unordered_set>

namespace qor::script::vb {
namespace {

// Parser recursion bound, in guard units: a nested block costs two, a parenthesis four, a
// nested call five; 200 nested If blocks or parentheses fit, far more ends with error 28. The
// stack of the thread bounds the descent too, measured as the interpreter measures it.
constexpr int kMaxNesting = 1100;
// Goes into each VbError thrown by SyntaxError, so errors of the lexer and of the parser name the
// same source.
const char* const kCompileSource = "VBScript compilation error";

// Keywords have no kind of their own: they arrive as Ident and the parser compares the lower-case
// text, so a word like "get" can be a keyword in one place and a name in another. Number also
// carries date literals. Eos stands for a line end or a colon, and a single Eof closes the token
// list.
enum class Tok { Ident, Number, String, Sym, Eos, Eof };

// Tokens own copies of their text, so they do not depend on the source view once the lexer has
// run. The parser decides on text and keeps raw only as the spelling to display.
struct Token {
    Tok kind = Tok::Eof;
    std::string text; // Ident: lower case; Sym: the symbol; String: UTF-8 value
    std::string raw;  // Ident as written
    CComVariant number;
    Pos pos;
    // Blanks matter to the grammar: "S(1)" is a call with parentheses, while "S (1)" at the head
    // of a statement passes the parenthesised expression as an argument. ParsePostfix decides by
    // this flag, and the lexer uses it for line continuations and for numbers that begin with a
    // dot.
    bool spaceBefore = false;
    bool newline = false; // Eos from a line end (not ':')
};

// Leaves by exception in every case. The noreturn attribute lets callers end a branch, a switch
// case or a function on this call without a return value. There is no recovery: the first error
// ends the parse.
[[noreturn]] void SyntaxError(const Pos& p, int code = 1002, const char* text = "Syntax error") {
    throw VbError{code, text, kCompileSource, p.line, p.column};
}

// Only ASCII letters start a plain name. An underscore or a non-ASCII byte in that place ends as
// "Invalid character" in Run, and such names have to be written in square brackets.
bool IsIdentStart(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsIdentChar(unsigned char c) {
    return IsIdentStart(c) || (c >= '0' && c <= '9') || c == '_';
}

// Turns the whole text into tokens in one pass before the parser is built, so a bad character on
// the last line is reported ahead of a grammar error on the first. It holds only a view, so the
// text must stay alive until Run returns.
class Lexer {
public:
    explicit Lexer(std::string_view s) : s_(s) {}

    std::vector<Token> Run() {
        std::vector<Token> out;
        bool space = false;
        while (i_ < s_.size()) {
            char c = s_[i_];
            // A carriage return counts as a blank, so in CRLF text only the line feed ends the
            // statement.
            if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                ++i_;
                space = true;
                continue;
            }
            Token t;
            // Line and column both count from zero. The column is the byte offset from lineStart_,
            // so a UTF-8 character of two bytes inside an earlier string moves later columns by
            // two.
            t.pos = {line_, int(i_ - lineStart_)};
            t.spaceBefore = space;
            space = false;
            if (c == '\n' || c == ':') {
                t.kind = Tok::Eos;
                // A colon and a line end both end a statement, but only a line end closes a
                // one-line If. ParseIf and ParseInlineBlock need this flag to tell them apart.
                t.newline = c == '\n';
                t.text = c == '\n' ? "\n" : ":";
                Advance();
                out.push_back(std::move(t));
                continue;
            }
            // Stops in front of the line feed instead of eating it, so the statement before the
            // comment still gets its Eos. The same holds for Rem below.
            if (c == '\'') {
                while (i_ < s_.size() && s_[i_] != '\n')
                    ++i_;
                continue;
            }
            // A continuation needs a blank before the underscore and nothing but blanks after it.
            // The line feed is consumed without an Eos token, which joins the two lines, and space
            // is set so that the first token of the next line counts as separated even when it
            // stands in column zero.
            if (c == '_' && t.spaceBefore && RestOfLineBlank(i_ + 1)) {
                while (i_ < s_.size() && s_[i_] != '\n')
                    ++i_;
                if (i_ < s_.size()) Advance();
                space = true;
                continue;
            }
            if (IsIdentStart(static_cast<unsigned char>(c))) {
                size_t b = i_;
                while (i_ < s_.size() && IsIdentChar(static_cast<unsigned char>(s_[i_])))
                    ++i_;
                t.kind = Tok::Ident;
                t.raw = std::string(s_.substr(b, i_ - b));
                t.text = qor::os::AsciiToLower(t.raw);
                // The test runs on the complete word, so "remark" stays a name. A bracketed name
                // is lexed in its own branch and is not taken for a comment.
                if (t.text == "rem") {
                    while (i_ < s_.size() && s_[i_] != '\n')
                        ++i_;
                    continue;
                }
                out.push_back(std::move(t));
                continue;
            }
            if (c == '[') { // an escaped name
                // The search stops at a line feed as well as at the bracket, so a name cannot run
                // over a line end. What lies between the brackets is taken as it stands, blanks
                // and non-ASCII bytes included, and raw leaves the brackets out.
                size_t e = s_.find_first_of("]\n", i_ + 1);
                if (e == std::string_view::npos || s_[e] != ']')
                    SyntaxError(t.pos, 1010, "Expected identifier");
                t.kind = Tok::Ident;
                t.raw = std::string(s_.substr(i_ + 1, e - i_ - 1));
                t.text = qor::os::AsciiToLower(t.raw);
                i_ = e + 1;
                out.push_back(std::move(t));
                continue;
            }
            // A dot starts a number only when a digit follows and it does not directly follow a
            // name: ".5" and "S .5" give the number 0.5, while in "a.5" the dot stays a symbol.
            if ((c >= '0' && c <= '9') ||
                (c == '.' && i_ + 1 < s_.size() && s_[i_ + 1] >= '0' && s_[i_ + 1] <= '9' &&
                 (out.empty() || out.back().kind != Tok::Ident || t.spaceBefore))) {
                LexNumber(t);
                out.push_back(std::move(t));
                continue;
            }
            // Tested before the single symbols, so an ampersand directly followed by h or o begins
            // a radix literal. Joining with a name that starts with one of these letters therefore
            // needs a blank after the ampersand.
            if (c == '&' && i_ + 1 < s_.size() &&
                (s_[i_ + 1] == 'h' || s_[i_ + 1] == 'H' || s_[i_ + 1] == 'o' || s_[i_ + 1] == 'O')) {
                LexRadix(t);
                out.push_back(std::move(t));
                continue;
            }
            if (c == '#') { // a date literal: #3/1/2024#, #2024-03-01 13:05#
                // The closing mark must stand on the same line, and text that dates::Parse does
                // not accept is a syntax error at the opening mark. The type mark in "1#" does not
                // get here, because LexNumber consumes it together with its digits.
                size_t e = s_.find_first_of("#\n", i_ + 1);
                if (e == std::string_view::npos || s_[e] != '#') SyntaxError(t.pos);
                auto d = dates::Parse(std::string(s_.substr(i_ + 1, e - i_ - 1)));
                if (!d) SyntaxError(t.pos);
                t.kind = Tok::Number;
                t.number = CComVariant(*d, VT_DATE);
                i_ = e + 1;
                out.push_back(std::move(t));
                continue;
            }
            if (c == '"') {
                ++i_;
                std::string v;
                for (;;) {
                    if (i_ >= s_.size() || s_[i_] == '\n')
                        SyntaxError(t.pos, 1033, "Unterminated string constant");
                    // Two quotes in a row stand for one quote in the value and a single one ends
                    // the string, so the source "a""b" yields the four tokens-in-text characters
                    // a, quote, b without the outer quotes.
                    if (s_[i_] == '"') {
                        if (i_ + 1 < s_.size() && s_[i_ + 1] == '"') {
                            v += '"';
                            i_ += 2;
                            continue;
                        }
                        ++i_;
                        break;
                    }
                    v += s_[i_++];
                }
                t.kind = Tok::String;
                t.text = std::move(v);
                out.push_back(std::move(t));
                continue;
            }
            // These pairs are tried before the single characters, otherwise "<=" would arrive as
            // "<" and "=". The reversed spellings "=<" and "=>" are stored as "<=" and ">=", so
            // ParseCompare has to know only one form of each.
            static const char* const two[] = {"<>", "<=", ">=", "=<", "=>"};
            t.kind = Tok::Sym;
            bool done = false;
            for (const char* op : two) {
                if (s_.substr(i_, 2) == op) {
                    t.text = op;
                    if (t.text == "=<") t.text = "<=";
                    if (t.text == "=>") t.text = ">=";
                    i_ += 2;
                    done = true;
                    break;
                }
            }
            if (!done) {
                if (std::string_view("+-*/\\^&=<>(),.").find(c) == std::string_view::npos)
                    SyntaxError(t.pos, 1032, "Invalid character");
                t.text = std::string(1, c);
                ++i_;
            }
            out.push_back(std::move(t));
        }
        // The parser relies on this last token: Cur reads without a bounds check, and Peek stays
        // on it when asked to look past the end.
        Token eof;
        eof.kind = Tok::Eof;
        eof.pos = {line_, int(i_ - lineStart_)};
        out.push_back(std::move(eof));
        return out;
    }

private:
    // The only place where the line count moves. Code that steps i_ on its own must stop before a
    // line feed, or the positions in tokens and errors no longer match the lines that Parse
    // stores.
    void Advance() {
        if (s_[i_] == '\n') {
            ++line_;
            lineStart_ = i_ + 1;
        }
        ++i_;
    }
    // The carriage return is let through so that a continuation works in CRLF text. A comment
    // after the underscore is not blank, so that line does not count as continued.
    bool RestOfLineBlank(size_t j) const {
        for (; j < s_.size() && s_[j] != '\n'; ++j)
            if (s_[j] != ' ' && s_[j] != '\t' && s_[j] != '\r') return false;
        return true;
    }
    QOR_NUMBER_PARSER_BEGIN
    void LexNumber(Token& t) {
        size_t b = i_;
        bool isFloat = false;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9')
            ++i_;
        if (i_ < s_.size() && s_[i_] == '.') {
            isFloat = true;
            ++i_;
            while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9')
                ++i_;
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            // The exponent is looked at through j first and taken only if a digit follows the
            // optional sign. "1e5" is one number, while "1e" gives the number 1 followed by the
            // name e.
            size_t j = i_ + 1;
            if (j < s_.size() && (s_[j] == '+' || s_[j] == '-')) ++j;
            if (j < s_.size() && s_[j] >= '0' && s_[j] <= '9') {
                isFloat = true;
                i_ = j;
                while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9')
                    ++i_;
            }
        }
        std::string text(s_.substr(b, i_ - b));
        // Type marks are consumed but kept out of text, which is already cut. "#", "!" and "@"
        // force a double, so "1#" is not a 16-bit integer. "&" and "%" count as marks only when no
        // name character follows, which leaves the operator in place in "5&x".
        if (i_ < s_.size() && (s_[i_] == '#' || s_[i_] == '!' || s_[i_] == '@'))
            isFloat = true, ++i_;
        else if (i_ < s_.size() && (s_[i_] == '&' || s_[i_] == '%') &&
                 !(i_ + 1 < s_.size() && IsIdentChar(static_cast<unsigned char>(s_[i_ + 1]))))
            ++i_;
        t.kind = Tok::Number;
        double d = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), d, std::chars_format::general);
        if (r.ec != std::errc() || !std::isfinite(d)) SyntaxError(t.pos, 6, "Overflow");
        // Whole numbers take the smallest type that holds them: 32767 becomes a 16-bit integer,
        // 32768 a 32-bit one and 2147483648 a double. A number with a dot or an exponent stays a
        // double whatever its size, so "1.0" is not an integer.
        if (!isFloat && d <= 32767)
            t.number = CComVariant(int16_t(d));
        else if (!isFloat && d <= 2147483647.0)
            t.number = CComVariant(int32_t(d));
        else
            t.number = CComVariant(d);
    }
    QOR_NUMBER_PARSER_END
    void LexRadix(Token& t) {
        bool hex = s_[i_ + 1] == 'h' || s_[i_ + 1] == 'H';
        i_ += 2;
        uint64_t v = 0;
        size_t digits = 0;
        while (i_ < s_.size()) {
            char c = s_[i_];
            int d = -1;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            // A character that is no digit of the base ends the literal instead of failing: "&o18"
            // gives 1, and the 8 starts a new number token.
            if (d < 0 || (!hex && d > 7)) break;
            v = v * (hex ? 16 : 8) + uint64_t(d);
            // Checked after each digit, so v cannot wrap in its 64 bits however long the literal
            // is. Eight hex digits of F are the largest value that passes.
            if (v > 0xFFFFFFFFull) SyntaxError(t.pos, 6, "Overflow");
            ++i_;
            ++digits;
        }
        if (digits == 0) SyntaxError(t.pos);
        bool longSuffix = i_ < s_.size() && s_[i_] == '&';
        if (longSuffix) ++i_;
        t.kind = Tok::Number;
        // The bit pattern is kept and the sign follows from the width: "&hFFFF" becomes the 16-bit
        // integer -1, "&hFFFF&" the 32-bit integer 65535, and "&hFFFFFFFF" the 32-bit integer -1.
        if (!longSuffix && v <= 0xFFFF)
            t.number = CComVariant(int16_t(uint16_t(v)));
        else
            t.number = CComVariant(int32_t(uint32_t(v)));
    }

    std::string_view s_;
    size_t i_ = 0;
    int line_ = 0;
    size_t lineStart_ = 0;
};

ExprPtr NewExpr(ExprKind k, const Pos& p) {
    auto e = std::make_unique<Expr>();
    e->kind = k;
    e->pos = p;
    return e;
}
StmtPtr NewStmt(StmtKind k, const Pos& p) {
    auto s = std::make_unique<Stmt>();
    s->kind = k;
    s->pos = p;
    return s;
}

// Recursive descent over the finished token list. k_ only moves forward, lookahead goes through
// Peek or an index of its own, and nodes are owned through unique_ptr by their parent or by prog_.
// The Program is held by reference and must outlive the parser.
class Parser {
public:
    Parser(std::vector<Token> toks, Program& prog) : t_(std::move(toks)), prog_(prog) {}

    void ParseProgram() {
        // With no end keywords this block returns only at Eof. A stray "Next" or "End If" at the
        // top level therefore reaches ParseStatement, which rejects it as a reserved word.
        prog_.body = ParseBlock({}, true);
        if (Cur().kind != Tok::Eof) SyntaxError(Cur().pos);
    }

private:
    // Counts one level of descent for as long as it lives. It stands in the functions through
    // which blocks, statements and expressions recurse: ParseBlock, ParseStatement, ParsePostfix,
    // ParseImp, ParseNot, ParseUnary and ParsePrimary. A new recursive path that passes none of
    // these would escape the bound.
    struct Guard {
        explicit Guard(Parser& p) : p_(p) {
            if (++p_.depth_ > kMaxNesting || p_.stack_.Exhausted())
                SyntaxError(p_.Cur().pos, 28, "Out of stack space");
        }
        ~Guard() { --p_.depth_; }
        Parser& p_;
    };

    // Valid because k_ is advanced only over tokens that were matched as something other than Eof.
    // The reference stays good after k_ moves, since t_ is not changed during the parse, and
    // ParseStatement and ParsePrimary depend on that.
    const Token& Cur() const { return t_[k_]; }
    const Token& Peek(size_t n = 1) const { return t_[std::min(k_ + n, t_.size() - 1)]; }
    bool IsKw(const char* kw, size_t n = 0) const {
        const Token& t = Peek(n);
        return t.kind == Tok::Ident && t.text == kw;
    }
    bool IsSym(const char* s) const { return Cur().kind == Tok::Sym && Cur().text == s; }
    bool AcceptKw(const char* kw) {
        if (!IsKw(kw)) return false;
        ++k_;
        return true;
    }
    bool AcceptSym(const char* s) {
        if (!IsSym(s)) return false;
        ++k_;
        return true;
    }
    void ExpectKw(const char* kw) {
        if (!AcceptKw(kw)) SyntaxError(Cur().pos);
    }
    void ExpectSym(const char* s) {
        if (!AcceptSym(s)) SyntaxError(Cur().pos);
    }
    bool AtEos() const { return Cur().kind == Tok::Eos || Cur().kind == Tok::Eof; }
    void SkipEos() {
        while (Cur().kind == Tok::Eos)
            ++k_;
    }
    // Checks the end of the statement but leaves the token in place. ParseBlock skips it later,
    // and one-line forms can still see whether it was a colon or a line end.
    void ExpectEos() {
        if (!AtEos()) SyntaxError(Cur().pos, 1025, "Expected end of statement");
    }
    // Words that ExpectName refuses as names. Context words such as "get" and "default" are
    // absent, so they remain usable as names and act as keywords only where ParseClass and
    // ParseProcedure look for them.
    static bool IsReserved(const std::string& w) {
        static const char* const kw[] = {
            "and",     "call",   "case",  "const", "dim", "do",       "each",     "else",  "elseif", "end",
            "eqv",     "erase",  "error", "exit",  "for", "function", "if",       "imp",   "in",     "is",
            "loop",    "mod",    "next",  "not",   "on",  "or",       "preserve", "redim", "resume", "select",
            "set",     "step",   "sub",   "then",  "to",  "until",    "wend",     "while", "xor",    "option",
            "private", "public", "byval", "byref", "new", "class",    "with",     "goto"};
        for (const char* k : kw)
            if (w == k) return true;
        return false;
    }
    // Returns the lower-case name, used for comparing, and then the spelling in the source, used
    // for display.
    std::pair<std::string, std::string> ExpectName() {
        if (Cur().kind != Tok::Ident || IsReserved(Cur().text))
            SyntaxError(Cur().pos, 1010, "Expected identifier");
        auto r = std::make_pair(Cur().text, Cur().raw);
        ++k_;
        return r;
    }

    // A block ends at one of the keywords (checked at the start of a statement).
    Block ParseBlock(std::initializer_list<const char*> ends, bool global = false) {
        Guard g(*this);
        Block b;
        for (;;) {
            SkipEos();
            // Reaching the end of the text is not an error here, and an end keyword is left
            // unread. The caller must follow with ExpectKw, which both consumes the keyword and
            // reports a block that was not closed.
            if (Cur().kind == Tok::Eof) return b;
            for (const char* e : ends)
                if (IsKw(e)) return b;
            // Procedures and classes are recognised only in the global block. They go into prog_
            // rather than into the body, in source order. Nested blocks leave the flag false, so a
            // Sub inside an If or another Sub ends in ParseStatement as a syntax error.
            if (global &&
                (IsKw("sub") || IsKw("function") ||
                 ((IsKw("public") || IsKw("private")) && (IsKw("sub", 1) || IsKw("function", 1))))) {
                if (IsKw("public") || IsKw("private")) ++k_;
                auto p = ParseProcedure();
                for (auto& q : prog_.procedures)
                    if (q->name == p->name) SyntaxError(p->pos, 1041, "Name redefined");
                prog_.procedures.push_back(std::move(p));
                continue;
            }
            if (global && IsKw("class")) {
                ParseClass();
                continue;
            }
            if (auto s = ParseStatement()) b.push_back(std::move(s));
            ExpectEos();
        }
    }

    // Reads one class up to "End Class". Procedures go to members and variables to fields. The
    // finished class is added to prog_ only after its name has been compared with the earlier
    // ones.
    void ParseClass() {
        auto c = std::make_unique<ClassDef>();
        c->pos = Cur().pos;
        ++k_;
        std::tie(c->name, c->display) = ExpectName();
        ExpectEos();
        for (;;) {
            SkipEos();
            if (Cur().kind == Tok::Eof) SyntaxError(Cur().pos, 1002, "Syntax error");
            if (AcceptKw("end")) {
                ExpectKw("class");
                break;
            }
            bool isPublic = true, isDefault = false, sawScope = false;
            if (IsKw("public") || IsKw("private")) {
                isPublic = IsKw("public");
                sawScope = true;
                ++k_;
                if (isPublic && AcceptKw("default")) isDefault = true;
            }
            if (IsKw("sub") || IsKw("function") || IsKw("property")) {
                auto p = ParseProcedure();
                p->isPublic = isPublic;
                p->isDefault = isDefault;
                p->inClass = true;
                if ((p->name == "class_initialize" || p->name == "class_terminate") && !p->params.empty())
                    SyntaxError(p->pos, 1053, "Class initialize or terminate do not have arguments");
                // Members of one name clash when they are of the same kind, or when neither is a
                // Let or a Set. Property Get, Let and Set of one name can thus stand side by side,
                // while a Function and a Property Get of one name cannot.
                for (auto& q : c->members)
                    if (q->name == p->name &&
                        (q->kind == p->kind || (q->kind != ProcKind::Let && q->kind != ProcKind::Set &&
                                                p->kind != ProcKind::Let && p->kind != ProcKind::Set)))
                        SyntaxError(p->pos, 1041, "Name redefined");
                c->members.push_back(std::move(p));
                continue;
            }
            // Default may mark only a procedure, so a variable after "Public Default" is refused
            // here.
            if (isDefault) SyntaxError(Cur().pos);
            // A field needs either a scope word or Dim in front. After Public or Private the name
            // must follow at once, since Dim is reserved and ParseDimItem would refuse it.
            if (!sawScope && !AcceptKw("dim")) SyntaxError(Cur().pos, 1002, "Syntax error");
            do {
                ClassField f;
                f.isPublic = isPublic;
                DimItem d = ParseDimItem(false);
                for (const ClassField& other : c->fields)
                    if (other.name == d.name) SyntaxError(c->pos, 1041, "Name redefined");
                f.name = d.name;
                f.display = d.display;
                f.isArray = d.isArray;
                f.bounds = std::move(d.bounds);
                c->fields.push_back(std::move(f));
            } while (AcceptSym(","));
            ExpectEos();
        }
        ExpectEos();
        for (auto& q : prog_.classes)
            if (q->name == c->name) SyntaxError(c->pos, 1041, "Name redefined");
        prog_.classes.push_back(std::move(c));
    }

    // Entered with the current token on Sub, Function or Property; scope words have been consumed
    // by the caller. It reads through the matching End line and leaves the Eos unread. The caller
    // checks for duplicate names and, in a class, sets the scope flags.
    std::unique_ptr<Procedure> ParseProcedure() {
        auto p = std::make_unique<Procedure>();
        p->pos = Cur().pos;
        p->isFunction = IsKw("function");
        p->kind = p->isFunction ? ProcKind::Function : ProcKind::Sub;
        bool property = IsKw("property");
        ++k_;
        if (property) {
            if (AcceptKw("get"))
                p->kind = ProcKind::Get, p->isFunction = true;
            else if (AcceptKw("let"))
                p->kind = ProcKind::Let;
            else if (AcceptKw("set"))
                p->kind = ProcKind::Set;
            else
                SyntaxError(Cur().pos);
        }
        auto [name, display] = ExpectName();
        p->name = name;
        p->display = display;
        if (AcceptSym("(")) {
            if (!AcceptSym(")")) {
                do {
                    Param prm;
                    // byRef keeps its default unless ByVal is written. A written ByRef is consumed
                    // and changes nothing.
                    if (AcceptKw("byval"))
                        prm.byRef = false;
                    else
                        AcceptKw("byref");
                    prm.name = ExpectName().first;
                    // Empty parentheses after a parameter name are accepted but leave no trace in
                    // the Param.
                    if (AcceptSym("(")) ExpectSym(")");
                    for (auto& other : p->params)
                        if (other.name == prm.name) SyntaxError(Cur().pos, 1041, "Name redefined");
                    p->params.push_back(std::move(prm));
                } while (AcceptSym(","));
                ExpectSym(")");
            }
        }
        // The assigned value has to arrive in a parameter, so a Let or Set without one is refused.
        if ((p->kind == ProcKind::Let || p->kind == ProcKind::Set) && p->params.empty())
            SyntaxError(Cur().pos);
        ExpectEos();
        // The procedure gets a name set of its own, filled with its parameters: "Dim a" inside
        // "Sub S(a)" is a redefinition, while a global a does not clash.
        std::unordered_set<std::string> locals;
        for (const Param& prm : p->params)
            locals.insert(prm.name);
        auto* outer = names_;
        names_ = &locals;
        // Puts names_ back on every way out. Without it, names_ would be left pointing at a local
        // set that no longer exists when the body throws.
        struct Restore {
            std::unordered_set<std::string>*& at;
            std::unordered_set<std::string>* was;
            ~Restore() { at = was; }
        } restore{names_, outer};
        const char* kind = property ? "property" : p->isFunction ? "function" : "sub";
        // The codes 1, 2 and 3 stand for Sub, Function and Property and are what the Exit
        // statement is checked against. A plain reset to 0 afterwards is enough, because
        // procedures do not nest.
        inProc_ = property ? 3 : p->isFunction ? 2 : 1;
        int withs = withDepth_;
        // With blocks are counted from zero in each procedure, so a leading dot in the body can
        // refer only to a With of that same procedure.
        withDepth_ = 0;
        p->body = ParseBlock({"end"});
        withDepth_ = withs;
        inProc_ = 0;
        ExpectKw("end");
        ExpectKw(kind);
        ExpectEos();
        return p;
    }

    // Parses one statement and leaves its terminator unread. It chooses by the first word; what is
    // no known statement word and not reserved goes on to ParseAssignOrCall. References to the
    // first token stay valid while k_ moves on, as t_ does not change.
    StmtPtr ParseStatement() {
        Guard g(*this);
        const Token& t = Cur();
        Pos pos = t.pos;
        if (t.kind == Tok::Sym && t.text == "." && withDepth_ > 0) return ParseAssignOrCall(pos);
        if (t.kind != Tok::Ident) SyntaxError(pos);
        const std::string& w = t.text;
        if (w == "with") {
            ++k_;
            auto s = NewStmt(StmtKind::With, pos);
            s->value = ParseExpr();
            ExpectEos();
            // Raised only after the head expression has been read, so in "With .Child" nested in
            // another With the dot still means the outer object.
            ++withDepth_;
            s->body = ParseBlock({"end"});
            --withDepth_;
            ExpectKw("end");
            ExpectKw("with");
            return s;
        }
        if (w == "stop") {
            ++k_;
            return NewStmt(StmtKind::Nop, pos);
        }
        if (w == "dim" || ((w == "public" || w == "private") && !IsKw("sub", 1) && !IsKw("function", 1))) {
            ++k_;
            auto s = NewStmt(StmtKind::Dim, pos);
            do {
                const Pos at = Cur().pos;
                s->dims.push_back(ParseDimItem(false));
                // The set belongs to the procedure or the global code, not to the block. "Dim x"
                // in both branches of one If is therefore a redefinition. ReDim does not register
                // its names, so the same array can be resized repeatedly.
                Declared(s->dims.back().name, at);
            } while (AcceptSym(","));
            return s;
        }
        if (w == "redim") {
            ++k_;
            auto s = NewStmt(StmtKind::ReDim, pos);
            s->preserve = AcceptKw("preserve");
            do
                s->dims.push_back(ParseDimItem(true));
            while (AcceptSym(","));
            return s;
        }
        if (w == "const") {
            ++k_;
            StmtPtr first;
            // Several constants on one line become one Const statement each, chained as a block.
            auto s = NewStmt(StmtKind::If, pos); // a condition-less If holding the chain
            s->hasElse = true;
            s->blocks.emplace_back();
            do {
                auto c = NewStmt(StmtKind::Const, Cur().pos);
                c->name = ExpectName().first;
                Declared(c->name, c->pos);
                ExpectSym("=");
                c->value = ParseExpr();
                s->blocks.back().push_back(std::move(c));
            } while (AcceptSym(","));
            if (s->blocks.back().size() == 1) return std::move(s->blocks.back().front());
            return s;
        }
        if (w == "set") {
            ++k_;
            auto s = NewStmt(StmtKind::Set, pos);
            // The target is read as a postfix and not as a full expression, because ParseExpr
            // would take the "=" for a comparison.
            s->target = ParsePostfix(false);
            ExpectSym("=");
            s->value = ParseExpr();
            return s;
        }
        if (w == "if") return ParseIf();
        if (w == "for") return ParseFor();
        if (w == "do") return ParseDo();
        if (w == "while") {
            ++k_;
            auto s = NewStmt(StmtKind::While, pos);
            s->value = ParseExpr();
            ExpectEos();
            s->body = ParseBlock({"wend"});
            ExpectKw("wend");
            return s;
        }
        if (w == "select") return ParseSelect();
        if (w == "exit") {
            ++k_;
            auto s = NewStmt(StmtKind::Exit, pos);
            if (AcceptKw("do"))
                s->exit = ExitKind::Do;
            else if (AcceptKw("for"))
                s->exit = ExitKind::For;
            else if (AcceptKw("sub") && inProc_ == 1)
                s->exit = ExitKind::Sub;
            else if (IsKw("function") && inProc_ == 2)
                ++k_, s->exit = ExitKind::Function;
            else if (IsKw("property") && inProc_ == 3)
                ++k_, s->exit = ExitKind::Property;
            else
                SyntaxError(Cur().pos);
            return s;
        }
        if (w == "on") {
            ++k_;
            ExpectKw("error");
            auto s = NewStmt(StmtKind::OnError, pos);
            if (AcceptKw("resume")) {
                ExpectKw("next");
                s->resumeNext = true;
            } else {
                ExpectKw("goto");
                // Only zero is accepted. LexNumber stores a plain 0 as a 16-bit integer, which is
                // why VT_I2 is the type tested.
                if (Cur().kind != Tok::Number || Cur().number.vt != VT_I2 || Cur().number.iVal != 0)
                    SyntaxError(Cur().pos);
                ++k_;
            }
            return s;
        }
        if (w == "erase") {
            ++k_;
            auto s = NewStmt(StmtKind::Erase, pos);
            s->name = ExpectName().first;
            return s;
        }
        if (w == "option") {
            ++k_;
            ExpectKw("explicit");
            // The option is recorded on the whole Program, and the statement itself becomes a Nop.
            prog_.optionExplicit = true;
            return NewStmt(StmtKind::Nop, pos);
        }
        if (w == "randomize") {
            ++k_;
            auto s = NewStmt(StmtKind::Randomize, pos);
            if (!AtEos()) s->value = ParseExpr();
            return s;
        }
        if (w == "call") {
            ++k_;
            auto s = NewStmt(StmtKind::Call, pos);
            s->target = ParsePostfix(false);
            return s;
        }
        if (w == "sub" || w == "function" || w == "class" || w == "property") SyntaxError(pos);
        if (IsReserved(w) && w != "me") SyntaxError(pos);
        return ParseAssignOrCall(pos);
    }

    // A "(" after a space at the head of a call statement begins an argument: true when that
    // parenthesis holds a list ("S (1, 2)"), which only a Function call could take.
    bool ParenthesisedList() const {
        if (!IsSym("(")) return false;
        int depth = 0;
        bool comma = false;
        for (size_t j = k_; j < t_.size(); ++j) {
            const Token& t = t_[j];
            if (t.kind == Tok::Eos || t.kind == Tok::Eof) return false;
            if (t.kind != Tok::Sym) continue;
            if (t.text == "(") ++depth;
            if (t.text == "," && depth == 1) comma = true;
            if (t.text == ")" && --depth == 0) {
                const Token& n = t_[std::min(j + 1, t_.size() - 1)];
                return comma && (n.kind == Tok::Eos || n.kind == Tok::Eof);
            }
        }
        return false;
    }

    StmtPtr ParseAssignOrCall(const Pos& pos) {
        ExprPtr target = ParsePostfix(true);
        // Only this first "=" assigns. The right side goes through ParseExpr, where a further one
        // compares, so "a = b = c" stores the result of comparing b with c.
        if (AcceptSym("=")) {
            auto s = NewStmt(StmtKind::Assign, pos);
            s->target = std::move(target);
            s->value = ParseExpr();
            return s;
        }
        // "S(1, 2)" as a statement: parentheses around a list of arguments of a Sub.
        if (target->kind == ExprKind::Call && target->args.size() >= 2 && AtEos())
            SyntaxError(pos, 1044, "Cannot use parentheses when calling a Sub");
        if (ParenthesisedList()) SyntaxError(pos, 1044, "Cannot use parentheses when calling a Sub");
        auto s = NewStmt(StmtKind::Call, pos);
        // Else ends the statement too, so that in "If c Then S Else T" the word is not read as an
        // argument of S.
        if (!AtEos() && !IsKw("else")) {
            // Arguments without parentheses.
            auto call = NewExpr(ExprKind::Call, pos);
            call->a = std::move(target);
            ParseArgList(call->args, false);
            s->target = std::move(call);
        } else {
            s->target = std::move(target);
        }
        return s;
    }

    // Empty parentheses mark an array without bounds: "Dim a()" sets isArray and leaves bounds
    // empty. ReDim passes needBounds and refuses that form, as well as a bare name.
    DimItem ParseDimItem(bool needBounds) {
        DimItem d;
        std::tie(d.name, d.display) = ExpectName();
        if (AcceptSym("(")) {
            d.isArray = true;
            if (!AcceptSym(")")) {
                do
                    d.bounds.push_back(ParseExpr());
                while (AcceptSym(","));
                ExpectSym(")");
            }
        }
        if (needBounds && d.bounds.empty()) SyntaxError(Cur().pos);
        return d;
    }

    // Statements of a one-line If up to the line end (or Else).
    Block ParseInlineBlock() {
        Block b;
        for (;;) {
            // A line end or Else closes the list and is left for ParseIf, while a colon only
            // separates statements. In "If a Then If b Then x Else y" the inner If sees the Else
            // first and takes it.
            if (Cur().kind == Tok::Eof || (Cur().kind == Tok::Eos && Cur().newline) || IsKw("else")) return b;
            if (Cur().kind == Tok::Eos) {
                ++k_;
                continue;
            }
            if (IsKw("end") && IsKw("if", 1)) { // tolerated "End If" at the end of a one-line If
                k_ += 2;
                continue;
            }
            b.push_back(ParseStatement());
            if (!AtEos() && !IsKw("else") && !(IsKw("end") && IsKw("if", 1)))
                SyntaxError(Cur().pos, 1025, "Expected end of statement");
        }
    }

    StmtPtr ParseIf() {
        auto s = NewStmt(StmtKind::If, Cur().pos);
        ++k_;
        s->conds.push_back(ParseExpr());
        ExpectKw("then");
        // Something other than a line end after Then, a colon included, selects the one-line form.
        // A comment there leaves no token, so "If a Then ' note" still opens a block.
        if (!AtEos() || (Cur().kind == Tok::Eos && !Cur().newline)) {
            s->blocks.push_back(ParseInlineBlock());
            if (AcceptKw("else")) {
                s->hasElse = true;
                s->blocks.push_back(ParseInlineBlock());
            }
            return s;
        }
        // blocks[i] belongs to conds[i], and with hasElse set one more block follows at the end.
        // Each further ElseIf must add to both lists to keep them in step.
        s->blocks.push_back(ParseBlock({"elseif", "else", "end"}));
        for (;;) {
            if (AcceptKw("elseif")) {
                s->conds.push_back(ParseExpr());
                ExpectKw("then");
                s->blocks.push_back(ParseBlock({"elseif", "else", "end"}));
                continue;
            }
            if (AcceptKw("else")) {
                s->hasElse = true;
                // Only End closes this block, so an ElseIf after Else is refused as a reserved
                // word. "Else If b Then" written apart opens a nested If that needs its own End
                // If.
                s->blocks.push_back(ParseBlock({"end"}));
            }
            break;
        }
        ExpectKw("end");
        ExpectKw("if");
        return s;
    }

    StmtPtr ParseFor() {
        Pos pos = Cur().pos;
        ++k_;
        if (AcceptKw("each")) {
            auto s = NewStmt(StmtKind::ForEach, pos);
            auto v = NewExpr(ExprKind::Ident, Cur().pos);
            std::tie(v->name, v->display) = ExpectName();
            s->target = std::move(v);
            ExpectKw("in");
            s->value = ParseExpr();
            ExpectEos();
            s->body = ParseBlock({"next"});
            ExpectKw("next");
            // A name after Next is skipped without comparing it to the loop variable. A reserved
            // word is left alone, so an Else that follows in a one-line If is still seen.
            if (Cur().kind == Tok::Ident && !IsReserved(Cur().text)) ++k_;
            return s;
        }
        auto s = NewStmt(StmtKind::For, pos);
        auto v = NewExpr(ExprKind::Ident, Cur().pos);
        // The loop variable must be a plain name; a member or an array element fails at the
        // expected "=".
        std::tie(v->name, v->display) = ExpectName();
        s->target = std::move(v);
        ExpectSym("=");
        s->value = ParseExpr();
        ExpectKw("to");
        s->to = ParseExpr();
        if (AcceptKw("step")) s->step = ParseExpr();
        ExpectEos();
        s->body = ParseBlock({"next"});
        ExpectKw("next");
        if (Cur().kind == Tok::Ident && !IsReserved(Cur().text)) ++k_;
        return s;
    }

    StmtPtr ParseDo() {
        auto s = NewStmt(StmtKind::Do, Cur().pos);
        ++k_;
        if (AcceptKw("while"))
            s->preTest = LoopTest::While;
        else if (AcceptKw("until"))
            s->preTest = LoopTest::Until;
        if (s->preTest != LoopTest::None) s->value = ParseExpr();
        ExpectEos();
        s->body = ParseBlock({"loop"});
        ExpectKw("loop");
        // Both forms keep their condition in value, so a loop has at most one. After a test on the
        // Do line, a While or Until behind Loop is not read here and fails as "Expected end of
        // statement".
        if (s->preTest == LoopTest::None) {
            if (AcceptKw("while"))
                s->postTest = LoopTest::While;
            else if (AcceptKw("until"))
                s->postTest = LoopTest::Until;
            if (s->postTest != LoopTest::None) s->value = ParseExpr();
        }
        return s;
    }

    StmtPtr ParseSelect() {
        auto s = NewStmt(StmtKind::Select, Cur().pos);
        ++k_;
        ExpectKw("case");
        s->target = ParseExpr();
        ExpectEos();
        SkipEos();
        bool sawElse = false;
        while (AcceptKw("case")) {
            // Case Else must come last: another Case after it is an error. Its clause is the one
            // whose values stay empty.
            if (sawElse) SyntaxError(Cur().pos);
            CaseClause c;
            if (AcceptKw("else")) {
                sawElse = true;
            } else {
                do
                    c.values.push_back(ParseExpr());
                while (AcceptSym(","));
            }
            if (Cur().kind == Tok::Eos) ++k_;
            c.body = ParseBlock({"case", "end"});
            s->cases.push_back(std::move(c));
        }
        ExpectKw("end");
        ExpectKw("select");
        return s;
    }

    // Arguments of a call; in parentheses (inParens) or up to the end of the statement.
    void ParseArgList(std::vector<ExprPtr>& args, bool inParens) {
        auto atEnd = [&] { return inParens ? IsSym(")") : (AtEos() || IsKw("else")); };
        if (atEnd()) return;
        for (;;) {
            // An omitted argument keeps its place as a Missing node, so the later ones do not
            // shift: "f(1,,3)" yields 1, Missing, 3.
            if (IsSym(","))
                args.push_back(NewExpr(ExprKind::Missing, Cur().pos));
            else
                args.push_back(ParseExpr());
            if (!AcceptSym(",")) break;
            if (atEnd()) args.push_back(NewExpr(ExprKind::Missing, Cur().pos));
        }
    }

    // name(.name | (args))*; at statement start a "(" after a space begins an argument instead.
    ExprPtr ParsePostfix(bool statementHead) {
        Guard g(*this);
        ExprPtr e;
        Pos pos = Cur().pos;
        if (IsSym(".")) { // a member of the object of the enclosing With block
            if (withDepth_ == 0) SyntaxError(pos);
            ++k_;
            if (Cur().kind != Tok::Ident) SyntaxError(Cur().pos, 1010, "Expected identifier");
            auto w = NewExpr(ExprKind::WithRef, pos);
            // Index of the innermost open With, counted from the outermost: inside two nested
            // blocks the depth is 2 and the index 1.
            w->withIndex = withDepth_ - 1;
            auto m = NewExpr(ExprKind::Member, Cur().pos);
            m->name = Cur().text;
            m->display = Cur().raw;
            ++k_;
            m->a = std::move(w);
            e = std::move(m);
        } else {
            auto id = NewExpr(ExprKind::Ident, pos);
            if (Cur().kind == Tok::Ident && Cur().text == "me") {
                id->name = "me";
                id->display = Cur().raw;
                ++k_;
            } else {
                std::tie(id->name, id->display) = ExpectName();
            }
            e = std::move(id);
        }
        for (;;) {
            // A dot after a blank does not continue the name before it. Inside a With block, "S
            // .Name" thus passes the member Name as an argument to S.
            if (IsSym(".") && !Cur().spaceBefore) {
                ++k_;
                // Any identifier will do after the dot, without the test for reserved words, so a
                // member may be called Next or End.
                if (Cur().kind != Tok::Ident) SyntaxError(Cur().pos, 1010, "Expected identifier");
                auto m = NewExpr(ExprKind::Member, Cur().pos);
                m->name = Cur().text;
                m->display = Cur().raw;
                ++k_;
                m->a = std::move(e);
                e = std::move(m);
                continue;
            }
            if (IsSym("(") && !(statementHead && Cur().spaceBefore)) {
                ++k_;
                // The position is read from e before e is moved into the new node, so the order of
                // these two lines matters. Each round wraps what is there so far: "a.b(1).c"
                // becomes member c of the call of member b of a.
                auto c = NewExpr(ExprKind::Call, e->pos);
                c->a = std::move(e);
                ParseArgList(c->args, true);
                ExpectSym(")");
                e = std::move(c);
                continue;
            }
            return e;
        }
    }

    // Each level below calls the next tighter one for its operands, from Imp through Eqv, Xor, Or,
    // And, Not, comparison, "&", "+" and "-", Mod, "\", "*" and "/" and the signs down to "^".
    // Binary operators are folded in loops, so equal ones group from the left: "10 - 4 - 3" is 3.
    // Long chains cost no extra guard units.
    ExprPtr ParseExpr() { return ParseImp(); }

    ExprPtr Bin(Op op, ExprPtr a, ExprPtr b, const Pos& p) {
        auto e = NewExpr(ExprKind::Binary, p);
        e->op = op;
        e->a = std::move(a);
        e->b = std::move(b);
        return e;
    }
    ExprPtr ParseImp() {
        Guard g(*this);
        auto l = ParseEqv();
        while (IsKw("imp")) {
            Pos p = Cur().pos;
            ++k_;
            l = Bin(Op::Imp, std::move(l), ParseEqv(), p);
        }
        return l;
    }
    ExprPtr ParseEqv() {
        auto l = ParseXor();
        while (IsKw("eqv")) {
            Pos p = Cur().pos;
            ++k_;
            l = Bin(Op::Eqv, std::move(l), ParseXor(), p);
        }
        return l;
    }
    ExprPtr ParseXor() {
        auto l = ParseOr();
        while (IsKw("xor")) {
            Pos p = Cur().pos;
            ++k_;
            l = Bin(Op::Xor, std::move(l), ParseOr(), p);
        }
        return l;
    }
    ExprPtr ParseOr() {
        auto l = ParseAnd();
        while (IsKw("or")) {
            Pos p = Cur().pos;
            ++k_;
            l = Bin(Op::Or, std::move(l), ParseAnd(), p);
        }
        return l;
    }
    ExprPtr ParseAnd() {
        auto l = ParseNot();
        while (IsKw("and")) {
            Pos p = Cur().pos;
            ++k_;
            l = Bin(Op::And, std::move(l), ParseNot(), p);
        }
        return l;
    }
    // Not binds looser than comparison: "Not a = b" negates the result of a = b, and "Not x Is
    // Nothing" negates the Is test.
    ExprPtr ParseNot() {
        Guard g(*this);
        if (IsKw("not")) {
            auto e = NewExpr(ExprKind::Unary, Cur().pos);
            ++k_;
            e->op = Op::Not;
            e->a = ParseNot();
            return e;
        }
        return ParseCompare();
    }
    ExprPtr ParseCompare() {
        auto l = ParseConcat();
        for (;;) {
            Pos p = Cur().pos;
            Op op;
            // Is arrives as an identifier, so it has to be tested before the branch that returns
            // for anything but a symbol. Comparisons chain from the left: "a = b = c" compares the
            // result of a = b with c.
            if (IsKw("is"))
                op = Op::Is;
            else if (Cur().kind != Tok::Sym)
                return l;
            else if (Cur().text == "=")
                op = Op::Eq;
            else if (Cur().text == "<>")
                op = Op::Ne;
            else if (Cur().text == "<")
                op = Op::Lt;
            else if (Cur().text == ">")
                op = Op::Gt;
            else if (Cur().text == "<=")
                op = Op::Le;
            else if (Cur().text == ">=")
                op = Op::Ge;
            else
                return l;
            ++k_;
            l = Bin(op, std::move(l), ParseConcat(), p);
        }
    }
    ExprPtr ParseConcat() {
        auto l = ParseAdd();
        while (IsSym("&")) {
            Pos p = Cur().pos;
            ++k_;
            l = Bin(Op::Cat, std::move(l), ParseAdd(), p);
        }
        return l;
    }
    ExprPtr ParseAdd() {
        auto l = ParseMod();
        while (IsSym("+") || IsSym("-")) {
            Pos p = Cur().pos;
            Op op = Cur().text == "+" ? Op::Add : Op::Sub;
            ++k_;
            l = Bin(op, std::move(l), ParseMod(), p);
        }
        return l;
    }
    // Mod is looser than multiplication and integer division: "7 Mod 2 * 3" is 7 Mod 6, which is
    // 1.
    ExprPtr ParseMod() {
        auto l = ParseIDiv();
        while (IsKw("mod")) {
            Pos p = Cur().pos;
            ++k_;
            l = Bin(Op::Mod, std::move(l), ParseIDiv(), p);
        }
        return l;
    }
    ExprPtr ParseIDiv() {
        auto l = ParseMul();
        while (IsSym("\\")) {
            Pos p = Cur().pos;
            ++k_;
            l = Bin(Op::IDiv, std::move(l), ParseMul(), p);
        }
        return l;
    }
    ExprPtr ParseMul() {
        auto l = ParseUnary();
        while (IsSym("*") || IsSym("/")) {
            Pos p = Cur().pos;
            Op op = Cur().text == "*" ? Op::Mul : Op::Div;
            ++k_;
            l = Bin(op, std::move(l), ParseUnary(), p);
        }
        return l;
    }
    // The sign is not part of the literal: "-32768" is a Neg over 32768, which LexNumber has
    // stored as a 32-bit integer. A plus sign leaves no node. The operand comes from ParsePow, so
    // "-2 ^ 2" is -(2 ^ 2), or -4.
    ExprPtr ParseUnary() {
        Guard g(*this);
        if (IsSym("-") || IsSym("+")) {
            bool neg = Cur().text == "-";
            Pos p = Cur().pos;
            ++k_;
            auto inner = ParseUnary();
            if (!neg) return inner;
            auto e = NewExpr(ExprKind::Unary, p);
            e->op = Op::Neg;
            e->a = std::move(inner);
            return e;
        }
        return ParsePow();
    }
    ExprPtr ParsePow() {
        auto l = ParsePrimary();
        while (IsSym("^")) {
            Pos p = Cur().pos;
            ++k_;
            ExprPtr r;
            // A signed exponent goes through ParseUnary, which takes the powers after it along: "2
            // ^ -1 ^ 2" is 2 ^ (-(1 ^ 2)). Without a sign, powers group from the left, so "2 ^ 3 ^
            // 2" is 64.
            if (IsSym("-") || IsSym("+"))
                r = ParseUnary();
            else
                r = ParsePrimary();
            l = Bin(Op::Pow, std::move(l), std::move(r), p);
        }
        return l;
    }
    ExprPtr ParsePrimary() {
        Guard g(*this);
        const Token& t = Cur();
        switch (t.kind) {
        case Tok::Number: {
            auto e = NewExpr(ExprKind::Literal, t.pos);
            e->value = t.number;
            ++k_;
            return e;
        }
        case Tok::String: {
            auto e = NewExpr(ExprKind::Literal, t.pos);
            e->value = CComVariant(t.text);
            ++k_;
            return e;
        }
        case Tok::Sym:
            if (t.text == "." && withDepth_ > 0) return ParsePostfix(false);
            if (t.text == "(") {
                // The parentheses stay in the tree as a node of their own, so "(x)" can be told
                // from plain "x" when it is passed as an argument.
                auto e = NewExpr(ExprKind::Paren, t.pos);
                ++k_;
                e->a = ParseExpr();
                ExpectSym(")");
                return e;
            }
            SyntaxError(t.pos);
        case Tok::Ident: {
            // Builds the node for a constant word and steps over it. These words are matched here
            // and not in IsReserved, so the test must come before ParsePostfix, which would take
            // them for names.
            auto lit = [&](CComVariant v) {
                auto e = NewExpr(ExprKind::Literal, t.pos);
                e->value = std::move(v);
                ++k_;
                return e;
            };
            if (t.text == "true") return lit(CComVariant(true));
            if (t.text == "false") return lit(CComVariant(false));
            if (t.text == "empty") return lit(CComVariant());
            if (t.text == "null") {
                CComVariant v;
                v.vt = VT_NULL;
                return lit(std::move(v));
            }
            // Takes a class name only. Whether the class exists is not checked here, and neither
            // arguments nor a member access may follow directly.
            if (t.text == "new") {
                auto e = NewExpr(ExprKind::New, t.pos);
                ++k_;
                std::tie(e->name, e->display) = ExpectName();
                return e;
            }
            if (t.text == "nothing") {
                CComVariant v;
                // Nothing is an object variant with a null pointer, distinct from Empty (no value
                // set) and from Null (VT_NULL).
                v.vt = VT_DISPATCH;
                v.pdispVal = nullptr;
                return lit(std::move(v));
            }
            return ParsePostfix(false);
        }
        default:
            SyntaxError(t.pos);
        }
    }

    std::vector<Token> t_;
    size_t k_ = 0;
    Program& prog_;
    int depth_ = 0;
    StackMeter stack_; // the descent stops where the interpreter's calls would
    int inProc_ = 0;
    int withDepth_ = 0;
    // The names Dim and Const declared in the scope being parsed (the global code, or a
    // procedure with its parameters): a second declaration is "Name redefined".
    std::unordered_set<std::string> globalNames_;
    // Points at the set of the scope being parsed. ParseProcedure redirects it to its own set for
    // the length of the body.
    std::unordered_set<std::string>* names_ = &globalNames_;
    void Declared(const std::string& name, const Pos& pos) {
        if (!names_->insert(name).second) SyntaxError(pos, 1041, "Name redefined");
    }

public:
    // Entry for a text that is one expression. Since it starts in ParseExpr, "a = 1" is a
    // comparison here and not an assignment. Line ends around the expression are skipped, and
    // anything else left over is an error.
    ExprPtr ParseLoneExpression() {
        SkipEos();
        auto e = ParseExpr();
        SkipEos();
        if (Cur().kind != Tok::Eof) SyntaxError(Cur().pos, 1025, "Expected end of statement");
        return e;
    }
};

} // namespace

// Splits the text into lines and then parses it. Errors leave as VbError, and no Program is
// returned in that case.
std::unique_ptr<Program> Parse(std::string_view text) {
    auto prog = std::make_unique<Program>();
    size_t b = 0;
    for (;;) {
        // Splits at the line feeds that the lexer counts, so lines[pos.line] is the line a
        // position refers to. "a\r\nb" gives "a" and "b", and an empty text gives one empty line.
        size_t e = text.find('\n', b);
        std::string_view line = text.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        prog->lines.emplace_back(line);
        if (e == std::string_view::npos) break;
        b = e + 1;
    }
    Lexer lx(text);
    Parser p(lx.Run(), *prog);
    p.ParseProgram();
    return prog;
}

// The expression goes to out and the Program, which holds the text as a single line, is returned.
// out is assigned only once the whole text has parsed, so it keeps its old value when an error is
// thrown.
std::unique_ptr<Program> ParseExpression(std::string_view text, ExprPtr& out) {
    auto prog = std::make_unique<Program>();
    prog->lines.emplace_back(text);
    Lexer lx(text);
    Parser p(lx.Run(), *prog);
    out = p.ParseLoneExpression();
    return prog;
}

} // namespace qor::script::vb
