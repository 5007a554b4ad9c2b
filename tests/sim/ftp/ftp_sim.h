// The FTP server of a simulated network CCD controller on loopback (active mode only): a
// three-line greeting, USER/PASS, TYPE, PORT, RETR of the files it holds (the marker files
// "Running", "Connected", "TablesLoaded"), STOR, QUIT. It records every command and can stall,
// answer garbage, answer a short line, answer late, drop the connection or
// talk without end (a reply that never finishes), and can open its data
// connections from another loopback address.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qor::sim::ftp {

class FtpServer {
public:
    // kFlood: continuation lines ("230-...") without end; kBlankLines: empty lines without end;
    // kTrickle: a continuation line every 20 ms without end; kSlowBytes: the reply one byte every
    // `lateMs`; kBadCode: "2x0 text".
    enum class Fault {
        kNone,
        kStall,
        kGarbage,
        kShortLine,
        kLate,
        kDrop,
        kFlood,
        kBlankLines,
        kTrickle,
        kSlowBytes,
        kBadCode
    };

    FtpServer();
    ~FtpServer();
    uint16_t Port() const { return port_; }

    // Configuration (set before the client connects).
    std::string user = "super", password = "zomq";
    std::map<std::string, std::string> files; // name -> content answered to RETR
    Fault fault = Fault::kNone;
    std::string faultOn; // the command (its first word) the fault strikes on ("" = greeting)
    int lateMs = 0;      // kLate: the delay of the reply
    std::atomic<bool> dataFromOtherAddress{false}; // data connections from 127.0.0.2
    bool stallUploads = false;                     // STOR: accept the data connection, never read it

    std::vector<std::string> Commands() const;
    std::map<std::string, std::string> Stored() const;
    int DataConnections() const { return dataConnections_; }

private:
    void Serve();
    void Session(int fd);
    bool Reply(int fd, const std::string& command, const std::string& text);
    int OpenData();

    int listen_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> commands_;
    std::map<std::string, std::string> stored_;
    std::string dataHost_;
    uint16_t dataPort_ = 0;
    std::atomic<int> dataConnections_{0};
    std::atomic<int> session_{-1};
};

} // namespace qor::sim::ftp
