/*
 * Runs scripts for a host: the engine parses a text, interprets it against the host's named
 * objects and turns failures into a result and a report to the site. One atomic stop flag per
 * engine ties the parts together. Interrupt sets it, the interpreter is handed it, and during Run
 * a thread-local pointer lets code called by the script read or set it without knowing the engine.
 * Once set, the flag stays until Reset. Separately, compiled scripts are stored through a byte
 * substitution and read back through its inverse.
 */
#include "interp.h"

#include <qor/os/paths.h>
#include <qor/os/text.h>

#include <array>
#include <mutex>

namespace qor::script {

namespace {

thread_local std::atomic<bool>* tCurrentStop = nullptr;

// Puts back the previous pointer, not null: when a host call starts a second Run on this thread,
// the first script's flag is current again afterwards.
struct StopScope {
    explicit StopScope(std::atomic<bool>* s) : prev(tCurrentStop) { tCurrentStop = s; }
    ~StopScope() { tCurrentStop = prev; }
    std::atomic<bool>* prev;
};

// line counts from 0. A line past the end gives an empty string, and the CR of a CRLF ending is
// dropped.
std::string LineOf(std::string_view text, int line) {
    int l = 0;
    size_t b = 0;
    while (l < line) {
        size_t e = text.find('\n', b);
        if (e == std::string_view::npos) return {};
        b = e + 1;
        ++l;
    }
    size_t e = text.find('\n', b);
    std::string_view s = text.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b);
    if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
    return std::string(s);
}

// Holds one reference to each named object; the site and the prompter are plain pointers that must
// stay valid while they are set. Each Run makes a new Interpreter, so script variables do not pass
// from one run to the next.
class VbEngine final : public Engine {
public:
    ~VbEngine() override { ReleaseObjects(); }

    void SetSite(ScriptSite* site) override { site_ = site; }
    void SetPrompter(ScriptPrompter* prompter) override { prompter_ = prompter; }
    void SetLimits(const EngineLimits& limits) override { limits_ = limits; }

    bool AddNamedObject(std::string_view name, IDispatch* object) override {
        if (name.empty() || !object) return false;
        std::string key = qor::os::AsciiToLower(name);
        // Taken before the old entry is released: when the same object is added again under its
        // name, its count must not touch zero.
        object->AddRef();
        auto [it, fresh] = objects_.emplace(key, object);
        if (!fresh) {
            it->second->Release();
            it->second = object;
        }
        return true;
    }

    RunResult Run(std::string_view text) override {
        StopScope scope(&stop_);
        // Names the objects are handed on this thread are the script's: the path rule applies.
        qor::os::ScriptThreadScope onScript;
        // A stop set before the run counts too, so after an Interrupt each Run ends here until
        // Reset.
        if (stop_.load()) return RunResult::Stopped;
        try {
            auto prog = vb::Parse(text);
            vb::Interpreter in(*prog, limits_, stop_, objects_);
            in.prompter = prompter_;
            in.RunGlobal();
            return RunResult::Completed;
        } catch (const vb::StopSignal&) {
            return RunResult::Stopped;
        } catch (const vb::VbError& e) {
            if (stop_.load()) return RunResult::Stopped; // a host call given up because of the stop
            Report(e, text);
        } catch (const std::bad_alloc&) {
            Report(vb::VbError{7, vb::ErrorText(7), {}, 0, 0}, text);
        } catch (...) {
            Report(vb::VbError{int32_t(0x80004005), "Unspecified error", {}, 0, 0}, text);
        }
        return RunResult::Failed;
    }

    void Interrupt() override { stop_.store(true); }
    bool Interrupted() const override { return stop_.load(); }

    // Drops the named objects along with the flag; the host has to add them again before the next
    // run.
    void Reset() override {
        ReleaseObjects();
        stop_.store(false);
    }

private:
    void ReleaseObjects() {
        for (auto& [name, obj] : objects_)
            obj->Release();
        objects_.clear();
    }

    // A negative line means no position and becomes 0. Codes outside 0..65535 keep their low 16
    // bits: 0x80004005 is reported as 16389.
    void Report(const vb::VbError& e, std::string_view text) {
        if (!site_) return;
        ScriptError se;
        se.source = e.source.empty() ? "VBScript runtime error" : e.source;
        se.description = e.description;
        se.line = e.line < 0 ? 0 : e.line;
        se.column = e.column;
        se.code = (e.code >= 0 && e.code <= 0xFFFF) ? e.code : (e.code & 0xFFFF);
        se.sourceLine = LineOf(text, se.line);
        try {
            site_->OnScriptError(se);
        } catch (...) {
            // the site's own failure does not end the host
        }
    }

    ScriptSite* site_ = nullptr;
    ScriptPrompter* prompter_ = nullptr;
    EngineLimits limits_;
    std::atomic<bool> stop_{false};
    std::unordered_map<std::string, IDispatch*> objects_;
};

// The substitution of compiled scripts: b -> (b * 167 + 89) mod 256 (167 is odd, so every
// byte value has exactly one image).
const std::array<unsigned char, 256>& EncodeTable() {
    static const std::array<unsigned char, 256> t = [] {
        std::array<unsigned char, 256> a{};
        for (int b = 0; b < 256; ++b)
            a[size_t(b)] = static_cast<unsigned char>((b * 167 + 89) & 0xFF);
        return a;
    }();
    return t;
}
const std::array<unsigned char, 256>& DecodeTable() {
    static const std::array<unsigned char, 256> t = [] {
        std::array<unsigned char, 256> a{};
        const auto& e = EncodeTable();
        for (int b = 0; b < 256; ++b)
            a[e[size_t(b)]] = static_cast<unsigned char>(b);
        return a;
    }();
    return t;
}

} // namespace

std::unique_ptr<Engine> Engine::Create(std::string_view language) {
    if (language != "VBScript") return nullptr;
    return std::make_unique<VbEngine>();
}

// Lines count from 0 in ScriptError and from 1 in the message; the column is printed as it stands.
std::string FormatErrorMessage(const ScriptError& e) {
    return e.source + "\nError: " + e.description + "\nIn line " + std::to_string(e.line + 1) +
           " At column " + std::to_string(e.column) + " Error Code:" + std::to_string(e.code) +
           "\nSource line: " + e.sourceLine;
}

bool StopRequested() {
    // Relaxed order is enough, since the flag announces no other data.
    return tCurrentStop && tCurrentStop->load(std::memory_order_relaxed);
}

// Does nothing when no script runs on this thread.
void RequestStop() {
    if (tCurrentStop) tCurrentStop->store(true);
}

std::string EncodeCompiled(std::string_view plain) {
    std::string out(plain);
    const auto& t = EncodeTable();
    for (char& c : out)
        c = static_cast<char>(t[static_cast<unsigned char>(c)]);
    return out;
}

std::string DecodeCompiled(std::string_view stored) {
    std::string out(stored);
    const auto& t = DecodeTable();
    for (char& c : out)
        c = static_cast<char>(t[static_cast<unsigned char>(c)]);
    return out;
}

} // namespace qor::script

extern "C" bool qor_script_stop_requested() {
    return qor::script::StopRequested();
}

extern "C" void qor_script_request_stop() {
    qor::script::RequestStop();
}
