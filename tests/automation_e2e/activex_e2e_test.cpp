// The main road of a script on its own: the control, in a copy of the built program folder,
// builds its kernel over the shipped configuration, acquires three accumulations from
// "Detector.Orvella" (its controller a loopback peer that never answers, so the component
// emulates), polls the acquisition id, reads the 1024 values, saves them as ".txt", loads the
// file back equal, and numpy reads the same values from the file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "program_folder.h"
#include "qor/com/com.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/kernel/host_kernel.h"
#include "qor/os/clock.h"
#include "qor/os/paths.h"
#include "qor/sim/plugin_tree.h"
#include "qor/sim/sim.h"
#include "qor/sim/variant_args.h"
#include "qor/ui/app.h"

namespace {

using namespace qor;

using sim::Dbl;
using sim::Long;
using sim::Ref;
using sim::Str;

struct Control {
    IDispatch* d = nullptr;
    VARIANT Call(const char* name, std::initializer_list<VARIANT> args) {
        VARIANT r;
        VariantInit(&r);
        EXPECT_EQ(S_OK, com::InvokeByName(d, name, DISPATCH_METHOD, args, &r)) << name;
        for (const VARIANT& a : args)
            VariantClear(const_cast<VARIANT*>(&a));
        return r;
    }
    std::int32_t Int(const char* name, std::initializer_list<VARIANT> args) {
        VARIANT r = Call(name, args);
        EXPECT_EQ(VT_I4, r.vt) << name;
        return r.lVal;
    }
    std::vector<double> Data(std::int32_t id) {
        VARIANT v;
        VariantInit(&v);
        EXPECT_EQ(-1, Int("GetValue", {Long(id), Str("Data"), Ref(&v)}));
        std::vector<double> out;
        if (v.vt == (VT_ARRAY | VT_VARIANT)) {
            LONG hi = -1;
            SafeArrayGetUBound(v.parray, 1, &hi);
            VARIANT* e = nullptr;
            SafeArrayAccessData(v.parray, reinterpret_cast<void**>(&e));
            for (LONG i = 0; i <= hi; ++i)
                out.push_back(e[i].vt == VT_R8 ? e[i].dblVal : NAN);
            SafeArrayUnaccessData(v.parray);
        }
        VariantClear(&v);
        return out;
    }
};

TEST(ActiveXEndToEnd, OwnKernelAcquiresSavesAndLoadsTheEmulatedSpectrum) {
    sim::PluginTree tree("activex-e2e");
    os::ManualClock clock(1000);
    os::ScopedClock scoped(clock);
    // The control file lies in the copy itself (components and the control load only from
    // inside the program folder); the launcher fixture stands in for the script launcher.
    const std::string folder = test::e2e::OpenProgramFolder(tree, test::e2e::WithControl::kYes);
    tree.Copy(std::string(QOR_AUTOMATION_TEST_PLUGINS) + "/QorLauncherFixture.so",
              "PlugIns/Fixtures/QorLauncherFixture.so");
    sim::TcpDevice peer{nullptr}; // accepts the link and never answers
    test::e2e::OrvellaAlone(test::e2e::ConfigIni(folder), peer);
    ASSERT_EQ(S_OK, com::RegisterServerLibrary(folder + "/PlugIns/Custom/QorActiveX.ocx"));
    CComPtr<IDispatch> d;
    ASSERT_EQ(S_OK, d.CoCreateInstance(u"qoractivex.qoractivexctrl.1"));
    Control c{d.p};

    ASSERT_EQ(-1, c.Int("GetAcqID", {}));
    std::vector<HostKernel*> kernels = HostKernel::LiveKernels();
    ASSERT_EQ(1u, kernels.size());
    EXPECT_EQ(folder + "/PlugIns/", kernels[0]->PluginRoot());

    EXPECT_EQ(0, c.Int("Acq", {Long(0), Dbl(0.1), Long(3), Dbl(500), Dbl(500)}));
    std::int32_t id = 0;
    for (int i = 0; i < 20000 && id <= 0; ++i) {
        id = c.Int("GetAcqID", {});
        ASSERT_NE(-1, id) << "nothing pending after " << i << " polls";
    }
    ASSERT_GT(id, 0);
    EXPECT_EQ(-1, c.Int("GetAcqID", {})); // reported once
    const std::vector<double> v = c.Data(id);
    ASSERT_EQ(1024u, v.size());
    // Every point within the emulator's band, and averaged: thirds that no single frame holds.
    int fractional = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const double low = std::floor(10000 * std::sin(double(i / 10)) + 10000);
        EXPECT_GE(v[i], low - 1) << i;
        EXPECT_LE(v[i], low + 5001) << i;
        if (std::fabs(v[i] - std::round(v[i])) > 0.1) ++fractional;
    }
    EXPECT_GT(fractional, 512);

    os::CreateFolders(os::NativePath("c:\\"));
    EXPECT_EQ(0, c.Int("Save", {Long(id), Str("c:\\orvella.txt"), Str("")}));
    const std::int32_t loaded = c.Int("Load", {Str("c:\\orvella.txt")});
    ASSERT_GT(loaded, 0);
    const std::vector<double> back = c.Data(loaded);
    ASSERT_EQ(v.size(), back.size());
    for (std::size_t i = 0; i < v.size(); ++i)
        ASSERT_NEAR(v[i], back[i], 1e-3 * std::max(1.0, std::fabs(v[i]))) << i;
    // numpy reads the same values from the text file.
    const std::string file = os::NativePath("c:\\orvella.txt");
    const std::string numpy =
        sim::CommandOutput("/usr/bin/python3 -c \"import numpy; a = numpy.loadtxt('" + file +
                           "'); print(a.shape[0]); [print('%.3f' % x) for x in a[:, -1][::128]]\" 2>&1");
    std::string expected = "1024\n";
    for (std::size_t i = 0; i < v.size(); i += 128) {
        char line[64];
        std::snprintf(line, sizeof line, "%.3f\n", static_cast<double>(static_cast<float>(back[i])));
        expected += line;
    }
    EXPECT_EQ(expected, numpy);

    // The data window's area: the spectrum shown there, its scale flags set from the digits of
    // a code, its offsets saved and restored.
    HostKernel* k = kernels[0];
    auto data = [&](std::int32_t objectId) {
        IQorObject* o = nullptr;
        k->LookupObject("DataMatrix", nullptr, &objectId, &o, nullptr, nullptr);
        return o;
    };
    IQorObject* areaObject = nullptr;
    ASSERT_EQ(kOk, k->LookupObject("Area", "QorActiveX", nullptr, &areaObject, nullptr, nullptr));
    auto* area = static_cast<IQorArea*>(areaObject);
    auto exec = [&](std::int32_t object, std::int32_t command, std::int32_t param) {
        VARIANT p = Long(param);
        return c.Int("Exec", {Long(object), Long(command), Ref(&p)});
    };
    EXPECT_EQ(0, exec(id, 0, 0));
    IQorObject** list = nullptr;
    std::int32_t count = 0;
    area->GetDataList(&list, &count);
    ASSERT_EQ(1, count);
    std::uint32_t* scale = nullptr;
    std::int32_t* offset = nullptr;
    area->GetAreaState(nullptr, &scale, nullptr, nullptr, nullptr, nullptr, &offset, nullptr, nullptr);
    ASSERT_TRUE(scale && offset);
    struct Case {
        std::int32_t code;
        std::uint32_t x, y;
    } cases[] = {{12300, 0x202, 0x3}, {1210, 0xD, 0x2}, {1310, 0xF, 0x2}, {5, 0, 0}};
    for (const Case& s : cases) {
        EXPECT_EQ(0, exec(id, 5, s.code));
        EXPECT_EQ(s.x, scale[0]) << s.code;
        EXPECT_EQ(s.y, scale[1]) << s.code;
    }
    const std::int32_t words[4] = {3, -4, 5, 6};
    std::copy(words, words + 4, offset);
    EXPECT_EQ(0, exec(0, 6, 0));
    EXPECT_EQ((std::vector<std::int32_t>{0, 0, 0, 0}), std::vector<std::int32_t>(offset, offset + 4));
    EXPECT_EQ(0, exec(0, 6, 1));
    EXPECT_EQ((std::vector<std::int32_t>(words, words + 4)), std::vector<std::int32_t>(offset, offset + 4));
    EXPECT_EQ(-1, exec(0, 3, 0)); // duplicating nothing
    const std::int32_t copy = exec(id, 3, 0);
    EXPECT_GT(copy, 0);
    EXPECT_NE(id, copy);

    // The custom fields of the acquisitions: "MainCustom" sets the field of that exact name.
    IQorObject* trigger = nullptr;
    ASSERT_EQ(kOk, k->FindObject("Trigger.CustomParam", nullptr, &trigger, nullptr, nullptr));
    std::vector<std::string>* names = nullptr;
    std::vector<std::string>* values = nullptr;
    k->GetParam(trigger, "CustomName", &names, PARAM_STRING | PARAM_ARRAY, nullptr, nullptr, 0);
    k->GetParam(trigger, "Value", &values, PARAM_STRING | PARAM_ARRAY, nullptr, nullptr, 0);
    ASSERT_TRUE(names && values);
    const auto at =
        static_cast<std::size_t>(std::find(names->begin(), names->end(), "Operator") - names->begin());
    ASSERT_LT(at, names->size());
    VARIANT e = c.Call("GetLastErrorInfo", {});
    VariantClear(&e);
    EXPECT_EQ(-1, c.Int("PutDataInfo", {Long(0), Str("MainCustom"), Str("operator"), Str("Bob")}));
    EXPECT_NE("Bob", values->size() > at ? (*values)[at] : std::string());
    EXPECT_EQ(-1, c.Int("PutDataInfo", {Long(0), Str("MainCustom"), Str("Operator"), Str("Ann")}));
    ASSERT_GT(values->size(), at);
    EXPECT_EQ("Ann", (*values)[at]);
    e = c.Call("GetLastErrorInfo", {});
    EXPECT_EQ(VT_BSTR, e.vt);
    EXPECT_EQ("", com::BstrToUtf8(e.bstrVal)); // no "invalid ID" for the custom fields
    VariantClear(&e);
    // With a data object: the row of its table "MainCustom" too.
    EXPECT_EQ(0, c.Int("PutDataInfo", {Long(id), Str("MainCustom"), Str("Remark"), Str("clean")}));
    IQorObject* table = nullptr;
    ASSERT_EQ(kOk, k->LookupObject("Table", "MainCustom", nullptr, &table, data(id), nullptr));
    const char* cell = nullptr;
    ASSERT_EQ(kOk,
              static_cast<IQorTable*>(table)->GetCell("Remark", nullptr, "Value", nullptr, &cell, CELL_TEXT));
    EXPECT_STREQ("clean", cell);

    d.Release();
    for (HostKernel* kernel : HostKernel::LiveKernels())
        delete kernel;
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    qor::ui::UiApp app(argc, argv, "QorActiveXEndToEnd");
    return RUN_ALL_TESTS();
}
