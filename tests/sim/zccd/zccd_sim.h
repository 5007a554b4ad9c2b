// Simulated array detectors for the CCD controller tests: a Z-command CCD controller (Q52, Q57
// or the infrared Q52) behind the legacy start-up handshake, and a Jeti spectrometer. Both are
// instruments for the pty, TCP and GPIB transports of qor/sim/sim.h (whose faults and record of
// received bytes apply).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "qor/sim/sim.h"

namespace qor::sim {

class ZCommandCcd : public Instrument {
public:
    enum class Model { kQ52, kQ57, kQ52IR };
    // firmware: the version text in the identification ("1.69"); state: the start-up state of
    // the legacy handshake ('B': the boot program runs, the host starts the main program and
    // initialises; 'F': the main program runs already).
    explicit ZCommandCcd(Model model = Model::kQ52, std::string firmware = "1.69", char state = 'B');
    std::string OnBytes(std::string_view in) override;

    struct Area {
        long number, x, y, width, height, xBin, yBin;
        long Cols() const { return xBin > 0 ? width / xBin : 0; }
        long Rows() const { return yBin > 0 ? height / yBin : 0; }
    };

    // ---- what the host set (read under the instrument's lock) ----
    std::vector<std::string> Lines() const; // every command line, in order
    std::vector<std::string> LinesOf(const std::string& word) const;
    void ClearLines();
    // Binary blocks received after "Z340" (key: plane field, address field) and "Z440" (index).
    std::map<std::pair<long, long>, std::string> Planes() const;
    std::map<long, std::string> Tables() const;
    std::string I2cWritten() const;
    std::vector<Area> Areas() const;
    long Gain() const;
    long Adc() const;
    long Shutter() const;
    // The raw bytes of every frame sent ("Z315"), in order.
    std::vector<std::string> Frames() const;

    // ---- behaviour the test sets ----
    // Confirmation character per command word (default 'o'); 'e' is followed by "e<code>\r".
    void SetConfirm(const std::string& word, char c);
    // A reply line for a word (replaces the built-in answer, without the confirmation).
    void SetReply(const std::string& word, std::string reply);
    // Replies given in turn for a word (one per request; the built-in answer when used up).
    void QueueReplies(const std::string& word, std::vector<std::string> replies);
    // Frame content: value of point k of frame f (before encoding).
    std::function<uint32_t(long frame, size_t k)> pixel;
    long rowSkip = 0;         // further points after every row (InGaAs: CCDLOAD value 17)
    long extraWords = 0;      // extra points in front of every row ("Z352" reply)
    long bytesPerPoint = 2;   // Q57: 2 or 4 ("Z427" field 2)
    long shortFrameBytes = 0; // frames this many bytes short
    double kelvin = 233;      // "Z408" reply
    long maxStream = 0;       // Q57 "Z519": the largest count the controller streams (0: any)
    // The older GPIB controller family: "Z329" starts a run whose data follow its confirmation
    // at once (every accumulation's points, then the status byte, after each accumulation when
    // `statusPerAccumulation`, else once at the end; firmware below 1.8 does the former), "Z327"
    // counts the points of one accumulation, "Z344" answers the status byte, and the two-character
    // commands "T," and " ," (no CR) are taken as they come.
    bool runAfterZ329 = false;
    bool statusPerAccumulation = false;
    uint8_t statusByte = 0xA2;
    // Called with every command line before it is answered (outside the instrument's lock; the
    // answer waits until it returns).
    std::function<void(const std::string& line)> onLineHook;

private:
    std::string OnLine(const std::string& line);
    std::string Frame();
    std::string RunData();
    long PointsPerAcquisition() const;
    std::string Confirm(const std::string& word);

    mutable std::mutex mutex_;
    Model model_;
    LegacyController legacy_;
    std::vector<std::string> lines_;
    std::map<std::string, char> confirm_;
    std::map<std::string, std::string> replies_;
    std::map<std::string, std::vector<std::string>> queued_;
    std::map<std::pair<long, long>, std::string> planes_;
    std::map<long, std::string> tables_;
    std::string i2c_;
    std::vector<Area> areas_;
    std::vector<std::string> frames_;
    long gain_ = 1, adc_ = 0, shutter_ = 0, count_ = 1, frameNo_ = 0;
    // binary block being received
    size_t binaryLeft_ = 0;
    std::string* binaryTarget_ = nullptr;
};

// A Jeti spectrometer: "A" answers seven lines (model text, pixel count, integration time);
// "R <time> 1" answers 2 x P bytes, most significant first; "I" and "O" move the shutter.
class JetiDevice : public Instrument {
public:
    explicit JetiDevice(long pixels = 1024, long integration = 100,
                        std::string model = "JETI specbos ver 1.2");
    std::string OnBytes(std::string_view in) override;
    std::vector<std::string> Lines() const;
    std::vector<std::string> Frames() const;
    std::function<uint16_t(long frame, long pixel)> pixel;
    std::string pixelsLine; // replaces "Pixels: <P>\r" when set

private:
    mutable std::mutex mutex_;
    long pixels_, integration_;
    std::string model_, line_;
    std::vector<std::string> lines_, frames_;
    long frameNo_ = 0;
};

} // namespace qor::sim
