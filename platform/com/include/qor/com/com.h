// The COM stand-in: everything a component or a client needs.
#pragma once

#include <qor/com/base.h>
#include <qor/com/bstr.h>
#include <qor/com/connection.h>
#include <qor/com/dispatch.h>
#include <qor/com/errorinfo.h>
#include <qor/com/module.h>
#include <qor/com/msgbox.h>
#include <qor/com/object.h>
#include <qor/com/typelib.h>
#include <qor/com/variant.h>
