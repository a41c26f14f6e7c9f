// What the package's sources include to reach the platform.
#pragma once

#include "winbase.h"
#include "winerror.h"
#include "winreg.h"
#include "wintypes.h"
