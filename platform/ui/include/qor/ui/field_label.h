// The name a window shows for a field, and refusal messages that name it.
#pragma once

#include <string>

class QWidget;

namespace qor::ui {

// The name a window shows for a field: the text of the label whose buddy it is; else of the static
// text, check box or radio button before it in its parent's child order, with no other field
// between (a template's label); else of the nearest label, check box or radio button beside it
// on its row, to its left (a grid's row); else the title of the group box it lies in. Its mnemonic '&' and
// closing ':' are removed; a text without a letter (a unit sign, a number) names nothing. Empty: none.
std::string FieldLabel(const QWidget* control);

// A refusal's message for a field: `message` with the field's label in front ("CCD: Please enter
// a number."), unless it names the field already or the field has no label. The data exchange's
// refusals are given so.
std::string NamingField(const QWidget* control, const std::string& message);

} // namespace qor::ui
