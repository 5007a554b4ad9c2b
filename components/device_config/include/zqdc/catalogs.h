// The controllers catalogue "zqAllControllers.ini" and the USB devices catalogue
// "zqAllUSBDevs.ini": which controllers drive which device types over which links, and the USB
// instruments behind the generic USB controller. Each reader loads its file once, when built.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zqdc {

inline constexpr const char* kControllersFile = "zqAllControllers.ini";
inline constexpr const char* kUsbDevicesFile = "zqAllUSBDevs.ini";
// The entry numbers present in a catalogue, ascending: the sections "0" to "MAX_INDEX" of
// "AVAILABLE_CONTROLLERS" that hold at least one key.
std::vector<int32_t> PresentSections(const std::string& file);
// A comma-separated list of whole numbers with its count key (see the controllers' "DEVICES").
std::vector<int32_t> ParseCatalogList(const std::string& text, int32_t count);

class CControllerCatalog {
public:
    struct Entry {
        int32_t controllerType = -1;
        std::vector<int32_t> deviceTypes;
        std::vector<int32_t> commTypes;
    };
    // Finds the file below the installation root (a warning when it is missing) and reads it.
    CControllerCatalog();
    // Reads the file at `path` (a warning when it is missing).
    explicit CControllerCatalog(const std::string& path);

    bool IsLoaded() const { return m_loaded; }
    const std::string& FilePath() const { return m_path; }
    void SetDeviceType(long type) { m_deviceType = type; }
    // Section numbers in ascending order: the number when the entry serves the device type, else
    // -1; -1 when there is no entry. Next answers false after the last.
    void GetFirstController(long* index);
    bool GetNextController(long* index);
    // Link types of the entry with that section number, in file order; First answers false (and
    // writes nothing) when the entry is missing or lists none.
    bool GetFirstCommType(long index, long* commType);
    bool GetNextCommType(long* commType);

private:
    void Load();
    long Report(std::map<int32_t, Entry>::const_iterator it) const;

    std::string m_path;
    bool m_loaded = false;
    std::map<int32_t, Entry> m_entries;
    long m_deviceType = 0;
    std::map<int32_t, Entry>::const_iterator m_cursor = m_entries.end();
    std::vector<int32_t> m_commTypes;
    size_t m_commCursor = 0;
};

class CUSBDevCatalog {
public:
    struct Entry {
        std::string description;
        std::string devPrefix;
        std::vector<int32_t> deviceTypes;
        long productId = -1;
        long controllerType = -1;
        long section = -1;
    };
    CUSBDevCatalog();
    explicit CUSBDevCatalog(const std::string& path);

    bool IsLoaded() const { return m_loaded; }
    const std::string& FilePath() const { return m_path; }
    void SetDeviceType(long type) { m_deviceType = type; }
    // File order (ascending section numbers). *found tells whether the entry serves the device
    // type; an empty catalogue gives found = false.
    void GetFirstDevice(Entry* out, bool* found);
    bool GetNextDevice(Entry* out, bool* found);
    // Values of the entry with that section number: -1 or "" when there is none.
    void GetProductId(long index, long* productId) const;
    void GetDevPrefix(long index, std::string* prefix) const;
    void GetControllerType(long index, long* controllerType) const;

private:
    void Load();
    void Report(Entry* out, bool* found) const;
    const Entry* Find(long index) const;

    std::string m_path;
    bool m_loaded = false;
    std::vector<std::unique_ptr<Entry>> m_order;
    std::map<long, Entry*> m_bySection;
    long m_deviceType = 0;
    size_t m_cursor = 0;
};

} // namespace zqdc
