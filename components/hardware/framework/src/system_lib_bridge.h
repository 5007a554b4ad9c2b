#pragma once
#include "zqhw/zqhardware_typelib.h"
