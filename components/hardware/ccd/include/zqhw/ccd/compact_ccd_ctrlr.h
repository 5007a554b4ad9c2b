// The compact USB CCD detector: the Velloran's electronics with a built-in laser and lamp, five
// fit parameters stored in the detector and an averaging divisor read at initialisation.
#pragma once

#include "zqhw/ccd/velloran.h"

class CZQCompactCCDCtrlr : public CZQVelloran {
public:
    explicit CZQCompactCCDCtrlr(const CZQControllerComm* comm);
    ~CZQCompactCCDCtrlr() override;

    HRESULT PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) override;
    HRESULT PreCommandEx(long cmd, IZQParameterList* in) override;
    HRESULT SendCommandEx(long cmd, IZQParameterList* in) override;
    std::vector<std::string> TablePrefixes() const override;

    void ReadFitParameters();
    uint16_t Divisor() const { return m_dataDivisor; }
};
