#include <cstdlib>
#include <cstring>

#include "links.h"
#include "qor/io/error.h"
#include "qor/io/timing.h"
#include "qor/os/text.h"

using qor::io::IoError;

CIP_Socket::CIP_Socket() : m_host(qor::io::DefaultTcpHost()) {}

CIP_Socket::CIP_Socket(const std::string& description) : CIP_Socket() {
    if (description.empty()) return;
    size_t c1 = description.find(',');
    if (c1 == std::string::npos) {
        m_host = description;
        return;
    }
    m_host = description.substr(0, c1);
    size_t c2 = description.find(',', c1 + 1);
    m_port = description.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
    if (c2 != std::string::npos) {
        size_t c3 = description.find(',', c2 + 1);
        std::string proto =
            description.substr(c2 + 1, c3 == std::string::npos ? std::string::npos : c3 - c2 - 1);
        m_socketType = proto == "UDP" ? 2 : 1;
    }
}

CIP_Socket::~CIP_Socket() {
    if (m_winsockStarted) m_socket.Close();
}

void CIP_Socket::UpdateError() {
    std::string text = m_pendingText;
    if (text.empty()) text = qor::io::SystemMessage(m_pendingCode);
    if (text.empty()) text = "Socket Error:" + std::to_string(m_pendingCode);
    m_lastError.Set(text, qor::io::HresultFromWin32(m_pendingCode));
}

void CIP_Socket::Fail(const IoError& e) {
    m_pendingCode = e.code();
    m_pendingText = e.what();
    UpdateError();
    throw CzqErr(m_lastError);
}

HRESULT CIP_Socket::Open() {
    if (IsOpen()) return S_OK;
    m_winsockStarted = true;
    try {
        m_socket.Create(m_socketType == 2 ? qor::io::Socket::kDatagram : qor::io::Socket::kStream);
        bool dotted = false;
        uint32_t addr = qor::io::ResolveIPv4(m_host, &dotted);
        // A dotted address must have a host name, as the original resolver demanded.
        if (dotted) qor::io::ReverseLookup(addr);
        int port = qor::os::AtoI(m_port);
        m_socket.Connect(addr, static_cast<uint16_t>(port), 10000);
    } catch (const IoError& e) {
        m_socket.Close();
        Fail(e);
    }
    m_count = 0;
    SetOpen(true);
    return S_OK;
}

HRESULT CIP_Socket::Close() {
    if (!m_socket.IsValid() || !IsOpen()) return S_OK;
    m_socket.Close();
    SetOpen(false);
    return S_OK;
}

HRESULT CIP_Socket::FlushInputBuffer() {
    m_count = 0;
    return S_OK;
}

void CIP_Socket::Consume(size_t n) {
    std::memmove(m_buffer, m_buffer + n, m_count - n);
    m_count -= n;
}

// One receive into the free part of the buffer. A read gives up when nothing comes before
// `deadlineMs` (a time-out error) or when the peer closed the connection.
void CIP_Socket::Receive(uint64_t deadlineMs) {
    try {
        if (m_count >= kBufferSize) return;
        uint64_t now = qor::io::NowMs();
        uint32_t left = deadlineMs > now ? static_cast<uint32_t>(deadlineMs - now) : 0;
        if (!m_socket.WaitReadable(left))
            throw IoError(qor::io::SystemMessage(qor::io::kWsaTimedOut), qor::io::kWsaTimedOut);
        size_t n = m_socket.Receive(m_buffer + m_count, kBufferSize - m_count);
        if (n == 0)
            throw IoError(qor::io::SystemMessage(qor::io::kWsaConnectionReset), qor::io::kWsaConnectionReset);
        m_count += n;
    } catch (const IoError& e) {
        Fail(e);
    }
}

HRESULT CIP_Socket::ReadString(std::string& out) {
    out.clear();
    uint64_t deadline = qor::io::DeadlineAfter(m_waitMs);
    for (;;) {
        size_t i = 0;
        bool complete = false;
        while (i < m_count) {
            char c = m_buffer[i++];
            if (c == m_terminator) {
                complete = true;
                break;
            }
            if (c != m_secondLineChar) out.push_back(c);
        }
        Consume(i);
        if (complete) return S_OK;
        Receive(deadline);
    }
}

HRESULT CIP_Socket::GetConfirm(std::string& out) {
    out.clear();
    uint64_t deadline = qor::io::DeadlineAfter(m_waitMs);
    for (;;) {
        size_t i = 0;
        bool found = false;
        while (i < m_count) {
            char c = m_buffer[i++];
            if (c == m_terminator || c == m_secondLineChar) continue;
            out.assign(1, c);
            found = true;
            for (int k = 0; k < 2 && i < m_count; ++k) {
                if (m_buffer[i] == m_terminator || m_buffer[i] == m_secondLineChar)
                    ++i;
                else
                    break;
            }
            break;
        }
        Consume(i);
        if (found) return S_OK;
        Receive(deadline);
    }
}

HRESULT CIP_Socket::ReadData(void* buffer, LinkCount count, LinkCount* read) {
    if (!buffer || !read) return E_FAIL;
    auto* out = static_cast<char*>(buffer);
    size_t copied = 0;
    *read = 0;
    uint64_t deadline = qor::io::DeadlineAfter(m_waitMs + static_cast<uint64_t>(count));
    for (;;) {
        size_t n = std::min<size_t>(m_count, count - copied);
        std::memcpy(out + copied, m_buffer, n);
        copied += n;
        Consume(n);
        *read = static_cast<LinkCount>(copied);
        if (copied >= count) return S_OK;
        Receive(deadline);
    }
}

void CIP_Socket::Send(const char* data, size_t n, LinkCount* sent) {
    try {
        *sent = static_cast<LinkCount>(m_socket.Send(data, n, 10000));
    } catch (const IoError& e) {
        Fail(e);
    }
}

HRESULT CIP_Socket::SendChar(char c, LinkCount* sent) {
    if (!sent) return E_FAIL;
    Send(&c, 1, sent);
    return S_OK;
}

HRESULT CIP_Socket::SendData(const char* text, LinkCount* sent) {
    if (!text || !sent) return E_FAIL;
    Send(text, std::strlen(text), sent);
    return S_OK;
}

HRESULT CIP_Socket::SendBuffer(const char* data, LinkCount length, LinkCount* sent) {
    if (!data || !sent) return E_FAIL;
    Send(data, length, sent);
    return S_OK;
}

HRESULT CIP_Socket::SendDataNullTerm(const char* text, LinkCount* sent) {
    if (!text || !sent) return E_FAIL;
    Send(text, std::strlen(text) + 1, sent);
    return S_OK;
}

HRESULT CIP_Socket::SetTimeOut(LinkCount milliseconds) {
    m_waitMs = milliseconds;
    return S_OK;
}
