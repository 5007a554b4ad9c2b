// Values of the interpreter: VARIANTs with the language's conversion and arithmetic rules.
#pragma once

#include "ast.h"

#include <qor/com/bstr.h>

#include <string>
#include <vector>

namespace qor::script::vb {

using Var = CComVariant;

[[noreturn]] void Fail(int code); // the engine's own message for the code
[[noreturn]] void Fail(int code, const std::string& description);
[[noreturn]] void FailOn(int code, const std::string& name); // "<the code's message>: 'name'"
const char* ErrorText(int code);

// The value a VARIANT holds, through one VT_BYREF|VT_VARIANT or a VT_BYREF of a simple type.
Var Plain(const VARIANT& v);
const VARIANT& Deref(const VARIANT& v); // follows VT_BYREF|VT_VARIANT only

bool IsNumberLike(const VARIANT& v); // numbers, booleans, Empty
bool IsString(const VARIANT& v);
bool IsNullVar(const VARIANT& v);
bool IsObject(const VARIANT& v);
bool IsArray(const VARIANT& v);

double ToDouble(const VARIANT& v);   // 13 when not numeric, 94 for Null
int32_t ToLong(const VARIANT& v);    // rounds half to even; 6 on overflow
int16_t ToInteger(const VARIANT& v); // rounds half to even; 6 on overflow
bool ToBool(const VARIANT& v);
std::u16string ToStr(const VARIANT& v); // numbers with '.'; 94 for Null
// A Currency (a count of 1/10000) as text: "1.5", "-3", "0.0001".
std::string CurrencyText(int64_t scaled);
std::string ToUtf8(const VARIANT& v);
// Parses a numeric text (spaces around, sign, decimals, exponent, &H/&O); false when it is none.
bool ParseNumber(std::u16string_view s, double& out);

// Hands a call's result to the caller's out VARIANT (none: dropped); S_OK.
HRESULT GiveResult(Var&& r, VARIANT* result);

Var MakeStr(std::u16string_view s);
Var MakeStr(const std::string& utf8);
Var MakeBool(bool b);
Var MakeNull();
Var MakeDouble(double d); // 6 when not finite
// The smallest of Integer, Long and Double that holds v (Integer only when allowed).
Var MakeInt(int64_t v, bool allowInteger);

// A 0-based array (VT_ARRAY|VT_VARIANT) of copies of the values.
Var MakeArray(const std::vector<Var>& items);

Var Arith(Op op, const VARIANT& a, const VARIANT& b);
Var Concat(const VARIANT& a, const VARIANT& b);
// aLiteral, bLiteral: the operand is a constant written in the script (they decide how a
// number and a text compare).
Var Compare(Op op, const VARIANT& a, const VARIANT& b, bool aLiteral = true, bool bLiteral = true);
Var Logic(Op op, const VARIANT& a, const VARIANT& b);
Var Negate(const VARIANT& a);
Var NotOp(const VARIANT& a);

// Case of letters for text compare, UCase and LCase: ASCII, Latin-1, Latin Extended-A, Greek
// and Cyrillic, the same whatever the process locale.
char16_t LowerChar(char16_t c);
char16_t UpperChar(char16_t c);
std::u16string LowerText(std::u16string s);
std::u16string UpperText(std::u16string s);

// Checks a SAFEARRAY handed over by an object before anything reads it.
bool SafeArraySane(const SAFEARRAY* psa, size_t maxElements, int depth = 0);

std::string TypeNameOf(const VARIANT& v);
int VarTypeOf(const VARIANT& v);

} // namespace qor::script::vb
