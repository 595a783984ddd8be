#pragma once

#include <cstdint>
#include <string>

#include "Setup/KXSetupPayload.h"

// The setup program: its own log in the temporary folder, the skin, the launcher
// identity from the skin's game_info and the carried string resources, analytics, then
// the setup dialog. One instance per process.
class CKXSetupApp {
public:
    static CKXSetupApp& Instance();

    // The program's entry: everything after the program path is the command line, used
    // whole for the log switches and as extra launcher arguments. Returns the exit code: 0
    // when the launcher was installed, 1 otherwise (no display, no skin, the install failed
    // or the user closed the setup before it was done).
    int InitInstance(const std::wstring& commandLine);

    bool InitializeSkinAndApp();
    // The channel in the setup's file name (KXSetup.a.b.c.<channel>.x); empty without one.
    std::wstring GetSetupChannelId() const;

    const KXSetupPayload& Payload() const { return m_payload; }
    const std::wstring& GetCommandLine() const { return m_commandLine; }
    const std::wstring& GetAppKey() const { return m_appKey; }
    const std::wstring& GetGameName() const { return m_gameName; }
    const std::wstring& GetGameRegPath() const { return m_gameRegPath; }
    const std::wstring& GetCpsId() const { return m_cpsId; }
    uint64_t GetPackageSize() const { return m_packageSize; }

private:
    CKXSetupApp() = default;

    KXSetupPayload m_payload;
    std::wstring m_commandLine;
    std::wstring m_appKey;
    std::wstring m_gameName;
    std::wstring m_gameRegPath;
    std::wstring m_cpsId;
    uint64_t m_packageSize = 0;
};

// Starts a fresh KXSetup.log in <temp>/kxsetup (the older log and its roll-overs go).
void KXSetupInitLog(const std::wstring& commandLine);
