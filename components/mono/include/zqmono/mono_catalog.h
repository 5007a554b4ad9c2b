// CMonoCatalog: a read-only view of the monochromator model catalogue "zqAllMonos.ini" (model
// names, descriptions, product lines and the controller types each model supports), for the
// device wizard and the accessories dialog. The file is looked for below the installation root
// that the registry records and read once, when the catalogue is built.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zqmono {

// The folder of the catalogue below the installation root.
inline constexpr const char* kMonoCatalogFolder = "\\Vantrel\\Common\\ZQ Components\\Monos\\ZQMono\\";
inline constexpr const char* kMonoCatalogFile = "zqAllMonos.ini";

struct CMonoCatalogEntry {
    std::string name;
    std::string productLine;
    std::string description;
    std::vector<int32_t> controllers; // zqControllerType values, in file order
};

// The controller list of SUPPORTED_CONTROLLERS with NUMBER_OF_CONTROLLERS `count` (-1 when
// missing): the values before each comma, then the rest when fewer than `count` were taken.
std::vector<int32_t> ParseControllerList(const std::string& text, int32_t count);

class CMonoCatalog {
public:
    // Finds the file (a warning box when it is missing) and reads it.
    CMonoCatalog();
    // Reads the catalogue at `path` (no registry, no box when it is missing).
    explicit CMonoCatalog(const std::string& path);
    ~CMonoCatalog();
    CMonoCatalog(const CMonoCatalog&) = delete;
    CMonoCatalog& operator=(const CMonoCatalog&) = delete;

    bool IsIniFileFound() const { return m_found; }
    const std::string& FilePath() const { return m_filePath; }
    // Empties the catalogue (entries and both name maps).
    void Clear();

    // Models in ascending DB id; false (nothing written) when there is none or no more.
    bool GetFirstMono(int32_t* id, std::string* name, std::string* description, std::string* productLine);
    bool GetNextMono(int32_t* id, std::string* name, std::string* description, std::string* productLine);
    // The name of a DB id; empty when the catalogue has no such model.
    void GetMonoName(int32_t id, std::string* name) const;
    // Selects the model whose controllers are enumerated: by name (0 when unknown; the last
    // section with a name wins) or by DB id.
    void SelectMono(const std::string& name);
    void SelectMonoById(int32_t id) { m_selected = id; }
    int32_t SelectedId() const { return m_selected; }
    // Controller types of the selected model; -1 is written when there is none (First) or no
    // more (Next, which then answers false).
    void GetFirstController(int32_t* type);
    bool GetNextController(int32_t* type);

private:
    void FindIniFile();
    void ReadIniFile();

    std::map<int32_t, std::unique_ptr<CMonoCatalogEntry>> m_entries;
    std::map<std::string, int32_t> m_nameToId;
    std::map<int32_t, std::string> m_idToName;
    std::map<int32_t, std::unique_ptr<CMonoCatalogEntry>>::const_iterator m_monoCursor = m_entries.end();
    std::vector<int32_t> m_controllers;
    size_t m_controllerCursor = 0;
    std::string m_filePath;
    std::string m_rootFolder;
    int32_t m_selected = 0;
    bool m_found = false;
};

} // namespace zqmono
