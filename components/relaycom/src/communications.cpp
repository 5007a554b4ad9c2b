/*
 * Puts a COM automation face on one link: arguments arrive as VARIANTs, are checked and converted,
 * and go to the CCommDev held in m_link. Create or CreateSerial makes that link and opens it;
 * until then the I/O methods answer with NoLink. m_opened follows the success of Open and Close,
 * so a repeated call returns S_OK at once. Links report trouble by throwing CzqErr, which is
 * caught here and published as text in the COM error object next to the returned HRESULT.
 */
#include "communications.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "link_description.h"
#include "links.h"
#include "qor/os/text.h"
#include "zq/component_helpers.h"

namespace {

std::string Ansi(BSTR b) {
    return qor::os::WideToLatin1(qor::com::BstrView(b));
}

} // namespace

CICommunications::CICommunications() = default;
CICommunications::~CICommunications() = default;

HRESULT CICommunications::FinalConstruct() {
    // The COM map hands out m_cpc for IConnectionPointContainer, so it has to exist before a
    // client can query for it.
    m_cpc = std::make_unique<qor::com::ConnectionPointContainer>(
        static_cast<IICommunications*>(this), std::initializer_list<IID>{DIID__IICommunicationsEvents});
    return S_OK;
}

void CICommunications::FinalRelease() {
    CloseComm();
    m_link.reset();
}

// Leaves the text in the thread's error object and hands hr back unchanged, so a caller can report
// and return in one statement. If the error object cannot be made, hr still gets through without
// the text.
HRESULT CICommunications::PublishText(const char* text, HRESULT hr, bool help) {
    ICreateErrorInfo* create = nullptr;
    if (SUCCEEDED(CreateErrorInfo(&create)) && create) {
        create->SetGUID(IICommunications::uuid);
        std::u16string src = u"Relaycom.ICommunications.1";
        create->SetSource(src.data());
        std::u16string desc = qor::os::Latin1ToWide(text ? text : "");
        create->SetDescription(desc.data());
        if (help) {
            std::u16string file = u"First.chm";
            create->SetHelpFile(file.data());
            create->SetHelpContext(1);
        }
        IErrorInfo* info = nullptr;
        if (SUCCEEDED(create->QueryInterface(IErrorInfo::uuid, reinterpret_cast<void**>(&info))) && info) {
            SetErrorInfo(0, info);
            info->Release();
        }
        create->Release();
    }
    return hr;
}

HRESULT CICommunications::Publish(const CzqErr& e) {
    return PublishText(e.what(), e.Hr(), false);
}

HRESULT CICommunications::ShortRead(LinkCount read, LinkCount wanted) {
    char text[96];
    std::snprintf(text, sizeof text, "Read %u of %u bytes", unsigned(read), unsigned(wanted));
    return PublishText(text, kTimeoutError, false);
}

HRESULT CICommunications::NoLink() {
    return PublishText("Device Not Created", E_FAIL, false);
}

// Replaces whatever link there is. The old one is gone even when the new description turns out to
// be unusable, and a new link that fails to open stays in m_link, so OpenComm can try it again.
HRESULT CICommunications::Create(VARIANT Device) {
    return Guard([&]() -> HRESULT {
        if (m_link) {
            try {
                if (m_opened) m_link->Close();
            } catch (const CzqErr&) {
            }
        }
        // Destroyed before the new link is made, so that the two never hold the same port or
        // device at once.
        m_link.reset();
        m_opened = false;
        if (Device.vt != VT_BSTR) return E_INVALIDARG;
        std::string description = Ansi(Device.bstrVal);
        m_link = MakeLinkFromDescription(description);
        if (!m_link) return PublishText("First Char Has to be S-G-I-U", E_INVALIDARG, true);
        return OpenComm();
    });
}

// m_opened is set only after the link reports success, so a failed open can be repeated, while a
// call on an open link returns S_OK without touching the device.
HRESULT CICommunications::OpenComm() {
    return Guard([&]() -> HRESULT {
        if (!m_link) return NoLink();
        if (m_opened) return S_OK;
        try {
            HRESULT hr = m_link->Open();
            if (SUCCEEDED(hr)) m_opened = true;
            return hr;
        } catch (const CzqErr& e) {
            return Publish(e);
        }
    });
}

// Keeps the link object, so OpenComm can open it again. After a failure m_opened stays true and
// the next call tries the close once more.
HRESULT CICommunications::CloseComm() {
    return Guard([&]() -> HRESULT {
        if (!m_link) return NoLink();
        if (!m_opened) return S_OK;
        try {
            HRESULT hr = m_link->Close();
            if (SUCCEEDED(hr)) m_opened = false;
            return hr;
        } catch (const CzqErr& e) {
            return Publish(e);
        }
    });
}

HRESULT CICommunications::FlushInputBuffer() {
    return Guard([&]() -> HRESULT {
        if (!m_link) return NoLink();
        try {
            return m_link->FlushInputBuffer();
        } catch (const CzqErr& e) {
            return Publish(e);
        }
    });
}

HRESULT CICommunications::get_TimeOut(VARIANT* pVal) {
    return Guard([&]() -> HRESULT {
        if (!pVal) return E_POINTER;
        VariantClear(pVal);
        pVal->vt = VT_UI4;
        pVal->ulVal = m_timeOut;
        return S_OK;
    });
}

// m_timeOut changes only after the link has accepted the value, so get_TimeOut and ReadBinary
// never see a refused one.
HRESULT CICommunications::put_TimeOut(VARIANT newVal) {
    return Guard([&]() -> HRESULT {
        if (!m_link) return NoLink();
        CComVariant v;
        if (FAILED(VariantChangeType(&v, &newVal, 0, VT_UI4))) return E_FAIL;
        try {
            if (FAILED(m_link->SetTimeOut(v.ulVal))) return E_FAIL;
        } catch (const CzqErr& e) {
            // Called for the error text alone; the caller gets E_FAIL whatever code the link gave.
            Publish(e);
            return E_FAIL;
        }
        m_timeOut = v.ulVal;
        return S_OK;
    });
}

// A count of 0 or an omitted one reads a line with ReadString; a larger count reads up to that
// many bytes, returned as text or as a byte array according to m_mode.
HRESULT CICommunications::ReadData(VARIANT NumberOfBytes, VARIANT* pVal) {
    return Guard([&]() -> HRESULT {
        if (!m_link) return NoLink();
        if (!pVal) return E_POINTER;
        try {
            uint32_t count = 0;
            // An optional argument left out by the client arrives as VT_ERROR; count then stays 0.
            if (NumberOfBytes.vt != VT_ERROR) {
                VariantClear(pVal);
                CComVariant n;
                if (FAILED(VariantChangeType(&n, &NumberOfBytes, 0, VT_UI4))) return E_INVALIDARG;
                count = n.ulVal;
            }
            // The buffer is sized from the caller's count: refuse a count no link delivers.
            if (count > kMaxReadBytes) {
                char text[96];
                std::snprintf(text, sizeof text, "Cannot read %u bytes at once (at most %u)", unsigned(count),
                              unsigned(kMaxReadBytes));
                return PublishText(text, E_INVALIDARG, false);
            }
            if (count == 0) {
                std::string line;
                m_link->ReadString(line);
                VariantClear(pVal);
                pVal->vt = VT_BSTR;
                pVal->bstrVal = qor::com::AllocBstr(std::u16string_view(qor::os::Latin1ToWide(line)));
                return S_OK;
            }
            // The extra zero byte ends the text in mode 0 even when all count bytes were filled.
            std::vector<char> buffer(static_cast<size_t>(count) + 1, 0);
            LinkCount read = 0;
            if (FAILED(m_link->ReadData(buffer.data(), count, &read))) return E_INVALIDARG;
            // Keeps the copy below inside the buffer whatever number the link reports.
            if (read > count) read = count;
            // Text stops at the first zero byte: 41 00 42 hex comes back as "A", while the byte
            // array keeps all three.
            if (m_mode == 0) {
                pVal->vt = VT_BSTR;
                pVal->bstrVal =
                    qor::com::AllocBstr(std::u16string_view(qor::os::Latin1ToWide(buffer.data())));
            } else {
                SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, read);
                if (!psa) return E_OUTOFMEMORY;
                void* data = nullptr;
                SafeArrayAccessData(psa, &data);
                if (read) std::memcpy(data, buffer.data(), read);
                SafeArrayUnaccessData(psa);
                pVal->vt = VT_ARRAY | VT_UI1;
                pVal->parray = psa;
            }
            return S_OK;
        } catch (const CzqErr& e) {
            return Publish(e);
        }
    });
}

HRESULT CICommunications::get_Mode(VARIANT* pVal) {
    return Guard([&]() -> HRESULT {
        if (!pVal) return E_POINTER;
        VariantClear(pVal);
        pVal->vt = VT_UI4;
        pVal->ulVal = m_mode;
        return S_OK;
    });
}

// Mode 0 makes ReadData return text and every other value a byte array. No link is needed, so the
// mode can be set before Create and outlasts a change of link.
HRESULT CICommunications::put_Mode(VARIANT newVal) {
    return Guard([&]() -> HRESULT {
        CComVariant v;
        // A value that is no unsigned number leaves the mode as it was.
        if (SUCCEEDED(VariantChangeType(&v, &newVal, 0, VT_UI4))) m_mode = v.ulVal;
        return S_OK;
    });
}

// Text goes out as a C string and so ends at its first zero character; a byte array goes with its
// length, zero bytes included.
HRESULT CICommunications::SendData(VARIANT Data) {
    return Guard([&]() -> HRESULT {
        if (!m_link) return NoLink();
        try {
            LinkCount sent = 0;
            if (Data.vt == VT_BSTR) {
                if (!Data.bstrVal) return E_INVALIDARG;
                std::string text = Ansi(Data.bstrVal);
                return m_link->SendData(text.c_str(), &sent);
            }
            if (Data.vt == (VT_ARRAY | VT_UI1) && Data.parray) {
                size_t n = qor::com::ElementCount(Data.parray);
                void* data = nullptr;
                if (FAILED(SafeArrayAccessData(Data.parray, &data))) return E_INVALIDARG;
                // Copied so that the array can be unlocked before the send, which may throw and
                // would otherwise leave it locked.
                std::vector<char> bytes(static_cast<char*>(data), static_cast<char*>(data) + n);
                SafeArrayUnaccessData(Data.parray);
                return m_link->SendBuffer(bytes.data(), static_cast<LinkCount>(bytes.size()), &sent);
            }
            return E_INVALIDARG;
        } catch (const CzqErr& e) {
            return Publish(e);
        }
    });
}

HRESULT CICommunications::SendDataNullTerm(VARIANT Data) {
    return Guard([&]() -> HRESULT {
        if (!m_link) return NoLink();
        if (Data.vt != VT_BSTR || !Data.bstrVal) return E_INVALIDARG;
        try {
            std::string text = Ansi(Data.bstrVal);
            LinkCount sent = 0;
            return m_link->SendDataNullTerm(text.c_str(), &sent);
        } catch (const CzqErr& e) {
            return Publish(e);
        }
    });
}

HRESULT CICommunications::SendDataCR(VARIANT Data) {
    return Guard([&]() -> HRESULT {
        if (!m_link) return NoLink();
        if (Data.vt != VT_BSTR || !Data.bstrVal) return E_INVALIDARG;
        try {
            std::string text = Ansi(Data.bstrVal) + "\r";
            LinkCount sent = 0;
            return m_link->SendData(text.c_str(), &sent);
        } catch (const CzqErr& e) {
            return Publish(e);
        }
    });
}

// Unlike Create, refuses to replace a link. One that failed to open also counts as present, so the
// next attempt has to go through OpenComm or Create.
HRESULT CICommunications::CreateSerial(VARIANT Port, VARIANT Baud, VARIANT DataBits, VARIANT Parity,
                                       VARIANT StopBits) {
    return Guard([&]() -> HRESULT {
        if (m_link) return PublishText("Device Already Created", E_FAIL, false);
        long v[5] = {1, 19200, 8, 0, 0};
        const VARIANT* args[5] = {&Port, &Baud, &DataBits, &Parity, &StopBits};
        for (int i = 0; i < 5; ++i)
            zq::VariantToLong(*args[i], &v[i]); // a value that does not convert keeps the default
        m_link = std::make_unique<CSerialPort>(int(v[0]), int(v[1]), int(v[2]), int(v[3]), int(v[4]), 0);
        return OpenComm();
    });
}

HRESULT CICommunications::GetConfirm(VARIANT* pVal) {
    return Guard([&]() -> HRESULT {
        if (!m_link) return NoLink();
        if (!pVal) return E_POINTER;
        try {
            std::string c;
            HRESULT hr = m_link->GetConfirm(c);
            // Reached also when hr is a failure, so pVal is then filled with whatever c holds; a
            // thrown error leaves pVal as it was.
            VariantClear(pVal);
            pVal->vt = VT_BSTR;
            pVal->bstrVal = qor::com::AllocBstr(std::u16string_view(qor::os::Latin1ToWide(c)));
            return hr;
        } catch (const CzqErr& e) {
            return Publish(e);
        }
    });
}

HRESULT CICommunications::ReadDevice(ULONG OpCode, BYTE* OpStruct, ULONG OpStructSize, BYTE* DestBuffer,
                                     ULONG BuffSize) {
    return Guard([&]() -> HRESULT {
        if (!m_link) return NoLink();
        try {
            // The driver call's own result is reported, not hidden behind S_OK.
            return m_link->ReadDevice(OpCode, OpStruct, OpStructSize, DestBuffer, BuffSize);
        } catch (const CzqErr& e) {
            return Publish(e);
        }
    });
}

HRESULT CICommunications::WriteDevice(ULONG OpCode, BYTE* OpStruct, ULONG OpStructSize, BYTE* SourceBuffer,
                                      ULONG BuffSize) {
    return Guard([&]() -> HRESULT {
        if (!m_link) return NoLink();
        try {
            return m_link->WriteDevice(OpCode, OpStruct, OpStructSize, SourceBuffer, BuffSize);
        } catch (const CzqErr& e) {
            return Publish(e);
        }
    });
}

HRESULT CICommunications::GetStatus(VARIANT* status) {
    return Guard([&]() -> HRESULT {
        if (!m_link) return NoLink();
        try {
            return m_link->GetStatus(status);
        } catch (const CzqErr& e) {
            return Publish(e);
        }
    });
}

// Reads raw bytes into the caller's own buffer, whatever m_mode says. Success means that all size
// bytes arrived.
HRESULT CICommunications::ReadBinary(BYTE* pData, ULONG size) {
    return Guard([&]() -> HRESULT {
        if (!m_link) return NoLink();
        try {
            if (!pData && size) return E_POINTER;
            // Passes m_timeOut as the constant part and 1 ms for each byte: 500 bytes at the
            // initial 1000 make 1500 ms on a link that adds them up. The CCommDev version ignores
            // both values.
            m_link->SetReadTimeouts(m_timeOut, 1);
            LinkCount read = 0;
            HRESULT hr = m_link->ReadData(pData, size, &read);
            if (FAILED(hr)) return hr;
            // The caller takes `size` bytes as read: fewer is a time-out, never success.
            if (read < size) return ShortRead(read, size);
            return hr;
        } catch (const CzqErr& e) {
            // CzqErr defaults to S_OK, which the caller would take for a full buffer; such an
            // error goes out as a time-out instead.
            if (!FAILED(e.Hr())) return PublishText(e.what(), kTimeoutError, false);
            return Publish(e);
        }
    });
}
