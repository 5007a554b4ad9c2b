// The detector's trace: one line per call ("TraceDebug" 1) or a buffer of texts with the
// milliseconds between them and repeats folded ("TraceDebug" 2 or more).

#include <algorithm>
#include <cstdio>

#include "detector.h"
#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"

namespace qor::orvella {

namespace {
// Turns trace texts into lines of one file, either straight away or through a text buffer held in
// the module's shared state. The start time, the last text and the repeat count live there too, so
// they belong to the module and not to one detector object. Buffered text reaches the file when
// the buffer fills or FlushTrace is called.
constexpr std::size_t kBufferSize = 8192;

void WriteBuffer(ModuleState& m) {
    const std::string path = TraceFile();
    os::CreateFolders(os::ParentFolder(path));
    os::AppendOptions options;
    options.create = true;
    options.durable = false;
    os::AppendToFile(path, m.buffer, options);
    m.buffer.clear();
}

void Append(ModuleState& m, const std::string& text) {
    // The buffer is written out whenever it fills: in pieces of exactly its size.
    std::size_t at = 0;
    // Room is at least 1 on each pass, because a full buffer is written and cleared at once;
    // otherwise the loop would stall. With 8190 characters held, a text of 10 puts in 2, writes
    // 8192 and keeps 8.
    while (at < text.size()) {
        const std::size_t room = kBufferSize - m.buffer.size();
        const std::size_t n = std::min(room, text.size() - at);
        m.buffer.append(text, at, n);
        at += n;
        if (m.buffer.size() == kBufferSize) WriteBuffer(m);
    }
}
} // namespace

std::string TraceFile() {
    return os::NativePath("c:\\DebugBrenic.txt");
}

void FlushTrace() {
    ModuleState& m = Module();
    if (!m.buffer.empty()) WriteBuffer(m);
}

void OrvellaDetector::Trace(const std::string& text) {
    if (!traceDebug_) return;
    ModuleState& m = Module();
    const std::uint64_t now = os::MonotonicMilliseconds();
    if (!m.traceStarted) {
        m.traceStarted = true;
        m.traceStart = m.lastNew = now;
    }
    const std::uint64_t t = now - m.traceStart;
    if (traceDebug_ == 1) {
        const std::string path = TraceFile();
        os::CreateFolders(os::ParentFolder(path));
        os::AppendOptions options;
        options.create = true;
        options.durable = false;
        os::AppendToFile(path,
                         os::Format("%03u.%03u %s\n", static_cast<unsigned>(t / 1000),
                                    static_cast<unsigned>(t % 1000), text.c_str()),
                         options);
        return;
    }
    // An empty last text also means that nothing has been buffered yet, so empty texts are not
    // folded.
    if (text == m.lastText && !m.lastText.empty()) {
        Append(m, m.repeats == 0 ? "\t." : ".");
        ++m.repeats;
        return;
    }
    // A run of dots has no line end, so the next new text supplies it first. The number counts
    // from the last new text, not from the last repeat.
    const std::string line = Format(m.repeats ? "\r\n%u\t%s\r\n" : "%u\t%s\r\n",
                                    static_cast<unsigned>(now - m.lastNew), text.c_str());
    m.lastNew = now;
    m.lastText = text;
    m.repeats = 0;
    Append(m, line);
}

} // namespace qor::orvella
