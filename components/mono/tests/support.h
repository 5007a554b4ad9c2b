// Test support of the monochromator component: the registry sandbox, a recording converter and a
// driver whose protected members the tests reach; the recording controller, the event sink and
// the recording logger are the shared doubles of tests/sim.
#pragma once

#include <gtest/gtest.h>

#include <locale>
#include <map>
#include <string>
#include <vector>

#include "qor/com/com.h"
#include "qor/com/msgbox.h"
#include "qor/os/clock.h"
#include "qor/os/messages.h"
#include "qor/sim/device_doubles.h"
#include "qor/sim/recording_logger.h"
#include "qor/sim/test_objects.h"
#include "zqmono/mono_work.h"

namespace monotest {

void UseSandbox();

// The folder of the test catalogues "zqAllMonos.ini" and "zqAllSlits.ini".
inline std::string FixtureFolder() {
    return MONO_FIXTURES;
}

// Message boxes shown while it lives: text, caption and style, each answered OK.
class BoxRecorder {
public:
    BoxRecorder();
    ~BoxRecorder();
    struct Box {
        std::string text, caption;
        unsigned style;
    };
    std::vector<Box> boxes;

private:
    qor::com::MessageBoxHandler previous_;
};

// A decimal comma while it lives: the global C++ locale's numbers, and the C locale's where the
// system has such a locale.
class CommaLocale {
public:
    CommaLocale();
    ~CommaLocale();

private:
    std::locale previous_;
    std::string previousC_;
};

// A temporary folder of the test, removed with everything in it at the end.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string& Path() const { return path_; }
    // Writes `text` to `name` below the folder (parents made) and answers its path.
    std::string Write(const std::string& name, const std::string& text) const;

private:
    std::string path_;
};

using qor::sim::Command;
using qor::sim::EventSink;
using qor::sim::RecordingController;

using qor::sim::LogLine;
using qor::sim::RecordingLogger;

// A unit converter that records the hardware properties it is told and converts nothing
// (Convert and ConvertToBaseGrating hand the value back).
class RecordingConverter : public qor::sim::TestObject<IZQConverter> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return QueryAs(riid, IZQConverter::uuid, ppv);
    }
    HRESULT Convert(VARIANT v, zqUnits, zqUnits, VARIANT* out) override { return VariantCopy(out, &v); }
    HRESULT SetHardwareProperty(zqHardwareProperty p, VARIANT v) override {
        CComVariant d;
        VariantChangeType(&d, &v, 0, VT_R8);
        set.emplace_back(p, d.dblVal);
        return S_OK;
    }
    HRESULT GetHardwareProperty(zqHardwareProperty, VARIANT*) override { return E_NOTIMPL; }
    HRESULT GetUnitsFromString(BSTR, zqUnits*) override { return E_NOTIMPL; }
    HRESULT GetStringFromUnits(zqUnits, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetFirstZQUnits(zqUnits*, VARIANT*) override { return E_NOTIMPL; }
    HRESULT GetNextZQUnits(zqUnits*, VARIANT*) override { return E_NOTIMPL; }
    HRESULT SetHardwarePropertySlits(zqHardwareProperty p, SlitLocation slit, VARIANT v) override {
        CComVariant d;
        VariantChangeType(&d, &v, 0, VT_R8);
        slits[{p, slit}] = d.dblVal;
        return S_OK;
    }
    // Answers what it was told of a slit; E_FAIL for a property never told.
    HRESULT GetHardwarePropertySlits(zqHardwareProperty p, SlitLocation slit, VARIANT* out) override {
        auto it = slits.find({p, slit});
        if (it == slits.end()) return E_FAIL;
        VariantInit(out);
        out->vt = VT_R8;
        out->dblVal = it->second;
        return S_OK;
    }
    HRESULT ValidateHardwareProperty(zqDeviceType, zqSubDeviceType, LONG, VARIANT, zqUnits,
                                     VARIANT_BOOL*) override {
        return E_NOTIMPL;
    }
    HRESULT GetStringFromUnitsType(zqUnitsType, BSTR*) override { return E_NOTIMPL; }
    HRESULT ConvertToBaseGrating(VARIANT v, zqUnits, VARIANT* out) override { return VariantCopy(out, &v); }
    // Values told of one property, in order.
    std::vector<double> Of(zqHardwareProperty p) const {
        std::vector<double> r;
        for (const auto& [q, v] : set)
            if (q == p) r.push_back(v);
        return r;
    }
    std::vector<std::pair<zqHardwareProperty, double>> set;
    std::map<std::pair<zqHardwareProperty, long>, double> slits;
};

// The driver with its protected members open, on a recording controller and logger.
template <class Base> class Open : public Base {
public:
    explicit Open(qor::os::HWND window = nullptr) : Base(window) {}
    // Attaches the recorders and initialises the driver for real: the initialisation thread's
    // command reaches the recorder (without an event window nothing else runs). Both records are
    // emptied afterwards, so every operation below starts on an initialised monochromator.
    void Attach(RecordingController* c, RecordingLogger* l) {
        AttachUninitialised(c, l);
        const long commType = this->m_commParams.commType;
        if (commType == 0) this->m_commParams.commType = 1;
        const HRESULT hr = this->Initialize(CComVariant(false), CComVariant(false));
        this->m_commParams.commType = commType;
        ASSERT_EQ(hr, S_OK);
        qor::os::Deadline deadline(5000);
        VARIANT_BOOL done = 0;
        while (!(this->GetInitializeComplete(&done), done) && !deadline.Expired())
            qor::os::WaitPumping({}, 5);
        ASSERT_NE(done, 0);
        ASSERT_EQ(this->WaitForActiveThreads(), S_OK);
        if (c) c->ClearLog();
        if (l) l->lines.clear();
    }
    void AttachUninitialised(RecordingController* c, RecordingLogger* l) {
        this->AttachController(c);
        this->m_logger = l;
    }
    void DropConverter() { this->m_converter.Release(); }
    void UseConverter(IZQConverter* c) { this->m_converter = c; }
    using Base::m_converter;
    using Base::m_current;
    using Base::m_gratingSent;
    using Base::m_lastCommanded;
    using Base::m_turret;
};
using TestWork = Open<zqmono::CMonoWork>;
using TestEmulator = Open<zqmono::CMonoWorkEmulate>;

using qor::sim::HrOf;

// The thread's error description (empty without error information).
std::string ErrorDescription();

// A controller answer for a drive that never comes to rest: every busy check answers busy and is
// counted in `polls`.
inline auto StuckDrive(int& polls) {
    return [&polls](long cmd, IZQParameterList*, IZQParameterList* out) {
        if (cmd == zq_std_mono_busy_check) {
            ++polls;
            out->AddParameter(CComVariant(true), zq_pid_mono_busy_status);
        }
        return S_OK;
    };
}

} // namespace monotest
