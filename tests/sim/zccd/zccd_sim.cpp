/*
 * Simulates two detectors on a serial line, each turning received bytes into reply text or binary
 * frames. ZCommandCcd::OnBytes stores announced binary data itself and gives other bytes to
 * `legacy_`, which has OnLine as its line callback. OnLine looks for a refusal, then a scripted
 * reply, then its built-in answers, which also keep the areas and the acquisition count that size
 * later frames. JetiDevice collects its own lines and sends a frame for those starting with R.
 * Each class guards its logs and settings with a mutex, and the accessors return copies.
 */
#include "zccd_sim.h"

#include <cstdlib>
#include <sstream>

namespace qor::sim {

namespace {

// "Z302,0,5" gives three fields with the command word at index 0. An empty line gives none, and a
// trailing comma adds no empty field.
std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string item;
    while (std::getline(ss, item, ','))
        f.push_back(item);
    return f;
}

// A missing or non-numeric field reads as 0, so callers that need at least 1 apply their own lower
// limit.
long Field(const std::vector<std::string>& f, size_t i) {
    return i < f.size() ? std::strtol(f[i].c_str(), nullptr, 10) : 0;
}

std::string Identification(ZCommandCcd::Model m, const std::string& firmware) {
    const char* name = m == ZCommandCcd::Model::kQ52   ? "CCD_Q52"
                       : m == ZCommandCcd::Model::kQ57 ? "CCD_Q57"
                                                       : "CCD_Q52IR";
    return "v" + firmware + " " + name + "\r";
}

} // namespace

ZCommandCcd::ZCommandCcd(Model model, std::string firmware, char state)
    : model_(model), legacy_(state, Identification(model, firmware)) {
    legacy_.onLine = [this](const std::string& line) { return OnLine(line); };
    // A repeatable 16-bit pattern: point 2 of frame 0 is 2 * 37 + 11 = 85, and the same point of
    // frame 1 is 1009 higher.
    pixel = [](long frame, size_t k) { return static_cast<uint32_t>((k * 37 + frame * 1009 + 11) & 0xFFFF); };
}

// The mutex is released before `legacy_` is called, because OnLine locks it again and a std::mutex
// cannot be taken twice by one thread.
std::string ZCommandCcd::OnBytes(std::string_view in) {
    std::string out;
    // These two requests have no line end and are recognised only as a whole chunk. While a binary
    // block is due, the same bytes count as its data.
    if (runAfterZ329 && (in == "T," || in == " ,")) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (binaryLeft_ == 0) {
            lines_.emplace_back(in);
            return in == " ," ? "o" : "";
        }
    }
    for (size_t i = 0; i < in.size(); ++i) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (binaryLeft_ > 0) {
                const size_t take = std::min(binaryLeft_, in.size() - i);
                binaryTarget_->append(in.substr(i, take));
                binaryLeft_ -= take;
                // One less than taken, since the loop adds one: 4 bytes taken at index 2 leave i
                // at 5, and the loop goes on at 6.
                i += take - 1;
                continue;
            }
        }
        // Fed singly because a byte may complete a command that announces binary data; the bytes
        // after it in the same chunk then belong to the block.
        out += legacy_.OnBytes(in.substr(i, 1));
    }
    return out;
}

// A word without an entry is accepted with 'o'. OnLine goes on only for that answer, so another
// character ends the command there.
std::string ZCommandCcd::Confirm(const std::string& word) {
    auto it = confirm_.find(word);
    char c = it == confirm_.end() ? 'o' : it->second;
    if (c == 'e') return "e5\r";
    return std::string(1, c);
}

// Each row carries its extra words and skipped points: 2 rows of 10 columns with `extraWords` 4
// and `rowSkip` 0 make 28 points. No areas give 0. The caller holds the mutex.
long ZCommandCcd::PointsPerAcquisition() const {
    long points = 0;
    for (const Area& a : areas_)
        points += a.Rows() * (a.Cols() + extraWords + rowSkip);
    return points;
}

// Builds the data of `count_` acquisitions in one block. Q57 sends `bytesPerPoint` bytes, highest
// first; the other models send two, lowest first, so 0x1234 goes out as 34 12.
std::string ZCommandCcd::Frame() {
    const long points = PointsPerAcquisition() * count_;
    const long bpp = model_ == Model::kQ57 ? bytesPerPoint : 2;
    std::string raw;
    raw.reserve(static_cast<size_t>(points * bpp + 1));
    for (long k = 0; k < points; ++k) {
        uint32_t v = pixel(frameNo_, static_cast<size_t>(k));
        if (model_ == Model::kQ57) {
            for (long b = bpp - 1; b >= 0; --b)
                raw.push_back(static_cast<char>((v >> (8 * b)) & 0xFF));
        } else {
            raw.push_back(static_cast<char>(v & 0xFF));
            raw.push_back(static_cast<char>((v >> 8) & 0xFF));
        }
    }
    if (model_ != Model::kQ57) raw.push_back('\0'); // the odd final byte of the transfer
    ++frameNo_;
    // The comparison prevents unsigned wrap-around when more bytes are to be dropped than exist;
    // the frame is then empty. `frames_` keeps the shortened data, as sent.
    if (shortFrameBytes > 0)
        raw.resize(raw.size() > static_cast<size_t>(shortFrameBytes) ? raw.size() - shortFrameBytes : 0);
    frames_.push_back(raw);
    return raw;
}

// Two bytes per point, lowest first, for each model. With 10 points and a count of 3 the run has
// 63 bytes with a status byte per acquisition, 61 with one at the end. The point index runs on
// across acquisitions, while the frame number changes once per run.
std::string ZCommandCcd::RunData() {
    const long points = PointsPerAcquisition();
    std::string raw;
    raw.reserve(static_cast<size_t>((points * 2 + 1) * count_));
    for (long a = 0; a < count_; ++a) {
        for (long k = 0; k < points; ++k) {
            const uint32_t v = pixel(frameNo_, static_cast<size_t>(a * points + k));
            raw.push_back(static_cast<char>(v & 0xFF));
            raw.push_back(static_cast<char>((v >> 8) & 0xFF));
        }
        if (statusPerAccumulation) raw.push_back(static_cast<char>(statusByte));
    }
    if (!statusPerAccumulation) raw.push_back(static_cast<char>(statusByte));
    ++frameNo_;
    if (shortFrameBytes > 0)
        raw.resize(raw.size() > static_cast<size_t>(shortFrameBytes) ? raw.size() - shortFrameBytes : 0);
    frames_.push_back(raw);
    return raw;
}

std::string ZCommandCcd::OnLine(const std::string& line) {
    // Called before the lock is taken, so the hook may use the accessors without a deadlock.
    if (onLineHook) onLineHook(line);
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
    auto f = Split(line);
    const std::string word = f.empty() ? "" : f[0];
    std::string confirm = Confirm(word);
    // A refused command is already logged but changes no setting and uses up no queued reply.
    if (confirm != "o") return confirm;
    // Queued replies go first, one per command; once they run out, the fixed reply or the built-in
    // answer returns. A scripted reply skips the state changes below: with one set for Z302, the
    // gain stays as it was.
    auto queued = queued_.find(word);
    if (queued != queued_.end() && !queued->second.empty()) {
        std::string r = queued->second.front();
        queued->second.erase(queued->second.begin());
        return "o" + r + "\r";
    }
    auto fixed = replies_.find(word);
    if (fixed != replies_.end()) return "o" + fixed->second + "\r";
    const bool q57 = model_ == Model::kQ57;
    if (word == "Z300") return "o0\r";
    if (word == "Z302") gain_ = Field(f, 2);
    if (word == "Z303" || word == "Z563") return "o" + std::to_string(gain_) + "\r";
    if (word == "Z310") return "o2,1024,256,4,4,2,2,3,-90,20,10,100000,1,4,26,26,260,1032,3,0\r";
    if (word == "Z312" || word == "Z521") return "o0\r";
    if (word == "Z320" || word == "Z311") shutter_ = Field(f, 2);
    // Z325 empties the list and each Z326 appends, so without Z325 the earlier areas still count
    // towards the frame size.
    if (word == "Z325") areas_.clear();
    if (word == "Z326") {
        // Fields 2 to 4 are stored one higher than sent (0 becomes 1), the others unchanged.
        Area a{Field(f, 2) + 1, Field(f, 3) + 1, Field(f, 4) + 1, Field(f, 5),
               Field(f, 6),     Field(f, 7),     Field(f, 8)};
        areas_.push_back(a);
    }
    // Must precede the general Z327 below: in this mode the answer is the size of one acquisition,
    // otherwise that of the whole frame. For 28 points and a count of 3 that is 28 against 84.
    if (word == "Z327" && runAfterZ329) return "o8192," + std::to_string(PointsPerAcquisition()) + "\r";
    if (runAfterZ329 && (word == "Z311" || word == "Z351")) count_ = 1;
    if (word == "Z344") return "o" + std::to_string(statusByte) + "\r";
    // In this mode the data follows in the same reply; otherwise Z329 only stores the count and
    // Z315 fetches the frame.
    if (word == "Z329" && runAfterZ329) {
        count_ = std::max(1L, Field(f, 2));
        return "o" + RunData();
    }
    if (word == "Z327") return "o8192," + std::to_string(PointsPerAcquisition() * count_) + "\r";
    if (word == "Z427")
        return "o8192," + std::to_string(PointsPerAcquisition()) + "," + std::to_string(bytesPerPoint) + "\r";
    if (word == "Z329") count_ = std::max(1L, Field(f, 2));
    if (word == "Z519") {
        long n = std::max(1L, Field(f, 2));
        // The reply tells the host the count granted: 80 asked with `maxStream` 50 gives 50. A
        // limit of 0 means none.
        if (maxStream > 0 && n > maxStream) n = maxStream;
        count_ = n;
        return "o" + std::to_string(n) + "\r";
    }
    if (word == "Z520") return "o" + std::to_string(count_) + "\r";
    if (word == "Z315") return "o" + Frame();
    if (word == "Z340") {
        // A negative length becomes 0 before the cast, which would otherwise make it huge. The
        // next bytes received go to the plane named by fields 2 and 3.
        binaryLeft_ = static_cast<size_t>(std::max(0L, Field(f, 4)));
        binaryTarget_ = &planes_[{Field(f, 2), Field(f, 3)}];
        // A repeated download replaces the plane instead of growing it.
        binaryTarget_->clear();
        return "o";
    }
    if (word == "Z440") {
        // The length counts items of four bytes: 256 announces 1024 bytes.
        binaryLeft_ = static_cast<size_t>(std::max(0L, Field(f, 3))) * 4;
        binaryTarget_ = &tables_[Field(f, 2)];
        binaryTarget_->clear();
        return "o";
    }
    if (word == "Z547") {
        binaryLeft_ = static_cast<size_t>(std::max(0L, Field(f, 2)));
        i2c_.clear();
        binaryTarget_ = &i2c_;
        return "o";
    }
    if (word == "Z345" || word == "Z350") return "o0\r";
    if (word == "Z352") {
        adc_ = Field(f, 2);
        return "o" + std::to_string(extraWords) + "\r";
    }
    if (word == "Z408" || word == "Z508") {
        std::ostringstream s;
        s << kelvin;
        return "o" + s.str() + "\r";
    }
    if (word == "Z515") return "o1\r";
    if (word == "Z513") return "o0,16 Bit,16 Bit ADC\r";
    if (word == "Z514" || word == "Z511" || word == "Z512") return "o-1,End Of List\r";
    if (word == "Z518") return "o" + std::to_string(adc_) + "\r";
    // The end mark comes at once, so these lists read as empty.
    if (word == "Z522" || word == "Z523" || word == "Z524" || word == "Z525" || word == "Z526" ||
        word == "Z527" || word == "Z531" || word == "Z532" || word == "Z533" || word == "Z534" ||
        word == "Z535" || word == "Z536" || word == "Z800" || word == "Z801" || word == "Z802" ||
        word == "Z803" || word == "Z516" || word == "Z517" || word == "Z600" || word == "Z601" ||
        word == "Z701" || word == "Z702")
        return "o-1,End Of List\r";
    if (word == "Z605") {
        std::string r;
        // One value per acquisition, counting from 100: a count of 3 gives "100,101,102".
        for (long k = 0; k < count_; ++k)
            r += (k ? "," : "") + std::to_string(100 + k);
        return "o" + r + "\r";
    }
    if (word == "Z804") return "o3,Board OK\r";
    if (q57 && (word == "Z539" || word == "Z541" || word == "Z543" || word == "Z545" || word == "Z603" ||
                word == "Z552" || word == "Z704" || word == "Z502"))
        return "o0\r";
    // Setting commands fall through to here, as do unknown words; both get a bare 'o' without a
    // carriage return.
    return "o";
}

std::vector<std::string> ZCommandCcd::Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

std::vector<std::string> ZCommandCcd::LinesOf(const std::string& word) const {
    std::vector<std::string> r;
    for (auto& l : Lines())
        if (l.compare(0, word.size(), word) == 0 && (l.size() == word.size() || l[word.size()] == ','))
            r.push_back(l);
    return r;
}

void ZCommandCcd::ClearLines() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

// A copy taken during a download holds only the bytes received so far.
std::map<std::pair<long, long>, std::string> ZCommandCcd::Planes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return planes_;
}

std::map<long, std::string> ZCommandCcd::Tables() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tables_;
}

std::string ZCommandCcd::I2cWritten() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return i2c_;
}

std::vector<ZCommandCcd::Area> ZCommandCcd::Areas() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return areas_;
}

long ZCommandCcd::Gain() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return gain_;
}

long ZCommandCcd::Adc() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return adc_;
}

long ZCommandCcd::Shutter() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return shutter_;
}

std::vector<std::string> ZCommandCcd::Frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

void ZCommandCcd::SetConfirm(const std::string& word, char c) {
    std::lock_guard<std::mutex> lock(mutex_);
    confirm_[word] = c;
}

// Only the body is given; OnLine adds the leading 'o' and the carriage return.
void ZCommandCcd::SetReply(const std::string& word, std::string reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_[word] = std::move(reply);
}

// Replaces whatever was still queued for the word.
void ZCommandCcd::QueueReplies(const std::string& word, std::vector<std::string> replies) {
    std::lock_guard<std::mutex> lock(mutex_);
    queued_[word] = std::move(replies);
}

// ---- JetiDevice -------------------------------------------------------------------------------

JetiDevice::JetiDevice(long pixels, long integration, std::string model)
    : pixels_(pixels), integration_(integration), model_(std::move(model)) {
    // Pixel 0 of frame 0 is 258, sent as 01 02, so swapped bytes show up.
    pixel = [](long frame, long p) { return static_cast<uint16_t>(p * 3 + frame * 500 + 258); };
}

std::string JetiDevice::OnBytes(std::string_view in) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    for (char c : in) {
        // A at the start of a line is answered at once, without waiting for a carriage return;
        // later in a line it is an ordinary character. A carriage return sent after it is logged
        // as an empty line.
        if (c == 'A' && line_.empty()) {
            lines_.push_back("A");
            // A set `pixelsLine` replaces the whole pixel line, so it must bring its own carriage
            // return.
            out += "Jeti device\rOK\r" + model_ + "\rsettings\r" +
                   (pixelsLine.empty() ? "Pixels: " + std::to_string(pixels_) + "\r" : pixelsLine) +
                   "timing\rTime: " + std::to_string(integration_) + "\r";
            continue;
        }
        if (c != '\r') {
            // An unfinished line is kept in `line_` for the next call.
            line_.push_back(c);
            continue;
        }
        std::string line = line_;
        line_.clear();
        lines_.push_back(line);
        // Only the first letter counts. The frame has two bytes per pixel, highest first; other
        // lines are logged without an answer.
        if (!line.empty() && line[0] == 'R') {
            std::string frame;
            for (long p = 0; p < pixels_; ++p) {
                uint16_t v = pixel(frameNo_, p);
                frame.push_back(static_cast<char>(v >> 8));
                frame.push_back(static_cast<char>(v & 0xFF));
            }
            ++frameNo_;
            frames_.push_back(frame);
            out += frame;
        }
    }
    return out;
}

std::vector<std::string> JetiDevice::Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

std::vector<std::string> JetiDevice::Frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

} // namespace qor::sim
