// The main window's message view pages: the View menu, the "Message History"
// toggle and the notebook's notifications. Every command acts on the
// selected page; the last page ("...") is the tab that adds a view.
#include "suite/shell/src/Main_frame.h"

#include "suite/shell/src/About_dlg.h"
#include "suite/shell/src/Filter_frame.h"
#include "suite/kit/MessageDialog.h"
#include "suite/kit/Text.h"

#include <wx/menu.h>
#include <wx/tglbtn.h>

#include <memory>

namespace {

struct SettingsItem {
    int id;
    unsigned short bit;
};

const SettingsItem kSettingsItems[] = {
    {ID_MENU_SHOW_IDENTIFIER, 0x4000}, {ID_MENU_SHOW_LENGTH, 0x2000},    {ID_MENU_SHOW_FRAME_FORMAT, 0x1000},
    {ID_MENU_SHOW_FRAME_TYPE, 0x0800}, {ID_MENU_SHOW_DIRECTION, 0x8000}, {ID_MENU_SHOW_BYTE1, 0x0008},
    {ID_MENU_SHOW_BYTE1 + 1, 0x0010},  {ID_MENU_SHOW_BYTE1 + 2, 0x0020}, {ID_MENU_SHOW_BYTE1 + 3, 0x0040},
    {ID_MENU_SHOW_BYTE1 + 4, 0x0080},  {ID_MENU_SHOW_BYTE1 + 5, 0x0100}, {ID_MENU_SHOW_BYTE1 + 6, 0x0200},
    {ID_MENU_SHOW_BYTE8, 0x0400},
};

// Ahead of the own handlers of a window around the views' notebook's pages
// (the notebook, the splitter): a repaint that lies wholly within the shown
// page does not reach them. A view's repaint, ten a second while frames come,
// is drawn through those windows, and each made a device context for it and
// drew its art (the notebook's frame, the splitter's sash) clipped away
// beneath the page, which covers it: a view draws every pixel of its area.
class PageRepaintFilter : public wxEvtHandler {
public:
    PageRepaintFilter(wxWindow* window, wxAuiNotebook* notebook) : m_window(window), m_notebook(notebook)
    {
        Bind(wxEVT_PAINT, &PageRepaintFilter::onPaint, this);
    }

private:
    void onPaint(wxPaintEvent& event)
    {
        const wxRegion& update = m_window->GetUpdateRegion();
        if (!update.IsEmpty() && pageArea().Contains(update.GetBox()))
            return;
        event.Skip();
    }

    // The shown page in the window's client coordinates; empty when none is
    // shown. The positions are added up through the windows between, so that
    // no position on the screen is asked for.
    wxRect pageArea() const
    {
        wxWindow* page = m_notebook->GetCurrentPage();
        if (!page || !page->IsShown())
            return {};
        wxRect area(page->GetPosition(), page->GetSize());
        for (wxWindow* w = page->GetParent(); w != m_window; w = w->GetParent()) {
            if (!w || w->IsTopLevel())
                return {};
            area.Offset(w->GetPosition() + w->GetClientAreaOrigin());
        }
        return area;
    }

    wxWindow* m_window;
    wxAuiNotebook* m_notebook;
};

} // namespace

void Main_frame::keepBackgroundsOutOfViewRepaints()
{
    // Every repaint of a view is drawn through the windows around it, each of
    // which made a device context of its own for an erase event first, its
    // font and colours looked up in the theme. None of them draws anything in
    // that event: the notebook's manager takes the event and draws nothing,
    // the panel and the frame leave it to the theme's background, which they
    // still draw.
    m_notebookViews->SetBackgroundStyle(wxBG_STYLE_PAINT);
    m_panelViews->SetBackgroundStyle(wxBG_STYLE_SYSTEM);
    SetBackgroundStyle(wxBG_STYLE_SYSTEM);
    for (wxWindow* window : {static_cast<wxWindow*>(m_notebookViews), static_cast<wxWindow*>(m_SplitterMessageList)}) {
        m_pageRepaintFilters.emplace_back(window, std::make_unique<PageRepaintFilter>(window, m_notebookViews));
        window->PushEventHandler(m_pageRepaintFilters.back().second.get());
    }
}

void Main_frame::removePageRepaintFilters()
{
    for (auto& [window, filter] : m_pageRepaintFilters)
        window->RemoveEventHandler(filter.get());
    m_pageRepaintFilters.clear();
}

std::string Main_frame::symbolName(unsigned int identifier, unsigned char length)
{
    boost::shared_ptr<tarnix::signals::SignalManager> manager = getSignalManager();
    boost::shared_ptr<tarnix::signals::Message> message;
    if (manager && manager->getMessageByIdentifier(identifier, length, &message) && message)
        return message->getName();
    return {};
}

void Main_frame::bindViewCommands()
{
    Bind(wxEVT_MENU, &Main_frame::on_CopyViewClicked, this, ID_MENU_DUPLICATE_VIEW);
    Bind(wxEVT_MENU, &Main_frame::on_RenameViewClicked, this, ID_MENU_RENAME_VIEW);
    Bind(wxEVT_MENU, &Main_frame::on_DisplayDecimalClicked, this, ID_MENU_DECIMAL);
    Bind(wxEVT_MENU, &Main_frame::on_DisplayHexalClicked, this, ID_MENU_HEXADECIMAL);
    Bind(wxEVT_MENU, &Main_frame::on_DisplayMessagesClicked, this, ID_MENU_DISPLAY_MESSAGES);
    Bind(wxEVT_MENU, &Main_frame::on_ObjectViewClicked, this, ID_MENU_OBJECT_VIEW);
    Bind(wxEVT_MENU, &Main_frame::on_ObjectViewSettingsChanged, this, ID_MENU_SHOW_IDENTIFIER, ID_MENU_SHOW_BYTE8);
    Bind(wxEVT_MENU, &Main_frame::on_DisplayFilter, this, ID_MENU_VIEW_FILTER);
    Bind(wxEVT_MENU, &Main_frame::on_CloseViewClicked, this, ID_MENU_CLOSE_VIEW);
    Bind(wxEVT_MENU, &Main_frame::on_CloseOthersClicked, this, ID_MENU_CLOSE_OTHERS);
    Bind(wxEVT_TOGGLEBUTTON, &Main_frame::on_ShowAllMsgClicked, this, ID_MAIN_TOGGLE_HISTORY);
    m_notebookViews->Bind(wxEVT_AUINOTEBOOK_PAGE_CHANGING, &Main_frame::on_ViewChanging, this);
    m_notebookViews->Bind(wxEVT_AUINOTEBOOK_PAGE_CHANGED, &Main_frame::on_ViewChanged, this);
    m_notebookViews->Bind(wxEVT_AUINOTEBOOK_PAGE_CLOSE, &Main_frame::on_PageClose, this);
    m_notebookViews->Bind(wxEVT_AUINOTEBOOK_TAB_RIGHT_DOWN, &Main_frame::on_AuiNotebookRightDown, this);
}

ViewMsgListCtrl* Main_frame::viewAt(size_t page) const
{
    return page < m_notebookViews->GetPageCount() ? dynamic_cast<ViewMsgListCtrl*>(m_notebookViews->GetPage(page))
                                                  : nullptr;
}

ViewMsgListCtrl* Main_frame::selectedView() const
{
    const int selected = m_notebookViews->GetSelection();
    return selected == wxNOT_FOUND ? nullptr : viewAt(static_cast<size_t>(selected));
}

void Main_frame::refreshView()
{
    if (ViewMsgListCtrl* view = selectedView())
        view->resetView();
}

void Main_frame::stopView(size_t page)
{
    if (ViewMsgListCtrl* view = viewAt(page); view && m_channel)
        view->startListener(m_channel->getDevice(), false);
}

void Main_frame::insertView(ViewMsgListCtrl* view, const wxString& label)
{
    view->SetScrollRate(5, 5);
    m_notebookViews->InsertPage(m_notebookViews->GetPageCount() - 1, view, label, true);
    if (m_channel)
        view->startListener(m_channel->getDevice(), true);
    syncViewMenu();
}

void Main_frame::addView()
{
    const wxString label = wxString::Format(_("View %d"), static_cast<int>(m_notebookViews->GetPageCount()));
    auto* view =
        new ViewMsgListCtrl(m_notebookViews, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL, wxT("panel"));
    view->setMainFrame(this);
    insertView(view, label);
}

void Main_frame::on_AddViewClicked(wxCommandEvent&) { addView(); }

void Main_frame::on_CopyViewClicked(wxCommandEvent&)
{
    ViewMsgListCtrl* source = selectedView();
    if (!source || !m_channel)
        return;
    const wxString label = wxString::Format(_("View %d"), static_cast<int>(m_notebookViews->GetPageCount()));
    insertView(source->copy(), label);
}

void Main_frame::on_RenameViewClicked(wxCommandEvent&)
{
    const int selected = m_notebookViews->GetSelection();
    if (selected == wxNOT_FOUND)
        return;
    auto* dialog = new InputDialog(this, wxID_ANY, _("Rename view"));
    dialog->SetInfo(_("Please select a new name"));
    dialog->SetInput(m_notebookViews->GetPageText(static_cast<size_t>(selected)));
    dialog->SetMaxLength(32);
    dialog->Fit();
    if (dialog->ShowModal() == wxID_OK && !dialog->GetInput().empty())
        m_notebookViews->SetPageText(static_cast<size_t>(selected), dialog->GetInput().Left(32));
    dialog->Destroy();
}

void Main_frame::on_ClearViewClicked(wxCommandEvent&)
{
    if (ViewMsgListCtrl* view = selectedView()) {
        view->clearMessageQueue();
        refreshView();
    }
}

void Main_frame::on_DisplayDecimalClicked(wxCommandEvent&)
{
    if (ViewMsgListCtrl* view = selectedView()) {
        view->doDisplayHexadecimal(false);
        refreshView();
    }
}

void Main_frame::on_DisplayHexalClicked(wxCommandEvent&)
{
    if (ViewMsgListCtrl* view = selectedView()) {
        view->doDisplayHexadecimal(true);
        refreshView();
    }
}

void Main_frame::on_DisplayMessagesClicked(wxCommandEvent&)
{
    ViewMsgListCtrl* view = selectedView();
    if (!view)
        return;
    const bool on = m_menuItemDisplayMessages->IsChecked();
    view->setDisplayMessages(on);
    logf(LL_NORMAL, _("%s messages at view: %d.\n").utf8_string().c_str(), on ? "Display" : "Hide",
         m_notebookViews->GetSelection());
    refreshView();
}

void Main_frame::on_ObjectViewClicked(wxCommandEvent&)
{
    if (ViewMsgListCtrl* view = selectedView()) {
        view->setObjectView(m_menuItemObjectView->IsChecked());
        refreshView();
    }
}

void Main_frame::on_ObjectViewSettingsChanged(wxCommandEvent& event)
{
    ViewMsgListCtrl* view = selectedView();
    wxMenuItem* item = m_menubar->FindItem(event.GetId());
    if (!view || !item)
        return;
    int bytes = 0;
    for (int id = ID_MENU_SHOW_BYTE1; id <= ID_MENU_SHOW_BYTE8; ++id)
        if (wxMenuItem* byte = m_menubar->FindItem(id); byte && byte->IsChecked())
            ++bytes;
    if (bytes >= 4) {
        item->Check(false);
        MESSAGE_DIALOG(this, _("You can only check up to 3 bytes at once"), _("Error"), wxOK | wxICON_ERROR);
        return;
    }
    for (const SettingsItem& s : kSettingsItems) {
        if (s.id != event.GetId())
            continue;
        unsigned short mask = view->getObjectViewSettings();
        mask = item->IsChecked() ? (mask | s.bit) : (mask & ~s.bit);
        view->setObjectViewSettings(mask);
    }
    refreshView();
}

void Main_frame::on_DisplayFilter(wxCommandEvent&)
{
    ViewMsgListCtrl* view = selectedView();
    if (!view)
        return;
    std::unique_ptr<tarnix::conditions::ConditionOperand> current(view->getCondition());
    auto* dialog = new Filter_frame(this, current.get());
    if (dialog->ShowModal() == wxID_OK) {
        view->setCondition(dialog->getCondition());
        refreshView();
    }
    dialog->Destroy();
}

void Main_frame::on_CloseViewClicked(wxCommandEvent&)
{
    const size_t pages = m_notebookViews->GetPageCount();
    const int selected = m_notebookViews->GetSelection();
    if (pages < 3 || selected == wxNOT_FOUND || static_cast<size_t>(selected) + 1 >= pages)
        return;
    stopView(static_cast<size_t>(selected));
    const bool lastView = static_cast<size_t>(selected) + 2 == pages;
    m_restoring = true;
    m_notebookViews->SetSelection(lastView ? selected - 1 : selected + 1);
    m_restoring = false;
    m_notebookViews->DeletePage(static_cast<size_t>(selected));
    syncViewMenu();
}

void Main_frame::on_CloseOthersClicked(wxCommandEvent&)
{
    const size_t pages = m_notebookViews->GetPageCount();
    if (pages < 3)
        return;
    ViewMsgListCtrl* keep = selectedView();
    for (int page = static_cast<int>(pages) - 2; page >= 0; --page) {
        if (viewAt(static_cast<size_t>(page)) == keep)
            continue;
        stopView(static_cast<size_t>(page));
        m_restoring = true;
        m_notebookViews->DeletePage(static_cast<size_t>(page));
        m_restoring = false;
    }
    syncViewMenu();
}

void Main_frame::on_ShowAllMsgClicked(wxCommandEvent&)
{
    ViewMsgListCtrl* view = selectedView();
    if (!view)
        return;
    const bool on = m_toggleHistory->GetValue();
    view->showAllMessages(on);
    logf(LL_NORMAL,
         (on ? _("Message history activated for view %d.\n") : _("Message history deactivated for view %d.\n"))
             .utf8_string()
             .c_str(),
         m_notebookViews->GetSelection());
    refreshView();
}

void Main_frame::on_ViewChanging(wxAuiNotebookEvent& event)
{
    const int target = event.GetSelection();
    if (m_restoring || target == wxNOT_FOUND || static_cast<size_t>(target) + 1 != m_notebookViews->GetPageCount())
        return;
    event.Veto();
    // Adding while the notebook is still changing its selection confuses it.
    CallAfter([this] {
        if (m_channel)
            addView();
    });
}

void Main_frame::syncViewMenu()
{
    ViewMsgListCtrl* view = selectedView();
    if (!view)
        return;
    m_menuItemObjectView->Check(view->getObjectView());
    m_menuItemDisplayMessages->Check(view->getDisplayMessages());
    (view->isDisplayHexadecimal() ? m_menuItemHexadecimal : m_menuItemDecimal)->Check(true);
    m_toggleHistory->SetValue(view->getShowAllMessages());
    const unsigned short mask = view->getObjectViewSettings();
    for (const SettingsItem& s : kSettingsItems)
        if (wxMenuItem* item = m_menubar->FindItem(s.id))
            item->Check((mask & s.bit) != 0);
}

void Main_frame::on_ViewChanged(wxAuiNotebookEvent& event)
{
    syncViewMenu();
    event.Skip();
}

void Main_frame::on_PageClose(wxAuiNotebookEvent& event)
{
    const size_t pages = m_notebookViews->GetPageCount();
    const int selected = m_notebookViews->GetSelection();
    if (pages < 3 || selected == wxNOT_FOUND || static_cast<size_t>(selected) + 1 >= pages) {
        event.Veto();
        return;
    }
    stopView(static_cast<size_t>(selected));
    if (static_cast<size_t>(selected) + 2 == pages) {
        m_restoring = true;
        m_notebookViews->SetSelection(selected - 1);
        m_restoring = false;
    }
    CallAfter([this] { syncViewMenu(); });
}

namespace {

// A copy of a menu: the toolkit pops up no menu that belongs to the menu bar.
wxMenu* copyMenu(wxMenu* source)
{
    auto* menu = new wxMenu();
    for (wxMenuItem* item : source->GetMenuItems()) {
        if (item->IsSeparator()) {
            menu->AppendSeparator();
        } else if (item->IsSubMenu()) {
            menu->Append(item->GetId(), item->GetItemLabel(), copyMenu(item->GetSubMenu()))->Enable(item->IsEnabled());
        } else {
            wxMenuItem* copy = menu->Append(item->GetId(), item->GetItemLabel(), item->GetHelp(), item->GetKind());
            if (item->IsCheckable())
                copy->Check(item->IsChecked());
            copy->Enable(item->IsEnabled());
        }
    }
    return menu;
}

} // namespace

wxMenu* Main_frame::viewPopupMenu()
{
    wxMenu* menu = copyMenu(m_menuView);
    // A check or radio item of the copy passes its new state on to the menu
    // bar's item, which the commands read; the command then goes on.
    menu->Bind(wxEVT_MENU, [this](wxCommandEvent& event) {
        if (wxMenuItem* item = m_menubar->FindItem(event.GetId()); item && item->IsCheckable())
            item->Check(event.IsChecked());
        event.Skip();
    });
    return menu;
}

void Main_frame::on_AuiNotebookRightDown(wxAuiNotebookEvent& event)
{
    const int clicked = event.GetSelection();
    if (clicked != wxNOT_FOUND && clicked != m_notebookViews->GetSelection())
        m_notebookViews->SetSelection(static_cast<size_t>(clicked));
    std::unique_ptr<wxMenu> menu(viewPopupMenu());
    PopupMenu(menu.get());
}
