// "Supporter.Video" (the video of a well handed to the run), the tracker of "Data.MW" and the
// navigator area.
#include "objects.h"
#include "plate_view.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/os/text.h"
#include "qor/sdk/objects.h"
#include "qor/ui/window.h"

namespace qor::multiwell {

namespace {

// The revision last seen of the map that colours the plate views (shared by every tracker).
std::uint32_t g_lastRevision = 0;

} // namespace

// ---- Supporter.Video ----
HResult VideoSupporter::Slot8(Word, Word f, Word, Word c) {
    // Slot11 reads this word as bit fields: bit 1 asks for an image, bit 0 keeps the video running
    // after it, and bits 4 to 15 count the updates to let pass first.
    flags = static_cast<std::uint32_t>(f);
    // Arrives as a plain word and is called later from Slot11, so the recorder must still exist
    // when the image comes in.
    client = reinterpret_cast<RecorderMultiWell*>(c);
    return kOk;
}

HResult VideoSupporter::Slot10(Word, Word d) {
    auto* data = reinterpret_cast<IQorObject*>(d);
    IQorObject* area = nullptr;
    // The area is optional. Without it the data is not shown, but its id is still recorded for
    // Slot16.
    if (Succeeded(K()->LookupObject("Area", "Video.MW", nullptr, &area, nullptr, nullptr)) && area)
        static_cast<IQorArea*>(area)->AddData(data, "Video");
    videoDataId = sdk::ObjectId(data);
    return kOk;
}

HResult VideoSupporter::Slot11(Word, Word d) {
    auto* data = reinterpret_cast<IQorObject*>(d);
    K()->UpdateObject(data, 0, nullptr);
    // Once an image is stored bit 1 is off, so later updates end here until Slot8 sets new flags.
    if (!(flags & 2)) return kOk;
    // Subtracting 16 takes one off the count and leaves the low bits alone. Flags 0x32 go to 0x22,
    // 0x12 and 0x02 over three calls, and the fourth call stores the image.
    if (flags & 0xFFF0u) {
        flags -= 16;
        return kOk;
    }
    videoDataId = sdk::ObjectId(data);
    if (client) client->StoreVideoImage(data);
    // Trades the request in bit 1 for the mark in bit 2, so 0x03 becomes 0x05. This happens even
    // when there is no client to store the image.
    flags = (flags & ~2u) | 4u;
    if (flags & 1) return kOk;
    IQorObject* process = nullptr;
    if (Succeeded(K()->FindObject("Process.Video", nullptr, &process, nullptr, nullptr)) && process)
        Unheeded(K(), K()->ControlProcess(process, 0),
                 "the video ended once its image is stored, told by the kernel");
    return kOk;
}

HResult VideoSupporter::Slot14(Word state, Word progress, Word limit, Word) {
    if (state) *reinterpret_cast<std::uint32_t*>(state) = 0;
    // Progress is a fixed 100 of 100 and does not follow the count in Slot11. Each output may be
    // null.
    if (progress) *reinterpret_cast<std::int32_t*>(progress) = 100;
    if (limit) *reinterpret_cast<std::int32_t*>(limit) = 100;
    return kOk;
}

HResult VideoSupporter::Slot16(Word id) {
    if (id) *reinterpret_cast<std::int32_t*>(id) = videoDataId;
    return kOk;
}

// ---- DataMWTracker ----
HResult DataMWTracker::ShowData(IQorObject* data, bool asSpectralImage) {
    IHostKernel* k = K();
    // The object's name steers where it is shown: AreaNavigator accepts data only under
    // "Navigator". The name is therefore changed before each ShowObject call.
    k->SetObjectInfo(data, nullptr, "Navigator", nullptr, nullptr, nullptr, nullptr);
    k->ShowObject(data);
    if (asSpectralImage) {
        k->SetObjectInfo(data, nullptr, "SpIm", nullptr, nullptr, nullptr, nullptr);
        k->ShowObject(data);
    }
    // The final name has to be "Data.MW" again, because Refresh finds the matrix by it.
    k->SetObjectInfo(data, nullptr, "Data.MW", nullptr, nullptr, nullptr, nullptr);
    shownId_ = sdk::ObjectId(data);
    return kOk;
}

HResult DataMWTracker::Refresh() {
    IHostKernel* k = K();
    if (first_) {
        // Cleared before the calls, so each tracker adds its registrations once.
        first_ = false;
        // The colours hold red in the lowest byte: 255 is 0xFF, 65280 is 0xFF00 for green and
        // 16711680 is 0xFF0000 for blue.
        k->AddRegistration("Area.Data.MW", "Painter.SpImRed.Red(Color=255,Mode=3,ParamName=RedLimits)", 0,
                           103, nullptr);
        k->AddRegistration("Area.Data.MW",
                           "Painter.SpImGreen.Green(Color=65280,Mode=3,ParamName=GreenLimits)", 0, 102,
                           nullptr);
        k->AddRegistration("Area.Data.MW",
                           "Painter.SpImBlue.Blue(Color=16711680,Mode=3,ParamName=BlueLimits)", 0, 101,
                           nullptr);
    }
    // Tries the active object without a prefix, then the one under "Map". The first with two
    // dimensions wins; if neither qualifies, the earlier mapId_ stays in use.
    for (const char* prefix : {static_cast<const char*>(nullptr), "Map"}) {
        IQorObject* active = nullptr;
        if (Failed(k->GetActiveObject(&active, nullptr, prefix)) || !active) continue;
        std::int32_t dims = 0;
        if (Failed(
                static_cast<IQorDataMatrix*>(active)->GetDimensions(&dims, nullptr, nullptr, 0, nullptr)) ||
            dims != 2)
            continue;
        const std::int32_t id = sdk::ObjectId(active);
        if (id != mapId_) {
            mapId_ = id;
            RedrawPlateViews(id);
        }
        break;
    }
    // Catches a map whose content changed while its id stayed the same. It is looked up again by
    // id on each call, so a map that has gone is simply passed over.
    if (mapId_ != 0) {
        IQorObject* map = nullptr;
        std::int32_t id = mapId_;
        InfoBlock* info = nullptr;
        if (Succeeded(k->LookupObject(nullptr, nullptr, &id, &map, nullptr, nullptr)) && map &&
            Succeeded(map->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr)) && info &&
            static_cast<std::uint32_t>(info->words[0]) != g_lastRevision) {
            // The revision is shared, so the first tracker to notice a change redraws the views
            // and the others then find the values equal.
            g_lastRevision = static_cast<std::uint32_t>(info->words[0]);
            RedrawPlateViews(mapId_);
        }
    }
    IQorObject* data = nullptr;
    const HResult r = k->LookupObject("DataMatrix", "Data.MW", nullptr, &data, nullptr, nullptr);
    // A lookup that succeeds without an object must not pass as success, so it becomes kFail; a
    // real error code is handed on.
    if (Failed(r) || !data) return Failed(r) ? r : kFail;
    // Without this test each refresh would show the same data again.
    if (sdk::ObjectId(data) == shownId_) return kOk;
    const char* path = nullptr;
    k->GetObjectInfo(data, nullptr, nullptr, nullptr, nullptr, nullptr, &path, nullptr);
    // Data without a path is also shown under "SpIm"; data that has one goes to the navigator
    // alone.
    return ShowData(data, !path || !*path);
}

// ---- Area.Navigator ----
AreaNavigator::~AreaNavigator() {
    delete static_cast<PlateView*>(view_);
}

HResult AreaNavigator::Properties(WindowHandle parent, std::int32_t, void** out) {
    // An area makes one view at most. A further call reports success and leaves *out untouched.
    if (!parent || view_) return kOk;
    QWidget* p = ui::toWidget(parent);
    if (!p) return kOk;
    auto* view = new PlateView(p);
    view->show();
    view_ = view;
    if (out) *out = ui::toHandle(view);
    return kOk;
}

HResult AreaNavigator::GetAreaState(void* s1, void*, void*, void*, void*, void*, void*, void*, void* s9) {
    if (s1) *static_cast<void**>(s1) = state_;
    if (s9) *static_cast<std::int32_t*>(s9) = 0;
    return kOk;
}

HResult AreaNavigator::AddData(IQorObject* data, const char*) {
    data_.push_back(data);
    K()->RegisterParam(this, "Data", &data_, PARAM_OBJECT_LIST | PARAM_ARRAY, 1);
    return kOk;
}

HResult AreaNavigator::AcceptData(IQorObject*, const char* name) {
    return name && os::IEquals(name, "Navigator") ? kOk : kFail;
}

HResult AreaNavigator::GetActiveData(IQorObject** data) {
    // The data added first counts as the active one. A null output is allowed, which turns the
    // call into a test for content.
    if (data_.empty()) return kFail;
    if (data) *data = data_.front();
    return kOk;
}

HResult AreaNavigator::GetDataList(IQorObject*** list, std::int32_t* count) {
    // The list points into the vector's own storage, so a later AddData may move it; the caller
    // must not free it or hold on to it.
    if (list) *list = data_.data();
    if (count) *count = static_cast<std::int32_t>(data_.size());
    return kOk;
}

} // namespace qor::multiwell
