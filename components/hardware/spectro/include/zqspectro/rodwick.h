// The Rodwick controllers: the board protocol of the Tesselin controller with its own
// initialisation, rounding of moves down and the XY stage on auxiliary motors 21 (X) and 23 (Y);
// the variant with stage homing drives the stage to its ends at every initialisation.
#pragma once

#include "zqspectro/tesselin.h"

class CZQRodwickCtrlr : public CZQTesselinCtrlr {
public:
    explicit CZQRodwickCtrlr(const CZQControllerComm* comm);
    ~CZQRodwickCtrlr() override;

    HRESULT PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) override;
    HRESULT PreCommandEx(long cmd, IZQParameterList* in) override;
    HRESULT SendCommandEx(long cmd, IZQParameterList* in) override;
    HRESULT InitializeComponentStates(IZQParameterList* in) override;

    double StageX() const { return m_stageCurrentX; }
    double StageY() const { return m_stageCurrentY; }

protected:
    const char* LogName(int step) const override;
    double FirstStepsDown(double delta, double backlash) const override;

    std::string m_stageMoveText;
    double m_stageDelta = 0;
    double m_stageCurrentX = 0, m_stageCurrentY = 0;
    double m_stageTargetX = 0, m_stageTargetY = 0;
};

class CZQRodwickAltCtrlr : public CZQRodwickCtrlr {
public:
    explicit CZQRodwickAltCtrlr(const CZQControllerComm* comm);
    ~CZQRodwickAltCtrlr() override;

    HRESULT PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) override;
    HRESULT PreCommandEx(long cmd, IZQParameterList* in) override;
    HRESULT SendCommandEx(long cmd, IZQParameterList* in) override;
    // Runs the three steps; a failure is published and its code returned (not raised).
    HRESULT ExecuteCommandExLocal(long cmd, IZQParameterList* in, IZQParameterList* out) override;
    // Homes the XY stage; S_OK, or the first failure (the zero is then not defined).
    HRESULT InitializeStage(long deviceNumber);
};
