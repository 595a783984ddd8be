#pragma once

#include <mutex>
#include <string>
#include <vector>

// One switch of the command line.
struct KXCommandLineEntry {
    std::wstring key;   // the whole token, or the trimmed text before its first '='
    std::wstring value; // after '=' (trimmed, one pair of quotes dropped), the consumed next token, or "1"/"0"
    std::wstring raw;   // the token as received, trimmed
    std::wstring next;  // the following token when a bare switch took it as its value
};

// The process command line as switches, parsed once per process. Switches of the
// system: "-runbin" (the self-copy), "-game" (the game to select), "-runByupdate" (started
// by the updater), "-debugUI", and the log's "-loglevel" and "-logfile". Every reader asks
// for a switch by its key; nothing searches the raw text.
class CKXCommandLineManager {
public:
    // Built from the process command line on first use.
    static CKXCommandLineManager& GetInstance();

    CKXCommandLineManager() = default;
    CKXCommandLineManager(const CKXCommandLineManager&) = delete;
    CKXCommandLineManager& operator=(const CKXCommandLineManager&) = delete;

    // Replaces every entry by those of argv[0..argc-1]. argv[0] is the program unless it
    // starts with '-'.
    void ParseFromArgv(const wchar_t* const* argv, int argc);
    void ParseFromArgv(const std::vector<std::wstring>& argv);

    // The value of the last entry whose key is key (ASCII case ignored). A blank value
    // reads "1" for "-runbin" and "0" for any other switch; no such entry (or an empty
    // key) gives the empty text.
    std::wstring GetValue(const std::wstring& key) const;
    // The value of "-game" when the switch is there, else defaultText (empty when null).
    std::wstring GetGameValue(const wchar_t* defaultText = nullptr) const;

    std::vector<KXCommandLineEntry> GetEntries() const;
    // The entries whose key is none of names (case ignored; empty names are skipped).
    std::vector<KXCommandLineEntry> GetEntriesExcluding(const std::vector<std::wstring>& names) const;
    // EntriesToCommandLine of the entries without the named switches (logged).
    std::wstring BuildCommandLineStringExclude(const std::vector<std::wstring>& names) const;

private:
    void BuildFromProcess();

    mutable std::mutex m_lock;
    std::vector<KXCommandLineEntry> m_entries;
};

// The entries with "-runbin" merged in: an entry of that key is replaced in place,
// otherwise it is appended.
std::vector<KXCommandLineEntry> AddRunbinSwitch(const std::vector<KXCommandLineEntry>& entries);

// The entries as one command line of arguments (no program): each raw token, then its
// consumed next token, quoted by the Windows rules, so the splitter gives back exactly the
// tokens that were parsed. A bare switch that took no value is written "-x=" where its
// follower would otherwise become its value, so the line parses back to the same
// switches and values even when the entries between them were dropped.
std::wstring EntriesToCommandLine(const std::vector<KXCommandLineEntry>& entries);
