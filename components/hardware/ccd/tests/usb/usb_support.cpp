/*
 * Opens COM link and controller objects on a board chosen by product id, filters recorded
 * transfers and runs Python scripts. A UsbController may first add a test class to the controller
 * table, then connects through a parameter list and takes that class out again when destroyed. The
 * result of connecting is kept in connectResult for the test to judge, while the link and script
 * helpers record test failures themselves.
 */
#include "usb_support.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "support.h"
#include "zqhw/controller_registry.h"

namespace usbcam {

CComPtr<IICommunications> OpenLink(uint16_t productId) {
    ccdctl::SetUpCom();
    CComPtr<IICommunications> link;
    EXPECT_EQ(link.CoCreateInstance(CLSID_ICommunications), S_OK);
    if (!link) return link;
    // Product id 7 gives "USB:,7,".
    const std::string spec = "USB:," + std::to_string(productId) + ",";
    EXPECT_EQ(link->Create(ccdctl::Text(qor::os::Latin1ToWide(spec))), S_OK) << ccdctl::ErrorText();
    return link;
}

namespace {
constexpr long kTestControllerType = 9023;
} // namespace

UsbController::UsbController(uint16_t productId,
                             std::function<CZQControllerBase*(const CZQControllerComm*)> make) {
    ccdctl::SetUpCom();
    // The entry must be in the table before Connect, which asks for its type. The factory is
    // copied because the entry outlives this constructor's parameter.
    zqhw::AddControllerClass(
        {zqhw::ControllerKey::kUsbControllerType, kTestControllerType, "UsbTestController",
         [make](const zqhw::ControllerArgs& a) { return make(a.comm); }, false, "", "", false, false});
    registered_ = true;
    Connect(productId, kTestControllerType);
}

UsbController::UsbController(uint16_t productId, long controllerType) {
    ccdctl::SetUpCom();
    Connect(productId, controllerType);
}

void UsbController::Connect(uint16_t productId, long controllerType) {
    EXPECT_EQ(itf.CoCreateInstance(CLSID_ZQControllerInterface), S_OK);
    auto l = ccdctl::NewList();
    zqhw::AddI4(l, zqhw::pid::comm_type, zqhw::kCommUsb);
    zqhw::AddI4(l, zqhw::pid::comm_port_num, productId);
    if (controllerType) zqhw::AddI4(l, zqhw::pid::controller_type, controllerType);
    connectResult = itf->ConnectToController(l);
}

UsbController::~UsbController() {
    // Released before the class entry is removed, so this object no longer holds the interface
    // when the class leaves the table.
    itf.Release();
    if (registered_)
        zqhw::RemoveControllerClasses(zqhw::ControllerKey::kUsbControllerType, kTestControllerType);
}

HRESULT UsbController::Run(long cmd, IZQParameterList* in, IZQParameterList* out) {
    // These keep the substitute lists alive until the call returns, since in and out are raw
    // pointers.
    CComPtr<IZQParameterList> scratchIn, scratchOut;
    if (!in) in = scratchIn = ccdctl::NewList();
    if (!out) out = scratchOut = ccdctl::NewList();
    return itf->ExecuteCommandEx(static_cast<zqStdCmdSet>(cmd), in, out);
}

CZQControllerBase* UsbController::Controller() const {
    return static_cast<CZQControllerInterface*>(itf.p)->Controller();
}

std::vector<qor::io::usb::SimTransfer> Vendor(const std::vector<qor::io::usb::SimTransfer>& all,
                                              uint8_t request) {
    std::vector<qor::io::usb::SimTransfer> v;
    for (const auto& t : all)
        if (t.kind == qor::io::usb::SimTransfer::Kind::kVendor &&
            (request == 0 || t.block.request == request))
            v.push_back(t);
    return v;
}

bool RunPython(const std::string& script, const std::vector<std::string>& args, std::string* out) {
    if (!std::filesystem::exists("/usr/bin/python3")) {
        if (std::getenv("CI")) ADD_FAILURE() << "/usr/bin/python3 is missing";
        return false;
    }
    auto path = std::filesystem::path(qor::os::TempFolder()) / "usbcam_check.py";
    // The temporary stream closes at the end of this statement, so the script is written out
    // before python3 starts.
    std::ofstream(path) << script;
    std::string cmd = "/usr/bin/python3 " + path.string();
    for (const auto& a : args)
        cmd += " '" + a + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), &pclose);
    out->clear();
    if (p) {
        std::array<char, 256> buf;
        while (std::fgets(buf.data(), buf.size(), p.get()))
            *out += buf.data();
    }
    // release() keeps the deleter from closing the pipe a second time. pclose waits for the script
    // and gives its exit status; a failed popen counts as -1 and so as a failure.
    const int rc = p ? pclose(p.release()) : -1;
    std::filesystem::remove(path);
    if (rc != 0) {
        ADD_FAILURE() << "python3 failed: " << cmd;
        return false;
    }
    return true;
}

} // namespace usbcam
