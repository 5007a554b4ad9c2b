// The dialogs of the pre-flight checks and of the line-scan fixture on the UI layer (Qt): the
// firmware file dialog (202), the USB device selection (203) and the head board selection (204).
// InstallPreflightUi() makes the pre-flight checks show them; modal runs go through the prompt
// service, so scripted answers never block a test.
#pragma once

#include <qor/ui/dialog.h>

#include <string>
#include <vector>

#include "zqhw/preflight.h"

class CZQFirmwareFileDialog : public qor::ui::Dialog {
public:
    explicit CZQFirmwareFileDialog(QWidget* parent = nullptr);
    std::string GetPath() const { return m_path; }
    std::string m_imageName, m_path, m_directory;
    void OnBrowse();

protected:
    void DoDataExchange(qor::ui::DataExchange& dx) override;
    bool OnCommand(int id, int notifyCode) override;
};

class CZQUSBDeviceSelectDlg : public qor::ui::Dialog {
public:
    explicit CZQUSBDeviceSelectDlg(QWidget* parent = nullptr);
    void SetDevices(const std::vector<CZQUSBDeviceRecord>& devices);
    void SetDeviceName(const VARIANT& name);
    // The record chosen with OK (null when cancelled or nothing was chosen).
    const CZQUSBDeviceRecord* GetSelectedDevice() const { return m_selection; }
    void OnClickList();

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    bool OnCommand(int id, int notifyCode) override;

private:
    std::vector<CZQUSBDeviceRecord> m_devices;
    std::string m_deviceName;
    const CZQUSBDeviceRecord* m_selection = nullptr;
};

class CSelectHeadBoardDlg : public qor::ui::Dialog {
public:
    // The choice when the dialog was closed (Escape, close box) without a button.
    static constexpr int kNoChoice = 0;
    explicit CSelectHeadBoardDlg(QWidget* parent = nullptr);
    // 1 Toshiba (also Enter), 2 Hamamatsu, 3 Hamamatsu with I2C, kNoChoice when closed.
    int Choose();
    void OnSelectI2CHamamatsu();

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int notifyCode) override;

private:
    int m_choice = kNoChoice;
    bool m_button2 = false;
};

namespace zqhw {
// Makes the pre-flight checks show dialogs 202 and 203 (on the calling GUI thread).
void InstallPreflightUi();
// Makes the line-scan fixture show dialog 204 (on the GUI thread).
void InstallHeadBoardUi();
// Makes the firmware download ask for a missing file with an open-file dialog (on the GUI thread).
void InstallFileChooserUi();
// Installs every dialog of the board diagnostics: 201, 204, 205 and the file chooser. The hooks
// are process-wide (zqhw/dialog_hooks.h): the controllers of a loaded ZQHardware.so use them too.
void InstallDiagnosticDialogsUi();
} // namespace zqhw
