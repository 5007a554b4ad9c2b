// The Zentor controller: grating drive in wavelength units, slits, turret, mirrors, shutters and
// a filter wheel that is served by the controller or driven as one of its motor channels.
#pragma once

#include <cstdint>
#include <memory>

#include "zqspectro/tesselin_based.h"

class CZQZentorCtrlr : public CZQTesselinBasedCtrl {
public:
    explicit CZQZentorCtrlr(const CZQControllerComm* comm);
    ~CZQZentorCtrlr() override;

    HRESULT PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) override;
    HRESULT PreCommandEx(long cmd, IZQParameterList* in) override;
    HRESULT SendCommandEx(long cmd, IZQParameterList* in) override;
    // Runs the three steps; a failure is published and its code returned.
    HRESULT ExecuteCommandExLocal(long cmd, IZQParameterList* in, IZQParameterList* out) override;
    HRESULT InitializeComponentStates(IZQParameterList* in) override;
    HRESULT AreMovesAllDone(long cmd, IZQParameterList* in, IZQParameterList* out);
    // The controller's configuration through its legacy configuration object: identification,
    // reading (block and the two triples of values) and writing.
    HRESULT IdentifyHardware() override;
    HRESULT ReadHardwareConfig() override;
    HRESULT WriteHardwareConfig() override;
    CZQLegacyConfigHardware* LegacyConfig() { return m_pLegacyConfig.get(); }
    int32_t* ConfigBlock() { return m_configBlock; }
    float* ConfigValuesA() { return m_configValuesA; }
    int32_t* ConfigValuesB() { return m_configValuesB; }

    CZQComponentState& FilterWheel() { return m_filterWheel; }
    long WorkingUnits() const { return m_workingUnits; }

protected:
    void InitializeFilterWheel(IZQParameterList* in);
    void GratingMoveSteps(IZQParameterList* in);
    void SoftwareCalibration(IZQParameterList* in);

    std::string m_gratingMoveText, m_gratingFinalText;
    CZQComponentState m_filterWheel;
    long m_filterWheelCount = 0;
    long m_workingUnits = 3; // nanometres until the initialisation takes the mono's base units
    // A filter-wheel move waiting for its confirmation: target position and step count.
    long m_wheelTarget = -1, m_wheelTargetSteps = 0;
    std::unique_ptr<CZQLegacyConfigHardware> m_pLegacyConfig;
    int32_t m_configBlock[87] = {};
    float m_configValuesA[3] = {};
    int32_t m_configValuesB[3] = {};
    bool m_configRead = false;

private:
    void ReadConfig(const char* function);
};
