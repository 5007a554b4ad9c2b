// The Tordal USB camera head (chip ICX414): raw rows with an overscan from which a dark
// reference is taken row by row, several raw samples per pixel averaged, state files named after
// the chip (and the binning), and six controller-specific operations (bias, red offset and
// values in the camera's EEPROM). Base of the Bivane.
#pragma once

#include <string>

#include "zqhw/ccd/oem_ccd.h"

class CZQOEMTordalCCDCtrlr : public CZQOEMCCD {
public:
    static constexpr double kBiasVoltsPerCount = 0.000795;
    static constexpr uint16_t kEepromAddress = 0x50;

    explicit CZQOEMTordalCCDCtrlr(const CZQControllerComm* comm);
    ~CZQOEMTordalCCDCtrlr() override;

    HRESULT PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) override;
    HRESULT PreCommandEx(long cmd, IZQParameterList* in) override;
    HRESULT SendCommandEx(long cmd, IZQParameterList* in) override;
    HRESULT ReorderImageData(IZQDataProvider* frame) override;
    HRESULT ReadImage() override;

    virtual HRESULT SetBias(const VARIANT& v);
    virtual HRESULT GetBias(VARIANT* v);
    virtual HRESULT SetRedOffset(const VARIANT& v);
    virtual HRESULT GetRedOffset(VARIANT* v);
    virtual HRESULT SetBiasEEPROM(const VARIANT& v);
    virtual HRESULT GetBiasEEPROM(VARIANT* v);
    virtual HRESULT SetGainEEPROM(const VARIANT& v);
    virtual HRESULT GetGainEEPROM(VARIANT* v);
    virtual HRESULT SetRedOffsetEEPROM(const VARIANT& v);
    virtual HRESULT GetRedOffsetEEPROM(VARIANT* v);
    virtual HRESULT SetSerialNumberEEPROM(const VARIANT& v);
    virtual HRESULT GetSerialNumberEEPROM(VARIANT* v);

    // Reloads the binned state tables and rebuilds the frame data object when the bins change.
    void SetBinning(long xBin, long yBin);

protected:
    // Two bytes of the EEPROM from `address` (the address written twice, then read).
    uint16_t ReadEeprom16(uint8_t address);
    HRESULT RunSet(long token, const VARIANT& v);
    HRESULT RunGet(long token, VARIANT* v);

    std::string m_chipName = "ICX414";
    CComVariant m_lastRedOffset{0.0};
    long m_overscanPixels = 37;
    long m_pointsPerPixel = 1;
};
