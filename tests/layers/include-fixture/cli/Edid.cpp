// Fixture for the include check: the command-line tool taking the EDID file rules from the pages.
#include <cstdio>

#include "pages/CEdidFile.h"
#include "protocol/SCmdFrame.h"
