// The language as its reference documents it: each row a snippet and the value the language
// gives for it (the text of the last expression, or the error number it stops with), grouped by
// area. The files of the file-system rows live under a data root of the test's own.
#include "recording_object.h"

#include <qor/com/module.h>
#include <qor/os/paths.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

using namespace qor::script;
using namespace qor::script::test;

namespace {

// One case as plain pointers to string literals, so the table needs no construction at run time
// and the copies gtest keeps of each row stay valid for the whole program.
struct Row {
    // Ends up in the test's name through RowName, so it may hold only letters, digits and
    // underscores, the characters gtest accepts there. Several rows share an area, and it needs no
    // order: "objects" and "statements" each come up in more than one place in the table.
    const char* area;
    // Must not be null, because the test builds a std::string straight from it; a row without
    // setup passes "". Statements are parted by \n or by the language's own colon, and the last
    // one needs no line end, since the test adds it.
    const char* setup; // statements run first (may be empty)
    // Pasted between "T.Out CStr(" and ")", so it has to be one expression; rows that check
    // several values join them with &. An expression may also be what fails: ChrB(256) has an
    // empty setup and wants "#5".
    const char* expr;  // its text is the row's value; null: the setup's error is the value
    // Compared as a whole, so joined values run together: "21twoTrueFalse" is Count 2, item 1,
    // item "two", then Exists True for "a" and False for "A". A leading # selects the error check,
    // so a text that itself starts with # can't be wanted here.
    const char* want;  // the text, or "#n" for error n
};

// Rows share no script state, but they do share one data root, so a row that creates a folder
// needs a name no other row creates: a second CreateFolder of the same path stops with 58, as the
// c:\dup row shows. Values follow from the rules, not from a clock: DateSerial(2024, 2, 30) is one
// day past February 29 and gives 3/1/2024, and RGB(300, 1, 0) caps 300 at 255 and gives 255 + 1 *
// 256 = 511. A row's position is part of its test name, so inserting one renames those after it.
const Row kRows[] = {
    // --- objects by name
    {"objects", "Set d = CreateObject(\"Scripting.Dictionary\")", "TypeName(d) & IsObject(d)",
     "DictionaryTrue"},
    {"objects", "Set f = CreateObject(\"scripting.filesystemobject\")", "IsObject(f)", "True"},
    {"objects", "Set o = CreateObject(\"No.Such.Thing\")", nullptr, "#429"},
    {"objects", "Set o = GetObject(\"\", \"Scripting.Dictionary\")", "o.Count", "0"},
    {"objects", "Set o = GetObject(, \"No.Such.Thing\")", nullptr, "#429"},
    {"objects", "On Error Resume Next\nSet o = CreateObject(\"x.y\")", "Err.Number & \" \" & Err.Description",
     "429 ActiveX component can't create object: 'x.y'"},
    // --- Scripting.Dictionary
    {"dictionary", "Set d = CreateObject(\"Scripting.Dictionary\")\nd.Add \"a\", 1\nd.Add \"b\", \"two\"",
     "d.Count & d.Item(\"a\") & d(\"b\") & d.Exists(\"a\") & d.Exists(\"A\")", "21twoTrueFalse"},
    {"dictionary", "Set d = CreateObject(\"Scripting.Dictionary\")\nd.Add \"a\", 1\nd.Add \"a\", 2", nullptr,
     "#457"},
    {"dictionary",
     "Set d = CreateObject(\"Scripting.Dictionary\")\nd(\"x\") = 5\nd.Item(\"y\") = 6\nd(\"x\") = 7",
     "Join(d.Keys, \",\") & \"=\" & Join(d.Items, \",\")", "x,y=7,6"},
    {"dictionary", "Set d = CreateObject(\"Scripting.Dictionary\")\nd.Add 1, \"n\"\nd.Add \"1\", \"s\"",
     "d(1) & d(\"1\") & d.Count", "ns2"},
    {"dictionary",
     "Set d = CreateObject(\"Scripting.Dictionary\")\nd.Add \"a\", 1\nd.Add \"b\", 2\nd.Remove \"a\"",
     "d.Count & Join(d.Keys) & d.Exists(\"a\")", "1bFalse"},
    {"dictionary", "Set d = CreateObject(\"Scripting.Dictionary\")\nd.Remove \"a\"", nullptr, "#32811"},
    {"dictionary", "Set d = CreateObject(\"Scripting.Dictionary\")\nx = d(\"missing\")",
     "d.Count & IsEmpty(x)", "1True"},
    {"dictionary",
     "Set d = CreateObject(\"Scripting.Dictionary\")\nd.CompareMode = vbTextCompare\nd.Add \"Pos\", 1",
     "d.Exists(\"POS\")", "True"},
    {"dictionary",
     "Set d = CreateObject(\"Scripting.Dictionary\")\nd.Add \"p1\", 10.5\nd.Add \"p2\", 20\nFor Each k In d: "
     "s = s "
     "& k & \"=\" & d(k) & \";\": Next\nd.RemoveAll",
     "s & d.Count", "p1=10.5;p2=20;0"},
    {"dictionary", "Set d = CreateObject(\"Scripting.Dictionary\")\nd.Add \"a\", 1\nd.Key(\"a\") = \"b\"",
     "d.Exists(\"a\") & d(\"b\")", "False1"},
    // (a Dictionary that holds itself lives until the script breaks the cycle, as in the language)
    {"dictionary",
     "Set d = CreateObject(\"Scripting.Dictionary\")\nSet d(\"me\") = d\nsame = d(\"me\") Is d\nd.RemoveAll",
     "same", "True"},
    // --- Scripting.FileSystemObject (a data root of the test's own; drive letters live under it)
    {"filesystem", "Set f = CreateObject(\"Scripting.FileSystemObject\")",
     "f.GetFileName(\"c:\\data\\run1.txt\") & \"|\" & f.GetBaseName(\"c:\\data\\run1.txt\") & \"|\" & "
     "f.GetExtensionName(\"a.b.spc\") & \"|\" & f.BuildPath(\"c:\\data\", \"x.txt\") & \"|\" & "
     "f.GetParentFolderName(\"c:\\data\\x.txt\")",
     "run1.txt|run1|spc|c:\\data\\x.txt|c:\\data"},
    {"filesystem",
     "Set f = CreateObject(\"Scripting.FileSystemObject\")\nIf Not f.FolderExists(\"c:\\logs\") Then "
     "f.CreateFolder "
     "\"c:\\logs\"\nSet ts = f.CreateTextFile(\"c:\\logs\\a.txt\", True)\nts.WriteLine \"first\"\nts.Write "
     "\"sec\"\n"
     "ts.WriteLine \"ond\"\nts.Close\nSet r = f.OpenTextFile(\"c:\\logs\\a.txt\")\nDo Until r.AtEndOfStream: "
     "s = s & "
     "r.ReadLine & \"/\": Loop\nr.Close",
     "s & f.FileExists(\"c:\\logs\\a.txt\") & f.FolderExists(\"c:\\logs\")", "first/second/TrueTrue"},
    {"filesystem",
     "Set f = CreateObject(\"Scripting.FileSystemObject\")\nf.CreateFolder \"c:\\app\"\nSet ts = "
     "f.OpenTextFile(\"c:\\app\\l.txt\", 8, True)\nts.WriteLine \"1\"\nts.Close\nSet ts = "
     "f.OpenTextFile(\"c:\\app\\l.txt\", 8)\nts.WriteLine \"2\"\nts.Close\nf.CopyFile \"c:\\app\\l.txt\", "
     "\"c:\\app\\m.txt\"\nf.DeleteFile \"c:\\app\\l.txt\"",
     "f.FileExists(\"c:\\app\\l.txt\") & Replace(f.OpenTextFile(\"c:\\app\\m.txt\", 1).ReadAll, vbCrLf, "
     "\"+\")",
     "False1+2+"},
    {"filesystem",
     "Set f = CreateObject(\"Scripting.FileSystemObject\")\nSet ts = f.OpenTextFile(\"c:\\none.txt\")",
     nullptr, "#53"},
    {"filesystem",
     "Set f = CreateObject(\"Scripting.FileSystemObject\")\nf.CreateFolder \"c:\\dup\"\nf.CreateFolder "
     "\"c:\\dup\"",
     nullptr, "#58"},
    {"filesystem",
     "Set f = CreateObject(\"Scripting.FileSystemObject\")\nSet ts = "
     "f.CreateTextFile(\"c:\\e.txt\")\nts.Close\nSet r = "
     "f.OpenTextFile(\"c:\\e.txt\")\nx = r.ReadLine",
     nullptr, "#62"},
    {"filesystem",
     "Set f = CreateObject(\"Scripting.FileSystemObject\")\nSet ts = f.CreateTextFile(\"c:\\w.txt\")\nx = "
     "ts.ReadLine",
     nullptr, "#54"},
    {"filesystem", "Set f = CreateObject(\"Scripting.FileSystemObject\")\nf.DeleteFile \"c:\\never.txt\"",
     nullptr, "#53"},
    // --- dates
    {"dates", "d = #3/1/2024 13:05:09#", "d & \"|\" & TypeName(d) & \"|\" & VarType(d)",
     "3/1/2024 1:05:09 PM|Date|7"},
    {"dates", "", "DateSerial(2024, 2, 30)", "3/1/2024"},
    {"dates", "",
     "DateSerial(2024, 13, 1) & \" \" & DateSerial(2024, 1, 0) & \" \" & DateSerial(99, 1, 1) & \" \" & "
     "DateSerial(5, 1, 1)",
     "1/1/2025 12/31/2023 1/1/1999 1/1/2005"},
    {"dates", "", "TimeSerial(13, 5, 9) & \"|\" & TimeSerial(0, 90, 0) & \"|\" & TimeSerial(25, 0, 0)",
     "1:05:09 PM|1:30:00 AM|12/31/1899 1:00:00 AM"},
    {"dates", "d = #2024-03-01 13:05:09#",
     "Year(d) & \"/\" & Month(d) & \"/\" & Day(d) & \" \" & Hour(d) & \":\" & Minute(d) & \":\" & Second(d)",
     "2024/3/1 13:5:9"},
    {"dates", "",
     "Weekday(#3/1/2024#) & Weekday(#3/1/2024#, vbMonday) & WeekdayName(6) & WeekdayName(1, True, vbMonday)",
     "65FridayMon"},
    {"dates", "", "MonthName(3) & MonthName(12, True)", "MarchDec"},
    {"dates", "",
     "DateAdd(\"m\", 1, #1/31/2024#) & \"|\" & DateAdd(\"d\", -1, #3/1/2024#) & \"|\" & "
     "DateAdd(\"yyyy\", 1, #2/29/2024#) & \"|\" & DateAdd(\"h\", 25, #3/1/2024#) & \"|\" & "
     "DateAdd(\"n\", 90, #3/1/2024 10:00#) & \"|\" & DateAdd(\"q\", 1, #1/15/2024#) & \"|\" & "
     "DateAdd(\"ww\", 2, #3/1/2024#)",
     "2/29/2024|2/29/2024|2/28/2025|3/2/2024 1:00:00 AM|3/1/2024 11:30:00 AM|4/15/2024|3/15/2024"},
    {"dates", "",
     "DateDiff(\"d\", #2/1/2024#, #3/1/2024#) & \"|\" & DateDiff(\"m\", #1/31/2024#, #2/1/2024#) & \"|\" & "
     "DateDiff(\"yyyy\", #12/31/2023#, #1/1/2024#) & \"|\" & DateDiff(\"h\", #3/1/2024 10:59#, "
     "#3/1/2024 11:01#) & \"|\" & DateDiff(\"s\", #3/1/2024#, #3/1/2024 0:01:30#) & \"|\" & "
     "DateDiff(\"ww\", #3/1/2024#, #3/11/2024#) & \"|\" & DateDiff(\"d\", #3/2/2024#, #3/1/2024#)",
     "29|1|1|1|90|2|-1"},
    {"dates", "",
     "DatePart(\"yyyy\", #3/1/2024#) & \"|\" & DatePart(\"q\", #8/1/2024#) & \"|\" & DatePart(\"y\", "
     "#3/1/2024#) & \"|\" & DatePart(\"w\", #3/1/2024#) & \"|\" & DatePart(\"ww\", #1/7/2024#)",
     "2024|3|61|6|2"},
    {"dates", "", "DateAdd(\"x\", 1, Now)", "#5"},
    {"dates", "",
     "IsDate(\"3/1/2024\") & IsDate(\"March 1, 2024\") & IsDate(\"13:05\") & IsDate(\"hello\") & "
     "IsDate(\"2/30/2024\") & IsDate(#1/1/2000#) & IsDate(5)",
     "TrueTrueTrueFalseFalseTrueFalse"},
    {"dates", "", "CDate(\"2024-03-01\") & \"|\" & CDate(\"1 Mar 2024 1:05 PM\") & \"|\" & CDate(45352)",
     "3/1/2024|3/1/2024 1:05:00 PM|3/1/2024"},
    {"dates", "", "CDate(\"tomorrow\")", "#13"},
    {"dates", "", "DateValue(\"3/1/2024 13:05\") & \"|\" & TimeValue(\"3/1/2024 13:05\")",
     "3/1/2024|1:05:00 PM"},
    {"dates", "d = #3/1/2024 13:05:09#",
     "FormatDateTime(d) & \"|\" & FormatDateTime(d, vbLongDate) & \"|\" & FormatDateTime(d, vbShortDate) & "
     "\"|\" & "
     "FormatDateTime(d, vbLongTime) & \"|\" & FormatDateTime(d, vbShortTime)",
     "3/1/2024 1:05:09 PM|Friday, March 1, 2024|3/1/2024|1:05:09 PM|13:05"},
    {"dates", "d = #3/1/2024#",
     "(d + 1) & \"|\" & TypeName(d + 1) & \"|\" & (#3/3/2024# - d) & \"|\" & (d < #3/2/2024#)",
     "3/2/2024|Date|2|True"},
    {"dates", "",
     "TypeName(Now) & TypeName(Date) & TypeName(Time) & (Year(Now) >= 2024) & IsNumeric(CStr(Now)) & "
     "(CStr(Date) = Date & \"\") & (InStr(CStr(Now), \"/\") > 0) & (Date <= Now)",
     "DateDateDateTrueFalseTrueTrueTrue"},
    {"dates", "", "CDate(0.5) & \"|\" & CDate(1) & \"|\" & #12:00:00 AM# & \"|\" & CDate(0)",
     "12:00:00 PM|12/31/1899|12:00:00 AM|12:00:00 AM"},
    // --- Single and Currency keep their types through arithmetic
    {"types", "x = CSng(1.1) * 2", "x & \"|\" & TypeName(x) & \"|\" & VarType(x)", "2.2|Single|4"},
    {"types", "x = CSng(1.1)\ny = x * 10", "y & TypeName(y)", "11Single"},
    {"types", "",
     "TypeName(CSng(1) + CSng(2)) & TypeName(CSng(1) + 1) & TypeName(CSng(1) + CLng(1)) & "
     "TypeName(CSng(1) + 1.5) & TypeName(CSng(1) / CSng(3)) & TypeName(-CSng(2)) & (CSng(1) / CSng(3))",
     "SingleSingleDoubleDoubleSingleSingle0.3333333"},
    {"types", "c = CCur(1) * 2", "c & TypeName(c) & VarType(c)", "2Currency6"},
    {"types", "",
     "(CCur(1.23456) + CCur(1)) & \"|\" & TypeName(CCur(1) * 1.5) & \"|\" & TypeName(CCur(1) + 1.5) & \"|\" "
     "& "
     "(CCur(0.0003) * CCur(0.5)) & \"|\" & TypeName(-CCur(2)) & \"|\" & CCur(1234.5) & \"|\" & (CCur(3) - 5)",
     "2.2346|Double|Currency|0.0002|Currency|1234.5|-2"},
    {"types", "", "CCur(900000000000000) * 100", "#6"},
    {"types", "",
     "Abs(CSng(-1.1)) & \"|\" & TypeName(Abs(CSng(-1.1))) & TypeName(Int(CSng(1.5))) & "
     "TypeName(Fix(CSng(-1.5))) & TypeName(Round(CSng(1.25), 1)) & \"|\" & Int(CSng(-1.5)) & "
     "Round(CSng(2.5))",
     "1.1|SingleSingleSingleSingle|-22"},
    {"types", "",
     "Abs(CCur(-1.5)) & \"|\" & Int(CCur(-1.5)) & \"|\" & Fix(CCur(-1.5)) & \"|\" & Round(CCur(2.5)) & \"|\" "
     "& "
     "Round(CCur(1.23456), 2) & \"|\" & TypeName(Int(CCur(1))) & TypeName(Fix(CCur(1))) & "
     "TypeName(Abs(CCur(-1))) & TypeName(Round(CCur(1), 1))",
     "1.5|-2|-1|2|1.23|CurrencyCurrencyCurrencyCurrency"},
    {"types", "x = CSng(3E38) * 10\ny = CSng(3E38) + CSng(3E38)\nz = CSng(3E38) / CSng(0.1)",
     "x & \"|\" & TypeName(x) & TypeName(y) & TypeName(z) & TypeName(CSng(1E38) * 2)",
     "3.00000000549776E+39|DoubleDoubleDoubleSingle"},
    // --- file names keep to the data root
    // "." and ".." resolve inside the drive's (the share's) folder; a name that would leave it
    // is refused (75), never clamped to the root as the reference does.
    {"paths",
     "Set f = CreateObject(\"Scripting.FileSystemObject\")\nSet ts = "
     "f.CreateTextFile(\"C:\\sub\\..\\x.txt\", "
     "True)\nts.Write \"a\"\nts.Close",
     "f.FileExists(\"c:\\x.txt\") & f.GetFile(\"C:\\.\\x.txt\").Name & "
     "f.FileExists(\"c:\\.\\sub\\..\\x.txt\")",
     "Truex.txtTrue"},
    {"paths", "Set f = CreateObject(\"Scripting.FileSystemObject\")",
     "TypeName(f.CreateTextFile(\"C:\\..\\..\\x.txt\", True))", "#75"},
    {"paths",
     "Set f = CreateObject(\"Scripting.FileSystemObject\")\n"
     "Set ts = f.CreateTextFile(\"\\\\srv\\share\\a\\..\\y.txt\", True)\nts.Close",
     "f.FileExists(\"\\\\srv\\share\\y.txt\")", "True"},
    {"paths", "Set f = CreateObject(\"Scripting.FileSystemObject\")",
     "TypeName(f.CreateTextFile(\"\\\\srv\\share\\..\\..\\..\\y.txt\", True))", "#75"},
    // --- the runtime's objects by type; File and Folder
    {"objects",
     "Set f = CreateObject(\"Scripting.FileSystemObject\")\nSet ts = f.CreateTextFile(\"c:\\tn.txt\", True)\n"
     "ts.Close\nSet d = CreateObject(\"Scripting.Dictionary\")",
     "TypeName(f) & \"|\" & TypeName(ts) & \"|\" & TypeName(d) & \"|\" & TypeName(f.GetFile(\"c:\\tn.txt\")) "
     "& "
     "\"|\" & TypeName(f.GetFolder(\"c:\\\"))",
     "FileSystemObject|TextStream|Dictionary|File|Folder"},
    {"objects", "Set f = CreateObject(\"Scripting.FileSystemObject\")\nSet x = f.GetFile(\"c:\\nope.txt\")",
     nullptr, "#53"},
    {"objects", "Set f = CreateObject(\"Scripting.FileSystemObject\")\nSet x = f.GetFolder(\"c:\\nope\")",
     nullptr, "#76"},
    {"objects", "Set f = CreateObject(\"Scripting.FileSystemObject\")\nSet x = f.GetSpecialFolder(3)",
     nullptr, "#5"},
    {"objects", "Set f = CreateObject(\"Scripting.FileSystemObject\")",
     "f.FolderExists(f.GetSpecialFolder(2).Path) & f.GetSpecialFolder(0).Name & f.GetSpecialFolder(1).Name",
     "Truewindowssystem32"},
    {"objects",
     "Set f = CreateObject(\"Scripting.FileSystemObject\")\nf.CreateFolder \"c:\\walk\"\n"
     "f.CreateFolder \"c:\\walk\\inner\"\nSet ts = f.CreateTextFile(\"c:\\walk\\b.txt\")\nts.Write \"xyz\"\n"
     "ts.Close\nf.CreateTextFile(\"c:\\walk\\a.txt\").Close\nFor Each x In f.GetFolder(\"c:\\walk\").Files: "
     "s = s & x.Name & \",\": Next",
     "s & f.GetFolder(\"c:\\walk\").SubFolders.Count & f.GetFile(\"c:\\walk\\b.txt\").Size & "
     "f.GetFile(\"c:\\walk\\b.txt\").ParentFolder.Name & "
     "IsDate(f.GetFile(\"c:\\walk\\b.txt\").DateLastModified)",
     "a.txt,b.txt,13walkTrue"},
    // --- compilation errors
    {"compile", "Dim a\nDim a", nullptr, "#1041"},
    {"compile", "Dim a, b, a", nullptr, "#1041"},
    {"compile", "Const k = 1\nConst k = 2", nullptr, "#1041"},
    {"compile", "Sub S(x)\n Dim x\nEnd Sub", nullptr, "#1041"},
    {"compile", "Class C\n Dim a\n Dim a\nEnd Class", nullptr, "#1041"},
    {"compile", "Class C\n Sub Class_Initialize(x)\n End Sub\nEnd Class", nullptr, "#1053"},
    {"compile", "Class C\n Private Sub Class_Terminate(x)\n End Sub\nEnd Class", nullptr, "#1053"},
    {"compile", "Sub S()\n Dim a\nEnd Sub\nSub T()\n Dim a\nEnd Sub\nDim a", "1", "1"},
    // --- an error in an If condition under On Error Resume Next goes on into the branch
    {"statements", "On Error Resume Next\nx = 0\nIf 1 / 0 = 1 Then x = 1 Else x = 2\ny = Err.Number",
     "x & \"|\" & y", "1|11"},
    {"statements",
     "On Error Resume Next\nIf \"a\" * 2 Then\n z = \"then\"\nElse\n z = \"else\"\nEnd If\nIf False Then\n w "
     "= 1\n"
     "ElseIf 1 / 0 Then\n w = 2\nEnd If",
     "z & w", "then2"},
    {"statements", "If 1 / 0 = 1 Then x = 1", nullptr, "#11"},
    // --- byte functions
    {"functions", "",
     "LenB(\"abc\") & \"|\" & AscB(\"A\") & \"|\" & LenB(ChrB(65)) & \"|\" & InStrB(\"abc\", \"b\") & \"|\" "
     "& "
     "LenB(LeftB(\"abc\", 2)) & \"|\" & LeftB(\"abc\", 2) & \"|\" & MidB(\"abc\", 3, 2) & \"|\" & "
     "RightB(\"abc\", "
     "2) & \"|\" & AscB(MidB(\"abc\", 2)) & \"|\" & InStrB(4, \"abc\", \"b\") & \"|\" & AscB(ChrB(200))",
     "6|65|1|3|2|a|b|c|0|0|200"},
    {"functions", "", "ChrB(256)", "#5"},
    // --- statements
    {"statements",
     "Set d = CreateObject(\"Scripting.Dictionary\")\nWith d\n .Add \"a\", 1\n .Add \"b\", 2\n x = "
     ".Count\nEnd With",
     "x & d.Count", "22"},
    {"statements",
     "Class Inner\n Public V\nEnd Class\nClass Outer\n Public I\n Private Sub Class_Initialize\n  Set I = "
     "New Inner\n End "
     "Sub\nEnd Class\nSet o = New Outer\nWith o\n With .I\n  .V = 5\n End With\n y = .I.V\nEnd With",
     "y", "5"},
    {"statements",
     "Class Sample\n Public Name\n Private mConc\n Public Property Get Conc\n  Conc = mConc\n End Property\n "
     "Public "
     "Property Let Conc(v)\n  If v < 0 Then Err.Raise 5\n  mConc = v\n End Property\n Public Function "
     "Describe()\n  "
     "Describe = Name & \"@\" & Conc\n End Function\nEnd Class\nSet s = New Sample\ns.Name = \"A1\"\ns.Conc "
     "= 2.5",
     "s.Describe() & \"|\" & s.Conc & \"|\" & TypeName(s)", "A1@2.5|2.5|Sample"},
    {"statements", "Class C\n Private Secret\nEnd Class\nSet c = New C\nx = c.Secret", nullptr, "#438"},
    {"statements",
     "Class Holder\n Private mObj\n Public Property Set Obj(o)\n  Set mObj = o\n End Property\n Public "
     "Property Get "
     "Obj\n  Set Obj = mObj\n End Property\nEnd Class\nSet h = New Holder\nSet h.Obj = "
     "CreateObject(\"Scripting.Dictionary\")\nh.Obj.Add 1, 2",
     "h.Obj.Count", "1"},
    {"statements",
     "Dim log\nClass Life\n Private Sub Class_Initialize\n  log = log & \"i\"\n End Sub\n Private Sub "
     "Class_Terminate\n  log = log & \"t\"\n End Sub\nEnd Class\nSet a = New Life\nSet b = a\nSet a = "
     "Nothing\nlog = log "
     "& \"-\"\nSet b = Nothing",
     "log", "i-t"},
    {"statements",
     "Class Counter\n Public N\n Public Default Function Value\n  Value = N * 2\n End Function\n Sub Bump\n  "
     "N = N + 1\n "
     "End Sub\n Sub Twice\n  Bump\n  Me.Bump\n End Sub\nEnd Class\nSet c = New Counter\nc.N = 1\nc.Twice",
     "c.N & \"|\" & c", "3|6"},
    {"statements", "Set x = New Nowhere", nullptr, "#506"},
    {"statements", "Execute \"a = 1 : b = a + 1\"\nExecute \"Function Sq(n) : Sq = n * n : End Function\"",
     "b & Sq(4)", "216"},
    {"statements",
     "Sub S\n Dim loc\n Execute \"loc = 5\"\n ExecuteGlobal \"g = loc\"\n r = loc\nEnd Sub\nDim r\nS",
     "r & \"|\" & IsEmpty(g)", "5|True"},
    {"statements", "x = 3", "Eval(\"x * 2 + 1\") & Eval(\"x = 3\") & Eval(\"UCase(\"\"a\"\")\")", "7TrueA"},
    {"statements", "", "Eval(\"1 +\")", "#1002"},
    {"statements", "Function Twice(n)\n Twice = n * 2\nEnd Function\nSet f = GetRef(\"Twice\")", "f(21)",
     "42"},
    {"statements", "Set f = GetRef(\"NoSuchSub\")", nullptr, "#5"},
    // --- functions
    {"functions", "",
     "FormatNumber(1234.567) & \"|\" & FormatNumber(1234.567, 1) & \"|\" & FormatNumber(-0.5, 2, 0) & \"|\" "
     "& "
     "FormatNumber(-1234.5, 0, -1, -1, 0) & \"|\" & FormatNumber(1.005, 2) & \"|\" & FormatNumber(0)",
     "1,234.57|1,234.6|-.50|(1235)|1.01|0.00"},
    {"functions", "", "FormatPercent(0.256) & \"|\" & FormatPercent(1, 0) & \"|\" & FormatPercent(-0.5, 1)",
     "25.60%|100%|-50.0%"},
    {"functions", "",
     "FormatCurrency(1234.5) & \"|\" & FormatCurrency(-3) & \"|\" & FormatCurrency(0.125, 2)",
     "$1,234.50|($3.00)|$0.13"},
    {"functions", "", "FormatNumber(\"abc\")", "#13"},
    {"functions", "", "Unescape(\"%4\") & \"|\" & Unescape(\"%u12\") & \"|\" & Unescape(\"%41%u0042\")",
     "%4|%u12|AB"},
    {"functions", "", "StrReverse(\"abc\") & \"|\" & StrReverse(\"\") & \"|\" & StrReverse(\"Ab\u00e9\")",
     "cba||\u00e9bA"},
    {"functions", "a = Filter(Array(\"Raman\", \"laser\", \"LASER2\", \"ccd\"), \"laser\")",
     "Join(a, \",\") & \"|\" & Join(Filter(Array(\"Raman\", \"laser\", \"LASER2\"), \"laser\", True, "
     "vbTextCompare), "
     "\",\") & \"|\" & Join(Filter(Array(\"a\", \"b\"), \"a\", False), \",\") & \"|\" & "
     "UBound(Filter(Array(\"x\"), "
     "\"q\"))",
     "laser|laser,LASER2|b|-1"},
    {"functions", "",
     "Escape(\"a b&c/d\u00e9\u20ac\") & \"|\" & Unescape(\"a%20b%26c%u20AC\") & \"|\" & Unescape(\"100%\")",
     "a%20b%26c/d%E9%u20AC|a b&c\u20ac|100%"},
    {"functions", "", "RGB(255, 0, 0) & \"|\" & RGB(0, 0, 255) & \"|\" & RGB(300, 1, 0)", "255|16711680|511"},
    {"functions", "", "RGB(-1, 0, 0)", "#5"},
    {"functions", "c = CCur(1234.56789)", "c & \"|\" & TypeName(c) & \"|\" & VarType(c) & \"|\" & (c * 2)",
     "1234.5679|Currency|6|2469.1358"},
    {"functions", "",
     "ScriptEngine & \"|\" & ScriptEngineMajorVersion & \".\" & ScriptEngineMinorVersion & \"|\" & "
     "(ScriptEngineBuildVersion > 0)",
     "VBScript|5.8|True"},
    {"functions", "", "GetLocale() & \"|\" & SetLocale(1031) & \"|\" & GetLocale()", "1033|1033|1033"},
    {"functions", "x = MsgBox(\"hello\")", nullptr, "#70"},
    // --- behaviour
    {"behaviour", "", "CSng(1.1) & \"|\" & CSng(1 / 3) & \"|\" & CSng(123456789) & \"|\" & CSng(0.5) * 2",
     "1.1|0.3333333|1.234568E+08|1"},
    {"behaviour", "",
     "UCase(\"\u00e9t\u00e9 \u00fc\u00df\") & \"|\" & LCase(\"\u00c9T\u00c9 \u0416\") & \"|\" & "
     "StrComp(\"\u00c9t\u00e9\", \"\u00e9T\u00c9\", vbTextCompare) & \"|\" & InStr(1, \"caf\u00c9\", "
     "\"\u00e9\", vbTextCompare) & \"|\" & StrComp(\"\u00c9\", \"\u00e9\")",
     "\u00c9T\u00c9 \u00dc\u00df|\u00e9t\u00e9 \u0436|0|4|-1"},
    {"behaviour", "s = \"10\": n = 9: u = \"abc\": m = 10",
     "(s > n) & (n < s) & (s = m) & (u > n) & (\"10\" = 10) & (m = \"10\") & (s = 10)",
     "TrueTrueFalseTrueTrueTrueTrue"},
    {"behaviour",
     "Function Sum(n)\n If n = 0 Then\n  Sum = 0\n Else\n  Sum = n + Sum(n - 1)\n End If\nEnd Function",
     "Sum(450)", "101475"},
    {"behaviour",
     "Sub Bump(x)\n x = x + 1\nEnd Sub\nDim a(2)\na(1) = 5\nBump a(1)\nCall Bump(a(1))\nReDim b(1, 1)\nBump "
     "b(1, 0)",
     "a(1) & \"|\" & b(1, 0)", "7|1"},
    {"behaviour", "Dim a()\nReDim a(3)\nErase a", "UBound(a)", "#9"},
    {"behaviour", "Dim a()", "IsArray(a) & \"|\" & UBound(a)", "#9"},
    {"behaviour", "Dim a()\nErase a\nReDim Preserve a(1)\na(1) = 2", "UBound(a) & a(1)", "12"},
    {"behaviour", "For Each x In 5: Next", nullptr, "#451"},
    {"behaviour", "Dim a()\nT.Out a\nErase a\nT.Out a", "IsArray(a)",
     "<VT_ARRAY|VT_VARIANT>|<VT_ARRAY|VT_VARIANT>|True"},
    {"behaviour", "Sub S(a, b)\nEnd Sub\nS(1, 2)", nullptr, "#1044"},
    {"behaviour", "Sub S(a, b)\nEnd Sub\nS (1, 2)", nullptr, "#1044"},
    {"behaviour", "Sub S(a, b)\n r = a + b\nEnd Sub\nDim r\nS 1, 2\nCall S(1, 2)\nS (1), (2)", "\"ok\"",
     "ok"},
    // --- statements of the reference not listed above
    {"reference", "Option Explicit\nConst K = 2\nDim v, w\nReDim w(1)\nRandomize 1",
     "K & IsEmpty(v) & UBound(w)", "2True1"},
    {"reference", "i = 0\nDo\n i = i + 1\n If i = 2 Then Exit Do\nLoop\nWhile i < 5: i = i + 1: Wend\nStop",
     "i", "5"},
    {"reference", "",
     "IsNull(Null) & IsEmpty(Empty) & IsObject(Nothing) & IsArray(Array()) & Oct(8) & Hex(255)",
     "TrueTrueTrueTrue10FF"},
    {"reference", "",
     "Abs(-2) & Atn(0) & Cos(0) & Exp(0) & Log(1) & Sin(0) & Tan(0) & Sqr(4) & Sgn(-3) & Int(1.5) & "
     "Fix(-1.5)",
     "20110002-11-1"},
    {"reference", "",
     "Len(Space(2)) & String(2, \"x\") & LTrim(\" a\") & RTrim(\"b \") & Trim(\" c \") & Left(\"de\", 1) & "
     "Right(\"fg\", 1) & Mid(\"hij\", 2, 1) & InStrRev(\"abcb\", \"b\") & Replace(\"aa\", \"a\", \"b\")",
     "2xxabcdgi4bb"},
    {"reference", "",
     "Asc(\"A\") & Chr(66) & AscW(\"C\") & ChrW(68) & CBool(1) & CByte(2) & CInt(2.5) & CLng(3.5) & "
     "CDbl(\"1.5\") & CStr(2) & Round(2.567, 2)",
     "65B67DTrue2241.522.57"},
    {"reference", "a = Split(\"a,b\", \",\")",
     "LBound(a) & UBound(a) & Join(a, \"-\") & TypeName(a) & VarType(1.5) & "
     "(Timer >= 0) & (Rnd(1) < 1)",
     "01a-bVariant()5TrueTrue"},
};

// Fixture for the table. Its set-up and tear-down are static and belong to the suite, not to a
// row, so the data root is built once and files written by one row are still there for the next.
class Conformance : public ::testing::TestWithParam<Row> {
protected:
    // Builds an empty data root and then points QOR_DATA at it; the final 1 of setenv replaces a
    // value inherited from the environment, which keeps the rows away from a real data folder. It
    // has to be done before the first script opens a file.
    static void SetUpTestSuite() {
        root_ = new std::string(qor::os::TempFolder() + "/conformance_root");
        // Clears what an interrupted run may have left. Without it the row that creates c:\app
        // would meet the old folder and stop with 58 instead of giving its text. A path that
        // doesn't exist is no error for remove_all.
        std::filesystem::remove_all(*root_);
        std::filesystem::create_directories(*root_ + "/c");
        // Stands for \\srv\share in the same way. The refusal rows climb out of these two folders
        // with "..", and want 75 even where the target would still lie inside the data root's
        // parent folders.
        std::filesystem::create_directories(*root_ + "/unc/srv/share");
        ::setenv("QOR_DATA", root_->c_str(), 1);
    }
    // Runs once after the last row. The tree is removed first because its path is read from root_,
    // which the next statement frees.
    static void TearDownTestSuite() {
        std::filesystem::remove_all(*root_);
        delete root_;
        // Leaves no dangling pointer behind; when gtest repeats the suite, the set-up allocates a
        // new string.
        root_ = nullptr;
    }
    // Owned by the suite: allocated in SetUpTestSuite, freed in TearDownTestSuite and null outside
    // that span. It is static because both of those functions are, and they have no fixture object
    // to keep it in.
    static std::string* root_;
};
// A static member that isn't inline needs this one definition outside the class, or the program
// would not link.
std::string* Conformance::root_ = nullptr;

// Turns a row into a script, runs it and checks one of two outcomes. A "#n" row must fail with
// exactly that error; other rows must complete and leave the wanted text in the recording object,
// which scripts reach as T.
TEST_P(Conformance, GivesWhatTheReferenceDocuments) {
    const Row& r = GetParam();
    // A new harness for each row, so variables, classes and recorded errors of one script can't
    // reach the next.
    Harness h;
    std::string script = r.setup;
    // The leading newline closes the last setup statement, and CStr makes the script's own text
    // conversion part of what is tested. With an empty setup, DateSerial(2024, 2, 30) becomes a
    // blank line followed by T.Out CStr(DateSerial(2024, 2, 30)). A row with a null expr adds
    // nothing, so its setup runs alone.
    if (r.expr) script += std::string("\nT.Out CStr(") + r.expr + ")";
    RunResult result = h.Run(script);
    std::string want = r.want;
    // Reading index 0 is allowed even for an empty want: a std::string gives its terminating zero
    // there, and the row goes on as a text row.
    if (want[0] == '#') {
        // ASSERT rather than EXPECT, because a script that didn't fail has no error to look at;
        // the script is printed so that the row can be found and rerun.
        ASSERT_EQ(result, RunResult::Failed) << script;
        // Guards the index in the next check, and also requires that one failure is reported to
        // the site once, not repeated as it leaves nested calls.
        ASSERT_EQ(h.site.errors.size(), 1u);
        // The numbers are compared as text: "#429" loses its first character and must equal "429".
        // Write codes without leading zeros, since "#053" would not match 53. The description is
        // shown on a mismatch, as it usually names the real cause.
        EXPECT_EQ(std::to_string(h.site.errors[0].code), want.substr(1)) << h.site.errors[0].description;
        // Leaves before the output check, so text a script wrote before its error is not looked
        // at.
        return;
    }
    // Reports the script's own messages first; otherwise an unexpected error would show up merely
    // as a wrong or empty output below.
    for (auto& e : h.site.errors)
        ADD_FAILURE() << FormatErrorMessage(e);
    EXPECT_EQ(result, RunResult::Completed);
    // The recording object joins its outputs with "|". A setup that calls T.Out itself therefore
    // puts its texts before the row's value: the row that outputs an array before and after Erase
    // wants two array marks and then True.
    EXPECT_EQ(h.object.Out(), want) << script;
}

// gtest needs a distinct name for each parameter, and the area alone repeats, so the row's 0-based
// index is added: the first row becomes objects_0. The name lets a filter pick one area or one
// row.
std::string RowName(const ::testing::TestParamInfo<Row>& info) {
    return std::string(info.param.area) + "_" + std::to_string(info.index);
}

// Takes its parameters from the whole array, so a new row in the table becomes a test with no
// other change.
INSTANTIATE_TEST_SUITE_P(Script, Conformance, ::testing::ValuesIn(kRows), RowName);

// Depth the reference's limits allow: 200 nested If blocks and 200 nested parentheses.
TEST(ConformanceLimits, TwoHundredNestedIfsAndParentheses) {
    // Both limits are tried in one script: the If blocks are closed before the line with the
    // parentheses starts, so the two depths don't add up.
    std::string ifs;
    // The line end after Then makes each one a block If, which needs its own End If; a single-line
    // If would not nest this way.
    for (int i = 0; i < 200; ++i)
        ifs += "If True Then\n";
    // Stands inside the innermost block, so the 1 in the output shows that control came through
    // all 200 conditions, not just that the text compiled.
    ifs += "x = 1\n";
    // Must count the same as the loop above; one End If too few or too many is a compilation error
    // and says nothing about the depth.
    for (int i = 0; i < 200; ++i)
        ifs += "End If\n";
    Harness h;
    EXPECT_EQ(
        h.Run(ifs + "T.Out x\ny = " + std::string(200, '(') + "2" + std::string(200, ')') + "\nT.Out y"),
        RunResult::Completed);
    for (auto& e : h.site.errors)
        ADD_FAILURE() << FormatErrorMessage(e);
    EXPECT_EQ(h.object.Out(), "1|2");
}

// A class instance that the host keeps after the run no longer calls into the ended script.
TEST(ConformanceObjects, InstanceKeptByTheHostOutlivesTheRun) {
    Harness h;
    IDispatch* kept = nullptr;
    // The handler is registered as "keep" while the script writes T.Keep, as names in the language
    // don't depend on case. It captures kept by reference, which is how the pointer gets out of
    // the run.
    h.object.On("keep", [&](DISPPARAMS* p, VARIANT*, EXCEPINFO*) {
        const VARIANT& a = p->rgvarg[0];
        // A variable passed as an argument can arrive as a reference to the script's VARIANT
        // instead of the value. One level is followed here, so both forms lead to the object
        // itself.
        const VARIANT& v = a.vt == (VT_BYREF | VT_VARIANT) ? *a.pvarVal : a;
        kept = v.pdispVal;
        // The argument still belongs to the caller, so the host takes a reference of its own.
        // Without it, the instance could be destroyed once the script lets go of c, and the call
        // after the run would use a dead pointer.
        kept->AddRef();
        return S_OK;
    });
    EXPECT_EQ(
        h.Run("Class C\n Public Function Hi()\n  Hi = 1\n End Function\nEnd Class\nSet c = New C\nT.Keep c"),
        RunResult::Completed);
    // Stops the test if the handler was never reached, since the Invoke below would go through a
    // null pointer.
    ASSERT_NE(kept, nullptr);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT r;
    // An out VARIANT must be a valid empty one before the call, so that the callee may set or
    // clear it without reading random memory.
    VariantInit(&r);
    // The run is over but the harness still lives, which is the state a host is in when it keeps
    // an instance. The call must come back with a failure code and run no script code. It is an
    // EXPECT, so the Release below happens even when the check fails.
    EXPECT_EQ(kept->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &none, &r, nullptr, nullptr),
              E_UNEXPECTED);
    // Gives back the reference taken in the handler, while the harness is still there for the
    // instance's clean-up.
    kept->Release();
}

} // namespace

namespace {

// MsgBox and InputBox reach the host's prompter with the script's texts and buttons.
struct Prompts : ScriptPrompter {
    // Notes the request as title:text:buttons and answers No to every box, so the script's a =
    // vbNo shows that the returned number reaches it unchanged.
    int MessageBox(const std::string& text, int buttons, const std::string& title) override {
        seen.push_back(title + ":" + text + ":" + std::to_string(buttons));
        return 7; // vbNo
    }
    std::optional<std::string> InputBox(const std::string& prompt, const std::string& title,
                                        const std::string& initial) override {
        // Recorded before the answer is chosen, so a cancelled box is in the list too.
        seen.push_back(title + ":" + prompt + ":" + initial);
        // No value stands for a dismissed box, as distinct from an empty text that was confirmed.
        // The script gets Empty for it, which is why the test expects both IsEmpty(c) and c = ""
        // to be True.
        if (prompt == "cancel") return std::nullopt;
        // Differs from the initial text "S1" on purpose of the check: an engine that handed back
        // the default instead of the host's answer would be noticed.
        return std::string("typed");
    }
    // Requests in the order the script made them; the test compares the whole list, so an extra or
    // missing box fails as well.
    std::vector<std::string> seen;
};

TEST(ConformanceDialogs, MsgBoxAndInputBoxGoThroughTheHost) {
    Harness h;
    Prompts prompts;
    // Has to come before Run. With no prompter set, MsgBox stops the script with error 70, as a
    // row of the table above checks. The engine gets an address, so the prompter must live through
    // the run.
    h.engine->SetPrompter(&prompts);
    EXPECT_EQ(h.Run("a = MsgBox(\"Go on?\", vbYesNo + vbQuestion, \"Run\")\nMsgBox \"plain\"\n"
                    "b = InputBox(\"Sample name\", \"Lab\", \"S1\")\nc = InputBox(\"cancel\")\n"
                    "T.Out a = vbNo, b, IsEmpty(c), c = \"\""),
              RunResult::Completed);
    for (auto& e : h.site.errors)
        ADD_FAILURE() << FormatErrorMessage(e);
    EXPECT_EQ(h.object.Out(), "True|typed|True|True");
    // The 36 is vbYesNo (4) plus vbQuestion (32). The other entries fix the defaults for arguments
    // left out: title "VBScript", buttons 0, and an empty initial text, which leaves
    // "VBScript:cancel:" ending in a colon.
    EXPECT_EQ(prompts.seen, (std::vector<std::string>{"Run:Go on?:36", "VBScript:plain:0",
                                                      "Lab:Sample name:S1", "VBScript:cancel:"}));
}

} // namespace

namespace {

// Numbers and dates from the host that no format can write (NaN, infinity, a date past the
// year 9999) stop the script with an error instead of a text.
TEST(ConformanceHostValues, UnwritableNumbersAndDatesAreErrors) {
    // One host value with its type tag, the expression that has to reject it, and the error number
    // expected.
    struct Case {
        VARTYPE vt;
        double value;
        const char* call;
        int code;
    };
    // Numbers that are not finite give 6 when formatted, and dates out of range give 5. The last
    // case passes a plain number that only becomes a date inside FormatDateTime: day 2958465 is
    // December 31, 9999, so 3000000 lies 41535 days past the end.
    const Case cases[] = {{VT_R8, std::nan(""), "FormatNumber(T.V)", 6},
                          {VT_R8, HUGE_VAL, "FormatCurrency(T.V)", 6},
                          {VT_DATE, 1e12, "CStr(T.V)", 5},
                          {VT_DATE, std::nan(""), "Year(T.V)", 5},
                          {VT_R8, 3e6, "FormatDateTime(T.V)", 5}};
    for (const Case& c : cases) {
        // Adds the call to each failure message in this pass, since the checks themselves don't
        // say which case they belong to.
        SCOPED_TRACE(c.call);
        // A new harness per case keeps the count of errors at one and drops the handler of the
        // case before.
        Harness h;
        h.object.On("v", [&](DISPPARAMS*, VARIANT* r, EXCEPINFO*) {
            r->vt = c.vt;
            // Serves both types: VT_DATE is also a double, in the same place of the VARIANT's
            // union, so setting dblVal fills the date too.
            r->dblVal = c.value;
            return S_OK;
        });
        // The assignment forces the call to be evaluated; nothing is output, because the script
        // has to stop before x gets a value.
        EXPECT_EQ(h.Run(std::string("x = ") + c.call), RunResult::Failed);
        // Guards the index below. As an ASSERT it leaves the whole test, so the cases after a
        // failing one are not run.
        ASSERT_EQ(h.site.errors.size(), 1u);
        EXPECT_EQ(h.site.errors[0].code, c.code);
    }
}

} // namespace
