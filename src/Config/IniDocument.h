#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

// One "key=value" line of an IniDocument. comment holds the comment and blank lines
// before it (each followed by "\n"); rightComment the text after "#" on the line.
struct IniKeyItem {
    std::string key;
    std::string value;
    std::string comment;
    std::string rightComment;
};

// One section of an IniDocument, with its items in file order.
struct IniSection {
    std::string name;
    std::string comment;
    std::string rightComment;
    std::vector<IniKeyItem> items;
};

// A narrow-text INI document that keeps every section, key, value and comment in file
// order. The first section is the unnamed one holding the keys before the first section
// line. Names, keys and values are trimmed; keys may repeat and lookups find the first.
class IniDocument {
public:
    enum Result {
        kOk = 0,
        kNoMatchedBracket = 2, // "no matched ] found"
        kEmptySectionName = 3, // "section name is empty"
        kSectionExists = 4,    // "section " + name + "already exist"
        kParseLineFailed = 5,  // "parse line failed:" + line
        kOpenFailed = 6,       // "open" + path + " file failed"
        kKeyNotFound = 8,      // "not find the key " + key
        kSectionNotFound = 9,  // "not find the section " + section
    };

    IniDocument() = default;
    IniDocument(const IniDocument&) = delete;
    IniDocument& operator=(const IniDocument&) = delete;

    // Loads the file at an ANSI path; a Result code. The first error ends the load and
    // leaves what was read before in the document.
    int Load(const std::string& ansiPath);

    // Exact, case-sensitive name; null when absent.
    const IniSection* FindSection(const std::string& name) const;

    // kOk, kKeyNotFound or kSectionNotFound.
    int GetValueAndComment(const std::string& section, const std::string& key, std::string& value,
                           std::string& comment);
    int GetValue(const std::string& section, const std::string& key, std::string& value);
    // The value read as atol would on the original 32-bit system; 0 when not found.
    int GetIntValue(const std::string& section, const std::string& key, int& value);

    // Empties path and sections.
    void Clear();

    const std::vector<std::unique_ptr<IniSection>>& GetSections() const { return m_sections; }
    const std::string& GetPath() const { return m_path; }
    const std::string& GetLastError() const { return m_lastError; }

private:
    const IniKeyItem* FindItem(const std::string& section, const std::string& key, int& result);

    std::vector<std::unique_ptr<IniSection>> m_sections;
    // Name -> index into m_sections. A tree, not a hash: the names come from servers, and
    // a crafted file must not make each header lookup slow.
    std::map<std::string, size_t, std::less<>> m_sectionIndex;
    std::string m_path;
    std::string m_commentDelimiter = "#";
    std::string m_lastError;
};
