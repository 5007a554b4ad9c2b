/*
 * Reads frames from an InGaAs detector and turns them into area data on top of CZQCCDQ52Ctrlr. A
 * results request first gives out what is already held, a pending dark or an acquisition not yet
 * returned, and reads a new frame only when there is neither.
 */
#include "zqhw/ccd/iga_ctrlr.h"

#include "zqhw/ccd/readout.h"
#include "zqhw/param_util.h"
#include "zqhw/zqhardware_typelib.h"

using namespace zqhw;

CZQIGACtrlr::CZQIGACtrlr(const CZQControllerComm* comm) : CZQCCDQ52Ctrlr(comm) {
    m_name = u"InGaAs Controller";
    m_errHandler->SetController(m_name);
    FillGainList();
}

long CZQIGACtrlr::FillGainList() {
    m_gainList = {{1, u"1x", u"1601"}, {2, u"3x", u"1602"}};
    m_gainCursor = 0;
    return 0;
}

HRESULT CZQIGACtrlr::ReadAndFillResultsObject(IZQParameterList* in, IZQParameterList*) {
    const char* fn = "CZQIGACtrlr::ReadAndFillResultsObject";
    CZQSmartScanState& s = m_smartScanInfo;
    CComVariant holder;
    IUnknown* results = ResultsOf(in, holder);
    if (!results) return S_OK;
    CComPtr<IZQResultsProvider> provider = ProviderOf(results);
    if (!provider) Raise(E_NOINTERFACE, "No results object", fn);
    provider->Clear();
    long n = s.acqCount;
    if (DeliverPendingDark(provider)) return S_OK;
    // One read can bring in several acquisitions. Later calls return them one at a time, and the
    // last one resets the state so that the next call reads again.
    if (s.active && s.lastAcqReturned < s.lastAcqRead) {
        ++s.lastAcqReturned;
        DeliverAcquisition(results, s.lastAcqReturned);
        if (s.lastAcqReturned == n) s.ResetAcquisition();
        return S_OK;
    }
    long b = m_totalDataPointsPlus1;
    // The extra point is taken off before scaling and put back once: 1025 with three acquisitions
    // gives 1024 * 3 + 1 = 3073.
    if (s.active) b = (b - 1) * n + 1;
    if (s.doingDark) n = 1;
    StartReadoutTimer();
    std::vector<uint16_t> words = ReadFrameWords(b, 1, true);
    StopReadoutTimer();
    StartProcessingTimer();
    HRESULT hr = FlushIfConfigured();
    if (FAILED(hr)) return hr;
    // Adding 32768 in 16 bits maps signed samples to unsigned ones: 0x8000 becomes 0 and 0 becomes
    // 32768.
    const uint16_t offset = m_currentADC == 0 ? 32768 : 0;
    ReorderColumnsByChipType(words.data(), words.size());
    const long skip = std::max(0L, m_ccdLoadValues[17]);
    // Must come before the copy, which indexes the words without checks of its own.
    CheckReadoutFits(n, m_extraWordsPerRow, skip, words.size(), fn);
    size_t src = 0;
    ForEachAreaData(n, fn, [&](CZQAreaInfo& area, LONG* data) {
        const long rows = area.Rows(), cols = area.Columns();
        for (long r = 0; r < rows; ++r) {
            const uint16_t* row = words.data() + src + r * (cols + m_extraWordsPerRow) + m_extraWordsPerRow;
            for (long c = 0; c < cols; ++c)
                data[r * cols + c] = static_cast<uint16_t>(row[c] + offset);
        }
        src += static_cast<size_t>(rows) * (m_extraWordsPerRow + skip + cols);
    });
    CorrectBadPixels();
    DeliverReadout(results, n);
    EndDarkStep(results, s.doingDark == 1);
    return S_OK;
}
