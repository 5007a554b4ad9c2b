// Helpers that every painter family shares: the area's per-data styles and the 3-D box.
#include "painters.h"

namespace qor::painters {

// Looks the data object up by pointer identity; the result is the index GetDataStyles takes in
// DataStyle. Null arguments, a failed or null list and an unlisted object all give -1.
int DataIndex(IQorObject* area, IQorObject* data) {
    IQorObject** list = nullptr;
    std::int32_t count = 0;
    if (!area || !data || Failed(AreaOf(area)->GetDataList(&list, &count)) || !list) return -1;
    for (std::int32_t i = 0; i < count; ++i)
        if (list[i] == data) return i;
    return -1;
}

// On false neither output is written, so a caller presets the pen with its fallback. A missing
// record also leaves the pen alone, yet the result is true.
bool DataStyle(IQorObject* area, IQorObject* data, LOGPEN* pen, std::uint32_t** option) {
    const int i = DataIndex(area, data);
    if (i < 0) return false;
    std::uint32_t* opt = nullptr;
    Record16* rec = nullptr;
    if (Failed(AreaOf(area)->GetDataStyles(&opt, &rec, i, 0, 0, 0))) return false;
    if (pen && rec) *pen = PenOf(*rec);
    if (option) *option = opt;
    return true;
}

int ViewDimension(IQorObject* area) {
    std::int32_t viewD = 0;
    if (area)
        AreaOf(area)->GetAreaState(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   &viewD);
    return viewD;
}

bool MouseButtonWaiting() {
    std::int32_t waiting = 0;
    return Succeeded(sdk::Kernel()->GetStatus(STATUS_MOUSE_BUTTON, &waiting, nullptr, nullptr)) && waiting;
}

// Bits 0, 1 and 2 of k pick the high end of x, y and z: k = 5 is x high, y low, z high. Corners
// whose numbers differ in one bit share an edge.
POINT BoxCorner(const CAreaDrawContext& cx, int k) {
    const double x = (k & 1) ? cx.viewHi[0] : cx.viewLo[0];
    const double y = (k & 2) ? cx.viewHi[1] : cx.viewLo[1];
    const double z = (k & 4) ? cx.viewHi[2] : cx.viewLo[2];
    int px = 0, py = 0;
    cx.ProjectPoint(x, y, z, &px, &py, nullptr);
    return POINT{px, py};
}

// The sign of the cross product of two projected box edges tells their turning direction.
bool BoxMirrored(const CAreaDrawContext& cx) {
    const double* b = cx.box;
    const double ax = b[3] - b[0], ay = b[4] - b[1], bx = b[6] - b[0], by = b[7] - b[1];
    return ax * by - ay * bx < 0;
}

} // namespace qor::painters
