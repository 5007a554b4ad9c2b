// A Q57 controller on a simulated controller, and a sink of the diagnostic events.
#pragma once

#include <mutex>

#include "qor/com/msgbox.h"
#include "support.h"
#include "zqhw/ccd/ccd_q57_ctrlr.h"

namespace ccdctl {

// Sets up a controller, connected to a simulator and given a fake device, and records what comes
// back from it. Commands go in through the rig's link and their lines are read from the simulator;
// diagnostic events reach the sink through Invoke and message boxes reach a replaced handler.
// Events and boxes are stored under a mutex and handed out as copies, because they can arrive on
// another thread than the test's.
struct Q57Rig {
    explicit Q57Rig(const std::string& firmware, int port = 45) {
        SetUpCom();
        sim = std::make_shared<qor::sim::ZCommandCcd>(qor::sim::ZCommandCcd::Model::kQ57, firmware);
        link = std::make_unique<PtyLink>(sim, port);
        EXPECT_EQ(link->connectResult, S_OK) << ErrorText();
        // Borrowed from the link and valid only while the link lives; null if the link made
        // another controller class.
        ctrl = dynamic_cast<CZQCCDQ57Ctrlr*>(link->Controller());
        device = NewFakeCcd(folder.WindowsPath());
        link->itf->AddControlledDevice(AsUnknown(device));
        ctrl->SetConfigPath(folder.WindowsPath());
        EXPECT_EQ(link->Run(zq_std_get_firmware_version, nullptr), S_OK);
        // Drops the lines of the set-up, so a test sees only those of its own commands.
        sim->ClearLines();
    }
    ~Q57Rig() {
        // The link goes first because its controller was given the device released next.
        link.reset();
        ReleaseFakeCcd(device);
    }
    // Reading empties the record: a second call returns only lines sent since the first.
    std::vector<std::string> Wire() {
        auto l = sim->Lines();
        sim->ClearLines();
        return l;
    }
    SupportFolder folder;
    std::shared_ptr<qor::sim::ZCommandCcd> sim;
    std::unique_ptr<PtyLink> link;
    CZQCCDQ57Ctrlr* ctrl = nullptr;
    FakeCcdDevice* device = nullptr;
};

// Records _IZQSimpleDiagnosticProtocolEvents: dispid, status, text, board and test.
class DiagSink : public qor::sim::TestObject<IDispatch> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return QueryAs(riid, DIID__IZQSimpleDiagnosticProtocolEvents, ppv);
    }
    // Argument 0 must be the event info; without it the event is refused and not recorded.
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
        qor::com::DispArgs args(params);
        CComPtr<IZQDiagnosticEventInfo> info;
        if (FAILED(args.GetInterface(0, &info.p)) || !info) return E_INVALIDARG;
        Event e{id, 0, "", 0, 0};
        BSTR text = nullptr;
        info->GetStatus(&e.status, &text);
        e.text = qor::com::BstrToUtf8(text);
        SysFreeString(text);
        info->GetBoardToken(&e.board);
        info->GetTestToken(&e.test);
        // Locked only for the store, so no call into the event info is made while a reader waits.
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(e);
        return S_OK;
    }
    struct Event {
        DISPID id;
        LONG status;
        std::string text;
        LONG board;
        LONG test;
    };
    // Keeps the events with dispid 1, in order of arrival.
    std::vector<Event> Completed() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Event> r;
        for (auto& e : events)
            if (e.id == 1) r.push_back(e);
        return r;
    }
    // The texts of the status events (dispid 2), in order.
    std::vector<std::string> StatusTexts() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> r;
        for (auto& e : events)
            if (e.id == 2) r.push_back(e.text);
        return r;
    }
    std::mutex mutex;
    std::vector<Event> events;
};

// The diagnostic protocol of a controller interface, with a sink advised to its events while the
// session lives (Unadvise ends that sooner).
struct DiagSession {
    // A null controller leaves the session unconnected, and Ok then answers false.
    explicit DiagSession(IZQControllerInterface* controller) : itf(controller) {
        if (!itf) return;
        EXPECT_EQ(itf->QueryInterface(IZQSimpleDiagnosticProtocol::uuid, reinterpret_cast<void**>(&diag)),
                  S_OK);
        EXPECT_EQ(AtlAdvise(itf, &sink, DIID__IZQSimpleDiagnosticProtocolEvents, &cookie), S_OK);
    }
    ~DiagSession() { Unadvise(); }
    DiagSession(const DiagSession&) = delete;
    DiagSession& operator=(const DiagSession&) = delete;
    bool Ok() const { return diag && cookie; }
    // Needs Ok to be true, since diag is used unchecked. The flag the call fills is dropped; only
    // the HRESULT counts.
    HRESULT Initialize() {
        VARIANT_BOOL ok = VARIANT_FALSE;
        return diag->InitializeDiagnostics(&ok);
    }
    // Clearing the cookie makes a second call do nothing, so the destructor may follow an explicit
    // call.
    void Unadvise() {
        if (cookie) AtlUnadvise(itf, DIID__IZQSimpleDiagnosticProtocolEvents, cookie);
        cookie = 0;
    }
    // Held without a reference, so the controller must outlive the session.
    IZQControllerInterface* itf;
    CComPtr<IZQSimpleDiagnosticProtocol> diag;
    DiagSink sink;
    DWORD cookie = 0;
};

// Records the message boxes of components while it lives.
struct BoxRecorder {
    // The handler captures this object, so a recorder must stay where it was built.
    BoxRecorder() {
        previous =
            qor::com::SetComponentMessageBoxHandler([this](const std::string& t, const std::string& c, UINT) {
                std::lock_guard<std::mutex> lock(mutex);
                boxes.emplace_back(t, c);
                return qor::com::IDOK;
            });
    }
    // Puts back the handler found at the start, so nested recorders have to end in reverse order.
    ~BoxRecorder() { qor::com::SetComponentMessageBoxHandler(previous); }
    std::vector<std::pair<std::string, std::string>> Boxes() {
        std::lock_guard<std::mutex> lock(mutex);
        return boxes;
    }
    qor::com::MessageBoxHandler previous;
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> boxes;
};

} // namespace ccdctl
