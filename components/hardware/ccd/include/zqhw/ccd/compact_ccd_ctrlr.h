// The compact USB CCD detector: the Velloran's electronics with a built-in laser and lamp, five
// fit parameters stored in the detector and an averaging divisor read at initialisation.
#pragma once

#include <string>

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

    // The test fixture's own USB devices: the main loader (and with it the diagnostics' I2C,
    // RAM, EEPROM and vendor requests) is switched to the device of fixture loader 1 or 2 until
    // the next switch. 1.
    long UseFixtureDevice1();
    long UseFixtureDevice2();
    // The product string of fixture loader 2's device.
    HRESULT ReadFixtureProductString(std::u16string* text);
    CZQUSBFirmwareLoader& FixtureLoader1() { return m_fixtureLoader1; }
    CZQUSBFirmwareLoader& FixtureLoader2() { return m_fixtureLoader2; }

private:
    CZQUSBFirmwareLoader m_fixtureLoader1, m_fixtureLoader2;
};
