// Dialogs built from dialog templates (module resources): controls with numeric ids,
// window class names and initial items; data exchange by control id with range checks;
// modal runs through the prompt service (a test or a headless run answers them: the answer
// is the id of the button to press, after the responder may have set control values);
// modeless dialogs; property sheets.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qor/os/module.h"
#include "qor/os/resources.h"

class QWidget;
class QDialog;

namespace qor::ui {

// Notification codes passed to Dialog::OnCommand.
enum : int {
    BN_CLICKED = 0,
    CBN_SELCHANGE = 1,
    LBN_SELCHANGE = 1,
    LBN_DBLCLK = 2,
    CBN_EDITCHANGE = 5,
    EN_KILLFOCUS = 0x200,
    EN_CHANGE = 0x300,
};
inline constexpr int ID_APPLY_NOW = 0x3021;

// Framework texts used by the data exchange (ids of the classic framework). The translator
// hook lets the program show them in the user's language. Their placeholders %1 and %2 are
// replaced as plain tokens, never used as a printf format.
std::string FrameworkText(int id);
void SetFrameworkTranslator(std::function<std::string(const std::string&)> translate);

// The one reader of a number the user types into a field or a bar: the whole text (blanks
// around it allowed) in the user's decimal form or the C form, finite (nothing too large or too
// small for a double) and within [lo, hi]; `integer` refuses a fraction. On refusal `message`
// gets the text to show: it names the field and the range.
std::optional<double> ReadNumberField(const std::string& text, double lo, double hi, const std::string& field,
                                      std::string* message = nullptr, bool integer = false);
// The user's decimal mark ('.' or another single character of the user's locale).
char UserDecimalMark();

class DataExchange {
public:
    DataExchange(QWidget* dialog, bool save);
    bool saving() const { return save_; }
    bool failed() const { return failed_; }
    QWidget* dialog() const { return dlg_; }
    int failedControl() const { return failedId_; }

    void Text(int id, std::string& value);
    void Text(int id, int& value);
    void Text(int id, unsigned& value);
    void Text(int id, long& value);
    void Text(int id, double& value, int digits = -1); // digits < 0: shortest exact form
    void Text(int id, float& value);
    void Check(int id, int& value); // 0, 1, 2
    void Check(int id, bool& value);
    // The index of the checked radio button of the group that starts at firstId (the
    // following radio buttons in child order up to the next group start); -1 none.
    void Radio(int firstId, int& value);
    void CBIndex(int id, int& value);
    void CBString(int id, std::string& value);
    void LBIndex(int id, int& value);
    void LBString(int id, std::string& value);
    void Slider(int id, int& value);

    // A number typed into field `id`: read whole in the user's form or the C form, finite and
    // within [lo, hi] (ReadNumberField). Otherwise one box names `field` and the range, the field
    // takes the focus, `value` is kept and the exchange stops. Loading shows `value`.
    void Number(int id, double& value, double lo, double hi, const std::string& field, int digits = -1);
    void Integer(int id, int& value, int lo, int hi, const std::string& field);
    void Integer(int id, long long& value, long long lo, long long hi, const std::string& field);

    // Range checks after a Text exchange of the same control; they act only while saving.
    void MinMax(int id, long value, long lo, long hi);
    void MinMax(int id, double value, double lo, double hi);
    void MaxChars(int id, const std::string& value, size_t n);
    // Reports a failure: a message (through the prompt service) and the exchange stops.
    void Fail(int id, const std::string& message);

private:
    QWidget* control(int id);
    QWidget* dlg_;
    bool save_;
    bool failed_ = false;
    int failedId_ = 0;
};

class Dialog {
public:
    // A dialog from a template (null: an empty dialog that code fills).
    explicit Dialog(const qor::os::res::DialogTemplate* tmpl, QWidget* parent = nullptr);
    // A dialog from a module's template by id (null module: the program).
    Dialog(qor::os::HMODULE module, std::uint32_t templateId, QWidget* parent = nullptr);
    virtual ~Dialog();
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    // Runs modally (through the prompt service); returns the code given to EndDialog, IDOK,
    // IDCANCEL, or -1 when the dialog cannot be built.
    int DoModal();
    // Creates the modeless window (shown unless show is false); false when it cannot be built.
    bool Create(bool show = true);
    // Builds the controls as a child window of parent (property pages, docking bars).
    bool CreateChild(QWidget* parent);
    void EndDialog(int result);
    void DestroyWindow();
    bool UpdateData(bool save);
    bool IsModal() const;
    bool ended() const;
    int result() const;

    QWidget* GetDlgItem(int id) const;
    QWidget* window() const; // the dialog's window (null before it is built)
    // The dialog whose window w is (modal, modeless or a child page); null for any other
    // window, and once the dialog has destroyed its window or is gone.
    static Dialog* FromWindow(const QWidget* w);
    std::uint32_t templateId() const;
    const std::string& templateName() const;
    const qor::os::res::DialogTemplate* dialogTemplate() const;

    // Called by the window (also usable by tests to press a button).
    virtual bool OnCommand(int id, int notifyCode);

    // Timers of the dialog: OnTimer(id) comes when `ms` have passed on the process clock
    // (qor::os::CurrentClock()), then every `ms` until KillTimer; setting an id again restarts it.
    // The window checks them while it exists; RunDueTimers runs the due ones at once (tests,
    // after advancing a manual clock) and tells whether one ran.
    void SetTimer(int id, std::uint32_t ms);
    void KillTimer(int id);
    bool RunDueTimers();

protected:
    virtual bool OnInitDialog(); // default: UpdateData(false)
    virtual void DoDataExchange(DataExchange& dx);
    virtual void OnOK();     // UpdateData(true), then EndDialog(IDOK)
    virtual void OnCancel(); // EndDialog(IDCANCEL)
    virtual void OnHScroll(int id, int pos);
    virtual void OnDestroy();
    virtual void OnTimer(int id);

private:
    bool build(QWidget* parent, bool child);
    struct Impl;
    std::unique_ptr<Impl> d;
    struct Timers;
    std::shared_ptr<Timers> timers_;
    friend class PropertySheet;
    friend struct DialogWidgetAccess;
};

// Builds the controls of a template into a widget (no dialog behaviour): the helper under
// Dialog, for docking-bar contents and tests. Returns the number of controls made.
int BuildControls(QWidget* parent, const qor::os::res::DialogTemplate& tmpl,
                  const std::function<void(int id, int code)>& notify = {});

// Wizard buttons (SetWizardButtons) and the ids of the wizard's own buttons.
enum : unsigned { PSWIZB_BACK = 1, PSWIZB_NEXT = 2, PSWIZB_FINISH = 4 };
inline constexpr int ID_WIZBACK = 0x3023, ID_WIZNEXT = 0x3024, ID_WIZFINISH = 0x3025;

// A page of a sheet in wizard mode: the sheet asks it when it is shown and before it is left.
class WizardPage : public Dialog {
public:
    using Dialog::Dialog;
    virtual void OnSetActive() {}
    // False keeps the page (every move away from it: Back, Next and Finish).
    virtual bool OnKillActive() { return UpdateData(true); }
    // 0 goes to the neighbour, -1 stays, a template id jumps to the page built from it.
    virtual long OnWizardNext() { return 0; }
    virtual long OnWizardBack() { return 0; }
    // False keeps the sheet open.
    virtual bool OnWizardFinish() { return true; }
};

// A property sheet: pages are dialogs (from templates) shown as tabs, with OK, Cancel and
// Apply. OK and Apply exchange the data of every page that was built. In wizard mode the pages
// are shown one at a time with Back, Next (or Finish) and Cancel; a finished sheet ends with
// ID_WIZFINISH.
class PropertySheet : public Dialog {
public:
    explicit PropertySheet(const std::string& caption, QWidget* parent = nullptr);
    ~PropertySheet() override;
    void AddPage(Dialog* page); // the sheet does not own the page
    int GetPageCount() const;
    Dialog* GetPage(int index) const;
    int GetActiveIndex() const;
    bool SetActivePage(int index);
    bool OnCommand(int id, int notifyCode) override;

    // Wizard mode (set before the sheet is shown).
    void SetWizardMode() { wizard_ = true; }
    bool IsWizardMode() const { return wizard_; }
    void SetWizardButtons(unsigned flags);
    // The text of the Finish button ("Finish" until set).
    void SetFinishText(const std::string& text);
    // The title line above the active page in wizard mode.
    void SetPageTitle(const std::string& text);

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    virtual bool OnApply();

private:
    bool InitWizard();
    void ActivateWizardPage(int index);
    void MoveWizard(int id);

    std::string caption_;
    std::vector<Dialog*> pages_;
    QWidget* tabs_ = nullptr;
    bool wizard_ = false;
    int active_ = -1;
    unsigned wizardButtons_ = PSWIZB_BACK | PSWIZB_NEXT;
    std::string finishText_ = "Finish";
    QWidget* stack_ = nullptr;
    QWidget* title_ = nullptr;
};

} // namespace qor::ui
