// Code-page-936 texts on screen (Win32 only).
//
// The package's Chinese texts are code-page-936 bytes in the binaries. Handed to
// an ANSI call they would be read in the system's code page and come out garbled
// on any system whose code page is not 936, so every text that reaches a window,
// a list, a message box or a drawn label goes through these helpers: converted
// explicitly from code page 936 and passed to the wide call.
#pragma once

#include <windows.h>

#include <string>

namespace px {

const UINT kTextCodePage = 936;

// The text as UTF-16 ("" when it cannot be converted).
inline std::wstring Cp936ToWide(const char* text, int bytes = -1)
{
    if (!text || bytes == 0) return std::wstring();
    int n = MultiByteToWideChar(kTextCodePage, 0, text, bytes, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(kTextCodePage, 0, text, bytes, &wide[0], n);
    if (bytes < 0) wide.resize(static_cast<size_t>(n - 1));  // the converted terminator
    return wide;
}

inline int MessageBoxCp936(HWND owner, const char* text, const char* caption, UINT type)
{
    std::wstring wideText = Cp936ToWide(text);
    std::wstring wideCaption = Cp936ToWide(caption);
    return MessageBoxW(owner, wideText.c_str(), caption ? wideCaption.c_str() : nullptr, type);
}

inline BOOL SetWindowTextCp936(HWND window, const char* text)
{
    return SetWindowTextW(window, Cp936ToWide(text).c_str());
}

// Adds a string to a combo box; the index of the new item as CB_ADDSTRING answers.
inline LRESULT AddComboStringCp936(HWND combo, const char* text)
{
    std::wstring wide = Cp936ToWide(text);
    return SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
}

inline BOOL TextOutCp936(HDC dc, int x, int y, const char* text)
{
    std::wstring wide = Cp936ToWide(text);
    return TextOutW(dc, x, y, wide.c_str(), static_cast<int>(wide.size()));
}

// A font by a code-page-936 face name.
inline HFONT CreateFontCp936(int height, int weight, BYTE charset, const char* face)
{
    std::wstring wide = Cp936ToWide(face);
    return CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, charset, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                       DEFAULT_QUALITY, DEFAULT_PITCH, wide.c_str());
}

}  // namespace px
