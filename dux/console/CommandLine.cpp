#include "dux/console/CommandLine.h"

std::vector<std::wstring> SplitCommandLine(const std::wstring& line)
{
    std::vector<std::wstring> args;
    size_t i = 0;
    const size_t n = line.size();
    auto blank = [](wchar_t c) { return c == L' ' || c == L'\t'; };
    if (n == 0)
        return args;
    // The program path: up to the next blank, or within quotes, no escapes.
    {
        std::wstring program;
        if (line[0] == L'"') {
            i = 1;
            while (i < n && line[i] != L'"')
                program += line[i++];
            if (i < n)
                ++i;
        } else {
            while (i < n && !blank(line[i]))
                program += line[i++];
        }
        args.push_back(program);
    }
    for (;;) {
        while (i < n && blank(line[i]))
            ++i;
        if (i >= n)
            break;
        std::wstring arg;
        bool quoted = false;
        while (i < n && (quoted || !blank(line[i]))) {
            if (line[i] == L'\\') {
                size_t slashes = 0;
                while (i < n && line[i] == L'\\') {
                    ++slashes;
                    ++i;
                }
                if (i < n && line[i] == L'"') {
                    arg.append(slashes / 2, L'\\');
                    if (slashes % 2) {
                        arg += L'"';
                        ++i;
                    }
                } else {
                    arg.append(slashes, L'\\');
                }
            } else if (line[i] == L'"') {
                ++i;
                if (quoted && i < n && line[i] == L'"') {
                    arg += L'"'; // "" inside quotes is one literal quote
                    ++i;
                } else {
                    quoted = !quoted;
                }
            } else {
                arg += line[i++];
            }
        }
        args.push_back(arg);
    }
    return args;
}

std::wstring JoinCommandLine(const std::vector<std::wstring>& args)
{
    std::wstring line;
    for (size_t k = 0; k < args.size(); ++k) {
        if (k)
            line += L' ';
        const std::wstring& arg = args[k];
        bool needQuotes = arg.empty() || arg.find_first_of(L" \t\"") != std::wstring::npos;
        if (k == 0) {
            line += needQuotes ? L"\"" + arg + L"\"" : arg;
            continue;
        }
        if (!needQuotes) {
            line += arg;
            continue;
        }
        line += L'"';
        size_t slashes = 0;
        for (wchar_t c : arg) {
            if (c == L'\\') {
                ++slashes;
                continue;
            }
            if (c == L'"') {
                line.append(slashes * 2 + 1, L'\\');
                line += L'"';
            } else {
                line.append(slashes, L'\\');
                line += c;
            }
            slashes = 0;
        }
        line.append(slashes * 2, L'\\');
        line += L'"';
    }
    return line;
}
