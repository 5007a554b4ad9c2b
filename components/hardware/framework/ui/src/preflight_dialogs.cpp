// The com layer's headers come before Qt's (Qt's keyword macros).
#include "zqhw/preflight_ui.h"

#include <qor/ui/app.h>
#include <qor/ui/file_prompt.h>
#include <qor/ui/message.h>
#include <qor/ui/window.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QHeaderView>
#include <QTreeWidget>
#include <algorithm>
#include <fstream>

#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "zqhw/dialog_hooks.h"

using namespace qor::ui;

// ---- 202: firmware file ---------------------------------------------------------------------

CZQFirmwareFileDialog::CZQFirmwareFileDialog(QWidget* parent)
    : Dialog(&zqhw::FirmwareFileTemplate(), parent) {}

// Ties the three controls to the members. The caller fills m_imageName and m_directory before
// DoModal and reads the path from GetPath after OK.
void CZQFirmwareFileDialog::DoDataExchange(DataExchange& dx) {
    dx.Text(zqhw::kFirmwareImageNameId, m_imageName);
    dx.Text(zqhw::kFirmwarePathId, m_path);
    dx.Text(zqhw::kFirmwareDirectoryId, m_directory);
}

bool CZQFirmwareFileDialog::OnCommand(int id, int notifyCode) {
    if (id == zqhw::kFirmwareBrowseId && notifyCode == BN_CLICKED) {
        OnBrowse();
        return true;
    }
    return Dialog::OnCommand(id, notifyCode);
}

// Asks for a file until one opens or the user gives up. Cancelling the first prompt changes
// nothing; only a path that can be opened is written to the dialog's path field.
void CZQFirmwareFileDialog::OnBrowse() {
    auto ask = [this](std::string* chosen) {
        Prompt p;
        p.kind = Prompt::FileOpen;
        p.text = "All Files (*.*)|*.*||";
        p.path = m_imageName;
        // Anything but OK, and OK with an empty path, counts as no choice and leaves *chosen
        // untouched.
        if (PromptService::run(p, [] { return static_cast<int>(IDCANCEL); }) != IDOK || p.path.empty())
            return false;
        *chosen = p.path;
        return true;
    };
    std::string chosen;
    if (!ask(&chosen)) return;
    m_path = chosen;
    for (;;) {
        if (std::ifstream(qor::os::FindPath(m_path), std::ios::binary)) {
            UpdateData(false);
            return;
        }
        if (PromptService::messageBox(window(), "File Doesn't Exist. Search Again? ",
                                      "No Firmware Image Found", MB_YESNO | MB_ICONERROR) != IDYES)
            return;
        // Cancelling this prompt keeps the earlier missing path, so the loop tests it again and
        // repeats the question. Only answering the question with something other than Yes ends the
        // search without a file.
        if (ask(&chosen)) m_path = chosen;
    }
}

// ---- 203: USB device selection ---------------------------------------------------------------

CZQUSBDeviceSelectDlg::CZQUSBDeviceSelectDlg(QWidget* parent)
    : Dialog(&zqhw::UsbDeviceSelectTemplate(), parent) {}

// m_selection points into m_devices, and replacing the vector can leave it dangling, so it is
// cleared along with it. Call this before the dialog runs, since OnInitDialog builds the rows from
// m_devices.
void CZQUSBDeviceSelectDlg::SetDevices(const std::vector<CZQUSBDeviceRecord>& devices) {
    m_devices = devices;
    m_selection = nullptr;
}

void CZQUSBDeviceSelectDlg::SetDeviceName(const VARIANT& name) {
    CComVariant b;
    // The name may be a VARIANT of another type: a VT_I4 of 7 becomes "7". If the conversion fails
    // or gives a null string, the name is empty.
    m_deviceName = SUCCEEDED(VariantChangeType(&b, &name, 0, VT_BSTR)) && b.bstrVal
                       ? qor::os::Utf16ToUtf8(std::u16string(qor::com::BstrView(b.bstrVal)))
                       : std::string();
}

bool CZQUSBDeviceSelectDlg::OnInitDialog() {
    SetDlgItemText(window(), zqhw::kUsbDeviceNameId, m_deviceName);
    auto* list = qobject_cast<QTreeWidget*>(GetDlgItem(zqhw::kUsbDeviceListId));
    if (list) {
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setSelectionBehavior(QAbstractItemView::SelectRows);
        list->setColumnCount(3);
        list->setHeaderLabels({"Product", "Manufacturer", "S/N"});
        // Each candidate goes in at the top: the rows show in reverse order.
        for (size_t i = 0; i < m_devices.size(); ++i) {
            const auto& d = m_devices[i];
            // The row carries its index in m_devices, because its position does not match it.
            // Devices A, B, C show as C, B, A, and the top row holds index 2; OnOK reads this
            // number back.
            auto* item = new QTreeWidgetItem(QStringList{QString::fromStdU16String(d.product),
                                                         QString::fromStdU16String(d.manufacturer),
                                                         QString::fromStdU16String(d.serialNumber)});
            item->setData(0, Qt::UserRole, static_cast<qulonglong>(i));
            list->insertTopLevelItem(0, item);
        }
        // Each column as wide as its title and its values (at any font), at least its usual width.
        const int usual[3] = {120, 120, 80};
        // Takes the largest of three widths: with a usual width of 120, a title needing 60 and a
        // value needing 150, the column gets 150. The cast to QAbstractItemView is needed because
        // QTreeView makes sizeHintForColumn protected.
        for (int c = 0; c < 3; ++c)
            list->header()->resizeSection(
                c, std::max({usual[c], list->header()->sectionSizeHint(c),
                             static_cast<QAbstractItemView*>(list)->sizeHintForColumn(c)}));
        // The list is the connection's context object, so the connection ends with the widget.
        QObject::connect(list, &QTreeWidget::itemClicked, list, [this] { OnClickList(); });
        // The top row, which is the last candidate, starts out selected, so OK is available
        // without a click.
        if (list->topLevelItemCount() > 0) {
            list->setCurrentItem(list->topLevelItem(0));
            list->topLevelItem(0)->setSelected(true);
        }
    }
    // The selection made above is no click, so the OK button is brought up to date by hand. With
    // no candidates this disables it.
    OnClickList();
    // One candidate: nothing to choose, the dialog ends at once as if OK was pressed.
    if (list && list->topLevelItemCount() == 1) OnOK();
    return true;
}

void CZQUSBDeviceSelectDlg::OnClickList() {
    auto* list = qobject_cast<QTreeWidget*>(GetDlgItem(zqhw::kUsbDeviceListId));
    EnableWindow(GetDlgItem(IDOK), list && !list->selectedItems().isEmpty());
}

bool CZQUSBDeviceSelectDlg::OnCommand(int id, int notifyCode) {
    // OK only with a selection (a scripted press of a disabled button does nothing).
    if (id == IDOK && !IsWindowEnabled(GetDlgItem(IDOK))) return true;
    return Dialog::OnCommand(id, notifyCode);
}

// Turns the selected row into a record pointer. Without a selection the dialog stays open. The
// pointer belongs to the dialog and lasts only as long as its m_devices, so callers must copy the
// record.
void CZQUSBDeviceSelectDlg::OnOK() {
    auto* list = qobject_cast<QTreeWidget*>(GetDlgItem(zqhw::kUsbDeviceListId));
    if (!list || list->selectedItems().isEmpty()) return;
    const size_t i = list->selectedItems().first()->data(0, Qt::UserRole).toULongLong();
    if (i < m_devices.size()) m_selection = &m_devices[i];
    EndDialog(IDOK);
}

// ---- 204: head board selection ----------------------------------------------------------------

CSelectHeadBoardDlg::CSelectHeadBoardDlg(QWidget* parent) : Dialog(&zqhw::HeadBoardTemplate(), parent) {}

bool CSelectHeadBoardDlg::OnInitDialog() {
    // Cleared at each start, so that a press from an earlier run cannot turn a later Escape into a
    // choice.
    m_button2 = false;
    // Button 2 has the id of Cancel: only a press of the button itself chooses the Hamamatsu
    // board; Escape and the close box choose nothing.
    if (auto* b = qobject_cast<QAbstractButton*>(GetDlgItem(IDCANCEL)))
        QObject::connect(b, &QAbstractButton::pressed, b, [this] { m_button2 = true; });
    return Dialog::OnInitDialog();
}

bool CSelectHeadBoardDlg::OnCommand(int id, int notifyCode) {
    if (notifyCode != BN_CLICKED) return Dialog::OnCommand(id, notifyCode);
    switch (id) {
    case IDOK:
        m_choice = 1;
        EndDialog(1);
        return true;
    case IDCANCEL:
        // Qt emits pressed before clicked, so the flag is already set when the button's own
        // command arrives. Button 2 gives choice 2; Escape arrives with the same id but without
        // the flag and gives kNoChoice.
        m_choice = m_button2 ? 2 : kNoChoice;
        EndDialog(m_choice == 2 ? 2 : IDCANCEL);
        return true;
    case zqhw::kHeadBoardI2CHamamatsuId:
        OnSelectI2CHamamatsu();
        return true;
    default:
        return Dialog::OnCommand(id, notifyCode);
    }
}

void CSelectHeadBoardDlg::OnSelectI2CHamamatsu() {
    m_choice = 3;
    EndDialog(3);
}

// Returns m_choice and not the result of DoModal, because IDCANCEL is 2 in the Win32 numbering and
// a closed dialog would look like button 2. The reset first makes sure that a run ending without
// any command reports kNoChoice.
int CSelectHeadBoardDlg::Choose() {
    m_choice = kNoChoice;
    DoModal();
    return m_choice;
}

// ---- hooks ------------------------------------------------------------------------------------

namespace zqhw {

void InstallPreflightUi() {
    SetUsbDeviceChooser([](const std::u16string& name, const std::vector<CZQUSBDeviceRecord>& candidates,
                           CZQUSBDeviceRecord* chosen) {
        // Stays false when the GUI thread cannot run the dialog, so the caller sees the same
        // answer as for a cancel.
        bool ok = false;
        UiApp::runOnGuiThread([&] {
            CZQUSBDeviceSelectDlg dlg;
            dlg.SetDevices(candidates);
            dlg.SetDeviceName(CComVariant(name.c_str()));
            // The record is copied inside the lambda because the selection points into dlg, which
            // is gone when the lambda returns. *chosen is written only on success.
            if (dlg.DoModal() == IDOK && dlg.GetSelectedDevice()) {
                *chosen = *dlg.GetSelectedDevice();
                ok = true;
            }
        });
        return ok;
    });
    SetFirmwareLocator([](const std::string& image, const std::string& directory, std::string* path) {
        bool ok = false;
        UiApp::runOnGuiThread([&] {
            CZQFirmwareFileDialog dlg;
            dlg.m_imageName = image;
            dlg.m_directory = directory;
            // OK with an empty path field counts as no file, and *path keeps its value.
            if (dlg.DoModal() == IDOK && !dlg.GetPath().empty()) {
                *path = dlg.GetPath();
                ok = true;
            }
        });
        return ok;
    });
}

} // namespace zqhw

namespace zqhw {

void InstallHeadBoardUi() {
    SetHeadBoardChooser([] {
        // This is also the answer when no GUI can show the dialog.
        int choice = CSelectHeadBoardDlg::kNoChoice;
        UiApp::runOnGuiThread([&] {
            CSelectHeadBoardDlg dlg;
            choice = dlg.Choose();
        });
        return choice;
    });
}

void InstallFileChooserUi() {
    SetFileChooser([](const FileChooserRequest& request, std::string* chosen) {
        bool ok = false;
        UiApp::runOnGuiThread([&] {
            Prompt p;
            p.kind = Prompt::FileOpen;
            p.text = request.filter;
            p.caption = request.title;
            // p.path goes in as the proposed name and comes back as the chosen path. That is why
            // the answer is checked as well: after a cancel it may still hold the proposal.
            p.path = request.fileName;
            // The UI library's file prompt, in the request's folder with its name proposed.
            const int answer =
                FileDialogPrompt(nullptr, p, request.initialFolder.empty() ? "." : request.initialFolder);
            if (answer == IDOK && !p.path.empty()) {
                *chosen = p.path;
                ok = true;
            }
        });
        return ok;
    });
}

} // namespace zqhw
