#pragma once
// The plug-in SDK: everything a plug-in module includes.
#include "qor/kernel.h"
#include "qor/kinds.h"
#include "qor/object.h"
#include "qor/table.h"
#include "qor/types.h"
