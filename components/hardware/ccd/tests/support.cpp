/*
 * Builds the surroundings a CCD controller test needs inside one process: a folder of generated
 * support files, a fake detector device with a unit converter, and a serial link to a simulated
 * instrument. PtyLink ties a port number to the simulated device, creates the controller interface
 * and connects; after that, tests send commands through Run, with DefineAreas covering the usual
 * set-up sequence. The remaining helpers copy points and names out of a results object and run
 * Python scripts for the read-out checks.
 */
#include "support.h"

#include <cstdlib>
#include <fstream>

#include "../../framework/tests/support/fake_device_base.h"
#include "qor/io/serial.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "qor/sim/com_sandbox.h"
#include "zqhw/com_objects.h"

// The framework's classes, served in process from the server's own table.
static void InitTestModule(qor::com::ComModule& m) {
    m.SetName("ZQHardwareCcdTest");
    zqhw::AddHardwareClasses(m);
}
QOR_COM_MODULE_NO_EXPORTS(InitTestModule)

namespace ccdctl {

using namespace zqhw;

CComPtr<IZQParameterList> List(std::initializer_list<std::pair<long, CComVariant>> items) {
    auto l = NewList();
    for (auto& [id, v] : items)
        AddParam(l, id, v);
    return l;
}

// Sends the format with the number of areas first, then each area, then asks for the data size. A
// failed ASSERT_EQ only leaves this function, so the calling test carries on unless it checks for
// fatal failures itself.
void DefineAreas(PtyLink& link, const std::vector<AreaDef>& areas) {
    ASSERT_EQ(link.Run(zq_std_mcd_define_acq_format,
                       List({{zq_pid_acq_format, CComVariant(1L)},
                             {zq_pid_ccd_num_areas, CComVariant(long(areas.size()))}})),
              S_OK);
    // Areas are numbered from 1 in the order of the vector.
    long n = 1;
    for (const AreaDef& a : areas)
        ASSERT_EQ(link.Run(zq_std_mcd_define_area, List({{zq_pid_ccd_area_number, CComVariant(n++)},
                                                         {zq_pid_ccd_area_x_origin, CComVariant(a.x)},
                                                         {zq_pid_ccd_area_y_origin, CComVariant(a.y)},
                                                         {zq_pid_ccd_area_x_size, CComVariant(a.w)},
                                                         {zq_pid_ccd_area_y_size, CComVariant(a.h)},
                                                         {zq_pid_ccd_area_x_bin, CComVariant(a.xBin)},
                                                         {zq_pid_ccd_area_y_bin, CComVariant(a.yBin)}})),
                  S_OK);
    ASSERT_EQ(link.Run(zq_std_detector_get_data_size, nullptr), S_OK);
}

std::string ParamText(IZQParameterList* list, long id) {
    return GetParamText(list, id);
}

long ParamLong(IZQParameterList* list, long id) {
    return GetParamLong(list, id);
}

// Gives -999999 when the parameter is empty or cannot be converted to a double, so a test should
// not use that number as a real value.
double ParamDouble(IZQParameterList* list, long id) {
    CComVariant v = GetParam(list, id);
    CComVariant d;
    if (v.vt == VT_EMPTY || FAILED(VariantChangeType(&d, &v, 0, VT_R8))) return -999999;
    return d.dblVal;
}

// ---- support folder -----------------------------------------------------------------------------

SupportFolder::SupportFolder() {
    // Shared by all folders of the process, so that several can exist side by side: ccdsupport1,
    // ccdsupport2 and so on.
    static int counter = 0;
    path_ = std::filesystem::path(qor::os::TempFolder()) / ("ccdsupport" + std::to_string(++counter));
    std::filesystem::create_directories(path_);
}

SupportFolder::~SupportFolder() {
    std::error_code ec;
    // The error_code overload reports a failure instead of throwing; an exception leaving a
    // destructor would end the test program.
    std::filesystem::remove_all(path_, ec);
}

// Replaces an existing file. Binary mode keeps the \r\n line ends exactly as the callers below
// compose them.
void SupportFolder::Write(const std::string& name, const std::string& text) const {
    std::ofstream(path_ / name, std::ios::binary) << text;
}

void SupportFolder::Remove(const std::string& name) const {
    std::filesystem::remove(path_ / name);
}

// Writes exactly 20 value lines whatever the size of values: missing ones become 0 and those past
// the twentieth are ignored. {2, 512} gives "2 ; value 1", "512 ; value 2", then zeros up to value
// 20. The bad pixel lines follow unchanged.
void SupportFolder::WriteCcdLoad(const std::vector<long>& values,
                                 const std::vector<std::string>& badPixelLines) const {
    std::string t = "; chip description\r\n\r\nCCDLOAD version 2\r\n";
    for (size_t i = 0; i < 20; ++i)
        t += std::to_string(i < values.size() ? values[i] : 0) + " ; value " + std::to_string(i + 1) + "\r\n";
    for (auto& l : badPixelLines)
        t += l + "\r\n";
    Write("CCDLOAD.INI", t);
}

// The first line is the number of entries, then one entry per line, all as eight hex digits: {1,
// 255} becomes 00000002, 00000001, 000000FF.
void SupportFolder::WriteTable(const std::string& name, const std::vector<uint32_t>& values) const {
    std::string t = qor::os::Format("%08X\r\n", static_cast<unsigned>(values.size()));
    for (uint32_t v : values)
        t += qor::os::Format("%08X\r\n", v);
    Write(name, t);
}

void SupportFolder::WriteQ52Tables(const std::string& code, uint32_t entries) const {
    int kind = 0;
    for (const char* k : {"stid", "serw", "serc", "serb", "part", "bcon", "econ", "nidl"}) {
        std::vector<uint32_t> v(entries);
        // Makes entries differ between tables and between positions, so a mixed-up table or index
        // shows. stid starts 01020304, 02030405; serw starts 02040608. The four bytes of these
        // values differ too, which reveals a wrong byte order. Unsigned arithmetic wraps for large
        // tables.
        for (uint32_t i = 0; i < entries; ++i)
            v[i] = 0x01020304u * static_cast<uint32_t>(kind + 1) + i * 0x01010101u;
        WriteTable(std::string(k) + code + ".tab", v);
        ++kind;
    }
}

void SupportFolder::WriteQ57Sets(std::initializer_list<int> sets, uint32_t entries) const {
    for (int set : sets) {
        int kind = 0;
        for (const char* k : {"serc", "part", "sert", "bcon", "econ", "nidl", "sidl", "spix", "eofr", "spxn",
                              "imst", "pard"}) {
            std::vector<uint32_t> v(entries);
            // Packs set, table kind and index into one number: entry 5 of part in set 3 is
            // 03010005, stored in part0003.tab. The fields stay apart only while set is below 128
            // and entries is at most 65536.
            for (uint32_t i = 0; i < entries; ++i)
                v[i] = static_cast<uint32_t>(set * 0x1000000 + kind * 0x10000 + i);
            WriteTable(qor::os::Format("%s%04d.tab", k, set), v);
            ++kind;
        }
    }
}

// ---- fake CCD device --------------------------------------------------------------------------

class FakeConverter : public qor::sim::TestObject<IZQConverter, false> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return QueryAs(riid, IZQConverter::uuid, ppv);
    }
    // Gives the length of one unit in milliseconds, or false when the unit is not a time, which
    // lets Convert go on to temperatures.
    static bool Factor(long u, double* ms) {
        switch (u) {
        case zquNanoseconds:
            *ms = 1e-6;
            return true;
        case zquMicroseconds:
            *ms = 1e-3;
            return true;
        case zquMilliseconds:
            *ms = 1;
            return true;
        case zquSeconds:
            *ms = 1000;
            return true;
        case zquMinutes:
            *ms = 60000;
            return true;
        default:
            return false;
        }
    }
    // Kelvin is the common middle step, so each scale needs just one formula per direction: 212
    // Fahrenheit becomes 100 + 273.15 = 373.15, and FromKelvin turns that back into 212.
    static bool ToKelvin(long u, double v, double* k) {
        if (u == zquDegreesKelvin)
            *k = v;
        else if (u == zquDegreesCelcius)
            *k = v + 273.15;
        else if (u == zquDegreesFahrenheit)
            *k = (v - 32) * 5 / 9 + 273.15;
        else
            return false;
        return true;
    }
    static bool FromKelvin(long u, double k, double* v) {
        if (u == zquDegreesKelvin)
            *v = k;
        else if (u == zquDegreesCelcius)
            *v = k - 273.15;
        else if (u == zquDegreesFahrenheit)
            *v = (k - 273.15) * 9 / 5 + 32;
        else
            return false;
        return true;
    }
    // Tries both units as times, then both as temperatures; a mixed pair such as seconds to Kelvin
    // fits neither and gives E_INVALIDARG. Two seconds in milliseconds is 2 * 1000 / 1 = 2000. On
    // failure out is left untouched.
    HRESULT Convert(VARIANT source, zqUnits from, zqUnits to, VARIANT* out) override {
        CComVariant d;
        if (FAILED(VariantChangeType(&d, &source, 0, VT_R8))) return E_INVALIDARG;
        double f1 = 0, f2 = 0, k = 0, r = 0;
        if (Factor(from, &f1) && Factor(to, &f2))
            r = d.dblVal * f1 / f2;
        else if (ToKelvin(from, d.dblVal, &k) && FromKelvin(to, k, &r))
            ;
        else
            return E_INVALIDARG;
        // Treats out as uninitialised memory, so whatever it held before is not freed.
        VariantInit(out);
        out->vt = VT_R8;
        out->dblVal = r;
        return S_OK;
    }
// Overrides the interface methods the fake does not support, so the class can be instantiated and
// a call to one of them comes back as an error rather than a false success.
#define NOT_USED(name, params)                                                                               \
    HRESULT name params override {                                                                           \
        return E_NOTIMPL;                                                                                    \
    }
    NOT_USED(SetHardwareProperty, (zqHardwareProperty, VARIANT))
    NOT_USED(GetHardwareProperty, (zqHardwareProperty, VARIANT*))
    NOT_USED(GetUnitsFromString, (BSTR, zqUnits*))
    NOT_USED(GetStringFromUnits, (zqUnits, BSTR*))
    NOT_USED(GetFirstZQUnits, (zqUnits*, VARIANT*))
    NOT_USED(GetNextZQUnits, (zqUnits*, VARIANT*))
    NOT_USED(SetHardwarePropertySlits, (zqHardwareProperty, SlitLocation, VARIANT))
    NOT_USED(GetHardwarePropertySlits, (zqHardwareProperty, SlitLocation, VARIANT*))
    NOT_USED(ValidateHardwareProperty, (zqDeviceType, zqSubDeviceType, LONG, VARIANT, zqUnits, VARIANT_BOOL*))
    NOT_USED(GetStringFromUnitsType, (zqUnitsType, BSTR*))
    NOT_USED(ConvertToBaseGrating, (VARIANT, zqUnits, VARIANT*))
#undef NOT_USED
};

using zqtest::FakeDeviceBase;

// Stands in for the configured detector. Its public fields hold the answers, and the free
// functions below change them, so tests can work with the device through a pointer alone.
class FakeCcdDevice final : public FakeDeviceBase {
public:
    virtual ~FakeCcdDevice() = default;
    explicit FakeCcdDevice(std::string support) : support_(std::move(support)) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return zqtest::QueryDevice(static_cast<IZQMonoReqd*>(this), riid, {}, ppv);
    }
    HRESULT get_Uniqueid(BSTR* p) override { return zqtest::AnswerText(p, u"CCD1"); }
    HRESULT get_DeviceClass(zqDeviceClass* p) override { return zqtest::Answer(p, zqDevClassDetector); }
    HRESULT get_DeviceType(zqDeviceType* p) override { return zqtest::Answer(p, zqDevTypeMCD); }
    HRESULT get_ControllerChannelIndex(VARIANT* p) override { return zqtest::AnswerLong(p, channel); }
    HRESULT GetConverterReference(IZQConverter** out) override {
        // Having no converter is reported as success with a null pointer, not as an error code.
        if (!hasConverter) {
            *out = nullptr;
            return S_OK;
        }
        // The caller gets its own reference, but the converter is a member of the device and must
        // not be used once the device is deleted.
        converter.AddRef();
        *out = &converter;
        return S_OK;
    }
    HRESULT GetDefaultUnits(zqUnitsType type, zqUnits* units, VARIANT*) override {
        *units = static_cast<zqUnits>(type == zqutTime          ? timeUnits
                                      : type == zqutTemperature ? temperatureUnits
                                                                : 0);
        return S_OK;
    }
    // Values set by a test win over the built-in answers. Otherwise the table path property gives
    // the support folder, the target temperature gives -1 and every other property gives 0, so an
    // unknown property does not fail.
    HRESULT GetDeviceConfigProperty(zqDeviceConfigProperty property, VARIANT* value) override {
        // Needed before VariantCopy, which clears its destination first and would otherwise act on
        // uninitialised memory.
        VariantInit(value);
        auto it = config.find(property);
        if (it != config.end()) return VariantCopy(value, &it->second);
        if (property == zqDevConfigTabFilePath) {
            value->vt = VT_BSTR;
            value->bstrVal = qor::com::AllocBstr(std::u16string_view(qor::os::Utf8ToUtf16(support_)));
            return S_OK;
        }
        value->vt = VT_I4;
        value->lVal = property == zqDevConfigCCDTargetTemperature ? -1 : 0;
        return S_OK;
    }
    HRESULT get_SupportFilesPath(BSTR* p) override {
        *p = qor::com::AllocBstr(std::u16string_view(qor::os::Utf8ToUtf16(support_)));
        return S_OK;
    }

    FakeConverter converter;
    bool hasConverter = true;
    long channel = 0;
    long timeUnits = zquMilliseconds;
    long temperatureUnits = zquDegreesCelcius;
    std::map<long, CComVariant> config;

private:
    std::string support_;
};

FakeCcdDevice* NewFakeCcd(const std::string& supportPath) {
    return new FakeCcdDevice(supportPath);
}
// Deletes directly without looking at reference counts, so interface pointers to the device must
// be gone by then.
void ReleaseFakeCcd(FakeCcdDevice* d) {
    delete d;
}
IUnknown* AsUnknown(FakeCcdDevice* d) {
    return static_cast<IZQMonoReqd*>(d);
}
void SetDefaultUnits(FakeCcdDevice* d, long timeUnits, long temperatureUnits) {
    d->timeUnits = timeUnits;
    d->temperatureUnits = temperatureUnits;
}
// Setting the same property again replaces the earlier value.
void SetConfigProperty(FakeCcdDevice* d, long property, const CComVariant& value) {
    d->config[property] = value;
}
void SetHasConverter(FakeCcdDevice* d, bool on) {
    d->hasConverter = on;
}
void SetChannel(FakeCcdDevice* d, long channel) {
    d->channel = channel;
}

// ---- link ---------------------------------------------------------------------------------------

PtyLink::PtyLink(std::shared_ptr<qor::sim::Instrument> instrument, int port, long controllerType)
    : port_(port) {
    // The order matters: the device must exist to have a path, and the path must be tied to the
    // port before ConnectToController is called with that port number.
    dev_ = std::make_unique<qor::sim::PtyDevice>(std::move(instrument));
    qor::io::SetSerialDevicePath(port, dev_->Path());
    // An EXPECT, since the ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_EQ(itf.CoCreateInstance(CLSID_ZQControllerInterface), S_OK);
    auto l = NewList();
    AddI4(l, pid::comm_type, kCommSerial);
    AddParam(l, pid::comm_port_num, Text(qor::os::Latin1ToWide(std::to_string(port))));
    AddParam(l, pid::comm_bRate, Text(u"9600"));
    AddParam(l, pid::comm_databits, Text(u"8"));
    AddParam(l, pid::comm_paritybits, Text(u"0"));
    AddParam(l, pid::comm_stopbits, Text(u"0"));
    // Zero means no controller type is sent at all.
    if (controllerType) AddI4(l, pid::controller_type, controllerType);
    // Kept rather than checked here, so a test can also examine a connection that fails.
    connectResult = itf->ConnectToController(l);
}

PtyLink::~PtyLink() {
    // Released by hand while the simulated device and the port's path are still in place; as a
    // member it would be let go only after this body.
    itf.Release();
    qor::io::SetSerialDevicePath(port_, "");
}

// Either list may be null. The scratch pointers own the replacements until the call returns, so
// answers written to a replaced out list are dropped.
HRESULT PtyLink::Run(long cmd, IZQParameterList* in, IZQParameterList* out) {
    CComPtr<IZQParameterList> scratchIn, scratchOut;
    if (!in) in = scratchIn = NewList();
    if (!out) out = scratchOut = NewList();
    return itf->ExecuteCommandEx(static_cast<zqStdCmdSet>(cmd), in, out);
}

CZQControllerBase* PtyLink::Controller() const {
    // The cast to the concrete class holds only because the object is created in process, without
    // a proxy in between.
    return static_cast<CZQControllerInterface*>(itf.p)->Controller();
}

// ---- results ------------------------------------------------------------------------------------

CComPtr<IZQResultsProvider> NewResults() {
    CComPtr<IZQResultsProvider> r;
    EXPECT_EQ(r.CoCreateInstance(u"ZQCommonObjects.ZQResultsInterface"), S_OK);
    return r;
}

std::vector<std::string> DataNames(IZQResultsProvider* results) {
    std::vector<std::string> names;
    IZQDataObject* d = nullptr;
    // Ends on a failure code or on success with a null object. Each object comes with a reference
    // that the loop releases, and d is reset so that a call which writes nothing also ends the
    // loop.
    for (HRESULT hr = results->GetFirstDataObject(&d); SUCCEEDED(hr) && d;
         hr = results->GetNextDataObject(&d)) {
        BSTR b = nullptr;
        d->get_Description(&b);
        names.push_back(qor::com::BstrToUtf8(b));
        SysFreeString(b);
        d->Release();
        d = nullptr;
    }
    return names;
}

namespace {
// Declared ahead because the two functions below use it; both unnamed namespaces in this source
// are the same one.
std::vector<int32_t> ValuesOf(IZQDataObject* d);
}

std::vector<int32_t> FirstDataOf(IZQResultsProvider* results) {
    CComPtr<IZQDataObject> d;
    // The smart pointer takes over the reference handed out here, unlike the lent pointer in
    // DataOf.
    if (FAILED(results->GetFirstDataObject(&d.p)) || !d) return {};
    return ValuesOf(d);
}

std::vector<int32_t> DataOf(IZQResultsProvider* results, const std::string& id) {
    IZQDataObject* d = nullptr; // lent by the results object
    CComVariant key(Text(qor::os::Utf8ToUtf16(id)));
    if (FAILED(results->GetDataObjectById(key, &d, CComVariant::Missing())) || !d) return {};
    return ValuesOf(d);
}

namespace {
// Returns a copy, so the points stay valid after the data object is gone. Anything but a reference
// to 32-bit integers gives an empty vector.
std::vector<int32_t> ValuesOf(IZQDataObject* d) {
    CComPtr<IZQDataProvider> p;
    d->QueryInterface(IZQDataProvider::uuid, reinterpret_cast<void**>(&p));
    if (!p) return {};
    CComVariant ptr;
    if (FAILED(p->GetDataPtr(&ptr)) || ptr.vt != (VT_BYREF | VT_I4)) return {};
    LONG* data = ptr.plVal;
    // The address is already saved; an empty variant leaves its destructor nothing to do with the
    // borrowed points.
    ptr.vt = VT_EMPTY;
    // The second dimension starts as 1 so that one-dimensional data works too: 512 points give 512
    // * 1, and 512 by 4 gives 2048.
    LONG dims = 0, d1 = 0, d2 = 1;
    d->get_NumberOfDimensions(&dims);
    d->GetDimension(1, &d1);
    if (dims >= 2) d->GetDimension(2, &d2);
    const LONG n = d1 * d2;
    return std::vector<int32_t>(data, data + n);
}
} // namespace

bool RunNumpy(const std::string& script, const std::vector<std::string>& args, std::string* why) {
    if (!std::filesystem::exists("/usr/bin/python3")) {
        *why = "/usr/bin/python3 is not installed";
        return false;
    }
    auto path = std::filesystem::path(qor::os::TempFolder()) / "check.py";
    std::ofstream(path) << script;
    std::string cmd = "/usr/bin/python3 " + path.string();
    // The quotes keep an argument with spaces in one piece when the shell splits the command.
    for (auto& a : args)
        cmd += " '" + a + "'";
    int rc = std::system(cmd.c_str());
    // Comes before the result is examined, so the script file goes away after a failure as well.
    std::filesystem::remove(path);
    // A missing numpy and an error inside the script both end Python with a non-zero code and are
    // not told apart.
    if (rc != 0) {
        *why = "python3 with numpy failed (" + cmd + ")";
        return false;
    }
    return true;
}

} // namespace ccdctl
