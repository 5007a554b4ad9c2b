/*
 * Filters, formats and delivers log messages, to the console at once and to files through a worker
 * thread. Initialize reads the settings from the registry, builds the file names and starts the
 * worker. Log builds a line under lock_, queues it and wakes the worker once enough lines wait;
 * the worker rotates the files if needed and appends the batch. Uninitialize stops the worker
 * after a last write. The COM class at the end owns one such engine and forwards its calls to it.
 */
#include "logger.h"

#include "log_format.h"

#include <qor/com/errorinfo.h>
#include <qor/io/error.h>

#include <qor/os/clock.h>
#include <qor/os/error.h>
#include <qor/os/file.h>
#include <qor/os/paths.h>
#include <qor/os/registry.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace reg = qor::os::reg;
using qor::com::Utf16ToUtf8;
using qor::com::Utf8ToUtf16;

namespace {

std::tm systemLocalTime() {
    return qor::os::LocalTimeNow();
}

// Renames without ever replacing an existing file.
bool renameNoReplace(const std::string& from, const std::string& to) {
    if (::access(from.c_str(), F_OK) != 0) return false;
    // A hard link followed by removing the old name is used because a plain rename would overwrite
    // an existing target.
    if (::link(from.c_str(), to.c_str()) != 0) return false; // fails when `to` exists
    qor::os::RemoveFile(from);
    return true;
}

std::vector<std::u16string> splitAtBackslash(std::u16string_view s) {
    std::vector<std::u16string> out;
    std::u16string cur;
    for (char16_t c : s) {
        if (c == u'\\') {
            // Empty parts are dropped, so doubled or trailing backslashes do no harm:
            // "logs\\scan\" gives "logs" and "scan".
            if (!cur.empty()) out.push_back(std::move(cur));
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

} // namespace

CZQLoggerObject::CZQLoggerObject()
    : timeSource_(systemLocalTime), console_([](const std::string& line) {
          std::string out = "\n" + line;
          // Written by length and not as a format, so a percent sign in a message is printed as it
          // is.
          std::fwrite(out.data(), 1, out.size(), stdout);
          std::fflush(stdout);
      }) {}

CZQLoggerObject::~CZQLoggerObject() {
    // A std::thread that is still joinable when destroyed ends the process. A second call after
    // FinalRelease finds no thread to join and just clears the flags again.
    Uninitialize();
}

// Works from errno, so it has to run before another call changes it. Code that holds an
// error_code, such as WriteLog, stores its value in errno first.
HRESULT CZQLoggerObject::SetError() {
    // The text is the system's; the result carries the Win32 code of the same meaning, which
    // is how callers read it (EACCES is "Access is denied.", not Win32 code 13).
    const int code = errno;
    lastError_ = qor::os::SystemErrorText(uint32_t(code));
    return HRESULT_FROM_WIN32(qor::io::Win32FromErrno(code));
}

HRESULT CZQLoggerObject::Load() {
    // Without the key the built-in defaults apply, and that is not an error.
    if (!reg::KeyExists(reg::Hive::LocalMachine, kRegistryKey)) return S_OK;
    auto raw = [&](const char* name, std::array<uint8_t, 260>* buf) {
        auto v = reg::GetValue(reg::Hive::LocalMachine, kRegistryKey, name);
        if (!v || v->data.size() > buf->size()) return false; // missing or too long: the default stays
        // The buffer is shared by the reads below. Clearing it removes the previous value and
        // makes a short one read as if padded with zeros.
        buf->fill(0);
        std::memcpy(buf->data(), v->data.data(), v->data.size());
        return true;
    };
    std::array<uint8_t, 260> buf{};
    auto dword = [&](const char* name, auto apply) {
        if (raw(name, &buf)) {
            // The bytes are stored lowest first: 10 27 00 00 (hex) gives 0x2710, which is 10000.
            uint32_t d =
                uint32_t(buf[0]) | uint32_t(buf[1]) << 8 | uint32_t(buf[2]) << 16 | uint32_t(buf[3]) << 24;
            apply(d);
        }
    };
    auto text = [&](const char* name, std::u16string* field) {
        // Up to the first zero or the end of the buffer: a text that fills it has no zero.
        if (raw(name, &buf)) {
            const char* text = reinterpret_cast<const char*>(buf.data());
            *field = Utf8ToUtf16(std::string_view(text, strnlen(text, buf.size())));
        }
    };
    dword("dwMaxFileSizeKB", [&](uint32_t d) { maxFileSizeKB_ = int32_t(d); });
    // A stored 0xFFFFFFFF becomes -1 here, which MakeNewFileNames treats as no backups.
    dword("dwMaxBackupFiles", [&](uint32_t d) { maxBackupFiles_ = int32_t(d); });
    dword("dwLoggingLevel", [&](uint32_t d) { level_ = int32_t(d); });
    text("szFileName", &fileName_);
    text("szFilePath", &filePath_);
    // Only the lowest byte counts, so a stored 0x100 means off.
    dword("dwLogToConsole", [&](uint32_t d) { toConsole_ = (d & 0xFF) != 0; });
    dword("dwLogToFile", [&](uint32_t d) { toFile_ = (d & 0xFF) != 0; });
    return S_OK;
}

HRESULT CZQLoggerObject::MakeNewFileNames() {
    std::u16string folder;
    for (const auto& t : splitAtBackslash(filePath_))
        folder += t + u"\\";
    std::u16string base = fileName_, ext = extension_;
    // A backslash, not a dot, separates base and extension in fileName_: "scan\txt" gives
    // scan_0.txt. Without a backslash the whole name is the base and extension_ is used.
    auto parts = splitAtBackslash(fileName_);
    if (!parts.empty()) base = parts[0];
    if (parts.size() > 1) ext = parts[1];
    fileNames_.clear();
    // Negative counts become 0 and large ones 1000. Name 0 is the file being written and the
    // higher numbers are backups, so 3 backups need the four names 0 to 3.
    int backups = maxBackupFiles_ < 0 ? 0 : std::min(maxBackupFiles_, 1000);
    for (int i = 0; i <= backups; ++i)
        fileNames_.push_back(qor::os::NativePath(
            Utf16ToUtf8(folder + base + u"_" + Utf8ToUtf16(std::to_string(i)) + u"." + ext)));
    qor::os::AppendOptions made;
    made.create = true;
    made.durable = false;
    // Appending nothing with create set tests whether the file can be written before any message
    // depends on it.
    if (const std::error_code ec = qor::os::AppendToFile(fileNames_[0], {}, made)) {
        errno = ec.value(); // what SetError reports
        HRESULT hr = SetError();
        qor::com::ComponentMessageBox("Path for log file doesn't exist.\nLogging turned of.", "",
                                      qor::com::MB_OK | qor::com::MB_ICONINFORMATION);
        toFile_ = false;
        // File output is off from here; the logger itself still starts (console output and the
        // interface keep working), so one missing folder does not break every later creation.
        (void)hr;
        return S_OK;
    }
    return S_OK;
}

HRESULT CZQLoggerObject::Initialize() {
    HRESULT hr = Load();
    if (FAILED(hr)) return hr;
    // With both outputs off there are no file names and no thread, and Log returns at its first
    // test.
    if (!toConsole_ && !toFile_) return S_OK;
    // The console is the process's standard output, always there.
    if (toFile_) {
        hr = MakeNewFileNames();
        if (FAILED(hr)) return hr;
    }
    // Tested again because MakeNewFileNames clears toFile_ when the file cannot be opened.
    if (toFile_) {
        try {
            stop_ = false;
            // The worker reads fileNames_ without a lock, so the names must be complete before it
            // starts and stay unchanged while it runs.
            worker_ = std::thread(&CZQLoggerObject::WorkerThreadProc1, this);
        } catch (const std::system_error& e) {
            lastError_ = e.what();
            toFile_ = false;
            return HRESULT_FROM_WIN32(qor::io::Win32FromErrno(e.code().value()));
        }
    }
    return S_OK;
}

HRESULT CZQLoggerObject::Uninitialize() {
    if (worker_.joinable()) {
        {
            std::lock_guard<std::mutex> l(lock_);
            // Set under the lock, since otherwise the worker could find the flag false, miss the
            // notification and then wait without end.
            stop_ = true;
        }
        wake_.notify_all();
        worker_.join(); // the worker writes what is still queued before it ends
    }
    // Cleared after the join: WriteLog returns at once when toFile_ is false, so clearing it
    // earlier would lose the queued lines.
    toConsole_ = false;
    toFile_ = false;
    return S_OK;
}

HRESULT CZQLoggerObject::Log(LONG level, std::string_view format, std::string_view functionName,
                             const VARIANT* vt1, const VARIANT* vt2, const VARIANT* vt3, const VARIANT* vt4,
                             const VARIANT* vt5) {
    if (!toConsole_ && !toFile_) return S_OK;
    // Read once, so the threshold tested and the one printed in the line agree even if it is
    // changed meanwhile.
    LONG threshold = level_.load();
    // Larger numbers mean less important: with a threshold of 2, a message of level 3 is dropped.
    if (level > threshold) return S_OK;
    // Held from here on because the counter, currentLine_ and the queue are shared, and so that
    // lines are queued in the order of their numbers.
    std::unique_lock<std::mutex> l(lock_);
    // Time stamp: "%i%s %i/%i/%i %i:%i:%i ", then the threshold in force and a blank.
    ++counter_;
    std::tm t = timeSource_();
    char stamp[96];
    // tm_mon counts from 0 and tm_year from 1900. Nothing is padded: five past two in the
    // afternoon prints as 14:5:0.
    std::snprintf(stamp, sizeof stamp, "%i%s %i/%i/%i %i:%i:%i ", counter_, "_", t.tm_mon + 1, t.tm_mday,
                  t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    currentLine_ = stamp;
    currentLine_ += std::to_string(threshold) + " ";
    // The arguments: the elements of an array in vt1, or vt1 to vt5.
    std::vector<const VARIANT*> args;
    // Declared outside the branch because args keeps pointers into it until the message is
    // formatted.
    std::vector<VARIANT> elements;
    CComVariant empty;
    const VARIANT* first = vt1 ? vt1 : &empty;
    if (first->vt == (VT_BYREF | VT_VARIANT) && first->pvarVal) first = first->pvarVal;
    bool formatted = true;
    if (first->vt & VT_ARRAY) {
        SAFEARRAY* psa =
            (first->vt & VT_BYREF) ? (first->pparray ? *first->pparray : nullptr) : first->parray;
        VARTYPE et = VT_EMPTY;
        void* data = nullptr;
        if (psa && SUCCEEDED(SafeArrayGetVartype(psa, &et)) && SafeArrayGetDim(psa) == 1 &&
            SUCCEEDED(SafeArrayAccessData(psa, &data))) {
            size_t n = qor::com::ElementCount(psa);
            elements.resize(n);
            for (size_t i = 0; i < n; ++i) {
                VariantInit(&elements[i]);
                if (et == VT_VARIANT) {
                    elements[i] = static_cast<VARIANT*>(data)[i]; // borrowed
                } else {
                    elements[i].vt = et;
                    // The members of the VARIANT's union start at the same address, so the raw
                    // bytes can go there: 2 per element for a VT_I2 array, 8 for VT_R8.
                    std::memcpy(&elements[i].llVal, static_cast<uint8_t*>(data) + i * psa->cbElements,
                                psa->cbElements);
                }
            }
            SafeArrayUnaccessData(psa);
            // Addresses are taken once the vector has its final size, as a later growth would move
            // the elements.
            for (auto& e : elements)
                args.push_back(&e);
        } else {
            formatted = false; // the array cannot be read: nothing is appended
        }
    } else {
        // A null pointer becomes an empty value, so there are five entries in any case. A format
        // can thus hold six conversions, the first of which takes the function name.
        for (const VARIANT* v : {vt1, vt2, vt3, vt4, vt5})
            args.push_back(v ? v : &empty);
    }
    // The status is not used: if an argument is missing, the part formatted so far is still
    // written.
    if (formatted) zq::log::FormatMessage(currentLine_, format, functionName, args);
    // Called with lock_ held, so the console function must not log itself; the mutex is not
    // recursive and the thread would block.
    if (toConsole_ && console_) console_(currentLine_);
    if (toFile_) {
        // When the file cannot be written the lines stay queued, so the limit keeps memory bounded
        // by giving up the oldest line.
        if (queue_.size() >= kQueueLimit) {
            queue_.pop_front();
            ++dropped_;
        }
        queue_.push_back(currentLine_);
        // The worker is woken from the fifth queued line on. Up to four lines can therefore wait
        // in memory until more arrive or Uninitialize runs.
        if (queue_.size() > 4) {
            signalled_ = true;
            l.unlock();
            wake_.notify_one();
        }
    }
    return S_OK;
}

void CZQLoggerObject::WorkerThreadProc1() {
    std::unique_lock<std::mutex> l(lock_);
    for (;;) {
        wake_.wait(l, [this] { return signalled_ || stop_; });
        // Copied before writing: a stop that arrives during WriteLog leads to one more pass, which
        // writes the lines queued in between.
        bool stopping = stop_;
        // Cleared before the write, so that a signal raised during it is kept and starts another
        // pass.
        signalled_ = false;
        writing_ = true;
        // WriteLog takes the lock itself, and callers of Log should not wait for the disk.
        l.unlock();
        WriteLog();
        l.lock();
        writing_ = false;
        idle_.notify_all();
        if (stopping) return;
    }
}

// Returns false on a timeout. Idle does not mean an empty queue: lines too few to wake the worker,
// or left by a failed write, may remain.
bool CZQLoggerObject::WaitIdle(int timeoutMs) {
    std::unique_lock<std::mutex> l(lock_);
    return idle_.wait_for(l, std::chrono::milliseconds(timeoutMs),
                          [this] { return !signalled_ && !writing_; });
}

bool CZQLoggerObject::CheckFileSize() {
    struct stat st {};
    if (::stat(fileNames_[0].c_str(), &st) != 0) {
        // There is no file yet and so nothing to rotate; the append will create it.
        if (errno == ENOENT) return false;
        SetError();
        RotateFiles(); // an unreadable size counts as reaching the limit
        return true;
    }
    // A KB is 1000 bytes here, so 2 means 2000. A setting of -1 wraps to a huge number that no
    // file reaches, and 0 rotates an existing file before each batch.
    uint64_t limit = uint64_t(int64_t(maxFileSizeKB_.load())) * 1000u;
    if (uint64_t(uint32_t(st.st_size)) >= limit) {
        RotateFiles();
        return true;
    }
    return false;
}

void CZQLoggerObject::RotateFiles() {
    int maxBackups = int(fileNames_.size()) - 1;
    ++backupCount_;
    // With 3 backups the fourth rotation raises the count to 4, so the oldest file is deleted and
    // the count returns to 3. With no backups this deletes file 0 itself, and the loop below does
    // nothing.
    if (backupCount_ > maxBackups) {
        if (qor::os::RemoveFile(fileNames_[size_t(maxBackups)])) SetError();
        --backupCount_;
    }
    // Goes from the highest number down, so each move frees the name the next one needs: 2 to 3, 1
    // to 2, 0 to 1. In the other order renameNoReplace would refuse, as the target still exists.
    for (int i = maxBackups; i >= 1; --i)
        renameNoReplace(fileNames_[size_t(i - 1)], fileNames_[size_t(i)]);
}

void CZQLoggerObject::WriteLog() {
    if (!toFile_ || fileNames_.empty()) return;
    {
        // Nothing to write (a stop with an empty queue): no rotation and no new empty file.
        std::lock_guard<std::mutex> l(lock_);
        if (queue_.empty()) return;
    }
    // The size is checked before the write and not after it, so a file can pass the limit by the
    // length of one batch.
    CheckFileSize();
    std::string lines;
    size_t n = 0;
    {
        std::lock_guard<std::mutex> l(lock_);
        // Log can add lines behind these while the file is written without the lock, so the queue
        // cannot simply be cleared afterwards.
        n = queue_.size();
        for (const std::string& line : queue_)
            lines.append(line).append("\r\n");
    }
    // Appended whole or not at all: a failed write (full disk, a link or a pipe at the name)
    // leaves the lines queued for the next batch.
    qor::os::AppendOptions options;
    options.create = true;
    options.durable = false;
    if (const std::error_code ec = qor::os::AppendToFile(fileNames_[0], lines, options)) {
        errno = ec.value(); // what SetError reports
        SetError();
        return;
    }
    std::lock_guard<std::mutex> l(lock_);
    for (size_t i = 0; i < n && !queue_.empty(); ++i)
        queue_.pop_front();
}

// This is the name as configured, without the number that MakeNewFileNames adds.
std::u16string CZQLoggerObject::FileName() const {
    return fileName_;
}
std::u16string CZQLoggerObject::FilePath() const {
    return filePath_;
}

// ---- COM class -------------------------------------------------------------------------------
HRESULT CZQLoggerInterface::FinalConstruct() {
    points_ = new (std::nothrow) qor::com::ConnectionPointContainer(GetControllingUnknown(), {});
    // An engine that is already in place is kept; FinalRelease deletes it in either case.
    if (!engine_) {
        engine_ = new (std::nothrow) CZQLoggerObject();
        if (!engine_ || !points_)
            return qor::com::ReportError(CLSID_ZQLoggerInterface, "CZQLoggerInterface::FinalConstruct",
                                         CLSID_ZQLoggerInterface, E_OUTOFMEMORY);
    }
    // A log file that cannot be opened does not fail here, since file output is just turned off. A
    // worker thread that cannot be started does, and then the object is not created.
    HRESULT hr = engine_->Initialize();
    if (FAILED(hr))
        return qor::com::ReportError(CLSID_ZQLoggerInterface,
                                     "CZQLoggerInterface::FinalConstruct " + engine_->GetErrorText(),
                                     CLSID_ZQLoggerInterface, hr);
    return S_OK;
}

void CZQLoggerInterface::FinalRelease() {
    // Lets the worker write its last lines and end before the engine it uses is deleted.
    if (engine_) engine_->Uninitialize();
    delete engine_;
    engine_ = nullptr;
    delete points_;
    points_ = nullptr;
}

HRESULT CZQLoggerInterface::fail(const char* member, HRESULT hr) {
    return qor::com::GuardedCall("CZQLoggerInterface::fail", IID_IZQLogger, [&]() -> HRESULT {
        return qor::com::ReportError(CLSID_ZQLoggerInterface, std::string("CZQLoggerInterface::") + member,
                                     CLSID_ZQLoggerInterface, hr);
    });
}

HRESULT CZQLoggerInterface::Log(logLevel level, BSTR formatString, BSTR functionName, VARIANT vt1,
                                VARIANT vt2, VARIANT vt3, VARIANT vt4, VARIANT vt5) {
    return qor::com::GuardedCall("CZQLoggerInterface::Log", IID_IZQLogger, [&]() -> HRESULT {
        // The pointers are good for this call only. That is enough, because the engine queues
        // finished text and keeps no reference to the arguments.
        HRESULT hr = engine_->Log(level, qor::com::BstrToUtf8(formatString),
                                  qor::com::BstrToUtf8(functionName), &vt1, &vt2, &vt3, &vt4, &vt5);
        return FAILED(hr) ? fail("Log", hr) : S_OK;
    });
}
// Both answers are success codes, so callers must compare with S_OK; SUCCEEDED is true for S_FALSE
// as well.
HRESULT CZQLoggerInterface::Writes(logLevel level) {
    return engine_ && engine_->Writes(level) ? S_OK : S_FALSE;
}
HRESULT CZQLoggerInterface::get_FileName(BSTR* pVal) {
    return qor::com::GuardedCall("CZQLoggerInterface::get_FileName", IID_IZQLogger, [&]() -> HRESULT {
        if (!pVal) return E_POINTER;
        *pVal = qor::com::AllocBstr(std::u16string_view(engine_->FileName()));
        return S_OK;
    });
}
// The value is accepted but not used: the file names are fixed when Initialize builds them.
HRESULT CZQLoggerInterface::put_FileName(BSTR) {
    return qor::com::GuardedCall("CZQLoggerInterface::put_FileName", IID_IZQLogger,
                                 [&]() -> HRESULT { return S_OK; });
}
HRESULT CZQLoggerInterface::get_FilePath(BSTR* pVal) {
    return qor::com::GuardedCall("CZQLoggerInterface::get_FilePath", IID_IZQLogger, [&]() -> HRESULT {
        if (!pVal) return E_POINTER;
        *pVal = qor::com::AllocBstr(std::u16string_view(engine_->FilePath()));
        return S_OK;
    });
}
HRESULT CZQLoggerInterface::put_FilePath(BSTR) {
    return qor::com::GuardedCall("CZQLoggerInterface::put_FilePath", IID_IZQLogger,
                                 [&]() -> HRESULT { return S_OK; });
}
HRESULT CZQLoggerInterface::get_LoggingLevel(logLevel* pVal) {
    return qor::com::GuardedCall("CZQLoggerInterface::get_LoggingLevel", IID_IZQLogger, [&]() -> HRESULT {
        if (!pVal) return E_POINTER;
        *pVal = logLevel(engine_->LoggingLevel());
        return S_OK;
    });
}
HRESULT CZQLoggerInterface::put_LoggingLevel(logLevel newVal) {
    return qor::com::GuardedCall("CZQLoggerInterface::put_LoggingLevel", IID_IZQLogger, [&]() -> HRESULT {
        // Log reads the threshold on each call, so no restart is needed.
        engine_->SetLoggingLevel(newVal);
        return S_OK;
    });
}
HRESULT CZQLoggerInterface::get_MaxBackupFiles(int* pVal) {
    return qor::com::GuardedCall("CZQLoggerInterface::get_MaxBackupFiles", IID_IZQLogger, [&]() -> HRESULT {
        if (!pVal) return E_POINTER;
        *pVal = engine_->MaxBackupFiles();
        return S_OK;
    });
}
HRESULT CZQLoggerInterface::put_MaxBackupFiles(int) {
    return qor::com::GuardedCall("CZQLoggerInterface::put_MaxBackupFiles", IID_IZQLogger,
                                 [&]() -> HRESULT { return S_OK; });
}
HRESULT CZQLoggerInterface::get_MaxFileSizeKB(int* pVal) {
    return qor::com::GuardedCall("CZQLoggerInterface::get_MaxFileSizeKB", IID_IZQLogger, [&]() -> HRESULT {
        if (!pVal) return E_POINTER;
        *pVal = engine_->MaxFileSizeKB();
        return S_OK;
    });
}
HRESULT CZQLoggerInterface::put_MaxFileSizeKB(int newVal) {
    return qor::com::GuardedCall("CZQLoggerInterface::put_MaxFileSizeKB", IID_IZQLogger, [&]() -> HRESULT {
        // The worker reads the limit before each batch, so a new one applies from the next write
        // to the file.
        engine_->SetMaxFileSizeKB(newVal);
        return S_OK;
    });
}
HRESULT CZQLoggerInterface::EnumConnectionPoints(IEnumConnectionPoints** out) {
    return qor::com::GuardedCall("CZQLoggerInterface::EnumConnectionPoints", IID_IZQLogger, [&]() -> HRESULT {
        if (!points_) return E_OUTOFMEMORY;
        return points_->EnumConnectionPoints(out);
    });
}
// The container is created with an empty list of event interfaces, so the answer is the same for
// every IID. The out pointer is still cleared, as COM expects on failure.
HRESULT CZQLoggerInterface::FindConnectionPoint(REFIID, IConnectionPoint** out) {
    return qor::com::GuardedCall("CZQLoggerInterface::FindConnectionPoint", IID_IZQLogger, [&]() -> HRESULT {
        if (!out) return E_POINTER;
        *out = nullptr;
        return CONNECT_E_NOCONNECTION;
    });
}
