// "Source.Sensor": extra images of a map, one per selected extra-data source.

#include <algorithm>

#include "objects.h"

namespace qor::acq {

namespace {

// "name.title.value title": a missing field repeats the whole value.
void SplitExtra(const std::string& value, std::string* name, std::string* title, std::string* valueTitle) {
    std::string fields[3];
    int n = 0;
    std::size_t start = 0;
    // Cuts at the dots up to three times: "Temp.T.Kelvin" gives "Temp", "T" and "Kelvin", and
    // whatever follows a third dot is dropped.
    while (n < 3) {
        const std::size_t dot = value.find('.', start);
        fields[n++] = value.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    // With "Temp.T" the loop ends at n = 2, so only the value title becomes "Temp.T".
    for (int i = n; i < 3; ++i)
        fields[i] = value;
    *name = fields[0], *title = fields[1], *valueTitle = fields[2];
}

} // namespace

HResult SensorSource::Init() {
    K()->RegisterParam(this, "Mode", &mode, PARAM_UINT32, 1);
    K()->RegisterParam(this, "Sizes", sizes, PARAM_UINT32, 4);
    K()->RegisterParam(this, "Lmits", limits, PARAM_FLOAT, 6);
    K()->RegisterParam(this, "Expo", expo, PARAM_DOUBLE, 2);
    return kOk;
}

// Rebuilds the list of sources whose bit is set in mode. Bits are counted over the sources that
// can be read at this moment, not over the registrations: if the second of three cannot be read,
// the third is chosen by mask << 1.
void SensorSource::Select(std::uint32_t mask) {
    selected_.clear();
    const char* value = nullptr;
    std::int32_t available = 0;
    for (std::int32_t i = 0;
         Succeeded(K()->GetRegistration("ExtraData", &value, i, nullptr, nullptr, nullptr, nullptr, nullptr));
         ++i) {
        if (!value || !*value) continue;
        Selected s;
        SplitExtra(value, &s.name, &s.title, &s.valueTitle);
        double position = 0;
        const char* unit = nullptr;
        if (Failed(K()->GetMotorPosition(s.name.c_str(), &position, &unit, nullptr, MOVE_KIND_VALUE, nullptr,
                                         nullptr, nullptr, nullptr, 0, nullptr)))
            continue;
        const std::int32_t k = available++;
        // The range test has to come first, because shifting a 32-bit value by 32 or more is
        // undefined.
        if (k >= 32 || !(mode & (mask << k))) continue;
        s.unit = unit ? unit : "";
        selected_.push_back(std::move(s));
    }
}

HResult SensorSource::Start(IQorObject*, std::uint32_t, std::int32_t*, void*, std::int32_t, double*,
                            std::int32_t*, std::int32_t, IQorObject*, void*, IQorObject*, std::int32_t) {
    // Map recording uses bits 0 to 4.
    const std::uint32_t saved = mode;
    // mode is a registered parameter, so it is narrowed only for the selection and then put back.
    mode &= 0x1f;
    Select(1);
    mode = saved;
    // Without ids the first StorePoint asks for new images, and mapId_ 0 lets the run take
    // whichever map comes first.
    imageIds_.clear();
    slices_.clear();
    mapId_ = 0;
    return kOk;
}

HResult SensorSource::StorePoint(IQorObject* mapData, std::int64_t point, bool refresh) {
    if (selected_.empty() || !mapData) return kOk;
    std::int32_t d = 0;
    if (Failed(Data(mapData)->GetDimensions(&d, nullptr, nullptr, 0, nullptr)) || d < 2) return kFail;
    const std::int32_t id = ObjectId(mapData);
    if (mapId_ != 0 && mapId_ != id) return kFail; // one map per run
    mapId_ = id;
    // The images keep the map's dimensions, without the spectral one.
    std::vector<std::int32_t> kept(static_cast<std::size_t>(d - 1));
    // For d = 3 this keeps dimensions 0 and 1; the last one is left out, hence the need for at
    // least two above.
    for (std::int32_t i = 0; i < d - 1; ++i)
        kept[static_cast<std::size_t>(i)] = i;
    for (std::size_t i = 0; i < selected_.size(); ++i) {
        const Selected& s = selected_[i];
        if (imageIds_.size() <= i) imageIds_.push_back(0), slices_.push_back(-1);
        // Taken before ExtractData, which is handed the address of the id and may fill it in.
        const bool isNew = imageIds_[i] == 0;
        IQorObject* image = nullptr;
        std::int32_t created = 0;
        HResult r = K()->ExtractData(mapData, &image, 0, kept.data(), d - 1, &slices_[i], &imageIds_[i],
                                     "Extra", s.title.c_str(), 14, nullptr, &created);
        if (Failed(r)) return r;
        if (!image) image = LookupById(imageIds_[i]);
        if (!image) return kFail;
        double value = 0;
        // The source is read again at each point; if that fails, only this source's value is
        // missing and the next source still gets its turn.
        if (Failed(K()->GetMotorPosition(s.name.c_str(), &value, nullptr, nullptr, MOVE_KIND_VALUE, nullptr,
                                         nullptr, nullptr, nullptr, 0, nullptr)))
            continue;
        if (Failed(Data(image)->SetValue(point, &value, ELEM_DOUBLE))) continue;
        Data(image)->SetAxis(d - 1, nullptr, 0, s.valueTitle.c_str(), nullptr, s.unit.c_str(), 0,
                             ELEM_DOUBLE);
        if (isNew || created)
            K()->ShowObject(image);
        else if (refresh)
            K()->UpdateObject(image, 0, nullptr);
    }
    return kOk;
}

HResult SensorSource::Stop(Word, IQorObject*) {
    // Works from ids rather than kept pointers, so an image that can no longer be looked up is
    // passed over.
    for (std::int32_t id : imageIds_) {
        if (id == 0) continue;
        if (IQorObject* image = LookupById(id)) {
            Data(image)->Finish();
            K()->UpdateObject(image, 0, nullptr);
        }
    }
    return kOk;
}

} // namespace qor::acq
