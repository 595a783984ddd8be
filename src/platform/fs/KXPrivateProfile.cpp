/*
 * Answers each call from a profile object loaded for that call alone. Load's result is not
 * checked, because a failed load leaves the profile empty and the lookup then gives the default or
 * an empty list.
 */
#include "platform/fs/KXPrivateProfile.h"

#include "platform/fs/KXProfileFile.h"

uint32_t KXGetPrivateProfileString(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue,
                                   std::wstring& out, uint32_t size, const std::wstring& path)
{
    KXProfileFile file;
    file.Load(path);
    return file.GetString(section, key, defaultValue, out, size);
}

uint32_t KXGetPrivateProfileSection(const std::wstring& section, std::wstring& out, uint32_t size,
                                    const std::wstring& path)
{
    KXProfileFile file;
    file.Load(path);
    return file.GetSection(section, out, size);
}
