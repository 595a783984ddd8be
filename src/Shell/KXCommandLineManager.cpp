/*
 * Turns argv into a list of switch entries, answers lookups by key, and rebuilds command lines
 * from entries. A parse works on a local list and logs it, then moves it into the shared list
 * under the mutex; readers take the same mutex and copy out what they need. Each entry keeps its
 * original tokens beside the decoded key and value, and rebuilding uses those tokens, so quotes
 * inside them survive. Lookups let the last duplicate win, while merging replaces the first.
 */
#include "Shell/KXCommandLineManager.h"

#include <unistd.h>

#include "common/KXLog.h"
#include "common/KXStringUtil.h"
#include "platform/process/KXCommandLineArgs.h"
#include "platform/process/KXProcessCommandLine.h"

namespace {

const wchar_t kRunbin[] = L"-runbin";
const wchar_t kGame[] = L"-game";

// Spaces inside the quotes survive because trimming happens before the quotes go. A lone quote
// character is left as it is, since a pair needs two characters.
std::wstring TrimAndUnquote(const std::wstring& text)
{
    std::wstring t = TrimmedCopy(text);
    if (t.size() >= 2 && t.front() == L'"' && t.back() == L'"')
        t = t.substr(1, t.size() - 2);
    return t;
}

bool StartsWithDash(const std::wstring& text)
{
    return !text.empty() && text.front() == L'-';
}

// The pointers borrow the strings' buffers, so argv must outlive the result and stay unchanged
// while it is used.
std::vector<const wchar_t*> Pointers(const std::vector<std::wstring>& argv)
{
    std::vector<const wchar_t*> pointers;
    pointers.reserve(argv.size());
    for (const std::wstring& arg : argv)
        pointers.push_back(arg.c_str());
    return pointers;
}

// A null element reads as empty text, which the token parser then skips. The caller checks the
// index range.
const wchar_t* Arg(const wchar_t* const* argv, int index)
{
    return argv[index] ? argv[index] : L"";
}

// One token into entry; a bare switch other than "-runbin" takes the next token as its
// value when that one is no switch itself, and index then moves past it.
bool ParseCommandLineToken(const wchar_t* const* argv, int argc, int& index, KXCommandLineEntry& entry)
{
    if (!argv || index < 0 || index >= argc)
        return false;
    const std::wstring token = TrimmedCopy(Arg(argv, index));
    // A blank token yields no entry and leaves index alone, so the caller's loop simply steps over
    // it.
    if (token.empty())
        return false;
    entry.raw = token;
    const size_t equals = token.find(L'=');
    // Text that begins with '=' has no name before it, so "=x" as a whole becomes the key.
    if (equals == std::wstring::npos || equals == 0) {
        entry.key = token;
        // The "1" also keeps "-runbin" out of the branch below: in "-runbin foo", foo stays an
        // entry of its own.
        entry.value = StrEqualsNoCase(entry.key, kRunbin) ? L"1" : L"0";
        if (entry.value == L"0" && StartsWithDash(entry.key) && index + 1 < argc) {
            // With "-game 12 -debugUI", "12" becomes the value of "-game", whereas "-debugUI"
            // stays bare with "0". A negative number such as "-5" counts as a switch and is not
            // taken.
            const std::wstring next = TrimmedCopy(Arg(argv, index + 1));
            if (!next.empty() && !StartsWithDash(next)) {
                // The token is kept with its quotes for rebuilding the line; only value loses
                // them.
                entry.next = next;
                entry.value = TrimAndUnquote(next);
                ++index;
            }
        }
        return true;
    }
    // Only the first '=' splits: "-a=b=c" gives key "-a" and value "b=c".
    entry.key = TrimmedCopy(token.substr(0, equals));
    entry.value = TrimAndUnquote(token.substr(equals + 1));
    return true;
}

// Each addition replaces the first entry of its key, or is appended.
void MergeCommandLineEntries(std::vector<KXCommandLineEntry>& target, const std::vector<KXCommandLineEntry>& additions)
{
    for (const KXCommandLineEntry& addition : additions) {
        bool replaced = false;
        for (KXCommandLineEntry& entry : target) {
            if (StrEqualsNoCase(entry.key, addition.key)) {
                // The whole entry is replaced, raw and next included, so a rebuilt line shows the
                // addition and no leftover of the old value. Later duplicates of the key stay
                // untouched.
                entry = addition;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            target.push_back(addition);
    }
}

bool IsNamed(const KXCommandLineEntry& entry, const std::vector<std::wstring>& names)
{
    for (const std::wstring& name : names) {
        if (!name.empty() && StrEqualsNoCase(entry.key, name))
            return true;
    }
    return false;
}

std::wstring JoinArgv(const wchar_t* const* argv, int argc)
{
    std::vector<std::wstring> args;
    for (int i = 0; argv && i < argc; ++i)
        args.emplace_back(Arg(argv, i));
    return KXJoinCommandLine(args);
}

void LogCommandLineParseSummary(int argc, size_t entries, const std::wstring& commandLine)
{
    const unsigned long pid = static_cast<unsigned long>(::getpid());
    const std::string line = CStringToUtf8(commandLine);
    if (argc > 1 || entries > 0)
        KX_LOG_INFO("ParseFromArgv done pid=%lu argc=%d entries=%u cmdLine=%s", pid, argc,
                    static_cast<unsigned>(entries), line.c_str());
    else
        KX_LOG_INFO("ParseFromArgv done pid=%lu argc=%d entries=%u no args beyond exe cmdLine=%s", pid, argc,
                    static_cast<unsigned>(entries), line.c_str());
}

void LogCommandLineParseEntry(size_t index, const KXCommandLineEntry& entry)
{
    std::wstring raw = entry.raw;
    // A consumed value is shown after its switch, as in "-game 12", because raw holds the switch
    // alone.
    if (!entry.next.empty())
        raw += L" " + entry.next;
    KX_LOG_DEBUG("ParseFromArgv entry[%u] key=%s value=%s raw=%s", static_cast<unsigned>(index),
                 CStringToUtf8(entry.key).c_str(), CStringToUtf8(entry.value).c_str(), CStringToUtf8(raw).c_str());
}

void LogCommandLineBuildResult(const std::vector<std::wstring>& names, const std::wstring& result)
{
    std::wstring excluded;
    for (const std::wstring& name : names) {
        if (name.empty())
            continue;
        if (!excluded.empty())
            excluded += L",";
        excluded += name;
    }
    KX_LOG_DEBUG("BuildCommandLineStringExclude exclude=%s result=%s",
                 excluded.empty() ? "-" : CStringToUtf8(excluded).c_str(),
                 result.empty() ? "(empty)" : CStringToUtf8(result).c_str());
}

} // namespace

CKXCommandLineManager& CKXCommandLineManager::GetInstance()
{
    // Parsing inside the constructor makes it part of the static's initialisation, so a second
    // thread calling at the same time waits until the entries are there. Nothing that runs during
    // the build may call GetInstance, as re-entering that initialisation is undefined.
    struct Built {
        Built() { manager.BuildFromProcess(); }
        CKXCommandLineManager manager;
    };
    static Built built;
    return built.manager;
}

void CKXCommandLineManager::BuildFromProcess()
{
    const std::wstring commandLine = KXGetProcessCommandLine();
    KX_LOG_DEBUG("CKXCommandLineManager init GetCommandLineW cmdLine=%s", CStringToUtf8(commandLine).c_str());
    const std::vector<std::wstring> argv = KXSplitCommandLine(commandLine);
    KX_LOG_DEBUG("CKXCommandLineManager init CommandLineToArgvW argc=%d", static_cast<int>(argv.size()));
    ParseFromArgv(argv);
}

void CKXCommandLineManager::ParseFromArgv(const std::vector<std::wstring>& argv)
{
    const std::vector<const wchar_t*> pointers = Pointers(argv);
    ParseFromArgv(pointers.data(), static_cast<int>(pointers.size()));
}

void CKXCommandLineManager::ParseFromArgv(const wchar_t* const* argv, int argc)
{
    std::vector<KXCommandLineEntry> entries;
    if (argv && argc > 0) {
        int index = 1;
        // Some callers may pass arguments without a program: for {"-game", "12"} parsing starts at
        // 0, otherwise the switch would be lost.
        if (StartsWithDash(Arg(argv, 0))) {
            index = 0;
            KX_LOG_DEBUG("ParseFromArgv argv0 treated as switch token=%s", CStringToUtf8(Arg(argv, 0)).c_str());
        }
        for (; index < argc; ++index) {
            // A fresh entry for each token keeps a consumed next token from leaking into the
            // following entry.
            KXCommandLineEntry entry;
            if (ParseCommandLineToken(argv, argc, index, entry))
                entries.push_back(std::move(entry));
        }
    }
    LogCommandLineParseSummary(argc, entries.size(), JoinArgv(argv, argc));
    for (size_t i = 0; i < entries.size(); ++i)
        LogCommandLineParseEntry(i, entries[i]);
    // Parsing and logging are finished by now, so the lock covers just the swap and a reader sees
    // either the old list or the new one, whole.
    std::lock_guard<std::mutex> lock(m_lock);
    m_entries = std::move(entries);
}

std::wstring CKXCommandLineManager::GetValue(const std::wstring& key) const
{
    if (key.empty())
        return {};
    std::lock_guard<std::mutex> lock(m_lock);
    // Walking backwards lets a later switch override an earlier one: "-game 1 -game 2" gives "2".
    // The first match ends the search, so a blank last entry also hides an earlier value.
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        if (!StrEqualsNoCase(it->key, key))
            continue;
        if (!IsBlank(it->value))
            return it->value;
        // "-x=" therefore reads "0" just like a bare "-x", which EntriesToCommandLine relies on
        // when it adds a '='.
        return StrEqualsNoCase(it->key, kRunbin) ? L"1" : L"0";
    }
    return {};
}

std::wstring CKXCommandLineManager::GetGameValue(const wchar_t* defaultText) const
{
    bool present = false;
    {
        // The block releases the mutex before GetValue locks it again; std::mutex is not
        // recursive, so holding it across that call would be undefined.
        std::lock_guard<std::mutex> lock(m_lock);
        for (const KXCommandLineEntry& entry : m_entries)
            present = present || StrEqualsNoCase(entry.key, kGame);
    }
    // A bare "-game" yields "0", not defaultText; the default is for an absent switch.
    if (present)
        return GetValue(kGame);
    return defaultText ? defaultText : L"";
}

std::vector<KXCommandLineEntry> CKXCommandLineManager::GetEntries() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_entries;
}

std::vector<KXCommandLineEntry> CKXCommandLineManager::GetEntriesExcluding(const std::vector<std::wstring>& names) const
{
    std::vector<KXCommandLineEntry> kept;
    std::lock_guard<std::mutex> lock(m_lock);
    for (const KXCommandLineEntry& entry : m_entries) {
        if (!IsNamed(entry, names))
            kept.push_back(entry);
    }
    return kept;
}

std::wstring CKXCommandLineManager::BuildCommandLineStringExclude(const std::vector<std::wstring>& names) const
{
    // The entries are copied under the lock inside this call, so joining and logging run without
    // it.
    const std::wstring result = EntriesToCommandLine(GetEntriesExcluding(names));
    LogCommandLineBuildResult(names, result);
    return result;
}

std::vector<KXCommandLineEntry> AddRunbinSwitch(const std::vector<KXCommandLineEntry>& entries)
{
    // The switch is parsed as any other token would be, after a stand-in program name.
    const std::vector<std::wstring> argv = KXSplitCommandLine(L"__kxutil_cmd -runbin");
    const std::vector<const wchar_t*> pointers = Pointers(argv);
    std::vector<KXCommandLineEntry> additions;
    // Index 1 passes over the program name.
    int index = 1;
    KXCommandLineEntry runbin;
    if (ParseCommandLineToken(pointers.data(), static_cast<int>(pointers.size()), index, runbin))
        additions.push_back(std::move(runbin));
    std::vector<KXCommandLineEntry> merged = entries;
    // The position is kept: "-runbin=0 -game 12" becomes "-runbin -game 12".
    MergeCommandLineEntries(merged, additions);
    return merged;
}

std::wstring EntriesToCommandLine(const std::vector<KXCommandLineEntry>& entries)
{
    std::vector<std::wstring> tokens;
    for (size_t i = 0; i < entries.size(); ++i) {
        const KXCommandLineEntry& entry = entries[i];
        std::wstring raw = entry.raw;
        // A bare switch that took no value would take the following entry as one when parsed
        // again (its neighbour that kept them apart was dropped): "=" keeps it bare.
        const std::wstring following = i + 1 < entries.size() ? TrimmedCopy(entries[i + 1].raw) : std::wstring();
        // Take "-debugUI -game=1 foo" with "-game" excluded: "-debugUI foo" would parse foo as the
        // value, so "-debugUI= foo" is written. A switch with a consumed token needs no '=', and
        // "-runbin" never takes one.
        if (entry.next.empty() && StartsWithDash(raw) && raw.find(L'=') == std::wstring::npos &&
            !StrEqualsNoCase(raw, kRunbin) && !following.empty() && !StartsWithDash(following))
            raw += L'=';
        tokens.push_back(raw);
        if (!entry.next.empty())
            tokens.push_back(entry.next);
    }
    return KXJoinArguments(tokens);
}
