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
    // Status lines go out with token 2 where they would carry 0, so that a fixture running this
    // controller's tests (its event sink relays only non-zero tokens) passes them on.
    HRESULT ReportTestStatus(const char* text, long statusToken) override;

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

    // ---- the compact CCD production fixture (components/hardware/fixtures) ----
    // Gains of the pre-amplifier chain: reset by InitializeDiagnostics(VARIANT_TRUE), measured by
    // the pre-amp gain test; only finite values are kept.
    static constexpr double kDefaultDiffAmpGain = 7.65, kDefaultScaleBGain = 1.75, kDefaultScaleGGain = 3.5;
    HRESULT InitializeDiagnostics(VARIANT_BOOL* successful) override;
    long DetectDiagnosticBoards(short* found) override;
    // Board 8 with its ten tests.
    long BuildDiagnosticBoards();
    // The board under test: found as product 8 (its program runs) or 0x8613 (it gets the program).
    HRESULT ConnectUnitUnderTest();
    bool SetBoardParameter(uint16_t id, float value) override;
    bool GetBoardParameter(uint16_t id, float* value) override;
    // The mean of `count` readings, less the mean of "RO AGnd" (128) for the channels that are not
    // grounds or supplies when `subtractGround` is set.
    bool MeasureBoardParameter(uint16_t id, double* value, long count, bool subtractGround);
    bool ZeroMainBoardDACs();
    // The main board's DACs and the fixture extender's reset and video DACs to zero.
    void ZeroAllDACs();
    long FixtureOperation(FixtureOp op, long board, long test) override;
    // The compact table set (36 files, tables 1-3) and the test acquisition on the board under test.
    void BuildTestTableFileList(const std::string& setName) override;
    bool SetupTestAcquisition(long adc, long x, long y, const std::string& folder) override;
    // Compact readout-channel table rows.
    long FindCompactReadoutChannel(const struct CompactReadoutChannelRecord* table, int16_t id) const;
    bool GetCompactReadoutChannelName(const struct CompactReadoutChannelRecord* table, int16_t id,
                                      std::string* name) const;
    long LogCompactReadoutChannelName(const struct CompactReadoutChannelRecord* table, int16_t id, int after,
                                      int before);
    // ---- acquisition and shutter tests ----
    // The analog chain from the test signal to the frames: 0, or a failure code (1 when the first
    // DAC walk fails).
    long AcquisitionTests();
    // The ADC offset parameter of a colour channel (0 red, 2 blue, 4 green) until a frame's mean
    // is within `fine` counts of `target`: 0, or E_FAIL at its limits or on a failed frame.
    HRESULT AdjustChannelOffset(long adc, double target, double coarse, double fine);
    // Linearity and noise of a colour channel over 20 signal levels: 0 or E_FAIL.
    HRESULT TestChannelAcquisition(long adc);
    // Token 49's first operation: the lamp/shutter output toggles while the operator watches.
    long ShutterTest();
    // 0 when the operator saw the output toggle, else E_FAIL (also when nobody answered).
    HRESULT RunDigitalLampShutterTest();
    // The gains of the diff amp and the two scaling amplifiers from a 0.1 V step of the test
    // signal, stored for the acquisition tests (finite ones only): 0 when all checks passed.
    long PreAmpGainTests();
    // ---- noise tests ----
    // The frame noise of the flagged colour channels with a battery on the input: 1004 passed,
    // 1005 a failed check or set-up, 1003 no working point, E_FAIL a failed offset adjustment.
    long NoiseTests(bool red, bool green, bool blue);
    // The operator connects the battery while the diff amp is watched for its step (bounded): 0,
    // or a failure value.
    long SetupForNoiseTest(const std::string& banner, const std::string& title);
    // ---- laser/lamp control and the board's FX2 ports and FPGA registers ----
    HRESULT ReadFX2Port(uint16_t port, uint8_t* data, bool log);
    bool WriteFX2Port(uint16_t port, uint8_t data, bool log);
    HRESULT ReadFPGARegister(uint16_t address, uint8_t* data, bool log);
    HRESULT WriteFPGARegister(uint16_t address, uint8_t data, bool log);
    // The laser DAC against its read-back and the fixture's reading: true when all passed.
    bool CheckLaserDAC();
    long LaserLampTests();
    // Token 49's triggered acquisition: the board under test waits for a trigger that the
    // fixture board pulses from a helper thread while one frame is taken. 0, or non-zero when
    // the trigger was not sent within 3 s or the frame did not come within 2 s. A late helper
    // sends nothing more once its time is up.
    HRESULT RunTriggeredAcquisition(CZQUSBFirmwareLoader& fixture);
    long TriggeredAcquisitionTest();
    // Stores measured gains; a gain that is no finite positive number leaves the old one.
    bool StoreGains(double diffAmp, double scaleB, double scaleG);
    double DiffAmpGain() const { return m_diffAmpGain; }
    double ScaleBGain() const { return m_scaleBGain; }
    double ScaleGGain() const { return m_scaleGGain; }

    // ---- the board's memory, FPGA wrap, LED and wrap tests ----
    // RAM and EEPROM through the loader image, then the diagnostic program again (the EEPROM
    // bytes that make the board take its loader stay 0xFF).
    HRESULT TestDiagnosticRAM() override;
    HRESULT TestEEPROM() override;
    HRESULT TestFPGAWrap() override;
    HRESULT TestLEDs() override;
    // The RS232 loop on P2 and the external I2C DAC read by the fixture.
    HRESULT ExternalWrapTests();
    // The operator's verdict on the prompt (asked again while none is given, never past an abort),
    // logged under `item`: 0 for Passed, else E_FAIL (no verdict is no pass).
    HRESULT AskOperatorVerdict(const std::string& title, const std::string& item, const std::string& prompt);

    // ---- adjust loops of the analog chain: true when settled within the band, false at a pass
    // limit, on a failed reading (NaN) or an abort; the passes run are in LastServoPasses() ----
    // Board parameter 165 until "RO Input Offset" is on target; *value: start set value in, the
    // last reading out.
    bool AdjustInputOffset(double target, double tolerance, double* value, bool log);
    // The fixture's video DAC until its read-back is on target (the last reading out).
    bool AdjustPreAmpVideoDAC(double target, double tolerance, double* reading, bool log, uint32_t settleMs);
    // The fixture's reset DAC until the pre-amplifier test signal is on target.
    bool AdjustPreAmpTestSignal(double target, double tolerance, double* reading, bool log,
                                uint32_t settleMs);
    // Parameter 165 until "RO Diff Amp" is on target; *value: the set value in and out.
    bool AdjustDiffAmpOffset(double target, double tolerance, double* value, bool log) override;
    // The fixture's test signal until "RO Diff Amp" is on target; *value: the signal in and out.
    bool AdjustDiffAmpByTestSignal(double target, double tolerance, double* value, bool log);
    // The fixture's reset DAC until "RO Scaling Amp G" / "B" is on target (the last reading out).
    bool AdjustScaleGOutput(double target, double tolerance, double* reading, bool log, uint32_t settleMs);
    bool AdjustScaleBOutput(double target, double tolerance, double* reading, bool log, uint32_t settleMs);
    // Parameter 165 until "RO Scaling Amp G" is on target; the set value out.
    bool AdjustScaleGByOffset(double target, double tolerance, double* value, bool log, uint32_t settleMs);
    // Walks the test signal to `end`, the input offset following, checking the diff amp at each
    // step; the input offset read at the end goes to *inputOffset.
    bool DACWalk(double end, double stepUp, double diffAmpLimit, double* inputOffset, double stepDown,
                 uint32_t settleMs, bool log);

    // ---- initial B.I.T. and clock tests ----
    // The oscilloscope output of the fixture (extender port 0x38, active low): clock bits 0-6, the
    // 10:1 probe option in bit 7.
    bool SetScopeSelect(uint8_t bits, bool probe);
    bool SelectFirstScopeOutput(bool on, bool probe);
    // Every read-back of the board with test tables 1 and 2: 0 or E_FAIL.
    HRESULT InitialBITTests();
    // Each clock on the oscilloscope, on and off, by the operator's verdicts: 0 or E_FAIL.
    HRESULT ClockTests();

    // ---- DAC range tests ----
    // A bias DAC (board parameter) driven to its maximum, minimum and `steps` - 1 steps between,
    // its read-back following within limits; the DAC ends at `finalValue`. True when all passed.
    // Every setting waits 1000 ms (`settleMs` is not used).
    virtual bool CheckDACRange(const struct CompactReadoutChannelRecord* table, uint16_t dac,
                               uint16_t readBack, double minimum, double maximum, double stepTolerance,
                               double zeroTolerance, double nonZeroTolerance, double minimumTolerance,
                               long steps, uint32_t settleMs, bool up, double finalValue);
    // Limits around `nominal`: a negative tolerance is a percentage of |nominal|, never below the
    // minimum tolerance. 1.
    static long ComputeLimits(double nominal, double tolerance, double* low, double* high,
                              double minimumTolerance);
    // The eight bias generators: 0, or 1 when a row failed.
    long DACRangeTests();

protected:
    // Parallel pixels = Y, serial pixels = X + 16.
    void SetTestChipGeometry(long x, long y) override;

private:
    // One DAC range check; the laser DAC's adds the fixture's own reading at each step.
    struct DacRange {
        const struct CompactReadoutChannelRecord* table;
        uint16_t dac, readBack;
        double minimum, maximum, stepTolerance, zeroTolerance, nonZeroTolerance, minimumTolerance;
        long steps;
        bool up;
        double finalValue;
        uint32_t waitMs = 1000;
        bool laser = false;
    };
    bool RunDACRange(const DacRange& r);
    // The diagnostic program back into the board under test; the fixture board selected after.
    HRESULT ReloadCompactProgram();

    CZQUSBFirmwareLoader m_fixtureLoader1, m_fixtureLoader2;
    CComPtr<IICommunications> m_compactFixtureLink;
    CZQControllerComm m_compactFixtureComm;
    double m_diffAmpGain = kDefaultDiffAmpGain, m_scaleBGain = kDefaultScaleBGain,
           m_scaleGGain = kDefaultScaleGGain;
};
