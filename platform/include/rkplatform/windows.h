// What the package's sources include to reach the platform.
#pragma once

#include "devmode.h"
#include "winbase.h"
#include "winerror.h"
#include "winreg.h"
#include "wintypes.h"
