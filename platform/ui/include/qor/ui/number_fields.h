// The fields the data exchange read as numbers: how an audit finds a window's numeric fields,
// those that open empty too.
#pragma once

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace qor::ui::testing {

// The fields read as numbers (by DataExchange::Number, Integer and the numeric Text exchanges)
// since the last call; the list is emptied by the call.
std::vector<QWidget*> TakeNumberFieldsRead();

// What a refused text must not change, as the host of a test program sees it (its kernel's count
// of moves and of changes, a simulated device's traffic): each probe describes the state it
// watches, and the description differs once something moved, was stored or was sent. The hosts add
// their probes (`owner` removes them again); the typed-number audit compares StateNow() before and
// after each text it commits.
void AddStateProbe(const void* owner, std::function<std::string()> probe);
void RemoveStateProbes(const void* owner);
std::string StateNow();

} // namespace qor::ui::testing
