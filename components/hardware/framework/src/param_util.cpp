/*
 * Reads typed values out of a parameter list and writes them into one, so that callers need not
 * build or free VARIANTs themselves. GetParamLong and GetParamText read through GetParam and turn
 * a missing or unconvertible value into 0 or empty text. The typed Add functions fill a VARIANT
 * and hand it to AddParam, which ignores a null list. The Answer functions clear the output list
 * before they call the matching Add function, so a reply holds only its own values.
 */
#include "zqhw/param_util.h"

#include <cmath>

#include "system_lib_bridge.h"

namespace zqhw {

// The caller owns the result. VT_EMPTY stands for a null list as well as for a failed lookup, so
// callers test the type instead of an HRESULT.
CComVariant GetParam(IZQParameterList* list, long id) {
    CComVariant result;
    if (!list) return result;
    VARIANT raw;
    VariantInit(&raw);
    if (FAILED(list->GetParameterById(static_cast<zqParamId>(id), &raw))) return result;
    if (raw.vt & VT_ARRAY) {
        VariantCopy(&result, &raw); // the list keeps its array
    } else {
        // The bits are taken over, so a string in raw now belongs to result; clearing raw as well
        // would free it twice.
        static_cast<VARIANT&>(result) = raw; // a copy of our own
    }
    return result;
}

// A missing value and a stored 0 both give 0; use GetParam where the two must differ.
long GetParamLong(IZQParameterList* list, long id) {
    CComVariant v = GetParam(list, id);
    VARIANT out;
    VariantInit(&out);
    if (v.vt == VT_EMPTY || FAILED(VariantChangeType(&out, &v, 0, VT_I4))) return 0;
    return out.lVal;
}

std::string GetParamText(IZQParameterList* list, long id) {
    CComVariant v = GetParam(list, id);
    if (v.vt == VT_EMPTY || v.vt == VT_ERROR) return "";
    CComVariant out;
    if (FAILED(VariantChangeType(&out, &v, 0, VT_BSTR))) return "";
    return qor::com::BstrToUtf8(out.bstrVal);
}

// True at the first NaN or infinity held as VT_R8 or VT_R4. Other types, arrays and text among
// them, are passed over.
bool HasNoNumber(IZQParameterList* list) {
    if (!list) return false;
    // The values are lent by the list (not ours to clear); a list holds one value per id, so
    // the walk ends within the ids there are.
    constexpr int kMaxValues = 1 << 16;
    VARIANT v;
    VariantInit(&v);
    HRESULT hr = list->GetFirstParameter(&v);
    for (int n = 0; hr == S_OK && n < kMaxValues; ++n) {
        if ((v.vt == VT_R8 && !std::isfinite(v.dblVal)) || (v.vt == VT_R4 && !std::isfinite(v.fltVal)))
            return true;
        VariantInit(&v);
        hr = list->GetNextParameter(&v);
    }
    return false;
}

void AddParam(IZQParameterList* list, long id, const VARIANT& value) {
    if (list) list->AddParameter(value, static_cast<zqParamId>(id));
}

void AddI4(IZQParameterList* list, long id, long value) {
    CComVariant v;
    v.vt = VT_I4;
    v.lVal = static_cast<LONG>(value);
    AddParam(list, id, v);
}

void AddI2(IZQParameterList* list, long id, short value) {
    CComVariant v;
    v.vt = VT_I2;
    v.iVal = value;
    AddParam(list, id, v);
}

void AddR8(IZQParameterList* list, long id, double value) {
    CComVariant v;
    v.vt = VT_R8;
    v.dblVal = value;
    AddParam(list, id, v);
}

void AddText(IZQParameterList* list, long id, const std::u16string& text) {
    CComVariant v;
    v.vt = VT_BSTR;
    v.bstrVal = qor::com::AllocBstr(std::u16string_view(text));
    AddParam(list, id, v);
}

// An empty long text adds no long description at all. AddListEnd relies on this: with longToo
// false it writes just token -1 and the short text.
void AddListEntry(IZQParameterList* list, long token, const std::u16string& shortText,
                  const std::u16string& longText) {
    AddI4(list, zq_pid_value_token, token);
    AddText(list, zq_pid_short_description, shortText);
    if (!longText.empty()) AddText(list, zq_pid_long_description, longText);
}

void AddListEnd(IZQParameterList* list, bool longToo) {
    AddListEntry(list, -1, u"End Of List", longToo ? u"End Of List" : u"");
}

namespace {
// Unlike the Add functions, this needs a non-null out, because Clear is called on it without a
// test.
template <class Add, class... Args> HRESULT Answer(IZQParameterList* out, Add add, const Args&... args) {
    out->Clear();
    add(out, args...);
    return S_OK;
}
} // namespace

HRESULT AnswerParam(IZQParameterList* out, long id, const VARIANT& value) {
    return Answer(out, AddParam, id, value);
}
HRESULT AnswerI4(IZQParameterList* out, long id, long value) {
    return Answer(out, AddI4, id, value);
}
HRESULT AnswerI2(IZQParameterList* out, long id, short value) {
    return Answer(out, AddI2, id, value);
}
HRESULT AnswerR8(IZQParameterList* out, long id, double value) {
    return Answer(out, AddR8, id, value);
}
HRESULT AnswerText(IZQParameterList* out, long id, const std::u16string& text) {
    return Answer(out, AddText, id, text);
}
HRESULT AnswerListEntry(IZQParameterList* out, long token, const std::u16string& shortText,
                        const std::u16string& longText) {
    return Answer(out, AddListEntry, token, shortText, longText);
}
HRESULT AnswerListEnd(IZQParameterList* out, bool longToo) {
    return Answer(out, AddListEnd, longToo);
}

} // namespace zqhw
