// Picture controls of dialogs: static controls with SS_BITMAP showing a module bitmap.
#include "qor/ui/picture.h"

#include <QLabel>
#include <QPixmap>
#include <charconv>
#include <string>

#include "qor/os/number_parser.h"
#include "qor/os/resources.h"
#include "qor/ui/dialog.h"
#include "qor/ui/resources.h"

namespace qor::ui {

// Returns false and leaves the control alone when it is null, not a QLabel, or the picture is
// null. The top left alignment keeps a picture smaller than the control in its corner.
bool SetPicture(QWidget* control, const Bitmap& picture) {
    auto* label = qobject_cast<QLabel*>(control);
    if (!label || picture.isNull()) return false;
    label->setText(QString());
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setPixmap(QPixmap::fromImage(picture.image()));
    return true;
}

// Yields a null Bitmap both for a control that is not a label and for a label without a picture.
Bitmap GetPicture(const QWidget* control) {
    const auto* label = qobject_cast<const QLabel*>(control);
    if (!label) return Bitmap();
    const QPixmap pixmap = label->pixmap();
    if (pixmap.isNull()) return Bitmap();
    Bitmap out;
    out.image() = pixmap.toImage();
    return out;
}

QOR_NUMBER_PARSER_BEGIN
int LoadDialogPictures(const Dialog& dialog, qor::os::HMODULE module) {
    namespace res = qor::os::res;
    const res::DialogTemplate* tmpl = dialog.dialogTemplate();
    if (!tmpl) return 0;
    // Counts the controls that really received a picture, not those that asked for one.
    int shown = 0;
    for (const res::DialogControl& c : tmpl->controls) {
        // The low five bits of a static control's style hold its type; the other bits are flags
        // and must be masked off before comparing.
        if (c.kind != res::ControlKind::Static || (c.style & 0x1F) != res::SS_BITMAP || c.caption.empty())
            continue;
        Bitmap picture;
        if (c.caption[0] == '#') {
            std::uint32_t id = 0;
            const char* first = c.caption.data() + 1;
            const char* last = c.caption.data() + c.caption.size();
            auto [end, ec] = std::from_chars(first, last, id);
            // The whole rest of the caption must be a number: "#102" loads id 102, while "#",
            // "#12x" and a value beyond 32 bits are skipped.
            if (ec != std::errc() || end != last) continue;
            picture = ui::LoadBitmap(module, id);
        } else {
            picture = ui::LoadBitmap(module, std::string_view(c.caption));
        }
        if (SetPicture(dialog.GetDlgItem(int(c.id)), picture)) ++shown;
    }
    return shown;
}
QOR_NUMBER_PARSER_END

} // namespace qor::ui
