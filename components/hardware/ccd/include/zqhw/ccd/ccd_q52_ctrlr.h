// The Z-command CCD controller ("CCD_Q52"): command framing, timing tables, the chip
// description and the read-out of 16-bit frames.
#pragma once

#include <functional>

#include <atomic>
#include <string>
#include <vector>

#include "zqhw/ccd/base_ccd_ctrlr.h"

struct IZQConverter;

struct CZQGainEntry {
    long token;
    std::u16string name;
    std::u16string code;
};

class CZQCCDQ52Ctrlr : public CZQBaseCCDCtrlr {
public:
    explicit CZQCCDQ52Ctrlr(const CZQControllerComm* comm);
    ~CZQCCDQ52Ctrlr() override;

    HRESULT PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) override;
    HRESULT PreCommandEx(long cmd, IZQParameterList* in) override;
    HRESULT SendCommandEx(long cmd, IZQParameterList* in) override;
    void LoadRegistrySettings() override;
    HRESULT InitializeDiagnostics(VARIANT_BOOL* successful) override;
    HRESULT InitializeOperatingModes() override;
    HRESULT InitializeInputTriggers() override;
    HRESULT InitializeOutputTriggers() override;

    HRESULT LoadTables() override;
    HRESULT DownloadChipInfo() override;
    HRESULT ReservedOperation(IZQParameterList*, IZQParameterList*) override { return S_OK; }
    HRESULT ReadAndFillResultsObject(IZQParameterList* in, IZQParameterList* out) override;
    HRESULT UpdateConfigPath() override;
    long ReorderRawDataBasedOnChipType(uint16_t* words, long byteCount, long location, long count) override;

    // ---- operations of the Z-command controllers ----
    virtual long ReorderColumnsByChipType(uint16_t* words, size_t wordCount);
    virtual HRESULT ReadGainLocally();
    virtual long FillTableFileList(long adc, long gain);
    virtual void BuildStartCommand(std::string& line, IZQParameterList* in);
    virtual long FillGainList();

    HRESULT FlushIfConfigured();
    HRESULT ReadMuxAndADC(long device, long results[16]);
    long RedefineAcqFormat();
    long GetCCDQ52kAcqFormatToSend(IZQParameterList* in);

    // For tests.
    const std::vector<std::string>& TableFiles() const { return m_tableFiles; }
    long CurrentGain() const { return m_currentGain; }
    long CurrentAdc() const { return m_currentADC; }
    long ExtraWordsPerRow() const { return m_extraWordsPerRow; }
    bool FlushForGpibTiming() const { return m_flushForGPIBTiming; }

protected:
    // Each area of the `acquisitions` just read, acquisition by acquisition, with its data; raises
    // for `function` when an area's data is not accessible.
    void ForEachAreaData(long acquisitions, const char* function,
                         const std::function<void(CZQAreaInfo& area, LONG* data)>& each);
    // The device field: zq_pid_device_number as text, "0" when absent or empty.
    std::string DeviceField(IZQParameterList* in);
    // A parameter as field text ('.' as decimal mark; booleans 1 and 0).
    std::string FieldText(IZQParameterList* in, long id);
    // Sends `line`, reads its confirmation; the confirmation's failure is the result.
    HRESULT SendLine(const std::string& line, const char* function);
    // Converts with the detector's converter of `channel` (E_POINTER "Converter NULL" when none).
    // The time units of the detector (device 0), milliseconds without one.
    long DetectorTimeUnits();
    double ConvertOrRaise(double value, long from, long to, const VARIANT& channel, long deviceType,
                          const char* function);
    // Converts with the converter of channel `channel`; false when there is no converter.
    bool TryConvert(double value, long from, long to, const VARIANT& channel, long deviceType, double* out);
    // The default units of `type` of the device held in m_systemReqd (false without a device).
    bool DefaultUnits(long type, long* units);
    void AddTemperature(IZQParameterList* in, IZQParameterList* out, double kelvin);
    // The words of a transfer, read as one block (newer firmware) or block by block.
    std::vector<uint16_t> ReadFrameWords(long bytes, long blocks, bool oneBlock);

    std::vector<CZQGainEntry> m_gainList;
    size_t m_gainCursor = 0;
    std::vector<std::string> m_tableFiles;
    bool m_flushForGPIBTiming = true;
    uint16_t m_currentTemperature = 0;
    long m_temperatureSetPoint = 240;
    long m_temperatureUnits = zquDegreesKelvinValue;
    long m_initReplyValue = 0;
    long m_lastAcqFormat = 1;
    long m_refGain = -1;
    long m_bytesPerElement = 2;
    // Whether the last send step put its line on the wire, and the confirmation's result.
    bool m_lastSent = false;
    // The areas or the format changed since the controller last reported its data size.
    bool m_dataSizeStale = true;
    // Asks the controller for its data size when it is not known for the current areas.
    void RefreshDataSize();
    HRESULT m_lastSendResult = S_OK;
    static constexpr long zquDegreesKelvinValue = 27;
    static std::atomic<bool> s_adc14Listed;
};
