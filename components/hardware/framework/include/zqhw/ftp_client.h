// A small blocking FTP client (active mode) for the network CCD controller's FTP server: log in,
// test for marker files, upload a file. Every wait on the server is bounded; names that would
// inject commands (carriage return or line feed) are refused; a data connection is accepted only
// from the control connection's peer. One thread uses a client at a time; Cancel() may be called
// from another thread to end a transfer (its sockets are shut down, the transfer returns).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

class CZQFTPClient {
public:
    // The longest wait for one reply line, a connection or a data block (by default).
    static constexpr int kWaitMs = 10000;
    // The most lines and bytes one reply may take (a multi-line reply included); the whole reply
    // must also arrive within the longest wait.
    static constexpr size_t kMaxReplyLines = 100;
    static constexpr size_t kMaxReplyBytes = 16384;
    // Sets the longest wait of every client made afterwards (tests); 0 restores the default.
    static void SetDefaultWait(int ms);

    CZQFTPClient();
    virtual ~CZQFTPClient();
    CZQFTPClient(const CZQFTPClient&) = delete;
    CZQFTPClient& operator=(const CZQFTPClient&) = delete;

    bool StartWinsock() { return true; }
    int StopWinsock() { return 0; }
    // 1 when connected (the greeting read), 0 when already connected or the connection failed.
    int Open(const std::string& host, const std::string& port = "21");
    // The code of the PASS reply (0 when not connected or the names are refused).
    int Login(const std::string& user, const std::string& password);
    void SetBinary();
    void SetAscii();
    int FileExists(const std::string& name);
    int PutFile(const std::string& local, const std::string& remote = {});
    void GetFile(const std::string& name);
    int List(const std::string& command);
    int ChangeDir(const std::string& command);
    void PrintWorkingDir();
    void GetCommand(const std::string& line);
    void ExistsCommand(const std::string& line);
    void PutCommand(const std::string& line);
    void Close();
    // Ends what the client is doing from another thread: its sockets are shut down.
    void Cancel();

    bool Connected() const { return m_connected; }
    int TransferType() const { return m_transferType; }
    // The commands sent, "PASS" arguments masked (for the trace and tests).
    std::string Transcript() const;

    // Low-level steps (public for tests). AttachControl takes an open control connection (its
    // greeting not read) as Open would leave it.
    void AttachControl(int fd);
    int Connect(const std::string& host, const std::string& port);
    int ReadReplyLine();
    // The code of the reply line read by `deadline`: -1 when no whole line came (nothing, or a
    // line cut by the deadline, a closed connection or the length bound); 0 when the line does
    // not begin with a valid code (three digits, the first 1 to 5, then a blank, '-' or its end).
    int ReadReplyLine(std::uint64_t deadlineMs); // on the process clock (qor::os)
    int GetReply();
    int OpenDataPort();
    int AcceptData();
    const char* LastLine() const { return m_lastLine.c_str(); }

private:
    bool Send(const std::string& command);
    // A name that goes into a command: no carriage return or line feed.
    static bool SafeName(const std::string& name);
    void CloseData();

    char m_line[1025] = {};
    std::string m_lastLine;
    std::atomic<int> m_control{-1};
    std::atomic<int> m_data{-1};
    std::atomic<int> m_listen{-1};
    int m_transferType = 1;
    int m_waitMs = kWaitMs;
    bool m_connected = false;
    std::atomic<bool> m_cancelled{false};
    mutable std::mutex m_transcriptLock;
    std::string m_transcript;
};
