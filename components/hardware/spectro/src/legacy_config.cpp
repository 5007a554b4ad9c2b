/*
 * Detects a legacy controller, reads its configuration bytes into an editable block of numbers,
 * and writes that block back. ReadConfiguration enters the monitor, probes memory for the
 * controller type, reads the bytes and parses them; WriteConfiguration packs the block over the
 * bytes last read and sends them singly. m_controllerType and m_interfaceType select the byte
 * layout throughout, so a read has to come before a write. The bytes are kept in host order in
 * m_raw and swapped at the line. Failed line traffic mostly surfaces as ComError, refusals as
 * return codes.
 */
#include "zqspectro/legacy_config.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "qor/com/msgbox.h"
#include "qor/os/clock.h"
#include "qor/os/number_parser.h"
#include "qor/os/text.h"
#include "zqhw/controller_base.h"
#include "zqhw/controller_interface.h"
#include "zqhw/ids.h"

namespace {
const std::string kMonitorEscape("\xF7\xF8", 2);
const std::string kSerialReboot("\xF8", 1);
const std::string kRebootEscape("\xDE", 1);
constexpr long kValueLimit = 9999999;

// memcpy is used because several words lie at odd offsets such as 27. The result is in host byte
// order, so Swap must have been applied to bytes from the controller.
uint16_t Get16(const unsigned char* raw, int at) {
    uint16_t v;
    std::memcpy(&v, raw + at, 2);
    return v;
}
void Set16(unsigned char* raw, int at, uint16_t v) {
    std::memcpy(raw + at, &v, 2);
}
int32_t Get32(const unsigned char* raw, int at) {
    int32_t v;
    std::memcpy(&v, raw + at, 4);
    return v;
}
void Set32(unsigned char* raw, int at, int32_t v) {
    std::memcpy(raw + at, &v, 4);
}
// Without the test below, four 0xFF bytes would be read as a NaN.
float GetFloat(const unsigned char* raw, int at) {
    // Four 0xFF bytes: an erased value.
    if (raw[at] == 0xFF && raw[at + 1] == 0xFF && raw[at + 2] == 0xFF && raw[at + 3] == 0xFF) return 0.0f;
    float v;
    std::memcpy(&v, raw + at, 4);
    return v;
}
void SetFloat(unsigned char* raw, int at, float v) {
    std::memcpy(raw + at, &v, 4);
}
void Swap16(unsigned char* raw, int at) {
    std::swap(raw[at], raw[at + 1]);
}
void Swap32(unsigned char* raw, int at) {
    std::swap(raw[at], raw[at + 3]);
    std::swap(raw[at + 1], raw[at + 2]);
}
bool In(long v, std::initializer_list<long> set) {
    return std::find(set.begin(), set.end(), v) != set.end();
}
// Lower-case digits with no prefix, as the monitor commands here send them: 0x2004 + 1 becomes
// "2005".
std::string Hex(unsigned long v) {
    char b[16];
    std::snprintf(b, sizeof b, "%lx", v);
    return b;
}
long Clamp(long v) {
    return std::clamp(v, -kValueLimit, kValueLimit);
}
// A float converted to an integer word (truncated, kept within 16 bits).
uint16_t FloatWord(float f) {
    // NaN is sorted out first because clamp would pass it on, and converting it to an integer is
    // undefined.
    if (!(f == f)) return 0;
    // The step through int32_t lets negative values wrap in a defined way: -1.5 becomes -1 and
    // then 0xFFFF, while 70000 is held at 65535.
    return static_cast<uint16_t>(static_cast<int32_t>(std::clamp(f, -32768.0f, 65535.0f)));
}

// One known controller program: where to start reading, how far into those bytes its name begins,
// and the type number it stands for. The version text is expected from the second byte on, ahead
// of the name.
struct ProbeEntry {
    unsigned address;
    int nameOffset;
    long type;
    const char* name;
};
// Tried from top to bottom, and the first matching name ends the search. The longest read is 6 + 8
// = 14 bytes, which must stay below the 32-byte buffer in ProbeMemory.
const ProbeEntry kProbe[] = {
    {0x2004, 5, 1, "TESSELIN"}, {0xFF40, 6, 2, "Rod-Wick"}, {0x0000, 6, 3, "Holvane"},
    {0xFF40, 6, 6, "Quendal"},  {0xFF40, 7, 8, "ZENTOR"},   {0x2004, 5, 9, "Gessamy"},
};
} // namespace

// ---- transport ----

CConfigHardwareBase::CConfigHardwareBase(const CZQControllerComm& comm) : m_comm(comm) {}

CConfigHardwareBase::~CConfigHardwareBase() = default;

// A fallback that tells the user and answers 1. With this and the next fallback, GetInterfaceName
// gives "COM Port 1".
long CConfigHardwareBase::GetInterface() {
    qor::com::ComponentMessageBox("CConfigHardwareBase::GetInterface called.  Not implemented", "",
                                  qor::com::MB_OK);
    return 1;
}

long CConfigHardwareBase::GetChannelNumber() {
    qor::com::ComponentMessageBox("CConfigHardwareBase::GetChannelNumber called.  Not implemented", "",
                                  qor::com::MB_OK);
    return 1;
}

// Sends the bytes by count, so a zero byte would go out as well, and throws when sending fails.
void CConfigHardwareBase::SendRaw(const std::string& bytes) {
    qor::com::Check(m_comm.SendBinary(bytes.data(), static_cast<long>(bytes.size())));
}

void CConfigHardwareBase::SendTerminated(const std::string& text) {
    m_comm << text.c_str();
    m_comm.SendCommand(1);
}

// Reads byte by byte and throws at the first failure; bytes already received stay in the buffer.
void CConfigHardwareBase::ReadChars(unsigned char* buffer, int count) {
    for (int i = 0; i < count; ++i)
        qor::com::Check(m_comm.ReadBinary(buffer + i, 1));
}

unsigned char CConfigHardwareBase::ReadChar() {
    unsigned char c = 0;
    ReadChars(&c, 1);
    return c;
}

// Drops line ends, cuts the reply to fit and adds the closing zero: with 128 bytes at most 127
// characters are kept. The size must be at least 1, since size - 1 would wrap around at 0.
void CConfigHardwareBase::ReadString(char* buffer, size_t size) {
    BSTR b = nullptr;
    m_comm.ReadReplyString(b);
    // The text is copied out before the BSTR, which this method has to free, is released.
    std::string text = qor::os::WideToLatin1(qor::com::BstrView(b));
    SysFreeString(b);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
}

void CConfigHardwareBase::FlushInput() {
    m_comm.FlushInput();
}

void CConfigHardwareBase::SetTimeOut(long milliseconds) {
    CComVariant t;
    t.vt = VT_I4;
    t.lVal = milliseconds;
    qor::com::Check(m_comm.SetTimeOut(t));
}

// ---- detection ----

CZQLegacyConfigHardware::CZQLegacyConfigHardware(CZQControllerBase* owner, const CZQControllerComm& comm)
    : CConfigHardwareBase(comm), m_owner(owner) {}

CZQLegacyConfigHardware::~CZQLegacyConfigHardware() = default;

// Answers false when there is no owner or no interface, and Reboot then treats the line as serial.
bool CZQLegacyConfigHardware::OnGpib() const {
    return m_owner && m_owner->GetControllerInterface() &&
           m_owner->GetControllerInterface()->CommType() == zqhw::kCommGpib;
}

// Up to five characters are read in search of the '*'. Running out of them is not an error here;
// the callers find out by asking the controller again.
void CZQLegacyConfigHardware::StartMainProgram() {
    SendTerminated("O2000");
    for (int i = 0; i < 5; ++i)
        if (ReadChar() == '*') break;
}

void CZQLegacyConfigHardware::Reboot() {
    // Exactly the escape bytes: nothing that follows them in memory goes out.
    if (!OnGpib()) SendRaw(kSerialReboot);
    SendRaw(kRebootEscape);
    // The controller needs time to restart, and whatever it sent meanwhile is thrown away so it is
    // not taken for an answer.
    qor::os::Sleep(750);
    FlushInput();
}

// Sends a space up to ten times and acts on the answer: F or f means the main program runs, B that
// it must be started, and '*' that the monitor must be entered first. Returns 1 on success and 0
// when the attempts run out; a failed read throws instead.
long CZQLegacyConfigHardware::WaitForMainProgram() {
    SetTimeOut(1000);
    for (int attempt = 1; attempt <= 10; ++attempt) {
        FlushInput();
        SendRaw(" ");
        unsigned char c = ReadChar();
        bool done = c == 'F' || c == 'f';
        if (c == 'B') {
            // After starting the program the question is repeated at once, so success counts
            // within the same attempt.
            StartMainProgram();
            FlushInput();
            SendRaw(" ");
            c = ReadChar();
            done = c == 'F' || c == 'f';
        } else if (c == '*') {
            qor::os::Sleep(500);
            FlushInput();
            SendRaw(kMonitorEscape);
            // Success is not recorded here; the space sent in the next attempt shows whether the
            // main program came up.
            if (ReadChar() == '=') StartMainProgram();
        } else if (!done) {
            FlushInput();
            // One reboot, at the third attempt, gives a slow controller two chances first and
            // leaves seven attempts afterwards.
            if (attempt == 3) Reboot();
        }
        // A controller that reaches its main program on the last attempt runs it as well.
        if (done) {
            FlushInput();
            return 1;
        }
    }
    return 0;
}

long CZQLegacyConfigHardware::ReadControllerId() {
    SendRaw("y");
    const unsigned char confirm = ReadChar();
    char text[128] = {};
    // The text is read even when the confirmation was bad, so that it does not stay in the line
    // and get mixed into the next answer.
    ReadString(text, sizeof text);
    if (confirm != 'o') return 0;
    // Copied after the check, so a refused request keeps the earlier identification. The member
    // has to hold the full 128 bytes.
    std::memcpy(m_identification, text, sizeof text);
    return 1;
}

long CZQLegacyConfigHardware::ReadFirmwareVersion() {
    SendRaw("z");
    const unsigned char confirm = ReadChar();
    char text[128] = {};
    ReadString(text, sizeof text);
    if (confirm != 'o') return 0;
    std::memcpy(m_version, text, sizeof text);
    // The type name is derived from the version text and must be renewed whenever that text
    // changes.
    NormaliseTypeName();
    return 1;
}

void CZQLegacyConfigHardware::NormaliseTypeName() {
    // The first entry found anywhere in the version text wins, so order matters: a text holding
    // both "HVN2" and "Holvane" is a "Holvane 2". The last column says whether the controller can
    // be configured.
    static const struct {
        const char* contains;
        const char* name;
        long configurable;
    } kNames[] = {{"HVN2", "Holvane 2", 0},   {"Rod-Wick", "ZQ/Brenic 232", 1}, {"TESSELIN", "Krissel", 1},
                  {"CCD", "CCD Detector", 0}, {"ZENTOR", "ZENTOR", 1},          {"Holvane", "Holvane", 0}};
    const std::string version(m_version);
    for (const auto& n : kNames) {
        if (version.find(n.contains) != std::string::npos) {
            m_typeName = n.name;
            m_configurable = n.configurable;
            return;
        }
    }
    m_typeName = "UNKNOWN";
    m_configurable = 0;
}

void CZQLegacyConfigHardware::ClassifyController() {
    // A number that is already set stays, such as the 10 that CheckInterface assigns. Otherwise
    // the type name and the interface code must be known by now; an unknown name leaves 0.
    if (m_typeNumber != 0) return;
    if (m_typeName == "CCD Detector") m_typeNumber = 1;
    if (m_typeName == "Krissel") m_typeNumber = 2;
    if (m_typeName == "Holvane") m_typeNumber = 5;
    if (m_typeName == "Holvane 2") m_typeNumber = 6;
    if (m_typeName == "ZENTOR") m_typeNumber = 8;
    if (m_typeName == "ZQ/Brenic 232") m_typeNumber = m_interfaceCode == 13 || m_interfaceCode == 19 ? 7 : 4;
}

std::string CZQLegacyConfigHardware::GetInterfaceName() {
    const long itf = GetInterface();
    const long channel = GetChannelNumber();
    if (itf == 1) return "COM Port " + std::to_string(channel);
    if (itf == 2) return "GPIB Device " + std::to_string(channel);
    return "Unknown Interface";
}

// ---- monitor and memory probe ----

bool CZQLegacyConfigHardware::TryEnterMonitor() {
    // Asks for the current state, restarts the controller and then catches it during start-up,
    // either by its '*' prompt and the monitor escape or by a 'B'. Returns false after eleven
    // attempts without either; a failed read in that loop throws.
    SendRaw("B");
    qor::os::Sleep(200);
    // Silence is a normal answer to this first question, so the wait is kept short. The longer
    // timeout is restored after the catch, whether or not a byte came.
    SetTimeOut(333);
    unsigned char c = 0;
    try {
        c = ReadChar();
    } catch (const ComError&) {
        // a controller in its boot program does not answer
    }
    SetTimeOut(1000);
    if (c == 'b' || c == 'e') {
        SendRaw("Z");
        qor::os::Sleep(200);
    }
    SendRaw(kRebootEscape);
    qor::os::Sleep(1500);
    FlushInput();
    for (int attempt = 0; attempt < 11; ++attempt) {
        SendRaw(" ");
        qor::os::Sleep(500);
        c = ReadChar();
        if (c == '*') {
            SendRaw(kMonitorEscape);
            qor::os::Sleep(200);
            SendRaw(" ");
            if (ReadChar() == '=') return true;
        } else if (c == 'B') {
            return true;
        } else {
            FlushInput();
        }
    }
    return false;
}

bool CZQLegacyConfigHardware::EnterMonitor() {
    // If the first try fails, the controller is brought into its main program and tried once more
    // from there.
    if (TryEnterMonitor()) return true;
    return WaitForMainProgram() && TryEnterMonitor();
}

int CZQLegacyConfigHardware::RawLength(long controllerType) {
    // The longer layouts follow from the values at their end: three floats from offset 45 give 45
    // + 12 = 57 bytes, and three from offset 39 give 51.
    return controllerType == 10 ? 57 : controllerType == 8 ? 51 : 32;
}

void CZQLegacyConfigHardware::ReadInterfaceCode() {
    SendRaw("I");
    SetTimeOut(1000);
    unsigned char bytes[kRawSize] = {};
    // Just the first byte is used, but the whole block is read so that no rest stays in the line.
    // The length depends on m_controllerType, which must be final by now.
    ReadChars(bytes, RawLength(m_controllerType));
    m_interfaceCode = bytes[0];
}

// Decides whether an interface is handled as an extended one. The interface type changes as soon
// as the firmware is new enough; the controller type changes only after the user answers No to
// both questions. With interface code 0 no question is asked, so ReadInterfaceCode has to run
// first.
void CZQLegacyConfigHardware::CheckInterface(long minimumMajor, long newType) {
    if (m_major < minimumMajor) return;
    m_interfaceType = newType;
    if (m_interfaceCode == 0) return;
    const char* caption = "Enhanced ZQ/Brenic Interface";
    const UINT yesNo = qor::com::MB_YESNO;
    if (qor::com::ComponentMessageBox(
            "Detected Interface is Configured for a Spectrometer.\rIs this correct?", caption, yesNo) !=
        qor::com::IDNO)
        return;
    if (qor::com::ComponentMessageBox(
            "Edit Hardware Configuration in Standard Mode?\rClick Yes for Standard or No for Extended",
            caption, yesNo) != qor::com::IDNO)
        return;
    m_extended = 1;
    m_controllerType = newType;
    m_typeNumber = 10;
}

// Finds the controller type by reading program memory and comparing names, then adjusts it by
// version. Requires the monitor to be active. Returns kOk or the reason why this controller cannot
// be configured.
long CZQLegacyConfigHardware::ProbeMemory() {
    m_minor = m_major = m_oldFirmware = m_version25 = 0;
    // Type 1 stays in force when no name matches, and also when a name matches but its version
    // text cannot be read.
    m_controllerType = 1;
    SetTimeOut(1000);
    for (const auto& entry : kProbe) {
        const size_t nameLength = std::strlen(entry.name);
        const size_t count = static_cast<size_t>(entry.nameOffset) + nameLength;
        // Zero-filled, so the name and version texts are terminated without further work.
        char bytes[32] = {};
        for (size_t i = 0; i < count; ++i) {
            // Memory is read one address at a time. An answer of "54" followed by a zero character
            // stands for the byte 0x54, the letter T.
            SendTerminated("R" + Hex(entry.address + i));
            // The byte's hexadecimal text, ended by a zero character.
            std::string text;
            for (int k = 0; k < 4; ++k) {
                const unsigned char c = ReadChar();
                if (c == 0) break;
                text += static_cast<char>(c);
            }
            QOR_NUMBER_PARSER_BEGIN
            bytes[i] = static_cast<char>(std::strtoul(text.c_str(), nullptr, 16));
            QOR_NUMBER_PARSER_END
        }
        const std::string_view name(bytes + entry.nameOffset, std::strlen(bytes + entry.nameOffset));
        if (!qor::os::IEquals(name, entry.name)) continue;
        int major = 0, minor = 0;
        QOR_NUMBER_PARSER_BEGIN
        const bool versioned = std::sscanf(bytes + 1, "%d.%d", &major, &minor) == 2;
        QOR_NUMBER_PARSER_END
        if (versioned) {
            m_major = major;
            m_minor = minor;
            m_controllerType = entry.type;
        }
        break;
    }
    // Both types start out equal; the cases below may move them apart.
    m_interfaceType = m_controllerType;
    long result = kOk;
    // Version 2.9 and 3.0 count as below 3.1, version 3.1 does not.
    const bool below31 = m_major < 3 || (m_major == 3 && m_minor < 1);
    switch (m_controllerType) {
    case 1:
        if (below31) m_oldFirmware = 1;
        if (m_major > 3) m_controllerType = m_interfaceType = 5;
        ReadInterfaceCode();
        break;
    case 2:
        ReadInterfaceCode();
        // The order of these tests matters: 3.0 is refused outright, below 2.5 is old firmware,
        // 2.5 and later within version 2 gets its own mark, and what remains is 3.1 or later and
        // may be an extended interface.
        if (m_major == 3 && m_minor == 0) {
            qor::com::ComponentMessageBox(
                "Version 3.0 of Rod-Wick PROM Detected.\rThis Version is Invalid!\rPlease "
                "Replace it with Version 3.1 or Later.",
                "Error", qor::com::MB_OK);
            result = kInvalidProm;
        } else if (m_major < 2 || (m_major == 2 && m_minor < 5)) {
            m_oldFirmware = 1;
        } else if (m_major == 2 && m_minor >= 5) {
            m_version25 = 1;
        } else {
            CheckInterface(3, 4);
        }
        break;
    case 3:
        qor::com::ComponentMessageBox(
            "A Holvane Controller Was Detected.\rIt Cannot be configured by this Program.", "Error",
            qor::com::MB_OK);
        result = kNotConfigurable;
        ReadInterfaceCode();
        break;
    case 6:
        ReadInterfaceCode();
        // A minimum of 0 means that this controller gets interface type 7 whatever its version.
        CheckInterface(0, 7);
        break;
    case 8:
        m_zentorProm1 = 1;
        if (m_major > 1) {
            // Set before ReadInterfaceCode, because type 10 sends 57 bytes and type 8 sends 51.
            m_controllerType = 10;
            m_zentorProm1 = 0;
        }
        ReadInterfaceCode();
        break;
    default:
        break;
    }
    return result;
}

// ---- byte layouts ----

void CZQLegacyConfigHardware::Swap(unsigned char* raw, long type) {
    // Exchanging bytes twice restores them, so the same method serves reading and writing. These
    // types describe two motors and have more words than the rest. Types 8 and 10 go through the
    // common list first and then through their own. The float values are not touched.
    if (In(type, {1, 5, 9})) {
        for (int at : {2, 4, 10, 27, 6, 8, 12, 29, 23, 25})
            Swap16(raw, at);
        return;
    }
    if (In(type, {2, 4, 6, 7, 8, 10}))
        for (int at : {2, 4, 10, 27, 12})
            Swap16(raw, at);
    if (type == 10)
        for (int at : {33, 37, 41})
            Swap32(raw, at);
    if (type == 8)
        for (int at : {33, 35, 37})
            Swap16(raw, at);
}

// Turns the layout marked 0xA5A5, with settings in separate bytes, into the one marked 0x5A5A,
// with a flag word at offset 10. Bytes that already carry the other mark skip the conversion. For
// further interface types the mark and byte 21 are cleared.
void CZQLegacyConfigHardware::ConvertA5A5To5A5A(unsigned char* raw, long interfaceType) {
    if (In(interfaceType, {4, 7, 8, 10})) {
        if (Get16(raw, 12) == 0xA5A5) {
            uint16_t flags = 0;
            if (raw[0] < 22)
                flags |= 1;
            else
                raw[0] = 0;
            const int chars[4] = {1, 6, 7, 8};
            for (int i = 0; i < 4; ++i) {
                const unsigned char c = raw[chars[i]];
                // The character holds a number above 0x40: 0x43 in byte 6 puts 3 into byte 15 and
                // sets flag bit 2.
                if (c >= 0x40 && c <= 0x4A) {
                    raw[14 + i] = static_cast<unsigned char>(c - 0x40);
                    flags |= static_cast<uint16_t>(1u << (1 + i));
                } else {
                    raw[14 + i] = 0;
                }
            }
            auto code = [](unsigned char c) { return c >= 0x61 && c <= 0x64; };
            if (code(raw[9]) || code(raw[0])) flags |= 1u << 10;
            // Several settings share one flag, so the exact number is not kept: 9 and 10 in byte
            // 22 both set bit 5, and the conversion back gives 10.
            if (In(raw[22], {9, 10})) flags |= 1u << 5;
            if (In(raw[23], {9, 11})) flags |= 1u << 6;
            if (In(raw[24], {2, 3, 5})) flags |= 1u << 7;
            if (In(raw[25], {2, 4, 6})) flags |= 1u << 8;
            if (In(raw[26], {7, 8})) flags |= 1u << 9;
            Set16(raw, 10, flags);
            Set16(raw, 12, 0x5A5A);
        }
    } else {
        Set16(raw, 12, 0);
        raw[21] = 0;
    }
    // The old setting bytes are cleared last, because the flags above were worked out from them.
    for (int at : {1, 6, 7, 8, 18, 19, 20, 22, 23, 24, 25, 26, 29, 30})
        raw[at] = 0;
}

// The way back to separate setting bytes. Bytes without the 0x5A5A mark keep their contents, and
// the 0xA5A5 mark is set in either case.
void CZQLegacyConfigHardware::Convert5A5AToA5A5(unsigned char* raw) {
    if (Get16(raw, 12) == 0x5A5A) {
        const uint16_t flags = Get16(raw, 10);
        auto bit = [&](int b) { return (flags >> b) & 1u; };
        if (!bit(0)) raw[0] = 0;
        const int chars[4] = {1, 6, 7, 8};
        for (int i = 0; i < 4; ++i)
            raw[chars[i]] = bit(1 + i) ? static_cast<unsigned char>(0x40 + raw[14 + i]) : 0;
        if (!bit(10)) raw[9] = 0;
        // Where a flag stands for two possible settings, the low three bits of byte 21 choose:
        // with bit 8 set, byte 25 becomes 6 if they equal 1 and 4 otherwise.
        const bool one = (raw[21] & 7) == 1;
        raw[22] = bit(5) ? 10 : 0;
        raw[23] = bit(6) ? 11 : 0;
        raw[24] = bit(7) ? (one ? 5 : 3) : 0;
        raw[25] = bit(8) ? (one ? 6 : 4) : 0;
        raw[26] = bit(9) ? (one ? 8 : 7) : 0;
        for (int at : {18, 19, 20, 29, 30})
            raw[at] = 0;
    }
    Set16(raw, 12, 0xA5A5);
}

// Fills 24 slots per motor: 16 flags, the motor byte, four nibbles, two unsigned words and a
// signed one. The third nibble of motor 1, from byte 20, lands in slot 24 + 17 + 2 = 43.
void CZQLegacyConfigHardware::ParseMotor(const unsigned char* raw, int motor) {
    const int b = motor * 24;
    const uint16_t flags = Get16(raw, motor ? 12 : 10);
    for (int j = 0; j < 16; ++j)
        m_block[b + j] = (flags >> j) & 1;
    m_block[b + 16] = raw[motor];
    // Just the low half belongs to the motor here; for some types ParseRaw takes further values
    // from the upper half.
    for (int k = 0; k < 4; ++k)
        m_block[b + 17 + k] = raw[(motor ? 18 : 14) + k] & 0x0F;
    m_block[b + 21] = Get16(raw, motor ? 6 : 2);
    m_block[b + 22] = Get16(raw, motor ? 8 : 4);
    m_block[b + 23] = static_cast<int16_t>(Get16(raw, motor ? 29 : 27));
}

// Spreads the bytes over m_block according to the controller type. Slots 75 to 78 mean different
// things for different types, so the block can be understood only together with the type. BuildRaw
// is the counterpart and must follow changes made here.
void CZQLegacyConfigHardware::ParseRaw(const unsigned char* raw) {
    const long t = m_controllerType;
    auto interfaceCodes = [&](bool first, bool second) {
        // Byte 21 packs three values: 0x8A gives 2 for slot 75, 1 for slot 76 and 1 for slot 77.
        if (first) m_block[75] = raw[21] & 7;
        if (second) {
            m_block[76] = (raw[21] >> 3) & 7;
            m_block[77] = (raw[21] >> 7) & 1;
        }
    };
    if (In(t, {1, 5, 9})) {
        ParseMotor(raw, 0);
        ParseMotor(raw, 1);
        for (int j = 0; j < 8; ++j)
            m_block[48 + j] = (raw[22] >> j) & 1;
        m_block[56] = Get16(raw, 23);
        m_block[57] = Get16(raw, 25);
        m_block[58] = raw[31] & 0x1F;
        // The upper nibbles beside the motor values fill four slots per motor, from 75 and from
        // 79. The third slot is one bit of the fourth byte, and the fourth slot comes from the
        // third byte.
        if (m_interfaceType == 5 || t == 9) {
            for (int motor = 0; motor < 2; ++motor) {
                const int f = motor ? 18 : 14, at = motor ? 79 : 75;
                m_block[at] = raw[f] >> 4;
                m_block[at + 1] = raw[f + 1] >> 4;
                m_block[at + 2] = (raw[f + 3] >> 7) & 1;
                m_block[at + 3] = raw[f + 2] >> 4;
            }
        }
    } else if (In(t, {2, 6, 8, 10})) {
        ParseMotor(raw, 0);
        m_block[58] = raw[31] & 0x1F;
        if (In(m_interfaceType, {4, 7})) interfaceCodes(m_interfaceType == 4, true);
        if (t == 8 || t == 10) {
            interfaceCodes(true, false);
            m_block[77] = (raw[21] >> 7) & 1;
            m_block[83] = m_block[9];
            for (int i = 0; i < 3; ++i) {
                if (t == 10) {
                    m_intValues[i] = Get32(raw, 33 + 4 * i);
                    m_floatValues[i] = GetFloat(raw, 45 + 4 * i);
                } else {
                    // Type 8 has 16-bit signed values here and keeps them in the block, while type
                    // 10 has 32-bit values in an array of their own.
                    m_block[84 + i] = static_cast<int16_t>(Get16(raw, 33 + 2 * i));
                    m_floatValues[i] = GetFloat(raw, 39 + 4 * i);
                }
            }
        }
    } else if (In(t, {4, 7})) {
        const uint16_t flags = Get16(raw, 10);
        for (int j = 0; j < 16; ++j)
            m_block[j] = (flags >> j) & 1;
        m_block[21] = Get16(raw, 2);
        m_block[22] = Get16(raw, 4);
        m_block[23] = static_cast<int16_t>(Get16(raw, 27));
        // Setting bytes go to consecutive slots from 59, so byte 22, tenth in this list, is slot
        // 68. BuildRaw uses the same list and order.
        const int settings[16] = {0, 1, 6, 7, 8, 9, 18, 19, 20, 22, 23, 24, 25, 26, 29, 30};
        for (int i = 0; i < 16; ++i)
            m_block[59 + i] = raw[settings[i]];
        interfaceCodes(t == 4, true);
        m_block[58] = raw[31] & 0x1F;
    }
    // A code of 0x61 becomes 1. An empty byte becomes -96, which BuildRaw turns back into 0 by
    // adding 0x60.
    if (In(t, {8, 10}) || In(m_interfaceType, {4, 7})) m_block[78] = raw[9] - 0x60;
}

// The reverse of ParseMotor. The four nibble bytes are written whole, which clears their upper
// halves, so BuildRaw has to add the upper nibbles after this call.
void CZQLegacyConfigHardware::PackMotor(unsigned char* raw, int motor) const {
    const int b = motor * 24;
    raw[motor] = static_cast<unsigned char>(m_block[b + 16]);
    for (int k = 0; k < 4; ++k)
        raw[(motor ? 18 : 14) + k] = static_cast<unsigned char>(m_block[b + 17 + k]);
    Set16(raw, motor ? 6 : 2, static_cast<uint16_t>(m_block[b + 21]));
    Set16(raw, motor ? 8 : 4, static_cast<uint16_t>(m_block[b + 22]));
    Set16(raw, motor ? 29 : 27, static_cast<uint16_t>(m_block[b + 23]));
    uint16_t flags = 0;
    for (int j = 0; j < 16; ++j)
        if (m_block[b + j]) flags |= static_cast<uint16_t>(1u << j);
    // Bits 0-4 say that the motor byte and the four nibble fields are in use.
    if (!raw[motor]) flags &= ~1u;
    // A field that is zero loses its flag even if the block has it set: a zero in the third nibble
    // field clears bit 3.
    for (int k = 0; k < 4; ++k)
        if (!raw[(motor ? 18 : 14) + k]) flags &= static_cast<uint16_t>(~(1u << (1 + k)));
    Set16(raw, motor ? 12 : 10, flags);
}

// Packs the block over bytes the caller has filled from the last read, so that bits the block does
// not cover keep their values. The type must still be the one ParseRaw worked with.
void CZQLegacyConfigHardware::BuildRaw(unsigned char* raw) {
    const long t = m_controllerType;
    // The upper three bits of byte 31 are not part of slot 58 and are preserved.
    auto byte31 = [&] { raw[31] = static_cast<unsigned char>((raw[31] & 0xE0) | (m_block[58] & 0x1F)); };
    auto motorSettings = [&] {
        uint8_t b = 0;
        for (int j = 0; j < 8; ++j)
            if (m_block[48 + j]) b |= static_cast<uint8_t>(1u << j);
        raw[22] = b;
        Set16(raw, 23, static_cast<uint16_t>(m_block[56]));
        Set16(raw, 25, static_cast<uint16_t>(m_block[57]));
    };
    // These types get fixed interface values, overwriting the block itself. With byte 21 at 0 and
    // the write option set, the byte becomes 0x82.
    if (t == 8 || t == 10) {
        m_block[75] = 2;
        m_block[76] = 0;
        m_block[77] = m_writeOption;
    }
    if (In(t, {1, 5, 9})) {
        PackMotor(raw, 0);
        PackMotor(raw, 1);
        motorSettings();
        byte31();
        if (t == 5 || t == 9) {
            for (int motor = 0; motor < 2; ++motor) {
                const int f = motor ? 18 : 14, at = motor ? 79 : 75;
                raw[f] |= static_cast<unsigned char>((m_block[at] & 0x0F) << 4);
                raw[f + 1] |= static_cast<unsigned char>((m_block[at + 1] & 0x0F) << 4);
                raw[f + 2] |= static_cast<unsigned char>((m_block[at + 3] & 0x0F) << 4);
                if (m_block[at + 2]) raw[f + 3] |= 0x80;
            }
            // For these two types the upper bits are replaced after all: a slot 58 of 3 gives
            // 0xA3.
            raw[31] = static_cast<unsigned char>((raw[31] & 0x1F) | 0xA0);
        }
    } else if (In(t, {2, 6, 8, 10})) {
        PackMotor(raw, 0);
        byte31();
        if (In(t, {8, 10}) || In(m_interfaceType, {4, 7})) {
            // The mask keeps bit 6 and the low three bits; the latter are replaced below only for
            // the types that hold them in slot 75.
            raw[21] = static_cast<unsigned char>((raw[21] & 0x47) | ((m_block[76] & 7) << 3) |
                                                 (m_block[77] ? 0x80 : 0));
            Set16(raw, 12, 0x5A5A);
            raw[9] = static_cast<unsigned char>(m_block[78] + 0x60);
            if (m_interfaceType == 4 || t == 8 || t == 10)
                raw[21] = static_cast<unsigned char>((raw[21] & ~7) | (m_block[75] & 7));
        }
        if (t == 8 || t == 10) {
            // Has to follow PackMotor, which filled the same words from the block. The two words
            // now come from the float values, cut to whole numbers: 123.7 is written as 123.
            raw[27] = raw[28] = 0;
            Set16(raw, 2, FloatWord(m_floatValues[0]));
            Set16(raw, 4, FloatWord(m_floatValues[1]));
            raw[32] = static_cast<unsigned char>(m_block[9]);
            for (int i = 0; i < 3; ++i) {
                if (t == 10) {
                    Set32(raw, 33 + 4 * i, m_intValues[i]);
                    SetFloat(raw, 45 + 4 * i, m_floatValues[i]);
                } else {
                    Set16(raw, 33 + 2 * i, static_cast<uint16_t>(m_block[84 + i]));
                    SetFloat(raw, 39 + 4 * i, m_floatValues[i]);
                }
            }
        }
    } else if (In(t, {4, 7})) {
        const int settings[16] = {0, 1, 6, 7, 8, 9, 18, 19, 20, 22, 23, 24, 25, 26, 29, 30};
        for (int i = 0; i < 16; ++i)
            raw[settings[i]] = static_cast<unsigned char>(m_block[59 + i]);
        Set16(raw, 2, static_cast<uint16_t>(m_block[21]));
        Set16(raw, 4, static_cast<uint16_t>(m_block[22]));
        Set16(raw, 27, static_cast<uint16_t>(m_block[23]));
        // Type 4 takes the low three bits from the block, type 7 keeps those that were read.
        raw[21] = static_cast<unsigned char>(((t == 4 ? m_block[75] : raw[21]) & 7) |
                                             ((m_block[76] & 7) << 3) | (m_block[77] ? 0x80 : 0));
        byte31();
        Set16(raw, 12, 0xA5A5);
        // The flag word from the interface settings.
        uint16_t flags = 0;
        const long s0 = m_block[59];
        // The upper limit depends on the interface type: a setting of 15 raises the flag for
        // interface type 4 but not for 7, and 0 raises it for neither.
        if (s0 > 0 && s0 < (m_interfaceType == 7 ? 10 : 22)) flags |= 1;
        for (int i = 0; i < 4; ++i) {
            const long c = m_block[60 + i];
            if (c >= 0x41 && c <= 0x4A) {
                flags |= static_cast<uint16_t>(1u << (1 + i));
                raw[14 + i] = static_cast<unsigned char>(c - 0x40);
            } else {
                raw[14 + i] = 0;
            }
        }
        if (In(m_block[68], {9, 10})) flags |= 1u << 5;
        if (In(m_block[69], {9, 11})) flags |= 1u << 6;
        if (In(m_block[70], {2, 3, 5})) flags |= 1u << 7;
        if (In(m_block[71], {2, 4, 6})) flags |= 1u << 8;
        if (In(m_block[72], {7, 8})) flags |= 1u << 9;
        auto code = [](long c) { return c >= 0x61 && c <= 0x64; };
        if (code(m_block[64]) || code(m_block[59])) flags |= 1u << 10;
        Set16(raw, 10, flags);
        for (int i = 0; i < 4; ++i)
            raw[14 + i] = static_cast<unsigned char>(m_block[1 + i]);
    }
}

// ---- reading and writing ----

long CZQLegacyConfigHardware::ReadConfiguration() {
    // Returns a code that names the step that failed. Up to the memcpy into m_raw a failure leaves
    // the stored bytes and the block alone, although the probe may already have changed the type.
    if (!EnterMonitor()) return kNoMonitor;
    const long probe = ProbeMemory();
    if (probe != kOk) return probe;
    SendRaw("F");
    // Access must be granted, by a byte of value 2, before the configuration is asked for.
    if (ReadChar() != 2) return kAccessRefused;
    SendRaw("I");
    SetTimeOut(1000);
    unsigned char raw[kRawSize] = {};
    ReadChars(raw, RawLength(m_controllerType));
    // Must come first among the changes to the bytes, since the clamping, converting and parsing
    // below read words in host order.
    Swap(raw, m_controllerType);
    if (m_controllerType == 10)
        for (int at : {33, 37, 41})
            Set32(raw, at, Clamp(Get32(raw, at)));
    if (In(m_controllerType, {2, 6, 8, 10}))
        ConvertA5A5To5A5A(raw, m_interfaceType);
    else if (In(m_controllerType, {4, 7}))
        Convert5A5AToA5A5(raw);
    // This converted copy in host order is the base on which the next WriteConfiguration builds.
    std::memcpy(m_raw, raw, sizeof raw);
    ParseRaw(raw);
    // Keeps the values as they were read, apart from the working copies that the setters change.
    std::memcpy(m_savedBlock, m_block, sizeof m_block);
    std::memcpy(m_savedFloatValues, m_floatValues, sizeof m_floatValues);
    std::memcpy(m_savedIntValues, m_intValues, sizeof m_intValues);
    return kOk;
}

// Sends the packed bytes singly and has them stored at the end. The type is taken from the last
// read, as the controller is not probed again. m_raw changes only after the controller has
// confirmed the storing.
long CZQLegacyConfigHardware::WriteConfiguration() {
    unsigned char raw[kRawSize];
    std::memcpy(raw, m_raw, sizeof raw);
    BuildRaw(raw);
    if (!EnterMonitor()) return kNoMonitor;
    SendRaw("F");
    if (ReadChar() != 2) return kAccessRefused;
    SetTimeOut(3000);
    unsigned char wire[kRawSize];
    // A second copy is swapped for the line, because the host-order bytes are still needed for
    // m_raw.
    std::memcpy(wire, raw, sizeof wire);
    Swap(wire, m_controllerType);
    const int length = RawLength(m_controllerType);
    for (int i = 0; i < length; ++i) {
        // Each byte goes out as "D", its value and then its index, both in hexadecimal. Value 0xA5
        // at index 10 is sent as "D", "a5", "a".
        SendRaw("D");
        SendTerminated(Hex(wire[i]));
        qor::os::Sleep(50);
        SendTerminated(Hex(static_cast<unsigned long>(i)));
        unsigned char answer = 0;
        try {
            answer = ReadChar();
        } catch (const ComError&) {
            // Silence from the controller is treated like a refusal, so the caller gets a code and
            // not an exception.
            return kByteRefused;
        }
        // One byte not taken leaves the configuration incomplete: it is not stored.
        if (answer != 2) return kByteRefused;
    }
    SendRaw("K");
    if (ReadChar() != 2) return kStoreRefused;
    std::memcpy(m_raw, raw, sizeof raw);
    return kOk;
}

// ---- block access ----

void CZQLegacyConfigHardware::SetConfiguration(const void* block, const void* intValues,
                                               const void* floatValues) {
    // No sizes are passed, so the caller's three buffers must be at least as large as the members.
    // The values reach the controller with the next WriteConfiguration.
    std::memcpy(m_block, block, sizeof m_block);
    std::memcpy(m_intValues, intValues, sizeof m_intValues);
    std::memcpy(m_floatValues, floatValues, sizeof m_floatValues);
}

void CZQLegacyConfigHardware::GetConfiguration(void* buffer, size_t size) const {
    // A buffer of the wrong size is left untouched without an error. The sized getters and setters
    // below follow the same rule.
    if (size == kBlockBytes) std::memcpy(buffer, m_block, kBlockBytes);
}

void CZQLegacyConfigHardware::GetFloatValues(void* buffer, size_t size) const {
    if (size == sizeof m_floatValues) std::memcpy(buffer, m_floatValues, size);
}

void CZQLegacyConfigHardware::GetIntValues(void* buffer, size_t size) const {
    if (size == sizeof m_intValues) std::memcpy(buffer, m_intValues, size);
}

void CZQLegacyConfigHardware::SetBlock(const void* block, size_t size) {
    // The values are taken unchecked; BuildRaw masks or cuts them to their fields when it packs
    // them.
    if (size == kBlockBytes) std::memcpy(m_block, block, kBlockBytes);
}

void CZQLegacyConfigHardware::SetFloatValues(const void* values, size_t size) {
    if (size == sizeof m_floatValues) std::memcpy(m_floatValues, values, size);
}

void CZQLegacyConfigHardware::SetIntValues(const void* values, size_t size) {
    if (size == sizeof m_intValues) std::memcpy(m_intValues, values, size);
}

long CZQLegacyConfigHardware::MotorWord(int motor, int word) const {
    if ((motor != 0 && motor != 1) || (word != 1 && word != 2)) return 0;
    // The two words sit in slots 21 and 22 of the motor's 24: motor 1, word 2 is slot 24 + 20 + 2
    // = 46. Any other motor or word gives 0, which cannot be told from a stored 0.
    return m_block[motor * 24 + 20 + word];
}
