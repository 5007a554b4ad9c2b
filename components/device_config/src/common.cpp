// Installation root, warnings and component calls of the wizard.
#include "zqdc/common.h"

#include <cstring>
#include <map>

#include <qor/com/msgbox.h>
#include <qor/os/paths.h>
#include <qor/os/registry.h>
#include <zq/component_helpers.h>

namespace zqdc {

// Returns an empty string when the key or value cannot be read, so paths built from it then begin
// with a backslash. The key is closed by the KeyCloser on every return.
std::string InstallationRoot() {
    zq::KeyCloser key;
    if (qor::os::RegOpenKeyEx(qor::os::HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantrel", 0, qor::os::KEY_QUERY_VALUE,
                              &key.key) != 0)
        return {};
    char buf[260] = {};
    // One byte of the zeroed buffer is held back so the text stays terminated. A value longer than
    // 259 bytes makes the query fail and gives an empty root.
    qor::os::DWORD size = sizeof buf - 1, type = 0;
    if (qor::os::RegQueryValueEx(key.key, "szTessaronRootDir", nullptr, &type,
                                 reinterpret_cast<qor::os::BYTE*>(buf), &size) != 0)
        return {};
    // The stored size may or may not count the terminator; strnlen stops at whichever comes first,
    // the zero or the size.
    return std::string(buf, strnlen(buf, size));
}

std::string SupportFolder(const std::string& root) {
    return root + "\\Vantrel\\Common\\ZQ Components\\";
}

void WarnFileMissing(const std::string& path) {
    Box(path + " not found\nPlease copy the file to the proper location before continuing",
        qor::com::MB_OK | qor::com::MB_ICONEXCLAMATION);
}

// The path is first matched to an existing one regardless of letter case; if there is no match the
// answer is false.
bool PathIsFile(const std::string& path) {
    const auto native = qor::os::ResolveCaseInsensitive(path);
    return native && qor::os::FileExists(*native);
}

int Box(const std::string& text, unsigned style, const std::string& caption) {
    return qor::com::ComponentMessageBox(text, caption, style);
}

// Marks the second value as missing, as opposed to empty or zero.
void SetProp(IZQSystemReqd* dev, zqDeviceConfigProperty id, const VARIANT& v1) {
    SetProp(dev, id, v1, CComVariant::Missing());
}

void SetProp(IZQSystemReqd* dev, zqDeviceConfigProperty id, const VARIANT& v1, const VARIANT& v2,
             const VARIANT& v3, const VARIANT& v4) {
    // A null device is skipped and the component's result is dropped, so a caller does not learn
    // whether the property was accepted.
    if (dev) (void)dev->SetDeviceConfigProperty(id, v1, v2, v3, v4);
}

// Gives 0 for a null device, a failed call or a value that is no number, so callers cannot tell
// these from a stored 0.
long GetPropLong(IZQSystemReqd* dev, zqDeviceConfigProperty id) {
    CComVariant v;
    long n = 0;
    if (dev && SUCCEEDED(dev->GetDeviceConfigProperty(id, &v))) zq::VariantToLong(v, &n);
    return n;
}

// Gives an empty string on failure, which RunSheet treats like a path that was not set.
std::string GetPropText(IZQSystemReqd* dev, zqDeviceConfigProperty id) {
    CComVariant v;
    std::u16string t;
    if (dev && SUCCEEDED(dev->GetDeviceConfigProperty(id, &v)) && zq::VariantToText(v, &t))
        return qor::com::Utf16ToUtf8(t);
    return {};
}

long ReadCommLong(IZQDeviceReqd* dev, zqCommParamType which) {
    CComVariant v;
    long n = 0;
    if (dev && SUCCEEDED(dev->ReadCommSetting(which, &v))) zq::VariantToLong(v, &n);
    return n;
}

std::string ReadCommText(IZQDeviceReqd* dev, zqCommParamType which) {
    CComVariant v;
    std::u16string t;
    if (dev && SUCCEEDED(dev->ReadCommSetting(which, &v)) && zq::VariantToText(v, &t))
        return qor::com::Utf16ToUtf8(t);
    return {};
}

void UpdateComm(IZQDeviceReqd* dev, zqCommParamType which, const VARIANT& v) {
    if (dev) (void)dev->UpdateCommSetting(which, v);
}

std::string DeviceName(IZQDeviceReqd* dev) {
    CComBSTR name;
    // A successful call can still deliver no string, so the pointer is tested before it is
    // converted.
    if (!dev || FAILED(dev->get_Name(&name)) || !name) return {};
    return qor::com::BstrToUtf8(name);
}

// An empty result cannot equal an ID that ChooseNewId tries, since those end in a number.
std::string DeviceUniqueId(IZQSystemReqd* dev) {
    CComBSTR id;
    if (!dev || FAILED(dev->get_Uniqueid(&id)) || !id) return {};
    return qor::com::BstrToUtf8(id);
}

long DeviceClassOf(IZQSystemReqd* dev) {
    zqDeviceClass c = zqDevClassUndefined;
    // Failure gives 0.
    if (!dev || FAILED(dev->get_DeviceClass(&c))) return 0;
    return c;
}

long DeviceTypeOf(IZQSystemReqd* dev) {
    zqDeviceType t = zqDevTypeUndefined;
    if (!dev || FAILED(dev->get_DeviceType(&t))) return 0;
    return t;
}

CComVariant I4(long v) {
    // Narrowed to 32 bits so the variant has the same type whether long is 32 or 64 bits wide.
    return CComVariant(int32_t(v));
}

CComVariant Str(const std::string& s) {
    return CComVariant(s.c_str());
}

// Unknown types, such as 10, give an empty string. NameDetector and FillSpecialTypes compare these
// texts, so changing "Orvella", "OKV USB" or "Velloran" here means changing them there too.
std::string ControllerName(long type) {
    // Built once, on the first call, and shared by later ones.
    static const std::map<long, const char*> names = {
        {0, "Default"},        {1, "Micromax"}, {2, "OEMCCD"},     {3, "OEMVorlith"}, {4, "SerialEncoder"},
        {5, "USBTestFixture"}, {6, "Lockin"},   {7, "Orvella"},    {8, "Jeti"},       {9, "Wendar III"},
        {13, "Varlune"},       {14, "Tordal"},  {17, "Holvane 2"}, {18, "Krissel"},   {19, "Zentor"},
        {20, "CCDQ52"},        {21, "OKV USB"}, {22, "Pellum"},    {23, "Dravik320"}, {24, "MSD"},
        {25, "Rodwick"},       {26, "Holvane"}, {27, "Velloran"}};
    const auto it = names.find(type);
    return it == names.end() ? std::string() : it->second;
}

} // namespace zqdc
