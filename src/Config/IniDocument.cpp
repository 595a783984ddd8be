#include "Config/IniDocument.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <sstream>

#include "mo/MoNativePath.h"
#include "platform/fs/KXFileSystem.h"

namespace {

// Strips whitespace at both ends, including the "\r" that getline leaves on CRLF lines. The cast
// matters because isspace is undefined for negative char values, which non-ASCII bytes can give.
std::string Trimmed(const std::string& text)
{
    size_t first = 0;
    size_t last = text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(text[first])))
        ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1])))
        --last;
    return text.substr(first, last - first);
}

} // namespace

int IniDocument::Load(const std::string& ansiPath)
{
    Clear();
    m_path = ansiPath;
    std::string native;
    std::string bytes;
    const bool read = MoAnsiToNativePath(ansiPath, native) && KXFileSystem::ReadFile(native, bytes) == KXFsError::kNone;
    std::istringstream in(bytes);
    if (!read) {
        m_lastError = "open" + ansiPath + " file failed";
        return kOpenFailed;
    }

    m_sections.push_back(std::make_unique<IniSection>());
    m_sectionIndex.emplace(std::string(), 0);
    IniSection* current = m_sections.back().get();
    std::string pendingComment;
    std::string rawLine;
    while (std::getline(in, rawLine)) {
        const std::string line = Trimmed(rawLine);
        if (line.empty()) {
            pendingComment += "\n";
            continue;
        }
        if (line.compare(0, m_commentDelimiter.size(), m_commentDelimiter) == 0) {
            pendingComment += line + "\n";
            continue;
        }

        std::string content = line;
        std::string rightComment;
        const size_t hash = line.find(m_commentDelimiter);
        if (hash != std::string::npos) {
            content = Trimmed(line.substr(0, hash));
            rightComment = Trimmed(line.substr(hash + m_commentDelimiter.size()));
        }

        if (content[0] == '[') {
            const size_t close = content.find(']');
            if (close == std::string::npos) {
                m_lastError = "no matched ] found";
                return kNoMatchedBracket;
            }
            if (close == 1) {
                m_lastError = "section name is empty";
                return kEmptySectionName;
            }
            const std::string name = Trimmed(content.substr(1, close - 1));
            if (!m_sectionIndex.emplace(name, m_sections.size()).second) {
                m_lastError = "section " + name + "already exist";
                return kSectionExists;
            }
            auto section = std::make_unique<IniSection>();
            section->name = name;
            section->comment = pendingComment;
            section->rightComment = rightComment;
            current = section.get();
            m_sections.push_back(std::move(section));
        } else {
            const size_t equals = content.find('=');
            if (equals == std::string::npos) {
                m_lastError = "parse line failed:" + line;
                return kParseLineFailed;
            }
            IniKeyItem item;
            item.key = Trimmed(content.substr(0, equals));
            item.value = Trimmed(content.substr(equals + 1));
            item.comment = pendingComment;
            item.rightComment = rightComment;
            current->items.push_back(std::move(item));
        }
        pendingComment.clear();
    }
    return kOk;
}

const IniSection* IniDocument::FindSection(const std::string& name) const
{
    const auto found = m_sectionIndex.find(name);
    return found == m_sectionIndex.end() ? nullptr : m_sections[found->second].get();
}

const IniKeyItem* IniDocument::FindItem(const std::string& section, const std::string& key, int& result)
{
    const IniSection* found = FindSection(section);
    if (!found) {
        m_lastError = "not find the section " + section;
        result = kSectionNotFound;
        return nullptr;
    }
    // Scans in file order, so a repeated key yields its first item. The returned pointer lasts
    // until the next Load or Clear.
    for (const auto& item : found->items) {
        if (item.key == key) {
            result = kOk;
            return &item;
        }
    }
    m_lastError = "not find the key " + key;
    result = kKeyNotFound;
    return nullptr;
}

int IniDocument::GetValueAndComment(const std::string& section, const std::string& key, std::string& value,
                                    std::string& comment)
{
    // When nothing is found, value and comment keep what the caller put in them, so a default set
    // beforehand survives.
    int result = kOk;
    if (const IniKeyItem* item = FindItem(section, key, result)) {
        value = item->value;
        comment = item->comment;
    }
    return result;
}

int IniDocument::GetValue(const std::string& section, const std::string& key, std::string& value)
{
    int result = kOk;
    if (const IniKeyItem* item = FindItem(section, key, result))
        value = item->value;
    return result;
}

int IniDocument::GetIntValue(const std::string& section, const std::string& key, int& value)
{
    // Unlike the text getters, this overwrites the caller's value even when the key is missing.
    value = 0;
    int result = kOk;
    if (const IniKeyItem* item = FindItem(section, key, result)) {
        // atol of a 32-bit long: out-of-range text gives the nearest limit.
        const long long number = std::strtoll(item->value.c_str(), nullptr, 10);
        // "3000000000" becomes 2147483647, "12abc" gives 12 and text without leading digits gives
        // 0, still with kOk.
        value = static_cast<int>(number < INT_MIN ? INT_MIN : number > INT_MAX ? INT_MAX : number);
    }
    return result;
}

void IniDocument::Clear()
{
    m_path.clear();
    m_sections.clear();
    m_sectionIndex.clear();
}
