// The pointer: the cursor of an area ("Painter.Pointer", and the spectral-image cursors
// "Painter.SpImRed", "Painter.SpImGreen", "Painter.SpImBlue"), whose position is published as
// shared parameters under a name of its choice.
#include <cstdio>
#include <cstring>

#include "dialogs.h"
#include "qor/ui/window.h"

namespace qor::painters {

namespace {

// ---- pointer -----------------------------------------------------------------------------------
class PointerPainter : public PainterBase {
public:
    PointerPainter() {
        pen_[0].v[3] = 255;
        pen_[1].v[0] = 2, pen_[1].v[3] = 0xFFFF00;
        IHostKernel* k = sdk::Kernel();
        k->RegisterParam(this, "PointerReset", &reset_, PARAM_UINT32, 1);
        k->RegisterParam(this, "ParamName", &paramName_, PARAM_STRING | PARAM_NO_INI, 1);
        k->RegisterParam(this, "Mode", &mode_, PARAM_UINT32, 1);
        k->RegisterParam(this, "Style", &style_, PARAM_UINT32, 1);
        k->RegisterParam(this, "Pen", pen_, PARAM_RECORD16, 2);
        k->RegisterParam(this, "Color", &color_, PARAM_UINT32, 1);
        k->RegisterParam(this, "Points", &points_, PARAM_DOUBLE | PARAM_ARRAY, 1);
    }
    HResult Init() override {
        if (!paramName_.empty()) {
            sdk::Kernel()->RegisterParam(this, paramName_.c_str(), pos_, PARAM_DOUBLE | PARAM_SHARED, 6);
            typeName_ = paramName_ + "Type";
            sdk::Kernel()->RegisterParam(this, typeName_.c_str(), types_, PARAM_STRING | PARAM_SHARED, 2);
            pointsName_ = paramName_ + "Points";
            PublishPoints();
            sdk::Kernel()->RegisterParam(this, pointsName_.c_str(), &publishedPoints_,
                                         PARAM_DOUBLE | PARAM_ARRAY | PARAM_SHARED, 1);
        }
        pen_[0].v[3] = std::int32_t(color_);
        pen_[1].v[3] = pen_[0].v[3];
        pos_[4] = mode_;
        return kOk;
    }
    HResult GetPaintInfo(std::uint32_t* f, std::int32_t, IQorObject*, IQorObject*) override {
        if (f) *f = 0x208090C;
        return kOk;
    }
    HResult Draw(std::uint32_t flags, DcHandle h, Rect* plot, IQorObject* data, void* drawing,
                 IQorObject* area, std::int32_t*) override {
        ui::DC* dc = Dc(h);
        CAreaDrawContext* cx = Ctx(drawing);
        std::int32_t viewD = 0;
        AreaOf(area)->GetAreaState(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   &viewD);
        int mode = int(pos_[4]);
        if (mode == 4 && viewD == 0) mode = 3;
        double tl[5], br[5];
        cx->GetScaleInfo(nullptr, nullptr, tl, br, nullptr, nullptr, nullptr);
        if (reset_) {
            reset_ = 0;
            points_.clear();
            PublishPoints();
            if (mode == 3 || mode == 4) {
                pos_[0] = tl[0] + (br[0] - tl[0]) / 3, pos_[2] = tl[0] + (br[0] - tl[0]) * 2 / 3;
                pos_[1] = mode == 4 ? tl[1] + (br[1] - tl[1]) / 3 : (tl[1] + br[1]) / 2;
                pos_[3] = mode == 4 ? tl[1] + (br[1] - tl[1]) * 2 / 3 : pos_[1];
            } else {
                pos_[0] = pos_[2] = (tl[0] + br[0]) / 2;
                pos_[1] = pos_[3] = (tl[1] + br[1]) / 2;
            }
            Notify();
        }
        LOGPEN pen = PenOf(pen_[(flags & 0x80) ? 0 : 1]);
        if (style_ & 1) {
            dc->SetROP2(ui::R2_XORPEN);
            pen.lopnColor ^= 0xFFFFFF;
        }
        cx->SelectTools(&pen, nullptr, nullptr, nullptr);
        int x1, y1, x2, y2;
        cx->DataToDevice(pos_[0], pos_[1], &x1, &y1);
        cx->DataToDevice(pos_[2], pos_[3], &x2, &y2);
        if (mode != 4) cx->DrawLine(x1, plot->top, x1, plot->bottom, nullptr);
        if (mode == 1 || mode == 2) cx->DrawLine(plot->left, y1, plot->right, y1, nullptr);
        if (mode == 3) cx->DrawLine(x2, plot->top, x2, plot->bottom, nullptr);
        if (mode == 4)
            dc->DrawFocusRect(RECT{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)});
        dc->SetROP2(ui::R2_COPYPEN);
        // values at the cursor
        std::vector<std::int32_t> s;
        if (Dims(data, s)) {
            const int n = int(s.size());
            std::int32_t index = 0;
            double ax = 0, v = 0;
            double want = pos_[0];
            if (Succeeded(AsMatrix(data)->FindAxisIndex(n - 1, &index, &want, &ax, &v, 0, 9)))
                snappedX_ = ax, value_ = v;
            if (mode == 3) {
                want = pos_[2];
                double ax2 = 0, v2 = 0;
                if (Succeeded(AsMatrix(data)->FindAxisIndex(n - 1, &index, &want, &ax2, &v2, 0, 9)))
                    value2_ = v2;
            }
            spacing_ = n > 0 && s[std::size_t(n - 1)] > 1
                           ? std::fabs(AxisValue(data, n - 1, 1) - AxisValue(data, n - 1, 0))
                           : 1;
            xName_ = AxisText(data, n - 1, 1), vName_ = AxisText(data, n, 1);
        }
        std::uint8_t* format = nullptr;
        AreaOf(area)->GetFormat(&format);
        if (format) std::memcpy(format, pos_, 48);
        if ((flags & 0xE0) == 0xE0) StatusValues(mode);
        return kOk;
    }
    HResult OnMouseClick(std::uint32_t keys, MouseRecord m, IQorObject* data, void* drawing, IQorObject* area,
                         std::int32_t* result) override {
        if (keys & 0xC) return kOk;
        dragOffset_ = pos_[0] - m.dataX;
        width_ = pos_[2] - pos_[0];
        dragged_ = -1;
        return OnMouseMove(keys | 1, m, data, drawing, area, result);
    }
    HResult OnMouseMove(std::uint32_t keys, MouseRecord m, IQorObject*, void* drawing, IQorObject*,
                        std::int32_t*) override {
        if (!(keys & 1) || (keys & 0xC)) return kOk;
        CAreaDrawContext* cx = Ctx(drawing);
        std::copy(pos_, pos_ + 6, backup_);
        const int mode = int(pos_[4]);
        if (mode == 3) {
            if (style_ & 2) {
                pos_[0] = m.dataX + dragOffset_;
                pos_[2] = pos_[0] + width_;
            } else {
                if (dragged_ < 0) {
                    int x1 = 0, x2 = 0;
                    cx->DataToDevice(pos_[0], 0, &x1, nullptr);
                    cx->DataToDevice(pos_[2], 0, &x2, nullptr);
                    dragged_ = std::abs(m.x - x2) < std::abs(m.x - x1) ? 1 : 0;
                }
                pos_[dragged_ * 2] = m.dataX;
                pos_[dragged_ * 2 + 1] = m.dataY;
            }
        } else {
            pos_[0] = m.dataX, pos_[1] = m.dataY;
        }
        Notify();
        return kOk;
    }
    HResult Properties(WindowHandle parent, std::int32_t, void**) override;
    // Status texts of the last draw (panes 0 to 2).
    std::string pane[3];
    void Notify() { sdk::Kernel()->NotifyParamsChanged(this, 0, pos_[4] == 1 ? 1 : 0); }
    void PublishPoints() { publishedPoints_ = (style_ & 0x4) ? points_ : std::vector<double>{}; }

    std::uint32_t mode_ = 0, style_ = 0;
    Record16 pen_[2];
    std::string paramName_ = "Values";
    double pos_[6] = {};

private:
    void StatusValues(int mode) {
        char letters[3] = {'X', 'Y', 'W'};
        if (!xName_.empty()) letters[0] = xName_[0];
        if (!vName_.empty()) letters[1] = letters[2] = vName_[0];
        char buf[64];
        std::snprintf(buf, sizeof buf, spacing_ >= 0.01 ? "%c: %.2f" : "%c: %g", letters[0], snappedX_);
        pane[0] = buf;
        std::snprintf(buf, sizeof buf, "%c: %g", letters[1], mode == 3 ? value2_ : value_);
        pane[1] = buf;
        pane[2].clear();
        if (mode == 3) {
            std::snprintf(buf, sizeof buf, spacing_ >= 0.01 ? "%c: %.2f" : "%c: %g", letters[2],
                          std::fabs(pos_[2] - pos_[0]));
            pane[2] = buf;
        }
        for (int i = 0; i < 3; ++i)
            sdk::Kernel()->SetStatusText(1, pane[i].c_str(), 0, i);
    }

    std::uint32_t reset_ = 1;
    std::uint32_t color_ = 255;
    std::vector<double> points_, publishedPoints_;
    std::string pointsName_;
    double backup_[6] = {};
    std::string types_[2];
    std::string typeName_;
    double dragOffset_ = 0, width_ = 0;
    int dragged_ = -1;
    double snappedX_ = 0, value_ = 0, value2_ = 0, spacing_ = 1;
    std::string xName_, vName_;
};


class PointerDialog : public PainterDialog {
public:
    PointerDialog(PointerPainter& p, QWidget* parent) : PainterDialog(&p, kDlgPointer, "Pointer", parent), p_(p) {
        IQorObject *area = nullptr, *data = nullptr;
        std::vector<std::int32_t> sizes;
        if (Succeeded(sdk::Kernel()->GetActiveArea(&area, nullptr)) && area &&
            Succeeded(AreaOf(area)->GetActiveData(&data)))
            Dims(data, sizes);
        cursor2d_ = area && ViewDimension(area) == 1 && sizes.size() > 2;
        if (cursor2d_)
            modes_ = {1, 4};
        else if (sizes.size() <= 1)
            modes_ = {0, 1, 2, 3, 5};
        else
            modes_ = {0, 1, 2, 4};
    }

protected:
    bool OnInitDialog() override {
        static const char* kNames[6] = {"Line", "Cross", "Level", "Double", "Rect", "Peak"};
        for (int m : modes_)
            ui::AddItem(GetDlgItem(1032), kNames[m]);
        ui::EnableWindow(GetDlgItem(1081), !cursor2d_);
        ui::EnableWindow(GetDlgItem(1064), p_.paramName_ == "SpLimits");
        return PainterDialog::OnInitDialog();
    }
    void Exchange(ui::DataExchange& dx) override {
        int index = 0;
        for (std::size_t i = 0; i < modes_.size(); ++i)
            if (modes_[i] == int(p_.pos_[4])) index = int(i);
        dx.CBIndex(1032, index);
        PickPen(dx, 1053, p_.pen_[0]);
        PickPen(dx, 1054, p_.pen_[1]);
        CheckBit(dx, 1005, p_.style_, 0x1);
        CheckBit(dx, 1081, p_.style_, 0x2);
        CheckBit(dx, 1064, p_.style_, 0x4);
        CheckBit(dx, 1065, p_.style_, 0x8);
        if (dx.saving() && index >= 0 && index < int(modes_.size())) {
            p_.mode_ = std::uint32_t(modes_[std::size_t(index)]);
            p_.pos_[4] = p_.mode_;
            p_.PublishPoints();
            sdk::Kernel()->UpdateObject(&p_, 0, nullptr);
            p_.Notify();
        }
    }

private:
    PointerPainter& p_;
    std::vector<int> modes_;
    bool cursor2d_ = false;
};

HResult PointerPainter::Properties(WindowHandle parent, std::int32_t, void**) {
    PointerDialog dlg(*this, ui::toWidget(parent));
    RunPainterDialog(dlg);
    return kOk;
}

} // namespace

IQorObject* MakePointer() {
    return sdk::Make<PointerPainter>();
}

} // namespace qor::painters
