/*
 * Drives a Jeti device over a link of text commands and presents it as a detector one row high.
 * IsHardwarePresent has to succeed first, because it identifies the device and creates the single
 * area whose data object later reads fill. The start command sends a measuring line in
 * SendCommandEx and collects the pixels in PostCommandEx; a result command then only hands the
 * object over. The integration time, kept in milliseconds, feeds both the measuring line and the
 * time limit of the read.
 */
#include "zqhw/ccd/jeti_ctrlr.h"

#include <cstring>

#include "qor/os/text.h"
#include "zqhw/ccd/jeti_reply.h"
#include "zqhw/ccd/readout.h"
#include "zqhw/param_util.h"
#include "zqhw/trace.h"
#include "zqhw/zqhardware_typelib.h"

using namespace zqhw;

namespace {

// The string that the link hands back belongs to this function and is freed here. Trailing line
// ends are stripped, so a blank line and no line both come back empty.
std::string ReadLine(CZQControllerComm& comm) {
    BSTR b = nullptr;
    comm.ReadReplyString(b);
    std::string s = qor::com::BstrToUtf8(b);
    SysFreeString(b);
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n'))
        s.pop_back();
    return s;
}

} // namespace

CZQJetiCtrlr::CZQJetiCtrlr(const CZQControllerComm* comm) : CZQBaseCCDCtrlr(comm) {
    m_name = u"Jeti Controller";
    m_errHandler->SetController(m_name);
    m_timeUnits = zquMilliseconds;
    m_link = m_comm.GetCommunications();
    // This reference belongs to the controller and is given back in the destructor.
    if (m_link) m_link->AddRef();
    // One second is the link's resting time limit; ReadSpectrum raises it for a read and then
    // restores it.
    m_comm.SetTimeOut(CComVariant(1000L));
}

CZQJetiCtrlr::~CZQJetiCtrlr() {
    if (m_link) m_link->Release();
    // The area holds its data object as a plain COM pointer, so deleting the area would not
    // release it.
    if (m_area && m_area->dataObject) m_area->dataObject->Release();
}

// Sends the identity command and builds the controller's state from the seven answer lines. It can
// run again: the area and its data object are then replaced. A link error is caught and reported
// as "not present", so a probe does not throw a ComError at its caller.
bool CZQJetiCtrlr::IsHardwarePresent() {
    try {
        m_comm.FlushInput();
        m_chipInfo.fill(0);
        m_comm << "A";
        m_comm.SendCommand(2);
        // The answer's seven lines, read apart from the link.
        std::vector<std::string> lines;
        for (int i = 0; i < 7; ++i) {
            lines.push_back(ReadLine(m_comm));
            if (i == 1 && lines[1].empty()) return false; // no answer: the rest is not waited for
        }
        const auto identity = zqhw::ccd::ParseJetiIdentity(lines, kMaxPixels);
        if (!identity) return false; // no firmware name, or a pixel count the device cannot have
        m_firmwareVersion = qor::os::Utf8ToUtf16(identity->firmware);
        const long pixels = identity->pixels;
        m_integrationTime = identity->integration;
        // Slots 1 and 2 are the width and height in pixels; the device counts as one row.
        m_chipInfo[1] = pixels;
        m_chipInfo[2] = 1;
        m_chipInfo[9] = 300;
        m_chipInfo[14] = 500;
        m_chipInfo[15] = 1;
        ZQTrace("[%s] Status String: [%s]", "CZQJetiCtrlr::IsHardwarePresent", lines[2].c_str());
        // An earlier probe may have left an object here, and its reference would be lost with the
        // old area.
        if (m_area && m_area->dataObject) m_area->dataObject->Release();
        m_area = std::make_unique<CZQAreaInfo>();
        *m_area = CZQAreaInfo{0, 0, 0, pixels, 1, 1, 1, nullptr};
        m_expectedAreaCount = 1;
        // The number is changed in a copy, so the stored area itself keeps number 0.
        CZQAreaInfo g = *m_area;
        g.areaNumber = 1; // signal index: area number + 1
        m_area->dataObject = NewDataObject(zqDFInt32, g);
        if (!m_area->dataObject) return false; // nothing to measure into
        m_area->dataObject->SetOffset(1, 0);
        m_present = 1;
        return true;
    } catch (const ComError&) {
        return false; // a device that does not answer is not present
    }
}

// The commands listed need no preparation from the base class; the rest go through it.
HRESULT CZQJetiCtrlr::PreCommandEx(long cmd, IZQParameterList* in) {
    switch (cmd) {
    case zq_std_init:
    case zq_std_get_firmware_version:
    case zq_std_set_shutter:
    case zq_std_detector_set_exposure_time:
    case zq_std_detector_get_exposure_time:
    case zq_std_detector_start:
    case zq_std_detector_status:
    case zq_std_detector_get_result:
    case zq_std_set_operating_mode_value:
        return S_OK;
    default:
        return CZQBaseCCDCtrlr::PreCommandEx(cmd, in);
    }
}

// Input is flushed before each command so that a late answer to an earlier one is not taken for
// this one's. Most of the commands listed send nothing and are answered from stored values in
// PostCommandEx; naming them here keeps them from the base class.
HRESULT CZQJetiCtrlr::SendCommandEx(long cmd, IZQParameterList* in) {
    m_comm.FlushInput();
    GetParamText(in, zq_pid_device_number);
    switch (cmd) {
    case zq_std_set_shutter:
        m_comm << (GetParamLong(in, zq_pid_shutter_flag) == 1 ? "I" : "O");
        m_comm.SendCommand(0);
        return S_OK;
    case zq_std_detector_start: {
        // With 100 ms stored, the line is "R 100 1". Its answer is not read here but by
        // ReadSpectrum, when PostCommandEx runs for the same command.
        const std::string line = "R " + std::to_string(m_integrationTime) + " 1";
        m_comm << line.c_str();
        m_comm.SendCommand(0);
        return S_OK;
    }
    case zq_std_mcd_define_area:
        return DefineArea(in);
    case zq_std_init:
    case zq_std_get_firmware_version:
    case zq_std_detector_set_exposure_time:
    case zq_std_detector_get_exposure_time:
    case zq_std_detector_set_gain:
    case zq_std_detector_read_gain:
    case zq_std_detector_set_temperature_set_point:
    case zq_std_detector_read_temperature_set_point:
    case zq_std_detector_status:
    case zq_std_detector_get_data_size:
    case zq_std_detector_get_result:
    case zq_std_detector_get_first_available_gain:
    case zq_std_detector_get_next_available_gain:
    case zq_std_detector_get_multiacq_delay:
    case zq_std_mcd_read_chip_info:
    case zq_std_mcd_define_acq_format:
    case zq_std_mcd_get_first_available_adc:
    case zq_std_mcd_get_next_available_adc:
    case zq_std_mcd_get_current_adc:
    case zq_std_mcd_set_multiacq_clean_count:
    case zq_std_mcd_get_multiacq_clean_count:
    case zq_std_set_operating_mode_value:
        return S_OK;
    default:
        return CZQBaseCCDCtrlr::SendCommandEx(cmd, in);
    }
}

// Blocks until two bytes per pixel have arrived or the time limit runs out. At 200 ms the limit
// stays at 1000 ms; at 2000 ms it becomes 6000. A link error is caught inside, so the limit is put
// back on failure too, and the caller sees E_FAIL.
HRESULT CZQJetiCtrlr::ReadSpectrum() {
    if (!m_area || !m_area->dataObject) return E_FAIL; // no area to measure into
    const long pixels = m_area->xSize;
    // Three integration times per read, and never less than the link's usual second.
    m_comm.SetTimeOut(CComVariant(std::max(1000L, 3 * m_integrationTime)));
    LONG* data = zqhw::ccd::DataPointer(m_area->dataObject);
    HRESULT hr = E_FAIL;
    if (data) {
        std::vector<uint8_t> bytes;
        try {
            bytes = ReadTransfer(static_cast<size_t>(2 * pixels), "CZQJetiCtrlr::ReadSpectrum");
            hr = S_OK;
        } catch (const ComError&) {
            hr = E_FAIL;
        }
        // The high byte comes first: 0x12 and 0x34 give 0x12 * 256 + 0x34 = 4660.
        if (SUCCEEDED(hr))
            for (long i = 0; i < pixels; ++i)
                data[i] = bytes[2 * i] * 256 + bytes[2 * i + 1];
        else
            hr = E_FAIL;
    }
    m_comm.SetTimeOut(CComVariant(1000L));
    return hr;
}

HRESULT CZQJetiCtrlr::PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) {
    switch (cmd) {
    case zq_std_init:
    case zq_std_set_shutter:
    case zq_std_detector_set_temperature_set_point:
    case zq_std_detector_read_temperature_set_point:
    case zq_std_detector_get_multiacq_delay:
    case zq_std_mcd_define_acq_format:
    case zq_std_mcd_define_area:
    case zq_std_mcd_get_current_adc:
    case zq_std_mcd_get_multiacq_clean_count:
    case zq_std_set_operating_mode_value:
        return S_OK;
    case zq_std_get_firmware_version:
        return AnswerText(out, zq_pid_firmware_version, m_firmwareVersion);
    case zq_std_detector_status: {
        uint8_t busy = 0;
        {
            // The lock covers only the copy, and the answer is built from that copy after it is
            // released.
            std::lock_guard<std::mutex> lock(m_lock);
            busy = m_busy;
        }
        out->Clear();
        CComVariant b;
        b.vt = VT_BOOL;
        b.boolVal = busy ? VARIANT_TRUE : VARIANT_FALSE;
        AddParam(out, zq_pid_status, b);
        return S_OK;
    }
    case zq_std_detector_set_exposure_time: {
        IZQConverter* conv = nullptr;
        CComVariant channel = GetParam(in, zq_pid_device_number);
        // A command that names no device means device 0.
        if (channel.vt == VT_EMPTY) channel = CComVariant(0L);
        GetDeviceConverter(&conv, zqDevClassDetector, channel, zqDevTypeMCD);
        if (conv) {
            CComVariant result;
            // The stored time changes only if both the unit conversion and the step to a 32-bit
            // integer succeed. Otherwise the old time stays in force, and the command still
            // returns S_OK.
            if (SUCCEEDED(conv->Convert(GetParam(in, zq_pid_integration_time),
                                        static_cast<zqUnits>(GetParamLong(in, zq_pid_units_default)),
                                        static_cast<zqUnits>(m_timeUnits), &result))) {
                CComVariant l;
                if (SUCCEEDED(VariantChangeType(&l, &result, 0, VT_I4))) m_integrationTime = l.lVal;
            }
            conv->Release();
        }
        return S_OK;
    }
    case zq_std_detector_get_exposure_time:
        return AnswerI4(out, zq_pid_integration_time, m_integrationTime);
    case zq_std_detector_start:
        // The start command therefore returns only when the spectrum is in or the read has failed.
        return ReadSpectrum();
    case zq_std_detector_get_result:
        ReadAndFillResultsObject(in, out);
        return S_OK;
    case zq_std_detector_get_data_size:
        out->Clear();
        AddI4(out, zq_pid_ccd_total_data_points_plus1, Pixels());
        AddI4(out, zq_pid_ccd_data_buf_size, 2 * Pixels());
        return S_OK;
    case zq_std_mcd_read_chip_info: {
        out->Clear();
        // An id of 0 marks a slot that has no parameter to report.
        for (size_t i = 0; i < kChipInfoParameterIds.size(); ++i)
            if (kChipInfoParameterIds[i]) AddI4(out, kChipInfoParameterIds[i], m_chipInfo[i]);
        return S_OK;
    }
    case zq_std_detector_get_first_available_gain:
        // The list has this one placeholder entry, so asking for the next gain gives the end of
        // the list at once.
        return AnswerListEntry(out, 0, u"1X", u"1X (Dummy)");
    case zq_std_detector_get_next_available_gain:
    case zq_std_mcd_get_next_available_adc:
        return AnswerListEnd(out);
    case zq_std_mcd_get_first_available_adc:
        return AnswerListEntry(out, 0, u"16 Bit", u"16 Bit ADC");
    default:
        return CZQBaseCCDCtrlr::PostCommandEx(cmd, in, out);
    }
}

// Causes no device traffic: it passes on the object that ReadSpectrum filled. Having no results
// provider is not an error, and old results are cleared even when there is no area to add.
HRESULT CZQJetiCtrlr::ReadAndFillResultsObject(IZQParameterList* in, IZQParameterList*) {
    CComVariant holder;
    CComPtr<IZQResultsProvider> provider = ProviderOf(ResultsOf(in, holder));
    if (!provider) return S_OK;
    provider->Clear();
    if (m_area && m_area->dataObject) provider->AppendDataObject(m_area->dataObject, CComVariant("AREA 1"));
    return S_OK;
}
