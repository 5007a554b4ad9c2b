// Whether a SAFEARRAY descriptor can be trusted before its elements are read.
#pragma once

#include <qor/com/variant.h>

namespace qor::com {

// True when the descriptor was made by this layer (SafeArrayCreate) and the elements it claims
// (count times the size of its element type) fit in the data block this layer gave it. Every
// SafeArray function that reads, copies or frees elements refuses a descriptor for which this is
// false.
QOR_COM_API bool SafeArrayHoldsItsData(const SAFEARRAY* psa);

// SafeArrayPtrOfIndex for a caller that only reads the element. A copy of an array shares its
// data block with the original until either is changed; SafeArrayPtrOfIndex (and
// SafeArrayAccessData, SafeArrayPutElement) give the array a block of its own first, because the
// caller may write. This one leaves the block shared: nothing may be written through `element`.
QOR_COM_API HRESULT SafeArrayPtrOfIndexToRead(SAFEARRAY* psa, const LONG* indices, const void** element);

} // namespace qor::com
