#pragma once
// The plug-in SDK: everything a plug-in module includes.
#include "qor/types.h"
#include "qor/object.h"
#include "qor/kinds.h"
#include "qor/kernel.h"
#include "qor/table.h"
