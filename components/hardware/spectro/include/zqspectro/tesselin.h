// The Tesselin controller: monochromator drive, slits, shutters, mirrors, turret, filter wheel,
// TTL lines and bias output of device numbers 0 and 1 over the board's ASCII protocol.
#pragma once

#include <map>
#include <string>

#include "zqspectro/intelligent_scan.h"
#include "zqspectro/tesselin_based.h"

struct IZQSCDReqd;

class CZQTesselinCtrlr : public CZQTesselinBasedCtrl {
public:
    explicit CZQTesselinCtrlr(const CZQControllerComm* comm);
    ~CZQTesselinCtrlr() override;

    HRESULT PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) override;
    HRESULT PreCommandEx(long cmd, IZQParameterList* in) override;
    HRESULT SendCommandEx(long cmd, IZQParameterList* in) override;
    HRESULT ExecuteCommandExLocal(long cmd, IZQParameterList* in, IZQParameterList* out) override;
    HRESULT InitializeOperatingModes() override;
    HRESULT InitializeComponentStates(IZQParameterList* in) override;
    // The controller's identification, firmware version and configuration block (m_hardwareConfig).
    HRESULT ReadHardwareConfig() override;
    HRESULT WriteHardwareConfig() override;
    const unsigned char* HardwareConfig() const { return m_hardwareConfig; }

    HRESULT ReadWavelength(long deviceNumber);
    HRESULT AreMovesAllDone(long cmd, IZQParameterList* in, IZQParameterList* out);

    // ---- single-channel detector and intelligent scan ----
    // Starts an acquisition: the intelligent scan ("q") under hardware timing when the scan has
    // more than one point, else a single reading ("M" and the device).
    virtual void DetectorStartAcquisition(std::string& command, IZQParameterList* in);
    virtual void BuildIntelligentScanStartCmd(std::string& command, IZQParameterList* in);
    virtual void BuildIntelligentScanParametersCmd(std::string& command, IZQParameterList* in);
    virtual bool UseIntelligentScan();
    virtual void SendIntelligentScanParameters(IZQParameterList* in);
    // One reading into the results object of the input list (if any) and the caller's values.
    virtual HRESULT ReadandFillResultsObject(IZQParameterList* in, double* value, long* gain,
                                             short* overrange);

    CZQIntelligentScan& IntelligentScan() { return m_scan; }
    bool HardwareTimed();

    bool MonoSecondMovePending() const { return m_monoSecondPending; }
    const std::string& PendingMonoCommand() const { return m_pendingMonoCommand; }

protected:
    // The error texts name this class; the classes derived from it keep them.
    virtual const char* LogName(int step) const;
    // The first step count of a move down by `delta` (negative) with `backlash` steps.
    virtual double FirstStepsDown(double delta, double backlash) const;
    void MoveStepsForMono(IZQParameterList* in);
    void ListMonoPosition(IZQParameterList* in, IZQParameterList* out);
    // The converter of the monochromator of `dev`; E_POINTER "Converter NULL" when none (unless
    // `quiet`, when null is answered).
    IZQConverter* RequireConverter(long dev, const char* function, bool quiet = false);

    static bool IsDetectorCommand(long cmd);
    HRESULT DetectorPre(long cmd, IZQParameterList* in);
    HRESULT DetectorSend(long cmd, IZQParameterList* in);
    HRESULT DetectorPost(long cmd, IZQParameterList* in, IZQParameterList* out);
    // The converter of the single-channel detector of `dev` (null when none); released by the caller.
    IZQConverter* DetectorConverter(long dev);
    // The value, gain code and overrange of a reading, from the scan's list or the reply of "T".
    void TakeReading(double* value, long* gain, short* overrange);

    CZQIntelligentScan m_scan;
    IZQSCDReqd* m_detector = nullptr; // owned reference
    std::map<long, std::u16string>::iterator m_gainCursor;
    std::string m_monoFirstText, m_monoSecondText;
    std::string m_calibrationPositionText;
    std::map<long, std::u16string> m_gainNames;
};
