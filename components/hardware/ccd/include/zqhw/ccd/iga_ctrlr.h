// The InGaAs array controller ("CCD_Q52IR"): the Z-command protocol of the Q52 with two gains
// and a read-out of its own.
#pragma once

#include "zqhw/ccd/ccd_q52_ctrlr.h"

class CZQIGACtrlr : public CZQCCDQ52Ctrlr {
public:
    explicit CZQIGACtrlr(const CZQControllerComm* comm);
    ~CZQIGACtrlr() override = default;
    HRESULT ReadAndFillResultsObject(IZQParameterList* in, IZQParameterList* out) override;
    long FillGainList() override;
};
