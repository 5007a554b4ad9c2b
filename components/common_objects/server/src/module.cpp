// ZQCommonObjects: the in-process server of the common service objects.
#include "classes.h"

QOR_COM_MODULE(zq::InitCommonObjectsModule)
