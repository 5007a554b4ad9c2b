// The Wendar III monochromator controller (absolute moves and position reads as text lines) and
// the serial encoder read as a one-point detector.
#pragma once

#include "zqhw/controller_base.h"

class CZQWendarCtrlr : public CZQControllerBase {
public:
    explicit CZQWendarCtrlr(const CZQControllerComm* comm);
    ~CZQWendarCtrlr() override;

    HRESULT PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) override;
    HRESULT PreCommandEx(long cmd, IZQParameterList* in) override;
    HRESULT SendCommandEx(long cmd, IZQParameterList* in) override;
    bool IsHardwarePresent() override;

    void SetCurrentPosition(double v) { m_currentPosition = v; }
    double GetCurrentPosition() const { return m_currentPosition; }
    void SetPendingMove(long v) { m_pendingMove = v; }
    long GetPendingMove() const { return m_pendingMove; }

private:
    // The mono converter of the command's device; E_POINTER "Converter NULL" when none.
    IZQConverter* RequireConverter(IZQParameterList* in, const char* function);
    void SendLine(const std::string& text);

    bool m_moving = false;
    double m_currentPosition = 0;
    long m_pendingMove = 0;
    double m_finalTarget = 0;
};

class CZQSerialEncoder : public CZQControllerBase {
public:
    explicit CZQSerialEncoder(const CZQControllerComm* comm);
    ~CZQSerialEncoder() override;

    HRESULT PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) override;
    HRESULT SendCommandEx(long cmd, IZQParameterList* in) override;
    HRESULT ReadandFillResultsObject(IZQParameterList* in);
};
