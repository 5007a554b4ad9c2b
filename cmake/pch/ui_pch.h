// Precompiled header of the Qt-heavy UI layer.
#pragma once
#include <QtCore/QtCore>
#include <QtGui/QtGui>
#include <QtWidgets/QtWidgets>
#include <functional>
#include <memory>
#include <string>
#include <vector>
