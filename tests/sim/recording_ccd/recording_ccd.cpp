// The recording CCD component (see qor/sim/recording_ccd.h). Events are posted to a message
// target of the creating thread, so they reach the sinks only while that thread pumps.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "qor/com/com.h"
#include "qor/os/clock.h"
#include "qor/os/messages.h"
#include "qor/sim/plain_factory.h"
#include "qor/sim/recording_ccd.h"
#include "qor/sim/ref_counted.h"
#include "qor/sim/zq_stubs.h"

namespace qor::sim {
namespace {

// One record for the whole module, created on first use. Components write to it and read their
// faults from it, and the exported QorSimRecordingCcd hands the same object to the test.
RecordingCcdControl& Control() {
    static RecordingCcdControl control;
    return control;
}

// Writes a call as text for the record: Call("Shutdown", 500) gives "Shutdown(500)", and further
// arguments follow after commas without spaces. Arguments must suit std::to_string, which is why
// callers cast enums to int.
template <class... A> std::string Call(const char* name, A... args) {
    std::string s = std::string(name) + "(";
    bool first = true;
    ((s += (first ? "" : ",") + std::to_string(args), first = false), ...);
    return s + ")";
}

// A small reference-counted object answering one interface (and IUnknown, IDispatch).
template <class Itf, class Base> class Simple : public RefCounted<Base> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // The three interfaces share one pointer, and the reference taken here belongs to the
        // caller.
        if (riid == IUnknown::uuid || riid == IDispatch::uuid || riid == Itf::uuid) {
            *ppv = static_cast<Itf*>(this);
            this->AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    virtual ~Simple() = default;
};

class DataObject final : public Simple<IZQDataObject, NoDispatch<IZQDataObjectStub<IZQDataObject>>> {
public:
    explicit DataObject(std::vector<std::int32_t> values) : values_(std::move(values)) {}
    HRESULT GetDataAsArray(VARIANT* out, VARIANT, VARIANT) override {
        if (!out) return E_POINTER;
        // VariantClear reads the old content, so the caller must pass an initialised VARIANT.
        VariantClear(out);
        SAFEARRAY* sa = SafeArrayCreateVector(VT_I4, 0, static_cast<ULONG>(values_.size()));
        if (!sa) return E_OUTOFMEMORY;
        void* raw = nullptr;
        SafeArrayAccessData(sa, &raw);
        std::copy(values_.begin(), values_.end(), static_cast<std::int32_t*>(raw));
        // Must come before the array is handed out, as a locked SAFEARRAY cannot be destroyed.
        SafeArrayUnaccessData(sa);
        out->vt = VT_ARRAY | VT_I4;
        // The caller's VARIANT now owns the array and frees it with VariantClear.
        out->parray = sa;
        return S_OK;
    }

private:
    std::vector<std::int32_t> values_;
};

class Results final : public Simple<IZQResultsObject, NoDispatch<IZQResultsObjectStub<IZQResultsObject>>> {
public:
    // One inner vector for each data object, filled by MakeResults before the object is handed
    // out.
    std::vector<std::vector<std::int32_t>> frames;
    HRESULT GetFirstDataObject(IZQDataObject** out) override {
        // The read position lives in the object, so two readers of the same results share it and a
        // restart by one affects the other.
        next_ = 0;
        return GetNextDataObject(out);
    }
    HRESULT GetNextDataObject(IZQDataObject** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // The end of the list is S_FALSE with a null pointer, not an error.
        if (next_ >= frames.size()) return S_FALSE;
        *out = new DataObject(frames[next_++]);
        (*out)->AddRef();
        return S_OK;
    }

private:
    std::size_t next_ = 0;
};

// Holds a reference on the results, so they live at least as long as the event info that travels
// with the message.
class EventInfo final : public Simple<IZQEventInfo, NoDispatch<IZQEventInfoStub<IZQEventInfo>>> {
public:
    explicit EventInfo(CComPtr<IZQResultsObject> results) : results_(std::move(results)) {}
    HRESULT GetResult(IZQResultsObject** out) override {
        if (!out) return E_POINTER;
        *out = results_;
        // The caller gets a reference of its own; without results it gets null and still S_OK.
        if (*out) (*out)->AddRef();
        return S_OK;
    }

private:
    CComPtr<IZQResultsObject> results_;
};

// Deliver turns the first into event 1 and treats the other as event 3. The destructor filters on
// the second, since those messages carry a reference.
constexpr std::uint32_t kInitializeMessage = 0x8101, kUpdateMessage = 0x8102;

using CcdBase =
    NoDispatch<IZQCCDReqdStub<IZQDetectorReqdStub<IZQSystemReqdStub<IZQDeviceReqdStub<IZQCCDReqd>>>>>;

// The component itself: it records its calls in Control() and takes its faults from there. Results
// reach a client in two ways. DoAcquisition makes them at once and posts them to window_, at once
// or from a timer thread, and Deliver fires the event when the message is dispatched.
// StartAcquisition sends no event: the client polls AcquisitionBusy and fetches the data with
// GetResult. DefineAcquisitionFormat and DefineArea set how many arrays a frame has and how long
// they are.
class RecordingCcdObject final : public RefCounted<CcdBase> {
public:
    RecordingCcdObject() {
        points_ = std::make_unique<com::ConnectionPointContainer>(
            static_cast<IZQCCDReqd*>(this), std::initializer_list<IID>{_IZQDeviceReqdEvents::uuid});
        window_ = os::CreateMessageTarget([this](os::MSG& m) -> os::LRESULT {
            // wParam carries the status and lParam the event info, whose reference passes to
            // Deliver.
            Deliver(m.message, static_cast<LONG>(m.wParam), reinterpret_cast<IZQEventInfo*>(m.lParam));
            return 0;
        });
    }
    ~RecordingCcdObject() {
        {
            // Set under the lock the waiting threads use, so that none can test the flag, miss the
            // wake-up and sleep on until its due time.
            std::lock_guard<std::mutex> g(timerLock_);
            stopTimers_ = true;
        }
        timerWake_.notify_all();
        // The threads use this object and may still post, so they have to end before the queue is
        // emptied and the target destroyed.
        for (std::thread& t : timers_)
            if (t.joinable()) t.join();
        // results posted but never pumped: each message holds a reference on its event info
        os::MSG m;
        // Removes just the update messages; an initialise message has no event info to release.
        while (os::PeekMessage(m, window_, kUpdateMessage, kUpdateMessage, os::PM_REMOVE))
            if (m.lParam) reinterpret_cast<IZQEventInfo*>(m.lParam)->Release();
        os::DestroyMessageTarget(window_);
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid == IConnectionPointContainer::uuid) {
            *ppv = static_cast<IConnectionPointContainer*>(points_.get());
            // The container is a separate object, but the reference is counted here, because this
            // object owns it and must outlive its use.
            AddRef();
            return S_OK;
        }
        if (riid == IUnknown::uuid || riid == IDispatch::uuid || riid == IZQDeviceReqd::uuid ||
            riid == IZQSystemReqd::uuid || riid == IZQDetectorReqd::uuid || riid == IZQCCDReqd::uuid) {
            *ppv = static_cast<IZQCCDReqd*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }

    // ---- device ----
    HRESULT put_Uniqueid(BSTR id) override {
        Control().Record("put_Uniqueid(" + com::BstrToUtf8(id) + ")");
        return S_OK;
    }
    HRESULT Load() override { return Plain("Load"); }
    HRESULT OpenCommunications() override {
        Control().Record("OpenCommunications");
        // The attempt is recorded even when it is set to fail.
        return Control().openFails ? E_FAIL : S_OK;
    }
    HRESULT CloseCommunications() override { return Plain("CloseCommunications"); }
    HRESULT Shutdown(LONG ms) override {
        Control().Record(Call("Shutdown", ms));
        return S_OK;
    }
    HRESULT Initialize(VARIANT force, VARIANT emulate) override {
        // An argument that is not VT_BOOL is recorded as -1, so a missing one can be told from
        // false.
        Control().Record(Call("Initialize", force.vt == VT_BOOL ? (force.boolVal ? 1 : 0) : -1,
                              emulate.vt == VT_BOOL ? (emulate.boolVal ? 1 : 0) : -1));
        // From here on the dropped fault takes effect, see Dropped().
        initialized_ = true;
        // Posted rather than fired, so the client gets the event after this call has returned.
        // With silentInitialize the call succeeds and no event follows.
        if (!Control().silentInitialize) os::PostMessage(window_, kInitializeMessage, 0, 0);
        return S_OK;
    }
    HRESULT DisableAllInputTriggers() override { return Plain("DisableAllInputTriggers"); }
    HRESULT DisableAllOutputTriggers() override { return Plain("DisableAllOutputTriggers"); }
    HRESULT EnableInputTrigger(LONG a, zqTriggerEvent e, zqTriggerSignalType s) override {
        Control().Record(Call("EnableInputTrigger", a, static_cast<int>(e), static_cast<int>(s)));
        return Dropped();
    }
    HRESULT EnableOutputTrigger(LONG a, zqTriggerEvent e, zqTriggerSignalType s) override {
        Control().Record(Call("EnableOutputTrigger", a, static_cast<int>(e), static_cast<int>(s)));
        return Dropped();
    }
    HRESULT GetFirstSupportedInputTriggerAddress(LONG* a, BSTR* text) override {
        *a = 0;
        *text = com::AllocBstr(std::string_view("Trigger In"));
        return S_OK;
    }
    HRESULT GetFirstSupportedInputTriggerEvent(LONG, zqTriggerEvent* e, BSTR* text) override {
        // Starts the list anew; the position is kept in event_ between the calls.
        event_ = 0;
        return GetNextSupportedInputTriggerEvent(0, e, text);
    }
    HRESULT GetNextSupportedInputTriggerEvent(LONG, zqTriggerEvent* e, BSTR* text) override {
        static const char* const kEvents[] = {"Start Experiment", "Each Acquisition"};
        // After the two entries, with event values 0 and 3, the value -1 marks the end. The result
        // stays S_OK and the text is left untouched.
        if (event_ >= 2) {
            *e = static_cast<zqTriggerEvent>(-1);
            return S_OK;
        }
        *e = static_cast<zqTriggerEvent>(event_ == 0 ? 0 : 3);
        *text = com::AllocBstr(std::string_view(kEvents[event_++]));
        return S_OK;
    }
    HRESULT GetFirstSupportedInputTriggerSignalType(LONG, zqTriggerEvent, zqTriggerSignalType* s,
                                                    BSTR* text) override {
        *s = static_cast<zqTriggerSignalType>(1);
        *text = com::AllocBstr(std::string_view("Rising Edge"));
        return S_OK;
    }
    HRESULT SetOperatingModeValue(zqDeviceOperatingMode mode, VARIANT value) override {
        Control().Record(
            Call("SetOperatingModeValue", static_cast<int>(mode), value.vt == VT_I2 ? value.iVal : -99));
        return Dropped();
    }
    HRESULT Configure() override { return Plain("Configure"); }

    // ---- detector ----
    HRESULT GetFirstGain(BSTR* text, LONG* token) override {
        gain_ = 0;
        return GetNextGain(text, token);
    }
    HRESULT GetNextGain(BSTR* text, LONG* token) override {
        // Gains and ADCs have separate positions, so a client may walk both lists in turns.
        return List(Control().gains, gain_, text, token);
    }
    HRESULT GetFirstADC(BSTR* text, LONG* token) override {
        adc_ = 0;
        return GetNextADC(text, token);
    }
    HRESULT GetNextADC(BSTR* text, LONG* token) override { return List(Control().adcs, adc_, text, token); }
    HRESULT put_Gain(LONG g) override {
        Control().Record(Call("put_Gain", g));
        return Dropped();
    }
    HRESULT GetChipSize(int* w, int* h) override {
        Control().Record("GetChipSize");
        *w = Control().chipWidth;
        *h = Control().chipHeight;
        // The sizes have been written even when a dropped device makes the call fail.
        return Dropped();
    }
    HRESULT GetPixelSpacing(int* h, int* v) override {
        *h = 260, *v = 260;
        return S_OK;
    }
    HRESULT get_CurrentTemperature(double* k) override {
        *k = Control().temperatureK;
        return Dropped();
    }
    HRESULT put_TemperatureSetPoint(double k) override {
        // Recorded in whole kelvins, rounded: 203.15 gives 203.
        Control().Record("put_TemperatureSetPoint(" + std::to_string(static_cast<int>(std::lround(k))) + ")");
        return Dropped();
    }
    HRESULT put_IntegrationTime(double t) override {
        // The time is taken as seconds and recorded in milliseconds: 0.25 gives "250ms".
        Control().Record("put_IntegrationTime(" + std::to_string(static_cast<int>(std::lround(t * 1000))) +
                         "ms)");
        return Dropped();
    }
    HRESULT SelectADC(zqADCType adc) override {
        Control().Record(Call("SelectADC", static_cast<int>(adc)));
        return Dropped();
    }
    HRESULT DefineAcquisitionFormat(zqCCDDataType format, LONG areas) override {
        Control().Record(Call("DefineAcquisitionFormat", static_cast<int>(format), areas));
        // A new format forgets the old areas, so it has to come before the DefineArea calls that
        // belong to it.
        areas_.clear();
        return Dropped();
    }
    HRESULT DefineArea(int n, int x, int y, int xs, int ys, int xb, int yb) override {
        Control().Record(Call("DefineArea", n, x, y, xs, ys, xb, yb));
        // Points after binning: 1024 x 256 with bins 1 and 256 gives 1024 * 1 = 1024. A bin of 0
        // or less gives size 0 instead of a division by zero.
        const std::int64_t size = static_cast<std::int64_t>(xb > 0 ? xs / xb : 0) * (yb > 0 ? ys / yb : 0);
        // Kept in call order; n is recorded but does not choose the place.
        areas_.push_back(size);
        return Dropped();
    }
    // Gives the size of the area defined last, not the sum, and 0 before any area is defined.
    HRESULT get_DataSize(LONG* size) override {
        *size = areas_.empty() ? 0 : static_cast<LONG>(areas_.back());
        return Dropped();
    }
    HRESULT get_ReadyForAcquisition(VARIANT_BOOL* ready) override {
        *ready = Control().ready ? VARIANT_TRUE : VARIANT_FALSE;
        return Dropped();
    }
    HRESULT OpenShutter() override { return Plain("OpenShutter"); }
    HRESULT CloseShutter() override { return Plain("CloseShutter"); }
    HRESULT DoAcquisition(VARIANT_BOOL open) override {
        RecordingCcdControl& c = Control();
        // Counted and recorded before the fault check, so failed attempts use up a number too.
        // StartAcquisition shares the counter.
        const int n = ++c.frames;
        c.Record("DoAcquisition(" + std::to_string(open ? 1 : 0) + ") #" + std::to_string(n));
        if (Dropped() != S_OK) return E_FAIL;
        // Plays a device that accepts the acquisition but never reports its end.
        if (c.silentUpdate) return S_OK;
        CComPtr<IZQResultsObject> results = MakeResults(n);
        auto* info = new EventInfo(results);
        // The reference that travels with the message. Deliver releases it, or the destructor if
        // the message is never pumped, or the timer thread if it is stopped first.
        info->AddRef();
        const std::uint32_t delay = c.updateDelayMs;
        if (delay == 0) {
            os::PostMessage(window_, kUpdateMessage, 100, reinterpret_cast<os::LPARAM>(info));
        } else {
            // Posted once the process clock reaches its time (a test clock's too), or dropped
            // when the component goes first.
            const std::uint64_t due = os::MonotonicMilliseconds() + delay;
            {
                std::lock_guard<std::mutex> g(c.lock);
                // Entered before the thread starts, so the thread is sure to find its entry when
                // it removes it.
                c.dueUpdates.push_back(due);
            }
            const std::uint32_t hold = c.updateHoldRealMs;
            // The capture of this is sound because the destructor joins the threads; they stay in
            // timers_ until then.
            timers_.emplace_back([this, &c, due, hold, info] {
                bool stopped = false;
                {
                    std::unique_lock<std::mutex> g(timerLock_);
                    // Waits on the process clock, so a test clock can bring the update forward;
                    // stopTimers_ ends the wait early.
                    stopped =
                        os::CurrentClock().WaitUntil(g, timerWake_, due, [this] { return stopTimers_; });
                }
                // A sleep in real time that a stop does not cut short, so the destructor may have
                // to wait for it.
                if (!stopped && hold) std::this_thread::sleep_for(std::chrono::milliseconds(hold));
                if (!stopped)
                    os::PostMessage(window_, kUpdateMessage, 100, reinterpret_cast<os::LPARAM>(info));
                else
                    info->Release();
                std::lock_guard<std::mutex> g(c.lock);
                // Searched by value, as other threads may have shifted the entries. One entry is
                // removed for each thread, so equal due times do no harm.
                const auto at = std::find(c.dueUpdates.begin(), c.dueUpdates.end(), due);
                if (at != c.dueUpdates.end()) c.dueUpdates.erase(at);
                // Notified for a dropped update as well, since its entry has gone from dueUpdates
                // too.
                c.updatePosted.notify_all();
            });
        }
        return S_OK;
    }
    HRESULT StartAcquisition(VARIANT_BOOL open) override {
        RecordingCcdControl& c = Control();
        const int n = ++c.frames;
        c.Record("StartAcquisition(" + std::to_string(open ? 1 : 0) + ") #" + std::to_string(n));
        if (Dropped() != S_OK) return E_FAIL;
        // Set after the fault check, so a failed start leaves GetResult with the frame before.
        last_ = n;
        // A negative frame time counts as 0; cast to unsigned it would become a huge one. With 30
        // ms, a frame started at 1000 is busy up to 1029 and ready at 1030.
        busyUntil_ = os::MonotonicMilliseconds() + static_cast<std::uint64_t>(std::max(c.fastFrameMs, 0L));
        return S_OK;
    }
    HRESULT AcquisitionBusy(VARIANT_BOOL* busy) override {
        *busy = os::MonotonicMilliseconds() < busyUntil_ ? VARIANT_TRUE : VARIANT_FALSE;
        return Dropped();
    }
    // Does not look at the busy time: it builds the data of the last started frame whenever asked,
    // and of frame 0 if none was started. Detach passes the reference to the caller.
    HRESULT GetResult(IZQResultsObject** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (Dropped() != S_OK) return E_FAIL;
        *out = MakeResults(last_).Detach();
        return S_OK;
    }
    HRESULT StopAcquisition() override {
        // The next AcquisitionBusy then answers false, even if the frame time has not passed.
        busyUntil_ = 0;
        return Plain("StopAcquisition");
    }
    HRESULT put_AcquisitionCount(LONG n) override {
        Control().Record(Call("put_AcquisitionCount", n));
        Control().acquisitionCount = n;
        return Dropped();
    }
    // An acceptedCount of 0 or more replaces the count the client has set, as if the device had
    // settled on another one.
    HRESULT get_AcquisitionCount(LONG* n) override {
        *n = Control().acceptedCount >= 0 ? Control().acceptedCount : Control().acquisitionCount;
        return Dropped();
    }

private:
    HRESULT Plain(const char* name) {
        Control().Record(name);
        return Dropped();
    }
    // A lost device fails calls only once Initialize has run, so the opening steps before it still
    // succeed.
    HRESULT Dropped() const { return initialized_ && Control().dropped ? E_FAIL : S_OK; }
    // Shared by the gain and ADC lists. Token -1 with an empty text marks the end; next then stays
    // put, so further calls give the same answer.
    static HRESULT List(const std::vector<std::pair<std::string, long>>& list, std::size_t& next, BSTR* text,
                        LONG* token) {
        if (next >= list.size()) {
            *token = -1;
            *text = com::AllocBstr(std::string_view(""));
            return S_OK;
        }
        *text = com::AllocBstr(std::string_view(list[next].first));
        *token = list[next].second;
        ++next;
        return S_OK;
    }
    CComPtr<IZQResultsObject> MakeResults(int frame) {
        auto* r = new Results();
        CComPtr<IZQResultsObject> results(r);
        // Gives one array per area, or a single array from size 0 if no area is defined. With
        // noDataObjects the results exist but are empty.
        if (!Control().noDataObjects)
            for (std::int64_t size : areas_.empty() ? std::vector<std::int64_t>{0} : areas_) {
                // An arrayLength of 0 or more overrides the size of each area, to give data that
                // do not match the format.
                const std::int64_t n = Control().arrayLength >= 0 ? Control().arrayLength : size;
                std::vector<std::int32_t> values(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
                // Values show frame and index: point 5 of frame 2 is 2005, and the pattern repeats
                // after 1000 points, so point 1005 is 2005 again.
                for (std::size_t i = 0; i < values.size(); ++i)
                    values[i] = frame * 1000 + static_cast<std::int32_t>(i % 1000);
                r->frames.push_back(std::move(values));
            }
        return results;
    }
    void Deliver(std::uint32_t message, LONG status, IZQEventInfo* info) {
        CComPtr<IZQEventInfo> held;
        // Assigned to p directly, so no second reference is counted. The smart pointer then
        // releases it on each way out, the early return included.
        if (info) held.p = info; // the reference that came with the message
        IConnectionPoint* point = nullptr;
        if (FAILED(points_->FindConnectionPoint(_IZQDeviceReqdEvents::uuid, &point)) || !point) return;
        // For an initialise message info is null, and the event's second argument is then a null
        // object.
        const DISPID id = message == kInitializeMessage ? 1 : 3;
        static_cast<com::ConnectionPoint*>(point)->Fire(
            id, {CComVariant(static_cast<std::int32_t>(status)), CComVariant(static_cast<IDispatch*>(info))});
        // Gives back the reference that FindConnectionPoint returned.
        point->Release();
    }

    std::unique_ptr<com::ConnectionPointContainer> points_;
    os::HWND window_ = nullptr;
    bool initialized_ = false;
    std::size_t gain_ = 0, adc_ = 0;
    int event_ = 0;
    // Binned size of each area since the last DefineAcquisitionFormat; MakeResults turns each into
    // one array.
    std::vector<std::int64_t> areas_;
    std::vector<std::thread> timers_;
    // Guards stopTimers_; the list of due updates has its own lock in the control.
    std::mutex timerLock_;
    std::condition_variable timerWake_;
    bool stopTimers_ = false;
    int last_ = 0;
    std::uint64_t busyUntil_ = 0;
};

constexpr CLSID kClsid = QOR_GUID("4D7AAEFC-19F9-49B7-A5BB-814933694FD3");

void InitModule(com::ComModule& m) {
    m.SetName("ZQCCD");
    AddPlainClass<RecordingCcdObject>(m, kClsid, "ZQCCD.ZQMCD.1", "ZQCCD.ZQMCD", "Recording CCD");
}

} // namespace
} // namespace qor::sim

QOR_COM_MODULE(qor::sim::InitModule)

extern "C" __attribute__((visibility("default"))) qor::sim::RecordingCcdControl* QorSimRecordingCcd() {
    // The caller gets a pointer to the module's static record and must not delete it.
    return &qor::sim::Control();
}
