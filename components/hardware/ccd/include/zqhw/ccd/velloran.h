// The Velloran USB CCD detector: every command one vendor request to the camera's processor,
// state files and chip information sent at initialisation when the camera asks for them, the
// frame(s) read on the post-read thread of the Bivane base into one data buffer, areas cut out of
// it, multi-acquisitions returned one data set at a time.
#pragma once

#include <string>
#include <vector>

#include "zqhw/ccd/bivane_ctrlr.h"

class CZQVelloran : public CZQBivaneCtrlr {
public:
    // Largest data buffer the controller allocates for one acquisition sequence.
    static constexpr uint64_t kMaxDataBufferBytes = 256ull << 20;
    static constexpr size_t kMaxStateFileWords = 128;
    static constexpr int kMaxCorrectionPixels = 4096;

    explicit CZQVelloran(const CZQControllerComm* comm);
    ~CZQVelloran() override;

    HRESULT PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) override;
    HRESULT PreCommandEx(long cmd, IZQParameterList* in) override;
    HRESULT SendCommandEx(long cmd, IZQParameterList* in) override;
    HRESULT ReadAndFillResultsObject(IZQParameterList* in, IZQParameterList* out) override;
    bool ReadStateFiles(const std::vector<std::string>& paths) override;
    HRESULT ReadImage() override { return ReadData(); }
    long ReorderRawDataBasedOnChipType(uint16_t* data, long bytes, long location, long cycles) override;

    virtual bool DownloadStateFiles();
    virtual HRESULT BuildInputTriggerTable();
    virtual HRESULT BuildOutputTriggerTable();
    virtual void BuildTableFileList();
    // The file-name prefixes of the state files this camera takes.
    virtual std::vector<std::string> TablePrefixes() const;
    HRESULT ReadData();
    void CheckForChipInfo();
    HRESULT ReadPixelCorrectionInformation();

    // Operating modes, hardware averaging and dark subtraction (firmware 0.986 on).
    HRESULT InitializeOperatingModes() override;
    void AppendHardwareOperatingModes();
    long QueryHardwareAveraging();
    long QueryHardwareDarkSubtract() { return QueryHardwareAveraging(); }
    long SetHardwareAverageCount(long count);
    long SetHardwareDarkSubtract(uint8_t on);
    // The single-channel input: current (photomultiplier) or voltage (solid-state) mode, and a
    // reading into the results object of the input list.
    HRESULT SetSCDModeCurrent();
    HRESULT SetSCDModeVoltage();
    HRESULT ReadandFillResultsObject(IZQParameterList* in, double* reading, long* status, short* overRange);
    // The board's bad-pixel table (firmware 0.97 on).
    void ClearCorrectionPixelTable();
    void AddCorrectionPixels(int16_t x, int16_t y);
    void WriteCorrectionTableParameters(int16_t mode, int16_t value);
    const std::vector<std::pair<long, long>>& CorrectionPixels() const { return m_correctionPixels; }

    const std::vector<std::string>& TableFiles() const { return m_tableFiles; }
    size_t DataBufferBytes() const { return m_dataBuffer.size(); }

protected:
    bool IsScd(IZQParameterList* in) { return IsHighDeviceNumber(in) != 0; }
    // A 0xB0 request (0xB4 for the controller-specific parameters).
    HRESULT Request(uint8_t direction, uint16_t index, uint16_t value, const void* data = nullptr,
                    uint32_t length = 0, uint8_t request = 0xB0);
    // Local command with the controller's own lists.
    HRESULT Local(long cmd, std::initializer_list<std::pair<long, CComVariant>> params);
    double ParameterOf(long token);
    void SetParameter(long token, float value);
    std::string ReplyText(size_t at) const;
    void ParseTriggerReply(long* token, std::u16string* text) const;
    void AnswerTrigger(long cmd, IZQParameterList* out);
    HRESULT StartAcquisition(IZQParameterList* in);
    // Makes the data buffer large enough for the acquisition format (capped).
    void AllocateDataBuffer();
    HRESULT ExposureRequest(IZQParameterList* in);
    void DeliverSet(IZQResultsProvider* results, long acquisition);

    std::vector<std::string> m_tableFiles;
    uint8_t m_inputTriggersFromTable = 0;
    uint8_t m_outputTriggersFromTable = 0;
    std::vector<uint8_t> m_dataBuffer;
    long m_lastInputTriggerEvent = 0;
    long m_correctionMode = 0, m_correctionValue = 0;
    std::vector<std::pair<long, long>> m_correctionPixels;
};
