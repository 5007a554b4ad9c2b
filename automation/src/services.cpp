// Small services of the control (PutDataInfo, ConvertUnit, CreateArray, Translate) and the
// methods whose work other parts of the control carry (they answer -1 or nothing until then).

#include <string>
#include <vector>

#include "control.h"
#include "qor/os/text.h"
#include "qor/services/spectrometer.h"

namespace qor::automation {

using os::IEquals;

// Picks a path by table name. "DataName" and "SpectrumType" set one field of the data object and
// pass null for the rest, "AllInfos" runs a trigger on it, and other names go to a table cell. The
// lambda sets r to 0 only when that cell was written; the other paths leave r as it came in.
HRESULT CQorActiveXCtrl::PutDataInfo(LONG ID, BSTR TableName, BSTR TableEntry, BSTR TableValue,
                                     LONG* pResult) {
    const std::string table = Text(TableName), entry = Text(TableEntry), value = Text(TableValue);
    *pResult = Framed("PutDataInfo", -1, [&](LONG& r) {
        IHostKernel* k = K();
        IQorObject* data = DataOf(ID);
        if (data) {
            if (IEquals(table, "DataName")) {
                k->SetObjectInfo(data, nullptr, nullptr, nullptr, value.c_str(), nullptr, nullptr);
            } else if (IEquals(table, "SpectrumType")) {
                k->SetObjectInfo(data, nullptr, value.c_str(), nullptr, nullptr, nullptr, nullptr);
            } else if (IEquals(table, "AllInfos")) {
                // Each step needs the object from the step before: the spectrometer gives the
                // detector, and the trigger's Go takes both the detector and the data object. When
                // one of them is missing, the branch ends without an error text.
                auto* spectrometer = static_cast<IQorSpectrometer*>(Find("Spectrometer"));
                IQorObject* detector = nullptr;
                if (spectrometer &&
                    Succeeded(spectrometer->GetDetector(&detector, nullptr, nullptr, 0, nullptr)) &&
                    detector) {
                    IQorObject* trigger = nullptr;
                    if (Succeeded(k->CreateObject("Trigger.CustomParam", nullptr, &trigger, nullptr, nullptr,
                                                  nullptr, nullptr, nullptr)) &&
                        trigger) {
                        double description[64] = {};
                        static_cast<IQorTrigger*>(trigger)->Go(nullptr, 2, 0, nullptr, nullptr, nullptr, 0,
                                                               description, detector, data);
                    }
                }
            } else {
                // "Custom" is another name for the table "Param"; other names are looked up as the
                // caller wrote them.
                const std::string name = IEquals(table, "Custom") ? "Param" : table;
                IQorObject* t = nullptr;
                if (Succeeded(k->FindObject("Table", name.c_str(), &t, data, nullptr)) && t) {
                    const char* text = value.c_str();
                    // SetCell takes the address of the text pointer for CELL_TEXT, which is why
                    // the pointer has a local variable of its own.
                    if (Succeeded(static_cast<IQorTable*>(t)->SetCell(entry.c_str(), nullptr, "Value",
                                                                      nullptr, &text, CELL_TEXT)))
                        r = 0;
                }
            }
        } else if (!IEquals(table, "MainCustom")) {
            // "MainCustom" works on the control's own parameter lists and needs no data object, so
            // an unknown ID is an error only for the other tables.
            SetError("invalid ID");
        }
        if (IEquals(table, "MainCustom")) {
            IQorObject* trigger = Find("Trigger.CustomParam");
            auto* names = Param<std::vector<std::string>>(trigger, "CustomName", PARAM_STRING | PARAM_ARRAY);
            auto* values = Param<std::vector<std::string>>(trigger, "Value", PARAM_STRING | PARAM_ARRAY);
            if (names && values)
                for (std::size_t i = 0; i < names->size(); ++i)
                    if ((*names)[i] == entry) {
                        // The two lists are matched by index, and the value list may be shorter.
                        // With 5 names, 2 values and a match at index 4, it grows to 5 and slots 2
                        // and 3 hold empty texts. The loop does not stop at a match, so a name
                        // listed twice gets the value in both places.
                        if (values->size() <= i) values->resize(i + 1);
                        (*values)[i] = value;
                    }
        }
    });
    return S_OK;
}

// Converts between nm and 1/cm, where the two are tied by 1e7 / x: 500 nm corresponds to 20000
// 1/cm. Direction only decides which unit is named first.
HRESULT CQorActiveXCtrl::ConvertUnit(double Value, LONG Direction, double* pResult) {
    // Starts as the input, so a conversion that fails hands the number back unchanged.
    double value = Value;
    Framed("ConvertUnit", 0, [&](LONG&) {
        double v = Value;
        const HResult r = Direction != 0 ? K()->ConvertUnit(&v, "nm", 1, 1, 0, 0, "1/cm")
                                         : K()->ConvertUnit(&v, "1/cm", 1, 1, 0, 0, "nm");
        // The kernel works on the copy v; copying it out only on success keeps a half-done result
        // away from the caller.
        if (Succeeded(r)) value = v;
    });
    *pResult = value;
    return S_OK;
}

HRESULT CQorActiveXCtrl::CreateArray(LONG Type, LONG Size, VARIANT* pResult) {
    // The result is an out parameter with unknown content, so it is set to VT_EMPTY first. The
    // early returns below rely on this: the caller then sees an empty VARIANT.
    VariantInit(pResult);
    // Element types an array can hold; a negative or huge size makes nothing.
    switch (Type) {
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_BSTR:
    case VT_BOOL:
    case VT_VARIANT:
    case VT_UI1:
        break;
    default:
        return S_OK;
    }
    // The check must come before the cast to ULONG, where -1 would turn into 4294967295. The limit
    // is 67108864 elements; a size of 0 passes and gives an array without elements.
    if (Size < 0 || Size > (1 << 26)) return S_OK;
    SAFEARRAY* sa = SafeArrayCreateVector(static_cast<VARTYPE>(Type), 0, static_cast<ULONG>(Size));
    if (!sa) return S_OK;
    // From here the VARIANT owns the array, and clearing it frees the array. The type is the
    // element type with the array flag added, so VT_R4 (4) becomes 0x2004.
    pResult->vt = static_cast<VARTYPE>(VT_ARRAY | Type);
    pResult->parray = sa;
    return S_OK;
}

HRESULT CQorActiveXCtrl::Translate(BSTR Text_, BSTR* pResult) {
    const std::string text = Text(Text_);
    // Starts as the source text, so a text for which the kernel has no translation comes back as
    // it is.
    std::string out = text;
    Framed("Translate", 0, [&](LONG&) {
        const char* section = "VBS";
        // The cell works both ways: it carries the address of the source text in and the address
        // of the translation out. A cell of zero counts as no translation.
        Word cell = reinterpret_cast<Word>(text.c_str());
        if (Succeeded(K()->GetStatus(STATUS_TRANSLATE_STRING, nullptr, &cell, &section)) && cell)
            out = reinterpret_cast<const char*>(cell);
    });
    if (FrameFailed()) out.clear(); // no translation to give: an empty text with the error text
    *pResult = com::AllocBstr(out);
    return S_OK;
}

// ---- methods of other parts of the control ----------------------------------------------------

#define QOR_NOT_HERE_LONG                                                                                    \
    do {                                                                                                     \
        *pResult = -1;                                                                                       \
        return S_OK;                                                                                         \
    } while (0)

} // namespace qor::automation
