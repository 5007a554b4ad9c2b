// The dialog templates of the wizard's dialogs and pages (dialog units, control ids and texts).
#pragma once

#include <qor/os/resources.h>

namespace zqdcui {

// The template of a dialog or page by its id (203, 204, 205, 206, 208, 209, 210, 211, 402);
// null for any other id.
const qor::os::res::DialogTemplate* Template(int id);

} // namespace zqdcui
