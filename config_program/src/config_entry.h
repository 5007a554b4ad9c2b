#pragma once
// Configuration registrations of the plug-ins (string-table block 6000): tree entries
// ("Config.<parent>" -> child key and display lines), device choices ("Pool.<item>") and the
// instrument masks that filter both.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qor::config {

// One parsed registration value: "<key>\n<text>\n<number>\n<mask>\n<role>", every line after
// the first optional.
struct ConfigEntry {
    std::string key;  // child key ("Config.Detector") or object name ("Controller.Q83500")
    std::string text; // display text; default: the part of the key after its last '.'
    std::int32_t number = 0;
    std::int32_t mask = -1;
    std::string role; // empty: none
    bool operator==(const ConfigEntry&) const = default;
};

ConfigEntry ParseConfigEntry(std::string_view value);

// The item name of a child key: the part after the first '.' ("Config.Detector" -> "Detector").
std::string ItemName(std::string_view childKey);

inline constexpr std::uint32_t kInstrumentBits = 0x0FF00000;
inline constexpr std::uint32_t kPartBits = 0x000FFFFF;

// Whether an entry of mask `entry` is shown under the instrument mask `current`.
bool MaskFits(std::int32_t entry, std::int32_t current);

struct BuiltinInstrument {
    const char* name;
    std::uint32_t mask;
};
// The built-in instruments in registration order.
const std::vector<BuiltinInstrument>& BuiltinInstruments();
// The mask of a built-in instrument (case-insensitive name); false when it is none.
bool InstrumentMask(std::string_view name, std::int32_t* mask);

// A device of "Spectrometer": item name, object name, role ("" for none).
struct DefaultDevice {
    std::string item;
    std::string object;
    std::string role;
    bool operator==(const DefaultDevice&) const = default;
};
// The devices an instrument starts with; empty for any other name.
std::vector<DefaultDevice> DefaultDevices(std::string_view instrument);

} // namespace qor::config
