// The four link kinds of the Relaycom component.
#pragma once

#include <memory>
#include <string>

#include "comm_dev.h"
#include "qor/io/serial.h"
#include "qor/io/tcp.h"

namespace qor::io::usb {
class Device;
}

// Serial port "COM<n>" (the device path comes from the port-number setting of platform/io).
class CSerialPort : public CCommDev {
public:
    CSerialPort(int port, int baud, int dataBits, int parity, int stopBits, int handshake);
    ~CSerialPort() override;

    HRESULT Open() override;
    HRESULT FlushInputBuffer() override;
    HRESULT Close() override;
    HRESULT GetConfirm(std::string& out) override;
    HRESULT ReadData(void* buffer, LinkCount count, LinkCount* read) override;
    HRESULT ReadString(std::string& out) override;
    HRESULT SendChar(char c, LinkCount* sent) override;
    HRESULT SendData(const char* text, LinkCount* sent) override;
    HRESULT SendBuffer(const char* data, LinkCount length, LinkCount* sent) override;
    HRESULT SendDataNullTerm(const char* text, LinkCount* sent) override;
    HRESULT SetReadTimeouts(LinkCount constantMs, LinkCount perByteMs) override;
    HRESULT SetTimeOut(LinkCount milliseconds) override;
    void UpdateError() override;

    int Port() const { return m_port; }
    const qor::io::SerialConfig& Config() const { return m_config; }

private:
    size_t Write(const char* data, size_t n);
    [[noreturn]] void Fail(const qor::io::IoError& e);
    // A port whose device went away (hung up, unplugged) is closed and opened again, with its
    // framing and time-outs, before the next operation; until that succeeds each operation fails.
    void ReopenIfLost();
    int m_port;
    bool m_lost = false;
    qor::io::SerialConfig m_config;
    qor::io::SerialPort m_serial;
    CzqErr m_lastError{"Serial Error"};
    uint32_t m_pendingCode = 0;
    std::string m_pendingText;
};

// An instrument at a primary address of GPIB board 0.
class CGPIBCard : public CCommDev {
public:
    explicit CGPIBCard(int primaryAddress);
    ~CGPIBCard() override;

    HRESULT Open() override;
    HRESULT FlushInputBuffer() override;
    HRESULT Close() override;
    HRESULT GetConfirm(std::string& out) override;
    HRESULT ReadData(void* buffer, LinkCount count, LinkCount* read) override;
    HRESULT ReadString(std::string& out) override;
    HRESULT SendChar(char c, LinkCount* sent) override;
    HRESULT SendData(const char* text, LinkCount* sent) override;
    HRESULT SendBuffer(const char* data, LinkCount length, LinkCount* sent) override;
    HRESULT SendDataNullTerm(const char* text, LinkCount* sent) override;
    HRESULT SetTimeOut(LinkCount milliseconds) override;
    HRESULT GetStatus(VARIANT* out) override;
    void UpdateError() override;

    int PrimaryAddress() const { return m_pad; }
    int TimeoutCode() const { return m_timeoutCode; }
    // The status text for ibsta/iberr ("GPIB condition<ERR> ...").
    static std::string StatusText(int ibsta, int iberr);

private:
    [[noreturn]] void Fail();
    void UpdateErrorFrom(int ibsta, int iberr);
    void Write(const char* data, long n, LinkCount* sent, bool countIsLength);
    int m_pad;
    int m_board = 0;
    int m_ud = 0;
    int m_timeoutCode = 11;
    CzqErr m_lastError{"CGPIBCard Error"};
};

// A TCP (or UDP) peer: host, port and protocol from the text after "I...:".
class CIP_Socket : public CCommDev {
public:
    CIP_Socket();
    explicit CIP_Socket(const std::string& description);
    ~CIP_Socket() override;

    HRESULT Open() override;
    HRESULT FlushInputBuffer() override;
    HRESULT Close() override;
    HRESULT GetConfirm(std::string& out) override;
    HRESULT ReadData(void* buffer, LinkCount count, LinkCount* read) override;
    HRESULT ReadString(std::string& out) override;
    HRESULT SendChar(char c, LinkCount* sent) override;
    HRESULT SendData(const char* text, LinkCount* sent) override;
    HRESULT SendBuffer(const char* data, LinkCount length, LinkCount* sent) override;
    HRESULT SendDataNullTerm(const char* text, LinkCount* sent) override;
    HRESULT SetTimeOut(LinkCount milliseconds) override;
    void UpdateError() override;

    const std::string& Host() const { return m_host; }
    const std::string& PortText() const { return m_port; }
    int SocketType() const { return m_socketType; }
    size_t Buffered() const { return m_count; }

    static constexpr size_t kBufferSize = 2048;

private:
    void Receive(uint64_t deadlineMs);
    void Send(const char* data, size_t n, LinkCount* sent);
    [[noreturn]] void Fail(const qor::io::IoError& e);
    void Consume(size_t n);
    std::string m_host;
    std::string m_port = "4321";
    int m_socketType = 1;
    qor::io::Socket m_socket;
    bool m_winsockStarted = false;
    uint32_t m_waitMs = 1000; // bound of a read that waits for data
    char m_buffer[kBufferSize] = {};
    size_t m_count = 0;
    CzqErr m_lastError{"IP Error"};
    uint32_t m_pendingCode = 0;
    std::string m_pendingText;
};

// A board behind the USB board driver, found by product id and serial number.
class CDeviceCommDev : public CCommDev {
public:
    CDeviceCommDev();
    CDeviceCommDev(uint16_t productId, const std::string& prefix, const std::u16string& serialFilter);
    ~CDeviceCommDev() override;

    HRESULT Open() override;
    HRESULT FlushInputBuffer() override { return S_OK; }
    HRESULT Close() override;
    HRESULT GetConfirm(std::string&) override { return S_OK; }
    HRESULT ReadData(void*, LinkCount, LinkCount*) override { return S_OK; }
    HRESULT ReadString(std::string&) override { return S_OK; }
    HRESULT SendChar(char, LinkCount*) override { return S_OK; }
    HRESULT SendData(const char*, LinkCount*) override { return S_OK; }
    HRESULT SendBuffer(const char*, LinkCount, LinkCount*) override { return S_OK; }
    HRESULT SendDataNullTerm(const char*, LinkCount*) override { return S_OK; }
    HRESULT SetTimeOut(LinkCount) override { return S_OK; }
    HRESULT ReadDevice(LinkCount code, void* in, LinkCount inSize, void* out, LinkCount outSize) override;
    HRESULT WriteDevice(LinkCount code, void* in, LinkCount inSize, void* out, LinkCount outSize) override;
    void UpdateError() override;

    uint16_t ProductId() const { return m_productId; }
    const std::u16string& SerialFilter() const { return m_serialFilter; }
    const std::string& Prefix() const { return m_prefix; }
    bool HasDevice() const { return m_device != nullptr; }
    const std::string& DeviceName() const { return m_deviceName; }

private:
    HRESULT PassThrough(void* in, LinkCount inSize);
    HRESULT DriverCall(LinkCount code, void* in, LinkCount inSize, void* out, LinkCount outSize,
                       uint32_t* returned);
    uint16_t m_productId = 0xFFFF;
    std::string m_prefix;
    std::u16string m_serialFilter;
    std::unique_ptr<qor::io::usb::Device> m_device;
    std::string m_deviceName;
    CzqErr m_lastError{"USB Error"};
};

class CUSBDevice : public CDeviceCommDev {
public:
    using CDeviceCommDev::CDeviceCommDev;
};
