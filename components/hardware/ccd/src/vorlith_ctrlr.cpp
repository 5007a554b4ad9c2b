/*
 * Turns the raw read-out of a CCD controller into a packed image of 32-bit pixels and registers
 * the class that does so. The constructor fixes the raw geometry and the data type, and
 * ReorderImageData relies on them to find the pixels in each 16-bit line. The registry entry
 * builds the object around the communication link it is handed.
 */
#include "zqhw/ccd/vorlith_ctrlr.h"

#include <cstring>

#include "zqhw/controller_registry.h"
#include "zqhw/zqhardware_typelib.h"

CZQOEMVorlithCCDCtrlr::CZQOEMVorlithCCDCtrlr(const CZQControllerComm* comm) : CZQOEMCCD(comm) {
    m_name = u"Vorlith Controller";
    m_errHandler->SetController(m_name);
    // A raw line is 12 + 324 = 336 words long: m_rawWidth leaves the prescan out, so the distance
    // between lines is the sum of both.
    m_prescanPixels = 12;
    m_rawWidth = 324;
    m_chipInfo[1] = 324;
    m_rawHeight = 244;
    m_chipInfo[2] = 244;
    m_description = u"Vorlith Controller (TC255p)";
    m_dataType = 2;
}

CZQOEMVorlithCCDCtrlr::~CZQOEMVorlithCCDCtrlr() = default;

HRESULT CZQOEMVorlithCCDCtrlr::PreCommandEx(long cmd, IZQParameterList* in) {
    // The base class's work before a command is skipped for zq_std_init alone.
    if (cmd != zq_std_init) CZQOEMCCD::PreCommandEx(cmd, in);
    return S_OK;
}

HRESULT CZQOEMVorlithCCDCtrlr::ReorderImageData(IZQDataProvider* frame) {
    static const char* kFn = "CZQOEMVorlithCCDCtrlr::ReorderImageData";
    if (!frame || !m_frameArea) return E_POINTER;
    if (m_currentADC != 0) {
        qor::com::ComponentMessageBox("Different ADC's not handled!!!", "ERROR", qor::com::MB_OK);
        Raise(E_FAIL, "Different ADC's not handled!!!", kFn);
    }
    uint32_t* out = DataPointer(frame);
    if (!out) return E_POINTER;
    const long width = m_frameArea->Columns(), height = m_frameArea->Rows();
    const auto* raw = reinterpret_cast<const uint16_t*>(RawBuffer());
    if (m_dataType == 2) {
        for (long j = 0; j < height; ++j) {
            // Row j starts at word 336 * j + 21, so row 1 starts at word 357. The check below
            // counts in 16-bit words, hence half of kRawBufferBytes, and comes before the row is
            // read.
            const size_t s = static_cast<size_t>(m_rawWidth + m_prescanPixels) * j + 9 + m_prescanPixels;
            if (s + width > kRawBufferBytes / 2) Raise(E_FAIL, "Frame larger than the raw buffer", kFn);
            for (long x = 0; x < width; ++x)
                out[static_cast<size_t>(j) * width + x] = raw[s + x];
        }
    } else if (m_dataType == 4) {
        std::memcpy(out, RawBuffer(), static_cast<size_t>(width) * height * 4);
    } else {
        qor::com::ComponentMessageBox("Unsupported Data Type", "Error", qor::com::MB_OK);
        Raise(E_FAIL, "Unsupported Data Type", kFn);
    }
    return S_OK;
}

ZQHW_REGISTER_CONTROLLERS(vorlith) {
    zqhw::AddControllerClass({zqhw::ControllerKey::kUsbControllerType, zqCTOEMVorlith,
                              "CZQOEMVorlithCCDCtrlr",
                              [](const zqhw::ControllerArgs& a) -> CZQControllerBase* {
                                  return new CZQOEMVorlithCCDCtrlr(a.comm);
                              },
                              false, "", "", false, false});
}
