// The line-scan (PDA) table files: a text of commands ("VR", "A", "F", "K", numbered register
// commands) that become vendor requests to the board. The text is checked apart from the board:
// every request is at most kPdaMaxRequestBytes long, whatever counts the file gives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zqhw::ccd {

inline constexpr uint32_t kPdaMaxRequestBytes = 4096;

// Where the commands go. A read request (direction 1) hands a buffer of kPdaMaxRequestBytes.
struct PdaTableSink {
    virtual ~PdaTableSink() = default;
    virtual void Request(uint8_t direction, uint8_t request, uint16_t value, uint16_t index, void* data,
                         uint32_t length) = 0;
    virtual void Status(const std::string& text) = 0;
    virtual uint16_t Hex16(const char* text) = 0;
};

// Up to four hexadecimal digits at the start of `text` (the last four when there are more).
uint16_t ParsePdaHex16(const char* text);

// Runs the table's commands in order; one that asks for more than a request holds is skipped
// with a status line.
void RunPdaTable(std::string_view text, PdaTableSink& sink);

} // namespace zqhw::ccd
