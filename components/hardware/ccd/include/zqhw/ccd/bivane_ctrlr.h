// The Bivane USB camera (chip TC285 / ICX285): the frame is read on a post-read thread of the
// controller through a second link to the same camera while the command thread starts the
// exposure; chip geometry from the camera, temperatures in hundredths of a degree Celsius,
// controller-specific parameters (LEDs, heat-sink temperature, status). Base of the Velloran.
#pragma once

#include <array>

#include <atomic>

#include "qor/os/sync.h"
#include "zqhw/ccd/tordal_ctrlr.h"

class CZQBivaneCtrlr : public CZQOEMTordalCCDCtrlr {
public:
    // The largest bulk transfer the driver takes (4095 x 512 bytes).
    static constexpr uint32_t kBulkBlock = 2096640;
    // Bounds of the waits for the post-read thread: its start, and a read-out beyond the exposure.
    static constexpr uint32_t kReadoutStartWaitMs = 10000;
    static constexpr uint32_t kReadoutWaitMs = 60000;

    explicit CZQBivaneCtrlr(const CZQControllerComm* comm);
    ~CZQBivaneCtrlr() override;

    HRESULT PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) override;
    HRESULT PreCommandEx(long cmd, IZQParameterList* in) override;
    HRESULT SendCommandEx(long cmd, IZQParameterList* in) override;
    HRESULT WriteRegister(uint16_t address, uint8_t value) override;
    HRESULT ReadRegister(uint16_t address, uint8_t* value) override;
    HRESULT ReadImage() override;
    HRESULT PrepareStart(long) override { return S_OK; }

    virtual HRESULT ReadFirmwareVersion();
    virtual long GetNumberOfPointsPerPixel();

    long GetLastError();
    double GetSinkTemp();
    double GetControllerStatus();
    void SetLEDs(long on);

    long PointsPerPixel() const { return m_pointsPerPixel; }
    bool PostReadThreadRunning() const { return m_postReadThread && m_postReadThread->Running(); }

protected:
    // Starts the post-read thread once (a running one is kept).
    void StartPostReadThread();
    void StopPostReadThread();
    // Hands the start to the post-read thread and waits until its read is posted.
    void SignalReadout(const char* function);
    // Waits for the post-read thread's frame; raises its failure or a camera that sent nothing.
    void WaitForReadout(uint32_t boundMs, const char* function);
    // Reads a device-to-host request of `length` bytes into `buffer` on the controller's link.
    HRESULT ReadInto(uint8_t request, uint16_t value, uint16_t index, void* buffer, uint32_t length);
    void DecodeChipInfo(const uint8_t* block);
    // Decodes the chip information of the reply and takes the prescan, overscan, height and width
    // of the raw frame from it.
    void TakeChipGeometry();
    // An area of the command as the camera's six words: origin (from 0), size and binning.
    static std::array<int16_t, 6> AreaWords(IZQParameterList* in);
    HRESULT SendWithData(uint16_t index, uint16_t value, const void* data, uint32_t length);

    CComPtr<IICommunications> m_secondLink;
    qor::os::Event m_readoutStarted, m_readoutDone, m_startReadout;
    std::unique_ptr<qor::os::Thread> m_postReadThread;
    std::atomic<HRESULT> m_readError{S_OK};
    long m_hardwareError = 0;
    bool m_pendingReadout = false;

private:
    void PostReadThreadFunction(qor::os::Thread& self);
};
