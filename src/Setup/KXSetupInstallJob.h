#pragma once

#include <functional>
#include <string>

#include "Config/KXInstallRegistryHelper.h"

class KXSetupPayload;

// The install worker's steps without the window: write every carried file, leave the
// install marker, register the launcher. Carried files are first written to temporary
// names beside their targets and size-checked, and renamed into place only when all of
// them were written, so a failure leaves a previous install as it was.
class KXSetupInstallJob {
public:
    // The install error codes the dialog shows.
    enum Result {
        kOk = 0,
        kEmptyInstallPath = 1,
        kReadFileListFailed = 2,
        kWriteFileFailed = 3,
        kRegistryFailed = 4,
    };
    // The word of a code, for the log and analytics.
    static const char* ResultWord(int code);

    KXSetupInstallJob(const KXSetupPayload& payload, std::wstring installPath, KXInstallRegistryHelper registration)
        : m_payload(payload), m_installPath(std::move(installPath)), m_registration(std::move(registration))
    {
    }

    // percent 0..100, before each file and after the registration.
    using Progress = std::function<void(int percent)>;
    int Run(const Progress& progress) const;

private:
    const KXSetupPayload& m_payload;
    std::wstring m_installPath;
    KXInstallRegistryHelper m_registration;
};
