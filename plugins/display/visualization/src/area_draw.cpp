// The area's drawing and scales: ranges fitted to the data, per-data relative scales, frames of
// multi-dimensional data, the single, overlay, tile, projection, trace and stack layouts, the
// 3-D box outline, and the scroll bars.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "area.h"
#include "qor/display/data_access.h"

namespace qor::display {

namespace {

// Turns the area's data objects and painters into output on a drawing context, and keeps the view
// bounds that drawing, pointer handling and scroll bars share. Draw settles the frame count and
// the ranges, chooses one tile or a grid, and hands the tiles to DrawTile, which runs the painters
// in three passes. UpdateRanges leaves a copy of the view in savedLo_ and savedHi_; EnterDataScale
// and LeaveDataScale convert between that copy and one object's own scale, so UpdateRanges has to
// run before them. Scrolling changes the same view, or the frame number, and then asks for an
// Update.
int AreaDrawDimsOf(IQorObject* o, std::vector<std::int32_t>& sizes) {
    return Dims(o, sizes) ? int(sizes.size()) : 0;
}

} // namespace

// Gives the bounds in the order the data has them, so first may be greater than second; callers
// that need lower and upper swap them. An object without readable dimensions or axis range yields
// 0..1.
std::pair<float, float> DisplayArea::DataRange(IQorObject* data, int axis) {
    std::vector<std::int32_t> s;
    const int n = AreaDrawDimsOf(data, s);
    if (n == 0) return {0.f, 1.f};
    // Index n, one past the dimensions, is the default. With twoD_ set and sizes {8, 64, 128},
    // axes 0, 1 and 2 read indexes 2, 1 and 3; without twoD_, axis 1 reads index 3 too.
    int da = n;
    if (axis == 0)
        da = n - 1;
    else if (axis == 1)
        da = twoD_ ? n - 2 : n;
    double lo = 0, hi = 1;
    // With twoD_ set and a single dimension, axis 1 would ask for index -1, hence the test for a
    // negative index.
    if (da < 0 || !AxisRange(data, da, lo, hi)) return {0.f, 1.f};
    float flo = float(lo), fhi = float(hi);
    // A range of zero width would later be a divisor in the relative scales, so a constant 5
    // becomes 5..6.
    if (flo == fhi) fhi = flo + 1;
    // Widens by half a sample step at both ends, so that the outer samples get their full cell: 5
    // samples over 0..4 give a step of 1 and a range of -0.5..4.5. The direction of a descending
    // axis is kept.
    if (twoD_ && axis < 2 && da < n && s[std::size_t(da)] > 1) {
        const float d = std::fabs(fhi - flo) / float(s[std::size_t(da)] - 1) * 0.5f;
        if (flo <= fhi)
            flo -= d, fhi += d;
        else
            flo += d, fhi -= d;
    }
    // Doubles the value range towards its upper end, so 0..10 becomes 0..20. That leaves half the
    // plot height for the stack offsets, which run from 0 to half the height.
    if (axis == 1 && Mode() == DISPLAY_STACK && data_.size() >= 2) {
        const float w = std::fabs(fhi - flo);
        if (fhi >= flo)
            fhi += w;
        else
            flo += w;
    }
    return {flo, fhi};
}

// Refits the shared view to the data, then lets the painters widen it and ask for margins. The dc
// may be null, as in the call from UpdateScrollBars, and is passed on to Reserved18 as it is.
void DisplayArea::UpdateRanges(ui::DC* dc) {
    ClampIndexes();
    if (viewD_ == 0)
        scaleMode_[2] |= SCALE_ONE_D;
    else
        scaleMode_[2] &= ~SCALE_ONE_D;
    for (int i = 0; i < 3; ++i)
        dc_.axisFlags[i] = (scaleMode_[i] & SCALE_LOG) ? 1 : 0;
    if (data_.empty()) return;
    // minz_ and maxz_ are indexed by data position below, so the lists have to be as long as data_
    // before the axis loop.
    GrowLists();
    const std::uint32_t mode = Mode();
    std::vector<bool> queryOk(data_.size());
    for (std::size_t j = 0; j < data_.size(); ++j) {
        std::vector<std::int32_t> s;
        queryOk[j] = AreaDrawDimsOf(data_[j], s) > 0;
    }
    for (int i = 0; i < 3; ++i) {
        // The layouts that show several objects, and relative scales, need an extent over all the
        // data; otherwise the current object alone sets it.
        const bool all = mode == DISPLAY_OVERLAY || mode == DISPLAY_TILE || mode == DISPLAY_STACK ||
                         (scaleMode_[i] & SCALE_REL);
        std::vector<std::size_t> members; // objects that meet the mode condition
        for (std::size_t j = 0; j < data_.size(); ++j)
            if (all || j == index_) members.push_back(j);
        std::vector<std::pair<float, float>> range(data_.size(), {0.f, 1.f});
        bool any = false;
        for (std::size_t j : members) {
            if (!queryOk[j]) continue;
            range[j] = DataRange(data_[j], i);
            // The extent is kept ascending whatever the direction of the data, while range[j]
            // keeps the original order for the comparison with minz_ and maxz_.
            float lo = range[j].first, hi = range[j].second;
            if (lo > hi) std::swap(lo, hi);
            if (!any)
                dc_.extentLo[i] = lo, dc_.extentHi[i] = hi;
            else
                dc_.extentLo[i] = std::min<double>(dc_.extentLo[i], lo),
                dc_.extentHi[i] = std::max<double>(dc_.extentHi[i], hi);
            any = true;
        }
        // GetDataScale fails until this has been set once, that is, until the third axis had an
        // object to take a range from.
        if (any && i == 2) zSeen_ = true;
        double& vlo = dc_.viewLo[i];
        double& vhi = dc_.viewHi[i];
        // The extent above is refreshed even when frozen, but the view stays. A view of 0..0
        // counts as not set yet and is fitted regardless.
        const bool frozen = (scaleMode_[i] & SCALE_FREEZE) || (funcMode_ & FUNCMODE_TOOL_ACTIVE);
        if (frozen && !(vlo == 0 && vhi == 0)) continue;
        // The direction is noted before a rescale clears the view, so it survives the refit. An
        // unset value axis of a 1-D view starts out descending, with the high value in viewLo.
        const bool descending = vlo > vhi || (i == 1 && viewD_ == 0 && vlo == vhi);
        // A rescale request is used up here: the flag is cleared and the view goes back to the
        // unset state, which forces a full fit below. A frozen axis with a set view has already
        // been skipped and keeps its request.
        if (scaleMode_[i] & SCALE_RESCALE) {
            scaleMode_[i] &= ~SCALE_RESCALE;
            funcMode_ &= ~FUNCMODE_TOOL_ACTIVE;
            vlo = vhi = 0;
        }
        if (!((scaleMode_[i] & SCALE_AUTO) || (vlo == 0 && vhi == 0))) continue;
        if (vlo > vhi) std::swap(vlo, vhi);
        bool lowerMoved = false, upperMoved = false;
        // A bound is refitted when the data's bound differs from the one remembered at the last
        // fit, so a zoom lasts while the data range does. With a view of 2..5 on data 0..10, a new
        // minimum of -1 gives -1..5: the lower bound follows and the upper one stays.
        for (std::size_t j : members) {
            if (!queryOk[j]) continue;
            float lo = range[j].first, hi = range[j].second;
            if (lo != minz_[i][j]) lowerMoved = true;
            if (hi != maxz_[i][j]) upperMoved = true;
            if (vlo == vhi) lowerMoved = upperMoved = true;
            if (lo > hi) std::swap(lo, hi);
            if (lowerMoved) vlo = lo;
            if (upperMoved) vhi = hi;
        }
        // The loop above leaves a moved bound at the value of the last object it read; this one
        // extends it to the smallest or largest of the members and remembers the ranges for the
        // next comparison.
        for (std::size_t j : members) {
            float lo = range[j].first, hi = range[j].second;
            minz_[i][j] = lo, maxz_[i][j] = hi;
            if (lo > hi) std::swap(lo, hi);
            if (lowerMoved && lo < vlo) vlo = lo;
            if (upperMoved && hi > vhi) vhi = hi;
        }
        if (descending) std::swap(vlo, vhi);
    }
    // The first call fixes the direction of an axis, 1 for ascending and 2 for descending or equal
    // bounds. Later calls swap the bounds back if they have come out the other way round.
    for (int i = 0; i < 5; ++i) {
        double& lo = dc_.viewLo[i];
        double& hi = dc_.viewHi[i];
        if (dc_.scaleDir[i] == 0)
            dc_.scaleDir[i] = hi <= lo ? 2 : 1;
        else if (dc_.scaleDir[i] == 1 && lo > hi)
            std::swap(lo, hi);
        else if (dc_.scaleDir[i] == 2 && lo < hi)
            std::swap(lo, hi);
    }
    // Gives x the same units per pixel as y by moving one x bound. For a plot of 400 by 200 pixels
    // and a y span of 10, a pixel is 0.05 units and x spans 20.
    if (funcMode_ & FUNCMODE_KEEP_RATIO) {
        int w = dc_.plotUnscaled.right - dc_.plotUnscaled.left,
            h = dc_.plotUnscaled.bottom - dc_.plotUnscaled.top;
        // Before a plot rectangle exists, the size used last time stands in for it, then the size
        // of the last paint. If neither is known the ratio is left alone.
        if (w == 0) w = int(oldSizes_[0]), h = int(oldSizes_[1]);
        if (w == 0) w = lastPaintSize_[0], h = lastPaintSize_[1];
        if (w != 0 && h != 0) {
            oldSizes_[0] = std::uint32_t(w), oldSizes_[1] = std::uint32_t(h);
            const double d = w * std::fabs((dc_.viewLo[1] - dc_.viewHi[1]) / h);
            if (dc_.viewHi[0] > dc_.viewLo[0])
                dc_.viewHi[0] = dc_.viewLo[0] + d;
            else
                dc_.viewLo[0] = dc_.viewHi[0] + d;
        }
    }
    std::int32_t m[4];
    std::fill(m, m + 4, viewD_ == 0 ? 40 : 0);
    // The painter gets the view both through dc_ and as the saved arrays. Afterwards the view
    // becomes the span covering both, so a painter that changes just one of them can widen it but
    // not narrow it: a saved 10..0 and a changed 12..3 give 12..0.
    for (std::size_t p = 0; p < children_.size(); ++p) {
        std::copy(dc_.viewLo, dc_.viewLo + 5, savedLo_);
        std::copy(dc_.viewHi, dc_.viewHi + 5, savedHi_);
        std::int32_t req[4] = {};
        Painter(p)->Reserved18(funcMode_, dc, data_[index_], &dc_, savedLo_, savedHi_, req);
        for (int i = 0; i < 3; ++i) {
            double& lo = dc_.viewLo[i];
            double& hi = dc_.viewHi[i];
            const double a = std::min(savedLo_[i], savedHi_[i]), b = std::max(savedLo_[i], savedHi_[i]);
            if (lo > hi)
                lo = std::max(lo, b), hi = std::min(hi, a);
            else
                lo = std::min(lo, a), hi = std::max(hi, b);
        }
        // The margins are the largest that any painter asked for, not their sum.
        for (int i = 0; i < 4; ++i)
            m[i] = std::max(m[i], req[i]);
    }
    for (int i = 0; i < 4; ++i)
        dc_.ToDevicePixels(m[i], &dc_.margins[i]);
    // From here on the saved arrays hold the area's own view, which the relative scales start from
    // and which DrawTile restores after the painters.
    std::copy(dc_.viewLo, dc_.viewLo + 5, savedLo_);
    std::copy(dc_.viewHi, dc_.viewHi + 5, savedHi_);
}

// Counts the positions that frame_ can take, 1 meaning there is nothing to step through. Depends
// on tilesPerPage_, which Draw sets from the grid of the last projection or tile layout.
void DisplayArea::UpdateFrameCount() {
    frameCount_ = 1;
    if (data_.empty()) return;
    ClampIndexes();
    std::vector<std::int32_t> s;
    const int n = AreaDrawDimsOf(data_[index_], s);
    const int m = n - (twoD_ ? 1 : 0);
    const std::uint32_t mode = Mode();
    if ((mode == DISPLAY_PROJECTION || mode == DISPLAY_TRACE) && m > 1) {
        long long f = 1;
        // Frames are the product of the dimensions in front of those shown in one picture: sizes
        // {5, 4, 64, 64} with twoD_ set give 20. The product is capped at 2^30 so that it fits an
        // int.
        for (int i = 0; i < m - 1; ++i)
            f *= std::max(1, s[std::size_t(i)]);
        const int F = int(std::min<long long>(f, 1 << 30));
        int positions = F;
        if (mode == DISPLAY_PROJECTION) {
            // In a projection a position is the first frame of a page, so 20 frames at 16 tiles
            // per page have 5 positions. Up to 16 frames fit on one page, the same limit Draw
            // uses, and need no stepping.
            positions = F >= tilesPerPage_ ? F - tilesPerPage_ + 1 : 1;
            if (F < 17) {
                firstFrame_ = 0;
                dc_.currentFrame = -1;
                return;
            }
        }
        frame_ = std::clamp(frame_, 0, positions - 1);
        dc_.currentFrame = frame_;
        frameCount_ = positions;
        return;
    }
    dc_.currentFrame = -1;
}

// Replaces the shared view by the matching part of object k's own range on axes with a relative
// scale. With an extent of 0..100 and data of 0..10, a view of 20..50 becomes 2..5. Other axes are
// left as they are.
void DisplayArea::EnterDataScale(std::size_t k) {
    if (k < data_.size())
        for (int i = 0; i < 3; ++i) {
            const double e0 = dc_.extentLo[i], e1 = dc_.extentHi[i];
            if (e0 == e1 || !(scaleMode_[i] & SCALE_REL)) continue;
            auto [fr, fs] = DataRange(data_[k], i);
            double r = fr, s = fs;
            // The value axis of a 1-D view normally runs from high to low, hence the reversed
            // sign. A view of 50..20 in an extent of 0..100 then maps to 5..2 on data 0..10
            // without a swap.
            const double sign = (i == 1 && viewD_ == 0) ? -1 : 1;
            if (sign * (r - s) * (savedLo_[i] - savedHi_[i]) < 0) std::swap(r, s);
            dc_.viewLo[i] = r + (s - r) * (savedLo_[i] - e0) / (e1 - e0);
            dc_.viewHi[i] = r + (s - r) * (savedHi_[i] - e0) / (e1 - e0);
        }
    // Remembers the bounds as handed out, so that LeaveDataScale can tell whether someone changed
    // them meanwhile. This is done for an index outside the list too.
    std::copy(dc_.viewLo, dc_.viewLo + 5, scaleLo_);
    std::copy(dc_.viewHi, dc_.viewHi + 5, scaleHi_);
}

// Undoes EnterDataScale for the same k, with no other Enter in between, since there is a single
// snapshot. On a relative axis, changed bounds are converted back to the shared scale and become
// the new saved view: 3..5 on data 0..10 in an extent of 0..100 becomes 30..50.
void DisplayArea::LeaveDataScale(std::size_t k) {
    if (k < data_.size())
        for (int i = 0; i < 3; ++i) {
            const double e0 = dc_.extentLo[i], e1 = dc_.extentHi[i];
            if (e0 == e1 || !(scaleMode_[i] & SCALE_REL)) continue;
            if (dc_.viewLo[i] == scaleLo_[i] && dc_.viewHi[i] == scaleHi_[i]) continue;
            auto [fr, fs] = DataRange(data_[k], i);
            double r = fr, s = fs;
            const double sign = (i == 1 && viewD_ == 0) ? -1 : 1;
            if (sign * (r - s) * (savedLo_[i] - savedHi_[i]) < 0) std::swap(r, s);
            if (r == s) continue;
            savedLo_[i] = e0 + (dc_.viewLo[i] - r) * (e1 - e0) / (s - r);
            savedHi_[i] = e0 + (dc_.viewHi[i] - r) * (e1 - e0) / (s - r);
            dc_.viewLo[i] = savedLo_[i], dc_.viewHi[i] = savedHi_[i];
        }
    // Bounds that nobody touched go back to the saved view. Lower and upper are compared
    // separately, so on an axis without a relative scale a change to one bound stands while the
    // other is restored.
    for (int i = 0; i < 5; ++i) {
        if (dc_.viewLo[i] == scaleLo_[i]) dc_.viewLo[i] = savedLo_[i];
        if (dc_.viewHi[i] == scaleHi_[i]) dc_.viewHi[i] = savedHi_[i];
    }
}

// On success the object's scale stays in force after the return; SelectDataScale with a nonzero
// leave converts back. The drawing pointer is filled in even when the call fails.
HResult DisplayArea::GetDataScale(IQorObject* data, void* topLeft, void* bottomRight, void** drawing) {
    if (drawing) *drawing = &dc_;
    auto it = std::find(data_.begin(), data_.end(), data);
    if (data_.empty() || !zSeen_ || it == data_.end()) return kFail;
    EnterDataScale(std::size_t(it - data_.begin()));
    dc_.GetScaleInfo(nullptr, nullptr, static_cast<double*>(topLeft), static_cast<double*>(bottomRight),
                     nullptr, nullptr, nullptr);
    return kOk;
}

HResult DisplayArea::SelectDataScale(IQorObject* data, std::int32_t* index, std::int32_t leave) {
    std::size_t k = data_.size();
    // The object or the index may identify the entry. If they point to different entries, the one
    // earlier in the list is taken.
    for (std::size_t i = 0; i < data_.size(); ++i)
        if ((data && data_[i] == data) || (index && *index == std::int32_t(i))) {
            k = i;
            break;
        }
    if (k == data_.size()) return kFail;
    if (leave == 0)
        EnterDataScale(k);
    else
        LeaveDataScale(k);
    if (Mode() == DISPLAY_STACK && data_.size() >= 2) {
        const int h = dc_.plot.bottom - dc_.plot.top - dc_.margins[1];
        // Three objects and a height of 400 give offsets of 0, -100 and -200. The size test above
        // matters here, because a single object would make the divisor zero.
        dc_.stackOffset = int(k) * h / (2 - 2 * int(data_.size()));
    }
    return kOk;
}

// ---- drawing --------------------------------------------------------------------------------

void DisplayArea::Draw(ui::DC& dc, const RECT& rect, int mode) {
    paintFlags_ |= 0x20;
    tileRows_ = tileCols_ = tileCount_ = 1;
    dc_.output = dc_.attribute = &dc;
    dc_.outputFlags = paintFlags_;
    dc_.deviceX = dc.GetDeviceCaps(ui::LOGPIXELSX);
    dc_.deviceY = dc.GetDeviceCaps(ui::LOGPIXELSY);
    if (dc_.deviceX <= 0) dc_.deviceX = 96;
    if (dc_.deviceY <= 0) dc_.deviceY = 96;
    const bool print = paintFlags_ & AREA_PAINT_PRINT;
    const COLORREF plotBrush = COLORREF(brush_[1].v[1]);
    if (rect.right == rect.left || rect.bottom == rect.top) return;
    if (data_.empty()) {
        LOGBRUSH b{};
        b.lbStyle = os::UINT(brush_[1].v[0]), b.lbColor = plotBrush, b.lbHatch = os::DWORD(brush_[1].v[2]);
        dc.FillRect(rect, b);
        RECT r = rect;
        dc.SetBkMode(ui::TRANSPARENT);
        dc.SetTextColor(0);
        dc.DrawText(emptyText_, r, ui::DT_CENTER | ui::DT_VCENTER | ui::DT_SINGLELINE);
        return;
    }
    ClampIndexes();
    IQorObject* activeArea = nullptr;
    sdk::Kernel()->GetActiveArea(&activeArea, nullptr);
    if (activeArea == this) sdk::Kernel()->SetActiveObject(data_[index_], 0); // the document's current object
    UpdateFrameCount();
    if (mode != 2) {
        UpdateRanges(&dc);
        // When printing, the page is filled with the plot brush instead of the window brush, and a
        // plot brush that is not light is not printed at all.
        if (!(print && !IsLight(plotBrush))) {
            const Record12& src = brush_[print ? 1 : 0];
            LOGBRUSH b{};
            b.lbStyle = os::UINT(src.v[0]), b.lbColor = COLORREF(src.v[1]), b.lbHatch = os::DWORD(src.v[2]);
            dc.FillRect(rect, b);
        }
    }
    const std::uint32_t dmode = Mode();
    std::vector<std::int32_t> s;
    const int n = AreaDrawDimsOf(data_[index_], s);
    const int count = int(data_.size());
    // One tile over the whole rectangle will do unless there are several frames to project or at
    // least two objects to tile.
    if ((dmode != DISPLAY_PROJECTION || n - (twoD_ ? 1 : 0) <= 1) && (dmode != DISPLAY_TILE || count < 2)) {
        DrawTile(dc, rect, int(index_), mode);
        return;
    }
    int P = 0, N = 0, current = 0;
    if (dmode == DISPLAY_PROJECTION) {
        long long p = 1;
        const int lead = n - (twoD_ ? 2 : 1);
        // The same product as in UpdateFrameCount. Sizes {20, 128, 128} with twoD_ set give P = 20
        // frames, of which at most 16 go into the grid.
        for (int i = 0; i < lead; ++i)
            p *= std::max(1, s[std::size_t(i)]);
        P = int(std::min<long long>(p, 1 << 30));
        N = std::min(P, 16);
        current = frame_;
    } else {
        P = N = count;
        current = int(index_);
    }
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    const TileGrid grid = ComputeTileGrid(N, width, height);
    tilesPerPage_ = grid.rows * grid.columns;
    if (dmode == DISPLAY_PROJECTION) {
        // Keeps the last page full: with 20 frames and 16 tiles, a first frame of 10 is pulled
        // back to 4. When all the frames fit, the page starts at 0.
        if (firstFrame_ + tilesPerPage_ > P) firstFrame_ = P - tilesPerPage_;
        if (tilesPerPage_ >= P) firstFrame_ = 0;
        firstFrame_ = std::max(0, firstFrame_);
    } else {
        firstFrame_ = 0;
    }
    const int cells = grid.rows * grid.columns;
    // The first round draws the other tiles and the second the current one. DrawTile overwrites
    // the tile and plot rectangles in dc_, so when the current item is on the page they are left
    // describing its tile.
    for (int round = 0; round < 2; ++round)
        for (int t = 0; t < cells; ++t) {
            const int item = t + firstFrame_;
            // The grid can have more cells than there are items; the cells left over stay empty.
            if (item >= P) continue;
            if ((item == current) != (round == 1)) continue;
            const RECT tile = TileRect(rect, grid, t);
            paintFlags_ |= 0x20;
            if (dmode == DISPLAY_PROJECTION) {
                dc_.currentFrame = item;
                const bool hasDown = lastDown_.x >= tile.left && lastDown_.x < tile.right &&
                                     lastDown_.y >= tile.top && lastDown_.y < tile.bottom;
                // Bit 0x20 stays set for the current frame and for the tile that holds the last
                // press, and painters see it in their call flags. It is set again for each tile
                // and after the loop.
                if (!hasDown && item != current) paintFlags_ &= ~0x20u;
            }
            DrawTile(dc, tile, dmode == DISPLAY_PROJECTION ? int(index_) : item, mode);
        }
    paintFlags_ |= 0x20;
    tileRows_ = grid.rows, tileCols_ = grid.columns, tileCount_ = N;
    // The loop leaves currentFrame at the item it drew last, which need not be frame_ when that
    // lies off the page.
    if (dmode == DISPLAY_PROJECTION) dc_.currentFrame = frame_;
}

// Draws one tile in three passes: Render into the off-screen picture, which is then copied to the
// output, Draw on top of it, and last Reserved11. The shared view is put back at the end, so
// changes painters made to it do not last.
void DisplayArea::DrawTile(ui::DC& dc, const RECT& tile, int dataIndex, int mode) {
    dc_.tile = tile;
    const int dx = dc_.deviceX, dy = dc_.deviceY;
    RECT r = tile;
    if (viewD_ == 2) {
        r.right -= dx * dc_.offset[1] / 1000;
    } else {
        // Offsets are in thousandths of an inch: 500 at 96 pixels per inch is 48 pixels. The width
        // is cut to a multiple of 4, from 403 to 400 for example. Rectangles that run right to
        // left or bottom to top are inset with the signs reversed.
        if (r.left < r.right) {
            r.left += dx * dc_.offset[0] / 1000;
            r.right -= dx * dc_.offset[1] / 1000;
            r.right -= (r.right - r.left) % 4;
        } else {
            r.left -= dx * dc_.offset[0] / 1000;
            r.right += dx * dc_.offset[1] / 1000;
        }
        if (r.top < r.bottom)
            r.top += dy * dc_.offset[2] / 1000, r.bottom -= dy * dc_.offset[3] / 1000;
        else
            r.top -= dy * dc_.offset[2] / 1000, r.bottom += dy * dc_.offset[3] / 1000;
    }
    if (paintFlags_ & AREA_PAINT_INSET) r.right -= 1, r.top += 1;
    dc_.plot = dc_.plotUnscaled = r;
    RECT render = r;
    double s = 1.0;
    // The picture is rendered at screen resolution when printing. With a 600 dpi device and a 96
    // dpi screen, s is 6.25 and a plot 2500 wide needs a picture of 400 pixels. The horizontal
    // ratio serves both directions.
    if (paintFlags_ & AREA_PAINT_PRINT) {
        dc_.InitScreenResolution();
        s = double(dc_.deviceX) / dc_.screenX;
        if (s != 0)
            render = RECT{0, 0, os::LONG((r.right - r.left) / s), os::LONG((r.bottom - r.top) / s)};
        else
            s = 1.0;
    }
    cornerPainter_ = -1;
    const bool overlayModes = OverlayMode();
    const bool stack = Mode() == DISPLAY_STACK && data_.size() >= 2;
    const int n = int(children_.size());
    const int active = n ? int(active_) : -1;
    const std::uint32_t dimFlag = viewD_ == 0 ? 4 : viewD_ == 1 ? 8 : 16;
    bool prepared = false;
    for (int pass = 0; pass < 3; ++pass) {
        for (int pos = 0; pos < n; ++pos) {
            // Visits the painters in list order but moves the active one to the end, so that it
            // draws over the others within a pass: four painters with number 1 active run as 0, 2,
            // 3, 1.
            const int v = (active < 0 || pos < active) ? pos : (pos + 1 < n ? pos + 1 : active);
            if (mode == 1 && v == active) continue;
            if (mode == 2 && v != active) continue;
            IQorPainter* p = Painter(std::size_t(v));
            for (int k = 0; k < int(data_.size()); ++k) {
                if (!overlayModes && k != dataIndex) continue;
                IQorObject* data = data_[std::size_t(k)];
                std::vector<std::int32_t> sizes;
                AreaDrawDimsOf(data, sizes);
                dc_.currentPainter = v;
                std::uint32_t pf = 0;
                p->GetPaintInfo(&pf, std::int32_t(sizes.size()), data, this);
                if (pf & PAINT_CORNER_BUTTON) ShowCornerButton(v);
                if (!((pf & PAINT_RENDER) || pass > 0)) continue;
                // In the overlay layouts a painter without PAINT_EACH_DATA still runs once per
                // pass, for this tile's own object.
                if (!((pf & PAINT_EACH_DATA) || k == dataIndex)) continue;
                if ((pf & PAINT_TOOL) && v != active) continue;
                // The picture is set up when the first painter needs it. If that fails the painter
                // is skipped, prepared stays false and DrawPlotBackground fills the plot instead.
                if (pass == 0 && !prepared) {
                    if (!PreparePicture(picture_, render, flagColor_)) continue;
                    if (viewD_ == 2) {
                        // A COLORREF holds red in its lowest byte, while the picture stores blue
                        // first, so the bytes are taken from the top down.
                        const COLORREF c = COLORREF(brush_[1].v[1]);
                        const std::uint8_t bgr[3] = {std::uint8_t(c >> 16), std::uint8_t(c >> 8),
                                                     std::uint8_t(c)};
                        for (std::size_t q = 0; q + 2 < picture_.pixels.size(); q += 3)
                            std::copy(bgr, bgr + 3, picture_.pixels.begin() + std::ptrdiff_t(q));
                    }
                    prepared = true;
                }
                // The painter's class has to be among those this paint was asked for in
                // paintFlags_.
                if (!(pf & paintFlags_ & PAINT_CLASSES)) continue;
                // An object whose option has the top bit set is left out of the overlay layouts
                // unless it is the current one.
                if (overlayModes && (options_[std::size_t(k)] & 0x80000000u) && k != int(index_)) continue;
                EnterDataScale(std::size_t(k));
                std::uint32_t call = paintFlags_;
                // Tells the painter its situation: 128 for the active painter, 64 for the current
                // object, 4, 8 or 16 for the kind of view, and 2 when a picture exists.
                if (v == active) call |= 128;
                if (k == int(index_)) call |= 64;
                call |= dimFlag;
                if (prepared) call |= 2;
                if (stack) {
                    dc_.stackOffset = k * (r.bottom - r.top - dc_.margins[1]) / (2 - 2 * int(data_.size()));
                    // AtPointer applies this offset for pointer positions, so it has to match
                    // where the current object was last drawn on screen.
                    if ((paintFlags_ & AREA_PAINT_SCREEN) && k == int(index_)) stackOffset_ = dc_.stackOffset;
                }
                dc_.picture = &picture_;
                // Painters that draw outside the plot may use the whole tile. A 3-D view gets no
                // clip at all.
                const RECT clip = (pf & PAINT_OUTSIDE) ? dc_.tile : r;
                dc.SaveDC();
                if (viewD_ != 2) dc.IntersectClipRect(clip);
                dc.SetROP2(ui::R2_COPYPEN);
                std::int32_t result = 0;
                Rect pr = r;
                if (pass == 2) {
                    p->Reserved11(call, &dc, &picture_, &pr, data, &dc_, this, &result);
                } else if (pass == 1) {
                    p->Draw(call, &dc, &pr, data, &dc_, this, &result);
                } else {
                    // Render works in the picture's coordinates, so the plot rectangle and print
                    // scale are exchanged for the call and put back before later painters draw on
                    // the real device.
                    const RECT keep = dc_.plot;
                    dc_.plot = render;
                    dc_.printScale = s;
                    Rect rr = render;
                    p->Render(call, &dc, &picture_, &rr, data, &dc_, this, &result);
                    dc_.plot = keep;
                    dc_.printScale = 1.0;
                    picture_.drawn = picture_.drawn || picture_.pixels.size();
                }
                dc_.stackOffset = 0;
                // Results are gathered over all the painters, objects and passes; nothing here
                // clears them.
                results_ |= result;
                dc_.RestoreTools();
                // Takes back the clip region and raster mode set above, so the next painter starts
                // from the same state.
                dc.RestoreDC(-1);
                // a relative scale of this data object ends with the call
                for (int i = 0; i < 3; ++i)
                    if (scaleMode_[i] & SCALE_REL) dc_.viewLo[i] = savedLo_[i], dc_.viewHi[i] = savedHi_[i];
            }
        }
        if (pass == 0) {
            // Has to come before the copy and the mask: in a 3-D view it computes the silhouette_
            // that MaskBoxOutside reads, even when it fills nothing because a picture exists.
            DrawPlotBackground(dc, prepared, mode);
            if (prepared) {
                BlitPicture(dc, picture_, r, paintFlags_);
                MaskBoxOutside(dc);
            }
        }
    }
    std::copy(savedLo_, savedLo_ + 5, dc_.viewLo);
    std::copy(savedHi_, savedHi_ + 5, dc_.viewHi);
}

void DisplayArea::DrawPlotBackground(ui::DC& dc, bool prepared, int mode) {
    const COLORREF plotBrush = COLORREF(brush_[1].v[1]);
    LOGBRUSH b{};
    b.lbStyle = os::UINT(brush_[1].v[0]), b.lbColor = plotBrush, b.lbHatch = os::DWORD(brush_[1].v[2]);
    if (viewD_ == 2) {
        BoxSilhouette(dc_, silhouette_);
        if (prepared || mode == 2) return;
        LOGPEN none{};
        // With a null pen the polygon gets no border line, which would otherwise reach past the
        // box outline.
        none.lopnStyle = 5; // PS_NULL
        const LOGPEN oldPen = dc.SelectPen(none);
        const LOGBRUSH oldBrush = dc.SelectBrush(b);
        dc.Polygon(silhouette_, 6);
        dc.SelectBrush(oldBrush);
        dc.SelectPen(oldPen);
        return;
    }
    if (!prepared && mode != 2 && !((paintFlags_ & AREA_PAINT_PRINT) && !IsLight(plotBrush)))
        dc.FillRect(dc_.plot, b);
}

// Only the box keeps the copied picture in a 3-D view: the plot outside its outline gets the
// window brush, as two polygons above and below the outline.
void DisplayArea::MaskBoxOutside(ui::DC& dc) {
    if (viewD_ != 2 || (paintFlags_ & AREA_PAINT_PRINT)) return;
    int left = 0, right = 0;
    for (int i = 1; i < 6; ++i) {
        if (silhouette_[i].x < silhouette_[left].x) left = i;
        if (silhouette_[i].x > silhouette_[right].x) right = i;
    }
    const RECT& r = dc_.plot;
    // the two chains of the outline between its leftmost and rightmost points
    std::vector<POINT> a, b;
    // Walks the six points as a ring, with both end points in both chains. If the leftmost is 4
    // and the rightmost 1, the chains are 4, 5, 0, 1 and 1, 2, 3, 4.
    for (int i = left;; i = (i + 1) % 6) {
        a.push_back(silhouette_[i]);
        if (i == right) break;
    }
    for (int i = right;; i = (i + 1) % 6) {
        b.push_back(silhouette_[i]);
        if (i == left) break;
    }
    // the chain with the smaller mean y is the upper one
    auto meanY = [](const std::vector<POINT>& c) {
        long long sum = 0;
        for (const POINT& p : c)
            sum += p.y;
        return double(sum) / double(c.size());
    };
    std::vector<POINT> upper = a, lower = b;
    if (meanY(a) > meanY(b)) std::swap(upper, lower);
    // Both chains must run left to right, because the corners added below continue from the right
    // edge back to the left; a reversed chain would make the polygon cross itself.
    if (upper.front().x > upper.back().x) std::reverse(upper.begin(), upper.end());
    if (lower.front().x > lower.back().x) std::reverse(lower.begin(), lower.end());
    std::vector<POINT> top{POINT{r.left, upper.front().y}};
    top.insert(top.end(), upper.begin(), upper.end());
    top.push_back(POINT{r.right, upper.back().y});
    top.push_back(POINT{r.right, r.top});
    top.push_back(POINT{r.left, r.top});
    std::vector<POINT> bottom{POINT{r.left, lower.front().y}};
    bottom.insert(bottom.end(), lower.begin(), lower.end());
    bottom.push_back(POINT{r.right, lower.back().y});
    bottom.push_back(POINT{r.right, r.bottom});
    bottom.push_back(POINT{r.left, r.bottom});
    LOGPEN none{};
    none.lopnStyle = 5;
    LOGBRUSH w{};
    w.lbStyle = os::UINT(brush_[0].v[0]), w.lbColor = COLORREF(brush_[0].v[1]), w.lbHatch = 0;
    const LOGPEN oldPen = dc.SelectPen(none);
    const LOGBRUSH oldBrush = dc.SelectBrush(w);
    dc.Polygon(top.data(), int(top.size()));
    dc.Polygon(bottom.data(), int(bottom.size()));
    dc.SelectBrush(oldBrush);
    dc.SelectPen(oldPen);
}

// ---- scroll bars ------------------------------------------------------------------------------

HResult DisplayArea::OnSize(WindowHandle window) {
    PlaceCornerButton();
    // OnScroll clears scrollUpdate_ around its Update, so a size notice arriving then does not
    // recompute the bars it has just set. The corner button is placed in any case.
    if (!scrollUpdate_ || (funcMode_ & FUNCMODE_TOOL_ACTIVE) || data_.empty()) return kOk;
    (void)window;
    UpdateScrollBars();
    return kOk;
}

void DisplayArea::UpdateScrollBars() {
    int cw = 0, ch = 0;
    ClientSizeOf(owner_, cw, ch);
    UpdateRanges(nullptr);
    UpdateFrameCount();
    for (int bar = 0; bar < 2; ++bar) {
        ScrollState& st = scroll_[bar];
        const int L = bar == 0 ? cw : ch;
        bool needed = false;
        // The vertical bar steps through frames when there are several, one unit per position, and
        // pans the view otherwise.
        if (bar == 1 && frameCount_ > 1) {
            st.max = frameCount_, st.page = 1;
            st.pos = Mode() == DISPLAY_PROJECTION ? firstFrame_ : frame_;
            needed = true;
        } else {
            const double v0 = dc_.viewLo[bar], v1 = dc_.viewHi[bar];
            const double lo = std::min({v0, v1, dc_.extentLo[bar], dc_.extentHi[bar]});
            const double hi = std::max({v0, v1, dc_.extentLo[bar], dc_.extentHi[bar]});
            // Without any span there is nothing to scale by, and the bar keeps its previous state.
            if (lo == hi) continue;
            const double width = std::fabs(v1 - v0);
            st.max = L;
            // Maps the view onto the bar's length in pixels. A view of 20..50 in a span of 0..100
            // on a bar of 200 gives a page of 60 and a position of 40.
            st.page = int(std::fabs(L * width / (hi - lo)));
            st.pos = int(std::fabs((std::min(v0, v1) - lo) * L / (hi - lo)));
            // Values grow upwards in a 1-D view while the bar counts down from the top, so the
            // same example gives 200 - 40 - 60 = 100.
            if (bar == 1 && viewD_ == 0) st.pos = L - st.pos - st.page;
            // A view within about one percent of the full span counts as complete, so rounding
            // does not bring up a bar.
            needed = !(width * 1.01 >= hi - lo);
        }
        if ((funcMode_ & FUNCMODE_SCROLLBARS) && needed) {
            st.visible = true, st.enabled = true;
        } else if ((funcMode_ & FUNCMODE_SCROLLBARS) && (funcMode_ & FUNCMODE_ALWAYS_SCROLLBARS)) {
            st.visible = true, st.enabled = false;
        } else {
            st.visible = false, st.enabled = false;
        }
    }
    ApplyScrollBars(owner_, scroll_);
    PlaceCornerButton(); // the client area may have changed with the bars
}

// Reverses the mapping of UpdateScrollBars, using the max and page it stored. Calls without data
// or for an unknown bar are accepted and ignored.
HResult DisplayArea::OnScroll(WindowHandle, std::int32_t p, std::int32_t bar) {
    if (data_.empty() || bar < 0 || bar > 1) return kOk;
    ScrollState& st = scroll_[bar];
    if (bar == 1 && frameCount_ > 1) {
        // The 64-bit product avoids overflow with large frame counts, and the cap keeps a thumb at
        // the very end on the last frame.
        frame_ = std::min(int(std::int64_t(p) * frameCount_ / std::max(st.max, 1)), frameCount_ - 1);
        firstFrame_ = frame_;
    } else {
        double& v0 = dc_.viewLo[bar];
        double& v1 = dc_.viewHi[bar];
        const double lo = std::min({v0, v1, dc_.extentLo[bar], dc_.extentHi[bar]});
        const double hi = std::max({v0, v1, dc_.extentLo[bar], dc_.extentHi[bar]});
        if (lo == hi) return kOk;
        // Undoes the vertical flip: position 100 with max 200 and page 60 gives 40, and on a span
        // of 0..100 the view starts at 20 again.
        const int q = (bar == 1 && viewD_ == 0) ? st.max - st.page - p : p;
        const double width = std::fabs(v1 - v0);
        const double start = lo + (hi - lo) * q / std::max(st.max, 1);
        // The width and the direction of the view are both kept, so scrolling only shifts it.
        if (v0 <= v1)
            v0 = start, v1 = start + width;
        else
            v1 = start, v0 = start + width;
    }
    st.pos = p;
    ApplyScrollBars(owner_, scroll_);
    scrollUpdate_ = false;
    Update(nullptr, nullptr, nullptr);
    scrollUpdate_ = true;
    return kOk;
}

} // namespace qor::display
