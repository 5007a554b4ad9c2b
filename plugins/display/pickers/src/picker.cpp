// "Picker": one object that every property dialog asks to exchange a pen, a brush, a font or
// a colour. The dialog's placeholder control is marked as a picker control on the first load;
// from then on the value travels through the control's text as value text.
#include <QAbstractButton>
#include <QVariant>
#include <QWidget>
#include <algorithm>
#include <cstring>

#include "qor/display/display.h"
#include "qor/display/picker_palette.h"
#include "qor/sdk/object_base.h"
#include "qor/ui/dialog.h"
#include "qor/ui/window.h"

using namespace qor;
using namespace qor::display;

namespace {

constexpr int kPickerMark = 12345; // the user-data word of a picker control
constexpr const char* kMarkProperty = "qorUserData";

// The record as the control hands it back: a pen with both width words (at least 1), a brush
// through its fill index, a colour; fonts as they are.
void Normalise(int kind, void* value) {
    if (kind == 0) {
        auto* pen = static_cast<LOGPEN*>(value);
        pen->lopnWidth.x = pen->lopnWidth.y = std::max<os::LONG>(pen->lopnWidth.x, 1);
    } else if (kind == 2) {
        auto* b = static_cast<LOGBRUSH*>(value);
        *b = BrushFromFillIndex(FillIndexFromBrush(*b), b->lbColor);
    }
}

class CQorGDIPicker : public sdk::ObjectBase<IQorPicker> {
public:
    HResult Exchange(void* exchange, WindowHandle dialog, std::int32_t controlId, std::uint32_t flags,
                     void* value, std::int32_t, std::uint32_t* extra) override {
        const int kind = int(flags & 0xFF);
        if ((!exchange || !dialog) && value && (flags & 0x200)) return PickPen(kind, static_cast<LOGPEN*>(value));
        if (!exchange || !dialog) return kFail;
        auto* dx = static_cast<ui::DataExchange*>(exchange);
        QWidget* control = ui::GetDlgItem(static_cast<QWidget*>(dialog), controlId);
        if (!control) return kFail;
        if (!value) {
            const HResult hr = ActivePen(kind, &value);
            if (Failed(hr)) return hr;
        }
        const std::size_t size = PickerRecordSize(kind);
        const bool marked = control->property(kMarkProperty).toInt() == kPickerMark;
        if (!marked) {
            if (dx->saving()) return kOk;
            if (kind > 3) {
                control->deleteLater();
                control->hide();
                return kOk;
            }
            control->setProperty(kMarkProperty, kPickerMark);
            if (auto* button = qobject_cast<QAbstractButton*>(control); button && kind != 1)
                QObject::connect(button, &QAbstractButton::clicked, button, [button, kind] { Choose(button, kind); });
        }
        if (!dx->saving()) {
            ui::SetWindowText(control, FormatValueText(value, size, kind == 1 ? extra : nullptr));
            control->update();
        } else {
            const std::string text = ui::GetWindowText(control);
            ParseValueText(text.c_str(), value, size, kind == 1 ? extra : nullptr);
            if (kind != 1 && extra) *extra = 0; // only the font text carries an extra word
            Normalise(kind, value);
        }
        return kOk;
    }

private:
    // A click on a pen, brush or colour control: the palette window under the control edits the
    // value its text holds, and the text takes the choice.
    static void Choose(QAbstractButton* button, int kind) {
        const std::size_t size = PickerRecordSize(kind);
        LOGPEN pen;
        pen.lopnStyle = 5;
        LOGBRUSH brush;
        brush.lbStyle = 1; // hollow
        os::COLORREF colour = 0;
        void* value = kind == 0 ? static_cast<void*>(&pen) : kind == 2 ? static_cast<void*>(&brush) : &colour;
        ParseValueText(ui::GetWindowText(button).c_str(), value, size, nullptr);
        int style = 5, fill = 15, width = 1;
        if (kind == 0) {
            style = int(pen.lopnStyle);
            width = std::max<int>(int(pen.lopnWidth.x), 1);
            colour = pen.lopnColor;
        } else if (kind == 2) {
            fill = FillIndexFromBrush(brush);
            colour = brush.lbColor;
        }
        const os::RECT r = ui::GetWindowRect(button);
        CGdiPickerDialog palette(colour, kind, style, fill, width, r.left, r.bottom, button->window());
        if (palette.DoModal() != int(os::res::IDOK)) return;
        if (kind == 0) {
            pen.lopnStyle = os::UINT(palette.penStyle());
            pen.lopnWidth.x = pen.lopnWidth.y = palette.width();
            pen.lopnColor = palette.color();
        } else if (kind == 2) {
            brush = BrushFromFillIndex(palette.fill(), palette.color());
        } else {
            colour = palette.color();
        }
        ui::SetWindowText(button, FormatValueText(value, size, nullptr));
        button->update();
    }

    // Window-less: the palette window at the mouse edits the pen directly; cancel changes nothing.
    static HResult PickPen(int kind, LOGPEN* pen) {
        const os::POINT at = ui::GetCursorPos();
        CGdiPickerDialog palette(pen->lopnColor, kind, int(pen->lopnStyle), 0,
                                 std::max<int>(int(pen->lopnWidth.x), 1), at.x, at.y);
        if (palette.DoModal() != int(os::res::IDOK)) return kFail;
        pen->lopnStyle = os::UINT(palette.penStyle());
        pen->lopnWidth.x = pen->lopnWidth.y = palette.width();
        pen->lopnColor = palette.color();
        return kOk;
    }

    // The pen with which the active area draws its active data (kind 0), or its colour (kind 3).
    static HResult ActivePen(int kind, void** value) {
        IQorObject* area = nullptr;
        HResult hr = sdk::Kernel()->GetActiveArea(&area, nullptr);
        if (Failed(hr)) return hr;
        if (!area) return kFail;
        IQorObject* data = nullptr;
        hr = static_cast<IQorArea*>(area)->GetActiveData(&data);
        if (Failed(hr)) return hr;
        IQorObject** list = nullptr;
        std::int32_t count = 0;
        static_cast<IQorArea*>(area)->GetDataList(&list, &count);
        Record16* pen = nullptr;
        for (std::int32_t i = 0; i < count; ++i)
            if (list[i] == data) static_cast<IQorArea*>(area)->GetDataStyles(nullptr, &pen, i, 0, 0, 0);
        if (!pen) return kFail;
        if (kind != 0 && kind != 3) return kFail;
        *value = kind == 0 ? static_cast<void*>(pen) : static_cast<void*>(&pen->v[3]);
        return kOk;
    }
};

const sdk::CreatorEntry kObjects[] = {{"Picker", &sdk::Make<CQorGDIPicker>}};

} // namespace

QOR_DEFINE_OBJECT_CREATOR(kObjects)
