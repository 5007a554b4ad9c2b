// The monochromator's accessory tables below the device's "Config" key: the slits ("Slits",
// with the slit catalogue "zqAllSlits.ini"), the flip mirrors ("Mirrors") and the entrance
// shutters ("Shutters"). Counts read from the registry are kept as read; the tables are only
// ever indexed within their slots (6 slits, 2 mirrors, 2 shutters).
#pragma once

#include <zq/zqsystemlib.h>

#include <array>
#include <functional>
#include <string>

#include "qor/os/registry.h"

namespace zqmono {

// A warning of a table: the operation's name and the text (its "%s" stands for the device name).
using TableWarning = std::function<void(const char* function, const char* text)>;

inline constexpr long kSlitPositions = 6;
inline constexpr long kMirrorSlots = 2;
inline constexpr long kShutterSlots = 2;
inline constexpr long kDefaultSlitType = 12; // zqSlit_2mm_Auto

// A count as far as `slots` reach.
inline long Within(long count, long slots) {
    return count < 0 ? 0 : (count > slots ? slots : count);
}

struct CMirrors {
    std::array<long, kMirrorSlots> m_mirrorInst{1, 1}; // entrance, exit
    long m_totalMirrors = 2;
    HRESULT LoadMirrors(qor::os::HKEY config, const TableWarning& warn);
    HRESULT SaveMirrors(qor::os::HKEY config, const TableWarning& warn);
};

struct CShutters {
    long m_totalShutters = 2;
    std::array<long, kShutterSlots> m_shutterInst{1, 1}; // front entrance, side entrance
    HRESULT LoadShutters(qor::os::HKEY config, const TableWarning& warn);
    HRESULT SaveShutters(qor::os::HKEY config, const TableWarning& warn);
};

// The converter a slit's catalogue values go to (null: read and dropped).
using SlitPropertySink = std::function<void(zqHardwareProperty property, long index, const VARIANT& value)>;

struct CSlits {
    CSlits() { SetDefaults(); }
    std::array<long, kSlitPositions> m_slitTypes{};
    std::array<long, kSlitPositions> m_slitInst{};
    std::array<double, kSlitPositions> m_manualPositions{};
    std::array<double, kSlitPositions> m_manualSpeeds{};
    long m_totalSlits = 6;
    std::string m_slitIniFileName;

    void SetDefaults();
    // Reads "Slits" and hands each position's catalogue values (the file `catalogueFolder` +
    // the catalogue file name) to `sink`.
    HRESULT LoadSlits(qor::os::HKEY config, const std::string& catalogueFolder, const SlitPropertySink& sink,
                      const TableWarning& warn);
    HRESULT SaveSlits(qor::os::HKEY config, const TableWarning& warn);
    HRESULT LoadSlitIniFile(long type, long index, const std::string& path, const SlitPropertySink& sink);
    bool IsManualSlit(long index) const;
    static const char* GetSlitTypeName(long type);
    // A catalogue value without its comment: the text before the first ';' (not at the start),
    // trailing blanks removed.
    static std::string StripIniComment(const std::string& text);
};

} // namespace zqmono
