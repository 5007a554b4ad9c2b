// The COM boundary of the configuration browser: registration, late binding of every member,
// results before Load, null inputs and outputs, error information, connection points.
#include <new>

#include <qor/com/com.h>
#include <qor/os/registry.h>

#include "support.h"
#include "zqcb/browser_com.h"

using namespace cbtest;

namespace {

// A VARIANT by reference to a BSTR or VARIANT output.
struct OutArg {
    // Null until a member stores something, which lets the test tell an untouched output from an
    // empty string.
    BSTR text = nullptr;
    VARIANT value;
    // The destructor clears this variant, so it has to be a valid VT_EMPTY even when no member
    // writes to it.
    OutArg() { VariantInit(&value); }
    // Frees what the called member stored. Both calls accept the untouched state, a null BSTR and
    // VT_EMPTY.
    ~OutArg() {
        SysFreeString(text);
        VariantClear(&value);
    }
    // The returned variant only points at this object's text. The OutArg stays the owner and must
    // outlive the call the variant is passed to.
    VARIANT RefText() {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BYREF | VT_BSTR;
        v.pbstrVal = &text;
        return v;
    }
    VARIANT RefValue() {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BYREF | VT_VARIANT;
        v.pvarVal = &value;
        return v;
    }
};

} // namespace

TEST(ConfigBrowserCom, RegisteredUnderItsProgIdsAndClsid) {
    UseSandbox();
    CLSID clsid{};
    // The versioned and the version-independent ProgID have to lead to the same class.
    ASSERT_EQ(CLSIDFromProgID(u"ZQConfigBrowserComponent.ZQConfigBrowerInterface.1", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_ZQConfigBrowerInterface);
    ASSERT_EQ(CLSIDFromProgID(u"ZQConfigBrowserComponent.ZQConfigBrowerInterface", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_ZQConfigBrowerInterface);
    namespace reg = qor::os::reg;
    const std::string key =
        "SOFTWARE\\Classes\\CLSID\\{3A457ACC-F1FB-4D7D-9AB4-EE427CE33385}\\InprocServer32";
    // Read straight from the machine hive, so the check covers the entries themselves and not just
    // that creation works.
    const auto model = reg::GetValue(reg::Hive::LocalMachine, key, "ThreadingModel");
    ASSERT_TRUE(model);
    EXPECT_EQ(model->AsString(), "Both");
    // An empty value name asks for the key's default value, which holds the server's path. Only
    // its ending is looked for, whatever folder stands in front.
    const auto server = reg::GetValue(reg::Hive::LocalMachine, key, "");
    ASSERT_TRUE(server);
    EXPECT_NE(server->AsString().find("components/ZQConfigBrowserComponent.so"), std::string::npos);

    CComPtr<IZQConfigBrowerInterface> byClsid;
    ASSERT_EQ(CoCreateInstance(CLSID_ZQConfigBrowerInterface, nullptr, CLSCTX_ALL,
                               IZQConfigBrowerInterface::uuid, reinterpret_cast<void**>(&byClsid)),
              S_OK);
    CComPtr<IDispatch> disp;
    EXPECT_EQ(byClsid->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp)), S_OK);
}

TEST(ConfigBrowserCom, ErrorInfoOnlyForItsInterfaceAndNoConnectionPoint) {
    UseSandbox();
    auto b = NewBrowser();
    CComPtr<ISupportErrorInfo> info;
    ASSERT_EQ(b->QueryInterface(ISupportErrorInfo::uuid, reinterpret_cast<void**>(&info)), S_OK);
    EXPECT_EQ(info->InterfaceSupportsErrorInfo(IZQConfigBrowerInterface::uuid), S_OK);
    // S_FALSE is a success code too, so only an exact comparison separates "no" from "yes".
    EXPECT_EQ(info->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    EXPECT_EQ(info->InterfaceSupportsErrorInfo(IZQCCDReqd::uuid), S_FALSE);

    CComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(b->QueryInterface(IConnectionPointContainer::uuid, reinterpret_cast<void**>(&container)), S_OK);
    // A non-null junk value: the null check below then proves that the failed call cleared the
    // output and did not merely leave it alone.
    IConnectionPoint* point = reinterpret_cast<IConnectionPoint*>(1);
    EXPECT_EQ(container->FindConnectionPoint(DIID__IZQConfigBrowerInterfaceEvents, &point),
              CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point, nullptr);
}

// Every member by name through IDispatch, before Load and with null inputs: S_OK, and the
// enumerations find nothing.
TEST(ConfigBrowserCom, EveryMemberLateBoundFindsNothingBeforeLoad) {
    UseSandbox();
    ClearVantrel();
    auto b = NewBrowser();
    CComPtr<IDispatch> d;
    ASSERT_EQ(b->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d)), S_OK);
    const qor::com::DispInterface& table = qor::com::DispTableOf<IZQConfigBrowerInterface>();
    // Pins the size of the interface. A member added or removed fails here first.
    ASSERT_EQ(table.memberCount, 47u);

    // Automation treats a null BSTR as an empty string. One variant serves all text inputs, since
    // it owns nothing.
    VARIANT nullText;
    VariantInit(&nullText);
    nullText.vt = VT_BSTR;
    nullText.bstrVal = nullptr;
    for (size_t i = 0; i < table.memberCount; ++i) {
        const auto& m = table.members[i];
        // Dispatch identifiers follow the table order from 1: index 0 has 1, index 46 has 47. A
        // member inserted in the middle would shift the later ones and break clients that store
        // the numbers.
        EXPECT_EQ(m.dispid, DISPID(i + 1)) << m.name;
        if (std::string_view(m.name) == "Load" || std::string_view(m.name) == "DisplayCurrentConfiguration")
            continue; // these read the (empty) registry: covered below
        std::vector<VARIANT> args;
        // New for each member, so one member's results cannot be taken for the next one's. Three
        // is enough for GetFirstComponent with its name, date and version.
        OutArg outs[3];
        size_t o = 0;
        for (size_t p = 0; p < m.paramCount; ++p) {
            const auto& param = m.params[p];
            // Text inputs get the null string and other inputs the number 1, so GetNextAvailableID
            // is called with (1, 1). Outputs go by reference, as VARIANT or BSTR according to the
            // table.
            if (!(param.flags & qor::com::PF_OUT))
                args.push_back(param.vt == VT_BSTR ? nullText : CComVariant(LONG(1)));
            else
                args.push_back(param.vt == VT_VARIANT ? outs[o++].RefValue() : outs[o++].RefText());
        }
        HRESULT hr = E_FAIL;
        // A braced argument list has a fixed length, hence one case for each count. FAIL ends the
        // whole test, so a member with more arguments cannot slip through uncalled.
        switch (args.size()) {
        case 0:
            hr = qor::com::InvokeByName(d, m.name, DISPATCH_METHOD, {}, nullptr);
            break;
        case 1:
            hr = qor::com::InvokeByName(d, m.name, DISPATCH_METHOD, {args[0]}, nullptr);
            break;
        case 2:
            hr = qor::com::InvokeByName(d, m.name, DISPATCH_METHOD, {args[0], args[1]}, nullptr);
            break;
        case 3:
            hr = qor::com::InvokeByName(d, m.name, DISPATCH_METHOD, {args[0], args[1], args[2]}, nullptr);
            break;
        default:
            FAIL() << m.name;
        }
        EXPECT_EQ(hr, S_OK) << m.name;
        const std::string name = m.name;
        // Without a tree: no name, no identifier, no value (the component methods give "").
        for (size_t k = 0; k < o; ++k) {
            // Has to be asked before the plain "Component" test below, which these names would
            // satisfy as well.
            if (name.find("RelatedComponent") != std::string::npos) {
                // the fixed list of other firms' files needs no tree
                if (name == "GetFirstRelatedComponent" && k == 0) {
                    EXPECT_EQ(Text(outs[k].text), "HHActiveX.dll");
                }
            } else if (name.find("Component") != std::string::npos || name == "GetFirstConfig") {
                EXPECT_TRUE(!outs[k].text || Text(outs[k].text).empty()) << name;
            } else if (name != "GetNextAvailableID") {
                EXPECT_TRUE(outs[k].text == nullptr) << name << " " << Text(outs[k].text);
            }
            // Also holds for members without a VARIANT output, whose variant is never handed out.
            EXPECT_EQ(outs[k].value.vt, VT_EMPTY) << name;
        }
        if (name == "GetNextAvailableID") {
            EXPECT_EQ(Text(outs[0].text), "CCD1"); // (1, 1): nothing numbered yet
        }
    }
    // Left until after the loop, which needs an object that has not loaded anything.
    EXPECT_EQ(qor::com::InvokeByName(d, "Load", DISPATCH_METHOD, {}, nullptr), S_OK);
    EXPECT_EQ(qor::com::InvokeByName(d, "DisplayCurrentConfiguration", DISPATCH_METHOD, {}, nullptr), S_OK);
}

TEST(ConfigBrowserCom, NullOutputPointerIsRefused) {
    UseSandbox();
    auto b = NewBrowser();
    BSTR name = nullptr;
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(b->GetFirstDevice(nullptr, &name), E_POINTER);
    EXPECT_EQ(b->GetFirstDevice(&name, nullptr), E_POINTER);
    EXPECT_EQ(b->GetFirstDevValue(CComBSTR(u"CCD1"), &name, nullptr), E_POINTER);
    EXPECT_EQ(b->GetNextAvailableID(1, 1, nullptr), E_POINTER);
    EXPECT_EQ(b->GetFirstComponent(&name, nullptr, &name), E_POINTER);
}

// An exception inside a member (here a failed allocation, raised by the test hook) leaves as
// E_OUTOFMEMORY with error information naming the class; the object stays usable.
TEST(ConfigBrowserCom, ExceptionInsideBecomesAnHresultWithErrorInformation) {
    UseSandbox();
    auto b = NewBrowser();
    // The two exceptions take different ways out: bad_alloc becomes E_OUTOFMEMORY, the
    // runtime_error becomes E_FAIL with its text as the description. The hook stays set until it
    // is reset with null below.
    zqcb::SetFaultHook([](const char* member) {
        if (std::string_view(member) == "GetFirstDevice") throw std::bad_alloc();
        if (std::string_view(member) == "Load") throw std::runtime_error("registry gone");
    });
    BSTR name = nullptr, id = nullptr;
    // The hook lives in this program: the object made in it sees it.
    CComPtr<IZQConfigBrowerInterface> local;
    ASSERT_EQ(zqcb::CreateConfigBrowser(&local), S_OK);
    // Empties the thread's error slot, so the object read next can only come from the call below.
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(local->GetFirstDevice(&name, &id), E_OUTOFMEMORY);
    CComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    CComBSTR source;
    info->GetSource(&source);
    EXPECT_EQ(source.utf8(), kZQConfigBrowserProgId);
    GUID iid{};
    info->GetGUID(&iid);
    EXPECT_EQ(iid, IZQConfigBrowerInterface::uuid);

    EXPECT_EQ(local->Load(), E_FAIL);
    // GetErrorInfo took the first object out of the thread's slot. With this reference released,
    // the next one read must be the one Load left.
    info.Release();
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    CComBSTR text;
    info->GetDescription(&text);
    EXPECT_EQ(text.utf8(), "registry gone");

    // With the hook gone the same call on the same object succeeds. The name stays null because no
    // Load ever completed, so there is no tree to list.
    zqcb::SetFaultHook(nullptr);
    EXPECT_EQ(local->GetFirstDevice(&name, &id), S_OK);
    EXPECT_EQ(name, nullptr);
}
