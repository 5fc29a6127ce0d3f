// Resource identifiers of Install.exe.
#pragma once

#define IDR_MAINFRAME 128
#define IDD_ABOUTBOX 100
#define IDD_INSTALL_DIALOG 102
#define IDC_INSTALL 1002
#define IDC_LOG 1007
#define IDM_ABOUTBOX 0x0010
#ifndef IDC_STATIC
// Defined only when missing, in case another header already provides IDC_STATIC.
#define IDC_STATIC (-1)
#endif
