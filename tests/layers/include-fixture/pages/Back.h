#pragma once
// Fixture for the include check: a page reaching up into the main window for the state record.
#include "mainwindow/SDeviceState.h"
