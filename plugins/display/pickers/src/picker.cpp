// "Picker": one object that every property dialog asks to exchange a pen, a brush, a font or
// a colour. On the first load the dialog's placeholder control gives way to an owner-drawn
// picker button; from then on the value travels through the button's text as value text.
#include <QAbstractButton>
#include <QPushButton>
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
                     void* value, std::int32_t quiet, std::uint32_t* extra) override {
        const int kind = int(flags & 0xFF);
        if ((!exchange || !dialog) && value && (flags & 0x200))
            return PickPen(kind, static_cast<LOGPEN*>(value));
        if (!exchange || !dialog) return kFail;
        auto* dx = static_cast<ui::DataExchange*>(exchange);
        QWidget* control = ui::GetDlgItem(static_cast<QWidget*>(dialog), controlId);
        if (!control) return kFail;
        if (!value) {
            const HResult hr = ActivePen(kind, &value);
            if (Failed(hr)) return hr;
        }
        const std::size_t size = PickerRecordSize(kind);
        CPickerButton* button =
            control->property(kMarkProperty).toInt() == kPickerMark ? CPickerButton::From(control) : nullptr;
        if (button) {
            if (!dx->saving()) {
                button->SetText(FormatValueText(value, size, kind == 1 ? extra : nullptr));
            } else {
                button->Sync();
                const std::string text = button->GetText();
                ParseValueText(text.c_str(), value, size, button->kind() == 1 ? extra : nullptr);
                if (button->kind() != 1 && extra) *extra = 0; // only the font text carries an extra word
                Normalise(kind, value);
            }
            return kOk;
        }
        if (dx->saving()) return kOk;
        if (kind > 3) {
            Remove(control);
            return kOk;
        }
        // The picker button takes the placeholder's place: its left, top and right, the height of
        // a scroll bar and two edges, and its id. A push-button placeholder becomes the button.
        QWidget* parent = control->parentWidget();
        QRect place = control->geometry();
        place.setHeight(ui::GetSystemMetrics(ui::SM_CYHSCROLL) + 2 * ui::GetSystemMetrics(ui::SM_CXEDGE));
        QWidget* widget = qobject_cast<QPushButton*>(control);
        if (!widget) {
            widget = new QPushButton(parent);
            ui::SetClassName(widget, "Button");
            Remove(control);
            ui::SetDlgCtrlID(widget, controlId);
        }
        widget->setGeometry(place);
        widget->setProperty(kMarkProperty, kPickerMark);
        if (!CPickerButton::Attach(widget, kind, value, quiet != 0, kind == 1 ? extra : nullptr))
            return kFail;
        widget->show();
        return kOk;
    }

private:
    // A placeholder leaves the dialog: no id, hidden, deleted when the event loop runs.
    static void Remove(QWidget* control) {
        ui::SetDlgCtrlID(control, 0);
        control->hide();
        control->deleteLater();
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
        // the area's pen record at the entry of its data list that holds that data object
        void* pen = nullptr;
        hr = sdk::Kernel()->GetParam(area, nullptr, &pen, PARAM_RECORD16, data, nullptr, 0);
        if (Failed(hr)) return hr;
        if (!pen) return kFail;
        if (kind != 0 && kind != 3) return kFail;
        *value = kind == 0 ? pen : static_cast<void*>(&static_cast<Record16*>(pen)->v[3]);
        return kOk;
    }
};

const sdk::CreatorEntry kObjects[] = {{"Picker", &sdk::Make<CQorGDIPicker>}};

} // namespace

QOR_DEFINE_OBJECT_CREATOR(kObjects)
