// The console's parameter table: a fixed set of lower-case keys with their
// defaults, filled from the command line or from a configuration file.
#pragma once

#include <map>
#include <string>

class CCommandLineManager {
public:
    CCommandLineManager();
    virtual ~CCommandLineManager();

    // Stores one "key=value" item; false (and nothing changed) when the item
    // has no "=", starts with it, or names an unknown key.
    bool AddParametersForConvertCommand(const std::wstring& item);
    // The stored value; true only when it is not empty. An unknown key leaves
    // value as it was.
    bool GetParameter(const std::wstring& key, std::wstring& value) const;
    // The stored value, empty for an unknown key.
    std::wstring Value(const std::wstring& key) const;

    // How a configuration file was read.
    struct FileResult {
        bool opened = false;
        int error = 0; // the errno value of a file that did not open
        size_t badLine = 0; // 1-based number of the first rejected line, 0 when none
        std::wstring badItem; // that line's text
        std::wstring refusal; // why the file is no job file at all (nothing taken from it), or empty
    };
    // The most a job file may hold.
    static constexpr size_t kMaxJobFileBytes = 1 << 20;
    // Reads one item per line (UTF-8, LF or CR LF); a UTF-8 byte-order mark
    // and empty lines are skipped. Reading stops at the first rejected line,
    // which is reported. A file of more than kMaxJobFileBytes, or with a NUL
    // byte, is refused whole.
    FileResult ReadConfigFile(const std::string& path);

    const std::map<std::wstring, std::wstring>& Items() const { return m_items; }

private:
    std::map<std::wstring, std::wstring> m_items;
};

// True when a key names a secret (it holds "pas", "pw", "secret", "token" or
// "cred" in any letter case): its value is never logged.
bool IsSecretKey(const std::wstring& key);
// True when the key of an item names a secret; an item without a plain key
// before an "=" (in_host_password PW) is judged by its whole text.
bool IsSecretItem(const std::wstring& item);
// The name a refused item may be shown by: the key before its "=" when that
// is made of letters, digits and "_", else a known key the item begins with
// (in_host_password: PW), else empty (the item is then named by its place).
std::wstring ItemName(const std::wstring& item);
// The item as it may be logged: a secret's value is left out ("key="), and
// an item that is not key=value shows only the known key it begins with.
std::string LoggableItem(const std::wstring& item);
