// The editor window of kvxconf.ini: the tree of configured interfaces beside
// the tree of available ones (detected interfaces and templates).
#pragma once

#include <wx/frame.h>
#include <wx/intl.h>

#include "ConfigFile.h"

#include <cstddef>
#include <memory>
#include <string>

class IfaceTreeCtrl;
class wxTreeCtrl;
class wxWindowDisabler;

class EditorFrame : public wxFrame {
public:
    // templates: how many of the kvxconf_templates the window offers.
    EditorFrame(wxWindow* parent, const wxString& title, int x, int y, int width, int height, const wxString& filePath,
                bool reopen, std::size_t templates = kvxconf_template_count);
    ~EditorFrame() override;

    // The loaded configuration, or an empty one without a file in its place.
    ConfigFile& getLoadedConfig();
    void setLoadedConfig(ConfigFile* config);

    void CheckForFile(const wxString& filePath);
    void createCurrentTree();
    void createSystemTree();

    // Disables every other window while this one is open (the suite's use).
    void MakeModal(bool modal);

    IfaceTreeCtrl* currentTree() const { return m_currentTree; }
    wxTreeCtrl* systemTree() const { return m_systemTree; }

    void OnMenuFileOpen(wxCommandEvent& event);
    void OnMenuFileSave(wxCommandEvent& event);
    void OnMenuFileQuit(wxCommandEvent& event);
    void OnMenuHelpAbout(wxCommandEvent& event);
    void OnWindowClose(wxCloseEvent& event);
    void OnButtonAdd(wxCommandEvent& event);
    void OnButtonDel(wxCommandEvent& event);
    void OnButtonEdit(wxCommandEvent& event);
    void OnButtonRef(wxCommandEvent& event);

private:
    void load(const wxString& path);
    wxString chooseFile(long style);

    wxWindow* m_parent;
    bool m_reopen;
    std::size_t m_templates;
    std::unique_ptr<ConfigFile> m_loaded;
    std::unique_ptr<ConfigFile> m_empty;
    IfaceTreeCtrl* m_currentTree = nullptr;
    wxTreeCtrl* m_systemTree = nullptr;
    std::unique_ptr<wxWindowDisabler> m_modal;
    wxLocale m_locale;

    wxDECLARE_EVENT_TABLE();
};
