// The kvxconf.ini model, its reader and its writer.
#include "ConfigFile.h"

#include "Prompter.h"
#include "Text.h"

#include <wx/ffile.h>
#include <wx/msgdlg.h>

#include <windows.h>
#include <w32/profile.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using confeditor::equalNoCase;

// ------------------------------------------------------------ ConfigSection

std::string& ConfigSection::operator[](const std::string& key)
{
    // Linear search by exact, case-sensitive key. The returned reference points into a vector, so
    // the next new key may move the entries and leave it dangling; use it at once, as
    // addSectionEntry does.
    for (Entry& e : m_entries)
        if (e.first == key)
            return e.second;
    m_entries.emplace_back(key, std::string());
    return m_entries.back().second;
}

std::string ConfigSection::get(const std::string& key) const
{
    // Returns a copy, so unlike operator[] it works on a const section and gives an empty text
    // both for a missing key and for an empty value; contains tells the two apart.
    for (const Entry& e : m_entries)
        if (e.first == key)
            return e.second;
    return std::string();
}

bool ConfigSection::contains(const std::string& key) const
{
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.first == key; });
}

// ------------------------------------------------------------ ConfigSections

namespace
{
// The name is stored as an ordinary entry of the section and is what findIterByName compares, so
// changing the value of this key renames the section.
const char* const kSectionName = "SectionName";
const char* const kComment = "Comment";
} // namespace

ConfigSections::iterator::value_type ConfigSections::iterator::operator*() const
{
    // Builds a fresh pair with a copy of the whole section at each dereference. Write through
    // ConfigSections::operator[] to reach the stored one.
    return value_type(m_it->get(kSectionName), *m_it);
}

ConfigSection& ConfigSections::operator[](const std::string& name)
{
    iterator it = findIterByName(name);
    if (it != end())
        return *it.m_it;
    // The sections live in a std::list, so references to the others stay valid when one is
    // appended. The name must be set here, or the next lookup would not find the section and would
    // append another.
    m_sections.emplace_back();
    m_sections.back()[kSectionName] = name;
    return m_sections.back();
}

ConfigSections::iterator ConfigSections::findIterByName(const std::string& name)
{
    return iterator(std::find_if(m_sections.begin(), m_sections.end(),
                                 [&](const ConfigSection& s) { return s.get(kSectionName) == name; }));
}

void ConfigSections::erase(const std::string& name)
{
    iterator it = findIterByName(name);
    if (it != end())
        m_sections.erase(it.m_it);
}

// ------------------------------------------------------------ SortedConfig

void SortedConfig::Append(const std::string& name)
{
    m_nodes.push_back(std::make_unique<Node>(name));
    link();
}

void SortedConfig::Sort(Compare compare)
{
    // Only the owning pointers move; the nodes keep their addresses, but their m_next still
    // follows the old order until link runs. Names that compare equal keep their insertion order.
    std::stable_sort(m_nodes.begin(), m_nodes.end(),
                     [&](const std::unique_ptr<Node>& a, const std::unique_ptr<Node>& b) {
                         return compare(a->GetData(), b->GetData()) < 0;
                     });
    link();
}

void SortedConfig::link()
{
    // Rebuilds the whole chain from the vector order. The last node gets null, which ends loops
    // such as the one in formatCurrent.
    for (std::size_t i = 0; i < m_nodes.size(); ++i)
        m_nodes[i]->m_next = i + 1 < m_nodes.size() ? m_nodes[i + 1].get() : nullptr;
}

// ------------------------------------------------------------ ConfigFile

ConfigFile::ConfigFile(const std::string& path) : m_path(path)
{
    if (!m_path.empty())
        parseFileSystem();
}

ConfigFile::~ConfigFile() = default;

ConfigSections* ConfigFile::select(int type)
{
    switch (type) {
    case SYSTEM_CONFIG: return &m_system;
    case CURRENT_CONFIG: return &m_current;
    default: return nullptr;
    }
}

bool ConfigFile::hasSection(int type, const std::string& name)
{
    ConfigSections* sections = select(type);
    if (!sections)
        return false;
    // Compares names without regard to case, whereas ConfigSections finds them by exact spelling.
    // addSection relies on this to refuse "can1" when "CAN1" is there.
    for (auto it = sections->begin(); it != sections->end(); ++it)
        if (equalNoCase(it->first, name))
            return true;
    return false;
}

std::string ConfigFile::getHash(ConfigSections& sections, const std::string& name)
{
    for (auto it = sections.begin(); it != sections.end(); ++it)
        if (equalNoCase(it->first, name))
            return it->first;
    return name;
}

bool ConfigFile::addSection(int type, const std::string& name)
{
    ConfigSections* sections = select(type);
    if (!sections || hasSection(type, name))
        return false;
    (*sections)[name];
    m_saved = false;
    return true;
}

bool ConfigFile::addSectionEntry(int type, const std::string& section, const std::string& key, const std::string& value)
{
    ConfigSections* sections = select(type);
    if (!sections)
        return true;
    // The section is made on demand. getHash then turns the name into its stored spelling: with
    // "CAN1" stored, an entry for "can1" goes into "CAN1", where the exact lookup of operator[]
    // alone would append a second section.
    if (!hasSection(type, section) && !addSection(type, section))
        return false;
    (*sections)[getHash(*sections, section)][key] = value;
    m_saved = false;
    return true;
}

int ConfigFile::listcompare(const std::string* a, const std::string* b)
{
    if (!a || !b)
        return -1;
    return confeditor::compareNoCase(*a, *b);
}

SortedConfig ConfigFile::createConfigSorter(ConfigSections& sections)
{
    SortedConfig sorted;
    for (auto it = sections.begin(); it != sections.end(); ++it)
        sorted.Append(it->first);
    sorted.Sort(&ConfigFile::listcompare);
    return sorted;
}

std::string ConfigFile::getTimeString(const std::string& prefix)
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[64];
    // tm_mon counts from 0 and tm_year from 1900, so 0 and 124 are written as "01" and "2024". The
    // line break at the end completes the comment line that formatCurrent writes.
    std::snprintf(buf, sizeof buf, " %.2d.%.2d.%.2d - %.2d:%.2d %s", local.tm_mday, local.tm_mon + 1,
                  local.tm_year + 1900, local.tm_hour, local.tm_min, "\n");
    return prefix + buf;
}

std::string ConfigFile::formatCurrent()
{
    std::string out;
    // Sections are written in name order without regard to case, while m_current keeps its
    // insertion order. The names come from m_current itself, so the lookup below adds nothing.
    SortedConfig sorted = createConfigSorter(m_current);
    for (SortedConfig::Node* node = sorted.GetFirst(); node; node = node->GetNext()) {
        const std::string& name = *node->GetData();
        const ConfigSection& section = m_current[name];
        for (const std::string& line : confeditor::splitLines(section.get(kComment)))
            out += "; " + line + "\n";
        out += "[" + name + "]\n";
        // The two reserved keys are entries too, but they have already been written as the header
        // and the comment lines above it.
        for (const auto& [key, value] : section)
            if (!equalNoCase(key, kComment) && !equalNoCase(key, kSectionName))
                out += key + "=" + value + "\n";
        out += "\n";
    }
    // Each section writes at least its header, so the text is empty only when there are no
    // sections; the file then holds just the creation line.
    if (out.empty())
        out =
            getTimeString(std::string("; Created by ") + kvxconf_program_name + " " + kvxconf_program_version + " on ");
    return out;
}

bool ConfigFile::writeCurrent()
{
    if (!kvxconf_replace_file(m_path, formatCurrent()))
        return false;
    // Set only after the file has been replaced, so a failed write leaves the changes marked as
    // unsaved.
    m_saved = true;
    return true;
}

ConfigFile::SaveResult ConfigFile::saveConfig()
{
    const wxString question = _("The loaded configuration in\n") + wxString::FromUTF8(m_path) +
                              _("\nwill be overwritten!\n\nReally continue?");
    if (confeditor::prompter().message(question, _("Save Config"), wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION,
                                       nullptr) != wxYES)
        return SaveResult::Declined;
    return writeCurrent() ? SaveResult::Saved : SaveResult::Failed;
}

void ConfigFile::readConfig()
{
    std::string text;
    {
        wxFFile file;
        if (!file.Open(wxString::FromUTF8(m_path), "rb"))
            return; // the toolkit has logged why
        char buf[4096];
        size_t n;
        while ((n = file.Read(buf, sizeof buf)) > 0)
            text.append(buf, n);
    }
    // With the carriage returns gone, a header line from a file with CRLF line ends really ends in
    // "]" and values carry no stray character.
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());

    std::string current;
    std::string comment;
    for (const std::string& line : confeditor::splitLines(text)) {
        if (line.front() == '[' && line.back() == ']') {
            std::string name;
            std::copy_if(line.begin(), line.end(), std::back_inserter(name),
                         [](char c) { return c != '[' && c != ']'; });
            // The library reads "[ spaced ]" as the section "spaced" (the
            // profile functions trim names): so does the editor.
            name = kvxconf_trim_name(name);
            // The result is ignored on purpose: when the name is already there, in any case, the
            // keys that follow are merged into that section and a repeated key takes the later
            // value.
            addSection(CURRENT_CONFIG, name);
            current = name;
            if (!comment.empty()) {
                addSectionEntry(CURRENT_CONFIG, name, kComment, comment);
                comment.clear();
            }
        } else if (line.front() == ';') {
            if (!comment.empty())
                comment += "\n";
            // Comment lines gather here until the next header, since formatCurrent writes a
            // section's comment above its header.
            comment += confeditor::strip(line.substr(1));
        } else if (!current.empty()) {
            // Trailing empty pieces are dropped, so "key=" leaves one piece and adds no entry.
            // Only the second piece becomes the value, which is why kvxconf_value_fits refuses "="
            // in a value.
            std::vector<std::string> pieces = confeditor::splitAt(line, '=');
            while (!pieces.empty() && pieces.back().empty())
                pieces.pop_back();
            if (pieces.size() >= 2)
                addSectionEntry(CURRENT_CONFIG, current, pieces[0], pieces[1]);
        }
    }
}

void ConfigFile::printConfigtoAlertWindow(ConfigSections& sections)
{
    std::string text;
    for (auto it = sections.begin(); it != sections.end(); ++it) {
        // The copy must have a name: the loop below walks entry.second, and a temporary pair would
        // be gone before the first step.
        const auto entry = *it;
        text += entry.first + "\n";
        for (const auto& [key, value] : entry.second)
            text += "\t" + key + "=" + value + "\n";
    }
    confeditor::prompter().message(confeditor::toWx(text), wxString(), wxOK | wxICON_QUESTION, nullptr);
}

// ------------------------------------------------------------ file helpers

const char* const kvxconf_program_name = "KVX-Conf Editor";
const char* const kvxconf_program_version = "v1.1";

std::string get_kvx_conf_ini_pathA()
{
    static bool searched = false;
    static char path[256];
    if (!searched) {
        // Set before the search, so a failed lookup is remembered as well and not repeated.
        searched = true;
        DWORD n = SearchPathA(nullptr, "kvxconf.ini", nullptr, sizeof path, path, nullptr);
        // SearchPathA returns 0 when nothing is found and the needed size when the buffer is too
        // small; both end as an empty path.
        if (n == 0 || n >= sizeof path)
            path[0] = 0;
    }
    return path;
}

bool kvxconf_value_fits(const std::string& text) { return text.find_first_of("=\r\n") == std::string::npos; }

std::string kvxconf_trim_name(const std::string& name) { return std::string(w32::ProfileTrim(name)); }

bool kvxconf_name_fits(const std::string& name)
{
    // readConfig removes every bracket from a header line, so a name containing one would come
    // back changed.
    return !name.empty() && name.find_first_of("[]\r\n") == std::string::npos;
}

bool kvxconf_read_only(const std::string& path)
{
    struct stat st { };
    if (stat(path.c_str(), &st) != 0)
        return false;
    // The mode bits are tested first because access grants root writing even without them: 0444 &
    // 0222 is 0 and counts as read-only, 0644 & 0222 is 0200 and leaves the decision to access. A
    // missing file is not read-only.
    return (st.st_mode & 0222) == 0 || access(path.c_str(), W_OK) != 0;
}

bool kvxconf_replace_file(const std::string& path, const std::string& text)
{
    if (path.empty())
        return false;
    // Replace the file a link points to, not the link.
    std::string target = path;
    // realpath fails for a file that does not exist yet, and the path is then used as given. Its
    // result is allocated with malloc, hence the free.
    if (char* real = realpath(path.c_str(), nullptr)) {
        target = real;
        std::free(real);
    }
    struct stat old { };
    const bool existed = stat(target.c_str(), &old) == 0;
    // A file we may not write is not replaced either: the new file would be moved over it.
    if (existed && kvxconf_read_only(target))
        return false;

    // The temporary file lies in the target's own folder, because rename cannot move a file across
    // file systems.
    std::string tmpl = target + ".XXXXXX";
    int fd = mkstemp(tmpl.data());
    if (fd < 0)
        return false;
    // mkstemp creates the file with mode 0600; without this step the configuration would lose its
    // old permissions, or a new one would be unreadable for other users.
    bool ok = fchmod(fd, existed ? (old.st_mode & 07777) : 0644) == 0;
    for (std::size_t done = 0; ok && done < text.size();) {
        // write may take only part of the text, so the loop goes on from done; an interrupted call
        // is repeated, and a result of 0 counts as failure rather than looping forever.
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    // The data is forced to disk before the rename, so that the new name never stands for text
    // that is still unwritten after a crash.
    ok = ok && fsync(fd) == 0;
    // close stands first in the expression so that the descriptor is closed even after an earlier
    // failure.
    ok = close(fd) == 0 && ok;
    ok = ok && std::rename(tmpl.c_str(), target.c_str()) == 0;
    if (!ok) {
        // The target has not been touched at this point; only the temporary file is left to
        // remove.
        unlink(tmpl.c_str());
        return false;
    }
    return true;
}
