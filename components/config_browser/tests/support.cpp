/*
 * Provides the browser's tests with a registry, saved devices, files and a component object, all
 * resting on one sandbox shared by the whole program. UseSandbox has to run first, because
 * DataRoot and InstallStandard reach the sandbox through a pointer it sets. SetText and SetDword
 * turn their value into bytes and pass it to SetRaw, which writes below the common root key.
 * InstallStandard writes its files anew each time but has the real components save their devices
 * only once, and afterwards restores the registry from a copy in memory.
 */
#include "support.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <qor/os/paths.h>
#include <qor/sim/com_sandbox.h>

#include "zqcb/browser_com.h"

static void InitTestModule(qor::com::ComModule& m) {
    m.SetName("ZQConfigBrowserTest");
}
QOR_COM_MODULE_NO_EXPORTS(InitTestModule)

namespace cbtest {

namespace reg = qor::os::reg;
namespace fs = std::filesystem;

namespace {
// Null until UseSandbox has run. The pointer does not own the sandbox, which is a static of that
// function.
qor::sim::ComSandbox*& Sandbox() {
    static qor::sim::ComSandbox* s = nullptr;
    return s;
}
const std::string kVantrel = "SOFTWARE\\Vantrel";
// An empty key means the root itself; "Components\\Logger" becomes
// "SOFTWARE\\Vantrel\\Components\\Logger".
std::string KeyOf(const std::string& key) {
    return key.empty() ? kVantrel : kVantrel + "\\" + key;
}
} // namespace

// The sandbox is built by the first call only; later calls just check its state again. A failed
// ASSERT returns from this function and not from the calling test.
void UseSandbox() {
    static qor::sim::ComSandbox sandbox(
        {"ZQHardware.so", "ZQCommonObjects.so", "ZQMono.so", "ZQCCD.so", "ZQConfigBrowserComponent.so"});
    Sandbox() = &sandbox;
    ASSERT_TRUE(sandbox.Ok()) << sandbox.Error();
}

std::string DataRoot() {
    return Sandbox()->Root() + "/var";
}

void ClearVantrel() {
    reg::DeleteTree(reg::Hive::LocalMachine, kVantrel);
}

void SetRaw(const std::string& key, const std::string& name, DWORD type, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(reg::CreateKey(reg::Hive::LocalMachine, KeyOf(key)), 0);
    reg::Value v;
    v.type = type;
    v.data = bytes;
    ASSERT_EQ(reg::SetValue(reg::Hive::LocalMachine, KeyOf(key), name, v), 0);
}

void SetText(const std::string& key, const std::string& name, const std::string& text) {
    // Stores the characters alone without a closing zero: "CCD1" takes four bytes.
    SetRaw(key, name, qor::os::REG_SZ, std::vector<uint8_t>(text.begin(), text.end()));
}

void SetDword(const std::string& key, const std::string& name, uint32_t v) {
    // Lowest byte first: 7 is stored as 07 00 00 00.
    SetRaw(key, name, qor::os::REG_DWORD, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}

// Sets the properties through the real component and calls Save last, so the registry gets the
// layout the component itself writes. The recorder answers message boxes meanwhile, so none can
// hold up the test.
void SaveDevice(const SavedDevice& d) {
    BoxRecorder boxes;
    CComPtr<IZQSystemReqd> dev;
    ASSERT_EQ(dev.CoCreateInstance(d.progId), S_OK) << d.progId;
    ASSERT_EQ(dev->put_Uniqueid(CComBSTR(d.id)), S_OK);
    ASSERT_EQ(dev->SetDeviceConfigProperty(zqDevConfigDisplayName, CComVariant(d.name.c_str()),
                                           CComVariant::Missing(), CComVariant::Missing(),
                                           CComVariant::Missing()),
              S_OK);
    // An empty path leaves the property unset, as for SCD1 and Mono1.
    if (!d.configPath.empty()) {
        ASSERT_EQ(dev->SetDeviceConfigProperty(zqDevConfigTabFilePath, CComVariant(d.configPath.c_str()),
                                               CComVariant::Missing(), CComVariant::Missing(),
                                               CComVariant::Missing()),
                  S_OK);
    }
    ASSERT_EQ(dev->SetDeviceConfigProperty(zqDevConfigControllerType, CComVariant(LONG(d.controllerType)),
                                           CComVariant::Missing(), CComVariant::Missing(),
                                           CComVariant::Missing()),
              S_OK);
    ASSERT_EQ(dev->Save(), S_OK) << d.id;
}

namespace {

// The files of the standard installation, made again for every test that asks for it.
void WriteStandardFiles(const Installation& in, const std::string& base) {
    fs::create_directories(in.ccd1Files);
    fs::create_directories(in.logFolder);
    std::ofstream(in.ccd1Files + "/serb1024.tab") << "table one";
    std::ofstream(in.ccd1Files + "/ScanRam.dat") << "state";
    fs::create_directories(base + "/ccd2");
    std::ofstream(base + "/ccd2/eofr2048.tab") << "table two";
    fs::create_directories(base + "/ccd10");
    std::ofstream(base + "/ccd10/imst10.tab") << "table ten";
    // Of these four, the gathering test expects only CCD1.log and Mono1.log.1 to be collected. The
    // other two check the name filter.
    std::ofstream(in.logFolder + "/CCD1.log") << "log line";
    std::ofstream(in.logFolder + "/notes.txt") << "not a log";
    std::ofstream(in.logFolder + "/OLD.LOG") << "upper-case name";
    std::ofstream(in.logFolder + "/Mono1.log.1") << "rotated log";
}

} // namespace

Installation InstallStandard() {
    // One folder for every test: the registry the components saved once is copied back as it was.
    const std::string base = Sandbox()->Root() + "/standard";
    std::error_code ec;
    // Clears away what an earlier test added, changed or left out. The error code covers the first
    // run, when there is no such folder.
    fs::remove_all(base, ec);
    Installation in;
    in.root = base + "/install";
    in.ccd1Files = base + "/ccd1";
    in.logFolder = base + "/logs";
    WriteStandardFiles(in, base);
    // The components save once per program; later tests get the same registry back.
    static std::string hive;
    const std::string hiveFile = reg::HiveFile(reg::Hive::LocalMachine);
    // Replaces the hive file underneath the registry code, so the cache must be dropped, or values
    // from the previous test could still be read. The saved paths stay valid because the base
    // folder is the same each time.
    if (!hive.empty()) {
        std::ofstream(hiveFile, std::ios::binary | std::ios::trunc) << hive;
        reg::DropCache();
        return in;
    }
    ClearVantrel();
    SetText("", "szTessaronRootDir", in.root);
    SaveDevice({"ZQCCD.ZQMCD", "CCD1", "Camera one", in.ccd1Files, 0});
    // The only device with a controller type other than 0, and the only one for which the
    // gathering test expects a "hosts" file.
    SaveDevice({"ZQCCD.ZQMCD", "CCD2", "Camera two", base + "/ccd2", 7});
    SaveDevice({"ZQCCD.ZQMCD", "CCD10", "Camera ten", base + "/ccd10", 0});
    SaveDevice({"ZQCCD.ZQMCD", "SCD1", "Photomultiplier", "", 0});
    SaveDevice({"ZQMono.Monochromator", "Mono1", "Spectrometer", "", 0});
    for (const char* fw : {"FW_CCD", "FW1"}) {
        const std::string key = std::string("Components\\Accessories\\FilterWheels\\") + fw;
        SetText(key, "szUniqueId", fw);
        SetText(key, "szName", std::string("Wheel ") + fw);
    }
    SetText("Components\\Logger", "szFilePath", in.logFolder);
    SetText("SystemConfigurations\\Raman", "szConfigDisplayName", "Raman set-up");
    SetText("SystemConfigurations\\Raman\\Devices\\CCD2", "szRole", "detector");
    SetText("SystemConfigurations\\Raman\\Devices\\Mono1", "szRole", "mono");
    SetText("SystemConfigurations\\GlobalSystemProperties", "szConfigDisplayName", "Global");
    // Taken after the last value is set: anything written later would be missing from the registry
    // that the following tests get.
    std::ifstream f(hiveFile, std::ios::binary);
    std::stringstream all;
    all << f.rdbuf();
    hive = all.str();
    return in;
}

CComPtr<IZQConfigBrowerInterface> NewBrowser() {
    CComPtr<IZQConfigBrowerInterface> b;
    // ASSERT works only in functions that return nothing, so a failure is recorded here and the
    // null pointer returned.
    EXPECT_EQ(b.CoCreateInstance(kZQConfigBrowserProgId), S_OK);
    return b;
}

TempFolder::TempFolder() {
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/cbtestXXXXXX";
    path_ = ::mkdtemp(tmpl);
}

// A folder without owner rights could not be emptied, so the rights are given back first, to each
// folder before the iteration steps into it. Links are passed over, because changing permissions
// follows them to a target that may lie outside.
TempFolder::~TempFolder() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory() && !it->is_symlink())
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

// The name may contain subfolders, which are made as needed. Binary mode keeps line ends as given,
// and the full path is returned.
std::string TempFolder::Write(const std::string& name, const std::string& text) const {
    const fs::path p = fs::path(path_) / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
}

std::string ReadFile(const std::string& path) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

int RunCommand(const std::string& command, std::string* output) {
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    std::string out;
    char buf[4096];
    size_t n;
    // Reads to the end before pclose waits for the command, which could otherwise block on a full
    // pipe.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int rc = ::pclose(p);
    if (output) *output = out;
    // A command ended by a signal has no exit code and gives -1, as does a failed popen.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string Text(BSTR b) {
    return qor::com::BstrToUtf8(b);
}

bool IsNull(BSTR b) {
    return b == nullptr;
}

BoxRecorder::BoxRecorder() {
    // The handler holds this object's address, so the recorder has to stay in place until its
    // destructor puts the previous handler back. The box's title is not recorded.
    previous_ =
        qor::com::SetComponentMessageBoxHandler([this](const std::string& text, const std::string&, UINT) {
            texts.push_back(text);
            return qor::com::IDOK;
        });
}

BoxRecorder::~BoxRecorder() {
    qor::com::SetComponentMessageBoxHandler(previous_);
}

} // namespace cbtest
