// A spectrometer controller board of the ASCII protocol behind the legacy start-up handshake:
// grating drives, slits, shutters, mirrors, turret and filter wheel per device number, a busy
// state for a number of polls after each move, and a record of every command received.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "qor/sim/sim.h"

namespace qor::sim {

class SpectroBoard : public Instrument {
public:
    explicit SpectroBoard(std::string identification = "vTESSELIN 2.5\r",
                          std::set<char> rawCommands = {'A', 'E', 'K', 'L', 'l', 'o', 'Q', 'N', 'q', 't'});
    std::string OnBytes(std::string_view in) override;

    // Every command received since the last ClearCommands(), raw letters included.
    std::vector<std::string> Commands() const;
    // Every byte received since the last ClearCommands(), terminators included.
    std::string Received() const;
    void ClearCommands();
    // Polls of "E" (and "l", "Z5") answered 'q' after each move.
    void SetBusyPolls(int n);
    // Every busy check answers 'q'.
    void SetStuckBusy(bool stuck);
    // The confirmation of the commands starting with `prefix` ('e' sends an error line after it).
    void SetConfirmation(const std::string& prefix, char confirmation);
    // The commands starting with `prefix` are confirmed but their reply never comes.
    void WithholdReply(const std::string& prefix);
    // Answers a busy check with this character instead of 'q'/'z' (0: normal).
    void SetBusyAnswer(char c);
    double Motor(const std::string& key) const;
    void SetMotor(const std::string& key, double steps);
    long State(const std::string& key) const;

    // The single-channel detector: the reply of "T" (value, overrange flag, gain).
    void SetReading(double value, int overrange, int gain);
    // The intelligent scan: the answer to the parameters command "p", the points and cycles
    // that "t" reports, and the value and gain/overrange code of point n ("u<n>").
    void SetScanError(long code);
    void SetScanAvailable(long points, long cycles);
    void SetScanPoint(long n, double value, long code);

private:
    std::string OnByte(char c);
    std::string OnCommand(const std::string& command);
    mutable std::mutex mutex_;
    LegacyController handshake_;
    std::set<char> raw_;
    bool inLine_ = false;
    std::string line_;
    std::vector<std::string> commands_;
    std::string received_;
    std::map<std::string, double> motors_;
    std::map<std::string, long> states_;
    std::map<std::string, char> confirmations_;
    std::set<std::string> withheld_;
    int busyPolls_ = 0;
    int busyLeft_ = 0;
    bool stuck_ = false;
    char busyAnswer_ = 0;
    std::string reading_ = "0,0,0";
    long scanError_ = 0, scanPoints_ = 0, scanCycles_ = 0, exposure_ = 0, gain_ = 0;
    std::map<long, std::pair<double, long>> scanValues_;
};

} // namespace qor::sim
