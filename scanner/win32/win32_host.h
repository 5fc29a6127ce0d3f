/*
 * Declares the accessor to the one Win32 ScanHost shared by the process.
 */
#pragma once
#include "../core/scan_host.h"
namespace pxscan {
ScanHost& Win32ScanHost();
}
