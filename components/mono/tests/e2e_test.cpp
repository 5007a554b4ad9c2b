// End to end: an emulated monochromator loaded from the registry and the test catalogue,
// associated with the emulated CCD, gives the CCD's result its wavelength axis.
#include <cmath>
#include <filesystem>

#include "qor/os/registry.h"
#include "support.h"
#include "zq/component_helpers.h"

namespace {
using namespace monotest;
namespace os = qor::os;

void WriteText(os::HKEY key, const char* name, const std::string& text) {
    ASSERT_EQ(os::RegSetValueEx(key, name, 0, os::REG_SZ, reinterpret_cast<const os::BYTE*>(text.data()),
                                static_cast<os::DWORD>(text.size())),
              0);
}

// The wavelength `pixels` pixels of `pitch` mm away from the centre of a detector behind a
// monochromator of 320 mm focal length and 30 degrees included angle set to `centre` nm.
double Expected(double centre, double density, double pitch, int pixels) {
    const double pi = std::acos(-1.0), half = 15 * pi / 180, d = 1e6 / density;
    const double phi = std::asin(centre / d / (2 * std::cos(half)));
    const double alpha = phi + half, beta = phi - half;
    const double shift = std::atan(pixels * pitch / 320);
    return d * (std::sin(alpha) + std::sin(beta + shift));
}

// The detector's axis runs from its first pixel to its last; the centre is pixel 511 of 0..1023.
constexpr LONG kFirst = 0, kCentre = 511, kLast = 1023;

std::vector<double> AxisAt(IZQAxis* axis, std::initializer_list<LONG> pixels) {
    std::vector<double> r;
    for (LONG p : pixels) {
        CComVariant v;
        EXPECT_EQ(axis->GetValue(p, &v), S_OK);
        VariantChangeType(&v, &v, 0, VT_R8);
        r.push_back(v.dblVal);
    }
    return r;
}

TEST(MonoEndToEnd, TheCcdAxisFollowsTheEmulatedMonochromator) {
    UseSandbox();
    // Model 9 of the test catalogue: focal length 320 mm, Ebert angles 15 + 15; gratings 1200 and 600.
    zq::KeyCloser monos, device, g1, g2;
    ASSERT_EQ(os::RegCreateKey(os::HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantrel\\Components\\Monos", &monos.key),
              0);
    WriteText(monos.key, "szDBFilePath", FixtureFolder());
    ASSERT_EQ(os::RegCreateKey(monos.key, "MONO_E2E", &device.key), 0);
    const int32_t model = 9;
    os::RegSetValueEx(device.key, "dwDBId", 0, os::REG_DWORD, reinterpret_cast<const os::BYTE*>(&model), 4);
    ASSERT_EQ(os::RegCreateKey(device.key, "Config\\Gratings\\1", &g1.key), 0);
    WriteText(g1.key, "szDensity", "1200");
    ASSERT_EQ(os::RegCreateKey(device.key, "Config\\Gratings\\2", &g2.key), 0);
    WriteText(g2.key, "szDensity", "600");

    BoxRecorder boxes;
    CComPtr<IZQMonoReqd> mono;
    ASSERT_EQ(mono.CoCreateInstance(u"ZQMono.Monochromator"), S_OK);
    ASSERT_EQ(mono->put_Uniqueid(CComBSTR(u"MONO_E2E")), S_OK);
    ASSERT_EQ(mono->Initialize(CComVariant::Missing(), CComVariant(true)), S_OK);
    ASSERT_EQ(mono->Load(), S_OK);
    double wavelength = 0;
    ASSERT_EQ(mono->GetCurrentWavelength(&wavelength), S_OK);
    EXPECT_EQ(wavelength, 500.0);

    CComPtr<IZQCCDReqd> ccd;
    ASSERT_EQ(ccd.CoCreateInstance(u"ZQCCD.ZQMCD"), S_OK);
    ASSERT_EQ(ccd->put_Uniqueid(CComBSTR(u"CCD_E2E_EMU")), S_OK);
    ASSERT_EQ(ccd->Initialize(CComVariant::Missing(), CComVariant(true)), S_OK);
    int width = 0, height = 0;
    ASSERT_EQ(ccd->GetChipSize(&width, &height), S_OK);
    ASSERT_EQ(width, 1024);
    CComPtr<IZQSystemReqd> system;
    ASSERT_EQ(mono->QueryInterface(IZQSystemReqd::uuid, reinterpret_cast<void**>(&system)), S_OK);
    ASSERT_EQ(ccd->SetMono(system), S_OK);
    ASSERT_EQ(ccd->DefineAcquisitionFormat(ZQMCD_ACQ_FORMAT_SCAN, 1), S_OK);
    ASSERT_EQ(ccd->DefineArea(1, 1, 1, width, height, 1, height), S_OK);

    auto axisOfResult = [&] {
        CComPtr<IZQResultsObject> result;
        EXPECT_EQ(ccd->GetResult(&result), S_OK);
        CComPtr<IZQDataObject> data;
        result->GetFirstDataObject(&data);
        CComPtr<IZQAxis> axis;
        EXPECT_EQ(ccd->GetAxisAs(data, 1, zqDATWavelength, &axis), S_OK);
        return axis;
    };
    CComPtr<IZQAxis> axis = axisOfResult();
    ASSERT_TRUE(axis);
    // The emulated detector's pixels are 1 um wide: the grating equation of the model at 500 nm.
    const auto at500 = AxisAt(axis, {kFirst, kCentre, kLast});
    EXPECT_NEAR(at500[0], Expected(500, 1200, 0.001, -511), 1e-3);
    EXPECT_NEAR(at500[1], 500.0, 5e-4);
    EXPECT_NEAR(at500[2], Expected(500, 1200, 0.001, 512), 1e-3);

    ASSERT_EQ(mono->MovetoWavelength(600.0), S_OK);
    axis = axisOfResult();
    ASSERT_TRUE(axis);
    EXPECT_NEAR(AxisAt(axis, {kCentre})[0], 600.0, 5e-4);

    // The coarser grating at the same drive angle: 1000 nm at the centre.
    ASSERT_EQ(mono->MovetoWavelength(500.0), S_OK);
    ASSERT_EQ(mono->MovetoGrating(600.0), S_OK);
    ASSERT_EQ(mono->GetCurrentWavelength(&wavelength), S_OK);
    EXPECT_EQ(wavelength, 1000.0);
    axis = axisOfResult();
    ASSERT_TRUE(axis);
    EXPECT_NEAR(AxisAt(axis, {kCentre})[0], 1000.0, 5e-4);

    // A detector of 1024 pixels of 26 um (its controller's load file) on the same monochromator.
    ASSERT_EQ(mono->MovetoGrating(1200.0), S_OK);
    ASSERT_EQ(mono->MovetoWavelength(500.0), S_OK);
    TempFolder support;
    std::string load = "CCD load file of the test\n";
    for (int entry = 1; entry <= 16; ++entry)
        load += std::to_string(entry == 2 ? 1024 : entry == 3 ? 1 : entry >= 15 ? 260 : 0) + "\n";
    support.Write("CCDLOAD.INI", load);
    zq::KeyCloser detector;
    ASSERT_EQ(os::RegCreateKey(os::HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantrel\\Components\\Detectors\\CCD_E2E",
                               &detector.key),
              0);
    WriteText(detector.key, "szConfigFilesPath", support.Path());
    CComPtr<IZQCCDReqd> wide;
    ASSERT_EQ(wide.CoCreateInstance(u"ZQCCD.ZQMCD"), S_OK);
    ASSERT_EQ(wide->put_Uniqueid(CComBSTR(u"CCD_E2E")), S_OK);
    ASSERT_EQ(wide->Load(), S_OK);
    int spacingH = 0, spacingV = 0;
    ASSERT_EQ(wide->GetPixelSpacing(&spacingH, &spacingV), S_OK);
    ASSERT_EQ(spacingH, 260);
    ASSERT_EQ(wide->SetMono(system), S_OK);
    CComPtr<IZQDataProvider> spectrum;
    ASSERT_EQ(spectrum.CoCreateInstance(u"ZQCommonObjects.ZQDataInterface"), S_OK);
    LONG dims[1] = {1024};
    ASSERT_EQ(spectrum->Initialize(zqDFInt32, 1, dims, CComVariant::Missing(), CComVariant::Missing()), S_OK);
    CComPtr<IZQDataObject> data;
    ASSERT_EQ(spectrum->QueryInterface(IZQDataObject::uuid, reinterpret_cast<void**>(&data)), S_OK);
    axis.Release();
    ASSERT_EQ(wide->GetAxisAs(data, 1, zqDATWavelength, &axis), S_OK);
    ASSERT_TRUE(axis);
    const auto at26 = AxisAt(axis, {kFirst, kCentre, kLast});
    EXPECT_NEAR(at26[0], 465.442, 5e-4);
    EXPECT_NEAR(at26[1], 500.0, 5e-4);
    EXPECT_NEAR(at26[2], 534.547, 5e-4);
    ASSERT_EQ(mono->MovetoWavelength(600.0), S_OK);
    axis.Release();
    ASSERT_EQ(wide->GetAxisAs(data, 1, zqDATWavelength, &axis), S_OK);
    EXPECT_NEAR(AxisAt(axis, {kCentre})[0], 600.0, 5e-4);

    ccd->Uninitialize();
    mono->Uninitialize();
    os::RegDeleteValue(monos.key, "szDBFilePath");
}

} // namespace
