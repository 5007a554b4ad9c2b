// Added to std_pch.h for targets that link Qt's widgets (QOR_PCH).
#pragma once
#include <QtGui/QImage>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>
// Qt's keyword macros would reach every source of the target, and sources of the tree name
// variables "signals", "slots" and "emit"; code of the tree writes Q_SIGNALS, Q_SLOTS, Q_EMIT.
#undef signals
#undef slots
#undef emit
