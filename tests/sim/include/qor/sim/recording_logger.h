// A logger (IZQLogger) that records every line it is given: the format, the function and the
// values as text (missing values left out). Library QorSimLogger.
#pragma once

#include <zq/zqsystemlib.h>

#include <string>
#include <vector>

#include "qor/sim/test_objects.h"

namespace qor::sim {

// One line the recording logger received.
struct LogLine {
    std::string format, function;
    std::vector<std::string> values;
};

class RecordingLogger : public TestObject<IZQLogger, false> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return QueryAs(riid, IZQLogger::uuid, ppv); }
    HRESULT Log(logLevel, BSTR format, BSTR function, VARIANT v1, VARIANT v2, VARIANT v3, VARIANT v4,
                VARIANT v5) override;
    HRESULT get_FileName(BSTR* p) override { return *p = SysAllocString(u""), S_OK; }
    HRESULT put_FileName(BSTR) override { return S_OK; }
    HRESULT get_FilePath(BSTR* p) override { return *p = SysAllocString(u""), S_OK; }
    HRESULT put_FilePath(BSTR) override { return S_OK; }
    HRESULT get_LoggingLevel(logLevel* p) override { return *p = static_cast<logLevel>(3), S_OK; }
    HRESULT put_LoggingLevel(logLevel) override { return S_OK; }
    HRESULT get_MaxBackupFiles(int* p) override { return *p = 0, S_OK; }
    HRESULT put_MaxBackupFiles(int) override { return S_OK; }
    HRESULT get_MaxFileSizeKB(int* p) override { return *p = 0, S_OK; }
    HRESULT put_MaxFileSizeKB(int) override { return S_OK; }
    // The lines whose format contains `text`.
    std::vector<LogLine> With(const std::string& text) const;
    std::vector<LogLine> lines;
};

} // namespace qor::sim
