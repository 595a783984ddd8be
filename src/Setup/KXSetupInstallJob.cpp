#include "Setup/KXSetupInstallJob.h"

#include <vector>

#include "Config/KXInstallMarker.h"
#include "Setup/KXSetupPayload.h"
#include "Setup/KXSetupResourceHelper.h"
#include "common/KXLog.h"
#include "common/KXStringUtil.h"

// The job runs the setup dialog's install action, whose lines it writes.
#define KX_LOG_SOURCE "KXSetupDlg"
#define KX_LOG_FUNCTION "CKXSetupDlg::doInstallAction"

// kOk has no case, so 0 gives "unknown" just like an unlisted number.
const char* KXSetupInstallJob::ResultWord(int code)
{
    switch (code) {
    case kEmptyInstallPath:
        return "empty_install_path";
    case kReadFileListFailed:
        return "read_install_file_list_failed";
    case kWriteFileFailed:
        return "write_install_file_failed";
    case kRegistryFailed:
        return "apply_post_install_registry_failed";
    default:
        return "unknown";
    }
}

int KXSetupInstallJob::Run(const Progress& progress) const
{
    const auto report = [&](int percent) {
        if (progress)
            progress(percent);
    };
    const std::wstring path = TrimmedCopy(m_installPath);
    if (path.empty()) {
        KX_LOG_ERROR("doInstallAction failed: empty install path");
        return kEmptyInstallPath;
    }
    report(0);

    CKXSetupResourceHelper helper(m_payload);
    std::vector<InstallFileRecord> records;
    if (!helper.doReadInstallFileList(records)) {
        KX_LOG_ERROR("doInstallAction failed: doReadInstallFileList");
        return kReadFileListFailed;
    }
    const size_t n = records.size();
    KX_LOG_INFO("doInstallAction: install file count=%u", static_cast<unsigned>(n));

    std::vector<CKXSetupResourceHelper::StagedFile> staged;
    staged.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        report(static_cast<int>((i + 1) * 100 / n));
        CKXSetupResourceHelper::StagedFile file;
        if (!helper.StageInstallPage(path, records[i], file)) {
            KX_LOG_ERROR("doInstallAction failed: WriteInstallPageToFile index=%d/%d resId=%d", static_cast<int>(i + 1),
                         static_cast<int>(n), static_cast<int>(records[i].resId));
            CKXSetupResourceHelper::DiscardStaged(staged);
            return kWriteFileFailed;
        }
        staged.push_back(std::move(file));
    }
    if (!CKXSetupResourceHelper::CommitStaged(staged)) {
        KX_LOG_ERROR("doInstallAction failed: rename of the written files");
        CKXSetupResourceHelper::DiscardStaged(staged);
        return kWriteFileFailed;
    }
    // The uninstaller empties only a folder that carries this mark.
    if (!KXInstallMarker::Write(path)) {
        KX_LOG_ERROR("doInstallAction failed: install marker path=%s", CStringToUtf8(path).c_str());
        return kWriteFileFailed;
    }

    KX_LOG_INFO("doInstallAction: files written, writing registry and shortcuts");
    KXInstallRegistryHelper registration = m_registration;
    registration.launcherPath = path;
    if (!registration.ApplyPostInstallRegistry()) {
        KX_LOG_ERROR("doInstallAction: ApplyPostInstallRegistry failed");
        return kRegistryFailed;
    }
    report(100);
    return kOk;
}
