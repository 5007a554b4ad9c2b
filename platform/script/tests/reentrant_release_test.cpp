// A value let go runs code of the script (Class_Terminate) that may assign, erase or ReDim the
// very variable, array element or Dictionary item being replaced. Every such shape runs to its
// end: the variable is changed first and the old value let go afterwards, so the terminating
// code finds the new value in place (its own assignment wins) and nothing half gone.
#include "recording_object.h"

#include <gtest/gtest.h>

#include <string>

using namespace qor::script;
using namespace qor::script::test;

namespace {

// `P` runs the statement in the global `onEnd` when it terminates (once).
const char* const kProbe = R"(
Dim onEnd, a, d, x, b(2)
Class P
    Private Sub Class_Terminate()
        Dim s
        s = onEnd
        onEnd = ""
        If s <> "" Then ExecuteGlobal s
    End Sub
End Class
Set d = CreateObject("Scripting.Dictionary")
)";

// One row: a script that arms `onEnd` with a statement and then lets a `P` go, and the outcome
// that shows which write came last.
struct Shape {
    const char* what;
    const char* script; // after kProbe
    // A leading '#' marks a row that must end in a script error: "#9" wants exactly one error,
    // with code 9. Other texts are compared with what the script passed to T.Out.
    const char* want;   // T.Out
};

// Each row runs in its own engine. Letting the probe go makes Class_Terminate run the armed
// statement through ExecuteGlobal, so it acts on the same global the outer statement is still
// changing. The probe empties `onEnd` before running it, so a second `P` that ends later, as in
// the rows that create or hold two, finds nothing to run and the chain stops.
TEST(ScriptReentrantRelease, ClassTerminateChangingWhatIsBeingLetGo) {
    // The wanted values depend on the order of the two changes. With `a(3) = 5` over a probe that
    // grows the array, 5 is stored first and ReDim Preserve then carries it along, giving "100000
    // 5". With `d.Remove "k"`, only "z" is left when the probe adds its 1000 items, giving a count
    // of 1001.
    const Shape shapes[] = {
        {"assignment over a variable whose terminate assigns it",
         "Set x = New P\nonEnd = \"x = 7\"\nx = 5\nT.Out x", "7"},
        {"Set Nothing over a variable whose terminate sets it to Nothing again",
         "Set x = New P\nonEnd = \"Set x = Nothing\"\nSet x = Nothing\nT.Out TypeName(x)", "Nothing"},
        {"Set Nothing whose terminate makes a new instance in the variable",
         "Set x = New P\nonEnd = \"Set x = New P\"\nSet x = Nothing\nT.Out TypeName(x)", "P"},
        {"an element assigned whose terminate erases the array",
         "ReDim a(3)\nSet a(1) = New P\nonEnd = \"Erase a\"\na(1) = 5\nT.Out UBound(a)", "#9"},
        {"an element assigned whose terminate shrinks the array",
         "ReDim a(3)\nSet a(3) = New P\nonEnd = \"ReDim a(0)\"\na(3) = 5\nT.Out UBound(a)", "0"},
        {"an element assigned whose terminate grows the array",
         "ReDim a(3)\nSet a(3) = New P\nonEnd = \"ReDim Preserve a(100000)\"\na(3) = 5\n"
         "T.Out UBound(a) & \" \" & a(3)",
         "100000 5"},
        {"Erase whose terminate ReDims the array",
         "ReDim a(3)\nSet a(0) = New P\nonEnd = \"ReDim a(7)\"\nErase a\nT.Out UBound(a)", "7"},
        {"Erase whose terminate erases the array again",
         "ReDim a(3)\nSet a(0) = New P\nSet a(2) = New P\nonEnd = \"Erase a\"\nErase a\nT.Out IsArray(a)",
         "True"},
        {"ReDim whose terminate erases the array",
         "ReDim a(3)\nSet a(2) = New P\nonEnd = \"Erase a : ReDim a(1)\"\nReDim a(5)\nT.Out UBound(a)", "1"},
        {"ReDim Preserve cutting off an element whose terminate ReDims the array",
         "ReDim a(3)\nSet a(3) = New P\nonEnd = \"ReDim a(9)\"\nReDim Preserve a(1)\nT.Out UBound(a)", "9"},
        {"a fixed array erased whose terminate erases it again",
         "Set b(0) = New P\nSet b(1) = New P\nonEnd = \"Erase b\"\nErase b\nT.Out UBound(b) & IsEmpty(b(1))",
         "2True"},
        {"an array variable assigned whose terminate ReDims it",
         "ReDim a(2)\nSet a(0) = New P\nonEnd = \"ReDim a(4)\"\na = 1\nT.Out UBound(a)", "4"},
        {"a Dictionary item replaced whose terminate empties the dictionary",
         "Set d(\"k\") = New P\nonEnd = \"d.RemoveAll\"\nd(\"k\") = 5\nT.Out d.Count", "0"},
        {"a Dictionary item removed whose terminate adds many items",
         "Set d(\"k\") = New P\nd(\"z\") = 1\nonEnd = \"For i = 1 To 1000 : d.Add i, i : Next\"\n"
         "d.Remove \"k\"\nT.Out d.Count & \" \" & d(\"z\")",
         "1001 1"},
        {"a Dictionary emptied whose terminate adds an item",
         "Set d(\"k\") = New P\nd(\"j\") = 2\nonEnd = \"d.Add \"\"new\"\", 3\"\nd.RemoveAll\n"
         "T.Out d.Count & \" \" & d(\"new\")",
         "1 3"},
        {"the Dictionary variable replaced whose item's terminate removes it",
         "Set d(\"k\") = New P\nonEnd = \"d.Remove \"\"k\"\"\"\nSet d = Nothing\nT.Out TypeName(d)",
         "Nothing"},
        {"a With block's object whose terminate opens a With of its own",
         "onEnd = \"With New P : End With\"\nWith New P\nEnd With\nT.Out onEnd", ""},
        {"a field of an instance replaced whose terminate releases that instance",
         "Class H\n Public F\nEnd Class\nDim h\nSet h = New H\nSet h.F = New P\nonEnd = \"Set h = Nothing\"\n"
         "h.F = 1\nT.Out TypeName(h)",
         "Nothing"},
    };
    for (const Shape& c : shapes) {
        SCOPED_TRACE(c.what);
        // A new harness per row keeps globals, the class and recorded calls from reaching the next
        // one. Its engine is declared last and so destroyed first, while the object and site it
        // was given still exist.
        Harness h;
        const RunResult r = h.Run(std::string(kProbe) + c.script);
        const std::string want = c.want;
        if (!want.empty() && want[0] == '#') {
            // Must be an ASSERT: it leaves the test before errors[0] is read from an empty list.
            ASSERT_EQ(h.site.errors.size(), 1u);
            EXPECT_EQ(std::to_string(h.site.errors[0].code), want.substr(1)) << h.site.errors[0].description;
            continue;
        }
        // ADD_FAILURE does not stop the row, so the script's own error message appears beside any
        // mismatch below.
        for (auto& e : h.site.errors)
            ADD_FAILURE() << FormatErrorMessage(e);
        EXPECT_EQ(r, RunResult::Completed);
        // Each row calls T.Out once, so no "|" separator appears in the wanted texts.
        EXPECT_EQ(h.object.Out(), want);
    }
}

} // namespace
