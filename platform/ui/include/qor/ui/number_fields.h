// The fields the data exchange read as numbers: how an audit finds a window's numeric fields,
// those that open empty too.
#pragma once

#include <vector>

class QWidget;

namespace qor::ui::testing {

// The fields read as numbers (by DataExchange::Number, Integer and the numeric Text exchanges)
// since the last call; the list is emptied by the call.
std::vector<QWidget*> TakeNumberFieldsRead();

} // namespace qor::ui::testing
