// The Jeti array spectrometer: identified by "A", shutter "I"/"O", a spectrum measured with
// "R <time> 1" and read as 2 x P bytes, most significant first.
#pragma once

#include <memory>
#include <mutex>

#include "zqhw/ccd/base_ccd_ctrlr.h"

struct IICommunications;

class CZQJetiCtrlr : public CZQBaseCCDCtrlr {
public:
    explicit CZQJetiCtrlr(const CZQControllerComm* comm);
    ~CZQJetiCtrlr() override;

    bool IsHardwarePresent() override;
    HRESULT PreCommandEx(long cmd, IZQParameterList* in) override;
    HRESULT SendCommandEx(long cmd, IZQParameterList* in) override;
    HRESULT PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) override;
    HRESULT ReadAndFillResultsObject(IZQParameterList* in, IZQParameterList* out) override;

    // The largest pixel count a device may report.
    static constexpr long kMaxPixels = 65536;
    long Pixels() const { return m_area ? m_area->xSize : 0; }
    long IntegrationTime() const { return m_integrationTime; }

private:
    HRESULT ReadSpectrum();
    IICommunications* m_link = nullptr;
    long m_integrationTime = 0;
    uint8_t m_present = 0;
    uint8_t m_busy = 0;
    std::unique_ptr<CZQAreaInfo> m_area;
    std::mutex m_lock;
};
