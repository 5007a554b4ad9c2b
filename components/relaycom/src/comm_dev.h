// The link classes of the Relaycom component: the abstract link CCommDev, its error CzqErr and
// the serial, GPIB, TCP and USB links.
#pragma once

#include <qor/com/variant.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace qor::io {
class IoError;
}

// A link failure: the text to show and the HRESULT to report.
class CzqErr : public std::logic_error {
public:
    explicit CzqErr(const std::string& text, HRESULT hr = S_OK) : std::logic_error(text), m_hr(hr) {}
    HRESULT Hr() const { return m_hr; }
    void Set(const std::string& text, HRESULT hr) { *this = CzqErr(text, hr); }

private:
    HRESULT m_hr;
};

// Byte counts of the link operations (DWORD in the original interface).
using LinkCount = uint32_t;

class CCommDev {
public:
    virtual ~CCommDev() = default;
    virtual HRESULT Open() = 0;
    virtual HRESULT FlushInputBuffer() = 0;
    virtual HRESULT Close() = 0;
    virtual HRESULT GetConfirm(std::string& out) = 0;
    virtual HRESULT ReadData(void* buffer, LinkCount count, LinkCount* read) = 0;
    virtual HRESULT ReadString(std::string& out) = 0;
    virtual HRESULT SendChar(char c, LinkCount* sent) = 0;
    virtual HRESULT SendData(const char* text, LinkCount* sent) = 0;
    virtual HRESULT SendBuffer(const char* data, LinkCount length, LinkCount* sent) = 0;
    virtual HRESULT SendDataNullTerm(const char* text, LinkCount* sent) = 0;
    virtual HRESULT SetReadTimeouts(LinkCount constantMs, LinkCount perByteMs);
    virtual HRESULT SetTimeOut(LinkCount milliseconds) = 0;
    virtual HRESULT SetTerminator(char c);
    virtual HRESULT GetTerminator(char* out);
    virtual HRESULT ReadDevice(LinkCount code, void* in, LinkCount inSize, void* out, LinkCount outSize);
    virtual HRESULT WriteDevice(LinkCount code, void* in, LinkCount inSize, void* out, LinkCount outSize);
    virtual HRESULT GetStatus(VARIANT* out);
    // Makes the last-error object describe the failure at hand (the link's own source of error
    // codes); the caller then throws a copy.
    virtual void UpdateError() = 0;

    bool IsOpen() const { return m_open; }

protected:
    void SetOpen(bool open) { m_open = open; }
    // Records a failure of the platform layer in `err` and throws a copy.
    [[noreturn]] static void Raise(CzqErr& err, const qor::io::IoError& e);

    char m_terminator = 13;
    char m_secondLineChar = 10;

private:
    bool m_open = false;
};
