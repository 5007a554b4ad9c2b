#pragma once
// The QorConfig program: log-in, the optional instrument choice and the main dialog over a
// kernel of its own rooted in the program folder's plug-in tree.

#include <memory>
#include <string>
#include <vector>

#include "access.h"

namespace qor {
class HostKernel;
}

namespace qor::config {

class ConfigModel;
class InstrumentTable;

// The instrument table as the dialogs use it: questions and failures in message boxes; a damaged
// table is reported once per run.
class TableUi {
public:
    explicit TableUi(InstrumentTable& table) : table_(table) {}
    InstrumentTable& Table() { return table_; }
    // Loads the table; reports a damaged one (once). False when it is damaged.
    bool Load();
    void Apply(const std::string& serial);
    void Store(const std::string& serial);

private:
    InstrumentTable& table_;
    bool reported_ = false;
};

// Control ids of the dialogs (tests find controls by them).
enum : int {
    IDC_PASSWORD = 1010,
    IDC_SERIAL = 1011,
    IDC_SERIAL_EDIT = 1012,
    IDC_TREE = 1020,
    IDC_DEVICE = 1021,
    IDC_SELECT = 1022,
    IDC_TYPE = 1023,
    IDC_CHOICES = 1024,
    IDC_PROPERTIES = 1025,
    IDC_PAGE_AREA = 1026,
    IDC_SAVE = 1027,
    IDC_MODULES = 1028,
    IDC_SERIAL_LIST = 1030,
    IDC_SN = 1031,
};
// Template ids.
enum : int { IDD_LOGIN = 100, IDD_CONFIG = 101, IDD_ABOUT = 102, IDD_INSTRUMENT = 103, IDD_SERIAL = 104 };

// Runs the program for the program folder (the folder of the executable); returns its exit code.
int RunConfigProgram(const std::string& programFolder, const std::vector<std::string>& arguments);

} // namespace qor::config
