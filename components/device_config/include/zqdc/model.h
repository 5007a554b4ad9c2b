// The headless form of the wizard's dialogs and pages: each holds the state of its controls by
// control id (text, items with item data, selection, check, shown, enabled) and the rules that
// change them; a window layer shows a model and hands user input back to it, and tests drive the
// models directly. A sheet runs its pages in wizard order (Back, Next, Finish, refusals, jumps).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zqdc {

// Notification codes handed to OnCommand (the classic values).
inline constexpr int kClicked = 0;       // BN_CLICKED
inline constexpr int kSelChange = 1;     // CBN_SELCHANGE, LBN_SELCHANGE
inline constexpr int kDblClk = 2;        // LBN_DBLCLK
inline constexpr int kKillFocus = 0x200; // EN_KILLFOCUS
inline constexpr int kChange = 0x300;    // EN_CHANGE
inline constexpr int kHeaderClick = 0x400;
// Wizard buttons.
inline constexpr unsigned kBack = 1, kNext = 2, kFinish = 4;
// Dialog results.
inline constexpr int kOk = 1, kCancel = 2;

struct ListItem {
    std::string text;
    long data = 0;
    std::vector<std::string> columns; // further columns of a list view
};

struct Control {
    bool visible = true;
    bool enabled = true;
    bool checked = false;
    bool sorted = false;
    std::string text;
    std::vector<ListItem> items;
    int sel = -1;

    // Adds an item (in sorted place, ASCII letters without regard to case, when sorted); its index.
    int AddItem(const std::string& itemText, long itemData = 0);
    void Clear() {
        items.clear();
        sel = -1;
    }
    int FindExact(const std::string& itemText) const;
    // Item data of the selection; -1 (the list's error value) without one.
    long SelData() const { return sel >= 0 && sel < int(items.size()) ? items[size_t(sel)].data : -1; }
    std::string SelText() const {
        return sel >= 0 && sel < int(items.size()) ? items[size_t(sel)].text : std::string();
    }
    void Show(bool on) { visible = on; }
};

class DialogModel {
public:
    explicit DialogModel(int templateId) : m_templateId(templateId) {}
    virtual ~DialogModel() = default;
    DialogModel(const DialogModel&) = delete;
    DialogModel& operator=(const DialogModel&) = delete;

    int TemplateId() const { return m_templateId; }
    Control& C(int id) { return m_controls[id]; }
    const std::map<int, Control>& Controls() const { return m_controls; }
    std::map<int, Control>& Controls() { return m_controls; }

    virtual void OnInitDialog() {}
    virtual void OnCommand(int /*id*/, int /*code*/) {}

    // Modal dialogs: the result once ended.
    bool Ended() const { return m_ended; }
    int Result() const { return m_result; }
    void EndDialog(int result) {
        m_ended = true;
        m_result = result;
    }
    void Reopen() { m_ended = false; }

    // The text of this page's tab (or the dialog's caption).
    std::string tabText;

private:
    int m_templateId;
    std::map<int, Control> m_controls;
    bool m_ended = false;
    int m_result = 0;
};

class SheetModel;

class PageModel : public DialogModel {
public:
    using DialogModel::DialogModel;
    virtual void OnSetActive() {}
    // False keeps the page.
    virtual bool OnKillActive() { return true; }
    // 0 goes on, -1 stays, a template id jumps to that page.
    virtual long OnWizardNext() { return 0; }
    virtual long OnWizardBack() { return 0; }
    virtual bool OnWizardFinish() { return true; }

    SheetModel* sheet = nullptr;
    bool initialised = false;
};

class SheetModel {
public:
    explicit SheetModel(std::string caption) : caption(std::move(caption)) {}
    void AddPage(PageModel* page) {
        page->sheet = this;
        pages.push_back(page);
    }
    // Shows the first page.
    void Start();
    bool Next();
    bool Back();
    // Finish: true when the sheet ended with it.
    bool Finish();
    void Cancel() { state = State::Cancelled; }

    PageModel* Active() {
        return active >= 0 && active < int(pages.size()) ? pages[size_t(active)] : nullptr;
    }
    void SetWizardButtons(unsigned flags) { buttons = flags; }
    void SetFinishText(const std::string& text) { finishText = text; }

    enum class State { Running, Finished, Cancelled };
    std::string caption;
    std::vector<PageModel*> pages;
    int active = -1;
    unsigned buttons = kBack | kNext;
    std::string finishText;
    State state = State::Running;

private:
    void Activate(int index);
    // Leaves `page` (the active one) for the page its answer names (a template id), else for the
    // neighbour `next`; the answer -1 keeps the page.
    bool Leave(PageModel& page, long answer, int next);
};

} // namespace zqdc
