#include "halcyon_ui_fixture.h"
