// Files and configuration through the control: saving through the filters (the text filter for
// ".txt", the id list into one file), loading back, and the script's configuration slots in
// "ScriptParam.ini", read back by Python's configparser.

#include <filesystem>
#include <fstream>

#include "control_fixture.h"
#include "qor/os/paths.h"
#include "qor/sim/plugin_tree.h"

namespace qor::automation::test {
namespace {

class FilesTest : public ControlTest {
protected:
    FilesTest() {
        Host();
        os::CreateFolders(os::NativePath("c:\\"));
    }
};

TEST_F(FilesTest, SaveChoosesTheFilterOfTheExtensionAndLoadReadsBack) {
    const std::int32_t id = MakeData({256}, 3);
    EXPECT_EQ(0, CallLong("Save", {Long(id), Str("c:\\one.txt"), Str("")}));
    const std::string text = os::NativePath("c:\\one.txt");
    ASSERT_TRUE(os::FileExists(text));
    // Written by the text filter: numbers in lines, which numpy reads as the same values.
    const std::string numpy =
        qor::sim::CommandOutput("/usr/bin/python3 -c \"import numpy; a = numpy.loadtxt('" + text +
                                "'); print(a.shape[0], '%.4f %.4f' % (a[0][-1], a[-1][-1]))\" 2>&1");
    EXPECT_EQ("256 3.0000 130.5000\n", numpy);
    // The object counts as saved under that name.
    const char* path = nullptr;
    K().GetObjectInfo(Data(id), nullptr, nullptr, nullptr, nullptr, nullptr, &path, nullptr);
    EXPECT_EQ(text, path ? path : "");
    const std::int32_t loaded = CallLong("Load", {Str("c:\\ONE.txt")});
    ASSERT_GT(loaded, 0);
    EXPECT_NE(id, loaded);
    EXPECT_EQ(Values(id), Values(loaded));
    // An extension no filter declares: the first filter that writes takes it, and Load finds a
    // filter that reads it back.
    EXPECT_EQ(0, CallLong("Save", {Long(id), Str("c:\\any.abc"), Str("")}));
    ASSERT_TRUE(os::FileExists(os::NativePath("c:\\any.abc")));
    const std::int32_t any = CallLong("Load", {Str("c:\\any.abc")});
    ASSERT_GT(any, 0);
    EXPECT_EQ(Values(id), Values(any));
    // The format names the filter whatever the file is called.
    EXPECT_EQ(0, CallLong("Save", {Long(id), Str("c:\\two.dat"), Str("txt")}));
    std::ifstream f(os::NativePath("c:\\two.dat"));
    std::string first;
    std::getline(f, first);
    EXPECT_NE(std::string::npos, first.find("400"));
}

TEST_F(FilesTest, IdListSavesAllOrNothingAndEmpties) {
    const std::int32_t a = MakeData({32}, 1), b = MakeData({48}, 9);
    EXPECT_EQ(1, CallLong("AddID", {Long(a)}));
    EXPECT_EQ(2, CallLong("AddID", {Long(b)}));
    EXPECT_EQ(0, CallLong("Save", {Long(0), Str("c:\\both.qor"), Str("")}));
    Var ids;
    ASSERT_EQ(S_OK, Call("LoadAll", {Str("c:\\both.qor")}, &ids));
    const std::vector<VARIANT> e = Elements(ids.v);
    ASSERT_EQ(2u, e.size());
    EXPECT_EQ(Values(a), Values(e[0].lVal));
    EXPECT_EQ(Values(b), Values(e[1].lVal));
    // The list was emptied.
    EXPECT_EQ(-1, CallLong("Save", {Long(0), Str("c:\\again.qor"), Str("")}));
    EXPECT_EQ("Could not save Spectrum", LastError());
    // An id that names nothing: nothing is saved, and the list is emptied all the same.
    CallLong("AddID", {Long(a)});
    CallLong("AddID", {Long(9999)});
    EXPECT_EQ(-1, CallLong("Save", {Long(0), Str("c:\\none.qor"), Str("")}));
    EXPECT_FALSE(os::FileExists(os::NativePath("c:\\none.qor")));
    EXPECT_EQ(1, CallLong("AddID", {Long(a)}));
    // 1000 ids at most.
    for (int i = 2; i <= 1000; ++i)
        ASSERT_EQ(i, CallLong("AddID", {Long(a)}));
    EXPECT_EQ(-1, CallLong("AddID", {Long(a)}));
}

TEST_F(FilesTest, LoadFailures) {
    {
        std::ofstream junk(os::NativePath("c:\\junk.xyz"));
        junk << "\x01\x02 nothing anybody reads";
    }
    struct Case {
        const char* file;
        const char* error;
    } cases[] = {{"", "FileName is empty"},
                 {"c:\\missing.txt", "File does not exist"},
                 {"c:\\junk.xyz", "No filter available for this format"}};
    for (const Case& c : cases) {
        EXPECT_EQ(-1, CallLong("Load", {Str(c.file)})) << c.file;
        EXPECT_EQ(c.error, LastError()) << c.file;
        Var r;
        ASSERT_EQ(S_OK, Call("LoadAll", {Str(c.file)}, &r));
        EXPECT_EQ(VT_EMPTY, r->vt);
        EXPECT_EQ(c.error, LastError()) << c.file;
    }
}

VARIANT Texts(const std::vector<std::string>& texts) {
    std::vector<VARIANT> items;
    SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(texts.size()));
    VARIANT* d = nullptr;
    SafeArrayAccessData(sa, reinterpret_cast<void**>(&d));
    for (std::size_t i = 0; i < texts.size(); ++i)
        d[i] = Str(texts[i]);
    SafeArrayUnaccessData(sa);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_VARIANT, v.parray = sa;
    return v;
}

std::vector<std::string> Numbered(const char* base) {
    std::vector<std::string> out;
    for (int i = 0; i < 10; ++i)
        out.push_back(base + std::to_string(i));
    return out;
}

TEST_F(FilesTest, ConfigurationSlotsInScriptParamIni) {
    IQorObject* launcher = Find("Commander.VBSLauncher");
    auto* requests = Param<std::vector<std::string>>(launcher, "Requests", PARAM_STRING | PARAM_ARRAY);
    EXPECT_EQ(0, CallLong("SetScriptPath", {Str("c:\\scripts\\one.vbs")}));
    Var names, units, types, values;
    names.v = Texts(Numbered("Name")), units.v = Texts(Numbered("um")), types.v = Texts(Numbered("INT"));
    values.v = Texts(Numbered("v"));
    EXPECT_EQ(0, CallLong("SetConfigParam", {Str("First"), Ref(&names.v), Ref(&units.v), Ref(&types.v),
                                             Ref(&values.v), Long(2)}));
    EXPECT_TRUE(requests->empty()); // ShowMode 2: no dialog
    // What is stored comes back (types lower-cased).
    EXPECT_EQ("int3", ToText(Elements(types.v)[3]));
    const std::string ini = tree.PlugIns() + "/ScriptParam.ini";
    const std::string script = "import configparser\n"
                               "c = configparser.RawConfigParser(strict=False)\n"
                               "c.optionxform = str\n"
                               "c.read('" +
                               ini +
                               "')\n"
                               "s = [x for x in c.sections() if x.startswith('Commander.VBSLauncher')][0]\n"
                               "g = lambda k: c.get(s, k, fallback='<none>')\n"
                               "print(g('ConfigPath[0]'), g('Description[0]'), g('ConfigPath[1]'))\n"
                               "print(g('ConfigParam_0[0]'), g('ConfigParam_0[9]'), "
                               "repr(g('ConfigParam_0[10]')), repr(g('ConfigParam_0[19]')))\n"
                               "print(g('ConfigValue_0[4]'), g('ConfigType_0[9]'), g('ConfigUnit_0[2]'))\n";
    std::ofstream(tree.Path("read.py")) << script;
    EXPECT_EQ("c:\\scripts\\one.vbs First \n"
              "Name0 Name9 '' ''\n"
              "v4 int9 um2\n",
              qor::sim::CommandOutput("/usr/bin/python3 " + tree.Path("read.py") + " 2>&1"));
    // The same script again: its slot, the stored values kept, the dialog shown for ShowMode 1.
    Var values2;
    values2.v = Texts(Numbered("changed"));
    Var names2, units2, types2;
    names2.v = Texts(Numbered("N")), units2.v = Texts(Numbered("u")), types2.v = Texts(Numbered("float"));
    EXPECT_EQ(1, CallLong("SetConfigParam", {Str("Again"), Ref(&names2.v), Ref(&units2.v), Ref(&types2.v),
                                             Ref(&values2.v), Long(1)}));
    EXPECT_EQ("v7", ToText(Elements(values2.v)[7]));
    EXPECT_EQ("N7", ToText(Elements(names2.v)[7]));
    ASSERT_EQ(1u, requests->size());
    EXPECT_EQ("command 100", (*requests)[0]);
}

TEST_F(FilesTest, FullTableTakesNobodysSlot) {
    const std::string ini = tree.PlugIns() + "/ScriptParam.ini";
    IQorObject* launcher = Find("Commander.VBSLauncher");
    std::string paths[20];
    for (int i = 0; i < 20; ++i)
        paths[i] = "c:\\other\\s" + std::to_string(i) + ".vbs";
    K().WriteIni(launcher, "ConfigPath", paths, PARAM_STRING, 20, ini.c_str(), nullptr);
    std::ifstream before(ini);
    const std::string was((std::istreambuf_iterator<char>(before)), std::istreambuf_iterator<char>());
    CallLong("SetScriptPath", {Str("c:\\scripts\\new.vbs")});
    Var names, units, types, values;
    names.v = Texts(Numbered("Name")), units.v = Texts(Numbered("um")), types.v = Texts(Numbered("int"));
    values.v = Texts(Numbered("v"));
    EXPECT_EQ(-1, CallLong("SetConfigParam", {Str("New"), Ref(&names.v), Ref(&units.v), Ref(&types.v),
                                              Ref(&values.v), Long(2)}));
    std::ifstream after(ini);
    EXPECT_EQ(was, std::string((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>()));
    // A short array is refused before a slot is chosen.
    CallLong("SetScriptPath", {Str("c:\\scripts\\x.vbs")});
    Var shortNames;
    shortNames.v = Texts({"a", "b"});
    EXPECT_EQ(-1, CallLong("SetConfigParam", {Str("X"), Ref(&shortNames.v), Ref(&units.v), Ref(&types.v),
                                              Ref(&values.v), Long(2)}));
    EXPECT_EQ("SetConfigParam", LastError());
}

// Every method of the control that takes a file name (a text parameter named for a file or an
// ini, found in the control's type information, so a method added later is tried too) and the
// message that appends to a log file: names that try to leave a drive's folder or the data root
// are refused before anything is read or written, with the reason as the error text.
TEST_F(FilesTest, NoFileMethodTakesANameOutOfItsDrive) {
    const std::int32_t id = MakeData({16}, 3);
    const std::string outside = tree.Path("outside");
    std::filesystem::create_directories(outside);
    const std::string escapes[] = {
        "c:\\..\\..\\outside\\x.txt",
        "C:\\sub\\..\\..\\..\\outside\\x.txt",
        "c:..\\..\\outside\\x.txt",
        "..\\outside\\x.txt",
        "\\\\srv\\share\\..\\..\\..\\..\\outside\\x.txt",
        outside + "/x.txt",
        os::DataRoot() + "/../outside/x.txt",
    };
    ITypeInfo* info = nullptr;
    ASSERT_EQ(S_OK, control->GetTypeInfo(0, 0, &info));
    ASSERT_NE(info, nullptr);
    struct Target {
        const com::DispMember* method;
        std::size_t at; // the parameter that names the file
    };
    std::vector<Target> targets;
    for (const com::DispMember* m : info->GetDispInterface()->AllMembers()) {
        for (std::size_t i = 0; i < m->paramCount; ++i) {
            std::string name = m->params[i].name;
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (m->params[i].vt == VT_BSTR &&
                (name.find("file") != std::string::npos || name.find("ini") != std::string::npos))
                targets.push_back({m, i});
        }
    }
    info->Release();
    ASSERT_GE(targets.size(), 5u); // Save, Load, LoadAll, SaveConfig, loadConfig at least
    for (const Target& t : targets) {
        for (const std::string& bad : escapes) {
            SCOPED_TRACE(std::string(t.method->name) + " " + bad);
            // The other arguments: the data's id for an id, else zero, an empty text or nothing.
            std::vector<VARIANT> args;
            for (std::size_t i = 0; i < t.method->paramCount; ++i) {
                const com::DispParam& p = t.method->params[i];
                if (p.flags & com::PF_RETVAL) continue;
                VARIANT v;
                VariantInit(&v);
                if (i == t.at)
                    v = Str(bad);
                else if (p.vt == VT_BSTR)
                    v = Str("");
                else if (p.vt == VT_I4)
                    v = Long(std::string(p.name) == "ID" ? id : 0);
                else if (p.vt == VT_R8)
                    v = Dbl(0);
                args.push_back(v);
            }
            Var result;
            std::vector<VARIANT> reversed(args.rbegin(), args.rend()); // last argument first
            DISPPARAMS params{};
            params.rgvarg = reversed.data();
            params.cArgs = static_cast<UINT>(reversed.size());
            const HRESULT hr = control->Invoke(t.method->dispid, IID_NULL, 0, DISPATCH_METHOD, &params,
                                               &result.v, nullptr, nullptr);
            for (VARIANT& a : args)
                VariantClear(&a);
            EXPECT_EQ(S_OK, hr);
            EXPECT_EQ(0u, LastError().rfind("Path refused", 0)) << LastError();
            EXPECT_TRUE(std::filesystem::is_empty(outside));
        }
    }
    // The methods whose file name is a mode of a text: the log message ("<file>;<line>") and the
    // picture of the painted area.
    for (const std::string& bad : escapes) {
        SCOPED_TRACE(bad);
        Var result;
        EXPECT_EQ(S_OK, Call("MessageEx", {Str(bad + ";a line"), Long(13)}, &result));
        EXPECT_EQ(0u, LastError().rfind("Path refused", 0)) << LastError();
        EXPECT_EQ(-1,
                  CallLong("Paint", {Long(2), Long(id), Dbl(0), Dbl(0), Dbl(0), Dbl(0), Dbl(0), Str(bad)}));
        EXPECT_EQ(0u, LastError().rfind("Path refused", 0)) << LastError();
        EXPECT_TRUE(std::filesystem::is_empty(outside));
    }
    // Names inside a drive still work.
    EXPECT_EQ(0, CallLong("Save", {Long(id), Str("c:\\sub\\..\\kept.txt"), Str("")}));
    EXPECT_TRUE(os::FileExists(os::NativePath("c:\\kept.txt")));
}

} // namespace
} // namespace qor::automation::test
