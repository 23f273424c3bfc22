// kvxconf.ini in memory: the sections of the file (the current configuration)
// and the interfaces found on this computer with the editor's templates (the
// system configuration). Texts are the file's 8-bit bytes, unconverted.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// One section: keys to values, kept in the order the keys were first set.
// It also holds the reserved keys "SectionName" (the section's name) and
// "Comment" (its comment lines joined by line breaks).
class ConfigSection {
public:
    using Entry = std::pair<std::string, std::string>;
    using const_iterator = std::vector<Entry>::const_iterator;

    // The value of key, added empty when the key is missing.
    std::string& operator[](const std::string& key);
    // The value of key, or empty; never adds the key.
    std::string get(const std::string& key) const;
    bool contains(const std::string& key) const;
    std::size_t size() const { return m_entries.size(); }
    const_iterator begin() const { return m_entries.begin(); }
    const_iterator end() const { return m_entries.end(); }

private:
    std::vector<Entry> m_entries;
};

// One configuration: sections in insertion order, found by their exact name.
class ConfigSections {
    using Store = std::list<ConfigSection>;

public:
    // Offers the name (first) and a copy of the section (second); changes to
    // the copy do not reach the stored section.
    class iterator {
    public:
        using value_type = std::pair<std::string, ConfigSection>;
        iterator() = default;
        explicit iterator(Store::iterator it) : m_it(it) { }
        value_type operator*() const;
        struct Arrow {
            value_type v;
            const value_type* operator->() const { return &v; }
        };
        Arrow operator->() const { return Arrow{**this}; }
        iterator& operator++()
        {
            ++m_it;
            return *this;
        }
        bool operator==(const iterator& o) const { return m_it == o.m_it; }
        bool operator!=(const iterator& o) const { return m_it != o.m_it; }

    private:
        friend class ConfigSections;
        Store::iterator m_it;
    };

    // The section named exactly name; appended (holding only its name) when missing.
    ConfigSection& operator[](const std::string& name);
    iterator findIterByName(const std::string& name);
    void erase(const std::string& name);
    iterator begin() { return iterator(m_sections.begin()); }
    iterator end() { return iterator(m_sections.end()); }
    std::size_t size() const { return m_sections.size(); }
    bool empty() const { return m_sections.empty(); }

private:
    Store m_sections;
};

// An owning list of section names, used to write sections in sorted order.
class SortedConfig {
public:
    class Node {
    public:
        explicit Node(std::string data) : m_data(std::move(data)) { }
        std::string* GetData() { return &m_data; }
        Node* GetNext() const { return m_next; }

    private:
        friend class SortedConfig;
        std::string m_data;
        Node* m_next = nullptr;
    };
    using Compare = int (*)(const std::string*, const std::string*);

    void Append(const std::string& name);
    void Sort(Compare compare);
    Node* GetFirst() const { return m_nodes.empty() ? nullptr : m_nodes.front().get(); }
    Node* GetLast() const { return m_nodes.empty() ? nullptr : m_nodes.back().get(); }
    std::size_t GetCount() const { return m_nodes.size(); }

private:
    void link();
    std::vector<std::unique_ptr<Node>> m_nodes;
};

class ConfigFile {
public:
    enum ConfigType { SYSTEM_CONFIG = 0, CURRENT_CONFIG = 1 };
    enum class SaveResult { Saved, Declined, Failed };

    // A configuration for path, saved; a non-empty path runs detection at
    // once. The file is read by readConfig.
    explicit ConfigFile(const std::string& path);
    ~ConfigFile();
    ConfigFile(const ConfigFile&) = delete;
    ConfigFile& operator=(const ConfigFile&) = delete;

    ConfigSections& getCurrent() { return m_current; }
    ConfigSections& getSystem() { return m_system; }
    const std::string& getFilePath() const { return m_path; }

    bool hasSection(int type, const std::string& name);
    // The stored name of the first section named name in any case, else name.
    static std::string getHash(ConfigSections& sections, const std::string& name);
    bool addSection(int type, const std::string& name);
    bool addSectionEntry(int type, const std::string& section, const std::string& key, const std::string& value);
    static int listcompare(const std::string* a, const std::string* b);
    static SortedConfig createConfigSorter(ConfigSections& sections);

    // Asks, then writes the current configuration to the file path.
    SaveResult saveConfig();
    // prefix, a blank, "dd.mm.yyyy - hh:mm" of the local time, a blank and a line break.
    static std::string getTimeString(const std::string& prefix);
    bool isSaved() const { return m_saved; }
    // A change made outside the two add operations (a section removed).
    void setChanged() { m_saved = false; }
    // Adds the sections of the file at the file path to the current configuration.
    void readConfig();

    // Detection of the installed interfaces into the system configuration.
    void parseFileSystem();
    void updateSystemConfig_KVXUSB();
    void updateSystemConfig_KVXPCI();
    void updateSystemConfig_KVXXT();
    void updateSystemConfig_KVXCARD();
    static void updateSystemConfig_KVXPP();
    static void updateSystemConfig_KVXECO();
    // Every system section as a numbered current section, written without asking.
    bool saveSystemToFile();
    static void printConfigtoAlertWindow(ConfigSections& sections);

    // The whole file text of the current configuration, as it is written.
    std::string formatCurrent();

private:
    ConfigSections* select(int type);
    bool writeCurrent();

    std::string m_path;
    ConfigSections m_current;
    ConfigSections m_system;
    bool m_saved = true;
};

// One interface kind's template: the kind and its "key=value" lines.
struct KvxConfTemplate {
    const char* kind;
    int lineCount;
    const char* lines[3];
};
// The templates in the order they are offered; the suite offers all of them,
// the program kvxConfEditor the first kvxconf_program_templates.
extern const KvxConfTemplate kvxconf_templates[];
extern const std::size_t kvxconf_template_count;
extern const std::size_t kvxconf_program_templates;

// The program name and version written into files and shown in windows.
extern const char* const kvxconf_program_name;
extern const char* const kvxconf_program_version;

// The full path of kvxconf.ini along the default search path, looked up on
// the first call of the process; empty when it was not found.
std::string get_kvx_conf_ini_pathA();

// Whether text can stand as a value of a key line and be read back as it is:
// no "=" and no line break.
bool kvxconf_value_fits(const std::string& text);
// A section name as the profile functions through which the library reads
// the file take it (w32::ProfileTrim).
std::string kvxconf_trim_name(const std::string& name);
// Whether name can stand as a section header and be read back as it is:
// not empty, without brackets or line breaks (blanks at its ends are dropped
// before, as the file's reader drops them).
bool kvxconf_name_fits(const std::string& name);

// Writes text to a new file beside path and moves it over path, so that a
// failure leaves the old file whole. True when the whole text reached the disk.
bool kvxconf_replace_file(const std::string& path, const std::string& text);
// A file that is there and may not be written: no write permission for us, or
// none at all (the read-only mark, which holds for every user).
bool kvxconf_read_only(const std::string& path);
