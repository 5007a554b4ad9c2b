#pragma once
// The main dialog "Config": the tree of configuration items, the device choices of the selected
// item and the page of the chosen object.

#include <cstdint>
#include <string>

#include "access.h"
#include "config_model.h"
#include "qor/ui/dialog.h"

class QWidget;

namespace qor::config {

class TableUi;

class ConfigDialog : public ui::Dialog {
public:
    ConfigDialog(HostKernel& kernel, ConfigModel& model, const Access& access, TableUi& table);
    ~ConfigDialog() override;

    bool OnCommand(int id, int notifyCode) override;
    // The tree items in display order (depth first): "text" per item, indented by depth.
    QWidget* Tree() const { return tree_; }
    QWidget* PageArea() const { return area_; }
    // Selects the tree item of display text `text` (first match); false when none.
    bool SelectItemByText(const std::string& text);
    // Picks the choice of display text `text` of the selected item.
    bool PickChoice(const std::string& text);
    HostKernel& Kernel() const { return k_; }
    // Opens the about box.
    void ShowAbout();

protected:
    bool OnInitDialog() override;
    void OnOK() override;

private:
    void FillTree();
    void OnTreeSelection(std::intptr_t item);
    void ShowProperties(int choice);
    void ClosePage();
    void CentrePage();
    void KeepModulePage();

    HostKernel& k_;
    ConfigModel& model_;
    Access access_;
    TableUi& table_;
    QWidget* tree_ = nullptr;
    QWidget* area_ = nullptr;
    QWidget* modules_ = nullptr;
    bool ready_ = false;
};

} // namespace qor::config
