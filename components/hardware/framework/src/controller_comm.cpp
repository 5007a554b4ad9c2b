/*
 * Builds command text field by field, sends it over an IICommunications link and turns what comes
 * back into text, numbers and HRESULTs. The stream operators gather fields in m_command, and a
 * CZQCommSendMode at the end of the chain sends and empties it. The reply methods leave the answer
 * in m_lastReply, and ReadReply also passes m_values to the parser for GetReplyValue to pick from.
 * A link has to be attached first, because Link() throws ComError without one; some methods let
 * that error through, others return it as an HRESULT.
 */
#include "zqhw/controller_comm.h"

#include <cstring>

#include "qor/os/text.h"
#include "system_lib_bridge.h"
#include "zq/component_helpers.h"

// Streaming one of these ends a command: SendCommand maps 0 to SendDataCR, 1 to SendDataNullTerm
// and any other number, here 2, to SendData.
const CZQCommSendMode g_sendCR(0);
const CZQCommSendMode g_sendNullTerm(1);
const CZQCommSendMode g_sendPlain(2);

namespace {

// COM marks an optional argument as left out with this error code; ReadReplyInternal passes it to
// ReadData in place of a character count.
VARIANT Missing() {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ERROR;
    v.scode = DISP_E_PARAMNOTFOUND;
    return v;
}

std::u16string Utf16Of(BSTR b) {
    return std::u16string(qor::com::BstrView(b));
}

} // namespace

CZQControllerComm::CZQControllerComm() = default;

CZQControllerComm::CZQControllerComm(const CZQControllerComm& other) {
    *this = other;
}

CZQControllerComm& CZQControllerComm::operator=(const CZQControllerComm& other) {
    if (this == &other) return *this;
    m_lastArray = other.m_lastArray;
    m_nReplyError = other.m_nReplyError;
    m_separator = other.m_separator;
    m_terminator = other.m_terminator;
    m_lastReply = other.m_lastReply;
    m_command = other.m_command;
    m_values = other.m_values;
    // The AddRef comes before the Release because both objects may hold the same link, whose count
    // must not reach zero in between.
    if (other.m_link) other.m_link->AddRef();
    if (m_link) m_link->Release();
    m_link = other.m_link;
    return *this;
}

CZQControllerComm::~CZQControllerComm() {
    if (m_link) m_link->Release();
}

// Keeps the first link: if one is already held, or the argument is null, nothing changes and the
// answer is still S_OK. Replace is the way to swap links.
HRESULT CZQControllerComm::Attach(IICommunications* link) {
    if (!m_link && link) {
        link->AddRef();
        m_link = link;
    }
    return S_OK;
}

void CZQControllerComm::Replace(IICommunications* link) {
    if (link) link->AddRef();
    if (m_link) m_link->Release();
    m_link = link;
}

HRESULT CZQControllerComm::Detach() {
    m_link = nullptr;
    return S_OK;
}

// The pointer is borrowed, without an AddRef, so callers must not release it.
IICommunications* CZQControllerComm::Link() const {
    if (!m_link) throw ComError(E_POINTER);
    return m_link;
}

// The separator goes in only once there is text before it. With a comma as separator, the fields
// "A", 5 and 7 become "A,5,7".
void CZQControllerComm::AppendSeparator() {
    if (!m_command.empty()) m_command += m_separator;
}

void CZQControllerComm::AppendField(const std::u16string& text) {
    AppendSeparator();
    m_command += text;
}

CZQControllerComm& CZQControllerComm::operator<<(const char* text) {
    AppendField(qor::os::Latin1ToWide(text ? text : ""));
    return *this;
}

CZQControllerComm& CZQControllerComm::operator<<(const char16_t* text) {
    AppendField(text ? std::u16string(text) : std::u16string());
    return *this;
}

CZQControllerComm& CZQControllerComm::AppendBstr(BSTR text) {
    AppendField(Utf16Of(text));
    return *this;
}

CZQControllerComm& CZQControllerComm::operator<<(long v) {
    AppendField(qor::os::Latin1ToWide(std::to_string(v)));
    return *this;
}

CZQControllerComm& CZQControllerComm::operator<<(unsigned long v) {
    AppendField(qor::os::Latin1ToWide(std::to_string(v)));
    return *this;
}

// Each array element becomes a field of its own, in index order. A variant that is no array of
// variants adds nothing, and an element that cannot be read or turned into text is skipped without
// leaving a separator.
CZQControllerComm& CZQControllerComm::operator<<(const VARIANT& fields) {
    SAFEARRAY* psa = nullptr;
    if (fields.vt == (VT_BYREF | VT_ARRAY | VT_VARIANT) && fields.pparray)
        psa = *fields.pparray;
    else if (fields.vt == (VT_ARRAY | VT_VARIANT))
        psa = fields.parray;
    if (!psa) return *this;
    // These start values describe an empty range, so the loop does not run if neither bound can be
    // read.
    LONG lb = 0, ub = -1;
    SafeArrayGetLBound(psa, 1, &lb);
    SafeArrayGetUBound(psa, 1, &ub);
    for (LONG i = lb; i <= ub; ++i) {
        VARIANT element;
        VariantInit(&element);
        if (FAILED(SafeArrayGetElement(psa, &i, &element))) continue;
        VARIANT text;
        VariantInit(&text);
        if (SUCCEEDED(VariantChangeType(&text, &element, 0, VT_BSTR))) AppendField(Utf16Of(text.bstrVal));
        VariantClear(&text);
        VariantClear(&element);
    }
    return *this;
}

CZQControllerComm& CZQControllerComm::operator<<(const CZQCommSendMode& mode) {
    SendCommand(mode.Mode());
    return *this;
}

void CZQControllerComm::SendCommand(int mode) {
    CComVariant v;
    v.vt = VT_BSTR;
    v.bstrVal = qor::com::AllocBstr(std::u16string_view(m_command));
    // Cleared before the link is looked up and used, so that a failed send does not leave its
    // fields in front of the next command.
    m_command.clear();
    IICommunications* link = Link();
    HRESULT hr = mode == 0 ? link->SendDataCR(v) : mode == 1 ? link->SendDataNullTerm(v) : link->SendData(v);
    qor::com::Check(hr);
}

// linkFailed separates an error of the link from an error code of the parser, which both come back
// as the HRESULT; ReadReplyString throws only for the first.
HRESULT CZQControllerComm::ReadReplyInternal(VARIANT* raw, bool* linkFailed) {
    *linkFailed = false;
    CComVariant reply;
    try {
        VARIANT missing = Missing();
        qor::com::Check(Link()->ReadData(missing, &reply));
    } catch (const ComError& e) {
        m_command.clear();
        *linkFailed = true;
        return e.Error();
    }
    if (reply.vt == VT_EMPTY) return E_FAIL;
    if (raw) {
        // VariantInit overwrites without freeing, so the caller's variant must own nothing on
        // entry.
        VariantInit(raw);
        VariantCopy(raw, &reply);
    }
    std::string text;
    if (reply.vt == VT_BSTR) text = qor::os::WideToLatin1(qor::com::BstrView(reply.bstrVal));
    m_lastReply = text;
    return ParseReplyText(text, m_values, m_nReplyError);
}

HRESULT CZQControllerComm::ReadReply(VARIANT* raw) {
    bool failed = false;
    return ReadReplyInternal(raw, &failed);
}

void CZQControllerComm::ReadReplyString(BSTR& out) {
    bool failed = false;
    HRESULT hr = ReadReplyInternal(nullptr, &failed);
    if (failed) throw ComError(hr);
    out = qor::com::AllocBstr(std::u16string_view(qor::os::Latin1ToWide(m_lastReply)));
}

// Reads one character past the parser, so m_values and m_nReplyError keep their earlier contents.
// An answer without text gives '\0'.
CZQControllerComm& CZQControllerComm::ReadReplyChar(char* out) {
    CComVariant v;
    CComVariant count;
    count.vt = VT_I4;
    count.lVal = 1;
    qor::com::Check(Link()->ReadData(count, &v));
    m_lastReply.clear();
    if (v.vt == VT_BSTR) m_lastReply = qor::os::WideToLatin1(qor::com::BstrView(v.bstrVal));
    if (out) *out = m_lastReply.empty() ? '\0' : m_lastReply[0];
    return *this;
}

// The index counts from 0. After a reply with two values, index 2 answers -1.
double CZQControllerComm::GetReplyValue(unsigned index) const {
    if (index >= m_values.size()) return -1;
    auto it = m_values.begin();
    std::advance(it, index);
    return *it;
}

HRESULT CZQControllerComm::ReadConfirm() {
    CComVariant v;
    try {
        qor::com::Check(Link()->GetConfirm(&v));
    } catch (const ComError& e) {
        return e.Error();
    }
    std::string text;
    if (v.vt == VT_BSTR) text = qor::os::WideToLatin1(qor::com::BstrView(v.bstrVal));
    m_lastReply = text;
    char c = text.empty() ? '\0' : text[0];
    switch (c) {
    case 'o':
    case '*':
        return S_OK;
    case 'b':
        return static_cast<HRESULT>(0x80040203);
    case 'e': {
        // The error number follows in a further reply whose first character is dropped: "e12"
        // gives 12, and a single character gives 0.
        ReadReply(nullptr);
        m_nReplyError = m_lastReply.size() > 1 ? qor::os::AtoI(m_lastReply.substr(1)) : 0;
        return static_cast<HRESULT>(0x80040203);
    }
    default:
        return E_FAIL;
    }
}

HRESULT CZQControllerComm::SendData(const VARIANT& data) {
    qor::com::Check(Link()->SendData(data));
    return S_OK;
}

HRESULT CZQControllerComm::SendBinary(const char* bytes, long count) {
    if (count < 0 || (!bytes && count > 0)) return E_FAIL;
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(count));
    if (!psa) return E_FAIL;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(psa, &data))) {
        SafeArrayDestroy(psa);
        return E_FAIL;
    }
    if (count) std::memcpy(data, bytes, static_cast<size_t>(count));
    SafeArrayUnaccessData(psa);
    // The variant takes over the array and destroys it on return, also when SendData throws.
    CComVariant v;
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = psa;
    return SendData(v);
}

HRESULT CZQControllerComm::ReadBinary(void* buffer, unsigned long count) {
    qor::com::Check(Link()->ReadBinary(static_cast<BYTE*>(buffer), static_cast<ULONG>(count)));
    return S_OK;
}

// Switches the link to mode 1 for the read and back to 0 after it. The length must match exactly:
// asking for 4 bytes and getting 3 answers E_FAIL.
HRESULT CZQControllerComm::ReadData(SAFEARRAY** out, long count) {
    try {
        IICommunications* link = Link();
        CComVariant one;
        one.vt = VT_UI4;
        one.ulVal = 1;
        qor::com::Check(link->put_Mode(one));
        CComVariant n;
        n.vt = VT_I4;
        n.lVal = count;
        CComVariant result;
        qor::com::Check(link->ReadData(n, &result));
        CComVariant zero;
        zero.vt = VT_UI4;
        zero.ulVal = 0;
        qor::com::Check(link->put_Mode(zero));
        if (result.vt == (VT_ARRAY | VT_UI1) && result.parray &&
            qor::com::ElementCount(result.parray) == static_cast<size_t>(count)) {
            // With a null out the array stays in result and is freed with it. Otherwise the caller
            // must destroy it, and m_lastArray is only a second pointer to it.
            if (out) {
                *out = result.parray;
                result.vt = VT_EMPTY; // handed to the caller
                m_lastArray = *out;
            }
            return S_OK;
        }
        return E_FAIL;
    } catch (const ComError& e) {
        return e.Error();
    }
}

HRESULT CZQControllerComm::SetTimeOut(const VARIANT& milliseconds) {
    try {
        qor::com::Check(Link()->put_TimeOut(milliseconds));
    } catch (const ComError& e) {
        return e.Error();
    }
    return S_OK;
}

HRESULT CZQControllerComm::GetTimeOut(VARIANT* out) {
    if (!out) return E_POINTER;
    try {
        qor::com::Check(Link()->get_TimeOut(out));
    } catch (const ComError& e) {
        return e.Error();
    }
    return S_OK;
}

HRESULT CZQControllerComm::FlushInput() {
    try {
        qor::com::Check(Link()->FlushInputBuffer());
    } catch (const ComError& e) {
        return e.Error();
    }
    m_lastReply.clear();
    return S_OK;
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Each digit shifts the value by four bits: "1A" goes from 1 to 16 + 10 = 26. The 32 bits are read
// as signed, so "FFFFFFFE" gives -2.
long ParseHex(int length, const char* text) {
    if (length <= 0) return 0;
    if (!text) return -1;
    uint32_t v = 0;
    for (int i = 0; i < length; ++i) {
        int d = HexDigitValue(text[i]);
        if (d < 0) return -1;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    return static_cast<int32_t>(v);
}

bool VariantToLong(const VARIANT& v, long* out) {
    return zq::VariantToLong(v, out);
}
