/*
 * Reads the key/value pairs of one INI section into a map, first by streaming the file line by
 * line and, if that finds no pairs, through the private-profile reader. Both routes end in
 * AddPair, so trimming, inline comments and repeated keys are handled alike. A missing section and
 * one without pairs both count as failure, and out is then empty.
 */
#include "Config/KXIniSectionReader.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

#include "common/KXLog.h"
#include "common/KXStringUtil.h"
#include "mo/MoFileUtil.h"
#include "mo/MoNativePath.h"
#include "platform/fs/KXFileSystem.h"
#include "platform/fs/KXPrivateProfile.h"

namespace {

constexpr uint32_t kProfileStartChars = 0x10000;
constexpr uint32_t kProfileMaxBytes = 0x1FFFFF;
constexpr uint32_t kProfileCharBytes = 2; // the Windows reader counts UTF-16 units

// One line's bytes: LF, CR or CR LF ends it. False at the end of the file with no bytes.
bool ReadRawLine(FILE* file, std::string& line)
{
    line.clear();
    bool any = false;
    for (int c; (c = std::getc(file)) != EOF;) {
        any = true;
        if (c == '\n')
            return true;
        if (c == '\r') {
            // Looks one byte past a CR so that CR LF counts as one line end; any other byte is
            // pushed back for the next line.
            const int next = std::getc(file);
            if (next != '\n' && next != EOF)
                std::ungetc(next, file);
            return true;
        }
        line.push_back(static_cast<char>(c));
    }
    return any;
}

// "key = value ; note": the key before the first '=', the value cut before an inline
// comment. Lines without a key are ignored.
void AddPair(const std::wstring& line, CKXIniSectionReader::SectionMap& out)
{
    const size_t equals = line.find(L'=');
    if (equals == std::wstring::npos || equals == 0)
        return;
    const std::wstring key = TrimmedCopy(line.substr(0, equals));
    if (key.empty())
        return;
    std::wstring value = TrimmedCopy(line.substr(equals + 1));
    const size_t cut = std::min({value.find(L" ;"), value.find(L" //"), value.find(L" #")});
    if (cut != std::wstring::npos)
        value = TrimmedCopy(value.substr(0, cut));
    // A repeated key keeps its last value. "a=b=c" stores "b=c" under "a", and "a=" stores an
    // empty value.
    out[key] = value;
}

bool IsCommentLine(const std::wstring& line)
{
    // Expects a trimmed, non-empty line, since leading blanks would hide the marker.
    return line[0] == L';' || line[0] == L'#' || line.compare(0, 2, L"//") == 0;
}

} // namespace

bool CKXIniSectionReader::ReadSection(const std::wstring& path, const std::wstring& section, SectionMap& out)
{
    out.clear();
    if (path.empty())
        return false;
    if (ReadStreaming(path, section, out))
        return true;

    const std::string pathText = CStringToUtf8(path);
    const std::string absText = ToAbsolutePathUtf8(path);
    const std::string sectionText = CStringToUtf8(section);
    KX_LOG_INFO("CKXIniSectionReader::ReadSection streaming miss, try WinIni path=%s abs=%s section=%s",
                pathText.c_str(), absText.c_str(), sectionText.c_str());

    if (ReadFromProfile(path, section, out)) {
        KX_LOG_INFO("CKXIniSectionReader::ReadSection WinIni ok path=%s section=%s pairCount=%u", pathText.c_str(),
                    sectionText.c_str(), static_cast<unsigned>(out.size()));
        return true;
    }

    const int64_t size = MoGetFileSize64(pathText);
    KX_LOG_WARN("CKXIniSectionReader::ReadSection failed path=%s abs=%s section=%s size=%llu", pathText.c_str(),
                absText.c_str(), sectionText.c_str(), static_cast<unsigned long long>(size < 0 ? 0 : size));
    return false;
}

bool CKXIniSectionReader::ReadStreaming(const std::wstring& path, const std::wstring& section, SectionMap& out)
{
    std::string native;
    if (!MoWideToNativePath(path, native))
        return false;
    const int fd = KXFileSystem::OpenRegularFile(native, true);
    MoFilePtr file(fd >= 0 ? fdopen(fd, "rb") : nullptr);
    if (!file) {
        // fdopen takes over the descriptor only on success, so after its failure the descriptor is
        // closed here.
        if (fd >= 0)
            close(fd);
        return false;
    }

    const std::wstring bracketed = L"[" + section + L"]";
    bool inSection = false;
    bool seen = false;
    bool firstLine = true;
    std::string raw;
    while (ReadRawLine(file.get(), raw)) {
        // A UTF-8 byte order mark left in place would keep a section header on the first line from
        // starting with '['.
        if (firstLine && raw.compare(0, 3, "\xEF\xBB\xBF") == 0)
            raw.erase(0, 3);
        firstLine = false;

        const std::wstring line = TrimmedCopy(Utf8OrGbkStringToCString(raw));
        if (line.empty() || IsCommentLine(line))
            continue;
        if (line.size() >= 2 && line.front() == L'[' && line.back() == L']') {
            // Reading ends at the next header, so a later section of the same name is not merged
            // in.
            if (inSection)
                break;
            // Section "Game" matches "[ game ]" through the trimmed name; the bracketed form
            // serves a requested name that itself has outer blanks.
            if (StrEqualsNoCase(line, bracketed) ||
                StrEqualsNoCase(TrimmedCopy(line.substr(1, line.size() - 2)), section)) {
                inSection = true;
                seen = true;
            }
            continue;
        }
        if (inSection)
            AddPair(line, out);
    }
    return seen && !out.empty();
}

bool CKXIniSectionReader::ReadFromProfile(const std::wstring& path, const std::wstring& section, SectionMap& out)
{
    out.clear();
    std::wstring buffer;
    // A count of size - 2 or more marks a cut result, 65534 for the first size of 65536. The size
    // doubles up to 1048576 characters, which at two bytes each is 2097152, one over
    // kProfileMaxBytes, so a section cut even there fails instead of returning part of its pairs.
    for (uint32_t size = kProfileStartChars;;) {
        const uint32_t count = KXGetPrivateProfileSection(section, buffer, size, path);
        if (count == 0)
            return false;
        if (count < size - 2)
            break;
        // The section was cut; ask again with twice the room while that stays in bounds.
        if (size * kProfileCharBytes > kProfileMaxBytes)
            return false;
        size *= 2;
    }
    // Lines in the buffer are separated by NUL characters, and AddPair ignores an empty piece
    // between two of them.
    for (size_t start = 0; start < buffer.size();) {
        size_t end = buffer.find(L'\0', start);
        if (end == std::wstring::npos)
            end = buffer.size();
        AddPair(buffer.substr(start, end - start), out);
        start = end + 1;
    }
    return !out.empty();
}
