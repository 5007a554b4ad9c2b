/*
 * Hands out shared controller links, stores command parameters and carries the state of diagnostic
 * events. The factory turns connection parameters into a text key and looks it up in one
 * process-wide table, so that equal parameters give the same connected interface; that table holds
 * plain pointers without references. A parameter list either copies a value out or lends it
 * bitwise, and keeps lent values alive until the list itself ends. The event information pairs
 * tokens with texts under one mutex.
 */
#include "zqhw/com_objects.h"

#include "qor/os/text.h"
#include "zqhw/controller_interface.h"
#include "zqhw/err_handler.h"
#include "zqhw/ids.h"
#include "zqhw/param_util.h"

using namespace zqhw;

// ---- factory ----------------------------------------------------------------------------------

namespace {
// Recursive, so that ForgetControllerInterface can run on a thread that already holds the lock
// inside GetControllerInterface. Being a function-local static, it is built on first use.
std::recursive_mutex& FactoryMutex() {
    static std::recursive_mutex m;
    return m;
}
// Key to interface, not counted: an entry does not keep its object alive, so it has to be removed
// before the object goes.
std::map<std::string, CZQControllerInterface*>& Interfaces() {
    static std::map<std::string, CZQControllerInterface*> m;
    return m;
}
// A parameter as key text, whatever its type: a VT_I4 of 9600 gives "9600". A value that is empty,
// of error type or not convertible gives an empty text.
std::string Text(IZQParameterList* in, long id) {
    CComVariant v = GetParam(in, id);
    if (v.vt == VT_EMPTY || v.vt == VT_ERROR) return "";
    CComVariant b;
    if (FAILED(VariantChangeType(&b, &v, 0, VT_BSTR))) return "";
    return qor::os::WideToLatin1(qor::com::BstrView(b.bstrVal));
}
} // namespace

// Removes the object under whatever key it is stored. The search goes by pointer, and erase
// supplies the next iterator because the erased one is no longer valid.
void ForgetControllerInterface(CZQControllerInterface* itf) {
    std::lock_guard<std::recursive_mutex> lock(FactoryMutex());
    auto& m = Interfaces();
    for (auto it = m.begin(); it != m.end();)
        it = it->second == itf ? m.erase(it) : std::next(it);
}

// Two requests share a link only if each setting in the key is equal. Serial port 1 at 9600 with
// data bits 8, parity 0 and stop bits 1 gives "SERIAL:1,9600,8,0,1"; the same port at 19200 gives
// a different key and so a second interface.
std::string CZQControllerFactory::BuildInterfaceKey(IZQParameterList* in) {
    long type = GetParamLong(in, pid::comm_type);
    std::string port = Text(in, pid::comm_port_num);
    switch (type) {
    case kCommGpib:
        return "GPIB:" + port;
    case kCommSerial:
        return "SERIAL:" + port + "," + Text(in, pid::comm_bRate) + "," + Text(in, pid::comm_databits) + "," +
               Text(in, pid::comm_paritybits) + "," + Text(in, pid::comm_stopbits);
    case kCommIp:
        return "IP:" + Text(in, pid::comm_device_name) + "," + port;
    case kCommUsb:
        return "USB:" + Text(in, pid::dev_prefix_string) + "," + port + "," +
               Text(in, pid::serial_num_string);
    default:
        return "";
    }
}

HRESULT CZQControllerFactory::GetControllerInterface(IZQParameterList* in, IZQControllerInterface** ppv) {
    if (!ppv) return E_POINTER;
    // Serialised, so that two components asking for one new link share one interface.
    std::lock_guard<std::recursive_mutex> lock(FactoryMutex());
    // A caught ComError is passed on whole; otherwise only the HRESULT is published.
    auto report = [](HRESULT hr, const ComError* e) {
        const char* function = "CZQControllerFactory::GetControllerInterface";
        return e ? zqhw::PublishError(CLSID_ZQControllerFactory, function, *e, true)
                 : zqhw::PublishError(CLSID_ZQControllerFactory, function, hr, nullptr, true);
    };
    try {
        std::string key = BuildInterfaceKey(in);
        auto it = Interfaces().find(key);
        if (it != Interfaces().end()) {
            IZQControllerInterface* itf = it->second;
            // The table has no reference of its own to give away, so the caller's is added here.
            itf->AddRef();
            *ppv = itf;
            return S_OK;
        }
        CComPtr<IZQControllerInterface> itf;
        HRESULT hr = itf.CoCreateInstance("ZQHardware.ZQControllerInterface");
        if (FAILED(hr)) return report(hr, nullptr);
        // Connecting comes before the table entry, so a link that failed to connect is never found
        // by a later request.
        hr = itf->ConnectToController(in);
        if (FAILED(hr)) {
            // Keep the connection's own error information for the caller.
            IErrorInfo* info = nullptr;
            GetErrorInfo(0, &info);
            itf.Release();
            // GetErrorInfo took the object off the thread, and the release may have set another.
            // Setting it again restores the first, or clears the slot when there was none.
            SetErrorInfo(0, info);
            if (info) info->Release();
            return hr;
        }
        // The cast from the interface to the class relies on the name created above belonging to
        // CZQControllerInterface.
        Interfaces()[key] = static_cast<CZQControllerInterface*>(itf.p);
        *ppv = itf.Detach();
        return S_OK;
    } catch (const ComError& e) {
        return report(e.Error(), &e);
    }
}

// Only takes the interface out of the table, so the next request for the same key connects anew.
// The caller's reference stays and must still be released by the caller.
HRESULT CZQControllerFactory::ReleaseControllerInterface(IZQControllerInterface** ppv) {
    if (!ppv) return S_OK;
    std::lock_guard<std::recursive_mutex> lock(FactoryMutex());
    auto& m = Interfaces();
    for (auto it = m.begin(); it != m.end(); ++it)
        if (static_cast<IZQControllerInterface*>(it->second) == *ppv) {
            m.erase(it);
            break;
        }
    return S_OK;
}

// ---- parameter list ---------------------------------------------------------------------------

void CZQParameterList::Retire(Entry& e) {
    // Someone may still hold a bitwise copy of a lent value, sharing its string, array or
    // interface. It is therefore parked instead of freed, and stays valid until FinalRelease.
    if (e.lent)
        m_graveyard.push_back(e.value);
    else
        VariantClear(&e.value);
    // Init and not clear: a parked value now belongs to the graveyard, and clearing it here would
    // free it.
    VariantInit(&e.value);
}

// Frees current and parked values alike, so a borrowed value must not be used after the last
// release of the list.
void CZQParameterList::FinalRelease() {
    for (auto& [id, e] : m_params)
        VariantClear(&e.value);
    m_params.clear();
    for (auto& v : m_graveyard)
        VariantClear(&v);
    m_graveyard.clear();
}

HRESULT CZQParameterList::Clear() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (auto& [id, e] : m_params) {
        VARIANT& v = e.value;
        if ((v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) && v.punkVal) {
            v.punkVal->Release();
            // An interface is let go at once, even when lent. Marking the slot empty keeps Retire
            // from leading to a second release.
            v.vt = VT_EMPTY;
        }
        Retire(e);
    }
    m_params.clear();
    m_cursor = m_params.end();
    return S_OK;
}

HRESULT CZQParameterList::AddParameter(VARIANT parameter, zqParamId paramId) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Retires an old value of the same id first, so it is freed or parked instead of overwritten.
    // The nested call locks again, which the recursive mutex allows.
    ClearParameterById(paramId);
    Entry e;
    VariantInit(&e.value);
    VariantCopy(&e.value, &parameter);
    m_params[static_cast<long>(paramId)] = e;
    // Ends a walk in progress: GetNextParameter gives S_FALSE until GetFirstParameter is called
    // again.
    m_cursor = m_params.end();
    return S_OK;
}

// An unknown id gives S_OK with an empty value. An array of any element type is borrowed and must
// not be cleared by the caller; every other type is a copy that the caller clears.
HRESULT CZQParameterList::GetParameterById(zqParamId paramId, VARIANT* value) {
    if (!value) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    VariantInit(value);
    auto it = m_params.find(static_cast<long>(paramId));
    if (it == m_params.end()) return S_OK;
    if (it->second.value.vt & VT_ARRAY) {
        *value = it->second.value; // borrowed: the list keeps the array
        it->second.lent = true;
    } else {
        VariantCopy(value, &it->second.value);
    }
    return S_OK;
}

// Walks in ascending id order. The value is lent for every type, unlike in GetParameterById; on
// S_FALSE nothing is written.
HRESULT CZQParameterList::GetFirstParameter(VARIANT* value) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_cursor = m_params.begin();
    if (m_cursor == m_params.end()) return S_FALSE;
    if (value) {
        *value = m_cursor->second.value;
        m_cursor->second.lent = true;
    }
    return S_OK;
}

HRESULT CZQParameterList::GetNextParameter(VARIANT* value) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // The cursor is not moved past the end, so further calls keep returning S_FALSE.
    if (m_cursor != m_params.end()) ++m_cursor;
    if (m_cursor == m_params.end()) return S_FALSE;
    if (value) {
        *value = m_cursor->second.value;
        m_cursor->second.lent = true;
    }
    return S_OK;
}

// Lends the value whatever its type. For an unknown id it still returns S_OK and leaves *value as
// it was, so the caller should initialise it first.
HRESULT CZQParameterList::GetData(zqParamId paramId, VARIANT* value) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    auto it = m_params.find(static_cast<long>(paramId));
    if (it != m_params.end() && value) {
        *value = it->second.value;
        it->second.lent = true;
    }
    return S_OK;
}

HRESULT CZQParameterList::ClearParameterById(zqParamId paramId) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    auto it = m_params.find(static_cast<long>(paramId));
    if (it != m_params.end()) {
        // Erasing would leave the cursor dangling if it stood on this entry.
        if (m_cursor == it) m_cursor = m_params.end();
        Retire(it->second);
        m_params.erase(it);
    }
    return S_OK;
}

// ---- diagnostic event information ------------------------------------------------------------

namespace {
BSTR NewBstr(const std::u16string& s) {
    return qor::com::AllocBstr(std::u16string_view(s));
}
std::u16string FromBstr(BSTR b) {
    return std::u16string(qor::com::BstrView(b));
}
} // namespace

// Token and text are read under one lock and so belong to the same SetStatus call. The text is a
// new BSTR that the caller frees.
HRESULT CZQDiagnosticEventInfo::GetStatus(LONG* token, BSTR* text) {
    if (!token) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_mutex);
    *token = m_statusToken;
    if (text) *text = NewBstr(m_statusText);
    return S_OK;
}
HRESULT CZQDiagnosticEventInfo::SetStatus(LONG token, BSTR text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_statusToken = token;
    // Copies the characters, so the caller keeps its BSTR and may free it right after the call.
    m_statusText = FromBstr(text);
    return S_OK;
}
HRESULT CZQDiagnosticEventInfo::GetBoardToken(LONG* token) {
    if (!token) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_mutex);
    *token = m_boardToken;
    return S_OK;
}
HRESULT CZQDiagnosticEventInfo::GetBoardDescription(BSTR* d) {
    if (!d) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_mutex);
    *d = NewBstr(m_boardDescription);
    return S_OK;
}
HRESULT CZQDiagnosticEventInfo::GetTestToken(LONG* token) {
    if (!token) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_mutex);
    *token = m_testToken;
    return S_OK;
}
HRESULT CZQDiagnosticEventInfo::GetTestDescription(BSTR* d) {
    if (!d) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_mutex);
    *d = NewBstr(m_testDescription);
    return S_OK;
}
HRESULT CZQDiagnosticEventInfo::SetTestInfo(LONG token, BSTR d) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_testToken = token;
    m_testDescription = FromBstr(d);
    return S_OK;
}
HRESULT CZQDiagnosticEventInfo::SetBoardInfo(LONG token, BSTR d) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_boardToken = token;
    m_boardDescription = FromBstr(d);
    return S_OK;
}
