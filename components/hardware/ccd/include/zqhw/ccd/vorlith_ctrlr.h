// The Vorlith USB camera head (chip TC255p): the OEM controller with its own frame geometry and
// image rebuild.
#pragma once

#include "zqhw/ccd/oem_ccd.h"

class CZQOEMVorlithCCDCtrlr : public CZQOEMCCD {
public:
    explicit CZQOEMVorlithCCDCtrlr(const CZQControllerComm* comm);
    ~CZQOEMVorlithCCDCtrlr() override;

    HRESULT PreCommandEx(long cmd, IZQParameterList* in) override;
    HRESULT ReorderImageData(IZQDataProvider* frame) override;
};
