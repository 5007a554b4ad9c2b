// Test support of the CCD controllers: the registry sandbox with the link server and the common
// objects, the framework's classes served in process, a CCD device component with a unit
// converter, support-file folders, and a controller interface on a simulated controller.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <locale>
#include <memory>
#include <string>
#include <vector>

#include "../../framework/tests/support/in_process.h"
#include "qor/os/clock.h"
#include "qor/sim/sim.h"
#include "qor/sim/test_objects.h"
#include "zccd_sim.h"
#include "zqhw/controller_interface.h"
#include "zqhw/ids.h"
#include "zqhw/param_util.h"
#include "zqhw/zqhardware_typelib.h"

namespace ccdctl {

// Relaycom.so, ZQHardware.so and ZQCommonObjects.so in a sandbox, the framework served in
// process (zqtest::ServeFrameworkInProcess).
inline void SetUpCom() {
    zqtest::ServeFrameworkInProcess({"Relaycom.so", "ZQHardware.so", "ZQCommonObjects.so"});
}
using qor::sim::ErrorText;
using zqtest::NewList;
using zqtest::Text;

// A parameter list from (id, value) pairs.
CComPtr<IZQParameterList> List(std::initializer_list<std::pair<long, CComVariant>> items);
std::string ParamText(IZQParameterList* list, long id);
long ParamLong(IZQParameterList* list, long id);
double ParamDouble(IZQParameterList* list, long id);

// A folder of support files under the private temporary folder, removed with the object.
class SupportFolder {
public:
    SupportFolder();
    ~SupportFolder();
    const std::filesystem::path& Path() const { return path_; }
    // The folder as the controllers see it (a native path ending with '/').
    std::string WindowsPath() const { return path_.string() + "/"; }
    void Write(const std::string& name, const std::string& text) const;
    void Remove(const std::string& name) const;
    // "CCDLOAD.INI" with a header line and the 20 values (value 20: the bad-pixel lines that follow).
    void WriteCcdLoad(const std::vector<long>& values,
                      const std::vector<std::string>& badPixelLines = {}) const;
    // A table file: count line and values, 8 hexadecimal digits each.
    void WriteTable(const std::string& name, const std::vector<uint32_t>& values) const;
    // The eight Q52 table files of a code ("1601"); entries differ per kind and index.
    void WriteQ52Tables(const std::string& code, uint32_t entries) const;
    // Q57 table sets (twelve files each) of the given numbers.
    void WriteQ57Sets(std::initializer_list<int> sets, uint32_t entries = 4) const;

private:
    std::filesystem::path path_;
};

// A CCD device component as the controllers see it: detector, MCD, channel 0, a unit converter
// (times and temperatures), default units, configuration properties and the support path.
class FakeCcdDevice;
FakeCcdDevice* NewFakeCcd(const std::string& supportPath);
void ReleaseFakeCcd(FakeCcdDevice* d);
IUnknown* AsUnknown(FakeCcdDevice* d);
void SetDefaultUnits(FakeCcdDevice* d, long timeUnits, long temperatureUnits);
void SetConfigProperty(FakeCcdDevice* d, long property, const CComVariant& value);
void SetHasConverter(FakeCcdDevice* d, bool on);
// The controller channel the device answers for (0 by default).
void SetChannel(FakeCcdDevice* d, long channel);

// A controller interface connected over a pseudo-terminal to `instrument`.
class PtyLink {
public:
    explicit PtyLink(std::shared_ptr<qor::sim::Instrument> instrument, int port = 41,
                     long controllerType = 0);
    ~PtyLink();
    HRESULT Run(long cmd, IZQParameterList* in, IZQParameterList* out = nullptr);
    CZQControllerBase* Controller() const;
    qor::sim::PtyDevice& Device() { return *dev_; }
    CComPtr<IZQControllerInterface> itf;
    HRESULT connectResult = E_FAIL;

private:
    int port_;
    std::unique_ptr<qor::sim::PtyDevice> dev_;
};

// An area of a read-out: origin (from 1), size and binning.
struct AreaDef {
    long x, y, w, h, xBin, yBin;
};
// Defines the acquisition format and the areas on the link, then asks for the data size; each
// command must succeed.
void DefineAreas(PtyLink& link, const std::vector<AreaDef>& areas);

// The 32-bit elements of a results object's data object named `id` (empty when absent).
std::vector<int32_t> DataOf(IZQResultsProvider* results, const std::string& id);
std::vector<std::string> DataNames(IZQResultsProvider* results);
// The elements of the first data object of a results object.
std::vector<int32_t> FirstDataOf(IZQResultsProvider* results);
CComPtr<IZQResultsProvider> NewResults();

// Runs /usr/bin/python3 with numpy on `script` with arguments; false (and a skip or failure,
// as the CI variable says) when numpy is not there.
bool RunNumpy(const std::string& script, const std::vector<std::string>& args, std::string* why);

// A numeric punctuation with ',' as decimal mark, to install as the global C++ locale.
struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};

} // namespace ccdctl
