#include "platform/process/KXCommandLineArgs.h"

namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Reads the arguments from pos on by the escape rules for everything after the program.
void SplitRest(const std::wstring& s, size_t pos, std::vector<std::wstring>& out)
{
    const size_t n = s.size();
    for (;;) {
        while (pos < n && IsBlank(s[pos]))
            ++pos;
        if (pos >= n)
            return;
        std::wstring arg;
        bool quoted = false;
        while (pos < n && (quoted || !IsBlank(s[pos]))) {
            if (s[pos] == L'\\') {
                size_t slashes = 0;
                while (pos < n && s[pos] == L'\\') {
                    ++slashes;
                    ++pos;
                }
                if (pos < n && s[pos] == L'"') {
                    arg.append(slashes / 2, L'\\');
                    if (slashes % 2 == 1) {
                        arg.push_back(L'"');
                        ++pos;
                    }
                } else {
                    arg.append(slashes, L'\\');
                }
            } else if (s[pos] == L'"') {
                ++pos;
                if (quoted && pos < n && s[pos] == L'"') {
                    // "" inside quotes is a literal quote.
                    arg.push_back(L'"');
                    ++pos;
                } else {
                    quoted = !quoted;
                }
            } else {
                arg.push_back(s[pos++]);
            }
        }
        out.push_back(std::move(arg));
    }
}

} // namespace

std::vector<std::wstring> KXSplitCommandLine(const std::wstring& s)
{
    std::vector<std::wstring> out;
    if (s.empty())
        return out;
    size_t pos = 0;
    std::wstring program;
    if (s[0] == L'"') {
        pos = 1;
        while (pos < s.size() && s[pos] != L'"')
            program.push_back(s[pos++]);
        if (pos < s.size())
            ++pos;
    } else {
        while (pos < s.size() && !IsBlank(s[pos]))
            program.push_back(s[pos++]);
    }
    out.push_back(std::move(program));
    SplitRest(s, pos, out);
    return out;
}

std::vector<std::wstring> KXSplitArguments(const std::wstring& arguments)
{
    std::vector<std::wstring> out;
    SplitRest(arguments, 0, out);
    return out;
}

std::wstring KXQuoteArgument(const std::wstring& a)
{
    if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return a;
    std::wstring out = L"\"";
    for (size_t i = 0;; ++i) {
        size_t slashes = 0;
        while (i < a.size() && a[i] == L'\\') {
            ++slashes;
            ++i;
        }
        if (i == a.size()) {
            // Backslashes before the closing quote are doubled.
            out.append(slashes * 2, L'\\');
            break;
        }
        if (a[i] == L'"') {
            out.append(slashes * 2 + 1, L'\\');
            out.push_back(L'"');
        } else {
            out.append(slashes, L'\\');
            out.push_back(a[i]);
        }
    }
    out.push_back(L'"');
    return out;
}

std::wstring KXQuoteProgram(const std::wstring& program)
{
    if (!program.empty() && program.find_first_of(L" \t") == std::wstring::npos)
        return program;
    return L"\"" + program + L"\"";
}

std::wstring KXJoinArguments(const std::vector<std::wstring>& arguments)
{
    std::wstring out;
    for (const auto& a : arguments) {
        if (!out.empty())
            out.push_back(L' ');
        out += KXQuoteArgument(a);
    }
    return out;
}

std::wstring KXJoinCommandLine(const std::vector<std::wstring>& argv)
{
    if (argv.empty())
        return {};
    std::wstring out = KXQuoteProgram(argv[0]);
    for (size_t i = 1; i < argv.size(); ++i) {
        out.push_back(L' ');
        out += KXQuoteArgument(argv[i]);
    }
    return out;
}
