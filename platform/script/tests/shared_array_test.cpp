// A copy of an array shares the original's elements until one of the two is changed, and is a
// copy by value all the same: whatever changes one of them (element assignment, ReDim, ReDim
// Preserve, Erase, a procedure's ByRef parameter, an object writing into an argument, a
// Class_Terminate) never shows in the other, wherever the copy lives (a variable, an element, a
// Dictionary's item, an instance's field).
#include "recording_object.h"

#include <gtest/gtest.h>

#include <string>

using namespace qor::script;
using namespace qor::script::test;

namespace {

const char* const kPrelude = R"(
Dim a, b, c, d, f(2), o, trail
Class H
    Public F
    Public G(1)
End Class
Class P
    Public Tag
    Private Sub Class_Terminate()
        trail = trail & "end " & Tag & ";"
    End Sub
End Class
Sub SetFirst(x, v)
    x(0) = v
End Sub
Function Changed(ByVal x)
    x(0) = "changed"
    Changed = x(0)
End Function
Set d = CreateObject("Scripting.Dictionary")
a = Array(1, 2, 3)
)";

struct CopyCase {
    const char* what;
    const char* script; // after kPrelude
    const char* want;   // T.Out
};

TEST(ScriptSharedArray, EveryChangeOfACopyStaysInThatCopy) {
    const CopyCase cases[] = {
        {"an element of the copy", "b = a\nb(0) = 9\nT.Out Join(a) & \"/\" & Join(b)", "1 2 3/9 2 3"},
        {"an element of the original", "b = a\na(2) = 9\nT.Out Join(a) & \"/\" & Join(b)", "1 2 9/1 2 3"},
        {"a copy of a copy",
         "b = a\nc = b\nb(1) = 8\nc(2) = 7\nT.Out Join(a) & \"/\" & Join(b) & \"/\" & Join(c)",
         "1 2 3/1 8 3/1 2 7"},
        {"ReDim Preserve growing the copy",
         "b = a\nReDim Preserve b(4)\nb(0) = 0\nT.Out Join(a) & \"/\" & UBound(b) & b(0) & b(2)",
         "1 2 3/403"},
        {"ReDim Preserve cutting the original",
         "b = a\nReDim Preserve a(0)\nT.Out UBound(a) & \"/\" & Join(b)", "0/1 2 3"},
        {"ReDim of the original", "b = a\nReDim a(1)\nT.Out IsEmpty(a(0)) & \"/\" & Join(b)", "True/1 2 3"},
        {"Erase of the original", "b = a\nErase a\nT.Out Join(b)", "1 2 3"},
        {"Erase of a fixed array copied", "f(0) = 5\nb = f\nErase f\nT.Out b(0) & \"/\" & IsEmpty(f(0))",
         "5/True"},
        {"an element of a fixed array copied", "f(1) = 5\nb = f\nf(1) = 6\nT.Out b(1) & f(1)", "56"},
        {"a ByRef parameter", "b = a\nSetFirst b, \"x\"\nT.Out Join(a) & \"/\" & Join(b)", "1 2 3/x 2 3"},
        {"a ByVal parameter", "T.Out Changed(a) & \"/\" & Join(a)", "changed/1 2 3"},
        {"an array inside an array",
         "b = Array(a, a)\nc = b(0)\nc(0) = 9\nb(1) = c\nT.Out Join(a) & \"/\" & Join(b(0)) & \"/\" & "
         "Join(b(1))",
         "1 2 3/1 2 3/9 2 3"},
        {"a Dictionary's item",
         "d(\"k\") = a\na(0) = 9\nc = d(\"k\")\nc(1) = 8\nT.Out Join(d(\"k\")) & \"/\" & Join(a)",
         "1 2 3/9 2 3"},
        {"the Dictionary's Items", "d.Add 1, a\nc = d.Items\nd(1) = 0\nT.Out Join(c(0))", "1 2 3"},
        {"an instance's field",
         "Set o = New H\no.F = a\na(0) = 9\nb = o.F\nb(1) = 8\nT.Out Join(o.F) & \"/\" & Join(a)",
         "1 2 3/9 2 3"},
        {"an instance's array field written by element",
         "Set o = New H\no.G(0) = 1\nb = o.G\no.G(0) = 2\nT.Out b(0) & o.G(0)", "12"},
        {"For Each over a copy changed in the loop",
         "b = a\nFor Each x In b\n b(2) = 0\n trail = trail & x\nNext\nT.Out trail & \"/\" & Join(a)",
         "123/1 2 3"},
        {"an index whose function copies the array",
         "Function K()\n c = a\n K = 1\nEnd Function\na(K()) = 7\nT.Out Join(a) & \"/\" & Join(c)",
         "1 7 3/1 2 3"},
        {"an index whose function ReDims the array",
         "Function R()\n ReDim a(5)\n R = 1\nEnd Function\na(R()) = 7\nT.Out UBound(a) & a(1)", "57"},
    };
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        const RunResult r = h.Run(std::string(kPrelude) + c.script);
        for (auto& e : h.site.errors)
            ADD_FAILURE() << FormatErrorMessage(e);
        EXPECT_EQ(r, RunResult::Completed);
        EXPECT_EQ(h.object.Out(), c.want);
    }
}

// An instance held by an array and its copies ends when the last of them lets it go, once.
TEST(ScriptSharedArray, AnInstanceInASharedArrayEndsWithTheLastCopy) {
    Harness h;
    const RunResult r = h.Run(std::string(kPrelude) + R"(
Set c = New P
c.Tag = "one"
a = Array(c)
Set c = Nothing
b = a
d("k") = b
a = 0
trail = trail & "a;"
b(0) = 1
trail = trail & "b;"
d.RemoveAll
trail = trail & "d;"
T.Out trail
)");
    for (auto& e : h.site.errors)
        ADD_FAILURE() << FormatErrorMessage(e);
    EXPECT_EQ(r, RunResult::Completed);
    EXPECT_EQ(h.object.Out(), "a;b;end one;d;");
}

// An object handed an array writes into it through the array functions: the script's copies
// of that array keep their elements.
TEST(ScriptSharedArray, AnObjectWritingIntoAnArgumentChangesOnlyThatArgument) {
    Harness h;
    auto arrayOf = [](DISPPARAMS* p) -> SAFEARRAY* {
        VARIANT& v = p->rgvarg[0];
        VARIANT* t = v.vt == (VT_BYREF | VT_VARIANT) ? v.pvarVal : &v;
        return (t->vt & VT_ARRAY) ? t->parray : nullptr;
    };
    h.object.On("put", [&](DISPPARAMS* p, VARIANT*, EXCEPINFO*) {
        SAFEARRAY* psa = arrayOf(p);
        if (!psa) return E_INVALIDARG;
        LONG i = 0;
        CComVariant v(int32_t(40));
        return SafeArrayPutElement(psa, &i, &v);
    });
    h.object.On("access", [&](DISPPARAMS* p, VARIANT*, EXCEPINFO*) {
        SAFEARRAY* psa = arrayOf(p);
        void* data = nullptr;
        if (!psa || FAILED(SafeArrayAccessData(psa, &data))) return E_INVALIDARG;
        VARIANT* items = static_cast<VARIANT*>(data);
        VariantClear(&items[1]);
        items[1].vt = VT_I4;
        items[1].lVal = 41;
        return SafeArrayUnaccessData(psa);
    });
    const RunResult r = h.Run(std::string(kPrelude) + "b = a\nc = a\nT.Put b\nT.Access c\n"
                                                      "T.Out Join(a) & \"/\" & Join(b) & \"/\" & Join(c)");
    for (auto& e : h.site.errors)
        ADD_FAILURE() << FormatErrorMessage(e);
    EXPECT_EQ(r, RunResult::Completed);
    EXPECT_EQ(h.object.Out(), "1 2 3/40 2 3/1 41 3");
}

} // namespace
