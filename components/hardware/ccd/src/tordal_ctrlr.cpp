/*
 * Controls a CCD camera over USB by vendor requests, register writes and a small EEPROM reached
 * over I2C. Camera settings are addressed by tokens 1001 to 1006, which RunSet and RunGet map to
 * the matching setter or getter. Commands pass through two steps: SendCommandEx does the writing,
 * and PostCommandEx reads the answers and fills the output list. For an image, ReadImage works out
 * the byte count from the raw chip size and the binning, and ReorderImageData then cuts the frame
 * area out of the raw rows and levels them against the overscan. Both depend on the frame area
 * that the init command or SetBinning has made.
 */
#include "zqhw/ccd/tordal_ctrlr.h"

#include <cmath>
#include <cstring>

#include "qor/os/clock.h"
#include "zqhw/controller_registry.h"
#include "zqhw/param_util.h"
#include "zqhw/trace.h"
#include "zqhw/zqhardware_typelib.h"

using namespace zqhw;

namespace {
// A value that cannot be converted counts as 0, so the setters below write a zero setting for it
// instead of reporting an error.
double TordalAsDouble(const VARIANT& v) {
    CComVariant d;
    return SUCCEEDED(VariantChangeType(&d, &v, 0, VT_R8)) ? d.dblVal : 0.0;
}
long AsLong(const VARIANT& v) {
    CComVariant l;
    return SUCCEEDED(VariantChangeType(&l, &v, 0, VT_I4)) ? l.lVal : 0;
}
// Clears the variant before storing, so a string or array left in it by the caller is freed and
// not leaked. A null target is ignored.
void PutDouble(VARIANT* v, double d) {
    if (!v) return;
    VariantClear(v);
    v->vt = VT_R8;
    v->dblVal = d;
}
} // namespace

// The raw frame of 696 by 492 is wider than the 659 by 492 image in m_chipInfo[1] and [2];
// ReadImage fetches the raw size and ReorderImageData drops the rest of each row. The token names
// entered here must agree with the cases in RunSet and RunGet.
CZQOEMTordalCCDCtrlr::CZQOEMTordalCCDCtrlr(const CZQControllerComm* comm) : CZQOEMCCD(comm) {
    m_name = u"Tordal Controller";
    m_errHandler->SetController(m_name);
    m_prescanPixels = 0;
    m_rawWidth = 696;
    m_rawHeight = 492;
    m_chipInfo[1] = 659;
    m_chipInfo[2] = 492;
    m_chipType = 3;
    m_description = u"Tordal Controller(ICX414)";
    m_rawDataStartOffset = 0;
    m_gainStep = 1;
    m_gainLimit = 64;
    BuildGainList();
    const struct {
        long token;
        const char16_t* name;
    } ops[] = {{1001, u"Bias"},        {1002, u"Red Offset"},        {1003, u"Gain E2Prom"},
               {1004, u"Bias E2Prom"}, {1005, u"Red Offset E2Prom"}, {1006, u"Serial Number E2Prom"}};
    for (const auto& o : ops)
        m_operations.emplace(o.token, CZQTokenEntry(o.token, o.name));
    // Set after the map has been filled, so that the cursor starts out at no entry.
    m_operationCursor = m_operations.end();
}

CZQOEMTordalCCDCtrlr::~CZQOEMTordalCCDCtrlr() = default;

// Adding 0.5 before the cast rounds a positive voltage to the nearest count. The count travels in
// the request's value field, without a data block, under index 39; GetBias reads it back under
// index 40.
HRESULT CZQOEMTordalCCDCtrlr::SetBias(const VARIANT& v) {
    const auto n = static_cast<uint16_t>(static_cast<long>(TordalAsDouble(v) / kBiasVoltsPerCount + 0.5));
    return VendorWrite(0xB0, n, 39, nullptr, 0);
}

HRESULT CZQOEMTordalCCDCtrlr::GetBias(VARIANT* v) {
    VendorRead(0xB0, 0, 40);
    PutDouble(v, ReplyWord() * kBiasVoltsPerCount);
    return S_OK;
}

// Codes the offset as a magnitude with a base that carries the sign: 5000 upwards for zero and
// positive values, 5100 upwards for negative ones. A value of 10 gives 10 / 1.17647 = 8.5, cut to
// 8, and code 5008 (0x1390); -10 gives 5108 (0x13F4). The low byte goes to 0x4010 and, after a 10
// ms pause, the high byte to 0x4011.
HRESULT CZQOEMTordalCCDCtrlr::SetRedOffset(const VARIANT& v) {
    const double value = TordalAsDouble(v);
    // Remembered because GetRedOffset answers from this copy and does not ask the camera. It holds
    // the requested value, not the one rounded to a code.
    m_lastRedOffset = CComVariant(value);
    const long n = std::labs(static_cast<long>(value / 1.17647));
    const long code = value >= 0 ? n + 5000 : n + 5100;
    WriteRegister(0x4010, static_cast<uint8_t>(code));
    qor::os::Sleep(10);
    WriteRegister(0x4011, static_cast<uint8_t>(code >> 8));
    return S_OK;
}

HRESULT CZQOEMTordalCCDCtrlr::GetRedOffset(VARIANT* v) {
    if (v) VariantCopy(v, &m_lastRedOffset);
    return S_OK;
}

// Sets the EEPROM's read address by writing it alone, then reads two bytes in a row. The byte at
// the address is the low half and the next one the high half, matching the order in which the
// setters store their words.
uint16_t CZQOEMTordalCCDCtrlr::ReadEeprom16(uint8_t address) {
    I2CWriteBlock(kEepromAddress, &address, 1);
    I2CWriteBlock(kEepromAddress, &address, 1);
    uint8_t b[2] = {};
    I2CReadBlock(kEepromAddress, b, 2);
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}

// Stores the same count as SetBias, at bytes 10 and 11. The first byte of the block is the EEPROM
// address and the other two are the data, as in the other EEPROM setters. The live bias is not
// changed by this.
HRESULT CZQOEMTordalCCDCtrlr::SetBiasEEPROM(const VARIANT& v) {
    const auto n = static_cast<uint16_t>(static_cast<long>(TordalAsDouble(v) / kBiasVoltsPerCount + 0.5));
    const uint8_t b[3] = {10, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
    return I2CWriteBlock(kEepromAddress, b, 3);
}

HRESULT CZQOEMTordalCCDCtrlr::GetBiasEEPROM(VARIANT* v) {
    PutDouble(v, ReadEeprom16(10) * kBiasVoltsPerCount);
    return S_OK;
}

// The gain takes a single byte at address 9, directly before the bias word. A two-byte write here
// would overwrite the low byte of the bias.
HRESULT CZQOEMTordalCCDCtrlr::SetGainEEPROM(const VARIANT& v) {
    const uint8_t b[2] = {9, static_cast<uint8_t>(static_cast<int8_t>(AsLong(v)))};
    return I2CWriteBlock(kEepromAddress, b, 2);
}

HRESULT CZQOEMTordalCCDCtrlr::GetGainEEPROM(VARIANT* v) {
    // The read covers bytes 9 and 10, and the mask removes byte 10, which belongs to the bias.
    // With a gain of 5 and a bias low byte of 0x20 the word is 0x2005 and 5 is returned.
    PutDouble(v, ReadEeprom16(9) & 0xFF);
    return S_OK;
}

HRESULT CZQOEMTordalCCDCtrlr::SetRedOffsetEEPROM(const VARIANT& v) {
    const long n = AsLong(v);
    // The red offset's high byte is the serial number's low byte (byte 13): the camera's layout.
    ZQTrace("[%s] Red offset and serial number share EEPROM byte 13\n",
            "CZQOEMTordalCCDCtrlr::SetRedOffsetEEPROM");
    const uint8_t b[3] = {12, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
    return I2CWriteBlock(kEepromAddress, b, 3);
}

HRESULT CZQOEMTordalCCDCtrlr::GetRedOffsetEEPROM(VARIANT* v) {
    PutDouble(v, ReadEeprom16(12));
    return S_OK;
}

// Stores the low 16 bits of the number at bytes 13 and 14. The red offset word occupies 12 and 13,
// so a serial number of 0x0102 puts 0x02 into the upper half of the stored red offset.
HRESULT CZQOEMTordalCCDCtrlr::SetSerialNumberEEPROM(const VARIANT& v) {
    const long n = AsLong(v);
    ZQTrace("[%s] Red offset and serial number share EEPROM byte 13\n",
            "CZQOEMTordalCCDCtrlr::SetSerialNumberEEPROM");
    const uint8_t b[3] = {13, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
    return I2CWriteBlock(kEepromAddress, b, 3);
}

HRESULT CZQOEMTordalCCDCtrlr::GetSerialNumberEEPROM(VARIANT* v) {
    PutDouble(v, ReadEeprom16(13));
    return S_OK;
}

// An unknown token is accepted without effect, whereas RunGet answers S_FALSE for one.
// PostCommandEx relies on that difference to leave the value out of its answer.
HRESULT CZQOEMTordalCCDCtrlr::RunSet(long token, const VARIANT& v) {
    switch (token) {
    case 1001:
        return SetBias(v);
    case 1002:
        return SetRedOffset(v);
    case 1003:
        return SetGainEEPROM(v);
    case 1004:
        return SetBiasEEPROM(v);
    case 1005:
        return SetRedOffsetEEPROM(v);
    case 1006:
        return SetSerialNumberEEPROM(v);
    default:
        return S_OK;
    }
}

HRESULT CZQOEMTordalCCDCtrlr::RunGet(long token, VARIANT* v) {
    switch (token) {
    case 1001:
        return GetBias(v);
    case 1002:
        return GetRedOffset(v);
    case 1003:
        return GetGainEEPROM(v);
    case 1004:
        return GetBiasEEPROM(v);
    case 1005:
        return GetRedOffsetEEPROM(v);
    case 1006:
        return GetSerialNumberEEPROM(v);
    default:
        return S_FALSE;
    }
}

// Loads the state files for the new binning before the frame area changes. The file suffix follows
// xBin alone, so 2 by 1 also uses "Bin2X2", and a factor outside 2 to 4 uses the plain chip name.
// The frame keeps its size in unbinned pixels; ReorderImageData divides by the binning later.
// Factors below 1 and an unchanged binning do nothing.
void CZQOEMTordalCCDCtrlr::SetBinning(long xBin, long yBin) {
    if (xBin < 1 || yBin < 1) return;
    if (m_frameArea && m_frameArea->xBin == xBin && m_frameArea->yBin == yBin) return;
    const char* bin = xBin == 2 ? "Bin2X2" : xBin == 3 ? "Bin3X3" : xBin == 4 ? "Bin4x4" : "";
    LoadStateFiles(m_chipName + bin, m_chipName + bin, m_chipName);
    const long w = m_frameArea ? m_frameArea->xSize : m_chipInfo[1];
    const long h = m_frameArea ? m_frameArea->ySize : m_chipInfo[2];
    MakeFrameArea(w, h, xBin, yBin);
}

HRESULT CZQOEMTordalCCDCtrlr::PreCommandEx(long cmd, IZQParameterList* in) {
    return CZQOEMCCD::PreCommandEx(cmd, in);
}

HRESULT CZQOEMTordalCCDCtrlr::SendCommandEx(long cmd, IZQParameterList* in) {
    switch (cmd) {
    case zq_std_init:
        // The unbinned full-chip area is made first, because SetBinning and the image methods take
        // their sizes from m_frameArea.
        MakeFrameArea(m_chipInfo[1], m_chipInfo[2], 1, 1);
        m_expectedAreaCount = 1;
        if (!LoadStateFiles(m_chipName, m_chipName, m_chipName))
            Raise(E_FAIL, "State files not loaded", "CZQOEMTordalCCDCtrlr::SendCommandEx");
        return S_OK;
    case zq_std_set_controller_specific_parameter:
        return RunSet(GetParamLong(in, zq_pid_value_token), GetParam(in, zq_pid_parameter_value));
    case zq_std_get_controller_specific_parameter:
        // Nothing is sent for a read at this point: the value is fetched by RunGet in
        // PostCommandEx, where there is an output list to put it in.
        return S_OK;
    default:
        return CZQOEMCCD::SendCommandEx(cmd, in);
    }
}

HRESULT CZQOEMTordalCCDCtrlr::PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) {
    switch (cmd) {
    case zq_std_mcd_read_chip_info: {
        out->Clear();
        // Width and height are saved around the fill, so the chip information reported has just
        // these two entries set and zeros elsewhere.
        const long x = m_chipInfo[1], y = m_chipInfo[2];
        m_chipInfo.fill(0);
        m_chipInfo[1] = x;
        m_chipInfo[2] = y;
        AddChipInfo(out);
        return S_OK;
    }
    case zq_std_get_controller_specific_parameter: {
        out->Clear();
        CComVariant v;
        // The same value is reported as the current and as the last set one. If RunGet does not
        // know the token, the output list stays empty while the command still succeeds.
        if (RunGet(GetParamLong(in, zq_pid_value_token), &v) == S_OK) {
            AddParam(out, zq_pid_parameter_value, v);
            AddParam(out, zq_pid_parameter_last_set_value, v);
        }
        return S_OK;
    }
    default:
        return CZQOEMCCD::PostCommandEx(cmd, in, out);
    }
}

HRESULT CZQOEMTordalCCDCtrlr::ReadImage() {
    const long xBin = m_frameArea ? std::max(1L, m_frameArea->xBin) : 1;
    const long yBin = m_frameArea ? std::max(1L, m_frameArea->yBin) : 1;
    // Two bytes a sample over the whole raw frame, taken several times when m_pointsPerPixel is
    // above 1. Unbinned with one sample per pixel this is 696 * 492 * 2 = 684864 bytes; with 2 by
    // 2 binning it is 348 * 246 * 2 = 171216.
    const uint64_t n = static_cast<uint64_t>(m_rawWidth / xBin) * static_cast<uint64_t>(m_rawHeight / yBin) *
                       2 * static_cast<uint64_t>(std::max(1L, m_pointsPerPixel));
    return ReadFrameBlocks(n, "CZQOEMTordalCCDCtrlr::ReadImage");
}

HRESULT CZQOEMTordalCCDCtrlr::ReorderImageData(IZQDataProvider* frame) {
    static const char* kFn = "CZQOEMTordalCCDCtrlr::ReorderImageData";
    if (!frame || !m_frameArea) return E_POINTER;
    uint32_t* out = DataPointer(frame);
    if (!out) return E_POINTER;
    const long xBin = std::max(1L, m_frameArea->xBin), yBin = std::max(1L, m_frameArea->yBin);
    const long width = m_frameArea->xSize / xBin, height = m_frameArea->ySize / yBin;
    const long W = m_rawWidth / xBin;
    const long ppp = std::max(1L, m_pointsPerPixel);
    auto* raw = reinterpret_cast<uint16_t*>(RawBuffer());
    const size_t rawWords = kRawBufferBytes / 2;
    // The check uses 64-bit arithmetic and counts the samples before averaging, since that is the
    // furthest the loops below read. Width here is the raw row and not the narrower image row.
    if (static_cast<uint64_t>(W) * height * ppp > rawWords)
        Raise(E_FAIL, "Frame larger than the raw buffer", kFn);
    if (ppp > 1) {
        // Averaged per raw row, so that the rows line up with the row rebuild below.
        for (long r = 0; r < height; ++r)
            for (long n = 0; n < W; ++n) {
                const uint16_t* src = raw + (static_cast<size_t>(r) * W + n) * ppp;
                uint64_t sum = 0;
                for (long k = 0; k < ppp; ++k)
                    sum += src[k];
                // Averaging in place works because pixel i is written at index i while its samples
                // start at i * ppp, so the write does not reach samples still to be read.
                raw[static_cast<size_t>(r) * W + n] = static_cast<uint16_t>(sum / ppp);
            }
    }
    if (m_dataType == 2 && (m_chipType == 3 || m_chipType == 4)) {
        for (long r = 0; r < height; ++r) {
            // s is the first image sample of the row, behind the prescan, and t the start of a
            // stretch of 20 unbinned pixels in the middle of the overscan. With 40 overscan pixels
            // and no binning, t lies 10 pixels past the image and c is 20.
            const size_t s = static_cast<size_t>(W) * r + m_prescanPixels / xBin;
            const size_t t = s + width + ((m_overscanPixels - 20) / 2) / xBin;
            const long c = std::max(1L, 20 / xBin);
            long ref = 0;
            if (m_overscanPixels != 0 && t + c <= rawWords) {
                int64_t sum = 0;
                for (long k = 0; k < c; ++k)
                    sum += raw[t + k];
                // The row's overscan mean is brought to a level of 512. A mean of 530 gives ref
                // 18, so a raw 1000 becomes 982; a mean of 500 gives -12 and raises the row.
                // Without overscan, or where the stretch would pass the buffer's end, ref stays 0
                // and the samples are copied unchanged.
                ref = static_cast<long>(sum / c) - 512;
            }
            for (long n = 0; n < width && s + n < rawWords; ++n)
                out[static_cast<size_t>(r) * width + n] =
                    static_cast<uint32_t>(static_cast<int32_t>(raw[s + n]) - ref);
        }
    } else if (m_dataType == 4) {
        // Data of type 4 are taken over as four bytes per pixel, without cutting out the image
        // part or levelling the rows.
        std::memcpy(out, RawBuffer(), static_cast<size_t>(width) * height * 4);
    } else if (m_dataType != 2) {
        qor::com::ComponentMessageBox("Unsupported Data Type", "Error", qor::com::MB_OK);
        Raise(E_FAIL, "Unsupported Data Type", kFn);
    }
    return S_OK;
}

// Registers the class under a USB controller type, with a factory that builds a new instance for
// the communication object it is given.
ZQHW_REGISTER_CONTROLLERS(tordal) {
    zqhw::AddControllerClass(
        {zqhw::ControllerKey::kUsbControllerType, zqCTOEMTordal, "CZQOEMTordalCCDCtrlr",
         [](const zqhw::ControllerArgs& a) -> CZQControllerBase* { return new CZQOEMTordalCCDCtrlr(a.comm); },
         false, "", "", false, false});
}
