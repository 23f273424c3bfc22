/*
 * Builds the main window and joins its two trees to one loaded configuration. CheckForFile or the
 * Open command picks a path, load replaces the ConfigFile and refills both trees from it, and the
 * button handlers pass that same object on to the tree code. Handlers fetch it through
 * getLoadedConfig, which falls back to an empty configuration while no file is loaded. Opening
 * another file and closing the window both ask isSaved first, so that pending edits are not
 * dropped without a question.
 */
#include "EditorFrame.h"

#include "IfaceTreeCtrl.h"
#include "Prompter.h"
#include "Text.h"

#include <wx/aboutdlg.h>
#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/icon.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/statusbr.h>
#include <wx/utils.h>

#include <clocale>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// The window's 20 by 20 icon: a plug on a blue plate.
const char* const kIconXpm[] = {
    "20 20 4 1",
    "  c None",
    ". c #1F4E8C",
    "+ c #FFFFFF",
    "@ c #F2B300",
    "                    ",
    " .................. ",
    " .................. ",
    " ...++........++... ",
    " ...++........++... ",
    " ...++........++... ",
    " ..++++++++++++++.. ",
    " ..++++++++++++++.. ",
    " ..++@@@@@@@@@@++.. ",
    " ..++@@@@@@@@@@++.. ",
    " ..++@@@@@@@@@@++.. ",
    " ..++++++++++++++.. ",
    " ...++++++++++++... ",
    " .....++++++++..... ",
    " .......++++....... ",
    " ........++........ ",
    " ........++........ ",
    " .................. ",
    " .................. ",
    "                    ",
};

// Read and written in place, and replaceable by a new file beside it.
bool canReadWrite(const wxString& path)
{
    // An empty path is what a cancelled file dialog or a missing argument yields, so it counts as
    // unusable.
    if (path.empty())
        return false;
    const std::string file = path.utf8_string();
    // Only a regular file passes, so a directory or a device is refused even when its permission
    // bits would allow access.
    struct stat st { };
    if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(file.c_str(), R_OK) != 0 ||
        kvxconf_read_only(file))
        return false;
    const std::string::size_type slash = file.rfind('/');
    // The folder is tested because a new file has to be created in it. "kvxconf.ini" gives ".",
    // "/kvxconf.ini" gives "/" and "/etc/kvxconf.ini" gives "/etc".
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
    return access(folder.c_str(), W_OK | X_OK) == 0;
}

// The text put into a newly created file. The leading semicolon makes it a comment in INI syntax,
// so it adds no section or key.
std::string creationLine()
{
    return ConfigFile::getTimeString(std::string("; Created by ") + kvxconf_program_name + " " +
                                     kvxconf_program_version + " on ");
}

} // namespace

// The buttons borrow stock ids: wxID_OK is Add, wxID_DELETE is Del, wxID_APPLY is Edit and
// wxID_REFRESH is Refresh. They sit on the panel, but command events travel up to the parent
// window, so the frame's table receives them.
wxBEGIN_EVENT_TABLE(EditorFrame, wxFrame) EVT_MENU(wxID_OPEN, EditorFrame::OnMenuFileOpen)
    EVT_MENU(wxID_SAVE, EditorFrame::OnMenuFileSave) EVT_MENU(wxID_EXIT, EditorFrame::OnMenuFileQuit)
        EVT_MENU(wxID_ABOUT, EditorFrame::OnMenuHelpAbout) EVT_BUTTON(wxID_OK, EditorFrame::OnButtonAdd)
            EVT_BUTTON(wxID_DELETE, EditorFrame::OnButtonDel) EVT_BUTTON(wxID_APPLY, EditorFrame::OnButtonEdit)
                EVT_BUTTON(wxID_REFRESH,
                           EditorFrame::OnButtonRef) EVT_CLOSE(EditorFrame::OnWindowClose) wxEND_EVENT_TABLE()

                    EditorFrame::EditorFrame(wxWindow* parent, const wxString& title, int x, int y, int width,
                                             int height, const wxString& filePath, bool reopen, std::size_t templates)
    : wxFrame(parent, wxID_ANY, title, wxDefaultPosition, wxSize(width, height)), m_parent(parent), m_reopen(reopen),
      m_templates(templates < kvxconf_template_count ? templates : kvxconf_template_count),
      m_empty(std::make_unique<ConfigFile>(std::string()))
{
    (void)x;
    (void)y;
    {
        wxLogNull quiet; // a machine without an English locale keeps its own
        m_locale.Init(wxLANGUAGE_ENGLISH, wxLOCALE_DONT_LOAD_DEFAULT);
    }
    // Must follow the locale's Init, which sets the number format along with the language. This
    // puts the decimal point back for C functions that read or print numbers.
    std::setlocale(LC_NUMERIC, "C");

    auto* panel = new wxPanel(this);
    SetIcon(wxIcon(kIconXpm));

    auto* fileMenu = new wxMenu;
    fileMenu->Append(wxID_OPEN, _("&Open INI-File"), _("Open a new INI-File"));
    fileMenu->Append(wxID_SAVE, _("&Save INI-File"), _("Save the settings to the loaded INI-File"));
    fileMenu->AppendSeparator();
    fileMenu->Append(wxID_EXIT, _("&Quit ") + kvxconf_program_name, _("Quit Application"));
    auto* helpMenu = new wxMenu;
    helpMenu->Append(wxID_ABOUT, _("&About ") + kvxconf_program_name, _("Show application information"));
    auto* menuBar = new wxMenuBar;
    menuBar->Append(fileMenu, _("&File"));
    menuBar->Append(helpMenu, _("&Help "));
    SetMenuBar(menuBar);

    const long treeStyle = wxTR_HAS_BUTTONS | wxTR_NO_LINES | wxTR_SINGLE;
    auto* configuredBox = new wxStaticBoxSizer(wxVERTICAL, panel, _("Configured interfaces"));
    m_currentTree = new IfaceTreeCtrl(this, panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, treeStyle);
    // The root is only there until load rebuilds the tree. It remains on screen if no file gets
    // loaded.
    m_currentTree->AddRoot("...");
    configuredBox->Add(m_currentTree, 3, wxALL | wxEXPAND, 5);

    auto* availableBox = new wxStaticBoxSizer(wxVERTICAL, panel, _("Available interfaces"));
    m_systemTree = new wxTreeCtrl(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, treeStyle);
    m_systemTree->AddRoot("...");
    availableBox->Add(m_systemTree, 3, wxALL | wxEXPAND, 5);

    auto* buttonColumn = new wxBoxSizer(wxVERTICAL);
    buttonColumn->Add(new wxButton(panel, wxID_OK, _("< &Add")), 1, wxALL, 5);
    buttonColumn->Add(new wxButton(panel, wxID_DELETE, _("> &Del")), 1, wxALL, 5);

    auto* treeRow = new wxBoxSizer(wxHORIZONTAL);
    treeRow->Add(configuredBox, 3, wxALL | wxEXPAND, 5);
    treeRow->Add(buttonColumn, 1, wxALIGN_CENTER);
    treeRow->Add(availableBox, 3, wxALL | wxEXPAND, 5);

    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    buttonRow->Add(new wxButton(panel, wxID_APPLY, _("&Edit")), 3, wxALL, 5);
    buttonRow->AddStretchSpacer();
    buttonRow->Add(new wxButton(panel, wxID_REFRESH, _("&Refresh")), 3, wxALL, 5);

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(treeRow, 6, wxEXPAND);
    column->Add(buttonRow, 1, wxEXPAND);
    panel->SetSizer(column);

    wxStatusBar* status = CreateStatusBar(1, wxSTB_SIZEGRIP);
    status->SetMinHeight(100);

    // Comes after all controls are built, because loading fills both trees and the handlers write
    // to the status bar.
    CheckForFile(filePath);
    Layout();
    Fit();
    Centre(wxBOTH);
}

// The event is queued as a copy, so the parent handles it later from its own event loop, when this
// window no longer takes part.
EditorFrame::~EditorFrame()
{
    if (m_reopen && m_parent) {
        wxCommandEvent reopen(wxEVT_MENU, 1066); // the suite's "Open CAN channel"
        wxPostEvent(m_parent, reopen);
    }
    m_modal.reset();
}

// Callers always get a usable object, with or without a loaded file. The reference is good only
// until the next load, which destroys the configuration it refers to.
ConfigFile& EditorFrame::getLoadedConfig() { return m_loaded ? *m_loaded : *m_empty; }

// Takes ownership of the pointer and deletes the configuration held before.
void EditorFrame::setLoadedConfig(ConfigFile* config) { m_loaded.reset(config); }

// The new configuration must be in place before the trees are built, because both builders fetch
// it through getLoadedConfig. It is replaced before reading starts, so the previous one is gone
// whatever readConfig finds.
void EditorFrame::load(const wxString& path)
{
    setLoadedConfig(new ConfigFile(path.utf8_string()));
    m_loaded->readConfig();
    createCurrentTree();
    createSystemTree();
}

// The configuration path that was found only preselects the dialog's folder and file name. It is
// split at its last slash: "/etc/kvxconf.ini" gives "/etc" and "kvxconf.ini", while a path without
// a slash is used as the name alone.
wxString EditorFrame::chooseFile(long style)
{
    const wxString found = wxString::FromUTF8(get_kvx_conf_ini_pathA());
    const int slash = found.Find('/', true);
    const wxString folder = slash == wxNOT_FOUND ? wxString() : found.Left(slash);
    const wxString name = slash == wxNOT_FOUND ? found : found.Mid(slash + 1);
    return confeditor::prompter().chooseFile(this, _("Choose a file to open"), folder, name, "ini",
                                             _("INI-Files (*.ini)|*.ini"), style);
}

// A usable path from the caller is loaded without any dialog. Otherwise the user is asked again
// until a file passes canReadWrite or the dialog is cancelled.
void EditorFrame::CheckForFile(const wxString& filePath)
{
    if (canReadWrite(filePath)) {
        load(filePath);
        return;
    }
    wxString path;
    for (;;) {
        path = chooseFile(wxFD_OPEN);
        if (path.empty()) {
            // Cancelling runs the Quit command at once, through OnMenuFileQuit and OnWindowClose.
            // If the user then decides to stay, the window goes on with the empty configuration.
            wxCommandEvent quit(wxEVT_MENU, wxID_EXIT);
            ProcessWindowEvent(quit);
            break;
        }
        // The dialog is opened without wxFD_FILE_MUST_EXIST, so a new name can be typed here. If
        // the file is not created, because the user declined or the write failed, the check below
        // rejects the path and the dialog returns.
        if (!wxFileExists(path) &&
            confeditor::prompter().message(path + _(" does not exist. Create?"), _("Information"),
                                           wxYES_NO | wxYES_DEFAULT | wxICON_QUESTION, this) == wxYES)
            kvxconf_replace_file(path.utf8_string(), creationLine());
        if (canReadWrite(path)) {
            load(path);
            break;
        }
        confeditor::prompter().message(_("Not enough file access rights for: \n\n") + path +
                                           _("\n\nPlease choose a at least read- and writeable one!\n"),
                                       _("Information"), wxOK | wxICON_QUESTION, this);
    }
    SetStatusText(_("Loaded ") + path);
}

void EditorFrame::createCurrentTree() { m_currentTree->createTree(this, getLoadedConfig()); }

// Builds three levels below the root: the two headings, the interfaces or templates, and their
// values. IfaceTreeCtrl::moveTreeNode counts on these depths, so a further level would have to be
// allowed for there.
void EditorFrame::createSystemTree()
{
    ConfigFile& config = getLoadedConfig();
    m_systemTree->DeleteAllItems();
    const wxTreeItemId root = m_systemTree->AddRoot(_("Korvel interfaces:"));

    const wxTreeItemId available = m_systemTree->AppendItem(root, _("Available:"));
    ConfigSections& system = config.getSystem();
    for (auto it = system.begin(); it != system.end(); ++it) {
        const auto entry = *it;
        const wxTreeItemId item = m_systemTree->AppendItem(available, confeditor::toWx(entry.first));
        for (const auto& [key, value] : entry.second)
            if (!confeditor::equalNoCase(key, "SectionName"))
                m_systemTree->AppendItem(item, confeditor::toWx(key + " = " + value));
        m_systemTree->SortChildren(item);
    }

    const wxTreeItemId templates = m_systemTree->AppendItem(root, _("Templates:"));
    for (std::size_t i = 0; i < m_templates; ++i) {
        const KvxConfTemplate& t = kvxconf_templates[i];
        const wxTreeItemId item = m_systemTree->AppendItem(templates, t.kind);
        for (int l = 0; l < t.lineCount; ++l) {
            const std::string line = t.lines[l];
            m_systemTree->AppendItem(item, line);
            const std::string::size_type eq = line.find('=');
            // Templates are also entered as system sections under their kind, because moveTreeNode
            // looks up the selected name there when Add is pressed. "IpPort=1500" is split at its
            // first equals sign into the key "IpPort" and the value "1500".
            config.addSectionEntry(ConfigFile::SYSTEM_CONFIG, t.kind, line.substr(0, eq),
                                   eq == std::string::npos ? std::string() : line.substr(eq + 1));
        }
    }

    m_systemTree->Expand(root);
    m_systemTree->SortChildren(root);
    Layout();
}

// While the wxWindowDisabler exists, the program's other top-level windows take no input. Repeated
// calls with the same value change nothing, so one call with false ends it however often true was
// given.
void EditorFrame::MakeModal(bool modal)
{
    if (modal && !m_modal)
        m_modal = std::make_unique<wxWindowDisabler>(this);
    else if (!modal)
        m_modal.reset();
}

// Both questions come before anything is replaced: refusing to drop the edits, or cancelling the
// dialog, leaves the loaded configuration as it was. An unusable file is reported and also leaves
// it in place.
void EditorFrame::OnMenuFileOpen(wxCommandEvent&)
{
    ConfigFile& config = getLoadedConfig();
    if (!config.isSaved() && confeditor::prompter().message(
                                 _("Do you really want to load a new config? \n") + _("All unsaved changes to: \n\t") +
                                     wxString::FromUTF8(config.getFilePath()) + _("\nwill be lost!"),
                                 _("Information"), wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION, this) != wxYES)
        return;
    const wxString path = chooseFile(wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (path.empty())
        return;
    if (canReadWrite(path)) {
        load(path);
        SetStatusText(_("Loaded ") + path);
    } else {
        confeditor::prompter().message(_("Not enough rights to access: \n\t") + path, _("Information"),
                                       wxOK | wxICON_QUESTION, this);
    }
}

void EditorFrame::OnMenuFileSave(wxCommandEvent&)
{
    ConfigFile& config = getLoadedConfig();
    switch (config.saveConfig()) {
    case ConfigFile::SaveResult::Saved: SetStatusText(_("Saved Configfile")); break;
    case ConfigFile::SaveResult::Declined: SetStatusText(_("Configfile not saved")); break;
    case ConfigFile::SaveResult::Failed:
        SetStatusText(_("Could not write ") + wxString::FromUTF8(config.getFilePath()));
        break;
    }
}

// Close only sends a close event, so OnWindowClose still decides. The false lets it refuse.
void EditorFrame::OnMenuFileQuit(wxCommandEvent&) { Close(false); }

// The question depends on isSaved, and so does the meaning of the answer. With nothing to save,
// Yes closes and No stays. With unsaved edits, Yes saves and then closes, while No closes without
// saving. When the close cannot be vetoed, no question is asked and nothing is saved.
void EditorFrame::OnWindowClose(wxCloseEvent& event)
{
    if (event.CanVeto()) {
        ConfigFile& config = getLoadedConfig();
        const bool saved = config.isSaved();
        const wxString question =
            saved ? _("Do you really want to quit?")
                  : _("Do you want to save your changes\r\nbefore the program exits?: \r\nFile path is: \r\n\t") +
                        wxString::FromUTF8(config.getFilePath());
        if (confeditor::prompter().message(question, _("Information"), wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION,
                                           this) == wxYES) {
            // The edits stay in the window unless they reached the file.
            if (!saved && config.saveConfig() != ConfigFile::SaveResult::Saved) {
                SetStatusText(_("Configfile not saved"));
                event.Veto();
                return;
            }
        } else if (saved) {
            event.Veto();
            return;
        }
    }
    // The other windows are enabled again before this one goes, so that one of them can take the
    // focus. Destroy delays the deletion until pending events are handled, which makes it fit to
    // call from a handler.
    m_modal.reset();
    Destroy();
}

void EditorFrame::OnMenuHelpAbout(wxCommandEvent&)
{
    wxAboutDialogInfo info;
    info.SetName(kvxconf_program_name);
    info.SetVersion(kvxconf_program_version);
    info.SetDescription(_("Edit kvxconf.ini in a convenient way."));
    info.SetIcon(GetIcon());
    wxAboutBox(info, this);
}

// Passing false makes moveTreeNode read the system tree, with its extra heading level, and take
// the values from the system sections.
void EditorFrame::OnButtonAdd(wxCommandEvent&)
{
    IfaceTreeCtrl::moveTreeNode(m_systemTree, this, getLoadedConfig(), false);
}

void EditorFrame::OnButtonDel(wxCommandEvent&) { m_currentTree->delTreeNode(this, getLoadedConfig()); }

void EditorFrame::OnButtonEdit(wxCommandEvent&) { m_currentTree->editTreeNode(this, getLoadedConfig()); }

void EditorFrame::OnButtonRef(wxCommandEvent&)
{
    // Without a loaded file this is the shared empty configuration, which must not collect
    // detected interfaces.
    ConfigFile& config = getLoadedConfig();
    if (config.getFilePath().empty())
        return;
    config.parseFileSystem();
    createSystemTree();
}
