/*
 * Builds the controls of the import dialog and lays them out; the columns, rows and event handling
 * are left to the derived class. The controls are children of one panel, whose vertical sizer
 * stacks label, list, mark buttons and the OK and Cancel row. An outer sizer then stretches that
 * panel over the dialog.
 */
#include "suite/signals/editor/ImportGui.h"

dialogImport::dialogImport(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                           const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style, wxT("dialog"))
{
    SetSizeHints(wxDefaultSize, wxDefaultSize);
    auto* dialogSizer = new wxBoxSizer(wxVERTICAL);
    m_ImportPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, wxT("panel"));
    auto* panelSizer = new wxBoxSizer(wxVERTICAL);

    m_ImportLabel = new wxStaticText(m_ImportPanel, wxID_ANY, wxT("Select all messages you want to import"),
                                     wxDefaultPosition, wxDefaultSize, 0, wxT("staticText"));
    // A width of -1 turns wrapping off.
    m_ImportLabel->Wrap(-1);
    panelSizer->Add(m_ImportLabel, 0, wxALL, 5);

    // Report mode is required for the columns that ImportDialog inserts.
    m_MessageList = new wxListCtrl(m_ImportPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                   wxLC_REPORT | wxTAB_TRAVERSAL, wxDefaultValidator, wxT("listCtrl"));
    // The one item with proportion 1, so the list takes the extra height when the dialog grows.
    panelSizer->Add(m_MessageList, 1, wxALL | wxEXPAND, 5);

    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    // The ids of these four buttons are what the event table of ImportDialog binds to, so they
    // have to match.
    m_SelectButton = new wxButton(m_ImportPanel, ID_IMPORT_SELECT, wxT("Select"), wxDefaultPosition, wxDefaultSize, 0,
                                  wxDefaultValidator, wxT("button"));
    m_DeselectButton = new wxButton(m_ImportPanel, ID_IMPORT_DESELECT, wxT("Deselect"), wxDefaultPosition,
                                    wxDefaultSize, 0, wxDefaultValidator, wxT("button"));
    m_SelectAllButton = new wxButton(m_ImportPanel, ID_IMPORT_SELECT_ALL, wxT("Select all"), wxDefaultPosition,
                                     wxDefaultSize, 0, wxDefaultValidator, wxT("button"));
    m_DeselectAllButton = new wxButton(m_ImportPanel, ID_IMPORT_DESELECT_ALL, wxT("Deselect all"), wxDefaultPosition,
                                       wxDefaultSize, 0, wxDefaultValidator, wxT("button"));
    for (wxButton* button : {m_SelectButton, m_DeselectButton, m_SelectAllButton, m_DeselectAllButton})
        buttonRow->Add(button, 1, wxALL | wxEXPAND, 5);
    panelSizer->Add(buttonRow, 0, wxEXPAND, 0);

    m_DialogButtons = new wxStdDialogButtonSizer();
    m_DialogButtonsOK = new wxButton(m_ImportPanel, wxID_OK);
    m_DialogButtons->AddButton(m_DialogButtonsOK);
    m_DialogButtonsCancel = new wxButton(m_ImportPanel, wxID_CANCEL);
    m_DialogButtons->AddButton(m_DialogButtonsCancel);
    // Has to follow both AddButton() calls, as it places the buttons in the platform's usual
    // order.
    m_DialogButtons->Realize();
    panelSizer->Add(m_DialogButtons, 0, wxALL | wxEXPAND, 5);

    m_ImportPanel->SetSizer(panelSizer);
    m_ImportPanel->Layout();
    // Fit() measures the finished content, so it comes after all controls have been added.
    panelSizer->Fit(m_ImportPanel);
    dialogSizer->Add(m_ImportPanel, 1, wxEXPAND, 0);
    SetSizer(dialogSizer);
    Layout();
    Centre(wxBOTH);
}

// The child windows are deleted by their wxWidgets parents, so nothing is freed here.
dialogImport::~dialogImport() = default;
