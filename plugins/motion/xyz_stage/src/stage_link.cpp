#include "stage_link.h"

#include <cstdio>
#include <cstring>

#include "qor/os/clock.h"
#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "reply.h"

namespace qor::motion {
namespace {

// Link flags: quiet, reopen, and drop what came before a question (the link's own flag values).
constexpr std::uint32_t kLinkQuiet = 1, kLinkReopen = 4, kLinkDropReceived = 16;

} // namespace

void StageLink::Trace(char prefix, std::string_view text) {
    if (!s_.debug_) return;
    const std::uint64_t now = os::CurrentClock().Microseconds();
    const long ms = s_.lastTraceUs_ ? static_cast<long>((now - s_.lastTraceUs_) / 1000) : 0;
    s_.lastTraceUs_ = now;
    const std::string path = os::NativePath("c:\\table.txt");
    os::CreateFolders(os::ParentFolder(path));
    os::AppendOptions options;
    options.create = true;
    options.durable = false;
    os::AppendToFile(path, os::Format("%ld%c%.*s\n", ms, prefix, static_cast<int>(text.size()), text.data()),
                     options);
}

HResult StageLink::Transact(std::string_view command, Dest dest, std::string* reply, bool raw) {
    if (s_.open_ < 0 || !s_.link_) return kFail;
    const bool differ = s_.timeout_[0] != s_.timeout_[1];
    if (dest == kQuiet || dest == kQuietReopen) {
        s_.linkFlags_ = kLinkQuiet;
        if (differ && s_.linkTimeout_) {
            *s_.linkTimeout_ = static_cast<std::uint32_t>(s_.timeout_[1] * 1000);
            s_.linkFlags_ |= kLinkReopen;
        }
        if (dest == kQuietReopen) s_.linkFlags_ |= kLinkReopen;
        s_.lastQuiet_ = true;
        if (s_.linkFlags_ & kLinkReopen) Trace(':', "reopen");
    } else {
        if (s_.lastQuiet_ && differ && s_.linkTimeout_) {
            *s_.linkTimeout_ = static_cast<std::uint32_t>(s_.timeout_[0] * 1000);
            s_.linkFlags_ = kLinkReopen;
        } else {
            s_.linkFlags_ &= kLinkReopen; // a reopen still owed is kept
        }
        s_.lastQuiet_ = false;
    }
    if (!command.empty()) {
        Trace('>', command);
        std::string bytes(command);
        if (!raw) bytes.push_back('\r');
        // A question drops what came before it: an answer that arrived after its own question had
        // timed out would otherwise be read as this one's, and every later answer one behind.
        const std::uint32_t sendFlags = s_.linkFlags_ | (dest == kNoReply ? 0u : kLinkDropReceived);
        if (Failed(s_.link_->Send(reinterpret_cast<Word>(bytes.data()), static_cast<Word>(bytes.size()),
                                  static_cast<Word>(sendFlags))))
            return kFail;
        s_.linkFlags_ &= ~kLinkReopen;
    }
    if (dest == kNoReply) return kOk;
    char buffer[96] = {};
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::int32_t got = static_cast<std::int32_t>(sizeof buffer);
        std::memset(buffer, 0, sizeof buffer);
        if (Failed(s_.link_->Receive(reinterpret_cast<Word>(buffer), 0, reinterpret_cast<Word>(&got),
                                     static_cast<Word>(s_.linkFlags_)))) {
            Trace('<', "*");
            return kFail;
        }
        // The line ends at the count read (the link leaves its terminator in the buffer).
        if (got >= 0 && got < static_cast<std::int32_t>(sizeof buffer)) buffer[got] = 0;
        if (got > 0 && buffer[0]) break;
        // A line that ends with CR LF (Venus): the LF of the previous reply ends an empty line at
        // once.
        if (!emptyLineRetry_ || attempt == 1) {
            Trace('<', "*");
            return kFail;
        }
    }
    buffer[sizeof buffer - 1] = 0;
    Trace('<', buffer);
    if (reply) *reply = std::string(buffer).substr(0, 79);
    return kOk;
}

HResult StageLink::TransactNumbers(std::string_view command, double* values, int count, bool raw) {
    std::string line;
    if (Failed(Transact(command, kText, &line, raw))) return kFail;
    return ParseNumbers(line, values, count) ? kOk : kFail;
}

} // namespace qor::motion
