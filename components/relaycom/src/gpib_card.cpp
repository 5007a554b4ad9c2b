/*
 * Talks to one GPIB device through the ib* calls of a shared library object. Open obtains the
 * descriptor m_ud that the later calls pass on, so it has to come first. A library failure that
 * matters is turned into text and HRESULT in m_lastError, and a copy is thrown; null arguments are
 * answered with a plain error code.
 */
#include <cstring>

#include "links.h"
#include "qor/io/gpib.h"

using qor::io::GpibLibrary;

namespace {
GpibLibrary& Lib() {
    return GpibLibrary::Instance();
}
bool Err(int sta) {
    return (sta & qor::io::kGpibErr) != 0;
}
} // namespace

CGPIBCard::CGPIBCard(int primaryAddress) : m_pad(primaryAddress) {}

CGPIBCard::~CGPIBCard() {
    // Calls ibonl directly, since Close can throw and a destructor must not.
    if (IsOpen()) Lib().ibonl(m_ud, 0);
}

// Strings together the tags of the set status bits and the name of the error code: 0xC000 with
// code 6 yields the ERR and TIMO tags, then the EABO text. An unlisted code adds nothing.
std::string CGPIBCard::StatusText(int sta, int err) {
    static const std::pair<int, const char*> bits[] = {
        {0x8000, "<ERR> "},  {0x4000, "<TIMO> "}, {0x2000, "<END> "},  {0x1000, "<SRQI> "},
        {0x0800, "<RQS> "},  {0x0100, "<CMPL> "}, {0x0080, "<LOK> "},  {0x0040, "<REM> "},
        {0x0020, "<CIC> "},  {0x0010, "<ATN> "},  {0x0008, "<TACS> "}, {0x0004, "<LACS> "},
        {0x0002, "<DTAS> "}, {0x0001, "<DCAS> "}};
    std::string s = "GPIB condition";
    for (auto [bit, tag] : bits)
        if (sta & bit) s += tag;
    switch (err) {
    case 0:
        s += "EDVR <DOS Error> ";
        break;
    case 1:
        s += "ECIC <Not Controller-In-Charge> ";
        break;
    case 2:
        s += "ENOL <No Listener> ";
        break;
    case 3:
        s += "EADR <Address error> ";
        break;
    case 4:
        s += "EARG <Invalid argument> ";
        break;
    case 5:
        s += "ESAC <Not System Controller> ";
        break;
    case 6:
        s += "EABO <Operation aborted> ";
        break;
    case 7:
        s += "ENEB <No GPIB board> ";
        break;
    case 10:
        s += "EOIP <Async I/O in progress> ";
        break;
    case 11:
        s += "ECAP <No capability> ";
        break;
    case 12:
        s += "EFSO <File system error> ";
        break;
    case 14:
        s += "EBUS <Command error> ";
        break;
    case 15:
        s += "ESTB <Status byte lost> ";
        break;
    case 16:
        s += "ESRQ <SRQ stuck on> ";
        break;
    case 20:
        s += "ETAB <Table Overflow> ";
        break;
    default:
        break;
    }
    return s;
}

void CGPIBCard::UpdateError() {
    UpdateErrorFrom(Lib().ibsta(), Lib().iberr());
}

// Takes the status words as arguments so that ReadString can pass the ones it saved. The error
// code is folded into the HRESULT: 6 + 0x300 = 0x306 gives 0x80040306.
void CGPIBCard::UpdateErrorFrom(int sta, int err) {
    std::string text = StatusText(sta, err);
    if (!Lib().Loaded()) text += "(" + Lib().LoadError() + ")";
    m_lastError.Set(text, static_cast<HRESULT>(0x80040000u | static_cast<uint32_t>(err + 0x300)));
}

void CGPIBCard::Fail() {
    UpdateError();
    throw CzqErr(m_lastError);
}

HRESULT CGPIBCard::Open() {
    if (IsOpen()) return S_OK;
    m_ud = Lib().ibdev(m_board, m_pad, 0, 11, 1, 0);
    if (m_ud < 0) Fail();
    if (Err(Lib().ibdma(m_board, 1))) {
        // Boards without DMA keep working with programmed I/O.
    }
    SetOpen(true);
    m_timeoutCode = 11;
    return S_OK;
}

// Reads and discards until a read fails, as it does when the device sends nothing within the
// temporary time-out, then restores the old one. At most 10,000 reads of 32 bytes, 320,000 in all,
// are thrown away.
HRESULT CGPIBCard::FlushInputBuffer() {
    int saved = m_timeoutCode;
    Lib().ibtmo(m_ud, 7);
    char scratch[32];
    // Bounded: a device that never stops talking cannot hold the link for ever.
    for (int i = 0; i < 10000; ++i)
        if (Err(Lib().ibrd(m_ud, scratch, sizeof scratch))) break;
    Lib().ibtmo(m_ud, saved);
    return S_OK;
}

HRESULT CGPIBCard::Close() {
    if (!IsOpen()) return S_OK;
    // After a failure the link still counts as open, so the destructor tries again.
    if (Err(Lib().ibonl(m_ud, 0))) Fail();
    SetOpen(false);
    return S_OK;
}

HRESULT CGPIBCard::GetConfirm(std::string& out) {
    char c = 0;
    LinkCount n = 0;
    ReadData(&c, 1, &n);
    out.assign(1, c);
    return S_OK;
}

HRESULT CGPIBCard::ReadData(void* buffer, LinkCount count, LinkCount* read) {
    if (!buffer || !read) return E_FAIL;
    if (Err(Lib().ibrd(m_ud, buffer, static_cast<long>(count)))) Fail();
    long got = Lib().ibcntl();
    if (got < 0 || got > static_cast<long>(count)) got = 0;
    *read = static_cast<LinkCount>(got);
    // A short read is a failure here even without the error bit: 3 bytes of 8 throw.
    if (*read != count) Fail();
    return S_OK;
}

HRESULT CGPIBCard::ReadString(std::string& out) {
    char buffer[100] = {};
    // 0x040D makes the read stop at a carriage return (0x0D). Both paths below take the setting
    // back with 0, or later binary reads would stop at that byte too.
    if (Err(Lib().ibeos(m_ud, 0x040D))) Fail();
    int sta = Lib().ibrd(m_ud, buffer, 99);
    long got = Lib().ibcntl();
    if (Err(sta)) {
        int err = Lib().iberr();
        Lib().ibeos(m_ud, 0); // the status words of the failed read are the ones reported
        UpdateErrorFrom(sta, err);
        throw CzqErr(m_lastError);
    }
    if (Err(Lib().ibeos(m_ud, 0))) Fail();
    // For "12.5" and a carriage return got is 5, and the four characters before it are kept.
    if (got < 0 || got > 99) got = 0;
    // The last byte (the carriage return, or the 99th byte) is dropped; an empty read stays empty.
    out.assign(buffer, got > 0 ? static_cast<size_t>(got - 1) : 0);
    return S_OK;
}

void CGPIBCard::Write(const char* data, long n, LinkCount* sent, bool countIsLength) {
    if (Err(Lib().ibwrt(m_ud, data, n))) Fail();
    *sent = countIsLength ? static_cast<LinkCount>(n) : static_cast<LinkCount>(Lib().ibcntl());
}

HRESULT CGPIBCard::SendChar(char c, LinkCount* sent) {
    if (!sent) return E_FAIL;
    Write(&c, 1, sent, true);
    return S_OK;
}

HRESULT CGPIBCard::SendData(const char* text, LinkCount* sent) {
    if (!text || !sent) return E_FAIL;
    Write(text, static_cast<long>(std::strlen(text)), sent, false);
    return S_OK;
}

HRESULT CGPIBCard::SendBuffer(const char* data, LinkCount length, LinkCount* sent) {
    if (!data || !sent) return E_FAIL;
    Write(data, static_cast<long>(length), sent, false);
    return S_OK;
}

HRESULT CGPIBCard::SendDataNullTerm(const char* text, LinkCount* sent) {
    if (!text || !sent) return E_FAIL;
    // The added 1 sends the terminating zero too: "RUN" goes out as four bytes.
    Write(text, static_cast<long>(std::strlen(text) + 1), sent, true);
    return S_OK;
}

HRESULT CGPIBCard::SetTimeOut(LinkCount milliseconds) {
    int code = qor::io::GpibTimeoutCode(milliseconds);
    if (Err(Lib().ibtmo(m_ud, code))) Fail();
    // Stored only after the library took the code, so FlushInputBuffer restores the one in force.
    m_timeoutCode = code;
    return S_OK;
}

HRESULT CGPIBCard::GetStatus(VARIANT* out) {
    if (!out) return E_POINTER;
    char status = 0;
    if (Err(Lib().ibrsp(m_ud, &status))) Fail();
    VariantClear(out);
    out->vt = VT_I4;
    // The cast through int8_t makes status bytes from 0x80 up negative: 0x41 gives 65, 0xC0 gives
    // -64.
    out->lVal = static_cast<int8_t>(status);
    return S_OK;
}
