// The status-bar widgets of the automatic calibration and validation (pictures: up to date,
// due, failed; a button that starts the script) and the log window that shows their log files
// as a table.
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QWidget>

#include "calib_log.h"
#include "launcher.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/dataobject/kinds.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "qor/script_exchange.h"
#include "qor/ui/dialog.h"
#include "qor/ui/resources.h"
#include "qor/ui/window.h"

namespace qor::vbs {

// The cast is unchecked: table must really be an IQorTable.
HResult LoadLog(const std::string& path, IQorObject* table, bool header, const std::string* titles,
                int titleCount) {
    return LoadLogIntoTable(os::FindPath(path), static_cast<IQorTable*>(table), header, titles, titleCount);
}

// ---- the log window ------------------------------------------------------------------------------
namespace {

DialogLayoutItem Item(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d, std::int32_t e,
                      std::int32_t f, std::int32_t g) {
    DialogLayoutItem i;
    i.group = a;
    i.flags = b;
    i.controlId = c;
    i.rows = d;
    i.columns = e;
    i.parent = f;
    i.window = reinterpret_cast<WindowHandle>(static_cast<std::intptr_t>(g));
    return i;
}

IQorObject* PlacementOwner() {
    return FindObj("Commander.PL");
}

} // namespace

// Shows a table it does not own: StatusWidget creates the table, fills it and passes it in, and
// nothing here releases it.
class LogWindow : public ui::Dialog {
public:
    LogWindow(const std::string& title, IQorObject* table, QWidget* parent)
        : ui::Dialog(sdk::ThisModule(), kDlgLog, parent), title_(title), table_(table) {}

protected:
    bool OnInitDialog() override {
        ui::Dialog::OnInitDialog();
        ui::SetWindowText(window(), title_);
        // Control 29047 is the one DoDataExchange hands to Tabler, so the two ids must agree, and
        // the 4 passed to LayoutDialog must follow the number of entries here.
        layout_ = {Item(1, 0, 0, 1, 0, 0, 0), Item(2, 1, 0, 0, 1, 1, 0), Item(0, 1, 29047, 0, 0, 2, 0),
                   Item(10, 2, 0, 0, 1, 1, 0)};
        K()->LayoutDialog(ui::toHandle(window()), layout_.data(), 4, 0, nullptr);
        // Uses the same owner and the name "ShowTable" as the call in OnCancel; a change to one
        // needs the same change in the other.
        K()->PlaceWindow(PlacementOwner(), ui::toHandle(window()), 2, "ShowTable");
        return true;
    }
    void DoDataExchange(ui::DataExchange& dx) override {
        IQorObject* tabler = FindObj("Tabler");
        if (tabler && table_)
            static_cast<IQorTabler*>(tabler)->EditTable(&dx, ui::toHandle(window()), 29047, 563, table_, 0, 0,
                                                        "Peak", 0, 0, nullptr, nullptr, nullptr);
    }
    // Closing only hides the window, so the widget's log_ stays valid and the next OpenLog shows
    // the same window again.
    void OnCancel() override {
        K()->PlaceWindow(PlacementOwner(), ui::toHandle(window()), 1, "ShowTable");
        if (window()) window()->hide();
    }

private:
    std::string title_;
    IQorObject* table_;
    std::vector<DialogLayoutItem> layout_;
};

// ---- the widgets -----------------------------------------------------------------------------------
StatusWidget::StatusWidget(Kind kind) : kind_(kind) {}

// log_ is a plain pointer made with no parent widget, so it has to be deleted here; dialog_ goes
// by its unique_ptr.
StatusWidget::~StatusWidget() {
    delete log_;
}

bool StatusWidget::Alive() const {
    return dialog_ && dialog_->window();
}

bool StatusWidget::Create(QWidget* parent) {
    dialog_ = std::make_unique<ui::Dialog>(sdk::ThisModule(),
                                           kind_ == Calibration ? kDlgCalibStatus : kDlgValidStatus, parent);
    if (!dialog_->CreateChild(parent)) return false;
    window_ = dialog_->window();
    if (auto* picture = qobject_cast<QPushButton*>(dialog_->GetDlgItem(PictureId()))) {
        // Keeps Enter and the Tab key away from the picture, so the log opens by a mouse click and
        // not by a stray key press.
        picture->setAutoDefault(false);
        picture->setDefault(false);
        picture->setFocusPolicy(Qt::NoFocus);
        // The lambda holds this, so the button must not outlive the StatusWidget; the same goes
        // for the script button below.
        QObject::connect(picture, &QPushButton::clicked, [this] { OpenLog(); });
    }
    if (auto* button = qobject_cast<QPushButton*>(dialog_->GetDlgItem(ButtonId())))
        QObject::connect(button, &QPushButton::clicked, [this] { RunScript(); });
    // Calls ShowPicture and not SetImage, so that image_ can stay at -1, outside the range 0 to 2,
    // until a first state is set.
    ShowPicture("CALIBLATE");
    image_ = -1;
    return true;
}

int StatusWidget::PictureId() const {
    return kind_ == Calibration ? 6079 : 9092;
}
int StatusWidget::ButtonId() const {
    return kind_ == Calibration ? 9094 : 9093;
}

void StatusWidget::ShowPicture(const char* name) {
    auto* button = dialog_ ? qobject_cast<QPushButton*>(dialog_->GetDlgItem(PictureId())) : nullptr;
    if (!button) return;
    // Module bitmaps with the 3-D colours mapped and the first pixel's colour transparent.
    const ui::Bitmap b = ui::LoadBitmap(sdk::ThisModule(), std::string_view(name), true);
    // A bitmap that cannot be loaded leaves the former icon in place.
    if (b.isNull()) return;
    button->setIcon(QIcon(QPixmap::fromImage(b.image())));
    button->setIconSize(QSize(b.width(), b.height()));
}

void StatusWidget::SetImage(int index) {
    // The index follows the states of CalibrationState and ValidationState; any other value
    // changes neither the picture nor image_.
    if (index < 0 || index > 2) return;
    static const char* const kCalib[] = {"CALIBOK", "CALIBLATE", "CALIBFAIL"};
    static const char* const kValid[] = {"VALIDOK", "VALIDLATE", "VALIDFAIL"};
    ShowPicture(kind_ == Calibration ? kCalib[index] : kValid[index]);
    image_ = index;
}

void StatusWidget::OpenLog() {
    IHostKernel* k = K();
    const std::string path = JoinRoot(kind_ == Calibration ? "CalibrationLog.csv" : "ValidationLog.csv");
    // Made once and then reused, because the log window keeps this pointer; a new table for each
    // click would leave an existing window on the old one.
    if (!table_) k->CreateObject("Table", nullptr, &table_, nullptr, nullptr, nullptr, nullptr, nullptr);
    LoadLog(path, table_, true, nullptr, 0);
    if (log_ && !log_->window()) { // its window went: made anew
        delete log_;
        log_ = nullptr;
    }
    if (!log_) {
        log_ = new LogWindow(kind_ == Calibration ? "Calibration Log" : "Validation Log", table_, nullptr);
        if (!log_->Create(false)) {
            delete log_;
            log_ = nullptr;
            return;
        }
        logWindow_ = log_->window();
    }
    // The window may be left from an earlier click, so it is refreshed from the newly read table
    // before it is shown.
    log_->UpdateData(false);
    log_->window()->show();
}

void StatusWidget::RunScript() {
    VBSLauncherCommander* c = Commander();
    if (!c) return;
    const char* wanted = kind_ == Calibration ? "AutoCalibration" : "AutoValidation";
    std::string path;
    // There is no break, so the last match wins, whatever its case. With "AutoCalibration" at 0
    // and "autocalibration" at 4 the path is that of entry 4, and if that one is empty nothing
    // runs, even though entry 0 has a path.
    for (int i = 0; i < 9; ++i)
        if (os::IEquals(c->validationNameList[i], wanted)) path = c->validationScriptList[i];
    if (path.empty()) return;
    // p points into path, which therefore has to live until OnCommand returns.
    const char* p = path.c_str();
    c->OnCommand(exchange::kCommandRunScript, &p);
}

} // namespace qor::vbs
