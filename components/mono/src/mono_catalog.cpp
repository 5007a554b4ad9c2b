// The monochromator model catalogue "zqAllMonos.ini", read through the private-profile functions.
#include "zqmono/mono_catalog.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "qor/com/msgbox.h"
#include "qor/os/number_parser.h"
#include "qor/os/paths.h"
#include "qor/os/profile.h"
#include "qor/os/registry.h"
#include "zq/component_helpers.h"

namespace zqmono {

namespace {
// Leading blanks, one sign and decimal digits; 0 when no digit follows.
int32_t LeadingValue(const std::string& text) {
    // The scan is bounded by end rather than by a terminator, so empty text passes through every
    // step and yields 0. For example " 12abc" gives 12 and "-7" gives -7.
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    int64_t v = 0;
    // Once v has reached INT32_MAX further digits are consumed but no longer added. The largest
    // value v can take is 21474836469, which int64_t holds easily, and the clamp below brings it
    // back into the 32-bit range.
    for (; p < end && *p >= '0' && *p <= '9'; ++p)
        if (v < INT32_MAX) v = v * 10 + (*p - '0');
    if (v > INT32_MAX) v = INT32_MAX;
    return static_cast<int32_t>(negative ? -v : v);
}

std::string ProfileText(const char* section, const char* key, const std::string& file) {
    char buffer[256] = {};
    // The "" default makes a missing key come back as empty text, and the buffer limits a value to
    // 255 characters.
    qor::os::GetPrivateProfileString(section, key, "", buffer, sizeof buffer, file.c_str());
    return buffer;
}
} // namespace

// Splits at commas, and count decides only whether the text after the last comma is taken. With
// "3,5,7" and count 3 the loop takes 3 and 5, taken is 2, and the rest adds 7. With "3,5," and
// count 2 the empty rest is not added. A count of -1, which ReadIniFile passes when the key is
// missing, drops the rest, so "3" then gives an empty list.
std::vector<int32_t> ParseControllerList(const std::string& text, int32_t count) {
    std::vector<int32_t> list;
    std::string rest = text;
    int32_t taken = 0;
    // The p > 0 test ends the loop at an empty field. The remaining text then starts with a comma
    // and, if it is still taken, reads as 0.
    for (size_t p = rest.find(','); p != std::string::npos && p > 0; p = rest.find(',')) {
        ++taken;
        list.push_back(LeadingValue(rest.substr(0, p)));
        rest.erase(0, p + 1);
    }
    if (taken < count) list.push_back(LeadingValue(rest));
    return list;
}

CMonoCatalog::CMonoCatalog() {
    FindIniFile();
    if (m_found) ReadIniFile();
}

CMonoCatalog::CMonoCatalog(const std::string& path) : m_filePath(path) {
    // The path is kept as given even when nothing resolves, and the catalogue then stays empty.
    m_found = qor::os::ResolveCaseInsensitive(path).has_value();
    if (m_found) ReadIniFile();
}

CMonoCatalog::~CMonoCatalog() {
    Clear();
}

void CMonoCatalog::Clear() {
    m_entries.clear();
    m_nameToId.clear();
    m_idToName.clear();
    // clear() invalidates iterators to the erased entries, so the cursor must be moved to end()
    // before GetNextMono can test it again.
    m_monoCursor = m_entries.end();
}

void CMonoCatalog::FindIniFile() {
    zq::KeyCloser key;
    if (qor::os::RegOpenKeyEx(qor::os::HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantrel", 0, qor::os::KEY_QUERY_VALUE,
                              &key.key) == 0) {
        char buf[260] = {};
        // One byte of the zeroed buffer is held back, and strnlen bounds the text by the returned
        // size, because registry text need not carry a terminator.
        qor::os::DWORD size = sizeof buf - 1, type = 0;
        if (qor::os::RegQueryValueEx(key.key, "szTessaronRootDir", nullptr, &type,
                                     reinterpret_cast<qor::os::BYTE*>(buf), &size) == 0)
            m_rootFolder.assign(buf, strnlen(buf, size));
    }
    m_filePath = m_rootFolder + kMonoCatalogFolder + kMonoCatalogFile;
    if (qor::os::ResolveCaseInsensitive(m_filePath)) {
        m_found = true;
        return;
    }
    qor::com::ComponentMessageBox(m_filePath + " not found\n" +
                                      "Please copy the file to the proper location before continuing",
                                  "", qor::com::MB_OK | qor::com::MB_ICONEXCLAMATION);
}

QOR_NUMBER_PARSER_BEGIN
void CMonoCatalog::ReadIniFile() {
    Clear();
    const std::string& file = m_filePath;
    // Without MAX_INDEX last is -1, no id can satisfy 1 <= id <= last, and the catalogue is empty.
    const int32_t last =
        static_cast<int32_t>(qor::os::GetPrivateProfileInt("MONODBINFO", "MAX_INDEX", -1, file.c_str()));
    // The models are the sections named 1..MAX_INDEX. Only the sections the file holds are looked
    // at, so a damaged MAX_INDEX cannot run this loop through billions of ids.
    std::vector<int32_t> ids;
    for (const std::string& name : qor::os::profile::SectionNames(file)) {
        int32_t id = 0;
        // a section of the catalogue's own form: the id written as plain digits
        const std::errc ec = std::from_chars(name.data(), name.data() + name.size(), id).ec;
        // from_chars stops at the first non-digit, so the round trip through to_string is what
        // rejects "12abc" and "007".
        if (ec == std::errc() && id >= 1 && id <= last && std::to_string(id) == name) ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (const int32_t i : ids) {
        const std::string section = std::to_string(i);
        char probe[10] = {};
        // The probe only has to show that the section holds something, so ten bytes are enough; a
        // section without keys gets no entry.
        if (qor::os::GetPrivateProfileSection(section.c_str(), probe, sizeof probe, file.c_str()) == 0)
            continue;
        auto entry = std::make_unique<CMonoCatalogEntry>();
        entry->name = ProfileText(section.c_str(), "Name", file);
        entry->description = ProfileText(section.c_str(), "Description", file);
        entry->productLine = ProfileText(section.c_str(), "Product_Line", file);
        const std::string controllers = ProfileText(section.c_str(), "SUPPORTED_CONTROLLERS", file);
        const int32_t count = static_cast<int32_t>(
            qor::os::GetPrivateProfileInt(section.c_str(), "NUMBER_OF_CONTROLLERS", -1, file.c_str()));
        entry->controllers = ParseControllerList(controllers, count);
        // The ids run upwards, so when two models share a name the higher id wins here, while
        // m_idToName keeps both.
        m_nameToId[entry->name] = i;
        m_idToName[i] = entry->name;
        // This has to be the last use of entry, since the move leaves it null.
        m_entries[i] = std::move(entry);
    }
    m_monoCursor = m_entries.end();
}
QOR_NUMBER_PARSER_END

bool CMonoCatalog::GetFirstMono(int32_t* id, std::string* name, std::string* description,
                                std::string* productLine) {
    // The cursor belongs to the catalogue, so a second enumeration started in between restarts the
    // first. On false the outputs are left untouched.
    m_monoCursor = m_entries.begin();
    if (m_monoCursor == m_entries.end()) return false;
    *id = m_monoCursor->first;
    *name = m_monoCursor->second->name;
    *description = m_monoCursor->second->description;
    *productLine = m_monoCursor->second->productLine;
    return true;
}

bool CMonoCatalog::GetNextMono(int32_t* id, std::string* name, std::string* description,
                               std::string* productLine) {
    // The first test keeps the cursor from being advanced past end(), so calls after the last
    // model go on returning false.
    if (m_monoCursor == m_entries.end() || ++m_monoCursor == m_entries.end()) return false;
    *id = m_monoCursor->first;
    *name = m_monoCursor->second->name;
    *description = m_monoCursor->second->description;
    *productLine = m_monoCursor->second->productLine;
    return true;
}

void CMonoCatalog::GetMonoName(int32_t id, std::string* name) const {
    const auto it = m_idToName.find(id);
    *name = it == m_idToName.end() ? std::string() : it->second;
}

void CMonoCatalog::SelectMono(const std::string& name) {
    const auto it = m_nameToId.find(name);
    // An unknown name selects 0, which is no catalogue id because ids start at 1;
    // GetFirstController then finds no entry and gives -1.
    m_selected = it == m_nameToId.end() ? 0 : it->second;
}

void CMonoCatalog::GetFirstController(int32_t* type) {
    *type = -1;
    const auto it = m_entries.find(m_selected);
    // The list is copied, so GetNextController continues through it even if SelectMono is called
    // in between.
    m_controllers = it == m_entries.end() ? std::vector<int32_t>{} : it->second->controllers;
    m_controllerCursor = 0;
    if (!m_controllers.empty()) *type = m_controllers[0];
}

bool CMonoCatalog::GetNextController(int32_t* type) {
    *type = -1;
    // The cursor stops at size() and is not raised beyond it. With {3, 5} GetFirstController gives
    // 3, the next call 5, and later calls give false and -1.
    if (m_controllerCursor >= m_controllers.size() || ++m_controllerCursor >= m_controllers.size())
        return false;
    *type = m_controllers[m_controllerCursor];
    return true;
}

} // namespace zqmono
