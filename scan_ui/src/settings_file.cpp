// The settings file as the window reads and writes it: single keys through the
// profile functions, the file located by the shared rule each time it is used.
#include "ui_internal.h"

#include "px/cp936_text.h"
#include "px/settings_path.h"
#include "texts.h"

void UiSettingsPath(char* out, size_t size, bool load)
{
    if (!px::SettingsFilePath(out, size, load)) {
        out[0] = '\0';
        px::MessageBoxCp936(nullptr, pxui::kNoWindowsDirectory, pxui::kNoticeCaption, MB_OK);
    }
}

ProfileStore::ProfileStore(bool load) { UiSettingsPath(path_, sizeof path_, load); }

int ProfileStore::ReadInt(const char* section, const char* key)
{
    if (!path_[0]) return 0;
    char text[51];
    GetPrivateProfileStringA(section, key, "0", text, sizeof text, path_);
    return pxui::ParseDecimal(text);
}

void ProfileStore::Write(const char* section, const char* key, const char* value)
{
    if (path_[0]) WritePrivateProfileStringA(section, key, value, path_);
}
