// The application every UI test runs in (offscreen), made once per test program.
#pragma once
#include "qor/ui/app.h"

namespace qor::ui::test {
UiApp& App();
}
