/*
 * Turns a small text script of register commands into a list of records and plays them through the
 * owning register writer. Parse scans the text and has ParseCommand and ParseBytes append to
 * m_records, while the bytes to write are pooled in m_data and each record refers to them by a
 * first/end index range. Execute then totals the writes the script would cause, and only if the
 * total is acceptable walks the records in order. A repeat record sets m_repeat for the record
 * that follows it, after which the count falls back to 1.
 */
#include "zqhw/ccd/state_script.h"

#include <algorithm>

CZQStateScript::CZQStateScript(CZQRegisterWriter* owner) : m_owner(owner) {}

CZQStateScript::~CZQStateScript() = default;

int CZQStateScript::HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reads exactly the given number of hex digits at m_position and advances past them. On a short
// text or a non-hex character it returns -1 and leaves m_position where it was; since the fields
// here are 2 or 4 digits, a real value cannot be -1. For example "1A2B" gives 0x1A2B = 6699.
long CZQStateScript::ParseHexField(int digits) {
    if (m_position + digits > m_length) return -1;
    long v = 0;
    for (int i = 0; i < digits; ++i) {
        const int d = HexDigitValue(m_text[m_position + i]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    m_position += digits;
    return v;
}

// Returns false for an empty text or a malformed known command. Records parsed before the bad
// command stay in m_records, so the result has to be checked before Execute is called. A text
// without any 'U' parses as true with no records, and Execute then answers E_FAIL.
bool CZQStateScript::Parse(const std::string& text) {
    m_text = text;
    m_length = static_cast<int32_t>(text.size());
    // Every text starts from no records: an empty file after another one writes nothing.
    m_records.clear();
    m_data.clear();
    m_position = 0;
    if (text.empty()) return false;
    while (m_position < m_length) {
        // Whatever stands between commands, such as line breaks or remarks without a capital U, is
        // passed over by searching for the next 'U'.
        const size_t u = m_text.find('U', static_cast<size_t>(m_position));
        if (u == std::string::npos) break;
        m_position = static_cast<int32_t>(u) + 1;
        if (m_position + 2 > m_length) return false;
        const char code[2] = {m_text[m_position], m_text[m_position + 1]};
        m_position += 2;
        if (!ParseCommand(code)) return false;
    }
    return true;
}

bool CZQStateScript::ParseCommand(const char code[2]) {
    const std::string c(code, 2);
    const bool known = c == "RT" || c == "WP" || c == "WN" || c == "IW";
    if (!known) return true; // skipped; scanning goes on after the two characters
    if (m_position >= m_length || m_text[m_position] != '@') return false;
    ++m_position;
    if (c == "RT") {
        // A repeat command needs exactly six decimal digits and a semicolon, so "URT@000012;"
        // gives 12 and the largest count is 999999. The count travels in the value field of a type
        // 6 record, whose byte range stays empty.
        if (m_position + 7 > m_length) return false;
        long v = 0;
        for (int i = 0; i < 6; ++i) {
            const char d = m_text[m_position + i];
            if (d < '0' || d > '9') return false;
            v = v * 10 + (d - '0');
        }
        if (m_text[m_position + 6] != ';') return false;
        m_position += 7;
        m_records.push_back({6, static_cast<int32_t>(v), 0, 0});
        return true;
    }
    if (c == "WP") {
        const long address = ParseHexField(4);
        if (address < 0 || m_position >= m_length || m_text[m_position] != ',') return false;
        ++m_position;
        const long byte = ParseHexField(2);
        if (byte < 0 || m_position >= m_length || m_text[m_position] != ';') return false;
        ++m_position;
        // The range is kept as indexes, not pointers, because m_data may reallocate as later
        // commands add bytes.
        const auto first = static_cast<int32_t>(m_data.size());
        m_data.push_back(static_cast<uint8_t>(byte));
        m_records.push_back({1, static_cast<int32_t>(address), first, first + 1});
        return true;
    }
    return ParseBytes(c == "WN" ? 3 : 5);
}

// Handles both list commands, "WN" as type 3 and "WP"-like addressing in blocks, "IW", as type 5.
// The bytes are gathered locally first and reach m_data only once the closing semicolon is seen,
// so a malformed list leaves no stray bytes in the pool.
bool CZQStateScript::ParseBytes(int32_t type) {
    const long address = ParseHexField(4);
    if (address < 0) return false;
    std::vector<uint8_t> bytes;
    while (m_position < m_length && m_text[m_position] == ',') {
        ++m_position;
        const long byte = ParseHexField(2);
        if (byte < 0) return false;
        bytes.push_back(static_cast<uint8_t>(byte));
        // A block write goes out of a 100-byte buffer with a one-byte count.
        if (type == 5 && bytes.size() > kMaxBlockBytes) return false;
    }
    if (m_position >= m_length || m_text[m_position] != ';') return false;
    ++m_position;
    const auto first = static_cast<int32_t>(m_data.size());
    m_data.insert(m_data.end(), bytes.begin(), bytes.end());
    m_records.push_back({type, static_cast<int32_t>(address), first, static_cast<int32_t>(m_data.size())});
    return true;
}

// The address is set once before both loops and goes on rising through the repeats. A one-byte
// record at 0x1000 with a repeat of 3 writes the same byte to 0x1000, 0x1001 and 0x1002.
HRESULT CZQStateScript::WriteIncrementing(const Record& r) {
    auto address = static_cast<uint16_t>(r.value);
    for (int32_t n = 0; n < m_repeat; ++n)
        for (int32_t i = r.first; i < r.end; ++i) {
            const HRESULT hr = m_owner->WriteRegister(address++, m_data[i]);
            if (FAILED(hr)) return hr;
        }
    return S_OK;
}

// Sends every byte of the range to one fixed register, so the order of the bytes matters and a
// repeat plays the whole sequence again.
HRESULT CZQStateScript::WriteSameAddress(const Record& r) {
    for (int32_t n = 0; n < m_repeat; ++n)
        for (int32_t i = r.first; i < r.end; ++i) {
            const HRESULT hr = m_owner->WriteRegister(static_cast<uint16_t>(r.value), m_data[i]);
            if (FAILED(hr)) return hr;
        }
    return S_OK;
}

HRESULT CZQStateScript::WriteBlock(const Record& r) {
    for (int32_t n = 0; n < m_repeat; ++n) {
        const HRESULT hr = m_owner->WriteRegisterBlock(
            static_cast<uint16_t>(r.value), m_data.data() + r.first, static_cast<uint8_t>(r.end - r.first));
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// Stops at the first failing write and returns its result; the registers written up to then keep
// their new values. An empty script is an error here, not a success.
HRESULT CZQStateScript::Execute() {
    if (m_records.empty()) return E_FAIL;
    if (!m_owner) return E_POINTER;
    // Counted before anything is written: a script of more register writes than kMaxWrites
    // (repeat counts of six digits on many commands) is refused whole instead of keeping the
    // camera busy for hours.
    uint64_t writes = 0;
    int64_t repeat = 1;
    for (const Record& r : m_records) {
        // This pass has to treat repeat records just as the second pass does. With a repeat of 3
        // before a 4-byte block, 12 is added to writes and repeat goes back to 1.
        if (r.type == 6) {
            repeat = r.value;
            continue;
        }
        // A block counts its bytes: each goes to a register as a single write would.
        if (r.type == 1 || r.type == 3 || r.type == 5)
            writes +=
                static_cast<uint64_t>(std::max<int64_t>(repeat, 0)) * static_cast<uint64_t>(r.end - r.first);
        repeat = 1;
    }
    if (writes > kMaxWrites) return E_FAIL;
    m_repeat = 1;
    for (const Record& r : m_records) {
        HRESULT hr = S_OK;
        switch (r.type) {
        case 1:
            hr = WriteIncrementing(r);
            break;
        case 3:
            hr = WriteSameAddress(r);
            break;
        case 5:
            hr = WriteBlock(r);
            break;
        case 6:
            m_repeat = r.value;
            // The continue skips the reset below, which would otherwise wipe the count before the
            // next record could use it. Of two repeat records in a row the later one counts.
            continue;
        default:
            continue;
        }
        if (FAILED(hr)) return hr;
        m_repeat = 1;
    }
    return S_OK;
}
