// Test support of the CCD component: the registry sandbox and a test core that opens its members;
// the recording controller, the event sink and the parameter list are the shared device doubles
// (qor/sim/device_doubles.h).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "qor/com/com.h"
#include "qor/sim/device_doubles.h"
#include "qor/sim/test_objects.h"
#include "zqccd/ccd_base.h"
#include "zqccd/emulator.h"

namespace ccdtest {

// Registers the servers once per program; every test calls it first.
void UseSandbox();

using qor::sim::Command;
using qor::sim::EventSink;
using qor::sim::ExpParams;
using qor::sim::FillResult;
using qor::sim::RecordingController;

// A core whose protected members the tests reach.
class TestCore : public CZQCCDBase {
public:
    explicit TestCore(qor::os::HWND window = nullptr) : CZQCCDBase(window) {}
    void Attach(RecordingController* c) {
        AttachController(c);
        m_commParams.commType = 1;
    }
    using CZQCCDBase::AttachController;
    using CZQCCDBase::m_areas;
    using CZQCCDBase::m_chipX;
    using CZQCCDBase::m_chipY;
    using CZQCCDBase::m_commParams;
    using CZQCCDBase::m_exp;
    using CZQCCDBase::m_multiAcqHardwareMode;
    using CZQCCDBase::m_skipUnchangedValues;
    using CZQCCDBase::m_spacingH;
    using CZQCCDBase::m_targetTemperature;
};

using qor::sim::HrOf;

} // namespace ccdtest
