#include "calib_log.h"

#include <fstream>

#include "qor/dataobject/data_matrix.h"
#include "qor/os/text.h"

namespace qor::vbs {

std::vector<std::string> SplitLogLine(std::string_view line) {
    // RFC 4180, as the logs' writers quote: a cell that begins with '"' runs to its closing quote
    // (commas and line ends inside it belong to the text, "" is one quote); bare cells end at the
    // next comma.
    std::vector<std::string> cells;
    std::size_t i = 0;
    do {
        std::string cell;
        if (i < line.size() && line[i] == '"') {
            ++i;
            while (i < line.size()) {
                if (line[i] == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        cell += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                cell += line[i++];
            }
            // Anything between the closing quote and the next comma belongs to the cell too.
            while (i < line.size() && line[i] != ',')
                cell += line[i++];
        } else {
            while (i < line.size() && line[i] != ',')
                cell += line[i++];
        }
        cells.push_back(std::move(cell));
        if (i < line.size()) ++i; // the comma
    } while (i < line.size());
    return cells;
}

std::vector<std::string> ReadLogLines(std::istream& in) {
    // A line end inside a quoted cell is part of the cell's text, not the end of the line.
    std::vector<std::string> lines;
    std::string line;
    bool quoted = false, any = false;
    char c = 0;
    while (in.get(c)) {
        any = true;
        if (c == '"') quoted = !quoted;
        if (c == '\n' && !quoted) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(std::move(line));
            line.clear();
            any = false;
            continue;
        }
        line += c;
    }
    if (any) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
    }
    return lines;
}

HResult LoadLogIntoTable(const std::string& file, IQorTable* table, bool header, const std::string* titles,
                         int titleCount) {
    if (!table) return kFail;
    std::ifstream in(file, std::ios::binary);
    if (!in) return kFail;
    const std::vector<std::string> lines = ReadLogLines(in);
    in.close();
    TableDeleteRows(table, nullptr);
    std::vector<std::string> names;
    if (header && !lines.empty())
        names = SplitLogLine(lines[0]);
    else
        for (int i = 0; titles && i < titleCount; ++i)
            names.push_back(titles[i]);
    // Columns are named by their titles; a title given twice (names compare without case) or
    // missing gets the column's number.
    for (std::size_t k = 0; k < names.size(); ++k) {
        bool taken = names[k].empty();
        for (std::size_t j = 0; j < k && !taken; ++j)
            taken = os::IEquals(names[j], names[k]);
        if (taken) names[k] = "Column " + std::to_string(k + 1);
    }
    auto column = [&](std::size_t k) {
        while (names.size() <= k)
            names.push_back("Column " + std::to_string(names.size() + 1));
        return names[k].c_str();
    };
    const std::size_t first = header ? 1 : 0;
    // The titles make the columns in their order, even without rows.
    std::int32_t row = 0;
    const char* empty = "";
    for (std::size_t k = 0; k < names.size(); ++k)
        table->SetCell(nullptr, &row, column(k), nullptr, &empty, CELL_TEXT);
    for (std::size_t i = first; i < lines.size(); ++i) {
        row = static_cast<std::int32_t>(i - first);
        const std::vector<std::string> cells = SplitLogLine(lines[i]);
        for (std::size_t k = 0; k < cells.size(); ++k) {
            const char* text = cells[k].c_str();
            table->SetCell(nullptr, &row, column(k), nullptr, &text, CELL_TEXT);
        }
    }
    if (lines.size() <= first && !names.empty()) {
        row = 0;
        TableDeleteRows(table, &row);
    }
    return kOk;
}

} // namespace qor::vbs
