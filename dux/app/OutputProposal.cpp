/*
 * Turns a source path and an output format into a free output path, estimates the space needed,
 * and tells whether two paths name one file. GetCorrectOutputFile swaps the extension, falls back
 * to the home folder, then probes the disk until a name is unused; nothing is created, so the name
 * is free only at the time of the call. Folder strings there end in a slash, which lets folder,
 * name and extension be joined by plain concatenation.
 */
#include "dux/app/OutputProposal.h"

#include "dux/texts/Logger.h"
#include "dux/texts/TextCodec.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

bool Exists(const std::wstring& path)
{
    // The error_code overload does not throw; a path that cannot be examined counts as absent.
    std::error_code ec;
    return fs::exists(fs::path(dux_formats::WideToUtf8(path)), ec);
}

bool IsDirectory(const std::wstring& path)
{
    std::error_code ec;
    return fs::is_directory(fs::path(dux_formats::WideToUtf8(path)), ec);
}

std::wstring HomeFolder()
{
    const char* home = std::getenv("HOME");
    std::string text = home && *home ? home : "/";
    if (text.back() != '/')
        text += '/';
    return dux_formats::Utf8ToWide(text);
}

// The position of the extension's dot in the last component, or npos.
size_t ExtensionDot(const std::wstring& path)
{
    size_t slash = path.rfind(L'/');
    size_t dot = path.rfind(L'.');
    // Without a slash, npos + 1 wraps to 0, so a leading dot belongs to the name in either case:
    // .profile has its dot at 0, and /a/.profile has slash 2 and dot 3.
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash) || dot == slash + 1)
        return std::wstring::npos;
    return dot;
}

} // namespace

std::wstring OutputExtension(int format)
{
    switch (format) {
    case 1: return L".img";
    case 2: return L".raw";
    case 3:
    case 4:
    case 5:
    case 6:
    case 17:
    case 18: return L".vmdk";
    case 7:
    case 8: return L".vhd";
    case 9:
    case 10:
    case 11:
    case 12: return L".vhdx";
    case 13:
    case 14: return L".qcow2";
    case 15:
    case 16: return L".vdi";
    default: return L"";
    }
}

std::wstring GetCorrectOutputFile(const std::wstring& base, int format)
{
    std::wstring extension = OutputExtension(format);
    if (extension.empty()) {
        report_error(LogLevel::Warning, -1,
                     "WARNING: CPPOutputFile::GetCorrectOutputFile: strExtension is empty. outputFormat = %d", format);
        return L"";
    }
    std::wstring path = base;
    size_t dot = ExtensionDot(path);
    if (dot != std::wstring::npos)
        path.erase(dot);
    path += extension;

    size_t slash = path.rfind(L'/');
    std::wstring folder = slash == std::wstring::npos ? L"" : path.substr(0, slash + 1);
    if (path.empty() || path[0] != L'/' || !IsDirectory(folder)) {
        std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
        if (slash == std::wstring::npos && !name.empty() && name[0] == L'[') {
            // For "[ds] vm.vmdk" the bracket closes at 3, so five characters go, the blank
            // included.
            size_t close = name.find(L']', 1);
            if (close != std::wstring::npos)
                name.erase(0, std::min(name.size(), close + 2));
        }
        folder = HomeFolder();
        path = folder + name;
    }

    if (Exists(path)) {
        std::wstring name = path.substr(folder.size(), path.size() - folder.size() - extension.size());
        // With disk(3).vhdx taken, open is 4 and close is 6, the name shrinks to disk, and
        // disk.vhdx is tried before disk(1).vhdx.
        size_t open = name.find(L'(');
        size_t close = open == std::wstring::npos ? std::wstring::npos : name.find(L')', open);
        if (close != std::wstring::npos && close > open + 1) {
            std::wstring digits = name.substr(open + 1, close - open - 1);
            errno = 0;
            wchar_t* end = nullptr;
            long value = std::wcstol(digits.c_str(), &end, 10);
            if (errno != ERANGE && value <= INT_MAX && value >= INT_MIN)
                name.erase(open);
        }
        std::wstring stem = folder + name;
        path = stem + extension;
        for (int n = 1; Exists(path); ++n)
            path = stem + L"(" + std::to_wstring(n) + L")" + extension;
    }
    return path;
}

uint64_t OutputNeededBytes(int format, uint64_t capacity, uint64_t used)
{
    switch (format) {
    case 1:
    case 2:
    case 3:
    case 6:
    case 7:
    case 10:
    case 12:
    case 13:
    case 14:
    case 16:
    case 18: return capacity;
    default: {
        // Used bytes plus a tenth: 1000 gives 1100. Float keeps 24 significant bits, so large
        // results are rounded.
        float bytes = float(used) + float(used) * 0.1f;
        return uint64_t(bytes);
    }
    }
}

bool SameFilePath(const std::wstring& a, const std::wstring& b)
{
    std::error_code ea, eb;
    // weakly_canonical resolves the part of the path that exists, so an output file not yet
    // created can still be compared.
    fs::path pa = fs::weakly_canonical(fs::absolute(fs::path(dux_formats::WideToUtf8(a)), ea), ea);
    fs::path pb = fs::weakly_canonical(fs::absolute(fs::path(dux_formats::WideToUtf8(b)), eb), eb);
    if (ea || eb)
        return a == b;
    std::error_code ee;
    // equivalent compares the files themselves, so two hard links to one file match although their
    // paths differ.
    if (fs::exists(pa, ee) && fs::exists(pb, ee))
        return fs::equivalent(pa, pb, ee);
    return pa == pb;
}
