// "Picker": one object that every property dialog asks to exchange a pen, a brush, a font or
// a colour. Values travel between the picker buttons and the dialogs as value text.
#include <cstring>

#include "qor/display/display.h"
#include "qor/sdk/object_base.h"

using namespace qor;
using namespace qor::display;

namespace {

// Slot 8 of the picker: Exchange (exchange context, dialog, control id, flags, value, quiet, extra).
class IQorPicker : public IQorObject {
 public:
  virtual HResult Exchange(void* exchange, WindowHandle dialog, std::int32_t controlId, std::uint32_t flags,
                           void* value, std::int32_t quiet, std::uint32_t* extra) = 0;
  virtual ~IQorPicker() = default;
};

class CQorGDIPicker : public sdk::ObjectBase<IQorPicker> {
 public:
  HResult Exchange(void* exchange, WindowHandle dialog, std::int32_t, std::uint32_t flags, void* value,
                   std::int32_t, std::uint32_t* extra) override {
    const int kind = int(flags & 0xFF);
    if ((!exchange || !dialog) && value && (flags & 0x200)) return kFail;  // no palette window off-screen
    if (!value) {
      // the pen with which the active area draws its active data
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
      value = kind == 0 ? static_cast<void*>(pen) : static_cast<void*>(&pen->v[3]);
    }
    // Dialog controls come with the UI layer's dialogs; the text form is what they exchange.
    lastText = FormatValueText(value, PickerRecordSize(kind), extra);
    return dialog ? kOk : kFail;
  }
  std::string lastText;
};

const sdk::CreatorEntry kObjects[] = {{"Picker", &sdk::Make<CQorGDIPicker>}};

}  // namespace

QOR_DEFINE_OBJECT_CREATOR(kObjects)
