#pragma once
// How a multi-point run names each data set and where it saves it: the name from the fixed
// beginning, the point comment and the counter; the folder from the base folder, a date part
// and the list name; the choice of the file filter by its save description.

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace qor::multipoint {

struct SaveSettings {
    std::string format;                    // save description of the filter ("" = the first)
    std::string folder;                    // base folder
    std::string file;                      // fixed beginning of every name
    std::string dateFormat = "YY.MM.DD\\"; // date folder pattern
    std::string separator = "-";           // between comment and counter
    std::string counter = "0";             // next counter text
    std::uint32_t date = 0, listName = 0, comment = 0, count = 0;
};

// The name of the next data set; advances the counter when it is used (it always is when the
// name would be empty otherwise). The comment cannot add folder levels.
std::string NextName(SaveSettings& s, const std::string& pointComment);
// The counter that follows `counter` (same zero-padded width when it begins with "0").
std::string NextCounter(const std::string& counter);
// The date part of `pattern` for `t` ("YY.MM.DD" when empty).
std::string DatePart(const std::string& pattern, const std::tm& t);
// Folder, date part, list name (which cannot add folder levels), a separator when needed,
// then the name. An empty "DateFormat" is replaced by "YY.MM.DD" in the settings.
std::string BuildSavePath(SaveSettings& s, const std::string& listName, const std::string& name,
                          const std::tm& t);
// The folder prefixes of `path` (each ending at "\" or "/", after a drive prefix) in order.
std::vector<std::string> FolderPrefixes(const std::string& path);
// Index of the filter whose save description (cut at "|") matches `format`; the first when none
// does. Empty descriptions never match.
std::size_t ChooseFilter(const std::vector<std::string>& descriptions, const std::string& format);

} // namespace qor::multipoint
