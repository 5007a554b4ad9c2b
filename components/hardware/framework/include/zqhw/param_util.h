// Small helpers for parameter lists.
#pragma once

#include <qor/com/com.h>

#include <string>

struct IZQParameterList;

namespace zqhw {
// The value of `id` (VT_EMPTY when absent); array values are copied too.
CComVariant GetParam(IZQParameterList* list, long id);
// The value converted to VT_I4 (0 when absent or not convertible).
long GetParamLong(IZQParameterList* list, long id);
// The value converted to text (UTF-8; "" when absent).
std::string GetParamText(IZQParameterList* list, long id);
// True when a value of the list is a floating-point number that is no number or infinite.
bool HasNoNumber(IZQParameterList* list);
void AddParam(IZQParameterList* list, long id, const VARIANT& value);
void AddI4(IZQParameterList* list, long id, long value);
void AddI2(IZQParameterList* list, long id, short value);
void AddR8(IZQParameterList* list, long id, double value);
void AddText(IZQParameterList* list, long id, const std::u16string& text);
// One entry of a list the client walks a call at a time (gains, converters): its token, its short
// text and, when not empty, its long text.
void AddListEntry(IZQParameterList* list, long token, const std::u16string& shortText,
                  const std::u16string& longText = {});
// The end of such a list: token -1 and "End Of List" (with `longToo`, as the long text as well).
void AddListEnd(IZQParameterList* list, bool longToo = false);

// A command's answer: the out list emptied, then given one value as Add... gives it; S_OK.
HRESULT AnswerParam(IZQParameterList* out, long id, const VARIANT& value);
HRESULT AnswerI4(IZQParameterList* out, long id, long value);
HRESULT AnswerI2(IZQParameterList* out, long id, short value);
HRESULT AnswerR8(IZQParameterList* out, long id, double value);
HRESULT AnswerText(IZQParameterList* out, long id, const std::u16string& text);
HRESULT AnswerListEntry(IZQParameterList* out, long token, const std::u16string& shortText,
                        const std::u16string& longText = {});
HRESULT AnswerListEnd(IZQParameterList* out, bool longToo = false);
} // namespace zqhw
