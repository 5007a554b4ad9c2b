#include <cstring>

#include "links.h"
#include "qor/io/error.h"

using qor::io::IoError;

CSerialPort::CSerialPort(int port, int baud, int dataBits, int parity, int stopBits, int handshake)
    : m_port(port) {
    m_config.baud = baud;
    m_config.dataBits = dataBits;
    m_config.parity = parity;
    m_config.stopBits = stopBits;
    m_config.handshake = handshake;
}

CSerialPort::~CSerialPort() {
    m_serial.Close();
}

void CSerialPort::UpdateError() {
    std::string text = m_pendingText.empty() ? qor::io::SystemMessage(m_pendingCode) : m_pendingText;
    if (text.empty()) text = "Serial error " + std::to_string(m_pendingCode);
    m_lastError.Set(text, qor::io::HresultFromWin32(m_pendingCode));
}

namespace {
// The errors of a port whose device is gone: the handle is of no more use.
bool DeviceGone(const IoError& e) {
    switch (e.code()) {
    case qor::io::kErrGenFailure:    // EIO: hung up
    case qor::io::kErrFileNotFound:  // ENXIO, ENODEV: unplugged
    case qor::io::kErrBrokenPipe:    // EPIPE
    case qor::io::kErrInvalidHandle: // EBADF
    case qor::io::kErrDeviceNotAvailable:
        return true;
    default:
        return false;
    }
}
} // namespace

void CSerialPort::Fail(const IoError& e) {
    if (IsOpen() && DeviceGone(e)) {
        m_serial.Close();
        m_lost = true;
    }
    m_pendingCode = e.code();
    m_pendingText = e.what();
    UpdateError();
    throw CzqErr(m_lastError);
}

HRESULT CSerialPort::Open() {
    if (IsOpen()) return S_OK;
    try {
        m_serial.Open(qor::io::SerialDevicePath(m_port));
        SetOpen(true);
        m_lost = false;
        m_serial.Configure(m_config);
        SetTimeOut(1000);
    } catch (const IoError& e) {
        // A port that failed half-way is closed again, so a retry really opens it.
        m_serial.Close();
        SetOpen(false);
        Fail(e);
    }
    return S_OK;
}

void CSerialPort::ReopenIfLost() {
    if (!m_lost || !IsOpen()) return;
    try {
        m_serial.Open(qor::io::SerialDevicePath(m_port)); // the time-outs set stay with the port
        m_serial.Configure(m_config);
        m_lost = false;
    } catch (const IoError& e) {
        m_serial.Close();
        Fail(e);
    }
}

HRESULT CSerialPort::FlushInputBuffer() {
    ReopenIfLost();
    try {
        m_serial.Purge();
    } catch (const IoError& e) {
        Fail(e);
    }
    return S_OK;
}

HRESULT CSerialPort::Close() {
    if (!IsOpen()) return S_OK;
    m_serial.Close();
    SetOpen(false);
    m_lost = false;
    return S_OK;
}

HRESULT CSerialPort::GetConfirm(std::string& out) {
    char c = 0;
    LinkCount n = 0;
    ReadData(&c, 1, &n);
    if (n == 0) {
        // No byte within the time-out: a time-out error rather than a confirmation nobody sent.
        Fail(IoError(qor::io::SystemMessage(qor::io::kErrTimeout), qor::io::kErrTimeout));
    }
    out.assign(1, c);
    return S_OK;
}

HRESULT CSerialPort::ReadData(void* buffer, LinkCount count, LinkCount* read) {
    if (!buffer || !read) return E_FAIL;
    ReopenIfLost();
    try {
        *read = static_cast<LinkCount>(m_serial.Read(buffer, count));
    } catch (const IoError& e) {
        Fail(e);
    }
    return S_OK;
}

HRESULT CSerialPort::ReadString(std::string& out) {
    out.clear();
    ReopenIfLost();
    for (;;) {
        char c = 0;
        size_t n = 0;
        try {
            n = m_serial.Read(&c, 1);
        } catch (const IoError& e) {
            Fail(e);
        }
        if (n == 0) Fail(IoError(qor::io::SystemMessage(qor::io::kErrTimeout), qor::io::kErrTimeout));
        out.push_back(c);
        if (c == 0 || c == 13) return S_OK;
    }
}

size_t CSerialPort::Write(const char* data, size_t n) {
    ReopenIfLost();
    try {
        return m_serial.Write(data, n);
    } catch (const IoError& e) {
        Fail(e);
    }
}

HRESULT CSerialPort::SendChar(char c, LinkCount* sent) {
    if (!sent) return E_FAIL;
    *sent = static_cast<LinkCount>(Write(&c, 1));
    return S_OK;
}

HRESULT CSerialPort::SendData(const char* text, LinkCount* sent) {
    if (!text || !sent) return E_FAIL;
    *sent = static_cast<LinkCount>(Write(text, std::strlen(text)));
    return S_OK;
}

HRESULT CSerialPort::SendBuffer(const char* data, LinkCount length, LinkCount* sent) {
    if (!data || !sent) return E_FAIL;
    *sent = static_cast<LinkCount>(Write(data, length));
    return S_OK;
}

HRESULT CSerialPort::SendDataNullTerm(const char* text, LinkCount* sent) {
    if (!text || !sent) return E_FAIL;
    *sent = static_cast<LinkCount>(Write(text, std::strlen(text) + 1));
    return S_OK;
}

HRESULT CSerialPort::SetReadTimeouts(LinkCount constantMs, LinkCount perByteMs) {
    qor::io::CommTimeouts t;
    t.readInterval = 0;
    t.readTotalMultiplier = perByteMs;
    t.readTotalConstant = constantMs;
    t.writeTotalMultiplier = 0;
    t.writeTotalConstant = 0;
    m_serial.SetTimeouts(t);
    return S_OK;
}

HRESULT CSerialPort::SetTimeOut(LinkCount milliseconds) {
    qor::io::CommTimeouts t;
    t.readInterval = qor::io::CommTimeouts::kMax;
    t.readTotalMultiplier = qor::io::CommTimeouts::kMax;
    t.readTotalConstant = milliseconds;
    t.writeTotalMultiplier = 0;
    t.writeTotalConstant = 0;
    m_serial.SetTimeouts(t);
    return S_OK;
}
