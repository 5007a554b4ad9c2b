#pragma once
// The interface of the point-by-point operators ("Operator.<treatment>" objects): a treatment
// process prepares the operator, hands it the values of each data object to change in place,
// asks its name for the history and finishes it. Declared here until the treatment modules
// publish their own header.

#include <cstdint>

#include "qor/object.h"

namespace qor {

class IQorPointOperator : public IQorObject {
public:
    virtual HResult Prepare(Word w1, Word w2, Word w3, Word w4) = 0; // 8
    // 9: `values` (32-bit floats) correspond one to one, from the first, to the points of the
    // data object's horizontal axis.
    virtual HResult Apply(float* values, std::int32_t count, Word w3, IQorObject* data, Word w5, Word w6,
                          Word w7) = 0;
    // 10: the sixth word receives the operator's name.
    virtual HResult Name(Word w1, Word w2, Word w3, Word w4, Word w5, const char** name, Word w7) = 0;
    virtual HResult Finish(Word w1) = 0;    // 11
    virtual ~IQorPointOperator() = default; // 12
};

} // namespace qor
