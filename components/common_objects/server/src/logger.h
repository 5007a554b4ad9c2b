// ZQLoggerInterface: the one logger of the process, and its engine CZQLoggerObject, which formats
// levelled, time-stamped lines on the caller's thread, echoes them to the console and writes them
// to rotating log files from a worker thread.
#pragma once

#include <zq/log_switch.h>
#include <zq/zqcommonobjects_ids.h>
#include <zq/zqsystemlib.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CZQLoggerObject {
public:
    // The registry key of the settings (under HKEY_LOCAL_MACHINE).
    static constexpr const char* kRegistryKey = "SOFTWARE\\Vantrel\\Components\\Logger";
    // Lines kept while they cannot be written; older ones are dropped (and counted) beyond it.
    static constexpr size_t kQueueLimit = 10000;

    CZQLoggerObject();
    virtual ~CZQLoggerObject();
    CZQLoggerObject(const CZQLoggerObject&) = delete;
    CZQLoggerObject& operator=(const CZQLoggerObject&) = delete;

    HRESULT Initialize();
    HRESULT Uninitialize();
    HRESULT Log(LONG level, std::string_view format, std::string_view functionName, const VARIANT* vt1,
                const VARIANT* vt2, const VARIANT* vt3, const VARIANT* vt4, const VARIANT* vt5);

    std::u16string FileName() const;
    std::u16string FilePath() const;
    LONG LoggingLevel() const { return level_.load(); }
    // Whether Log would write a line of `level` now.
    bool Writes(LONG level) const { return (toConsole_.load() || toFile_.load()) && level <= level_.load(); }
    void SetLoggingLevel(LONG level) { level_.store(level); }
    int MaxBackupFiles() const { return maxBackupFiles_; }
    int MaxFileSizeKB() const { return maxFileSizeKB_.load(); }
    void SetMaxFileSizeKB(int kb) { maxFileSizeKB_.store(kb); }
    const std::string& GetErrorText() const { return lastError_; }

    // For tests and tools.
    bool LogToConsole() const { return toConsole_.load(); }
    bool LogToFile() const { return toFile_.load(); }
    const std::vector<std::string>& FileNames() const { return fileNames_; } // native paths
    int BackupCount() const { return backupCount_; }
    size_t DroppedLines() const { return dropped_.load(); }
    // Waits (bounded, in real time) until the worker has written everything it was woken for.
    bool WaitIdle(int timeoutMs = 10000);
    // The local time used for time stamps (the system's by default).
    void SetTimeSource(std::function<std::tm()> source) { timeSource_ = std::move(source); }
    // Where console lines go (stdout by default).
    void SetConsoleSink(std::function<void(const std::string&)> sink) { console_ = std::move(sink); }

private:
    HRESULT Load();
    HRESULT MakeNewFileNames();
    void WorkerThreadProc1();
    void WriteLog();
    bool CheckFileSize();
    void RotateFiles();
    HRESULT SetError();

    std::mutex lock_; // the process-wide lock of the engine: queue, current line, counter
    std::condition_variable wake_;
    std::condition_variable idle_;
    bool signalled_ = false;
    bool writing_ = false;
    bool stop_ = false;
    std::thread worker_;

    int32_t counter_ = 0;
    std::deque<std::string> queue_;
    std::string lastError_;
    int maxBackupFiles_ = 5;
    std::atomic<int> maxFileSizeKB_{100};
    std::u16string fileName_ = u"ZQApp";
    std::u16string filePath_;
    std::u16string extension_ = u"log";
    std::atomic<LONG> level_{4};
    std::atomic<bool> toConsole_{false};
    std::atomic<bool> toFile_{false};
    std::string currentLine_;
    std::vector<std::string> fileNames_;
    int backupCount_ = 0;
    std::atomic<size_t> dropped_{0};
    std::function<std::tm()> timeSource_;
    std::function<void(const std::string&)> console_;
};

class CZQLoggerInterface : public CComObjectRoot,
                           public IDispatchImpl<CZQLoggerInterface, IZQLogger>,
                           public ISupportErrorInfoImpl<CZQLoggerInterface>,
                           public IConnectionPointContainer,
                           public IZQLogSwitch {
public:
    static constexpr bool kAggregatable = false;
    BEGIN_COM_MAP(CZQLoggerInterface)
    COM_INTERFACE_ENTRY(IZQLogger)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    COM_INTERFACE_ENTRY(IZQLogSwitch)
    END_COM_MAP()
    static constexpr const IID* kErrorInfoIids[] = {&IID_IZQLogger};

    HRESULT FinalConstruct();
    void FinalRelease();
    CZQLoggerObject* Engine() const { return engine_; }

    HRESULT Log(logLevel level, BSTR formatString, BSTR functionName, VARIANT vt1, VARIANT vt2, VARIANT vt3,
                VARIANT vt4, VARIANT vt5) override;
    HRESULT get_FileName(BSTR* pVal) override;
    HRESULT put_FileName(BSTR newVal) override;
    HRESULT get_FilePath(BSTR* pVal) override;
    HRESULT put_FilePath(BSTR newVal) override;
    HRESULT get_LoggingLevel(logLevel* pVal) override;
    HRESULT put_LoggingLevel(logLevel newVal) override;
    HRESULT get_MaxBackupFiles(int* pVal) override;
    HRESULT put_MaxBackupFiles(int newVal) override;
    HRESULT get_MaxFileSizeKB(int* pVal) override;
    HRESULT put_MaxFileSizeKB(int newVal) override;
    HRESULT Writes(logLevel level) override;

    // A container without connection points.
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) override;
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override;

private:
    HRESULT fail(const char* member, HRESULT hr);
    CZQLoggerObject* engine_ = nullptr;
    qor::com::ConnectionPointContainer* points_ = nullptr;
};
