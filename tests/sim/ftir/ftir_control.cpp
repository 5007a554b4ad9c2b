// The FTIR control stand-in (ftir_control.h).
#include "ftir_control.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "qor/com/com.h"
#include "qor/os/text.h"
#include "qor/sim/plain_factory.h"
#include "qor/sim/ref_counted.h"

namespace qor::sim {
namespace {

// The one block that every control object and both exports share. It is a function-local static,
// so it is built on first use and keeps its settings from one control to the next.
FtirControlBlock& Control() {
    static FtirControlBlock block;
    return block;
}

constexpr IID kEvents = QOR_GUID("3A1F6C02-7E55-4D1B-9C1E-5F0B9A2E7D41");
constexpr CLSID kClsid = QOR_GUID("8C2E4B7A-1D3F-4A6E-B5C9-0E7F2A1B3C4D");

// The position in this table fixes the dispatch id: GetIDsOfNames hands out index + 1 and Invoke
// reads kNames[id - 1], so "Scan" at index 1 has id 2. A name inserted in the middle renumbers
// those behind it.
const char* const kNames[] = {"IGRAMONLY", "Scan",  "BScan",  "SaveCollect", "STATUS",      "HALT",
                              "Shutdown",  "Setup", "BSetup", "I2_RUNMOTOR", "I2_HOMEMOTOR"};

class FtirControl final : public RefCounted<IDispatch> {
public:
    FtirControl() {
        points_ = std::make_unique<com::ConnectionPointContainer>(this, std::initializer_list<IID>{kEvents});
        std::lock_guard<std::mutex> g(Control().lock);
        ++Control().objects;
        Control().live = this;
    }
    ~FtirControl() {
        std::lock_guard<std::mutex> g(Control().lock);
        --Control().objects;
        // Only the newest control clears the pointer. When an older one goes, `live` still points
        // to its successor; when the newest goes, it becomes null even if older ones remain.
        if (Control().live == this) Control().live = nullptr;
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // The connection point container is refused while `events` is false, which leaves the
        // caller to poll. The flag is read at each query, so a test sets it before the caller
        // asks.
        if (riid == IUnknown::uuid || riid == IDispatch::uuid)
            *ppv = static_cast<IDispatch*>(this);
        else if (riid == IID_IConnectionPointContainer && Control().events)
            *ppv = static_cast<IConnectionPointContainer*>(points_.get());
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    HRESULT GetTypeInfoCount(UINT* count) override {
        if (count) *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        if (!names || !ids || count != 1) return E_INVALIDARG;
        const std::string name = os::Utf16ToUtf8(std::u16string_view(names[0]));
        for (DISPID i = 0; i < static_cast<DISPID>(std::size(kNames)); ++i)
            if (os::IEquals(name, kNames[i])) {
                // Leaving the loop here gives the same answer as a name that is not in the table.
                if (!Control().aperture && os::IStartsWith(name, "I2_")) break;
                ids[0] = i + 1;
                return S_OK;
            }
        ids[0] = -1;
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   UINT*) override {
        if (id < 1 || id > static_cast<DISPID>(std::size(kNames))) return DISP_E_MEMBERNOTFOUND;
        const std::string name = kNames[id - 1];
        com::DispArgs args(params);
        FtirControlBlock& c = Control();
        // Answered before the logging below, so a polling caller does not fill the call log.
        if (name == "STATUS") {
            if (!(flags & DISPATCH_PROPERTYGET) || !result) return DISP_E_MEMBERNOTFOUND;
            VariantInit(result);
            result->vt = VT_I4;
            std::lock_guard<std::mutex> g(c.lock);
            result->lVal = c.scanning ? 1 : 0;
            return S_OK;
        }
        if (name == "IGRAMONLY") {
            LONG v = 0;
            if (!(flags & DISPATCH_PROPERTYPUT) || FAILED(args.GetLong(0, &v))) return DISP_E_BADPARAMCOUNT;
            c.Record("IGRAMONLY=" + std::to_string(v));
            return S_OK;
        }
        // Builds the log line from the arguments that convert to a long: 1, 0, 300, 1 become
        // "I2_RUNMOTOR(1,0,300,1)". The call is recorded before it is carried out, so a
        // SaveCollect that fails is logged too.
        std::string line = name + "(";
        for (UINT i = 0; i < args.Count(); ++i) {
            LONG v = 0;
            if (name == "SaveCollect") continue; // the path is the caller's temporary file
            if (SUCCEEDED(args.GetLong(i, &v))) line += (i ? "," : "") + std::to_string(v);
        }
        c.Record(line + ")");
        if (name == "Scan" || name == "BScan") {
            {
                // The inner block gives the lock back before Finish, which takes the same
                // non-recursive mutex and would otherwise deadlock.
                std::lock_guard<std::mutex> g(c.lock);
                c.scanning = true;
            }
            if (c.finishAtOnce) Finish();
        } else if (name == "HALT" || name == "Shutdown") {
            // Ends the scan without firing an event, unlike Finish.
            std::lock_guard<std::mutex> g(c.lock);
            c.scanning = false;
        } else if (name == "SaveCollect") {
            CComBSTR path;
            if (FAILED(args.GetBstr(0, std::addressof(path)))) return DISP_E_TYPEMISMATCH;
            if (c.spcFile.empty()) return E_FAIL;
            std::ifstream in(c.spcFile, std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            std::string data = bytes.str();
            // With cutTo 100 a file of 512 bytes is saved as its first 100. A negative value, or
            // one not below the file size, leaves the data whole, and 0 gives an empty file.
            if (c.cutTo >= 0 && static_cast<std::size_t>(c.cutTo) < data.size())
                data.resize(static_cast<std::size_t>(c.cutTo));
            std::ofstream out(com::BstrToUtf8(path), std::ios::binary | std::ios::trunc);
            out.write(data.data(), static_cast<std::streamsize>(data.size()));
        }
        return S_OK;
    }

    // Clears `scanning` and releases the lock before firing, so an event handler can ask for
    // STATUS, which takes the lock again, and reads 0. One event is fired per call: id 3 or id 1,
    // depending on `partialUpdate`.
    void Finish() {
        FtirControlBlock& c = Control();
        {
            std::lock_guard<std::mutex> g(c.lock);
            c.scanning = false;
        }
        if (!c.events) return;
        com::ConnectionPoint* point = points_->Point(kEvents);
        if (!point) return;
        if (c.partialUpdate)
            point->Fire(3, {CComVariant(1)}); // a part of the collection; it goes on
        else
            point->Fire(1, {CComVariant(0)});
    }

private:
    std::unique_ptr<com::ConnectionPointContainer> points_;
};

void InitModule(com::ComModule& m) {
    m.SetName("QorSimFtirControl");
    AddPlainClass<FtirControl>(m, kClsid, "MYSENSIRFTIR1.MySensIRFTIR1Ctrl.1",
                               "MYSENSIRFTIR1.MySensIRFTIR1Ctrl", "FTIR control");
}

} // namespace
} // namespace qor::sim

QOR_COM_MODULE(qor::sim::InitModule)

extern "C" __attribute__((visibility("default"))) qor::sim::FtirControlBlock* QorSimFtirControl() {
    return &qor::sim::Control();
}

// Copies the pointer under the lock and calls Finish after releasing it, as Finish locks the same
// mutex. No reference is taken, so the caller must keep the control alive during the call. Without
// a control nothing happens.
extern "C" __attribute__((visibility("default"))) void QorSimFtirFinish() {
    void* live = nullptr;
    {
        std::lock_guard<std::mutex> g(qor::sim::Control().lock);
        live = qor::sim::Control().live;
    }
    if (live) static_cast<qor::sim::FtirControl*>(live)->Finish();
}
