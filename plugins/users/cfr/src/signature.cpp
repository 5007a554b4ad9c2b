// Signature pictures and the painter "Painter.Signature".

#include "signature.h"

#include <cstring>

#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "qor/table.h"
#include "qor/ui/resources.h"

namespace qor::cfr {

std::optional<ui::Bitmap> LoadSignatureImage(const std::string& path) {
    const std::size_t first = path.find_first_not_of(' ');
    const std::string trimmed = first == std::string::npos ? std::string() : path.substr(first);
    if (trimmed.empty()) return std::nullopt;
    std::string bytes;
    // ReadWholeFile gives a true value on failure, so this branch is the unreadable file.
    if (os::ReadWholeFile(os::FindPath(trimmed), bytes)) return std::nullopt;
    // The header is checked before the picture is decoded: its size decides what is allocated.
    if (bytes.size() < 14 + sizeof(ui::BITMAPINFOHEADER) || bytes[0] != 'B' || bytes[1] != 'M')
        return std::nullopt;
    // The info header follows the 14-byte file header. It is copied out because offset 14 is not
    // aligned for its 32-bit fields.
    ui::BITMAPINFOHEADER header;
    std::memcpy(&header, bytes.data() + 14, sizeof header);
    const long long width = header.biWidth;
    // A negative height marks a bitmap stored top row first. It is widened before the sign is
    // turned, since -2147483648 has no positive 32-bit counterpart.
    const long long height = header.biHeight < 0 ? -static_cast<long long>(header.biHeight) : header.biHeight;
    if (header.biSize < 40 || width <= 0 || height <= 0 || width > kMaxCellBitmapSide ||
        height > kMaxCellBitmapSide)
        return std::nullopt;
    ui::Bitmap bitmap = ui::Bitmap::fromBytes(bytes.data(), bytes.size());
    if (bitmap.isNull()) return std::nullopt;
    return bitmap;
}

HResult SignaturePainter::GetPaintInfo(std::uint32_t* flags, std::int32_t, IQorObject*, IQorObject*) {
    if (flags) *flags = 0x411C;
    return kOk;
}

HResult SignaturePainter::Draw(std::uint32_t, DcHandle dc, Rect* plotRect, IQorObject* data, void*,
                               IQorObject*, std::int32_t*) {
    IQorObject* object = nullptr;
    const HResult found = sdk::Kernel()->LookupObject("Table", "Sign", nullptr, &object, data, nullptr);
    // A lookup that succeeds but yields no object is turned into kFail, so the pointer below is
    // not null.
    if (Failed(found) || !object) return Failed(found) ? found : kFail;
    std::int32_t rows = 0;
    static_cast<IQorTable*>(object)->GetSize(&rows, nullptr);
    if (rows <= 0 || !dc || !plotRect) return kOk;
    if (!loaded_) {
        // Set before loading, so a bitmap that fails to load is not tried again at each draw; its
        // mark stays null and is skipped below.
        loaded_ = true;
        static const char* const names[] = {"Sign1", "Sign2", "Sign3"};
        for (int i = 0; i < 3; ++i)
            marks_[i] = ui::LoadBitmap(sdk::ThisModule(), names[i]);
    }
    // One row picks marks_[0], two rows marks_[1], three or more marks_[2]. The test for rows <= 0
    // above keeps the index from going negative.
    const ui::Bitmap& mark = marks_[rows >= 3 ? 2 : rows - 1];
    if (mark.isNull()) return kOk;
    // The same inset serves the right and the top edge: a mark 24 high and 30 wide in a plot
    // ending at 200 starts at 200 - 4 - 30 = 166.
    const int inset = mark.height() / 6;
    auto* context = static_cast<ui::DC*>(dc);
    context->DrawBitmap(mark, plotRect->right - inset - mark.width(), plotRect->top + inset);
    return kOk;
}

} // namespace qor::cfr
