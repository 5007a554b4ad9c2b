// Recording fakes of the outside components the device configuration wizard creates: the
// single-channel detector ("ZQSCD.ZQSCD"), the filter wheel ("ZQFilterWheel.ZQFilterWheelInterface")
// and the configuration engine ("Configure.ConfigEngine"). Each is served in process (no library)
// under its ProgID while a FakeRegistration lives. A device fake keeps what it is given (link
// settings, properties, name, unique id), logs every call with the types of its VARIANTs, and can
// refuse every call, answer garbage or lack IZQSystemReqd.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <zq/zqsystemlib.h>

namespace qor::sim {

enum class FakeMode { Normal, Refuse, Garbage, NoSystemReqd };

struct FakeLog {
    // "SetDeviceConfigProperty(502,VT_I2:0,VT_I4:5,VT_BSTR:0.001,VT_BSTR:1E-05)", "Save()", ...
    std::vector<std::string> calls;
    FakeMode mode = FakeMode::Normal;
    // What the fakes hold after the calls (the last device made).
    std::map<long, std::string> properties;   // property id -> "VT_..:value" of the first value
    std::map<long, std::string> commSettings; // zqCommParamType -> "VT_..:value"
    std::string uniqueId;
    int saves = 0;
    std::vector<std::string> loadedFiles; // paths handed to the configuration engine
    // What a recording monochromator answers: its gratings (arrays of these lengths; twoD makes
    // the densities a 2-D array) and the sub-items it reports as not installed.
    std::vector<double> densities = {1200, 600};
    std::vector<std::string> blazes = {"500nm", "1um"}, descriptions = {"Visible", "Infrared"};
    bool twoD = false;
    std::vector<int> notInstalled;
    void Clear() {
        calls.clear();
        properties.clear();
        commSettings.clear();
        uniqueId.clear();
        saves = 0;
        loadedFiles.clear();
    }
    // The calls whose text starts with `prefix`.
    std::vector<std::string> Calls(const std::string& prefix) const;
};

FakeLog& DeviceFakes();

// A recording monochromator (not registered; the pages take it directly) with that name.
CComPtr<IZQMonoReqd> NewRecordingMono(const std::string& name);

// "VT_I4:5", "VT_BSTR:text", "VT_ERROR:missing".
std::string DescribeVariant(const VARIANT& v);

// Serves the three fakes under their ProgIDs for its lifetime (the registry of the running
// sandbox gets the ProgID keys).
class FakeRegistration {
public:
    FakeRegistration();
    ~FakeRegistration();
    FakeRegistration(const FakeRegistration&) = delete;
    FakeRegistration& operator=(const FakeRegistration&) = delete;

private:
    std::vector<DWORD> cookies_;
};

} // namespace qor::sim
