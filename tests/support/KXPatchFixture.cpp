/*
 * Produces the texts, deltas and zip packages that make up patch steps for tests. The builder
 * collects entries in memory, pairing a line for the patch information with the bytes, or the
 * delta file, destined for the zip. Writing then turns them into archives first, measures those
 * archives, and puts the measured sizes and MD5s into the information text. Large deltas stay in a
 * scratch folder owned by the builder, so it has to outlive the writing. Failures in file writing,
 * hashing or delta making are thrown as std::runtime_error.
 */
#include "support/KXPatchFixture.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "mo/MoChecksum.h"
#include "mo/MoPatcher_xdelta.h"
#include "support/KXCipherFixture.h"
#include "support/KXLzmaFixture.h"
#include "support/KXServerFixture.h"
#include "support/KXZipFixture.h"

namespace fs = std::filesystem;

namespace {

// The terminating zero is part of the header, so users pass the length 5 explicitly; building a
// string from the bare pointer would stop after four characters.
const char kWholeHeader[5] = {'M', 'O', 'C', 'P', '\0'};

void WriteBytes(const fs::path& path, const std::string& bytes)
{
    // A bare file name has no parent, and create_directories is not meant to be called with an
    // empty path.
    if (path.has_parent_path())
        fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::string ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

} // namespace

std::string KXMd5Hex(const std::string& bytes)
{
    // Empty input gets the fixed MD5 of zero bytes without going through the checksum object.
    if (bytes.empty())
        return "D41D8CD98F00B204E9800998ECF8427E";
    std::string hex;
    if (!MoGetChecksum(3)->HashStringHex(bytes, hex))
        throw std::runtime_error("MD5 of fixture bytes failed");
    return hex;
}

std::string KXMd5HexOfFile(const fs::path& file)
{
    std::string hex;
    if (!MoGetChecksum(3)->HashFileHex(file.string(), hex))
        throw std::runtime_error("MD5 of " + file.string() + " failed");
    return hex;
}

// PatchNum is taken from the list's size and sections are numbered from 0, so two pairs give
// PatchNum=2 with Patch_0 and Patch_1. Nothing checks that the pairs form a chain or end at
// versionNow.
std::string KXAutoPatchIniText(const std::string& versionNow,
                               const std::vector<std::pair<std::string, std::string>>& patches)
{
    std::string text = "[PatchHistory]\r\nVersionNow=" + versionNow + "\r\nPatchNum=" + std::to_string(patches.size()) +
                       "\r\n";
    for (size_t i = 0; i < patches.size(); ++i) {
        text += "[Patch_" + std::to_string(i) + "]\r\nVersionFrom=" + patches[i].first +
                "\r\nVersionTo=" + patches[i].second + "\r\n";
    }
    return text;
}

// Packages and their files are numbered from 0 in vector order. Values are copied as given, not
// recomputed, so a test can describe a package that differs from the one on disk.
std::string KXPatchInfoText(const std::string& versionOld, const std::string& versionNew,
                            const std::vector<MoPatchPackage>& packages)
{
    std::string text = "[PatchVersion]\r\nVersionOld=" + versionOld + "\r\nVersionNew=" + versionNew + "\r\n";
    text += "[Packages]\r\nPackageNum=" + std::to_string(packages.size()) + "\r\n";
    for (size_t k = 0; k < packages.size(); ++k) {
        const MoPatchPackage& p = packages[k];
        text += "Package" + std::to_string(k) + "=" + p.name + "," + std::to_string(p.fileCount) + "," +
                std::to_string(p.size) + "," + p.md5 + "\r\n";
    }
    // A second pass is needed because the Package<k>= lines all belong to the [Packages] section;
    // opening a file section between them would move the later ones out of it.
    for (size_t k = 0; k < packages.size(); ++k) {
        text += "[Package" + std::to_string(k) + "]\r\n";
        const auto& files = packages[k].files;
        for (size_t i = 0; i < files.size(); ++i) {
            const MoPatchFileEntry& f = files[i];
            // Field order is path, kind, number, new MD5, old MD5. An empty old MD5 leaves the
            // line ending in a comma, as for added files.
            text += "File" + std::to_string(i) + "=" + f.path + "," + std::to_string(f.kind) + "," +
                    std::to_string(f.number) + "," + f.md5New + "," + f.md5Old + "\r\n";
        }
    }
    return text;
}

void KXWriteInfoFile(const fs::path& path, const std::string& text, bool enciphered)
{
    if (enciphered)
        KXWriteEncipheredFile(path, text);
    else
        WriteBytes(path, text);
}

std::string KXGameInfoText(const std::string& version)
{
    return KXRepairInfoText(version, {});
}

void KXWriteGameInfo(const fs::path& gameDir, const std::string& version)
{
    KXWriteRepairInfoFile(gameDir / "GameInfo.ini", KXGameInfoText(version), KXListCipher::Enciphered);
}

KXPatchStepBuilder::KXPatchStepBuilder(std::string from, std::string to) : m_from(std::move(from)), m_to(std::move(to))
{
}

// The scratch folder exists only if a delta was made. The error_code overload keeps a failed
// removal from throwing out of the destructor.
KXPatchStepBuilder::~KXPatchStepBuilder()
{
    if (!m_scratch.empty()) {
        std::error_code ec;
        fs::remove_all(m_scratch, ec);
    }
}

std::string KXPatchStepBuilder::RemoteFolder() const
{
    return "AutoPatch/AutoPatch_" + m_from + "_" + m_to;
}

std::string KXPatchStepBuilder::InfoName() const
{
    return "patchinfo_" + m_from + "_" + m_to + ".ini";
}

// Creates the folder on first use and returns the same one afterwards, so builders without deltas
// leave the disk alone.
fs::path KXPatchStepBuilder::Scratch()
{
    if (m_scratch.empty()) {
        std::string pattern = (fs::temp_directory_path() / "kxpatchstep-XXXXXX").string();
        // mkdtemp replaces the X characters in place, which is why it needs a writable buffer and
        // why pattern holds the real folder name afterwards.
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a scratch folder");
        m_scratch = pattern;
    }
    return m_scratch;
}

// Makes sure there is a package to add to. The reference points into m_packages, so it must not be
// kept across a NewPackage call, which may reallocate the vector.
KXPatchStepBuilder::Package& KXPatchStepBuilder::Current()
{
    if (m_packages.empty())
        m_packages.push_back(Package{"patch_0.zip", {}});
    return m_packages.back();
}

KXPatchStepBuilder& KXPatchStepBuilder::NewPackage(const std::string& name)
{
    m_packages.push_back(Package{name, {}});
    return *this;
}

// Common path of the whole-file and in-memory delta entries. The MD5s come from the caller because
// the payload, with its header or as a delta, is not what they describe.
KXPatchStepBuilder& KXPatchStepBuilder::AddEntry(int kind, const std::string& path, std::string payload,
                                                 size_t lzmaChunks, const std::string& md5New,
                                                 const std::string& md5Old)
{
    Entry entry;
    entry.line.path = path;
    entry.line.kind = kind;
    entry.line.md5New = md5New;
    entry.line.md5Old = md5Old;
    entry.zipName = path;
    // Wrapping covers the entire payload, so a MOCP header ends up inside the compressed data; 0
    // chunks stores the payload as it is.
    entry.bytes = lzmaChunks > 0 ? KXLzmaWrap(payload, lzmaChunks) : std::move(payload);
    Current().entries.push_back(std::move(entry));
    return *this;
}

KXPatchStepBuilder& KXPatchStepBuilder::Add(const std::string& path, const std::string& content, size_t lzmaChunks)
{
    // The MD5 covers the content without the five header bytes, matching the file after unpacking.
    return AddEntry(MoPatchFileEntry::kAdd, path, std::string(kWholeHeader, 5) + content, lzmaChunks, KXMd5Hex(content),
                    "");
}

KXPatchStepBuilder& KXPatchStepBuilder::UpdateWhole(const std::string& path, const std::string& content,
                                                    size_t lzmaChunks)
{
    return AddEntry(MoPatchFileEntry::kUpdate, path, std::string(kWholeHeader, 5) + content, lzmaChunks,
                    KXMd5Hex(content), "");
}

KXPatchStepBuilder& KXPatchStepBuilder::UpdateDelta(const std::string& path, const std::string& oldContent,
                                                    const std::string& newContent, size_t lzmaChunks)
{
    // These three names are reused by later calls, which is fine because the delta is read into
    // memory before the entry is stored.
    const fs::path dir = Scratch();
    const fs::path oldFile = dir / "old.bin";
    const fs::path newFile = dir / "new.bin";
    const fs::path delta = dir / "delta.bin";
    WriteBytes(oldFile, oldContent);
    WriteBytes(newFile, newContent);
    if (MoPatcher_xdelta::GetInstance().MakeDiffFile(oldFile.string(), newFile.string(), delta.string()) != 0)
        throw std::runtime_error("xdelta3 could not make the fixture delta");
    return AddEntry(MoPatchFileEntry::kUpdate, path, ReadBytes(delta), lzmaChunks, KXMd5Hex(newContent),
                    KXMd5Hex(oldContent));
}

KXPatchStepBuilder& KXPatchStepBuilder::UpdateDeltaFromFiles(const std::string& path, const fs::path& oldFile,
                                                             const fs::path& newFile)
{
    const fs::path delta = Scratch() / ("delta-" + std::to_string(Current().entries.size()) + ".bin");
    if (MoPatcher_xdelta::GetInstance().MakeDiffFile(oldFile.string(), newFile.string(), delta.string()) != 0)
        throw std::runtime_error("xdelta3 could not make the fixture delta");
    Entry entry;
    entry.line.path = path;
    entry.line.kind = MoPatchFileEntry::kUpdate;
    // Both MD5s are taken now, so the two input files are no longer needed once this call returns.
    entry.line.md5New = KXMd5HexOfFile(newFile);
    entry.line.md5Old = KXMd5HexOfFile(oldFile);
    entry.zipName = path;
    // The entry keeps a path instead of the bytes, so the delta must still be on disk when
    // WritePackages runs.
    entry.file = delta;
    Current().entries.push_back(std::move(entry));
    return *this;
}

// With zipName left empty, the deletion appears in the file lines but puts nothing into the
// archive.
KXPatchStepBuilder& KXPatchStepBuilder::Delete(const std::string& path)
{
    Entry entry;
    entry.line.path = path;
    entry.line.kind = MoPatchFileEntry::kDelete;
    Current().entries.push_back(std::move(entry));
    return *this;
}

KXPatchStepBuilder& KXPatchStepBuilder::UpdateGameInfo()
{
    // The text is enciphered before it is handed over, so the listed MD5 is that of the enciphered
    // bytes.
    return UpdateWhole("GameInfo.ini", KXEncipherBytes(KXGameInfoText(m_to)));
}

// Nothing is derived or checked here: line may name a path, kind or MD5 that disagrees with
// zipName and bytes.
KXPatchStepBuilder& KXPatchStepBuilder::AddRaw(const MoPatchFileEntry& line, const std::string& zipName,
                                               const std::string& bytes)
{
    Entry entry;
    entry.line = line;
    entry.zipName = zipName;
    entry.bytes = bytes;
    Current().entries.push_back(std::move(entry));
    return *this;
}

// Leaves the builder unchanged, so the same step can be written to several folders.
std::vector<MoPatchPackage> KXPatchStepBuilder::WritePackages(const fs::path& folder) const
{
    fs::create_directories(folder);
    std::vector<MoPatchPackage> packages;
    for (const Package& package : m_packages) {
        KXZipFixture zip(folder / package.name);
        MoPatchPackage line;
        line.name = package.name;
        for (const Entry& entry : package.entries) {
            line.files.push_back(entry.line);
            if (entry.zipName.empty())
                continue;
            if (!entry.file.empty())
                zip.AddFileFrom(entry.zipName, entry.file);
            else
                zip.AddFile(entry.zipName, entry.bytes);
        }
        // libzip writes no archive without entries.
        if (std::none_of(package.entries.begin(), package.entries.end(),
                         [](const Entry& e) { return !e.zipName.empty(); }))
            zip.AddFolder("empty/");
        // The archive has to be written before its size and MD5 are read below.
        zip.Write();
        // Counts file lines, not zip entries: one added and one deleted file give 2, though the
        // archive holds a single entry.
        line.fileCount = static_cast<int64_t>(line.files.size());
        line.size = static_cast<int64_t>(fs::file_size(folder / package.name));
        line.md5 = KXMd5HexOfFile(folder / package.name);
        packages.push_back(std::move(line));
    }
    return packages;
}

// Packages come first because the information text needs their final sizes and MD5s. A builder
// without packages still writes an information file, with PackageNum=0.
std::vector<MoPatchPackage> KXPatchStepBuilder::Write(const fs::path& serverRoot, bool encipherInfo) const
{
    const fs::path folder = serverRoot / RemoteFolder();
    std::vector<MoPatchPackage> packages = WritePackages(folder);
    KXWriteInfoFile(folder / InfoName(), KXPatchInfoText(m_from, m_to, packages), encipherInfo);
    return packages;
}
