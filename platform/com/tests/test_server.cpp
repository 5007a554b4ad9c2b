#include "test_objects.h"

QOR_COM_MODULE(InitTstModule)
