#include "Setup/KXSetupResourceHelper.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Setup/KXSetupPayload.h"
#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXStringUtil.h"
#include "platform/fs/KXFileSystem.h"

using namespace KXSetupPayloadFormat;

namespace {

std::string U8(const std::wstring& text)
{
    return CStringToUtf8(text);
}

// Programs keep their execute bits; nobody but the owner may write.
mode_t InstalledMode(uint32_t mode)
{
    // For example, 0777 becomes 0755, 0444 becomes 0644 and 0 becomes 0600.
    return static_cast<mode_t>((mode & 0755) | 0600);
}

} // namespace

// Clears path first, so it is empty whenever the result is false.
bool CKXSetupResourceHelper::RecordRelativePath(const InstallFileRecord& record, std::wstring& path)
{
    path.clear();
    // The search is bounded by the field. Requiring a NUL also lets StageInstallPage pass fileDir
    // on as a C string.
    const void* nul = std::memchr(record.fileDir, '\0', sizeof(record.fileDir));
    if (!nul)
        return false;
    const size_t length = static_cast<const char*>(nul) - record.fileDir;
    if (length == 0)
        return false;
    std::wstring text = MultiByteToCString(kCodePageUtf8, kMbErrInvalidChars, record.fileDir, static_cast<int>(length));
    if (text.empty() || IsBlank(text))
        return false;
    // Converted before the check, so that the check judges the very text that is returned.
    text = ToNativeSeparators(text);
    if (!IsSafeRelativePath(text))
        return false;
    path = std::move(text);
    return true;
}

bool CKXSetupResourceHelper::ParseInstallFileTable(const std::string& bytes, std::vector<InstallFileRecord>& list)
{
    list.clear();
    // Records are 264 bytes each: 528 bytes hold two, while 530 bytes are refused outright.
    if (bytes.empty() || bytes.size() % kRecordSize != 0) {
        KX_LOG_ERROR("doReadInstallFileList: invalid data size=%lu", static_cast<unsigned long>(bytes.size()));
        return false;
    }
    for (size_t at = 0; at < bytes.size(); at += kRecordSize) {
        InstallFileRecord record;
        record.resId = GetU32(reinterpret_cast<const unsigned char*>(bytes.data() + at));
        std::memcpy(record.fileDir, bytes.data() + at + 4, kRecordPathSize);
        std::wstring rel;
        if (!RecordRelativePath(record, rel)) {
            KX_LOG_ERROR("doReadInstallFileList: invalid record index=%u resId=%u",
                         static_cast<unsigned>(at / kRecordSize), record.resId);
            // One bad record voids the whole table, so callers never see a partial list.
            list.clear();
            return false;
        }
        list.push_back(record);
    }
    return true;
}

bool CKXSetupResourceHelper::doReadInstallFileList(std::vector<InstallFileRecord>& list) const
{
    list.clear();
    // Find ignores ASCII case, so this matches the "INFO" type the writer stores.
    const KXSetupPayload::Entry* table = m_payload.Find(kFileTableId, "InFo");
    std::string bytes;
    if (!table || !m_payload.Read(*table, bytes)) {
        KX_LOG_ERROR("doReadInstallFileList: load IDR_INSTALL_FILE_LIST failed");
        return false;
    }
    if (!ParseInstallFileTable(bytes, list))
        return false;
    if (list.empty()) {
        KX_LOG_WARN("doReadInstallFileList: empty file list");
        return false;
    }
    KX_LOG_DEBUG("doReadInstallFileList ok count=%u", static_cast<unsigned>(list.size()));
    return true;
}

bool CKXSetupResourceHelper::StageInstallPage(const std::wstring& installFolder, const InstallFileRecord& record,
                                              StagedFile& staged) const
{
    staged = {};
    if (IsBlank(installFolder) || record.fileDir[0] == '\0') {
        KX_LOG_WARN("WriteInstallPageToFile: invalid root or FileDir resId=%d", static_cast<int>(record.resId));
        return false;
    }
    std::wstring rel;
    if (!RecordRelativePath(record, rel)) {
        KX_LOG_WARN("WriteInstallPageToFile: blank relative path resId=%d", static_cast<int>(record.resId));
        return false;
    }
    const std::wstring root = TrimTrailingSeparators(NormalizePath(TrimmedCopy(installFolder)));
    std::wstring target;
    SafeJoinPath(root, rel, target);

    const auto fail = [&](const char* why) {
        KX_LOG_ERROR("WriteInstallPageToFile failed path=%s resId=%d reason=%s", U8(target).c_str(),
                     static_cast<int>(record.resId), why);
        return false;
    };

    // A link inside the install folder must not carry a file out of it, nor a folder made
    // for it: what exists of the way is checked before anything is created.
    const std::wstring parent = GetParentDirectory(target);
    std::string canonicalRoot;
    if (!CreateDirectoryPath(root))
        return fail("create_folder");
    if (!KXFileSystem::GetCanonicalPath(U8(root), canonicalRoot))
        return fail("outside_install_folder");
    const auto inside = [&](const std::wstring& folder) {
        std::string canonical;
        return KXFileSystem::GetCanonicalPath(U8(folder), canonical) &&
               IsPathWithin(Utf8StringToCString(canonical), Utf8StringToCString(canonicalRoot));
    };
    std::wstring existing = parent;
    std::string ignored;
    while (!existing.empty() && existing != root && !KXFileSystem::GetCanonicalPath(U8(existing), ignored))
        existing = GetParentDirectory(existing);
    if (existing.empty() || !inside(existing))
        return fail("outside_install_folder");
    if (!parent.empty() && !CreateDirectoryPath(parent))
        return fail("create_folder");
    std::string canonicalParent;
    if (!KXFileSystem::GetCanonicalPath(U8(parent), canonicalParent) || !inside(parent))
        return fail("outside_install_folder");

    const KXSetupPayload::Entry* entry = m_payload.Find(record.resId, record.fileDir);
    if (!entry)
        return fail("resource_missing");

    const std::string targetU8 = U8(target);
    KXFileAttributes attributes;
    if (KXFileSystem::GetAttributes(targetU8, attributes) == KXFsError::kNone &&
        attributes.kind == KXFileKind::kDirectory)
        return fail("target_is_folder");

    const std::string name = U8(GetFileNamePart(target));
    std::string temp = canonicalParent + "/." + name + ".kxsetup-XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return fail("create_temp");
    bool ok = m_payload.CopyTo(*entry, fd);
    struct stat st;
    ok = ok && fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) == entry->size;
    ok = ok && fchmod(fd, InstalledMode(entry->mode)) == 0 && fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        ::unlink(temp.c_str());
        return fail("write_or_size_check");
    }
    staged.temp = std::move(temp);
    staged.target = canonicalParent + "/" + name;
    return true;
}

// Stops at the first failed rename; that file's temporary name and the later ones remain for
// DiscardStaged.
bool CKXSetupResourceHelper::CommitStaged(const std::vector<StagedFile>& files)
{
    for (const StagedFile& f : files) {
        if (::rename(f.temp.c_str(), f.target.c_str()) != 0) {
            KX_LOG_ERROR("WriteInstallPageToFile failed path=%s reason=rename", f.target.c_str());
            return false;
        }
    }
    return true;
}

void CKXSetupResourceHelper::DiscardStaged(const std::vector<StagedFile>& files)
{
    // The result is ignored because names that were already renamed no longer exist.
    for (const StagedFile& f : files)
        ::unlink(f.temp.c_str());
}

bool CKXSetupResourceHelper::WriteInstallPageToFile(const std::wstring& installFolder,
                                                    const InstallFileRecord& record) const
{
    StagedFile staged;
    if (!StageInstallPage(installFolder, record, staged))
        return false;
    // The braces copy staged into a list, so its names are still there for the discard.
    if (!CommitStaged({staged})) {
        DiscardStaged({staged});
        return false;
    }
    return true;
}
