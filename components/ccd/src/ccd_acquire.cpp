// CZQCCDBase: the acquisition thread, DoAcquisition, StopAcquisition and the experiment acquisition.
#include <atomic>

#include "ccd_util.h"
#include "qor/os/clock.h"
#include "qor/os/messages.h"
#include "zqdev/event_window.h"

using namespace zqccd::detail;
using qor::os::CriticalSectionLock;

namespace {
// Runs acquisitions on a worker thread that the owner's thread steers with events: m_startEvent
// asks for a run, m_stopEvent for an abort and m_exitEvent for the end, while m_doneEvent and
// m_threadEnded answer. A run starts the detector, polls it, reads the result and hands it to the
// event window as an Update message. That message is normally sent, not posted, so an owner
// waiting for the thread has to serve its message queue. Busy polls and aborts from both threads
// take CommandLock. The counter here is shared by the CCD objects of the process and numbers the
// calls of a time-based series.
std::atomic<long> g_timeBasedCounter{0};
}

long CZQCCDBase::LockedIsBusy() {
    CriticalSectionLock l(CommandLock());
    return IsBusy();
}

void CZQCCDBase::LockedAbort() {
    CriticalSectionLock l(CommandLock());
    if (!HasController()) return;
    TransactResult(zq_std_detector_stop); // the detector's answer is not examined
}

HRESULT CZQCCDBase::DoAcquisition(VARIANT_BOOL shutterOpen) {
    const char* fn = "CZQCCDBase::DoAcquisition";
    if (m_commParams.commType == 0) ReportError(E_FAIL, "No Comm Parameters Set", fn);
    RequireInitialized(fn);
    return Guarded(fn, [&] {
        // Stored before m_startEvent is set, because the thread reads the flag as soon as it
        // wakes. A nonzero argument becomes -1.
        m_acqShutterFlag = shutterOpen ? -1 : 0;
        if (!m_thread) StartAcquisitionThread();
        m_startEvent.Set();
    });
}

HRESULT CZQCCDBase::StartAcquisitionThread() {
    if (m_thread) return S_OK;
    // Signals left by an earlier StopAcquisitionThread would make the new thread leave or abort on
    // its first pass, so they are cleared before it exists.
    m_stopEvent.Reset();
    m_exitEvent.Reset();
    m_threadEnded.Reset();
    m_thread = std::make_unique<std::thread>([this] { ThreadMain(); });
    return S_OK;
}

void CZQCCDBase::StopAcquisitionThread() {
    if (!m_thread) return;
    // m_exitEvent goes first: a thread that wakes on the stop and clears it finds the exit already
    // set on its next pass, and does not enter the idle wait again.
    m_exitEvent.Set();
    m_stopEvent.Set();
    // The thread may be sending its Update to this (owner's) thread: serve it while waiting.
    qor::os::Deadline deadline(zqccd::kThreadExitWaitMs);
    while (!m_threadEnded.IsSignaled() && !deadline.Expired())
        qor::os::WaitPumping({&m_threadEnded}, deadline.Remaining());
    // A thread still inside a controller command is joined: the link layers bound their own waits.
    m_thread->join();
    m_thread.reset();
}

void CZQCCDBase::ThreadMain() {
    qor::os::SetCurrentThreadName("CCD Acquisition");
    CoInitialize(nullptr);
    for (;;) {
        if (m_exitEvent.Wait(0) == WAIT_OBJECT_0) break;
        if (m_stopEvent.Wait(0) == WAIT_OBJECT_0) {
            try {
                // An abort requested between acquisitions is still passed to the detector. An
                // exception is dropped because one that left the thread function would end the
                // process.
                LockedAbort();
            } catch (...) {
            }
            m_stopEvent.Reset();
            m_doneEvent.Pulse();
            continue;
        }
        if (m_startEvent.Wait(zqccd::kThreadIdleWaitMs) != WAIT_OBJECT_0) continue;
        // A failure abandons the acquisition and reaches the clients as the error event; the
        // thread stays ready for the next one.
        HRESULT failure = S_OK;
        try {
            RunOneAcquisition();
        } catch (const ComError& e) {
            // A ComError that carries a success code, such as S_FALSE, still means an abandoned
            // acquisition, so it becomes E_FAIL and passes the FAILED test below.
            failure = FAILED(e.Error()) ? e.Error() : E_FAIL;
        } catch (const std::bad_alloc&) {
            failure = E_OUTOFMEMORY;
        } catch (...) {
            failure = E_FAIL;
        }
        if (FAILED(failure)) SendAcquisitionError(failure);
        // Set after success, failure and abort alike: it means finished, not succeeded.
        m_doneEvent.Set();
    }
    CoUninitialize();
    m_threadEnded.Set();
}

CZQCCDBase::WaitResult CZQCCDBase::WaitForDetector() {
    while (LockedIsBusy() != 0) {
        // Doubles as the 1 ms pause between polls. The lock is free during it, so other commands
        // can reach the controller while the detector is busy.
        if (m_stopEvent.Wait(1) == WAIT_OBJECT_0) {
            LockedAbort();
            m_stopEvent.Reset();
            return WaitResult::Aborted;
        }
    }
    return WaitResult::Idle;
}

bool CZQCCDBase::RunOneAcquisition() {
    CComPtr<IZQEventInfo> info = CreateByProgId<IZQEventInfo>(u"ZQCommonObjects.ZQEventInfo");
    VARIANT_BOOL dark = VARIANT_FALSE;
    GetDarkSubtract(&dark);
    const long shutter = m_acqShutterFlag;
    // The thread's start carries device number 0, not the device's own.
    auto start = [&](const CComVariant& flag) {
        CheckControllerResult(TransactResult(
            zq_std_detector_start, {{zq_pid_device_number, I4(0)}, {zq_pid_shutter_flag, flag}}, false));
    };
    CComPtr<IZQResultsObject> darkCopy;
    if (dark) {
        start(VariantI2(0));
        if (WaitForDetector() == WaitResult::Aborted) return false;
        CComPtr<IZQResultsObject> darkResult;
        Check(ReadResultInto(&darkResult));
        // A copy is needed because the next read clears m_results, which is the same object as
        // darkResult.
        Check(darkResult->MakeCopy(&darkCopy));
    }
    start(CComVariant(static_cast<LONG>(shutter)));
    if (WaitForDetector() == WaitResult::Aborted) return false;
    CComPtr<IZQResultsObject> result;
    Check(GetResult(&result));
    if (darkCopy)
        result->DoOperation(zqSubtract, CComVariant(static_cast<IDispatch*>(darkCopy.p)),
                            CComVariant::Missing());
    darkCopy.Release();
    ApplyDisplayAxis(result);
    AutoCorrectResult(result);
    info->put_Description(CComBSTR(u"CCD Result"));
    info->AttachResults(result);
    result.Release();
    // With no stop pending, SendMessage blocks until the owner has handled the Update. With one
    // pending, the owner may be waiting for this thread, so the Update is posted instead. Detach
    // gives the event object's reference to the receiver.
    if (m_stopEvent.Wait(1) != WAIT_OBJECT_0) {
        qor::os::SendMessage(m_eventWindow, zqdev::kMsgUpdate, 100,
                             reinterpret_cast<qor::os::LPARAM>(info.Detach()));
    } else {
        CZQDeviceEventWindow::PostEvent(m_eventWindow, zqdev::kMsgUpdate, 100, info.Detach());
        m_stopEvent.Reset();
    }
    return true;
}

void CZQCCDBase::SendAcquisitionError(HRESULT failure) {
    try {
        CComPtr<IZQEventInfo> info = CreateByProgId<IZQEventInfo>(u"ZQCommonObjects.ZQEventInfo");
        info->put_Description(CComBSTR(u"CCD Acquisition Failed"));
        qor::os::SendMessage(m_eventWindow, zqdev::kMsgCriticalError, static_cast<qor::os::WPARAM>(failure),
                             reinterpret_cast<qor::os::LPARAM>(info.Detach()));
    } catch (...) {
        // Without an event object the clients are told nothing more than the missing Update.
    }
}

HRESULT CZQCCDBase::StopAcquisition() {
    const char* fn = "CZQCCDBase::StopAcquisition";
    if (!HasController()) return S_OK;
    SendStatus(u"Aborting Acquisition....");
    if (m_thread) {
        m_stopEvent.Set();
        // Wait (serving this thread's messages) until the thread has taken the abort.
        for (int i = 0; i < 4 && m_stopEvent.IsSignaled(); ++i)
            qor::os::WaitPumping({}, zqccd::kStopThreadSliceMs);
        qor::os::Deadline deadline(m_stopBusyTimeoutMs);
        while (LockedIsBusy() != 0) {
            if (deadline.Expired()) ReportError(E_FAIL, "The detector is still busy after the abort.", fn);
            qor::os::Sleep(1);
        }
    } else {
        LockedAbort();
    }
    SendStatus(u"Acquisition Aborted....");
    return S_OK;
}

HRESULT CZQCCDBase::DoExpAcquisition(VARIANT_BOOL shutterOpen) {
    const char* fn = "CZQCCDBase::DoExpAcquisition";
    const std::u16string text =
        m_inputTriggerEnabled ? u"Waiting for Trigger..." : u"Acquiring experiment data...";
    if (m_numberOfAccumulations > 1) {
        CComVariant mode;
        GetOperatingModeValue(zqDevOpModeAcqHWTimeBased, &mode);
        if (mode.vt != VT_EMPTY) {
            VariantChangeType(&mode, &mode, 0, VT_BOOL);
            if (!mode.boolVal) {
                SendStatus(text);
            } else {
                // With 3 accumulations the calls count 1, 2, 3: the text goes out at 1 and the
                // counter returns to 0 at 3, so the fourth call announces the next series.
                long n = ++g_timeBasedCounter;
                if (n == 1) SendStatus(text);
                if (n >= m_numberOfAccumulations) g_timeBasedCounter = 0;
            }
        }
    } else {
        SendStatus(text);
    }
    if (m_commParams.commType == 0) ReportError(E_FAIL, "No Comm Parameters Set", fn);
    Guarded(fn, [&] {
        // A signal left by an earlier acquisition would end the wait below at once, before this
        // one has run.
        m_doneEvent.Reset();
        m_acqShutterFlag = shutterOpen ? -1 : 0;
        if (!m_thread) StartAcquisitionThread();
        m_startEvent.Set();
    });
    // The thread sends its Update to this thread's window: wait while serving the queue, stop when
    // the thread has ended and give up after the overall bound.
    qor::os::Deadline deadline(m_expAcqTimeoutMs);
    for (;;) {
        uint32_t slice = std::min(zqccd::kExpAcqSliceMs, deadline.Remaining());
        uint32_t r = qor::os::WaitPumping({&m_doneEvent, &m_threadEnded}, slice);
        if (r == WAIT_OBJECT_0) return S_OK;
        if (r == WAIT_OBJECT_0 + 1) ReportError(E_FAIL, "The acquisition thread has ended.", fn);
        if (deadline.Expired()) ReportError(E_FAIL, "Timed out waiting for the experiment acquisition.", fn);
        qor::os::Sleep(10);
    }
}
