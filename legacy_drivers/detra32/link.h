// The GPIB link of the CCD controller: Z commands with one-byte acknowledgements, decimal
// replies, binary blocks and raw writes, through the GPIB layer's ib* functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace detra32 {

// Time-out codes of the GPIB driver.
enum : int { kT3ms = 6, kT300ms = 10, kT1s = 11, kT3s = 12, kT10s = 13, kT300s = 16 };

class GpibLink {
public:
    GpibLink() = default;
    ~GpibLink(); // takes the descriptors off line
    GpibLink(const GpibLink&) = delete;
    GpibLink& operator=(const GpibLink&) = delete;

    // Reads the link file of `directory`, finds "gpib0" and "dev5" and runs the start-up
    // handshake; kEAbort on any failure.
    int32_t Open(const std::string& directory);
    bool ready() const { return ready_; }

    void SetTimeout(int code);
    void Flush();
    // "Z<n>,<p1>,...<pk>\r" (a number alone: "Z<n>\r").
    static std::string CommandText(int number, const std::vector<int64_t>& params);
    int32_t Send(const std::string& text);
    int32_t Command(int number, const std::vector<int64_t>& params) {
        return Send(CommandText(number, params));
    }
    // One byte; 'e' is a refusal (its text is read and dropped): kEInvalidArg.
    int32_t Ack(size_t count = 1, std::string* text = nullptr);
    // Up to `count` decimal values after "o".
    int32_t Decimal(size_t count, std::vector<int32_t>& values);
    // A binary block of `n` bytes (end-of-string termination off): kEAbort on a GPIB error or
    // a count other than `n` (the box when warnings are on); `received` is the count that came.
    int32_t BinaryRead(uint8_t* buffer, long n, long& received);
    int32_t RawWrite(const uint8_t* data, long n);
    // Reads up to `n` bytes and drops them.
    void Discard(long n);

    int warnings = 1;

private:
    int board_ = -1;
    int device_ = -1;
    bool ready_ = false;
};

// Process-wide like the driver's descriptor: the current time-out code (initially 1 s).
int CurrentTimeoutCode();

} // namespace detra32
