#include "test_objects.h"

QOR_COM_MODULE(InitTstModule)

// Throws the runtime's exception from inside this library (a caller in another module catches it
// by type).
extern "C" QOR_COM_API void QorComTestThrow() {
    throw ComError(E_ABORT);
}
