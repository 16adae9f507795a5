// Fixture for the include check: the same, written relative to this file.
#include "../mainwindow/ControlIds.h"
#include "pages/Back.h"
