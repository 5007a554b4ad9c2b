// Releases that free nested data (internal to platform/com).
#pragma once

#include <qor/com/dispatch.h>

namespace qor::com::detail {

// Freeing nested data (an array that holds arrays, an object whose last reference to the next
// one goes with it) would recurse once for each level of the data. Every release of an object
// and every destruction of an array goes through here: the first levels run at once, deeper
// ones wait in the thread's list and are carried out one after another before the outermost
// release returns, so data nested to any depth is freed within a fixed amount of stack.
void ReleaseObject(IUnknown* object);
// `psa` was checked (ours, not locked); its elements are released and its memory freed.
void DestroyCheckedArray(SAFEARRAY* psa);

} // namespace qor::com::detail
