// The detector object: initialisation of the component, the component's events, start,
// status, data, stop, shutter, detector information and the dispersion axis.

#include "detector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include "qor/os/messages.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "qor/ui/message.h"

namespace qor::orvella {

using os::IEquals;

namespace {

// Runs CCD detectors through a COM component on behalf of the host kernel. Init takes defaults
// from a model table and registers the parameters; Initialize creates and connects the component
// when a call first needs it. Start sends exposure, converter and areas and marks the detector
// busy. A single exposure's result arrives as an event while GetStatus pumps messages, whereas for
// a series GetStatus polls and fetches it. Both ways fill results_, from which GetData copies into
// output_, for a series by way of ring_. The fields busy_, state_ and series_ carry the progress
// between these calls.
IHostKernel* K() {
    return sdk::Kernel();
}

// The first values of the fast-mode arrays per model.
const std::vector<double> kOrvellaFleetmap = {100, 20, 17, 15, 14, 13, 12};

} // namespace

// Init applies an entry before it registers the parameters, so the table supplies defaults and
// stored settings win. For Detector.Velloran the three numbers after the texts mean comm 4, port 7
// and controller 21. The vector is a function-local static, so pointers from FindModel stay valid
// for the rest of the process.
const std::vector<Model>& Models() {
    // Network addresses of the network detectors' controllers: A for the two CCD models, B for the
    // InGaAs model (one private network).
    static const char* const kAddressA = "192.168.10.51";
    static const char* const kAddressB = "192.168.10.52";
    static const std::vector<Model> models = {
        {"Detector.Orvella", "Orvella", "C:\\CCDTable\\", "Orvella", kAddressA, "Orvella CCD", 3, 4321, 7,
         kOrvellaFleetmap, kOrvellaFleetmap, 0},
        {"Detector.Orvella2", "Orvella2", "C:\\CCDTable2\\", "Orvella2", kAddressA, "Orvella CCD2", 3, 4321,
         7, kOrvellaFleetmap, kOrvellaFleetmap, 0},
        {"Detector.OrvellaINGAS",
         "ZUV",
         "C:\\CCDTableZUV\\",
         "ZUV",
         kAddressB,
         "Orvella InGaAs",
         3,
         4321,
         7,
         {},
         {},
         1},
        {"Detector.Velloran",
         "Velloran",
         "C:\\",
         "Velloran",
         "",
         "Velloran CCD",
         4,
         7,
         21,
         {80, 14, 3.6, 100},
         {120, 40, 27, 0},
         0},
        {"Detector.VelloranZUV",
         "VelloranZUV",
         "C:\\",
         "VelloranZUV",
         "",
         "Velloran ZUV",
         4,
         7,
         21,
         {},
         {},
         0},
        {"Detector.OKVCompact",
         "OKVCompact",
         "C:\\",
         "OKVCompact",
         "",
         "OKV Compact CCD",
         4,
         8,
         21,
         {},
         {},
         0},
        {"Detector.InGaAsQ52", "IGAQ52", "C:\\IRDriver\\", "IGAQ52", "", "InGaAs Q52", 1, 6, 20, {}, {}, 0},
        {"Detector.CCDQ52", "CCDQ52", "C:\\CCDriver\\", "CCDQ52", "", "CCD Q52", 1, 5, 20, {}, {}, 0},
        {"Detector.ZQOEM", "ZQOEM", "", "", "", "", 3, 4321, 7, {}, {}, 0},
    };
    return models;
}

// A null or unknown name gives null, and Init then keeps its general defaults. The result points
// into the static table and is not to be freed.
const Model* FindModel(const char* name) {
    if (!name) return nullptr;
    for (const Model& m : Models())
        if (IEquals(m.name, name)) return &m;
    return nullptr;
}

// Accepts only ASCII letters, digits, '_', '.' and '-', and refuses an empty text or one with two
// dots in a row: "Orvella2" passes, "a/b" and "a..b" do not. The loop variable is unsigned because
// isalnum is undefined for negative values, and the 0x80 test keeps out letters that only the
// locale knows.
bool SafeName(const std::string& text) {
    if (text.empty() || text.find("..") != std::string::npos) return false;
    for (unsigned char c : text)
        if (!(std::isalnum(c) && c < 0x80) && c != '_' && c != '.' && c != '-') return false;
    return true;
}

// One state is shared by all detector objects in the module. SetShutter keeps the last shutter
// command here, so two objects see each other's commands.
ModuleState& Module() {
    static ModuleState state;
    return state;
}

// ---- the event sink -----------------------------------------------------------------------------

// Receives the component's events and hands them to the detector. Nothing thrown by a handler
// leaves Invoke.
class OrvellaEventSink final : public IDispatch {
public:
    explicit OrvellaEventSink(OrvellaDetector* owner) : owner_(owner) {}
    // The component may hold its reference to the sink longer than the detector lives. With the
    // owner cleared, late events are answered with S_OK and dropped instead of reaching a
    // destroyed object.
    void Detach() { owner_ = nullptr; }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // The event interface is answered with the plain IDispatch pointer, because its events
        // arrive as numbered calls to Invoke.
        if (riid == IUnknown::uuid || riid == IDispatch::uuid || riid == _IZQDeviceReqdEvents::uuid) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++count_; }
    ULONG Release() override {
        // The new count is kept in a local because the member is gone after the delete. Counting
        // starts at 0, so whoever creates a sink must call AddRef before handing it out.
        const ULONG c = --count_;
        if (c == 0) delete this;
        return c;
    }
    HRESULT GetTypeInfoCount(UINT* count) override {
        if (count) *count = 0;
        return E_NOTIMPL;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
        if (!owner_) return S_OK;
        try {
            qor::com::DispArgs args(params);
            // Event 1 lets the wait in InitializeSteps end, event 3 carries a status and the
            // result of an exposure, and event 4 just shows a message. Other numbers are accepted
            // without effect, so a component with more events does no harm here.
            switch (id) {
            case 1:
                owner_->ReceivedDeviceInitialized();
                break;
            case 3: {
                LONG status = 0;
                args.GetLong(0, &status);
                CComPtr<IZQEventInfo> info;
                args.GetInterface(1, &info.p);
                owner_->ReceivedDeviceUpdate(status, info);
                break;
            }
            case 4:
                ui::PromptService::messageBox(nullptr, "Received Device Critical Error", "Events", ui::MB_OK);
                break;
            default:
                break;
            }
        } catch (...) {
            return E_FAIL;
        }
        return S_OK;
    }

private:
    OrvellaDetector* owner_;
    ULONG count_ = 0;
};

// ---- construction and parameters ----------------------------------------------------------------

OrvellaDetector::OrvellaDetector() = default;

// Shuts down from the outside in: panels first, then the result arrays, then the component. The
// event connection is cut after Shutdown, so events raised while the component closes still find a
// sink. Detach comes before Release because other holders may keep the sink alive. Exceptions end
// here, as one leaving a destructor would terminate the program.
OrvellaDetector::~OrvellaDetector() {
    try {
        ClosePanels();
        output_.clear();
        for (CComVariant& v : results_)
            v.Clear();
        if (ccd_) {
            TraceF(" ccd->CloseCommunications");
            ccd_->CloseCommunications();
            TraceF(" ccd->Shutdown(1000)");
            ccd_->Shutdown(1000);
            if (cookie_) AtlUnadvise(ccd_, _IZQDeviceReqdEvents::uuid, cookie_);
        }
        if (sink_) {
            sink_->Detach();
            sink_->Release();
        }
        ccd_ = nullptr;
        if (traceDebug_ >= 2) FlushTrace();
    } catch (...) {
        ShowBox("Destructor", "OKVDetector error", ui::MB_ICONERROR);
    }
}

// Each field gets its default before RegisterParam sees it, because registering replaces the
// default with a stored value where there is one. Later steps depend on that order: the width
// decides the doubling of the arrays, and markers such as -1 show that nothing was stored. An
// exception is shown to the user, and the result is kOk all the same.
HResult OrvellaDetector::Init() {
    try {
        IHostKernel* k = K();
        const char* name = nullptr;
        k->GetObjectInfo(this, nullptr, &name, nullptr, nullptr, nullptr, nullptr, nullptr);
        name_ = name ? name : "";
        pixelSpacing_ = 0;
        commType_ = 3, controllerType_ = 7, dbId_ = 1, devNum_ = 0, gainRecord_ = 3, intTime_ = 0,
        port_ = 4321;
        progId_ = "ZQCCD.ZQMCD.1";
        defaultTemperature_ = -70;
        fleetmap_.clear(), fleetmap1_.clear(), fleetmap0_.clear();
        std::int32_t swBinDefault = 0;
        if (const Model* m = FindModel(name_.c_str())) {
            uniqueId_ = m->uniqueId;
            configPath_ = m->configPath;
            deviceName_ = recordName_ = m->deviceName;
            ipAddress_ = m->address;
            commType_ = m->comm, port_ = m->port, controllerType_ = m->controller;
            fleetmap_ = m->fleetmap, fleetmap1_ = m->fleetmap1;
            swBinDefault = m->swBin;
        }
        // This value stands for "no gain chosen". It equals token -1, which ends a gain list and
        // so cannot occur in one, and therefore ReceivedDeviceInitialized replaces it by the
        // preferred gain.
        gain_ = highGain_ = 0xFFFFFFFFu;
        // A negative value means that series have no converter of their own; Start then uses adc_
        // for them too.
        fleetmapAdc_ = -1;
        width_ = height_ = activeHighGain_ = adc_ = reverseImage_ = 0;
        adcIndex_ = 0;
        std::fill(std::begin(trig_), std::end(trig_), 0);
        traceDebug_ = 0;

        const std::uint32_t c = PARAM_CONFIG_INI, a = PARAM_CONFIG_INI | PARAM_ARRAY;
        k->RegisterParam(this, "TraceDebug", &traceDebug_, PARAM_UINT32 | c, 1);
        // The position in this list is the index into trig_, and InitializeSteps relies on it: 0
        // switches the input trigger on and 1 to 3 are its arguments, 4 switches the output
        // trigger on and 5 to 7 are its arguments. A new name has to go before the closing nullptr
        // without moving the others.
        static const char* const kTriggers[10] = {"inputTriggersEnabled",     "inputHWAddressValueToken",
                                                  "inputEventToken",          "inputSignalTypeToken",
                                                  "outputTriggersEnabled",    "outputHWAddressValueToken",
                                                  "outputEventToken",         "outputSignalTypeToken",
                                                  "outputTriggerBeforeEvent", nullptr};
        for (int i = 0; kTriggers[i]; ++i)
            k->RegisterParam(this, kTriggers[i], &trig_[i], PARAM_INT32 | c, 1);
        k->RegisterParam(this, "UniqueID", &uniqueId_, PARAM_STRING | c, 1);
        k->RegisterParam(this, "IPAddress", &ipAddress_, PARAM_STRING | c, 1);
        k->RegisterParam(this, "dwCommType", &commType_, PARAM_UINT32 | c, 1);
        k->RegisterParam(this, "dwControllerType", &controllerType_, PARAM_UINT32 | c, 1);
        k->RegisterParam(this, "dwDBId", &dbId_, PARAM_UINT32 | c, 1);
        k->RegisterParam(this, "dwDevNum", &devNum_, PARAM_UINT32 | c, 1);
        k->RegisterParam(this, "dwGain", &gainRecord_, PARAM_UINT32 | c, 1);
        k->RegisterParam(this, "dwIntTime", &intTime_, PARAM_UINT32 | c, 1);
        k->RegisterParam(this, "dwPort", &port_, PARAM_UINT32 | c, 1);
        k->RegisterParam(this, "DetectorWidth", &width_, PARAM_UINT32 | c, 1);
        k->RegisterParam(this, "DetectorHeight", &height_, PARAM_UINT32 | c, 1);
        k->RegisterParam(this, "Gain", &gain_, PARAM_UINT32 | c, 1);
        k->RegisterParam(this, "HighGain", &highGain_, PARAM_UINT32 | c, 1);
        k->RegisterParam(this, "ActiveHighGain", &activeHighGain_, PARAM_UINT32 | c, 1);
        k->RegisterParam(this, "ADC", &adc_, PARAM_UINT32 | c, 1);
        k->RegisterParam(this, "FleetmapADC", &fleetmapAdc_, PARAM_INT32 | c, 1);
        k->RegisterParam(this, "szConfigFilesPath", &configPath_, PARAM_STRING | c, 1);
        k->RegisterParam(this, "szDeviceName", &deviceName_, PARAM_STRING | c, 1);
        k->RegisterParam(this, "szName", &recordName_, PARAM_STRING | c, 1);
        k->RegisterParam(this, "szProgId", &progId_, PARAM_STRING | c, 1);
        k->RegisterParam(this, "Offset", &offset_, PARAM_DOUBLE | a, 1);
        k->RegisterParam(this, "ReverseImage", &reverseImage_, PARAM_UINT32 | c, 1);
        k->RegisterParam(this, "GainDescr", &gainDescr_, PARAM_STRING | a, 1);
        k->RegisterParam(this, "GainToken", &gainToken_, PARAM_UINT32 | a, 1);
        k->RegisterParam(this, "ADCDescr", &adcDescr_, PARAM_STRING | a, 1);
        k->RegisterParam(this, "ADCToken", &adcToken_, PARAM_UINT32 | a, 1);
        k->RegisterParam(this, "DefaultTemperature", &defaultTemperature_, PARAM_INT32 | c, 1);
        // The doubled defaults of a 2048-pixel chip yield to stored values.
        if (width_ == 2048) {
            // At this point width_ already holds the stored width, while the two arrays still hold
            // model defaults, as they are registered further down. For the Orvella model 100, 20,
            // 17 become 200, 40, 34, and an array found in the settings then replaces them
            // undoubled.
            for (double& v : fleetmap_)
                v *= 2;
            for (double& v : fleetmap1_)
                v *= 2;
        }
        k->RegisterParam(this, "UseFleetmap", &useFleetmap_, PARAM_INT32 | c, 1);
        k->RegisterParam(this, "Fleetmap", &fleetmap_, PARAM_DOUBLE | a, 1);
        k->RegisterParam(this, "Fleetmap1", &fleetmap1_, PARAM_DOUBLE | a, 1);
        k->RegisterParam(this, "Fleetmap0", &fleetmap0_, PARAM_DOUBLE | a, 1);
        if (IEquals(name_, "detector.velloran") && fleetmap1_.size() >= 3) {
            // A third value of 15 is raised to 27, the value in the model table. On a 2048-pixel
            // chip the same rule works on doubled numbers, so 30 becomes 54.
            if (fleetmap1_[2] == 15)
                fleetmap1_[2] = 27;
            else if (width_ == 2048 && fleetmap1_[2] == 30)
                fleetmap1_[2] = 54;
        }
        extra_ = 0;
        k->ReadIni(this, "Extra", &extra_, PARAM_UINT32 | PARAM_CONFIG_INI, 1, nullptr, "Fleetmap");
        // The -1 survives registration only if no value was stored, and is then replaced by the
        // model's default. A stored 0 is thus told apart from no entry and keeps software binning
        // off.
        swBin_ = -1;
        k->RegisterParam(this, "SWBin", &swBin_, PARAM_INT32 | c, 1);
        k->RegisterParam(this, "WaitADC", &waitAdc_, PARAM_INT32 | c, 1);
        if (swBin_ < 0) swBin_ = swBinDefault;
        // The coefficients all start at 1 and would give no useful axis, but polynomial_ is 0 by
        // default, so GetUnits refuses until the setting is switched on.
        std::fill(std::begin(dispPoly_), std::end(dispPoly_), 1.0f);
        polynomial_ = 0;
        k->RegisterParam(this, "DispPoly", dispPoly_, PARAM_FLOAT | c, 4);
        k->RegisterParam(this, "PolynomialDispertion", &polynomial_, PARAM_UINT32 | c, 1);
    } catch (...) {
        ShowBox("InitInstance()", "OKVDetector error", ui::MB_ICONERROR);
    }
    return kOk;
}

// ---- helpers ------------------------------------------------------------------------------------

void OrvellaDetector::ShowBox(const std::string& text, const std::string& caption, unsigned type) {
    ui::PromptService::messageBox(nullptr, text, caption, type);
}

// Takes the waiting message that LookupObject gives, or else asks FindObject for it. If neither
// has one the text is dropped, as a missing message must not hold up the work it describes.
void OrvellaDetector::WaitShow(const std::string& text) {
    IQorObject* wait = nullptr;
    if (Failed(K()->LookupObject("Process.WaitingMessage", nullptr, nullptr, &wait, nullptr, nullptr)) ||
        !wait)
        if (Failed(K()->FindObject("Process.WaitingMessage", nullptr, &wait, nullptr, nullptr)))
            wait = nullptr;
    if (!wait) return;
    static_cast<IQorProcess*>(wait)->Start(0, 0, nullptr, 0, 0, 0);
    wait->Update(text.c_str(), nullptr, nullptr);
}

// Unlike WaitShow this does not try FindObject, so after WaitClose has removed the box the text
// goes nowhere. InitializeSteps therefore calls WaitShow again after each message box.
void OrvellaDetector::WaitText(const std::string& text) {
    IQorObject* wait = nullptr;
    if (Succeeded(K()->LookupObject("Process.WaitingMessage", nullptr, nullptr, &wait, nullptr, nullptr)) &&
        wait)
        wait->Update(text.c_str(), nullptr, nullptr);
}

void OrvellaDetector::WaitClose() {
    IQorObject* wait = nullptr;
    if (Succeeded(K()->LookupObject("Process.WaitingMessage", nullptr, nullptr, &wait, nullptr, nullptr)) &&
        wait)
        static_cast<IQorProcess*>(wait)->Stop(); // the box destroys itself
}

// A message handled in here can call back into the detector and arrive at Pump again; the flag
// makes that inner call return at once. It is also reset on an exception, since a flag left set
// would end all later pumping, and with it the delivery of events.
void OrvellaDetector::Pump() {
    if (pumping_) return;
    pumping_ = true;
    try {
        os::PumpMessages();
    } catch (...) {
        pumping_ = false;
        throw;
    }
    pumping_ = false;
}

std::string OrvellaDetector::PluginFolder() const {
    // The kernel's folder text is the plug-in root; the component libraries lie in the
    // program folder's "components" (the folder the component runtime loads from).
    std::string root = "C:\\PROGRAMME\\OstrakZQ\\QorVeltrix\\";
    std::int32_t mode = 0;
    const char* text = nullptr;
    if (Succeeded(K()->GetStatus(STATUS_MODE, &mode, nullptr, &text)) && text && *text) root = text;
    std::string folder = os::NativePath(root);
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    // The component folder lies beside the plug-in folder and not in it: a root of /app/PlugIns/
    // loses its slash, then its last part, and yields /app/components/.
    if (IEquals(os::FileNameOf(folder), "PlugIns")) folder = os::ParentFolder(folder);
    if (folder.size() > 260) folder.resize(260);
    return os::JoinPath(folder, "components") + "/";
}

// Searches from the end and stops before index 0, so 0 means either the first entry or no match at
// all. Of two equal tokens the later one wins: in {5, 8, 8} the token 8 gives 2, while 5 and the
// unknown 9 both give 0. An empty list gives 0 as well, so callers must check the size before
// indexing.
std::int32_t OrvellaDetector::AdcIndexOf(std::uint32_t token) const {
    for (std::size_t i = adcToken_.size(); i-- > 1;)
        if (adcToken_[i] == token) return static_cast<std::int32_t>(i);
    return 0;
}

// ---- initialisation -----------------------------------------------------------------------------

std::string OrvellaDetector::ConnectionSettings() const {
    // The line breaks keep neighbouring fields apart, so "ab" with "c" and "a" with "bc" do not
    // compare equal. A setting belongs in this text if changing it should allow a new attempt
    // after a failed initialisation.
    return uniqueId_ + '\n' + ipAddress_ + '\n' + deviceName_ + '\n' + configPath_ + '\n' + progId_ + '\n' +
           std::to_string(commType_) + '\n' + std::to_string(controllerType_) + '\n' + std::to_string(port_) +
           '\n' + std::to_string(dbId_) + '\n' + std::to_string(devNum_);
}

// Every entry point that needs the component may call this, as it costs nothing once the work is
// done. A call that comes in while messages are pumped during the initialisation gets kFail
// instead of starting a second one. After a failure the settings are remembered, and the same
// settings are refused without a new attempt, which spares the user the same error box on each
// call.
HResult OrvellaDetector::Initialize() {
    if (initialised_) return kOk;
    if (initialising_) return kFail; // a slot called from inside the initialisation
    if (initFailed_ && failedSettings_ == ConnectionSettings()) return kFail;
    initFailed_ = false;
    initialising_ = true;
    HResult r = kFail;
    try {
        r = InitializeSteps();
    } catch (...) {
        WaitClose();
        ShowBox("An Error has occured during OKV detector initialization", "OKV detector error",
                ui::MB_ICONERROR);
        r = kFail;
    }
    initialising_ = false;
    // Both conditions matter: InitializeSteps sets initialised_ before its test exposure, so an
    // exception thrown there reports a failure for this call but does not block later ones.
    if (Failed(r) && !initialised_) {
        initFailed_ = true;
        failedSettings_ = ConnectionSettings();
        TraceF(" initialization failed: not tried again until the settings change");
    }
    return r;
}

// Works in a fixed order: check the names, write the registry entries, create the component and
// connect its events, load and open it, wait for its Initialize event, set the triggers and take a
// test exposure. The registry step comes before Load, and the sink before Initialize, whose event
// the wait depends on. Failure exits reached while the waiting message is up close it first.
HResult OrvellaDetector::InitializeSteps() {
    TraceF("/initialize");
    deviceInitialised_ = false;
    // The unique id names a registry key and the device name a file and a host: only plain
    // names reach them and the component.
    if (!SafeName(uniqueId_) || (!SafeName(deviceName_) && !IEquals(name_, "detector.ZQOEM"))) {
        ShowBox("The unique id and the device name may hold only letters, digits, '_', '.' and '-'.",
                "OKVDetector Error", ui::MB_ICONERROR);
        return kFail;
    }
    const std::string title = uniqueId_ + " Initialization";
    WaitShow(title + ";Initializing");
    const std::string folder = PluginFolder();
    WaitText(title + ";Updating Host File");
    if (IEquals(name_, "detector.orvella") || IEquals(name_, "detector.orvellaINGAS")) UpdateHostMap();
    WaitText(title + ";Updating Registry");
    UpdateRegistry(folder);
    WaitText(title + ";Creating CCD Instance");
    // The component outlives a failed attempt. A retry with changed settings uses the same object
    // again and does not connect a second sink to it.
    if (!ccd_) {
        CLSID clsid{};
        HRESULT hr = CLSIDFromProgID(u"ZQCCD.ZQMCD", &clsid);
        CoInitialize(nullptr);
        if (SUCCEEDED(hr))
            hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IZQCCDReqd::uuid,
                                  reinterpret_cast<void**>(&ccd_.p));
        if (FAILED(hr) || !ccd_) {
            ccd_ = nullptr;
            WaitClose();
            ShowBox(Format("Failed to create CCD Object. Err: %ld", static_cast<long>(hr)),
                    "OKV Detector error", ui::MB_ICONERROR);
            return kFail;
        }
        // A new sink has a count of 0, so this AddRef gives the detector its own reference, which
        // the destructor releases. The cookie is what AtlUnadvise needs later to undo the
        // connection.
        sink_ = new OrvellaEventSink(this);
        sink_->AddRef();
        AtlAdvise(ccd_, sink_, _IZQDeviceReqdEvents::uuid, &cookie_);
    }
    WaitClose();
    TraceF(" ccd->put_Uniqueid(%s)", uniqueId_.c_str());
    ccd_->put_Uniqueid(CComBSTR(uniqueId_));
    WaitShow(title + ";Loading CCD");
    TraceF(" ccd->Load");
    ccd_->Load();
    WaitText(title + ";Opening Communications");
    TraceF(" ccd->OpenCommunications");
    // A failure to open is not the end of the initialisation: the flag is passed to the
    // component's Initialize as its second argument, and the work goes on without a detector.
    if (FAILED(ccd_->OpenCommunications())) {
        emulating_ = true;
        WaitClose();
        ShowBox("Detector not found, emulating..", "detector not Found", ui::MB_OK);
    }
    // Shown again when the "emulating" message closed it.
    WaitShow(title + ";Initializing CCD");
    TraceF(" ccd->Initialize(0,%i)", emulating_ ? 1 : 0);
    ccd_->Initialize(CComVariant(false), CComVariant(emulating_));
    // The Initialize event comes while this thread pumps; a component that never sends it is
    // given up after a bounded wait.
    const os::Deadline deadline(kInitializeWaitMs);
    // Messages are pumped before the flag is tested, as the handler that sets it runs inside Pump.
    // The short sleep keeps the wait from using up a processor.
    for (;;) {
        Pump();
        if (deviceInitialised_) break;
        if (deadline.Expired()) {
            WaitClose();
            TraceF("\\initialize timeout");
            ShowBox("The detector did not complete its initialization.", "OKV detector error",
                    ui::MB_ICONERROR);
            return kFail;
        }
        os::Sleep(1);
    }
    // The other branches turn triggers off explicitly, so the result does not depend on what the
    // component was set to before.
    if (trig_[0]) {
        TraceF(" ccd->EnableInputTrigger");
        ccd_->EnableInputTrigger(trig_[1], static_cast<zqTriggerEvent>(trig_[2]),
                                 static_cast<zqTriggerSignalType>(trig_[3]));
    } else {
        TraceF(" ccd->DisableAllInputTriggers");
        ccd_->DisableAllInputTriggers();
    }
    if (trig_[4]) {
        TraceF(" ccd->EnableOutputTrigger");
        ccd_->EnableOutputTrigger(trig_[5], static_cast<zqTriggerEvent>(trig_[6]),
                                  static_cast<zqTriggerSignalType>(trig_[7]));
    } else {
        TraceF(" ccd->DisableAllOutputTriggers");
        ccd_->DisableAllOutputTriggers();
    }
    WaitClose();
    // Must be set before the test exposure: Start calls Initialize and then checks this flag, and
    // would refuse the exposure with the flag still clear.
    initialised_ = true;
    TraceF("\\initialize");
    TraceF("/test acquisition");
    // A series of 0 sends the test down the single-exposure path of Start. The area covers the
    // chip and bins its rows into one: a chip of 1024 by 256 gives columns 1 to 1024 unbinned and
    // rows 1 to 256 binned by 256.
    series_ = 0;
    const Area area{1, static_cast<std::int32_t>(width_),  1,
                    1, static_cast<std::int32_t>(height_), static_cast<std::int32_t>(height_)};
    if (Succeeded(Start(&area, 1, 0, 0.0))) {
        std::uint32_t busy = 1;
        // GetStatus pumps the result event and gives up after its deadline, so the loop ends even
        // if no result comes. The outcome is not checked; a failed test exposure leaves the
        // detector initialised.
        while (busy)
            if (Failed(GetStatus(&busy))) break;
    }
    started_ = false; // no caller asked for that exposure
    TraceF("\\test acquisition");
    SetShutter(shutterMode_ == 1 ? 1 : 0);
    return kOk;
}

// Runs inside the Pump call of InitializeSteps and reads the gains, the converters and the chip
// size. Setting deviceInitialised_ comes last because it ends that wait. The catch block sets it
// too, as the wait would otherwise run to its timeout after an exception.
void OrvellaDetector::ReceivedDeviceInitialized() {
    try {
        TraceF("/ReceivedDeviceInitialized");
        WaitText("OKV detector Initialization;Detecting Gain List");
        TraceF(" Search for Gains");
        gainDescr_.clear(), gainToken_.clear();
        std::uint32_t preferred = 0;
        // Walks a first/next pair of component calls until one fails, returns token -1 or 256
        // entries are reached. Text and token are appended together, so one index fits both
        // arrays.
        auto list = [&](auto first, auto next, std::vector<std::string>& texts,
                        std::vector<std::uint32_t>& tokens, std::uint32_t* prefer) {
            CComBSTR text;
            LONG token = -1;
            // A list from a component is bounded; an entry with token -1 ends it.
            for (int i = 0; i < 256; ++i) {
                // A fresh string in each round frees the previous one; the component writes a new
                // pointer over the old and would otherwise leave it unfreed.
                text = CComBSTR();
                token = -1;
                if (FAILED(i == 0 ? first(&text, &token) : next(&text, &token)) || token == -1) break;
                texts.push_back(text.utf8());
                tokens.push_back(static_cast<std::uint32_t>(token));
                // The comparison needs the text exactly as spelled here, with its two blanks. If
                // no entry matches, the preferred token stays 0.
                if (prefer && IEquals(texts.back(), "Gain  2.0(x)"))
                    *prefer = static_cast<std::uint32_t>(token);
            }
        };
        list([&](BSTR* t, LONG* v) { return ccd_->GetFirstGain(t, v); },
             [&](BSTR* t, LONG* v) { return ccd_->GetNextGain(t, v); }, gainDescr_, gainToken_, &preferred);
        WaitText("OKV detector Initialization;Detecting ADC List");
        TraceF(" Search for ADC");
        adcDescr_.clear(), adcToken_.clear();
        list([&](BSTR* t, LONG* v) { return ccd_->GetFirstADC(t, v); },
             [&](BSTR* t, LONG* v) { return ccd_->GetNextADC(t, v); }, adcDescr_, adcToken_, nullptr);
        if (!gainToken_.empty()) {
            auto known = [&](std::uint32_t g) {
                return std::find(gainToken_.begin(), gainToken_.end(), g) != gainToken_.end();
            };
            // A stored gain is kept only if the component lists it, since a token from another
            // detector or the "not chosen" marker would mean nothing to this one.
            if (!known(gain_)) gain_ = preferred;
            if (!known(highGain_)) highGain_ = preferred;
        } else {
            gain_ = 13, highGain_ = 12;
        }
        if (!adcToken_.empty()) {
            // Writing the token back from the index settles an unknown stored converter:
            // AdcIndexOf gives 0 for it, and adc_ becomes the first token in the list.
            adcIndex_ = AdcIndexOf(adc_);
            adc_ = adcToken_[static_cast<std::size_t>(adcIndex_)];
        } else {
            adcIndex_ = 0, fleetmapAdc_ = 0, adc_ = 0;
        }
        // Makes room for the chosen converter with an offset of 0. Offsets already stored for
        // other converters keep their places.
        if (offset_.size() <= static_cast<std::size_t>(adcIndex_)) offset_.resize(adcIndex_ + 1, 0.0);
        // 0 sends the normal gain and 1 the high gain; with another value no gain is sent.
        if (activeHighGain_ == 0 || activeHighGain_ == 1) {
            const std::uint32_t g = activeHighGain_ ? highGain_ : gain_;
            TraceF(" ccd->put_Gain(%i)", static_cast<int>(g));
            ccd_->put_Gain(static_cast<LONG>(g));
        }
        WaitText("OKV detector Initialization;Detecting Chip Size");
        TraceF(" ccd->GetChipSize");
        int columns = 0, rows = 0;
        ccd_->GetChipSize(&columns, &rows);
        // A chip size from the component sizes buffers: kept within what a chip can be.
        width_ = static_cast<std::uint32_t>(std::clamp(columns, 1, kMaxChipSide));
        height_ = static_cast<std::uint32_t>(std::clamp(rows, 1, kMaxChipSide));
        deviceInitialised_ = true;
        TraceF("\\ReceivedDeviceInitialized");
    } catch (...) {
        deviceInitialised_ = true;
        ShowBox("ReceivedDeviceInitialized", "OKVDetector error", ui::MB_ICONERROR);
    }
}

// Clears all slots first, so an exposure with fewer objects cannot show arrays of an earlier one.
// The objects are then stored in the order the component gives them, and GetData reads slot i for
// area i. Objects past kMaxAreas are left out. A slot that ends up without an array is counted
// here but refused later by CopySlot.
int OrvellaDetector::CopyResults(IZQResultsObject* results) {
    int count = 0;
    for (CComVariant& v : results_)
        v.Clear();
    CComPtr<IZQDataObject> data;
    HRESULT hr = results->GetFirstDataObject(&data.p);
    while (SUCCEEDED(hr) && data && count < kMaxAreas) {
        CComVariant& slot = results_[static_cast<std::size_t>(count)];
        slot.Clear();
        data->GetDataAsArray(&slot, CComVariant::Missing(), CComVariant::Missing());
        // The pointer must be released before its address is passed to the next call, which
        // overwrites it without a release.
        data = nullptr;
        ++count;
        hr = results->GetNextDataObject(&data.p);
    }
    return count;
}

void OrvellaDetector::ReceivedDeviceUpdate(long status, IZQEventInfo* info) {
    // Updates with another status change nothing, so busy_ stays set until the one with the result
    // arrives.
    if (status != 100) return;
    try {
        // After a single exposure the shutter is closed, except in mode 1, which keeps it open.
        // During a series it is left as it is, because more exposures follow.
        if (series_ < 2 && shutterMode_ != 1) SetShutter(0);
        TraceF("/ReceivedDeviceUpdate");
        CComPtr<IZQResultsObject> results;
        if (info) info->GetResult(&results.p);
        // The detector stays busy if the event brought no data, and the deadline in GetStatus then
        // ends the exposure.
        if (results && CopyResults(results) > 0) busy_ = 0;
        TraceF("\\ReceivedDeviceUpdate");
    } catch (...) {
        ShowBox("ReceivedDeviceUpdate", "OKVDetector error", ui::MB_ICONERROR);
    }
}

// ---- acquisitions -------------------------------------------------------------------------------

HResult OrvellaDetector::Start(const void* areasIn, std::int32_t count, std::int32_t dark, double exposure) {
    // Sends the component just what differs from the last start, because repeated exposures with
    // equal settings are the common case. The order is exposure time, converter, format, areas,
    // readiness, then the start itself. A refused call clears the remembered values, so that the
    // next start sends them afresh. On kOk the exposure is running or already finished, and the
    // caller goes on with GetStatus and GetData.
    try {
        Initialize();
        TraceF("/start (expo=%g)", exposure);
        if (!ccd_ || !initialised_) return kFail;
        if (busy_) {
            TraceF("\\acquisition already in progress!");
            return kFail;
        }
        // At most 100 areas (the area cache and the result slots); a bad exposure is refused.
        if (!areasIn || count < 1 || count > kMaxAreas || !std::isfinite(exposure) || exposure < 0 ||
            exposure > 1.0e6) {
            TraceF("\\start refused");
            return kFail;
        }
        const auto* areas = static_cast<const Area*>(areasIn);
        const bool fast = series_ > 1;
        // A component call that fails ends the start: nothing is cached as sent, and the
        // caller learns of it.
        auto Sent = [&](HRESULT hr) {
            if (SUCCEEDED(hr)) return true;
            TraceF("\\start failed");
            busy_ = 0;
            // No accepted request can equal these values, as a count is at least 1 and an exposure
            // at least 0. The next start therefore finds everything changed.
            lastCount_ = lastDark_ = lastFormat_ = -1;
            lastExposure_ = -1000.0;
            return false;
        };
        // A series uses fleetmapAdc_ if one is set, other exposures use adc_. The wide type holds
        // both the signed and the unsigned field without changing a value.
        auto currentAdc = [&]() -> std::int64_t {
            return (fast && fleetmapAdc_ >= 0) ? fleetmapAdc_ : static_cast<std::int64_t>(adc_);
        };
        // The refresh may choose another converter, so currentAdc() is asked again on the line
        // after it. The refreshing_ flag keeps a start made during a refresh from asking for
        // another one.
        if (!fast && currentAdc() != lastAdc_ && !refreshing_) Configure("RefreshADC", nullptr, 0);
        const std::int64_t adc = currentAdc();

        const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(Area);
        // The number of records is compared before memcmp, which would otherwise read past the
        // shorter list. A change of the dark flag alone also counts as changed areas. The records
        // are kept as the caller gave them, because GetData looks areas up by those bytes.
        if (dark == lastDark_ && count == lastCount_ &&
            lastAreas_.size() == static_cast<std::size_t>(count) &&
            std::memcmp(lastAreas_.data(), areas, bytes) == 0) {
            areasChanged_ = false;
        } else {
            lastDark_ = dark, lastCount_ = count;
            lastAreas_.assign(areas, areas + count);
            areasChanged_ = true;
        }
        if (exposure != lastExposure_ || areasChanged_) {
            TraceF(" ccd->put_IntegrationTime(%g)", exposure);
            if (!Sent(ccd_->put_IntegrationTime(exposure))) return kFail;
            lastExposure_ = exposure;
        }
        const Area& a0 = areas[0];
        // The rows are the caller's: counted wide, a window of any two rows is no overflow.
        const std::int64_t rows = std::int64_t{a0.lastRow} - a0.firstRow + 1;
        // The format is 1 if the first area's rows are binned into a single one: rows 1 to 256
        // binned by 256 give 1, binned by 1 they give 256 and format 0. A binning of 0 is turned
        // aside here, before the clamping below, to avoid a division by zero.
        const std::int64_t oneRow = a0.rowBinning > 0 ? rows / a0.rowBinning : 0;
        const std::int32_t format = oneRow == 1 ? 1 : 0;
        if (format != lastFormat_ || areasChanged_ || adc != lastAdc_) {
            TraceF(" ccd->SelectADC(%i)", static_cast<int>(adc));
            if (!Sent(ccd_->SelectADC(static_cast<zqADCType>(adc)))) return kFail;
            lastAdc_ = adc;
            TraceF(" ccd->DefineAcquisitionFormat(%i,%i)", format, count);
            if (!Sent(ccd_->DefineAcquisitionFormat(static_cast<zqCCDDataType>(format), count))) return kFail;
            lastFormat_ = format;
            // A new converter or format requires the areas to be defined again, even if they are
            // the same as before.
            areasChanged_ = true;
        }
        // The series length counts as well, because a series replaces the rows of each area and
        // changes what has to be sent.
        if (areasChanged_ || series_ != definedSeries_) {
            definedSeries_ = series_;
            const std::int32_t W = static_cast<std::int32_t>(width_), H = static_cast<std::int32_t>(height_);
            areas_.assign(static_cast<std::size_t>(count), Area{});
            for (std::int32_t i = 0; i < count; ++i) {
                Area a = areas[i];
                // Columns stay inside the chip; a binning stays within the columns or rows it bins.
                a.lastColumn = std::clamp(a.lastColumn, 1, std::max(W, 1));
                // The last column is limited first, then the first against it, then the binning
                // against the width that remains. On a chip of 1024 columns, a request for 1000 to
                // 2000 binned by 50 becomes 1000 to 1024, which is 25 columns, binned by 25. The
                // binning is thus at least 1 and can be used as a divisor in GetData.
                a.firstColumn = std::clamp(a.firstColumn, 1, a.lastColumn);
                a.columnBinning = std::clamp(a.columnBinning, 1, a.lastColumn - a.firstColumn + 1);
                if (fast) {
                    // A series ignores the caller's rows and bins the full chip height into one,
                    // so each frame is a single line.
                    a.firstRow = 1, a.lastRow = H, a.rowBinning = H;
                } else {
                    a.lastRow = std::clamp(a.lastRow, 1, std::max(H, 1));
                    a.firstRow = std::clamp(a.firstRow, 1, a.lastRow);
                    a.rowBinning = std::clamp(a.rowBinning, 1, a.lastRow - a.firstRow + 1);
                }
                areas_[static_cast<std::size_t>(i)] = a;
                const std::int32_t origin = (reverseImage_ & 1) ? H - a.lastRow : a.firstRow;
                const std::int32_t xs = a.lastColumn - a.firstColumn + 1, ys = a.lastRow - a.firstRow + 1;
                TraceF(" ccd->DefineArea( %i, %i, %i, %i, %i, %i, %i)", i + 1, a.firstColumn, origin, xs, ys,
                       a.columnBinning, a.rowBinning);
                // With software binning the component is told to leave the columns unbinned, and
                // CopySlot adds them up later. The record in areas_ keeps the requested binning,
                // from which GetData works out the final column count.
                if (!Sent(ccd_->DefineArea(i + 1, a.firstColumn, origin, xs, ys, swBin_ ? 1 : a.columnBinning,
                                           a.rowBinning)))
                    return kFail;
                LONG size = 0;
                ccd_->get_DataSize(&size);
                TraceF(" ccd->get_DataSize=%i", static_cast<int>(size));
            }
            VARIANT_BOOL ready = VARIANT_FALSE;
            ccd_->get_ReadyForAcquisition(&ready);
            TraceF(" ccd->get_ReadyForAcquisition=%i", ready ? 1 : 0);
            if (!ready) {
                ShowBox("Controller NOT ready for Acquisition.\nCheck Parameters and try again",
                        "OKVDetector Controller", ui::MB_OK);
                // Nothing counts as sent: the next start defines the areas and asks again.
                Sent(E_FAIL);
                lastAreas_.clear();
                return kFail;
            }
            Pump();
        } else {
            TraceF(" no area changes");
        }
        exposure_ = exposure;
        margin_ = 100.0;
        std::int32_t frames = 1;
        if (fast) {
            // The time added to each exposure depends on the converter. An array with no entry for
            // its index gives the general 100 ms.
            const std::int32_t index = AdcIndexOf(static_cast<std::uint32_t>(adc));
            margin_ = static_cast<std::size_t>(index) < fleetmap_.size()
                          ? fleetmap_[static_cast<std::size_t>(index)]
                          : 100.0;
            if (frame_ >= series_) frame_ = 0;
            // The deadline covers what is left of the series. With 0.1 s exposure, a margin of 20
            // ms and frame 4 of 10 next, it lies (100 + 20) * 6 = 720 ms ahead.
            frames = std::max(series_ - frame_, 1);
        }
        // Busy before the start call: a component may deliver its result inside that call.
        busy_ = 1;
        HRESULT started = S_OK;
        const double ms = (exposure * 1000.0 + margin_) * frames;
        deadline_ = os::GetTickCount() + static_cast<os::Tick>(std::min(ms, 2.0e9));
        if (fast) {
            SetShutter(1);
            TraceF(" ccd->StartAcquisition");
            started = ccd_->StartAcquisition((dark == 1 || shutterMode_ == 2) ? VARIANT_FALSE : VARIANT_TRUE);
        } else if (dark == 1 || shutterMode_ == 2) {
            TraceF(" ccd->DoAcquisition(0)");
            started = ccd_->DoAcquisition(VARIANT_FALSE);
        } else {
            if (shutterMode_ == 1) SetShutter(1);
            TraceF(" ccd->DoAcquisition(1)");
            started = ccd_->DoAcquisition(VARIANT_TRUE);
        }
        if (!Sent(started)) return kFail;
        // The values of state_ are 1 for started, 2 for a series result fetched by GetStatus, 3
        // for between two frames, 0 for idle and -1 for stopped. busy_ is deliberately not touched
        // again here, since the event may have cleared it during the start call.
        state_ = 1;
        started_ = true;
        TraceF("\\start");
        return kOk;
    } catch (...) {
        ShowBox("Start", "OKVDetector error", ui::MB_ICONERROR);
        busy_ = 0;
        return kFail;
    }
}

// Moves an exposure forward as well as reporting on it, so waiting callers must keep calling it.
// In a series it polls the component; otherwise it pumps messages so that ReceivedDeviceUpdate can
// run and clear busy_. A result that is overdue, or an exception, ends the exposure with kFail.
HResult OrvellaDetector::GetStatus(std::uint32_t* busyOut) {
    HResult result = kOk;
    try {
        if (series_ > 1 && ccd_) {
            VARIANT_BOOL acqBusy = VARIANT_FALSE;
            ccd_->AcquisitionBusy(&acqBusy);
            if (acqBusy) {
                busy_ = 1;
                TraceF(" ccd->Acq_Busy=BUSY");
            } else if (busy_ == 1) {
                // Only the change from busy to ready fetches a result. Later calls find busy_ at 0
                // and leave results_ as they are.
                busy_ = 0;
                TraceF(" ccd->AcquisitionBusy=Ready;->GetResult");
                CComPtr<IZQResultsObject> results;
                ccd_->GetResult(&results.p);
                // Without a result the caller is told both "not busy" and kFail, so that a loop
                // testing either of them ends.
                if (!results) {
                    if (busyOut) *busyOut = 0;
                    return kFail;
                }
                CopyResults(results);
                state_ = 2;
            } else {
                TraceF(" ccd->AcquisitionBusy=Ready");
            }
        }
        if (busy_ == 1) Pump();
        // A component that never delivers its result: the exposure fails some time after its
        // deadline instead of leaving the caller waiting.
        if (busy_ == 1 && series_ <= 1 && os::TickReached(os::GetTickCount(), deadline_ + kResultGraceMs)) {
            TraceF("\\getstatus timeout");
            // Only single exposures are given up here; a series has its time limit in WaitNotBusy.
            busy_ = 0;
            state_ = 0;
            result = kFail;
        }
    } catch (...) {
        busy_ = 0;
        result = kFail;
    }
    // A caller without an output pointer gets the busy value as the return code, unless there is a
    // failure to report.
    if (!busyOut) return Failed(result) ? result : static_cast<HResult>(busy_);
    *busyOut = busy_;
    return result;
}

// Converts one stored result array to 32-bit integers in out, which must have room for columns
// times rows values. It returns false for a slot without an array, an empty array or an element
// type not listed below, and out is then left unwritten, so the caller has to clear it.
bool OrvellaDetector::CopySlot(int slot, std::int32_t* out, std::int64_t columns, std::int64_t rows,
                               std::int32_t binning) {
    const VARIANT& v = results_[static_cast<std::size_t>(slot)];
    if (!(v.vt & VT_ARRAY) || !v.parray) return false;
    SAFEARRAY* sa = v.parray;
    VARTYPE vt = VT_EMPTY;
    SafeArrayGetVartype(sa, &vt);
    const UINT dims = SafeArrayGetDim(sa);
    // The element count is the product over the dimensions: bounds 0 to 1023 and 0 to 1 give 1024
    // * 2 = 2048. A dimension whose upper bound lies below the lower one makes the product 0, and
    // the array is refused. The subtraction is done in 64 bits so that extreme bounds cannot
    // overflow.
    std::int64_t elements = dims ? 1 : 0;
    for (UINT d = 1; d <= dims; ++d) {
        LONG lo = 0, hi = -1;
        SafeArrayGetLBound(sa, d, &lo);
        SafeArrayGetUBound(sa, d, &hi);
        elements *= std::max<std::int64_t>(static_cast<std::int64_t>(hi) - lo + 1, 0);
    }
    if (elements <= 0) return false;
    void* raw = nullptr;
    if (FAILED(SafeArrayAccessData(sa, &raw)) || !raw) return false;
    auto at = [&](std::int64_t i) -> std::int32_t {
        switch (vt) {
        case VT_I4:
        case VT_INT:
            return static_cast<const std::int32_t*>(raw)[i];
        case VT_UI4:
        case VT_UINT:
            return static_cast<std::int32_t>(static_cast<const std::uint32_t*>(raw)[i]);
        case VT_I2:
            return static_cast<const std::int16_t*>(raw)[i];
        case VT_UI2:
            return static_cast<const std::uint16_t*>(raw)[i];
        case VT_R4:
            // The value is limited before the cast, because converting a float outside the
            // integer's range is undefined.
            return static_cast<std::int32_t>(
                std::clamp<double>(static_cast<const float*>(raw)[i], INT32_MIN, INT32_MAX));
        case VT_R8:
            return static_cast<std::int32_t>(
                std::clamp(static_cast<const double*>(raw)[i], double(INT32_MIN), double(INT32_MAX)));
        default:
            return 0;
        }
    };
    // The array is locked from here on, so an unsupported type sets a flag instead of returning;
    // each path has to reach SafeArrayUnaccessData below.
    bool ok = true;
    switch (vt) {
    case VT_I4:
    case VT_INT:
    case VT_UI4:
    case VT_UINT:
    case VT_I2:
    case VT_UI2:
    case VT_R4:
    case VT_R8:
        break;
    default:
        ok = false;
    }
    if (ok) {
        if (swBin_ && binning > 1) {
            // Software binning: sums of `binning` values of the first row, within the array.
            for (std::int64_t c = 0; c < columns; ++c) {
                // With a binning of 4, out[0] is the sum of values 0 to 3 and out[1] of 4 to 7.
                // Positions past the end of the array add nothing. The sum is kept in 64 bits and
                // limited to the 32-bit range when stored.
                std::int64_t sum = 0;
                for (std::int32_t b = 0; b < binning; ++b) {
                    const std::int64_t i = c * binning + b;
                    if (i < elements) sum += at(i);
                }
                out[c] = static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, INT32_MIN, INT32_MAX));
            }
        } else {
            // Copies no more than the smaller of the frame and the array, so neither is overrun.
            // The four-byte types are copied as they are, the others value by value.
            const std::int64_t n = std::min(columns * rows, elements);
            if (vt == VT_I4 || vt == VT_INT || vt == VT_UI4 || vt == VT_UINT)
                std::memcpy(out, raw, static_cast<std::size_t>(n) * 4);
            else
                for (std::int64_t i = 0; i < n; ++i)
                    out[i] = at(i);
            // A short result leaves the rest of the frame zero, not stale.
            std::fill(out + n, out + columns * rows, 0);
        }
    }
    SafeArrayUnaccessData(sa);
    return ok;
}

// Hands out a pointer into output_, which the detector owns and the next GetData overwrites, so
// the engine must copy the values before it asks again. The sizes and other outputs are filled in
// before the data is copied, so they may be set even when the call then fails.
HResult OrvellaDetector::GetData(const void* areaIn, std::int32_t, std::int32_t* sizes, std::int32_t* type,
                                 void** data, std::int32_t* origin, std::int32_t* columnsOut, Word,
                                 double* offset, std::uint32_t* done) {
    try {
        TraceF("/getdata");
        WaitClose();
        // started_ is false until a caller's own Start has succeeded, which keeps the data of the
        // test exposure from being handed out.
        if (!initialised_ || areas_.empty() || !started_) return kFail;
        // The engine names the area by its record; the first cached area that it equals is the
        // one (area 0 for a record of none).
        std::size_t index = 0;
        if (areaIn)
            for (std::size_t i = 0; i < lastAreas_.size() && i < areas_.size(); ++i)
                if (std::memcmp(&lastAreas_[i], areaIn, sizeof(Area)) == 0) {
                    // The match is made against the records as the caller sent them, since the
                    // clamped ones in areas_ may differ. Both lists share the same index.
                    index = i;
                    break;
                }
        const std::size_t chip = static_cast<std::size_t>(width_) * height_;
        // The buffer has the size of the whole chip and is allocated again only if that size
        // changes. The check below then makes sure that the binned area fits into it.
        if (output_.size() != chip) output_.assign(chip, 0);
        const Area& a = areas_[index];
        // Incomplete bins at the end are dropped: 1024 columns binned by 10 give 102.
        const std::int32_t columns = (a.lastColumn - a.firstColumn + 1) / a.columnBinning;
        const std::int32_t rows = (a.lastRow - a.firstRow + 1) / a.rowBinning;
        if (static_cast<std::size_t>(columns) * rows > output_.size()) return kFail;
        if (offset) *offset = static_cast<std::size_t>(adcIndex_) < offset_.size() ? offset_[adcIndex_] : 0.0;
        if (sizes) sizes[0] = columns, sizes[1] = rows;
        if (type) *type = 4;
        if (origin) *origin = 0;
        if (columnsOut) *columnsOut = columns;
        if (data) *data = output_.data();
        if (done) *done = 1;
        if (series_ > 1) {
            // FastGetData reads just area 0 and result slot 0, so a series has no data for other
            // areas.
            if (index != 0) return kFail;
            return FastGetData();
        }
        TraceF(" copydata");
        if (!CopySlot(static_cast<int>(index), output_.data(), columns, rows, a.columnBinning)) {
            // No usable result for the area: nothing stale is handed out.
            std::fill(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(columns) * rows, 0);
            TraceF("\\getdata no result");
            return kFail;
        }
        TraceF("\\getdata");
        return kOk;
    } catch (...) {
        ShowBox("GetData", "OKVDetector error", ui::MB_ICONERROR);
        return kFail;
    }
}

// Has three outcomes, so a caller that wants data must look at both results: kFail if GetStatus
// fails, kOk when the exposure is done, and kOk with timedOut set when the tick is reached first.
HResult OrvellaDetector::WaitNotBusy(std::uint32_t untilTick, bool* timedOut) {
    *timedOut = false;
    std::uint32_t busy = 1;
    for (;;) {
        if (Failed(GetStatus(&busy))) return kFail;
        if (!busy) return kOk;
        if (os::TickReached(os::GetTickCount(), untilTick)) {
            *timedOut = true;
            return kOk;
        }
        os::Sleep(1);
    }
}

// Delivers one frame of a series per call: it waits for the running exposure, stores the result in
// its place in ring_ and copies it to output_. frame_ counts the frames delivered or skipped, and
// Start uses it to work out how many remain.
HResult OrvellaDetector::FastGetData() {
    const Area& a = areas_[0];
    const std::int64_t columns = (a.lastColumn - a.firstColumn + 1) / a.columnBinning;
    const std::int64_t rows = (a.lastRow - a.firstRow + 1) / a.rowBinning;
    const std::int64_t length = columns * rows;
    if (frameLength_ == 0 || ring_.empty()) {
        const std::int64_t total = static_cast<std::int64_t>(series_) * length;
        // A series of 100 frames with 1024 values each needs 102400 entries. The limit is 2^28
        // entries, which at four bytes each is 1 GiB.
        if (total <= 0 || total > (std::int64_t(1) << 28)) return kFail;
        // The ring starts zero-filled: the first series hands out zeros, never stale memory.
        ring_.assign(static_cast<std::size_t>(total), 0);
        frameLength_ = length;
        frame_ = 0;
    }
    // Places in the ring are found as frame number times frame length, so a frame of another
    // length cannot go into the same ring.
    if (frameLength_ != length) return kFail;
    if (frame_ >= series_) frame_ = 0;
    TraceF(" check status %i", frame_);
    bool timedOut = false;
    if (Failed(WaitNotBusy(deadline_ + kResultGraceMs, &timedOut))) return kFail;
    if (timedOut) {
        TraceF("\\getdata timeout");
        return kFail;
    }
    // A negative state means that Stop has run, possibly while messages were being pumped in the
    // wait above. The state goes back to 0, so the stop is reported once.
    if (state_ < 0) {
        TraceF("\\getdata stop");
        state_ = 0;
        return kFail;
    }
    // Passes over the first skip_ frames, starting and awaiting a replacement exposure for each.
    // With skip_ at 2, frames 0 and 1 are dropped and the first one stored has number 2. The
    // results they leave in results_ are overwritten by the next exposure.
    while (frame_ < skip_) {
        ++frame_;
        if (state_ != 0) {
            TraceF(" skip 1 pulse");
            TraceF(" ccd->StartAcquisition");
            ccd_->StartAcquisition(VARIANT_TRUE);
            busy_ = 1;
            deadline_ = os::GetTickCount() +
                        static_cast<os::Tick>(std::min((exposure_ * 1000.0 + margin_) * series_, 2.0e9));
            TraceF(" check status %i", frame_);
            if (Failed(WaitNotBusy(deadline_ + kResultGraceMs, &timedOut)) || timedOut) {
                state_ = 0;
                return kFail;
            }
        }
    }
    // The frame just fetched is stored first and handed out at once: frame n of a series is
    // the n-th point the engine stores.
    std::int32_t* slot =
        ring_.data() + static_cast<std::size_t>(frame_) * static_cast<std::size_t>(frameLength_);
    // Only state 2 says that GetStatus has fetched a result for this frame. In other states the
    // place keeps what the ring already held.
    if (state_ == 2) {
        TraceF(" copy buf");
        CopySlot(0, slot, columns, rows, a.columnBinning);
    }
    TraceF(" copydata %i", frame_);
    std::copy(slot, slot + frameLength_, output_.begin());
    TraceF("\\getdata");
    ++frame_;
    // State 3 records that the series goes on but no exposure is running; Stop then knows that
    // there is nothing to wait for first.
    if (frame_ >= series_)
        state_ = 0;
    else if (state_ != 0)
        state_ = 3;
    return kOk;
}

// Ends an exposure or a series and leaves the shutter closed. A second call without a start in
// between finds state_ at -1 and returns kFail. The local step names the action in progress, for
// the message shown if something throws.
HResult OrvellaDetector::Stop() {
    const char* step = "";
    try {
        if (state_ < 0) return kFail;
        TraceF("/stop");
        if (!ccd_) return kFail;
        if (series_ > 1 && state_ > 0) {
            TraceF(" stop fleetmap");
            if (os::IStartsWith(uniqueId_, "Orvella")) {
                TraceF(" orvella");
                WaitShow("Orvella;Stop Fleetmap");
                deadline_ += kResultGraceMs;
                bool timedOut = false;
                // Below 3 an exposure of the series is still under way, so it is awaited and
                // counted before the remaining ones are started.
                if (state_ < 3) {
                    WaitNotBusy(deadline_, &timedOut);
                    ++frame_;
                }
                // For these detectors the series is played out rather than cut off: each remaining
                // exposure is started and awaited, its data unused. The deadline bounds the loop
                // if the component stops answering.
                while (frame_ < series_ && !os::TickReached(os::GetTickCount(), deadline_)) {
                    ++frame_;
                    TraceF(" ccd->StartAcquisition (skip)");
                    ccd_->StartAcquisition(VARIANT_TRUE);
                    busy_ = 1;
                    TraceF(" check status %i", frame_);
                    WaitNotBusy(deadline_, &timedOut);
                }
                WaitClose();
            } else {
                TraceF(" ccd->StopAcquisition (fleetmap)");
                ccd_->StopAcquisition();
                // Called for its side effect: it brings busy_ up to date with the component, and
                // the code below depends on that.
                GetStatus(nullptr);
            }
        }
        TraceF(" state %i", static_cast<int>(busy_));
        if (busy_) {
            // A single exposure with less than 3000 ms to go, or one already overdue, gets the
            // chance to finish by itself, for kStopWaitMs at most. A longer one is stopped at
            // once.
            if (series_ <= 1 && os::TickDiff(deadline_, os::GetTickCount()) < 3000) {
                step = "GetStatus=BUSY";
                const os::Deadline wait(kStopWaitMs);
                std::uint32_t busy = 1;
                while (busy && !wait.Expired()) {
                    if (Failed(GetStatus(&busy))) break;
                    if (busy) os::Sleep(1);
                }
            }
            if (busy_) {
                step = "StopAcquisition";
                TraceF(" ccd->StopAcquisition");
                ccd_->StopAcquisition();
            }
            TraceF(" /loop CCD->AcquisitionBusy");
            // The component may need a moment after the stop request. The poll ends when it
            // reports ready, when the call fails or when the time is up, so Stop cannot hang here.
            const os::Deadline wait(kBusyPollMs);
            for (;;) {
                VARIANT_BOOL acqBusy = VARIANT_FALSE;
                if (FAILED(ccd_->AcquisitionBusy(&acqBusy)) || !acqBusy || wait.Expired()) break;
                os::Sleep(1);
            }
            TraceF(" \\loop");
        }
        if (series_ > 1) {
            std::int32_t one = 1;
            Configure("Blast", &one, 3);
        }
        TraceF("\\stop");
        busy_ = 0;
        state_ = -1;
        // The 16 makes SetShutter forget what it sent last. Without it the close on the next line
        // would be skipped whenever the shutter was already remembered as closed.
        SetShutter(16);
        SetShutter(0);
        return kOk;
    } catch (...) {
        ShowBox("Stop", step, ui::MB_ICONERROR);
        busy_ = 0;
        state_ = -1;
        return kOk;
    }
}

// Sends a command only if it differs from the last one sent, which is remembered for the module as
// a whole. States 0 and 2 both close the shutter here, state 1 opens it, and other numbers except
// 16 are refused.
HResult OrvellaDetector::SetShutter(std::int32_t state) {
    // Closed, open, automatic (closed here), or 16 (forget what was sent): no other state is one.
    if ((state < 0 || state > 2) && state != 16) return kFail;
    try {
        // The result is not checked, because this is also reached from inside the initialisation,
        // where Initialize returns kFail. What counts is whether the component exists, which is
        // tested below.
        Initialize();
        ModuleState& m = Module();
        if (state == 16) {
            m.shutterSent = -1;
            return kOk;
        }
        if (!ccd_) return kFail;
        const std::int32_t open = state == 1 ? 1 : 0;
        if (open == m.shutterSent) return kOk;
        m.shutterSent = open;
        if (open) {
            TraceF(" ccd->OpenShutter");
            ccd_->OpenShutter();
        } else {
            TraceF(" ccd->CloseShutter");
            ccd_->CloseShutter();
        }
    } catch (...) {
        ShowBox("Shutter()", "OKVDetector error", ui::MB_ICONERROR);
    }
    return kOk;
}

// Each output is optional, and a null pointer skips the work for it. The component is brought up
// only for a value that is not known yet, so a size from the settings can be answered without
// connecting to the detector.
HResult OrvellaDetector::GetDetectorInfo(std::int32_t* columns, std::int32_t* rows, double* pixelWidth,
                                         std::uint32_t* flags) {
    try {
        if (columns) {
            if (width_ == 0) Initialize();
            *columns = static_cast<std::int32_t>(width_);
        }
        if (rows) {
            if (height_ == 0) Initialize();
            *rows = static_cast<std::int32_t>(height_);
        }
        // The two base values differ in bit 0x400, which is set when useFleetmap_ is on. Bit 0x2
        // is added for a reversed image.
        if (flags) *flags = (useFleetmap_ ? 0xC90u : 0x890u) | (reverseImage_ ? 0x2u : 0u);
        if (pixelWidth) {
            // The spacing is asked for once and then kept. It is a tenth of the horizontal number
            // from the component, so 260 gives 26.
            if (pixelSpacing_ == 0) {
                Initialize();
                if (ccd_) {
                    int horizontal = 0, vertical = 0;
                    ccd_->GetPixelSpacing(&horizontal, &vertical);
                    pixelSpacing_ = horizontal * 0.1;
                    TraceF(" ccd->GetPixelSpacing=%g", static_cast<double>(horizontal));
                }
            }
            *pixelWidth = pixelSpacing_;
        }
        // A chip size that could not be learned (the detector did not initialise) is no answer.
        if ((columns && *columns <= 0) || (rows && *rows <= 0)) return kFail;
    } catch (...) {
        ShowBox("GetInfo", "OKVDetector error", ui::MB_ICONERROR);
        return kFail;
    }
    return kOk;
}

// Answers for axis 0 alone, and only if the polynomial is switched on; otherwise kFail. The Word
// arguments carry addresses, hence the casts, and a zero skips that output. The axis pointer
// refers to axis_, so a later call may change or move the values behind it.
HResult OrvellaDetector::GetUnits(Word which, Word first, Word last, Word axis, Word count, Word axisName,
                                  Word unitName) {
    if (polynomial_ != 1 || which != 0) return kFail;
    std::int32_t n = 0;
    GetDetectorInfo(&n, nullptr, nullptr, nullptr);
    // The lower limit of 2 gives the axis a first and a last point even if the chip size could not
    // be learned.
    n = std::clamp(n, 2, kMaxChipSide);
    axis_.resize(static_cast<std::size_t>(n));
    const float c0 = dispPoly_[0], c1 = dispPoly_[1], c2 = dispPoly_[2], c3 = dispPoly_[3];
    for (std::int32_t i = 0; i < n; ++i) {
        const float x = static_cast<float>(i);
        // Evaluates c0 + c1*x + c2*x^2 + c3*x^3 from the inside out, with x counted from 0. With
        // c0 = 500, c1 = 0.1 and the other two at 0, pixel 100 lies at 510 nm.
        axis_[static_cast<std::size_t>(i)] = ((c3 * x + c2) * x + c1) * x + c0;
    }
    if (axis) *reinterpret_cast<const float**>(axis) = axis_.data();
    if (count) *reinterpret_cast<std::int32_t*>(count) = n;
    if (axisName) *reinterpret_cast<const char**>(axisName) = "Spectr";
    if (unitName) *reinterpret_cast<const char**>(unitName) = "nm";
    if (first) *reinterpret_cast<float*>(first) = axis_.front();
    if (last) *reinterpret_cast<float*>(last) = axis_.back();
    return kOk;
}

} // namespace qor::orvella
