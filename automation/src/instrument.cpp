// Instrument commands and temperature through the control: Send (GPIB through the process's
// GPIB library, a serial port through the "VBSRS232" link, the AFM controller's link) and
// ManageTemperature (the temperature stage's programme).

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "control.h"
#include "qor/io/gpib.h"
#include "qor/os/number_parser.h"
#include "qor/os/text.h"

namespace qor::automation {

using os::IEquals;

namespace {

// Passes a script's commands to instruments and brings their answers back as variants. Send picks
// one of three links by name and then acts by mode; for GPIB and the serial port 0 sets up the
// connection, 1 writes and 2 reads. The open GPIB device and its last status live in the control,
// so a later call depends on an earlier mode 0. The AFM link works by numbered messages, and a
// reply is matched against the running number. ManageTemperature copies its arguments into the
// temperature stage's parameters.
constexpr int kGpibError = 0x8000;
constexpr std::size_t kMaxReply = 1024; // the longest reply taken from a peer

// Reads a leading decimal number and ignores what follows it: "  12abc" gives 12. Text without a
// number, a leading plus sign, or a value too large for 32 bits gives 0, so callers cannot tell
// these from a real 0.
QOR_NUMBER_PARSER_BEGIN
std::int32_t Decimal(const std::string& text) {
    std::int32_t n = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    while (first < last && *first == ' ')
        ++first;
    if (std::from_chars(first, last, n).ec != std::errc()) n = 0;
    return n;
}
QOR_NUMBER_PARSER_END

void SetBstr(VARIANT* v, const std::string& text) {
    // Clearing first frees the earlier value, which lets Send set a default answer and replace it
    // later. The variant has to be initialised before it gets here.
    VariantClear(v);
    v->vt = VT_BSTR, v->bstrVal = com::AllocBstr(text);
}
// Device bytes: each character of the script's text is one byte (0xF7 stays 0xF7), and each
// byte of a reply one character; UTF-8 would turn such bytes into two or into U+FFFD.
std::string DeviceBytes(BSTR b) {
    return os::WideToLatin1(com::BstrView(b));
}
// The explicit length keeps zero bytes inside a reply: the three bytes 41 00 42 become a string of
// three characters and do not end after the first.
void SetDeviceText(VARIANT* v, const std::string& bytes) {
    VariantClear(v);
    const std::u16string wide = os::Latin1ToWide(bytes);
    v->vt = VT_BSTR, v->bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}
void SetI4(VARIANT* v, std::int32_t i) {
    VariantClear(v);
    v->vt = VT_I4, v->lVal = i;
}

// The defaults describe a reply that could not be read. The text is filled even when good is
// false, because Send hands it to the script as the error message.
struct AfmReply {
    bool good = false;
    std::int32_t number = -1;
    std::string text; // everything after the message number and its blank
    std::vector<double> values;
};

// "<number> <word> <values...>\n": good when the word is "OK" followed by a blank or the end.
QOR_NUMBER_PARSER_BEGIN
AfmReply ParseReply(std::string line) {
    AfmReply r;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    // For "7 OK 1.5 2" the blank is at 1, so the number is 7 and the text is "OK 1.5 2"; the word
    // ends at the next blank and the values are 1.5 and 2. A line without any blank keeps all the
    // defaults.
    const auto blank = line.find(' ');
    if (blank == std::string::npos) return r;
    const char* first = line.data();
    std::int32_t number = 0;
    // A first word that is not a number leaves -1 in place, and the text after the blank is still
    // kept.
    if (std::from_chars(first, first + blank, number).ec == std::errc()) r.number = number;
    r.text = line.substr(blank + 1);
    const auto next = r.text.find(' ');
    const std::string word = r.text.substr(0, next);
    if (!IEquals(word, "OK") || next == std::string::npos) {
        r.good = false;
        return r;
    }
    r.good = true;
    std::size_t at = next;
    // Takes at most ten values and stops at the first thing that is not a number, keeping those
    // already read: "1.5 x 3" gives just 1.5.
    while (at < r.text.size() && r.values.size() < 10) {
        while (at < r.text.size() && r.text[at] == ' ')
            ++at;
        if (at >= r.text.size()) break;
        double d = 0;
        const auto res = std::from_chars(r.text.data() + at, r.text.data() + r.text.size(), d);
        if (res.ec != std::errc()) break;
        r.values.push_back(d);
        // Goes on where the parser stopped, not at the next blank, so "1,2" gives 1 and then ends
        // at the comma.
        at = static_cast<std::size_t>(res.ptr - r.text.data());
    }
    return r;
}
QOR_NUMBER_PARSER_END

void PutDoubles(VARIANT* answer, const std::vector<double>& values) {
    std::vector<VARIANT> items;
    for (double d : values)
        items.push_back(R8(d));
    PutVariantArray(answer, items);
}

} // namespace

// The command is kept in two forms: as text for names, counts and settings, and as raw bytes for
// what goes out on GPIB or the serial port. Failures are reported through Status and pResult,
// since the return value is S_OK in any case. Status may be null, so each write to it is guarded.
HRESULT CQorActiveXCtrl::Send(BSTR To, BSTR Command, VARIANT Point, LONG Mode, VARIANT* Status,
                              VARIANT* pResult) {
    const std::string to = Text(To), command = Text(Command), bytes = DeviceBytes(Command);
    VariantInit(pResult);
    std::string failedCommand; // a silent AFM: told after the lock is left
    Framed("Send", 0, [&](LONG&) {
        // An unknown target returns with an empty result and leaves Status alone.
        const bool gpib = IEquals(to, "GPIB"), serial = IEquals(to, "RS232"), afm = IEquals(to, "JPKAFM");
        if (!gpib && !serial && !afm) return;
        // The answer for whatever is not handled below; a branch that has something to report
        // replaces it.
        SetBstr(pResult, "Error Invalid Command");
        if (Status) SetI4(Status, 0);
        if (gpib) {
            io::GpibLibrary& lib = io::GpibLibrary::Instance();
            if (Mode == 0) {
                // The old handle is dropped before opening, so after a failed open the later
                // writes and reads do not go to the previous device.
                gpibDevice_ = -1;
                // The command is "board;device". Without a semicolon the whole text is the board
                // name, the device stays empty, and only the board is looked up.
                const auto semi = command.find(';');
                const std::string board = command.substr(0, semi);
                const std::string device =
                    semi == std::string::npos ? std::string() : command.substr(semi + 1);
                const int b = lib.ibfind(board.c_str());
                // The library's status describes its latest call, so it is fetched before the next
                // call can replace it.
                gpibStatus_ = lib.ibsta();
                if (b >= 0 && !device.empty()) {
                    gpibDevice_ = lib.ibfind(device.c_str());
                    gpibStatus_ = lib.ibsta();
                    if (gpibDevice_ >= 0) gpibStatus_ = lib.ibtmo(gpibDevice_, 13);
                }
            } else if (Mode == 1) {
                // An open device takes the write whatever the last read gave (a time-out there
                // must not block every later command).
                if (gpibDevice_ >= 0)
                    gpibStatus_ = lib.ibwrt(gpibDevice_, bytes.data(), static_cast<long>(bytes.size()));
                if ((gpibDevice_ < 0 || gpibStatus_ & kGpibError) && Status)
                    SetI4(Status, -1); // not (all) written
            } else if (Mode == 2 && gpibDevice_ >= 0) {
                const std::int32_t n = Decimal(command);
                if (n <= 0) return;
                // The script's count is capped before memory is reserved: a request for 4000 bytes
                // reads at most 1024. Counts of 0 or less have already returned.
                std::vector<char> buffer(std::min<std::size_t>(static_cast<std::size_t>(n), kMaxReply));
                gpibStatus_ = lib.ibrd(gpibDevice_, buffer.data(), static_cast<long>(buffer.size()));
                // The count reported by the library is forced into the buffer's range before it is
                // used as a length, so an odd count cannot lead to reading past the end.
                const long got = std::clamp<long>(lib.ibcntl(), 0, static_cast<long>(buffer.size()));
                SetDeviceText(pResult, std::string(buffer.data(), static_cast<std::size_t>(got)));
                if (gpibStatus_ & kGpibError && Status) SetI4(Status, -1); // what arrived before the end
            }
            return;
        }
        if (serial) {
            IQorObject* link = Find("Communication.CorvinaRS232", "VBSRS232");
            if (!link) return;
            auto* comm = static_cast<IQorCommunication*>(link);
            if (Mode == 0) {
                // The command is "port;settings;timeout". In "COM3;9600,n,8,1;500" the semicolons
                // are at 4 and 15, so the settings are the 10 characters between them and the
                // time-out is 500. A part left out keeps the link's present value.
                const auto a = command.find(';');
                const auto b = a == std::string::npos ? std::string::npos : command.find(';', a + 1);
                if (auto* port = Param<std::string>(link, "Port", PARAM_STRING)) *port = command.substr(0, a);
                if (a != std::string::npos)
                    if (auto* settings = Param<std::string>(link, "Param", PARAM_STRING))
                        *settings =
                            command.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
                if (b != std::string::npos)
                    if (auto* timeout = Param<std::uint32_t>(link, "TimeOut", PARAM_UINT32))
                        *timeout = static_cast<std::uint32_t>(Decimal(command.substr(b + 1)));
            } else if (Mode == 1) {
                // The interface takes the buffer's address as a Word, so the bytes have to stay
                // alive until the call returns.
                if (Failed(comm->Send(reinterpret_cast<Word>(bytes.data()), static_cast<Word>(bytes.size()),
                                      0)) &&
                    Status)
                    SetI4(Status, -1);
            } else if (Mode == 2) {
                // A positive count asks for that many bytes, 0 asks for one line, and a negative
                // count is refused with the default answer.
                const std::int32_t n = Decimal(command);
                if (n < 0) return;
                // One byte more than can be asked for: 10 gives a buffer of 11, and a line read
                // gives 1025. The spare byte leaves room for the line's terminating NUL.
                std::vector<char> buffer(
                    std::min<std::size_t>(n == 0 ? kMaxReply : static_cast<std::size_t>(n), kMaxReply) + 1);
                // A line (0) holds at most the buffer less its terminating NUL.
                std::int32_t received = n == 0 ? static_cast<std::int32_t>(buffer.size()) : 0;
                const HResult r = comm->Receive(reinterpret_cast<Word>(buffer.data()),
                                                static_cast<Word>(n == 0 ? 0 : buffer.size() - 1),
                                                reinterpret_cast<Word>(&received), 0);
                // Whatever the link reports is held between 0 and the buffer size less one, so the
                // text below stays inside the buffer.
                const auto got = static_cast<std::size_t>(
                    std::clamp<std::int32_t>(received, 0, static_cast<std::int32_t>(buffer.size() - 1)));
                std::string text(buffer.data(), got);
                // A line ends at its NUL. A counted read skips this step, because zero bytes there
                // may be part of the data.
                if (n == 0) text = text.substr(0, text.find('\0'));
                SetDeviceText(pResult, text);
                // Fewer bytes than asked, or no line at all, ended at the time-out.
                if ((Failed(r) || (n == 0 && got == 0)) && Status) SetI4(Status, -1);
            }
            return;
        }
        // The AFM controller's link.
        IQorObject* link = Find("Communication.JPKAFM");
        if (!link) {
            SetI4(pResult, -1);
            return;
        }
        auto* comm = static_cast<IQorCommunication*>(link);
        // Counted up on each call that finds the link, even if the command then sends nothing.
        // Gaps do no harm, as a reply is compared only with the number of its own call.
        ++afmMessageCount_;
        const std::int32_t n = afmMessageCount_;
        const std::int32_t point = IntegerOr(&Point, 0);
        auto* listSize = Param<std::uint32_t>(link, "ListSize", PARAM_UINT32);
        const std::uint32_t size = listSize ? *listSize : 0;
        // One message and its reply line (empty when nothing came).
        auto exchange = [&](const std::string& message, Word replyMode) {
            if (Failed(comm->Send(reinterpret_cast<Word>(message.data()), static_cast<Word>(message.size()),
                                  replyMode)))
                return std::string();
            std::string line;
            // Reads one byte at a time and stops at the line feed, so bytes of a following reply
            // are not taken along. A failed read drops the part of the line already received, and
            // the caller sees just an empty string.
            while (line.size() < kMaxReply) {
                char c = 0;
                std::int32_t received = 0;
                if (Failed(comm->Receive(reinterpret_cast<Word>(&c), 1, reinterpret_cast<Word>(&received),
                                         replyMode)) ||
                    received != 1)
                    return std::string();
                line.push_back(c);
                if (c == '\n') return line;
            }
            return std::string(); // no line end within the longest reply taken
        };
        std::string message;
        Word replyMode = 0;
        char buffer[128];
        if (Mode == 0) {
            // Command names are compared exactly, including case, unlike the target name above.
            // Fixed formats and the size limit of snprintf keep the messages within the buffer.
            if (command == "MoveToPoint") {
                std::snprintf(buffer, sizeof buffer, "%i MoveToPoint %i %s\r\n", n, point, "APPROACHED");
                message = buffer;
            } else if (command == "StartHeightMeasurement" || command == "FinishHeightMeasurement" ||
                       command == "GetSampleScannerRange") {
                message = std::to_string(n) + " " + command + "\r\n";
            } else if (command == "GetPointCoords") {
                const auto p = static_cast<std::int16_t>(point);
                std::snprintf(buffer, sizeof buffer, "GetPointCoords %i\r\n", p);
                message = buffer, replyMode = 1;
                if (p < 0 || static_cast<std::uint32_t>(p) >= size)
                    if (Status) SetI4(Status, -1);
            } else if (command == "ForceConnection") {
                // Sends no message: it sets the link's Emulation parameter to 0, lets the
                // commander update if there is one, and returns with the default answer still in
                // place.
                if (auto* emulation = Param<std::uint32_t>(link, "Emulation", PARAM_UINT32)) *emulation = 0;
                if (auto* commander = static_cast<IQorCommander*>(LookupName("Commander.JPKAFM")))
                    commander->OnUpdateCommand(0, nullptr, nullptr);
                return;
            } else if (command == "GetListSize") {
                SetI4(pResult, static_cast<std::int32_t>(size));
                return;
            } else if (command == "GetList") {
                auto* listMode = Param<std::uint32_t>(link, "ListMode", PARAM_UINT32);
                const std::uint32_t mode = listMode ? *listMode : 0;
                // Mode 0 asks for the points one by one, and Point 1 forces this in the other
                // modes. Mode 1 with Point 0 returns the grid instead, and other combinations keep
                // the default answer.
                if (mode == 0 || point == 1) {
                    // Point coordinates one by one; the count is the link's, capped.
                    const std::uint32_t points = std::min<std::uint32_t>(size, 100000);
                    // The first element tells the two layouts apart: 0 for a list of points, 1 for
                    // a grid. Point p fills elements 1 + 2p and 2 + 2p, so three points make 7
                    // elements. A point without a usable reply stays at 0, 0, which keeps the
                    // others in place.
                    std::vector<double> values(2u * points + 1, 0.0);
                    for (std::uint32_t p = 0; p < points; ++p) {
                        std::snprintf(buffer, sizeof buffer, "GetPointCoords %u\r\n", p);
                        const AfmReply r = ParseReply(exchange(buffer, 1));
                        if (r.good && r.values.size() >= 2)
                            values[1 + 2 * p] = r.values[0], values[2 + 2 * p] = r.values[1];
                    }
                    PutDoubles(pResult, values);
                } else if (mode == 1 && point == 0) {
                    auto* grid = Param<double>(link, "Grid", PARAM_DOUBLE);
                    // A 1 followed by the seven Grid numbers; without a Grid parameter those seven
                    // stay 0.
                    std::vector<double> values(8, 0.0);
                    values[0] = 1.0;
                    for (int i = 0; grid && i < 7; ++i)
                        values[static_cast<std::size_t>(i) + 1] = grid[i];
                    PutDoubles(pResult, values);
                }
                return;
            } else {
                return;
            }
        } else if (Mode != 1) {
            return;
        }
        const std::string line = exchange(message, replyMode);
        // A send failure, a read failure and an overlong line all arrive here as an empty string.
        // The command is remembered so that the message can be shown after the Framed body has
        // ended.
        if (line.empty()) {
            failedCommand = command;
            SetI4(pResult, -1);
            return;
        }
        const AfmReply r = ParseReply(line);
        // A reply with another number belongs to a different message, so its values are not used
        // even when it says OK.
        const bool error = !r.good || r.number != n;
        if (Status) SetI4(Status, error ? 1 : 0);
        // With n = 7, "7 OK 1.5 2" gives an array of two numbers, "7 OK done" gives the text "OK
        // done" with status 0, and "7 ERR busy" gives "ERR busy" with status 1. A reply numbered 6
        // gives the connection error.
        if (!error && !r.values.empty())
            PutDoubles(pResult, r.values);
        else if (r.number == n)
            SetBstr(pResult, r.text);
        else
            SetBstr(pResult, "Connection Error : Invalid ID");
    });
    if (!failedCommand.empty()) {
        LONG ignored = 0;
        // The string is allocated here and freed here after the call, so Message must not keep it.
        BSTR text = com::AllocBstr("Communication Failed : " + failedCommand);
        Message(text, 0, &ignored);
        SysFreeString(text);
    }
    return S_OK;
}

// Mode 2 only calibrates and ignores the speeds and times. In other modes the parameters are set
// one after another and the mode itself is stored in SpeedTime. The holding time is written even
// when it is 0, multiplied by 1000, so 2.5 is stored as 2500.
HRESULT CQorActiveXCtrl::ManageTemperature(LONG Mode, double HeatingSpeed, double HeatingTime,
                                           double CoolingSpeed, double CoolingTime, double HoldingTime,
                                           LONG* pResult) {
    *pResult = Framed("ManageTemperature", -1, [&](LONG& r) {
        IQorObject* stage = Find("Controller.Linkam");
        if (!stage) return;
        if (Mode == 2) {
            std::int32_t zero = 0;
            r = static_cast<IQorController*>(stage)->Calibrate(zero, 1, 1234);
            return;
        }
        // A parameter that the stage does not have is skipped silently, so a result of 0 does not
        // prove that every value was taken.
        auto set = [&](const char* name, double value) {
            if (auto* p = Param<double>(stage, name, PARAM_DOUBLE)) *p = value;
        };
        // For the four speeds and times, 0 or a negative number means "keep the present setting",
        // which lets a script change just one of them.
        if (HeatingSpeed > 0) set("Speed", HeatingSpeed);
        if (HeatingTime > 0) set("Time", HeatingTime);
        if (CoolingSpeed > 0) set("SpeedCooling", CoolingSpeed);
        if (CoolingTime > 0) set("TimeCooling", CoolingTime);
        if (auto* p = Param<std::uint32_t>(stage, "SpeedTime", PARAM_UINT32))
            *p = static_cast<std::uint32_t>(Mode);
        set("HoldingTime", HoldingTime * 1000);
        r = 0;
    });
    return S_OK;
}

} // namespace qor::automation
