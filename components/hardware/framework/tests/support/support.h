// Test support: a registry sandbox with the link server, the framework's classes served in
// process, parameter lists, a test controller class and an event sink.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "in_process.h"
#include "qor/os/clock.h"
#include "qor/sim/com_sandbox.h"
#include "qor/sim/sim.h"
#include "qor/sim/test_objects.h"
#include "zqhw/com_objects.h"
#include "zqhw/controller_base.h"
#include "zqhw/controller_interface.h"
#include "zqhw/controller_registry.h"
#include "zqhw/diag_request.h"
#include "zqhw/ids.h"
#include "zqhw/param_util.h"

namespace zqtest {

// Registers Relaycom.so and ZQHardware.so in a sandbox and serves the framework's classes from
// this program. Call once per test program (idempotent).
inline void SetUpCom() {
    ServeFrameworkInProcess({"Relaycom.so", "ZQHardware.so"});
}

CComVariant Long(long v);
using qor::sim::ErrorText;
std::string ListText(IZQParameterList* list, long id);

// A controller that records its command steps and answers:
//  - zq_std_get_firmware_version through the base;
//  - command 1 (init) with force init: ReConnectToController, as the CCD controllers do;
//  - command 170 (talk USB): one vendor request 0xB0 through ReadDevice, reply byte in
//    zq_pid_usb_data (136) as a number.
class TestController : public CZQControllerBase {
public:
    explicit TestController(const CZQControllerComm* comm);
    ~TestController() override;
    HRESULT PreCommandEx(long cmd, IZQParameterList* in) override;
    HRESULT SendCommandEx(long cmd, IZQParameterList* in) override;
    HRESULT PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) override;
    HRESULT InitializeDiagnostics(VARIANT_BOOL* successful) override;
    HRESULT DoTest(long board, long test) override;
    HRESULT IdentifyHardware() override;
    bool IsHardwarePresent() override;

    static std::vector<std::string>& Steps();
    static std::atomic<int> alive;
    static HRESULT preResult;
    static HRESULT postResult;
    static bool present;
    // Called first in the send step, the test, the diagnostics' set-up and the identification:
    // a test sets it to throw what a controller's code may throw.
    static std::function<void()> fault;
    uint8_t usbReply = 0;
};

// Registers TestController as legacy model 3 (TESSELIN), controller type 4, USB product 7
// (presence-tested) and lock-in maker 3; unregisters on destruction.
struct TestClasses {
    TestClasses();
    ~TestClasses();
};

// An event sink for _IZQSimpleDiagnosticProtocolEvents.
class EventSink : public qor::sim::TestObject<IDispatch> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return QueryAs(riid, DIID__IZQSimpleDiagnosticProtocolEvents, ppv);
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override;

    struct Event {
        DISPID id;
        LONG token;
        std::string text;
        LONG board;
        LONG test;
    };
    std::mutex mutex;
    std::vector<Event> events;
};

// Parameters of a link.
CComPtr<IZQParameterList> SerialParams(int port, long controllerType = 0);
CComPtr<IZQParameterList> GpibParams(int address);
CComPtr<IZQParameterList> IpParams(uint16_t port);
CComPtr<IZQParameterList> UsbParams(int product);

} // namespace zqtest
