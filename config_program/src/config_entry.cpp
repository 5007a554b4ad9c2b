/*
 * Parses the registration strings of plug-ins and decides which of them apply to an instrument.
 * ParseConfigEntry splits a value into its lines and fills the missing ones with defaults, and
 * MaskFits then compares the parsed mask with that of the current instrument. The two built-in
 * tables supply the other side: the mask of an instrument and the devices it starts with. They are
 * tied together by the instrument name, so a name has to be spelled alike in both.
 */
#include "config_entry.h"

#include <charconv>

#include "qor/os/number_parser.h"
#include "qor/os/text.h"

namespace qor::config {

namespace {

QOR_NUMBER_PARSER_BEGIN
std::int32_t ParseDecimal(std::string_view s, std::int32_t fallback) {
    // Blanks at both ends are dropped, at the back also the '\r' that a CRLF line end leaves after
    // splitting at '\n'.
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    if (s.empty()) return fallback;
    // Masks are written as signed or unsigned 32-bit decimals ("-1", "4195328").
    long long v = 0;
    const char* b = s.data();
    const char* e = b + s.size();
    // from_chars takes a minus sign but no plus sign, so a plus is stepped over here.
    if (*b == '+') ++b;
    auto r = std::from_chars(b, e, v);
    // v is wider than 32 bits so that the signed and the unsigned spelling both fit and anything
    // beyond them gives the fallback.
    if (r.ec != std::errc() || v < INT32_MIN || v > static_cast<long long>(UINT32_MAX)) return fallback;
    // Going through uint32_t keeps the bit pattern: "4294967295" and "-1" both give -1, the mask
    // with every bit set.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}
QOR_NUMBER_PARSER_END

} // namespace

ConfigEntry ParseConfigEntry(std::string_view value) {
    std::vector<std::string_view> lines;
    for (;;) {
        const auto lf = value.find('\n');
        // One line is pushed even for an empty value, so lines[0] below exists. Without a line
        // feed, substr takes the whole rest.
        lines.push_back(value.substr(0, lf));
        if (lf == std::string_view::npos) break;
        value.remove_prefix(lf + 1);
    }
    ConfigEntry e;
    e.key = std::string(lines[0]);
    if (lines.size() > 1 && !lines[1].empty()) {
        e.text = std::string(lines[1]);
    } else {
        // The last dot counts here, the first one in ItemName: "Config.A.B" has the default text
        // "B" but the item name "A.B".
        const auto dot = e.key.rfind('.');
        e.text = dot == std::string::npos ? e.key : e.key.substr(dot + 1);
    }
    if (lines.size() > 2) e.number = ParseDecimal(lines[2], 0);
    // A missing, blank or unreadable mask becomes -1, which leaves the entry unrestricted, while
    // the number falls back to 0.
    if (lines.size() > 3) e.mask = ParseDecimal(lines[3], -1);
    if (lines.size() > 4) e.role = std::string(lines[4]);
    return e;
}

std::string ItemName(std::string_view childKey) {
    const auto dot = childKey.find('.');
    return std::string(dot == std::string_view::npos ? childKey : childKey.substr(dot + 1));
}

bool MaskFits(std::int32_t entry, std::int32_t current) {
    const auto m = static_cast<std::uint32_t>(entry);
    const auto c = static_cast<std::uint32_t>(current);
    // An entry without instrument bits suits any instrument, but it must still share a part bit,
    // so a mask of 0 never fits. For example 4195328 is 0x00400400: it fits Q83500 (0x0040258E)
    // through 0x00400000 and 0x400, but not Q52800 (0x0100058E), which has the part bit and
    // another instrument bit.
    return ((m & kInstrumentBits) == 0 || (m & c & kInstrumentBits) != 0) && (m & c & kPartBits) != 0;
}

const std::vector<BuiltinInstrument>& BuiltinInstruments() {
    // Corvina and XY share the instrument bit 0x00100000, so only part bits tell them apart: an
    // entry of 0x00100040 fits Corvina and not XY.
    static const std::vector<BuiltinInstrument> list = {
        {"Corvina", 0x001001CF},  {"Drayle", 0x00200007},  {"Q83500", 0x0040258E}, {"Q52800", 0x0100058E},
        {"Belcourt", 0x008001EE}, {"Quillon", 0x080010CE}, {"OSD", 0x0400298E},    {"XY", 0x0010218F}};
    return list;
}

bool InstrumentMask(std::string_view name, std::int32_t* mask) {
    for (const auto& i : BuiltinInstruments())
        if (os::IEquals(name, i.name)) {
            if (mask) *mask = static_cast<std::int32_t>(i.mask);
            return true;
        }
    return false;
}

std::vector<DefaultDevice> DefaultDevices(std::string_view instrument) {
    // Columns: Detector, Spectrograph, Filter, Laser, Grating, Commutations, Microscope,
    // Polarizer, Premono, Video.
    static const char* const kItems[] = {"Detector",     "Spectrograph", "Filter",    "Laser",   "Grating",
                                         "Commutations", "Microscope",   "Polarizer", "Premono", "Video"};
    // The objects stand in the order of kItems, and a null means that the instrument has no such
    // device. A new column needs a change in kItems, in this array size and in the loop below.
    struct Row {
        const char* name;
        const char* objects[10];
    };
    static const Row kRows[] = {
        {"Corvina",
         {"Detector.OldDetector", "Controller.Corvina", "Controller.CorvinaFilter", "Controller.LaserManual",
          "Controller.GratingManual", nullptr, "Controller.ObjectiveManual", nullptr, nullptr, "Video.WDM"}},
        {"Drayle",
         {"Detector.OldDetector", "Controller.Corvina", nullptr, "Controller.LaserManual",
          "Controller.GratingManual", nullptr, nullptr, nullptr, nullptr, nullptr}},
        {"Q83500",
         {"Detector.OldDetector", "Controller.Q83500", nullptr, "Controller.LaserManual",
          "Controller.GratingManual", nullptr, "Controller.ObjectiveManual", nullptr, nullptr, "Video.WDM"}},
        {"Q52800",
         {"Detector.OldDetector", "Controller.Q83500", nullptr, "Controller.LaserManual",
          "Controller.GratingManual", nullptr, "Controller.ObjectiveManual", nullptr, nullptr, "Video.WDM"}},
        {"Belcourt",
         {"Detector.OldDetector", "Controller.Halcyon", "Controller.Halcyon", "Controller.Halcyon",
          "Controller.Halcyon", "Controller.Halcyon", "Controller.ObjectiveManual", "Controller.Halcyon",
          nullptr, "Video.WDM"}},
        {"Quillon",
         {"Detector.Velloran", "Controller.Q9", "Controller.Q9", "Controller.Q9", "Controller.Q9",
          "Controller.Q9", "Controller.ObjectiveManual", nullptr, nullptr, "Video.WDM"}},
        {"OSD",
         {"Detector.OSDDetector", "Controller.Zentor", nullptr, "Controller.LaserManual", "Controller.Zentor",
          nullptr, nullptr, nullptr, nullptr, nullptr}},
        {"XY",
         {"Detector.OldDetector", "Controller.Corvina", nullptr, "Controller.LaserManual",
          "Controller.GratingManual", nullptr, "Controller.ObjectiveManual", nullptr, "Controller.Premono",
          "Video.WDM"}},
    };
    std::vector<DefaultDevice> out;
    for (const Row& r : kRows) {
        if (!os::IEquals(instrument, r.name)) continue;
        // Drayle, for instance, yields four devices: Detector with the role "Main", then
        // Spectrograph, Laser and Grating without a role.
        for (int i = 0; i < 10; ++i)
            if (r.objects[i]) out.push_back({kItems[i], r.objects[i], i == 0 ? "Main" : ""});
    }
    return out;
}

} // namespace qor::config
