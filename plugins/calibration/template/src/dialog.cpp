// The template dialog (resource 1007): rows of controls made at run time from the row table, the
// data exchange with the template slots, and the file prompts of the module.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <cmath>

#include "calibration_common.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"
#include "template.h"

namespace qor::templates {

using calibration::Find;
using calibration::K;
using calibration::Lookup;

namespace {

// Outside the extra rows, the kind picks both the control and the slot: Choice is a combo box on
// ti, Integer is text on ti, Text and ReadOnly go to ts, and the others go to td as numbers. A row
// flagged as a list is a combo box on ti whatever its kind.
enum class Kind { Motor, Number, Integer, Choice, Text, ReadOnly, RangeLeft, RangeRight };

// One row of the dialog. The table lives as long as the module: hidden rows, rows turned into
// position lists and the extra rows carry over to later openings.
struct TemplateRow {
    bool used = false;
    Kind kind = Kind::Text;
    std::string label;
    std::string motor;   // motor rows
    std::string choices; // "a\b\" lists
    // A value of 0 gives the row neither button nor check box.
    int command = 0;     // "..." command of "Commander.Acquisition"; -1 the check box of row 7
    // Set when the motor is not found and not cleared again, so the row stays away from later
    // openings even if the motor turns up.
    bool hidden = false;
    bool list = false;     // shown as a position list
    bool oneBased = false; // the list skips an unnamed position 0
    bool extra = false;
};

// The row number is the key to everything else: for rows 0 to 20 it is also the index of the slot
// in ti, td or ts, and the controls have the ids row + 64 (value), + 128 (check box), + 256 ("..."
// button) and + 512 (label). Moving a row means moving its slot in the commander too. Rows 21 to
// 29 are left for extra motors.
std::vector<TemplateRow>& Rows() {
    static std::vector<TemplateRow> rows = [] {
        std::vector<TemplateRow> r(30);
        auto motor = [&](int i, const char* label, const char* name) {
            r[i] = {true, Kind::Motor, label, name, "", 0};
            // Set after the assignment above, which resets every flag of the row.
            r[i].list = true;
        };
        motor(0, "Laser Wavelength", "Laser");
        motor(1, "Laser Filter", "Filter");
        motor(2, "Grating", "Grating");
        motor(3, "Raman Polarizer", "Polarizer1");
        motor(4, "Laser Polarizer", "Polarizer2");
        // Hole and slit start as edit fields on td; OnInitDialog turns them into lists on ti when
        // the motor has 1 to 9 positions.
        r[5] = {true, Kind::Motor, "Confocal Hole", "Hole", "", 0};
        r[6] = {true, Kind::Motor, "Spectral Slit", "Slit", "", 0};
        r[7] = {true, Kind::Number, "Central Position", "", "", -1};
        // The two range rows share one line of the dialog, so the right one has no label and the
        // "..." button hangs on the left one.
        r[8] = {true, Kind::RangeLeft, "Spectral Range", "", "", 5};
        r[9] = {true, Kind::RangeRight, "", "", "", 0};
        r[10] = {true, Kind::Number, "Exposure Time", "", "", 0};
        r[11] = {true, Kind::Integer, "Accumulation Number", "", "", 0};
        // The entry number is what ti[12] stores, 0 for 1/cm and 1 for nm. TransferParameters and
        // ApplyTemplate test that number, so the entries cannot be reordered here alone.
        r[12] = {true, Kind::Choice, "Unit", "", "1/cm\\nm\\", 0};
        r[13] = {true, Kind::Choice, "Spike Removal", "", "None\\Multi (auto add)\\Multi\\Single\\", 0};
        r[14] = {true, Kind::Choice, "Auto Exposure", "", "None\\Yes\\", 14};
        // The entry number doubles as a pair of bits in TransferParameters: 1 sets the first, 2
        // the second, and 3 ("In limits") both.
        r[15] = {true, Kind::Choice, "Autofocus", "", "None\\Before all\\Before point\\In limits\\", 29};
        r[16] = {true, Kind::ReadOnly, "Map Size", "", "", 28};
        r[17] = {true, Kind::Text, "Remark", "", "", 6};
        r[18] = {true, Kind::Text, "Name", "", "", 0};
        motor(19, "Objective", "Objective");
        r[20] = {true, Kind::Choice, "Intensity correction", "", "None\\VRK\\", 0};
        return r;
    }();
    return rows;
}

// Each backslash ends an item, so text after the last one is dropped: "1/cm\nm\" gives two
// entries, but "1/cm\nm" would give only the first.
std::vector<std::string> SplitChoices(const std::string& text) {
    std::vector<std::string> out;
    std::string item;
    for (char c : text) {
        if (c == '\\') {
            out.push_back(item);
            item.clear();
        } else {
            item += c;
        }
    }
    return out;
}

// The parent owns the new control. The id must be set here, because the data exchange later finds
// the control by it and not by a stored pointer.
template <class W> W* Make(QWidget* parent, int id, const char* className) {
    auto* w = new W(parent);
    ui::SetDlgCtrlID(w, id);
    ui::SetClassName(w, className);
    w->setFont(parent->font());
    w->show();
    return w;
}

// The commander's slots hold the data and the controls are only a view of them: UpdateData(true)
// stores the fields into the slots, UpdateData(false) shows the slots again. Controls are made
// anew for each opening, while the row table behind them persists.
class TemplateDialog : public ui::Dialog {
public:
    explicit TemplateDialog(TemplateCommander* c) : ui::Dialog(sdk::ThisModule(), 1007, nullptr), c_(c) {}

    bool OnCommand(int id, int code) override {
        switch (id) {
        case 1000:
            c_->BrowseTemplateFile(true);
            UpdateData(false);
            return true;
        case 1001:
            // A field that cannot be stored ends the save here; the command still counts as
            // handled.
            if (!UpdateData(true)) return true;
            // The file also takes the parameters of the acquisition objects, so the slots are
            // passed on to them before saving.
            c_->TransferParameters(true);
            if (c_->BrowseTemplateFile(false) != 0) ui::SetWindowText(window(), c_->caption);
            return true;
        case 1002:
            c_->ReadCurrentState();
            UpdateData(false);
            return true;
        default:
            break;
        }
        // The two id ranges match the check boxes and "..." buttons made in Layout; 30 is the size
        // of the row table.
        if (id >= 128 && id < 128 + 30) {
            OnRowButton(id);
            return true;
        }
        if (id >= 256 && id < 256 + 30) {
            OnRowButton(id);
            return true;
        }
        return ui::Dialog::OnCommand(id, code);
    }

    // The fields are stored first, since the closing UpdateData(false) rewrites them all from the
    // slots and would lose what was just typed.
    void OnRowButton(int id) {
        if (!UpdateData(true)) return;
        if (id < 256) {
            // Bit 0x1000 set means the spectral range is used, clear means the central position.
            // 0x2001 becomes 0x3001 and the next click brings it back.
            c_->ti[7] ^= 0x1000;
        } else {
            // The command works on the acquisition object's own parameters. They get the dialog's
            // values before it runs, and what it changed is fetched back afterwards. Both
            // transfers include the extra motors, so the first one also moves them.
            c_->TransferParameters(true);
            if (auto* acq = static_cast<IQorCommander*>(Find("Commander.Acquisition")))
                acq->OnCommand(Rows()[static_cast<std::size_t>(id - 256)].command, nullptr);
            c_->TransferParameters(false);
        }
        UpdateData(false);
    }

protected:
    // The order matters: extra rows must exist before motors are checked, the count of visible
    // rows must be known before Layout splits the columns, and Layout must have made the controls
    // before UpdateData fills them.
    bool OnInitDialog() override {
        auto& rows = Rows();
        // Extra rows, first opening only.
        if (!rows[21].used) {
            if (c_->extraName.empty()) c_->TransferExtraMotors(false);
            // The table has room for nine extra motors; names beyond that get no row.
            for (std::size_t j = 0; j < c_->extraName.size() && 21 + j < rows.size(); ++j) {
                TemplateRow& r = rows[21 + j];
                r = {true, Kind::Motor, c_->extraName[j], c_->extraName[j], "", 0};
                r.extra = true;
                r.list = true;
            }
        }
        // Motor rows: hidden without their motor; indexed ones become lists.
        int displayed = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            TemplateRow& r = rows[i];
            if (!r.used) continue;
            if (r.kind == Kind::Motor && !r.hidden) {
                // An extra motor is reached through its commutation, so that is selected before
                // the motor is looked up.
                SelectCommutation(i);
                calibration::MotorRef m = calibration::FindMotor(r.motor.c_str());
                if (!m) {
                    r.hidden = true;
                } else {
                    const std::int32_t n = calibration::PositionCount(m);
                    // The limits must agree with Indexed, by which ApplyTemplate chooses between
                    // ti and td: a row shown as a list stores an index in ti, an edit field stores
                    // a value in td.
                    if (n >= 1 && n <= 9) r.list = true;
                }
            }
            if (!r.hidden) ++displayed;
        }
        // Without the autofocus motor the choice stays but loses its "..." button, for as long as
        // the module is loaded.
        if (rows[15].command && !calibration::FindMotor("Autofocus")) rows[15].command = 0;
        Layout(displayed);
        UpdateData(false);
        K()->PlaceWindow(c_, window(), 2, nullptr);
        return true;
    }

    // Runs in both directions, told apart by dx.saving(). Hidden rows have no controls and are
    // skipped, so their slots keep their values.
    void DoDataExchange(ui::DataExchange& dx) override {
        if (!c_->caption.empty()) ui::SetWindowText(window(), c_->caption);
        auto& rows = Rows();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const TemplateRow& r = rows[i];
            if (!r.used || r.hidden) continue;
            const int id = static_cast<int>(i) + 64;
            if (r.extra) {
                if (r.list) {
                    // Extra motors keep their position index as a double in extraValue, counted
                    // from row 21; a missing entry shows as 0. With a one-based list, stored
                    // position 3 selects entry 2, and saving entry 2 stores 3 again.
                    int sel = static_cast<int>(
                        std::lround(c_->extraValue.size() > i - 21 ? c_->extraValue[i - 21] : 0));
                    if (r.oneBased && !dx.saving()) sel -= 1;
                    dx.CBIndex(id, sel);
                    if (dx.saving() && i - 21 < c_->extraValue.size())
                        c_->extraValue[i - 21] = r.oneBased ? sel + 1 : sel;
                }
                // Extra rows are for display: the control is disabled in both directions of the
                // exchange.
                ui::EnableWindow(GetDlgItem(id), false);
                continue;
            }
            // The list flag is tested before the kinds, because a motor row shown as a list is
            // still of kind Motor and would otherwise fall through to td.
            if (r.list || r.kind == Kind::Choice) {
                dx.CBIndex(id, c_->ti[i]);
            } else if (r.kind == Kind::Integer) {
                dx.Text(id, c_->ti[i]);
            } else if (r.kind == Kind::Text || r.kind == Kind::ReadOnly) {
                dx.Text(id, c_->ts[i]);
            } else {
                dx.Text(id, c_->td[i], 6);
            }
            // Stops at the first field that fails; the fields before it have already been
            // exchanged.
            if (dx.failed()) return;
        }
        if (QWidget* check = GetDlgItem(128 + 7)) {
            // Checked means the central position is in use, so the box shows the inverse of the
            // bit.
            if (!dx.saving()) ui::SetCheck(check, (c_->ti[7] & 0x1000) ? 0 : 1);
            // The check box changes only through its toggle, so storing keeps the bit as it is.
        }
        const bool range = c_->ti[7] & 0x1000;
        // Only the fields of the mode in use are enabled, value (64) and label (512) together:
        // rows 8 and 9 for a range, row 7 for a central position.
        for (int row : {8, 9})
            for (int base : {64, 512})
                if (QWidget* w = GetDlgItem(base + row)) ui::EnableWindow(w, range);
        for (int base : {64, 512})
            if (QWidget* w = GetDlgItem(base + 7)) ui::EnableWindow(w, !range);
        if (dx.saving()) K()->PlaceWindow(c_, window(), 1, nullptr);
    }

private:
    void SelectCommutation(std::size_t row) {
        // Ordinary rows have no commutation. Past this test the row is at least 21, so the
        // subtraction below cannot wrap.
        if (!Rows()[row].extra) return;
        const std::size_t j = row - 21;
        if (j < c_->extraType.size() && c_->extraType[j] != 0)
            Unheeded(K(), K()->MoveMotor("SetActiveComm", c_->extraType[j], nullptr, MOVE_START_NOW, 0),
                     "the user's choice of commutation, told by the kernel");
    }

    // Fills the combo box in index order, since the exchange works with entry numbers. An entry
    // shows the position's name, or its value with the unit when the controller gives no name. A
    // position whose name is an empty string gets no entry and marks the row as one-based.
    void FillPositionList(QWidget* list, std::size_t row) {
        TemplateRow& r = Rows()[row];
        calibration::MotorRef m = calibration::FindMotor(r.motor.c_str());
        if (!m) return;
        const char* unit = nullptr;
        std::int32_t count = 0;
        m.controller->GetInfo(m.channel, nullptr, &unit, nullptr, nullptr, 0, reinterpret_cast<Word>(&count));
        const std::string unitText = unit ? unit : "";
        // The table outlives the dialog, so the result of an earlier opening is cleared first.
        r.oneBased = false;
        for (std::int32_t i = 0; i < std::min(count, 64); ++i) {
            double value = 0;
            m.controller->IndexToValue(m.channel, i, &value);
            std::string text = calibration::Format("%g", value) + " " + unitText;
            const char* name = nullptr;
            if (Succeeded(m.controller->IndexToString(m.channel, i, &name)) && name) text = name;
            if (text.empty())
                r.oneBased = true;
            else
                ui::AddItem(list, text);
        }
    }

    // The buttons of the dialog's template (the rows' controls have ids 64 to 541).
    static bool OwnButton(int id) { return id < 64 || id >= 1000; }

    // The rows in two columns. Widths and heights follow the dialog's font: the labels' column is
    // as wide as its longest label, the values' as their longest choice; the dialog grows (its
    // buttons move down) to hold them.
    void Layout(int displayed) {
        // Works in two passes: the first makes the controls and measures them, the second places
        // them, since the column widths are known only once the widest label and choice have been
        // seen.
        QWidget* w = window();
        auto& rows = Rows();
        struct Placed {
            TemplateRow* row;
            QWidget *label = nullptr, *value = nullptr, *extra = nullptr;
        };
        std::vector<Placed> placed;
        const QFontMetrics fm = w->fontMetrics();
        int labelW = 105, valueW = 95;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            TemplateRow& r = rows[i];
            if (!r.used || r.hidden) continue;
            const int id = static_cast<int>(i);
            Placed p{&r};
            if (r.kind != Kind::RangeRight) {
                auto* label = Make<QLabel>(w, id + 512, "Static");
                label->setText(QString::fromStdString(r.label));
                label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
                labelW = std::max(labelW, fm.horizontalAdvance(label->text()) + 6);
                p.label = label;
            }
            if (r.list || r.kind == Kind::Choice) {
                auto* combo = Make<QComboBox>(w, id + 64, "ComboBox");
                if (r.kind == Kind::Choice)
                    for (const std::string& s : SplitChoices(r.choices))
                        ui::AddItem(combo, s);
                else {
                    // OnInitDialog has run through all extra motors, so the active commutation may
                    // be that of another one; it is selected again before the positions are read.
                    SelectCommutation(i);
                    FillPositionList(combo, i);
                }
                int widest = 0;
                for (int k = 0; k < combo->count(); ++k)
                    widest = std::max(widest, fm.horizontalAdvance(combo->itemText(k)));
                const int need = widest + fm.height() * 2 + 8; // the text, the arrow and the frame
                const bool half = r.kind == Kind::RangeLeft || r.kind == Kind::RangeRight;
                valueW = std::max(valueW, half ? 2 * need + 5 : need);
                p.value = combo;
            } else {
                auto* edit = Make<QLineEdit>(w, id + 64, "Edit");
                edit->setReadOnly(r.kind == Kind::ReadOnly);
                p.value = edit;
            }
            if (r.command == -1) {
                auto* check = Make<QCheckBox>(w, id + 128, "Button");
                QObject::connect(check, &QCheckBox::clicked, [this, id] {
                    // A plain check box: its state follows the template bit only.
                    OnRowButton(id + 128);
                });
                p.extra = check;
            } else if (r.command > 0) {
                auto* button = Make<QPushButton>(w, id + 256, "Button");
                button->setText("...");
                QObject::connect(button, &QPushButton::clicked, [this, id] { OnRowButton(id + 256); });
                p.extra = button;
            }
            placed.push_back(p);
        }
        const int h = std::max(20, fm.height() + 8), pitch = h + 8;
        // Label, gap, value, gap, square button and margin. With the smallest widths and h = 23
        // this is 105 + 10 + 95 + 5 + 23 + 15 = 253.
        const int columnW = labelW + 10 + valueW + 5 + h + 15;
        int x = 10, y = 10, count = 0, bottom = 0;
        bool secondColumn = false;
        for (const Placed& p : placed) {
            const TemplateRow& r = *p.row;
            if (p.label) p.label->setGeometry(x, y, labelW, h);
            // The halves leave a gap of at least 5 between them: a value width of 95 gives 45
            // each, the right one starting at 50.
            const int vx = x + labelW + 10, half = (valueW - 5) / 2;
            if (r.kind == Kind::RangeLeft)
                p.value->setGeometry(vx, y, half, h);
            else if (r.kind == Kind::RangeRight)
                p.value->setGeometry(vx + valueW - half, y, half, h);
            else
                p.value->setGeometry(vx, y, valueW, h);
            if (p.extra) p.extra->setGeometry(vx + valueW + 5, y, h, h);
            bottom = std::max(bottom, y + h);
            ++count;
            // The left range field does not advance, so the right one lands on the same line.
            if (r.kind != Kind::RangeLeft) y += pitch;
            // With 21 visible rows the first column takes 11 and the second 10.
            if (!secondColumn && count == displayed / 2 + 1) {
                secondColumn = true;
                x += columnW;
                y = 10;
            }
        }
        // The dialog's own buttons stay below the rows.
        int buttonsTop = w->height();
        for (QWidget* c : ui::GetChildren(w))
            if (qobject_cast<QPushButton*>(c) && OwnButton(ui::GetDlgCtrlID(c)))
                buttonsTop = std::min(buttonsTop, c->y());
        // Zero when the rows already fit, so the dialog grows but does not shrink. Rows ending at
        // 330 with buttons at 300 move the buttons down by 40.
        const int dy = std::max(0, bottom + 10 - buttonsTop);
        const int width = std::max(w->width(), 10 + 2 * columnW);
        for (QWidget* c : ui::GetChildren(w))
            if (qobject_cast<QPushButton*>(c) && OwnButton(ui::GetDlgCtrlID(c))) c->move(c->x(), c->y() + dy);
        const QSize size(width, w->height() + dy);
        if (size != w->size()) {
            // A window of fixed size ignores a resize beyond its limits, so the limits themselves
            // are changed.
            if (w->minimumSize() == w->maximumSize())
                w->setFixedSize(size);
            else
                w->resize(size);
        }
    }

    // Not owned; it must outlive the modal run.
    TemplateCommander* c_;
};

} // namespace

// Blocks until the dialog closes. ShowTemplateDialog applies the template on IDOK and restores the
// snapshot on any other answer.
int RunTemplateDialog(TemplateCommander* commander) {
    TemplateDialog dialog(commander);
    return dialog.DoModal();
}

// An empty result means that the prompt was not confirmed, which BrowseTemplateFile treats as
// cancelled. The prompt's path carries the suggestion in and the choice out.
std::string AskFile(bool open, const std::string& filter, const std::string& initial) {
    ui::Prompt p;
    p.kind = open ? ui::Prompt::FileOpen : ui::Prompt::FileSave;
    p.text = filter;
    p.path = initial;
    const int answer = ui::PathPrompt(nullptr, p);
    return answer == ui::IDOK ? p.path : std::string();
}

} // namespace qor::templates
