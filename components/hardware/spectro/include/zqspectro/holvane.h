// The single-channel acquisition controllers of the Holvane family: the Tesselin protocol with a
// monochromator addressed in its own position units ("Z60", "Z61", "Z62"), a polarizer and a
// sample changer (`CZQHolvaneCtrlr`), or one bias channel, no shutter and an input trigger, its
// channel 0 readings stored in counts per second (`CZQHolvane2Ctrlr`).
#pragma once

#include <string>

#include "zqspectro/tesselin.h"

class CZQHolvaneCtrlr : public CZQTesselinCtrlr {
public:
    explicit CZQHolvaneCtrlr(const CZQControllerComm* comm);
    ~CZQHolvaneCtrlr() override;

    HRESULT PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) override;
    HRESULT PreCommandEx(long cmd, IZQParameterList* in) override;
    HRESULT SendCommandEx(long cmd, IZQParameterList* in) override;

    bool Initialised() const { return m_initialisedFlag; }

private:
    void Calibrate(IZQParameterList* in);

    std::string m_monoPositionText;
    bool m_initialisedFlag = false;
};

class CZQHolvane2Ctrlr : public CZQTesselinCtrlr {
public:
    explicit CZQHolvane2Ctrlr(const CZQControllerComm* comm);
    ~CZQHolvane2Ctrlr() override;

    HRESULT PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) override;
    HRESULT PreCommandEx(long cmd, IZQParameterList* in) override;
    HRESULT SendCommandEx(long cmd, IZQParameterList* in) override;
    HRESULT InitializeInputTriggers() override;
    HRESULT ReadandFillResultsObject(IZQParameterList* in, double* value, long* gain,
                                     short* overrange) override;
};
