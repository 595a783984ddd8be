#include "platform/process/KXCommandLineArgs.h"

namespace {

bool IsBlank(wchar_t c)
{
    return c == L' ' || c == L'\t';
}

// Reads the arguments from pos on by the escape rules for everything after the program.
// Quotes are counted as CommandLineToArgvW counts them: within a run of quotes every
// third one (the opening quote included) is a literal quote and leaves quoted mode, so
// "" inside quotes gives a quote and ends the quoted part, and """ outside gives a quote.
void SplitRest(const std::wstring& s, size_t pos, std::vector<std::wstring>& out)
{
    const size_t n = s.size();
    for (;;) {
        while (pos < n && IsBlank(s[pos]))
            ++pos;
        if (pos >= n)
            return;
        std::wstring arg;
        int quotes = 0; // 0 outside quotes, 1 inside
        while (pos < n && (quotes != 0 || !IsBlank(s[pos]))) {
            bool escaped = false;
            if (s[pos] == L'\\') {
                size_t slashes = 0;
                while (pos < n && s[pos] == L'\\') {
                    ++slashes;
                    ++pos;
                }
                if (pos >= n || s[pos] != L'"') {
                    arg.append(slashes, L'\\');
                    continue;
                }
                arg.append(slashes / 2, L'\\');
                escaped = slashes % 2 == 1;
            } else if (s[pos] != L'"') {
                arg.push_back(s[pos++]);
                continue;
            }
            // At a quote: an escaped one is literal, the others count.
            if (escaped)
                arg.push_back(L'"');
            else
                ++quotes;
            ++pos;
            for (; pos < n && s[pos] == L'"'; ++pos) {
                if (++quotes == 3) {
                    arg.push_back(L'"');
                    quotes = 0;
                }
            }
            if (quotes == 2)
                quotes = 0;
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
