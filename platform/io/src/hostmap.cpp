/*
 * Keeps a hosts-style text file that maps names to IPv4 addresses. Lookups read and parse the
 * whole file on each call, so they see the latest content. The two writers take a lock file first,
 * then read the map, build the new lines and replace the file in one step. Lines they do not touch
 * are written back with their original text, comments included.
 */
#include "qor/io/hostmap.h"

#include <arpa/inet.h>

#include <sstream>
#include <vector>

#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"

namespace qor::io {

namespace {

struct Line {
    std::string text;               // the line as read (without its line end)
    std::string address;            // empty for comments and blank lines
    std::vector<std::string> names; // the names of the line, in order
};

Line Parse(const std::string& text) {
    Line line;
    line.text = text;
    std::string body = text.substr(0, text.find('#'));
    std::istringstream in(body);
    std::string field;
    if (!(in >> field)) return line;
    line.address = field;
    while (in >> field)
        line.names.push_back(field);
    if (line.names.empty()) line.address.clear();
    return line;
}

std::vector<Line> ReadMap() {
    std::vector<Line> lines;
    std::string whole;
    if (os::ReadWholeFile(HostMapFile(), whole)) return lines; // missing, a pipe or too large: no map
    std::istringstream in(whole);
    std::string text;
    while (std::getline(in, text)) {
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
            text.pop_back();
        lines.push_back(Parse(text));
    }
    return lines;
}

// Writes the map (a temporary name renamed over it); the caller holds the map's lock.
bool WriteMap(const std::string& file, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines)
        text.append(l).push_back('\n');
    // The write call returns a value that is true on failure, hence the negation.
    return !os::WriteFileAtomic(file, text);
}

// One writer of the map at a time across processes: the lock file next to it. A lock that
// cannot be taken fails the write.
os::FileLock LockMap(const std::string& file) {
    os::CreateFolders(os::ParentFolder(file));
    return os::FileLock(file + ".lock");
}

// Parse splits at blanks and cuts at '#', so a name holding either could not be read back. The
// unsigned type keeps bytes above 0x7F from comparing as negative and being refused.
bool ValidName(const std::string& name) {
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (c <= ' ' || c == '#' || c == 0x7F) return false;
    return true;
}

} // namespace

std::string HostMapFile() {
    return os::JoinPath(os::DataRoot(), "hosts");
}

std::optional<uint32_t> HostMapAddress(const std::string& name) {
    if (!ValidName(name)) return std::nullopt;
    for (const Line& line : ReadMap())
        for (const std::string& n : line.names)
            if (os::IEquals(n, name)) {
                in_addr a{};
                if (::inet_pton(AF_INET, line.address.c_str(), &a) == 1) return a.s_addr;
            }
    return std::nullopt;
}

std::optional<std::string> HostMapName(uint32_t address) {
    for (const Line& line : ReadMap()) {
        in_addr a{};
        if (::inet_pton(AF_INET, line.address.c_str(), &a) == 1 && a.s_addr == address)
            return line.names.front();
    }
    return std::nullopt;
}

bool SetHostMapEntry(const std::string& name, const std::string& address) {
    in_addr a{};
    if (!ValidName(name) || ::inet_pton(AF_INET, address.c_str(), &a) != 1) return false;
    const std::string file = HostMapFile();
    const os::FileLock lock = LockMap(file);
    if (!lock.held()) return false;
    // Read only once the lock is held; an earlier read could miss another process's change and
    // overwrite it.
    std::vector<Line> lines = ReadMap();
    bool present = false, changed = false;
    std::vector<std::string> out;
    for (Line& line : lines) {
        bool named = false;
        for (const std::string& n : line.names)
            named = named || os::IEquals(n, name);
        if (!named) {
            out.push_back(line.text);
            continue;
        }
        if (!present && line.address == address && line.names.size() == 1) {
            present = true;
            out.push_back(line.text);
            continue;
        }
        // Another address (or a second line) for the name: the name leaves this line.
        changed = true;
        std::string rest;
        for (const std::string& n : line.names)
            if (!os::IEquals(n, name)) rest += " " + n;
        // A line left without names is dropped.
        if (!rest.empty()) out.push_back(line.address + rest);
    }
    if (!present) {
        out.push_back(address + " " + name);
        changed = true;
    }
    return !changed || WriteMap(file, out);
}

// Differs from SetHostMapEntry in keeping the old entry as a comment: each line that has the name
// gets a '#' in front, whole, and a new line goes at the end. It writes on every call, even when
// the address is unchanged. Names are limited to ASCII letters, digits, '-', '.' and '_'.
bool ReplaceHostMapEntry(const std::string& name, const std::string& address) {
    in_addr a{};
    if (::inet_pton(AF_INET, address.c_str(), &a) != 1 || name.empty()) return false;
    for (unsigned char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '.' || c == '_'))
            return false;
    const std::string file = HostMapFile();
    const os::FileLock lock = LockMap(file);
    if (!lock.held()) return false;
    std::vector<std::string> out;
    for (const Line& line : ReadMap()) {
        bool named = false;
        for (const std::string& n : line.names)
            named = named || os::IEquals(n, name);
        out.push_back(named ? "#" + line.text : line.text);
    }
    out.push_back(address + "  " + name);
    return WriteMap(file, out);
}

} // namespace qor::io
