// The driver's exports: enabling and querying the driver, its function table, and the
// process-wide lock.
#include "rknt.h"

#include <algorithm>
#include <cstring>

namespace rk::render {

namespace {

// The driver's process-wide lock: held while a surface is converted or a panel is encoded into a
// device's output buffer, and released before every WritePrinter. Created by the first
// DrvEnableDriver, deleted by the matching DrvDisableDriver.
CRITICAL_SECTION driver_lock;
int driver_enables = 0; // DrvEnableDriver calls not yet undone by DrvDisableDriver

template <class Function>
PVOID entry(Function function)
{
    return reinterpret_cast<PVOID>(function);
}

// The functions the engine calls, in the order the driver hands them over.
DRVFN driver_functions[] = {
    {INDEX_DrvEnablePDEV, entry(DrvEnablePDEV)},               // 1 create the device record and its capabilities
    {INDEX_DrvCompletePDEV, entry(DrvCompletePDEV)},           // 2 keep the engine's device handle
    {INDEX_DrvResetPDEV, entry(DrvResetPDEV)},                 // 3 carry the document state to a new record
    {INDEX_DrvDisablePDEV, entry(DrvDisablePDEV)},             // 4 free the record, its palette and buffer
    {INDEX_DrvEnableSurface, entry(DrvEnableSurface)},         // 5 create both surfaces, give the colour one
    {INDEX_DrvDisableSurface, entry(DrvDisableSurface)},       // 6 delete both surfaces
    {INDEX_DrvStrokePath, entry(DrvStrokePath)},               // 7 drawing with black routing
    {INDEX_DrvFillPath, entry(DrvFillPath)},                   // 8 drawing with black routing
    {INDEX_DrvStrokeAndFillPath, entry(DrvStrokeAndFillPath)}, // 9 drawing with black routing
    {INDEX_DrvLineTo, entry(DrvLineTo)},                       // 10 drawing with black routing
    {INDEX_DrvPaint, entry(DrvPaint)},                         // 11 drawing with black routing
    {INDEX_DrvBitBlt, entry(DrvBitBlt)},                       // 12 drawing with black routing
    {INDEX_DrvCopyBits, entry(DrvCopyBits)},                   // 13 drawing with black routing
    {INDEX_DrvStretchBlt, entry(DrvStretchBlt)},               // 14 drawing with black routing
    {INDEX_DrvTextOut, entry(DrvTextOut)},                     // 15 text capture, then drawing
    {INDEX_DrvEscape, entry(DrvEscape)},                       // 16 pass-through escape
    {INDEX_DrvStartDoc, entry(DrvStartDoc)},                   // 17 start of a card job
    {INDEX_DrvEndDoc, entry(DrvEndDoc)},                       // 18 end of a card job
    {INDEX_DrvStartPage, entry(DrvStartPage)},                 // 19 start of a card side
    {INDEX_DrvSendPage, entry(DrvSendPage)},                   // 20 output of a card side
};
static_assert(std::size(driver_functions) == 20);

constexpr ULONG kEnableDataSize = 16;
constexpr DWORD kUserModeAnswer = 1;

} // namespace

void lock_driver()
{
    EnterCriticalSection(&driver_lock);
}

void unlock_driver()
{
    LeaveCriticalSection(&driver_lock);
}

} // namespace rk::render

using namespace rk::render;

RKAPI BOOL DrvEnableDriver(ULONG, ULONG size, DRVENABLEDATA* data)
{
    if (size < kEnableDataSize || data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    data->iDriverVersion = DDI_DRIVER_VERSION_NT5;
    data->c = static_cast<ULONG>(std::size(driver_functions));
    data->pdrvfn = driver_functions;
    if (driver_enables++ == 0)
        InitializeCriticalSection(&driver_lock);
    return TRUE;
}

RKAPI BOOL DrvQueryDriverInfo(DWORD mode, PVOID buffer, DWORD size, PDWORD needed)
{
    if (mode != DRVQUERY_USERMODE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (needed != nullptr)
        *needed = sizeof(DWORD);
    if (buffer == nullptr || size < sizeof(DWORD)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, &kUserModeAnswer, sizeof kUserModeAnswer);
    return TRUE;
}

RKAPI void DrvDisableDriver()
{
    if (driver_enables > 0 && --driver_enables == 0)
        DeleteCriticalSection(&driver_lock);
}
