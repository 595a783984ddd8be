#pragma once

#include <mutex>
#include <string>
#include <vector>

// The identity of the launcher installation a program belongs to. Built-in defaults are
// replaced at start-up by the skin's game_info values through the setters; afterwards
// workers only read (every getter returns a copy).
//
// The device id is read (or created and stored) under the launcher key on first use, so a
// program that moves the launcher key at start-up never writes an id under the default key.
class CKXAppInfo {
public:
    static CKXAppInfo& GetInstance();

    CKXAppInfo(const CKXAppInfo&) = delete;
    CKXAppInfo& operator=(const CKXAppInfo&) = delete;

    std::wstring GetUninstallRegKey() const { return m_uninstallRegKey; }
    std::wstring GetUninstallDisplayName() const { return m_uninstallDisplayName; }
    std::wstring GetLauncherRegPath() const;
    std::wstring GetDeviceId() const;
    std::wstring GetLauncherId() const { return m_launcherId; }
    std::wstring GetBiMonitorDomain() const { return m_biMonitorDomain; }
    std::wstring GetWindowTitle() const { return m_windowTitle; }
    std::wstring GetPublisher() const { return m_publisher; }
    std::wstring GetBootAutoRunTaskName() const { return m_bootAutoRunTaskName; }
    std::wstring GetSingleInstanceMutexKey() const { return m_singleInstanceMutexKey; }
    std::wstring GetWorkLanguage() const { return m_workLanguage; }

    // Each stores the trimmed value and ignores a blank one; all return true.
    bool SetUninstallRegKey(const std::wstring& value);
    bool SetUninstallDisplayName(const std::wstring& value);
    bool SetLauncherId(const std::wstring& value);
    // A new path also means a new device id, read under it on next use.
    bool SetLauncherRegPath(const std::wstring& value);
    bool SetBiMonitorDomain(const std::wstring& value);
    bool SetWindowTitle(const std::wstring& value);
    bool SetPublisher(const std::wstring& value);
    bool SetBootAutoRunTaskName(const std::wstring& value);
    bool SetSingleInstanceMutexKey(const std::wstring& value);

    // The requested language (or, when blank, the system's) if supported, else the
    // fallback ("cn" when blank). True when the stored language is not the request
    // (ignoring case).
    bool SetWorkLanguage(const std::vector<std::wstring>& supported, const std::wstring& fallback,
                         const std::wstring& requested);
    static std::wstring LanguageOrDefault(const std::wstring& fallback);
    // A non-blank candidate equal, ignoring case, to a trimmed non-empty entry.
    static bool IsLanguageSupported(const std::vector<std::wstring>& supported, const std::wstring& candidate);

    // "\dest\config\<id>\icon_<id>_<language>.ico" below the launcher folder; a blank
    // language means the work language. Empty for a blank id, an id that is not decimal
    // digits or a language that is not letters, digits, '-' and '_'.
    std::wstring BuildGameIconPath(const std::wstring& id, const std::wstring& language) const;

    // Reads (or creates and stores) the device id under the launcher key now.
    void RefreshDeviceId();

private:
    CKXAppInfo();

    void RefreshDeviceIdLocked() const;

    std::wstring m_uninstallRegKey;
    std::wstring m_uninstallDisplayName;
    std::wstring m_launcherId;
    std::wstring m_biMonitorDomain;
    std::wstring m_windowTitle;
    std::wstring m_publisher;
    std::wstring m_bootAutoRunTaskName;
    std::wstring m_singleInstanceMutexKey;
    std::wstring m_workLanguage;

    // The first reader of the device id may be a worker, so the id is built under a lock.
    mutable std::mutex m_deviceIdLock;
    std::wstring m_launcherRegPath;
    mutable std::wstring m_deviceId;
    mutable bool m_deviceIdStale = true;
};
