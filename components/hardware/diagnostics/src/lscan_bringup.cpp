// Bring-up of the line-scan unit under test: main power, the board without an EEPROM identity
// proved through the boot loader, the line-scan program, the unit's controller and its device
// tables.
#include <qor/com/errorinfo.h>
#include <qor/os/clock.h>
#include <qor/os/sync.h>
#include <qor/os/text.h>

#include <memory>
#include <thread>

#include "zqhw/diag/lscan_fixture.h"
#include "zqhw/err_handler.h"
#include "zqhw/param_util.h"
#include "zqhw/zqhardware_typelib.h"

namespace zqhw::lscan {

namespace {

constexpr const char* kMissingEepromLink = "USB:,34323,";
constexpr const char* kLineScanLink = "USB:,5,";

// The entries from 0x4001 to 0x5000 each differ from 0x4000 in one address bit, and each cell gets
// its own value, 1 to 18 by position. If address bit 0 were stuck low, the 2 meant for 0x4001
// would land in 0x4000, the later 15 would overwrite it, and 0x4001 would read back 15 instead of
// 2. The test loops count to 18 literally, so the array length and the loops must change together.
constexpr uint16_t kRamAddresses[18] = {0x1E00, 0x4001, 0x4002, 0x4004, 0x4008, 0x4010,
                                        0x4020, 0x4040, 0x4080, 0x4100, 0x4200, 0x4400,
                                        0x4800, 0x5000, 0x4000, 0x6000, 0x7000, 0x5E00};

// What the open on the helper thread leaves for its caller; the thread owns nothing else.
struct OpenJob {
    qor::os::Event done{true, false};
    HRESULT result = E_FAIL;
    CComPtr<IICommunications> link;
};

} // namespace

// Opens the line-scan link on a detached thread so that a hanging open costs the caller at most 3
// seconds; the unit is adopted on the calling thread. A timeout gives 1, which FAILED() does not
// catch, so callers must compare the result with S_OK.
HRESULT CZQLScanTestReporter::OpenUnitWithTimeout() {
    auto job = std::make_shared<OpenJob>();
    try {
        // The lambda holds its own reference to the job. After a timeout the caller's reference
        // goes away, and the thread can still write its result into live memory.
        std::thread([job] {
            CComPtr<IICommunications> link;
            HRESULT hr = E_FAIL;
            // An exception leaving a thread function would terminate the process, so each one is
            // turned into a result here.
            try {
                hr = CZQUSBLScanFixture::OpenLink(kLineScanLink, link);
            } catch (const ComError& e) {
                hr = e.Error();
            } catch (...) {
                hr = E_FAIL;
            }
            job->result = hr;
            job->link = link;
            job->done.Set();
        }).detach();
    } catch (const std::exception&) {
        return E_FAIL;
    }
    if (job->done.Wait(3000) != qor::os::WAIT_OBJECT_0) return 1; // a late open is left to itself
    if (FAILED(job->result)) return job->result;
    return m_fixture->AdoptUnitUnderTest(job->link);
}

// Writes all 18 cells before reading any back; a read straight after each write would not show two
// addresses sharing one cell. A second pass then drives every data bit of 0x1E00 both ways. The
// verdict rests on the values read back, not on the results of the writes.
HRESULT CZQLScanTestReporter::TestRAMThroughBootLoader(CZQUSBFirmwareLoader& loader) {
    ReportText("Testing RAM");
    HRESULT result = S_OK;
    for (int i = 1; i <= 18; ++i) {
        uint8_t b = static_cast<uint8_t>(i);
        loader.WriteRam(kRamAddresses[i - 1], 1, &b, 1);
    }
    uint8_t back[18] = {};
    for (int i = 1; i <= 18; ++i) {
        // A byte that could not be read is no match.
        if (FAILED(loader.ReadRam(kRamAddresses[i - 1], 1, &back[i - 1], 1)))
            back[i - 1] = static_cast<uint8_t>(~i);
        if (back[i - 1] != i) result = E_FAIL;
    }
    for (int i = 1; i <= 18; ++i) {
        ReportText(
            qor::os::Format("Read RAM address 0x%X Value 0x%X", kRamAddresses[i - 1], back[i - 1]).c_str());
        if (back[i - 1] != i)
            ReportText(
                qor::os::Format("+++ RAM Failure at 0x%X Expected 0x%X", kRamAddresses[i - 1], i).c_str());
    }
    for (uint8_t pattern : {0x00, 0xFF, 0x55, 0xAA}) {
        uint8_t w = pattern, r = static_cast<uint8_t>(~pattern);
        loader.WriteRam(0x1E00, 1, &w, 1);
        if (FAILED(loader.ReadRam(0x1E00, 1, &r, 1))) r = static_cast<uint8_t>(~pattern);
        if (r != pattern) {
            result = E_FAIL;
            ReportText(qor::os::Format("Data Error   EXPECTED: 0x%X  RECEIVED: 0x%X", pattern, r).c_str());
        }
    }
    return result;
}

// Uses the same write-all, read-all scheme on the addresses 0x1, 0x2, 0x4 up to 0x8000, one per
// address bit, with the bit number as the data; 0x8000 gets 15. The old contents of these 16 cells
// are not restored here. Unlike the RAM test, it lists the cells only after a failure.
HRESULT CZQLScanTestReporter::TestEEPROMThroughBootLoader(CZQUSBFirmwareLoader& loader) {
    ReportText("Testing EEPROM");
    HRESULT result = S_OK;
    for (int i = 0; i < 16; ++i) {
        uint8_t b = static_cast<uint8_t>(i);
        loader.WriteEEPROM(static_cast<uint16_t>(1u << i), 1, &b);
    }
    uint8_t back[16] = {};
    for (int i = 0; i < 16; ++i) {
        if (FAILED(loader.ReadEEPROM(static_cast<uint16_t>(1u << i), 1, &back[i])))
            back[i] = static_cast<uint8_t>(~i);
        if (back[i] != i) result = E_FAIL;
    }
    if (FAILED(result))
        for (int i = 0; i < 16; ++i) {
            ReportText(qor::os::Format("Read EEPROM address 0x%X Value 0x%X", 1u << i, back[i]).c_str());
            if (back[i] != i)
                ReportText(qor::os::Format("+++ EEPROM Failure at 0x%X Expected 0x%X", 1u << i, i).c_str());
        }
    return result;
}

// Sets the unit to one unbinned area covering the whole chip, starting at 1,1. The chip size is
// taken from the output list before the next command runs, because the commands share the same two
// lists. Without those lists or a unit it returns silently.
void CZQLScanTestReporter::ConfigureUnitUnderTest() {
    if (!EnsureResults() || !m_unit) return;
    m_in->Clear();
    m_out->Clear();
    zqhw::AddI4(m_in, zq_pid_device_number, 0);
    RunUnitCommand(zq_std_mcd_read_chip_info);
    const long x = zqhw::GetParamLong(m_out, zq_pid_ccd_activeX_pixels);
    const long y = zqhw::GetParamLong(m_out, zq_pid_ccd_activeY_pixels);
    RunUnitCommand(zq_std_init);
    zqhw::AddI4(m_in, zq_pid_ccd_area_number, 1);
    zqhw::AddI4(m_in, zq_pid_ccd_area_x_origin, 1);
    zqhw::AddI4(m_in, zq_pid_ccd_area_y_origin, 1);
    zqhw::AddI4(m_in, zq_pid_ccd_area_x_size, x);
    zqhw::AddI4(m_in, zq_pid_ccd_area_y_size, y);
    zqhw::AddI4(m_in, zq_pid_ccd_area_x_bin, 1);
    zqhw::AddI4(m_in, zq_pid_ccd_area_y_bin, 1);
    RunUnitCommand(zq_std_mcd_define_area);
    zqhw::AddI4(m_in, zq_pid_integration_time, 10);
    zqhw::AddI4(m_in, zq_pid_units_default, 13);
    RunUnitCommand(zq_std_detector_set_exposure_time);
    zqhw::AddI4(m_in, zq_pid_gain, 0);
    RunUnitCommand(zq_std_detector_set_gain);
}

// Non-negative results are folded into S_OK, so callers see either S_OK or a failure code.
HRESULT CZQLScanTestReporter::DownloadMainProgram(CZQUSBFirmwareLoader& loader) {
    if (m_fixture->I2CHamamatsu()) {
        const std::string path = FirmwareFolder() + "pda_usb_I2C.hex";
        // BringUp treats E_FAIL on the I2C path as a failed firmware prompt and ends without a
        // further report line, so this code is part of the agreement between the two methods.
        if (FAILED(m_records.DownloadFirmwareFile(path))) return E_FAIL;
        const HRESULT hr = loader.DownloadHexFile(path);
        qor::os::Sleep(3000);
        return FAILED(hr) ? hr : S_OK;
    }
    const long r = loader.DownloadImage(CZQUSBPDACtrlr::LineScanImage(), 0, 1);
    return r < 0 ? r : S_OK;
}

// The switch-off is attempted even when the port read fails; the returned result is that of the
// read.
HRESULT CZQLScanTestReporter::SetMainPowerOff() {
    uint8_t port = 0;
    const HRESULT hr = m_fixture->ReadRegister(kPortE, &port);
    SetMainPower(false, port);
    m_unitReady = false;
    return hr;
}

// Switching on runs BringUp and LoadDeviceTables only while the unit is not ready; a ready unit is
// just configured again. Both ways end with a half-second pause once the power has been switched.
HRESULT CZQLScanTestReporter::SetUnitUnderTestPower(bool on) {
    if (!m_fixture) return E_POINTER;
    uint8_t portE = 0;
    HRESULT result = m_fixture->ReadRegister(kPortE, &portE);
    if (FAILED(result)) return result;
    const bool hamamatsu = m_fixture->HeadBoardType() == 2;
    // This table has to be loaded before SetMainPower below, while the unit still has power. A
    // unit that never became ready is switched off without it.
    if (!on && m_unitReady && m_unit) {
        const char* table = !hamamatsu                  ? "ToshibaTheWorks.txt"
                            : m_fixture->I2CHamamatsu() ? "S8380TheWorks.txt"
                                                        : "S3903-1024TheWorks.txt";
        m_unit->LoadTable(FirmwareFolder() + table);
    }
    result = SetMainPower(on, portE);
    if (!on) {
        m_unitReady = false;
        qor::os::Sleep(500);
        return result;
    }
    if (!m_unitReady) {
        result = BringUp();
        if (FAILED(result)) {
            // The early ends after a firmware prompt that failed leave no further line.
            if (result != kPromptFailed) ReportText("Failed to Download Test Software");
            SetMainPowerOff();
            // kPromptFailed serves only to suppress the report line above; callers get a plain
            // E_FAIL.
            if (result == kPromptFailed) result = E_FAIL;
        } else {
            result = LoadDeviceTables();
        }
    }
    if (SUCCEEDED(result) && m_unit) {
        m_unit->SetI2CFirmware(m_fixture->I2CHamamatsu());
        ConfigureUnitUnderTest();
    }
    qor::os::Sleep(500);
    return result;
}

// A board that answers with the missing-EEPROM ID goes through boot loader, RAM and EEPROM tests,
// main program and FPGA test. If that ID is not found, the line-scan ID is tried, and a unit found
// there needs only the FPGA test. A ComError raised on the way becomes the returned result.
HRESULT CZQLScanTestReporter::BringUp() {
    try {
        CComPtr<IICommunications> link;
        qor::os::Sleep(6000);
        ReportText("Looking for the Missing EEPROM Device ID");
        HRESULT hr = CZQUSBLScanFixture::OpenLink(kMissingEepromLink, link);
        if (FAILED(hr)) {
            ReportText("Missing EEPROM Device ID not Found");
            ReportText("Looking for the Line Scan Device ID");
            hr = m_fixture->OpenUnitUnderTest(kLineScanLink);
            if (FAILED(hr)) {
                ReportText("Line Scan Device ID not Found");
                return hr;
            }
            ReportText("Found Line Scan Device ID");
            ReportText("Main Program Download Succeeded");
            ReportText("Testing FPGA");
            if (!m_unit || FAILED(m_unit->TestFPGA())) return E_FAIL;
            ReportText("....FPGA Test Passed");
            return S_OK;
        }
        CZQUSBFirmwareLoader loader;
        loader.Attach(link);
        ReportText("Board Detected with Missing EEPROM ID");
        ReportText("Attempting to Download the BootLoader");
        loader.DownloadImage(CZQUSBFirmwareLoader::ImageA(), 0, 1);
        qor::os::Sleep(3000);
        // The boot loader is reached through a new link under the same ID. The old link is closed
        // and detached from the loader before its release, so the loader does not keep using it.
        link->CloseComm();
        loader.Attach(static_cast<IICommunications*>(nullptr));
        link.Release();
        qor::os::Sleep(3000);
        hr = CZQUSBLScanFixture::OpenLink(kMissingEepromLink, link);
        if (FAILED(hr)) return hr;
        ReportText("BootLoader Download Succeeded");
        loader.Attach(link);
        // The EEPROM test runs even after a RAM failure, so one pass reports on both memories;
        // either failure skips the main program.
        HRESULT result = S_OK;
        if (TestRAMThroughBootLoader(loader) != S_OK)
            result = E_FAIL;
        else
            ReportText("....RAM Test Passed");
        if (TestEEPROMThroughBootLoader(loader) != S_OK) {
            ReportText("....+++ FAILED EEPROM Test");
            result = E_FAIL;
        } else {
            ReportText("....EEPROM Test Passed");
        }
        if (result == S_OK) {
            ReportText("Attempting to Download the Main Program");
            hr = DownloadMainProgram(loader);
            if (hr == E_FAIL && m_fixture->I2CHamamatsu()) {
                link->CloseComm();
                return kPromptFailed;
            }
            if (FAILED(hr)) {
                result = hr;
            } else {
                ReportText("Main Program Download Successful");
                qor::os::Sleep(3000);
                // The comparison with S_OK also catches the timeout result 1, which FAILED() would
                // let through as success.
                if (OpenUnitWithTimeout() != S_OK) {
                    ReportText("Main Program Not Running");
                    result = E_FAIL;
                } else {
                    ReportText("Main Program is Running");
                    ReportText("Testing FPGA");
                    if (!m_unit || FAILED(m_unit->TestFPGA())) {
                        ReportText("....+++ FAILED FPGA Test");
                        result = E_FAIL;
                    } else {
                        ReportText("....FPGA Test Passed");
                    }
                }
            }
        }
        link->CloseComm();
        return result;
    } catch (const ComError& e) {
        return e.Error();
    }
}

// Loads the first table, downloads the main program again over a separate link, reopens the unit
// and loads the second table. Its failure paths switch the main power off themselves, because
// SetUnitUnderTestPower does that only for a failed BringUp.
HRESULT CZQLScanTestReporter::LoadDeviceTables() {
    const bool hamamatsu = m_fixture->HeadBoardType() == 2;
    const std::string folder = FirmwareFolder();
    const std::string first = folder + (hamamatsu ? "LineScan_Hamamatsu1.txt" : "LineScan_Toshiba1.txt");
    const std::string second = folder + (hamamatsu ? "LineScan_Hamamatsu2.txt" : "LineScan_Toshiba2.txt");
    ReportText("Loading Device Tables");
    if (!m_unit || m_unit->LoadTable(first) < 0) {
        ReportText("Couldn't Load Device Tables");
        ReportText("....Possible EEPROM Failure");
        SetMainPowerOff();
        qor::os::Sleep(12000);
        return E_FAIL;
    }
    HRESULT result = S_OK;
    try {
        CComPtr<IICommunications> link;
        result = CZQUSBLScanFixture::OpenLink(kLineScanLink, link);
        if (SUCCEEDED(result)) {
            CZQUSBFirmwareLoader loader;
            loader.Attach(link);
            const HRESULT hr = DownloadMainProgram(loader);
            if (FAILED(hr)) {
                link->CloseComm();
                SetMainPowerOff();
                return E_FAIL;
            }
            qor::os::Sleep(5000);
            // The download link is closed before OpenUnitUnderTest opens the same device ID.
            link->CloseComm();
        }
        result = m_fixture->OpenUnitUnderTest(kLineScanLink);
    } catch (const ComError& e) {
        result = e.Error();
    }
    if (FAILED(result) || !m_unit || m_unit->LoadTable(second) < 0) {
        // A failed open keeps its own code; a table that would not load after a good open gets its
        // own line and E_FAIL.
        if (SUCCEEDED(result)) {
            ReportText("Couldn't Load Device Tables");
            result = E_FAIL;
        }
        ReportText("Failed to Download Test Software");
        SetMainPowerOff();
        return result;
    }
    // Set only after both tables are loaded. From then on a switch-on skips the bring-up, and a
    // switch-off loads the final table first.
    m_unitReady = true;
    ReportText("....Device Tables Loaded");
    return result;
}

} // namespace zqhw::lscan
