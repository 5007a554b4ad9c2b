// The "COM objects" dialog (16001): names and ProgIDs of the objects the edited scripts see.
#include <set>

#include "qor/dataobject/data_matrix.h"
#include "qor/dataobject/kinds.h"
#include "qor/os/text.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"
#include "vbsfunc.h"

namespace qor::vbsfunc {

class ComObjectsDialog : public ui::Dialog {
public:
    explicit ComObjectsDialog(VbsFuncCommander* owner)
        : ui::Dialog(sdk::ThisModule(), 16001), owner_(owner) {}

protected:
    bool OnInitDialog() override {
        sdk::Kernel()->PlaceWindow(owner_, ui::toHandle(window()), 0, nullptr);
        // Passing false moves data towards the controls, which calls DoDataExchange and so shows
        // the table.
        UpdateData(false);
        return true;
    }
    // Serves both directions, filling the control at start and reading it back on OK. Without the
    // "Tabler" object or the owner's table it does nothing.
    void DoDataExchange(ui::DataExchange& dx) override {
        IQorObject* tabler = nullptr;
        sdk::Kernel()->FindObject("Tabler", nullptr, &tabler, nullptr, nullptr);
        if (tabler && owner_->table())
            static_cast<IQorTabler*>(tabler)->EditTable(&dx, ui::toHandle(window()), 16000, 0,
                                                        owner_->table(), 0, 0, nullptr, 0, 0, nullptr,
                                                        nullptr, nullptr);
    }
    // Closes the dialog only when names and ProgIDs are each unique; a duplicate shows a message
    // and returns with the dialog still open.
    void OnOK() override {
        // The edits have to be in the owner's table first, because the check below reads the rows
        // from there.
        if (!UpdateData(true)) return;
        std::vector<std::string> names, progIds;
        for (const ComObjectRow& row : ComObjectRows(owner_->table())) {
            names.push_back(row.name);
            progIds.push_back(row.progId);
        }
        // Compares each pair once, ignoring case as VBScript names and ProgIDs do. For "App",
        // "Box", "app" the match comes at i = 0, j = 2.
        auto duplicate = [](const std::vector<std::string>& v) {
            for (std::size_t i = 0; i < v.size(); ++i)
                for (std::size_t j = i + 1; j < v.size(); ++j)
                    if (os::IEquals(v[i], v[j])) return true;
            return false;
        };
        if (duplicate(names)) {
            ui::PromptService::messageBox(window(), sdk::ModuleString(8), "QorVbsFunc", ui::MB_OK);
            return;
        }
        if (duplicate(progIds)) {
            ui::PromptService::messageBox(window(), sdk::ModuleString(9), "QorVbsFunc", ui::MB_OK);
            return;
        }
        if (!UpdateData(true)) return;
        sdk::Kernel()->PlaceWindow(owner_, ui::toHandle(window()), 1, nullptr);
        EndDialog(ui::IDOK);
    }

private:
    VbsFuncCommander* owner_;
};

ComObjectsDialog* MakeComObjectsDialog(VbsFuncCommander* owner) {
    // Gives null when memory runs out, which the commander turns into a failed command.
    return new (std::nothrow) ComObjectsDialog(owner);
}

void DeleteComObjectsDialog(ComObjectsDialog* dialog) {
    // The class is defined only in this source, so deletion has to happen here; null is allowed,
    // as when the dialog was never opened.
    delete dialog;
}

int RunComObjectsDialog(ComObjectsDialog& dialog) {
    return dialog.DoModal();
}

} // namespace qor::vbsfunc
