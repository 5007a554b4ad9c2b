// Precompiled header of the test programs that compile against Qt's widgets: the shared test
// header and Qt's core, GUI and widget modules whole. A test of a dialog or a window spends most
// of its compile parsing Qt's headers; clang reads a precompiled header lazily, so a large one
// costs a test little more than the declarations it uses.
#pragma once
#include <test_pch.h>

#include <QtCore/QtCore>
#include <QtGui/QtGui>
#include <QtWidgets/QtWidgets>
// Qt's keyword macros would reach every header a test includes; code of the tree writes Q_SIGNALS,
// Q_SLOTS and Q_EMIT.
#undef signals
#undef slots
#undef emit
