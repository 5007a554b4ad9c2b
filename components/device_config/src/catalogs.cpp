// The controllers and USB devices catalogues, read through the private-profile functions.
#include "zqdc/catalogs.h"

#include <algorithm>
#include <string>

#include <qor/os/profile.h>
#include <zqmono/mono_catalog.h>

#include "qor/os/number_parser.h"
#include "zqdc/common.h"

namespace zqdc {

namespace {
std::string Text(const std::string& file, const char* section, const char* key) {
    char buffer[256] = {};
    qor::os::GetPrivateProfileString(section, key, "", buffer, sizeof buffer, file.c_str());
    return buffer;
}
// A missing key reads as -1, which the callers carry on as "no value"; the cast brings the result
// back to a signed 32-bit number.
int32_t Int(const std::string& file, const char* section, const char* key) {
    return static_cast<int32_t>(qor::os::GetPrivateProfileInt(section, key, -1, file.c_str()));
}
bool Contains(const std::vector<int32_t>& list, long v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}
} // namespace

// Both Load methods pass the count as the file gives it, so it is -1 when the NUMBER_OF_ key is
// missing.
std::vector<int32_t> ParseCatalogList(const std::string& text, int32_t count) {
    return zqmono::ParseControllerList(text, count);
}

// Returns the numbers of the usable sections in ascending order. Without a "MAX_INDEX" the limit
// is -1, every section number exceeds it and the result is empty.
QOR_NUMBER_PARSER_BEGIN
std::vector<int32_t> PresentSections(const std::string& file) {
    // Only the sections the file has are probed, so a huge "MAX_INDEX" costs nothing.
    const int32_t maxIndex = Int(file, "AVAILABLE_CONTROLLERS", "MAX_INDEX");
    std::vector<int32_t> sections;
    for (const std::string& name : qor::os::profile::SectionNames(file)) {
        // At most ten digits reach std::stoll, so the conversion cannot overflow or throw.
        if (name.empty() || name.size() > 10 ||
            !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const long long n = std::stoll(name);
        // The limit is a 32-bit value, so the narrowing cast below loses nothing. Comparing the
        // text drops names with leading zeros: "007" gives 7, whose text "7" differs.
        if (n > maxIndex || std::to_string(n) != name) continue;
        // Only whether the section holds something matters, so a tiny buffer will do even when the
        // content is cut off.
        char probe[10] = {};
        if (qor::os::GetPrivateProfileSection(name.c_str(), probe, sizeof probe, file.c_str()) != 0)
            sections.push_back(static_cast<int32_t>(n));
    }
    // Sorts by number, so 2 comes before 10 whatever the order in the file; a section listed twice
    // is kept once.
    std::sort(sections.begin(), sections.end());
    sections.erase(std::unique(sections.begin(), sections.end()), sections.end());
    return sections;
}
QOR_NUMBER_PARSER_END

// ---- controllers ----

CControllerCatalog::CControllerCatalog()
    : CControllerCatalog(SupportFolder(InstallationRoot()) + kControllersFile) {}

CControllerCatalog::CControllerCatalog(const std::string& path) : m_path(path) {
    if (!PathIsFile(m_path)) {
        WarnFileMissing(m_path);
        return;
    }
    // Set once the file exists, even if Load then finds no usable section.
    m_loaded = true;
    Load();
}

void CControllerCatalog::Load() {
    m_entries.clear();
    for (const int32_t i : PresentSections(m_path)) {
        const std::string s = std::to_string(i);
        Entry e;
        e.controllerType = Int(m_path, s.c_str(), "CONTROLLER_TYPE");
        e.deviceTypes =
            ParseCatalogList(Text(m_path, s.c_str(), "DEVICES"), Int(m_path, s.c_str(), "NUMBER_OF_DEVICES"));
        e.commTypes = ParseCatalogList(Text(m_path, s.c_str(), "COMM_TYPES"),
                                       Int(m_path, s.c_str(), "NUMBER_OF_COMM_TYPES"));
        m_entries[i] = std::move(e);
    }
    // Clearing the map invalidated the old iterator. At end(), GetNextController answers false
    // until GetFirstController starts a walk.
    m_cursor = m_entries.end();
}

// Answers -1 both at the end and for an entry that does not serve m_deviceType, so a caller must
// go by GetNextController's result to stop. With sections 1 and 3, where only 3 matches, the walk
// gives -1, then 3 with true, then -1 with false.
long CControllerCatalog::Report(std::map<int32_t, Entry>::const_iterator it) const {
    if (it == m_entries.end()) return -1;
    return Contains(it->second.deviceTypes, m_deviceType) ? it->first : -1;
}

void CControllerCatalog::GetFirstController(long* index) {
    m_cursor = m_entries.begin();
    if (index) *index = Report(m_cursor);
}

bool CControllerCatalog::GetNextController(long* index) {
    // The end is tested before the increment, since advancing end() is undefined.
    if (m_cursor == m_entries.end() || ++m_cursor == m_entries.end()) {
        if (index) *index = -1;
        return false;
    }
    if (index) *index = Report(m_cursor);
    return true;
}

bool CControllerCatalog::GetFirstCommType(long index, long* commType) {
    const auto it = m_entries.find(static_cast<int32_t>(index));
    // The list is copied, so this walk is independent of the controller cursor. An unknown index
    // gives an empty list, and *commType stays unwritten.
    m_commTypes = it == m_entries.end() ? std::vector<int32_t>() : it->second.commTypes;
    m_commCursor = 0;
    if (m_commTypes.empty()) return false;
    if (commType) *commType = m_commTypes[0];
    return true;
}

bool CControllerCatalog::GetNextCommType(long* commType) {
    // Adding 1 to the cursor avoids size() - 1, which would wrap on an empty list. With two types,
    // the first call moves to 1 and the second parks the cursor at 2, where later calls keep
    // failing.
    if (m_commCursor + 1 >= m_commTypes.size()) {
        m_commCursor = m_commTypes.size();
        return false;
    }
    ++m_commCursor;
    if (commType) *commType = m_commTypes[m_commCursor];
    return true;
}

// ---- USB instruments ----

CUSBDevCatalog::CUSBDevCatalog() : CUSBDevCatalog(SupportFolder(InstallationRoot()) + kUsbDevicesFile) {}

CUSBDevCatalog::CUSBDevCatalog(const std::string& path) : m_path(path) {
    if (!PathIsFile(m_path)) {
        WarnFileMissing(m_path);
        return;
    }
    m_loaded = true;
    Load();
}

void CUSBDevCatalog::Load() {
    m_order.clear();
    m_bySection.clear();
    for (const int32_t i : PresentSections(m_path)) {
        const std::string s = std::to_string(i);
        auto e = std::make_unique<Entry>();
        e->description = Text(m_path, s.c_str(), "DESCRIPTION");
        e->deviceTypes =
            ParseCatalogList(Text(m_path, s.c_str(), "DEVICES"), Int(m_path, s.c_str(), "NUMBER_OF_DEVICES"));
        e->devPrefix = Text(m_path, s.c_str(), "DEV_PREFIX");
        e->productId = Int(m_path, s.c_str(), "PROD_ID");
        e->controllerType = Int(m_path, s.c_str(), "ZQ_CONTROLLER_TYPE");
        e->section = i;
        // m_bySection only borrows the pointer, taken before the move hands the entry to m_order.
        // Entries live on the heap, so the pointers survive growth of the vector.
        m_bySection[i] = e.get();
        m_order.push_back(std::move(e));
    }
    m_cursor = 0;
}

// *out is written only on a match; otherwise it keeps its earlier content, so check *found first.
void CUSBDevCatalog::Report(Entry* out, bool* found) const {
    bool match = false;
    if (m_cursor < m_order.size()) {
        const Entry& e = *m_order[m_cursor];
        match = Contains(e.deviceTypes, m_deviceType);
        if (match && out) *out = e;
    }
    if (found) *found = match;
}

void CUSBDevCatalog::GetFirstDevice(Entry* out, bool* found) {
    m_cursor = 0;
    Report(out, found);
}

bool CUSBDevCatalog::GetNextDevice(Entry* out, bool* found) {
    // The result tells whether the walk goes on, *found whether this device matches; a true result
    // may come with *found false.
    if (m_cursor >= m_order.size() || ++m_cursor >= m_order.size()) {
        if (found) *found = false;
        return false;
    }
    Report(out, found);
    return true;
}

// Looks up by section number, regardless of m_deviceType and the cursor; the pointer is valid
// until the next Load.
const CUSBDevCatalog::Entry* CUSBDevCatalog::Find(long index) const {
    const auto it = m_bySection.find(index);
    return it == m_bySection.end() ? nullptr : it->second;
}

void CUSBDevCatalog::GetProductId(long index, long* productId) const {
    const Entry* e = Find(index);
    // An unknown index and a section without "PROD_ID" both give -1.
    if (productId) *productId = e ? e->productId : -1;
}

void CUSBDevCatalog::GetDevPrefix(long index, std::string* prefix) const {
    const Entry* e = Find(index);
    if (prefix) *prefix = e ? e->devPrefix : std::string();
}

void CUSBDevCatalog::GetControllerType(long index, long* controllerType) const {
    const Entry* e = Find(index);
    if (controllerType) *controllerType = e ? e->controllerType : -1;
}

} // namespace zqdc
