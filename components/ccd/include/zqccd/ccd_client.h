// Client side of "ZQCCD.ZQMCD": the interfaces it serves (GetResult and GetAxisAs hand back an
// interface pointer through an out pointer, like every other getter).
#pragma once

#include <zq/zqsystemlib.h>
