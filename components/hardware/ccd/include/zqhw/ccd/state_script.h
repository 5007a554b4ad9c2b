// The state-file scripts of the OEM CCD cameras: a text of commands ("U" and a two-letter code)
// parsed into records and run as register writes through the owner.
//   URT@nnnnnn;          the next write command runs nnnnnn (decimal) times
//   UWP@aaaa,bb;         one byte to register aaaa; repeated, to the following registers
//   UWN@aaaa{,bb};       the bytes one after another to register aaaa
//   UIW@aaaa{,bb};       the bytes as one block write at aaaa (at most 100 bytes)
// Any other "U" and two characters is skipped.
#pragma once

#include <qor/com/com.h>

#include <cstdint>
#include <string>
#include <vector>

// The register writes a script runs (the OEM CCD controllers implement them).
class CZQRegisterWriter {
public:
    virtual ~CZQRegisterWriter() = default;
    virtual HRESULT WriteRegister(uint16_t address, uint8_t value) = 0;
    virtual HRESULT WriteRegisterBlock(uint16_t address, const uint8_t* bytes, uint8_t count) = 0;
};

class CZQStateScript {
public:
    // The most register writes one script may make (its repeats included, a block counting its
    // bytes); Execute refuses a script of more with E_FAIL before it writes anything.
    static constexpr uint64_t kMaxWrites = 1u << 20;
    struct Record {
        int32_t type = 0;  // 1 WP, 3 WN, 5 IW, 6 RT
        int32_t value = 0; // register address, or the repeat count
        int32_t first = 0; // index of the first byte in the data bytes
        int32_t end = 0;   // one past the last byte
    };
    static constexpr size_t kMaxBlockBytes = 100;

    explicit CZQStateScript(CZQRegisterWriter* owner);
    virtual ~CZQStateScript();

    // True when the whole text parsed; false for an empty text or a faulty command (the records
    // parsed before it stay).
    bool Parse(const std::string& text);
    // S_OK, E_FAIL without records, or the first failing register write.
    HRESULT Execute();

    const std::vector<Record>& Records() const { return m_records; }
    const std::vector<uint8_t>& DataBytes() const { return m_data; }

private:
    bool ParseCommand(const char code[2]);
    bool ParseBytes(int32_t type);
    static int HexDigitValue(char c);
    // The value of `digits` hexadecimal characters at the position (-1 when one is no digit or
    // the text ends first); the position moves past them.
    long ParseHexField(int digits);
    HRESULT WriteIncrementing(const Record& r);
    HRESULT WriteSameAddress(const Record& r);
    HRESULT WriteBlock(const Record& r);

    std::vector<Record> m_records;
    std::vector<uint8_t> m_data;
    CZQRegisterWriter* m_owner = nullptr;
    std::string m_text;
    int32_t m_position = 0;
    int32_t m_length = 0;
    int32_t m_repeat = 1;
};
