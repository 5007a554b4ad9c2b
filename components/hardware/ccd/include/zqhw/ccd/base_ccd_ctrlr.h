// The base of every CCD and array detector controller: the multi-acquisition record, the area
// table with one data object per area and acquisition, "CCDLOAD.INI" and the bad-pixel
// correction, the acquisition timers.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <zq/zqsystemlib.h>

#include "zqhw/ccd/readout.h"
#include "zqhw/controller_base.h"

// The parameter each slot of the chip information (m_chipInfo) is reported as; 0 for the two slots
// no command reports.
inline constexpr std::array<long, 18> kChipInfoParameterIds = {0,
                                                               zq_pid_ccd_activeX_pixels,
                                                               zq_pid_ccd_activeY_pixels,
                                                               zq_pid_ccd_serial_before_pixels,
                                                               zq_pid_ccd_serial_after_pixels,
                                                               zq_pid_ccd_parallel_before_pixels,
                                                               zq_pid_ccd_parallel_after_pixels,
                                                               0,
                                                               zq_pid_min_temp,
                                                               zq_pid_max_temp,
                                                               zq_pid_min_shutter,
                                                               zq_pid_max_shutter,
                                                               zq_pid_min_gain,
                                                               zq_pid_max_gain,
                                                               zq_pid_ccd_horizontal_pixel_spacing,
                                                               zq_pid_ccd_vertical_pixel_spacing,
                                                               zq_pid_ccd_parallel_pixels,
                                                               zq_pid_ccd_serial_pixels};

struct IZQDataProvider;
struct IZQResultsObject;

// One area of one acquisition.
struct CZQAreaInfo {
    long areaNumber = 0;
    long xOrigin = 0;
    long yOrigin = 0;
    long xSize = 0;
    long ySize = 0;
    long xBin = 0;
    long yBin = 0;
    IZQDataProvider* dataObject = nullptr; // owned reference

    long Columns() const { return xBin > 0 ? xSize / xBin : 0; }
    long Rows() const { return yBin > 0 ? ySize / yBin : 0; }
};

// The multi-acquisition ("SmartScan") state of a detector.
class CZQSmartScanState {
public:
    CZQSmartScanState() = default;
    ~CZQSmartScanState();
    CZQSmartScanState(const CZQSmartScanState&) = delete;
    CZQSmartScanState& operator=(const CZQSmartScanState&) = delete;

    void ResetAll();
    void ResetAcquisition();
    void ComputeAcqCount();
    bool NeedToSendCommand();
    uint8_t GetOneMoreRefVal() const { return oneMoreRefVal; }
    void SetOneMoreRefVal(uint8_t v) { oneMoreRefVal = v; }
    long GetPendingRefVal() const { return pendingRefVal; }
    void SetPendingRefVal(long v) {
        pendingRefVal = v;
        refArray.clear();
    }
    void ReleaseDarkResults();
    void Dump() const;
    void DumpState() const;

    double exposureTime = 0;
    long acqCount = 1;
    long mode = 0;
    long totalTime = 0;
    long timeInterval = 0;
    long active = 0;
    long errorCode = 0;
    long shutterMode = 2;
    double delay1 = 0, delay2 = 0;
    long cleanCount1 = 1, cleanCount2 = 1;
    long flushMode = -1;
    uint8_t doingDark = 0;
    IZQResultsObject* darkResults = nullptr;
    long lastAcqRead = 0;
    long lastAcqReturned = 0;
    std::map<long, long> refArray;
    uint8_t oneMoreRefVal = 0;
    long pendingRefVal = 0;
};

class CZQBaseCCDCtrlr : public CZQControllerBase {
public:
    explicit CZQBaseCCDCtrlr(const CZQControllerComm* comm);
    ~CZQBaseCCDCtrlr() override;

    HRESULT PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) override;
    HRESULT PreCommandEx(long cmd, IZQParameterList* in) override;
    HRESULT SendCommandEx(long cmd, IZQParameterList* in) override;

    // ---- operations of the CCD controllers, in table order ----
    virtual long CorrectBadPixels();
    virtual HRESULT ReadCCDLoadFile();
    virtual HRESULT DefineArea(IZQParameterList* in);
    virtual void ClearAreas();
    virtual CZQAreaInfo* GetArea(long areaNumber, long acquisition);
    virtual void ExtendAreasToAcqCount();
    virtual void PrepareMultiAcq(IZQParameterList* in);
    virtual long IsHighDeviceNumber(IZQParameterList* in);
    virtual HRESULT LoadTables() { return E_NOTIMPL; }
    virtual HRESULT DownloadChipInfo() { return E_NOTIMPL; }
    virtual HRESULT ReservedOperation(IZQParameterList*, IZQParameterList*) { return E_NOTIMPL; }
    virtual HRESULT ReadAndFillResultsObject(IZQParameterList*, IZQParameterList*) { return E_NOTIMPL; }
    virtual HRESULT UpdateConfigPath() { return E_NOTIMPL; }
    virtual long ReorderRawDataBasedOnChipType(uint16_t*, long, long, long) { return 0; }
    virtual long DivideBuffer32(uint32_t* buffer, long byteCount);
    virtual long DivideBuffer16(uint16_t* buffer, long byteCount);
    virtual long DivideData(uint16_t* buffer, long byteCount) { return DivideBuffer16(buffer, byteCount); }
    virtual long IntelligentScanRequired() { return m_smartScanInfo.acqCount > 1 ? 1 : 0; }

    // ---- timers ----
    void StartTotalTimer();
    void StopTotalTimer();
    void StartReadoutTimer();
    void StopReadoutTimer();
    void StartProcessingTimer();
    void StopProcessingTimer();
    void ShowAcqTiming();
    void ShowMultiAcqTiming();

    // For tests and the read-outs.
    CZQSmartScanState& SmartScan() { return m_smartScanInfo; }
    const std::string& ConfigPath() const { return m_configPath; }
    void SetConfigPath(std::string path) { m_configPath = std::move(path); }
    long CcdLoadValue(int i) const { return i >= 0 && i < 22 ? m_ccdLoadValues[i] : 0; }
    const std::vector<std::pair<long, long>>& BadPixels() const { return m_badPixels; }
    long ExpectedAreaCount() const { return m_expectedAreaCount; }
    size_t AcquisitionsWithAreas() const { return m_areas.size(); }

protected:
    // Creates an area data object (nullptr when the class cannot be created).
    IZQDataProvider* NewDataObject(long format, const CZQAreaInfo& geometry);
    // Appends the data object of (area, acquisition) to the results object with its name.
    void DeliverAcquisition(IUnknown* results, long acquisition);
    // The results object of zq_pid_detector_result (nullptr when the list holds none).
    static IUnknown* ResultsOf(IZQParameterList* in, CComVariant& holder);
    // The results provider of a results object (null when there is none or it is no provider).
    static CComPtr<IZQResultsProvider> ProviderOf(IUnknown* results);
    // Smart scan: hands the dark frames read for the scan to `provider` when they are the ones
    // asked for (true when it did; the dark step is then done).
    bool DeliverPendingDark(IZQResultsProvider* provider);
    // Smart scan: hands the next acquisition read ahead (and not handed out yet) to `results`;
    // false when there is none or the dark step runs.
    bool DeliverReadAhead(IUnknown* results);
    // Hands out the acquisition just read to `results`; a smart scan counts its `acquisitions`
    // as read and the first as handed out (a dark frame counts for none).
    void DeliverReadout(IUnknown* results, long acquisitions);
    // Ends the dark step of a read-out: with `keep`, a copy of `results` is held for the scan.
    void EndDarkStep(IUnknown* results, bool keep);
    // Checks that every area of `acquisitions` acquisitions (and its data object) fits in
    // `pointsAvailable` source points, given `extra` points per row and `rowSkip` more points
    // per row between areas; raises E_FAIL through the error builder otherwise.
    void CheckReadoutFits(long acquisitions, long extra, long rowSkip, size_t pointsAvailable,
                          const char* function);
    // Reads `bytes` bytes of a transfer, however the link hands them over (a serial link returns
    // what has arrived); raises the link's failure, or a time-out when the controller stops
    // sending before the count (each wait bounded by the link's time-out).
    std::vector<uint8_t> ReadTransfer(size_t bytes, const char* function);
    // The longest pause inside a transfer before the controller counts as stopped.
    static constexpr long kTransferPauseMs = 10000;
    // Raises `hr` with `text` through the error builder.
    [[noreturn]] void Raise(HRESULT hr, const char* text, const char* function);
    static std::string AreaName(long area, long acquisition);

    CZQSmartScanState m_smartScanInfo;
    long m_dataBufSize = 0;
    long m_totalDataPointsPlus1 = 0;
    long m_extraWordsPerRow = 0;
    long m_currentADC = 0;
    long m_currentGain = 0;
    std::map<long, std::map<long, std::unique_ptr<CZQAreaInfo>>> m_areas;
    long m_definedAreaCount = 0;
    long m_expectedAreaCount = 0;
    long m_badPixelMode = 0;
    long m_badPixelLineCount = 0;
    long m_badPixelParam = 0;
    long m_ccdLoadValue17 = 0;
    std::vector<std::pair<long, long>> m_badPixels;
    std::array<long, 22> m_ccdLoadValues{};
    long m_chipReadoutValue = 0;
    uint16_t m_dataDivisor = 1;
    uint8_t m_chipInfoRead = 0;
    std::array<long, 18> m_chipInfo{};
    long m_rawDataStartOffset = 0;
    std::string m_configPath = "C:\\Tab1\\";
    CLSID m_dataClsid{};
    bool m_haveDataClsid = false;
    uint32_t m_totalStart = 0, m_totalEnd = 0, m_readoutStart = 0, m_readoutEnd = 0, m_processingStart = 0,
             m_processingEnd = 0;
    uint32_t m_multiTotalStart = 0, m_multiTotalEnd = 0, m_multiReadoutStart = 0, m_multiReadoutEnd = 0,
             m_multiProcessingStart = 0, m_multiProcessingEnd = 0;
};

namespace zqhw::ccd {
// Bounds of the counts that come from files and devices.
inline constexpr long kMaxTableEntries = 1 << 20;
// A path made of a folder (with or without a trailing backslash) and a file name, as the
// controllers build them ("C:\Tab1\" + "stid1601.tab").
std::string WithBackslash(std::string path);
// The native path of a Windows path, matched without regard to case where the file exists.
std::string FilePath(const std::string& windowsPath);
// Shortest usual text of a number, '.' as decimal mark whatever the locale (as the OLE
// conversion of a double to text: 15 significant digits).
std::string NumberText(double v);
} // namespace zqhw::ccd
