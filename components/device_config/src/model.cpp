// Controls and the wizard order of a sheet.
#include "zqdc/model.h"

#include <qor/os/text.h>

namespace zqdc {

// Keeps the items of a list control and moves a wizard sheet from page to page. Next and Back ask
// the active page for an answer and pass it to Leave, which stays, goes to the neighbour or jumps
// to a named page. A page is initialised on its first activation and told on each one that it is
// active. Finish needs consent from OnKillActive and then from OnWizardFinish.
int Control::AddItem(const std::string& itemText, long itemData) {
    size_t at = items.size();
    if (sorted) {
        at = 0;
        while (at < items.size() && qor::os::ICompare(items[at].text, itemText) <= 0)
            ++at;
    }
    items.insert(items.begin() + long(at), ListItem{itemText, itemData, {}});
    // An insertion at or before the selected line moves that line down, so the index follows it.
    if (sel >= int(at)) ++sel;
    return int(at);
}

int Control::FindExact(const std::string& itemText) const {
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].text == itemText) return int(i);
    return -1;
}

void SheetModel::Activate(int index) {
    active = index;
    PageModel* page = Active();
    if (!page) return;
    if (!page->initialised) {
        // Set before the call, so an activation from within OnInitDialog does not initialise the
        // page twice.
        page->initialised = true;
        page->OnInitDialog();
    }
    page->OnSetActive();
}

void SheetModel::Start() {
    state = State::Running;
    if (!pages.empty()) Activate(0);
}

bool SheetModel::Leave(PageModel& page, long answer, int next) {
    if (answer == -1) return false;
    int target = next;
    if (answer > 0) {
        // A positive answer is a template id; when no page has it, the neighbour in next stands.
        for (size_t i = 0; i < pages.size(); ++i)
            if (pages[i]->TemplateId() == answer) target = int(i);
    }
    if (!page.OnKillActive()) return false;
    Activate(target);
    return true;
}

bool SheetModel::Next() {
    PageModel* page = Active();
    if (!page || active + 1 >= int(pages.size())) return false;
    const long answer = page->OnWizardNext();
    return Leave(*page, answer, active + 1);
}

bool SheetModel::Back() {
    PageModel* page = Active();
    if (!page || active == 0) return false;
    const long answer = page->OnWizardBack();
    return Leave(*page, answer, active - 1);
}

bool SheetModel::Finish() {
    PageModel* page = Active();
    if (!page || !page->OnKillActive() || !page->OnWizardFinish()) return false;
    state = State::Finished;
    return true;
}

} // namespace zqdc
