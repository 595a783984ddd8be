#include "Shell/KXProgramIcon.h"

#include "common/KXPathUtil.h"
#include "common/KXStringUtil.h"

std::wstring KXProgramIconPath(const std::wstring& launcherFolder)
{
    const std::wstring folder = TrimmedCopy(launcherFolder);
    return folder.empty() ? std::wstring() : PathJoin(ToNativeSeparators(folder), L"icons/KXLauncher-256.png");
}

std::wstring KXEntryIconPath(const std::wstring& launcherFolder, const std::wstring& preferred)
{
    const std::wstring wanted = ToNativeSeparators(TrimmedCopy(preferred));
    if (!wanted.empty() && FileExists(wanted))
        return wanted;
    const std::wstring program = KXProgramIconPath(launcherFolder);
    return !program.empty() && FileExists(program) ? program : std::wstring();
}
