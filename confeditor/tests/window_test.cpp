// The editor window driven through its controls under Xvfb: the trees and
// their labels, adding, copying, editing, renaming, deleting and saving
// sections, and the questions on the way.
#include "ConfigFile.h"
#include "EditorFrame.h"
#include "IfaceTreeCtrl.h"
#include "SectionEditor.h"
#include "support.h"
#include "suite/kit/testing/suite_testing.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

using namespace conftest;

namespace
{

using suitetest::click;
using suitetest::menu;
using suitetest::pump;

// UTF-8, so that labels compare directly with the std::string literals of the tests.
std::string label(const wxTreeCtrl* tree, wxTreeItemId item) { return tree->GetItemText(item).utf8_string(); }

// Takes direct children only, in tree order; the cookie carries the position from GetFirstChild to
// GetNextChild. A parent without children gives an empty list.
std::vector<std::string> childLabels(const wxTreeCtrl* tree, wxTreeItemId parent)
{
    std::vector<std::string> out;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = tree->GetFirstChild(parent, cookie); c.IsOk(); c = tree->GetNextChild(parent, cookie))
        out.push_back(label(tree, c));
    return out;
}

// The item below parent (depth first) with this label.
wxTreeItemId findItem(const wxTreeCtrl* tree, wxTreeItemId parent, const std::string& text)
{
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = tree->GetFirstChild(parent, cookie); c.IsOk(); c = tree->GetNextChild(parent, cookie)) {
        if (label(tree, c) == text)
            return c;
        // A child's subtree is searched before its next sibling, so of several equal labels the
        // one nearest the top of the tree is found.
        if (wxTreeItemId below = findItem(tree, c, text); below.IsOk())
            return below;
    }
    // An invalid item means "not found", which callers test with IsOk(). The parent's own label is
    // never compared.
    return wxTreeItemId();
}

// The root is compared here because findItem looks only below the item it is given. A failed
// ASSERT leaves this helper but not the calling test, which then goes on with the previous
// selection.
void select(wxTreeCtrl* tree, const std::string& text)
{
    const wxTreeItemId item =
        text == label(tree, tree->GetRootItem()) ? tree->GetRootItem() : findItem(tree, tree->GetRootItem(), text);
    ASSERT_TRUE(item.IsOk()) << text;
    tree->SelectItem(item);
}

// Finds the open editors through the global list of top-level windows. Destroy() on such a window
// only queues it in wxPendingDelete until the event loop runs, so queued ones are skipped and a
// closed editor stops counting at once.
std::vector<SectionEditor*> sectionEditors()
{
    std::vector<SectionEditor*> out;
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* e = dynamic_cast<SectionEditor*>(w); e && !wxPendingDelete.Member(e))
            out.push_back(e);
    return out;
}

// Returns null when no editor is open and the first when there are several. The count is only an
// EXPECT, so callers assert the pointer before they use it.
SectionEditor* onlySectionEditor()
{
    auto editors = sectionEditors();
    EXPECT_EQ(editors.size(), 1u);
    return editors.empty() ? nullptr : editors.front();
}

// Selects the item and presses the frame's button, which opens a section editor.
SectionEditor* openEditor(wxTreeCtrl* tree, const std::string& item, int button)
{
    // The trees sit in the frame and the button belongs to the frame, so the frame is reached
    // through the tree. wxID_OK adds from the system tree, wxID_APPLY edits from the current one.
    select(tree, item);
    click(wxGetTopLevelParent(tree), button);
    return onlySectionEditor();
}

// The section's name and comment are reached like its keys, as "SectionName" and "Comment". As in
// select, a failed ASSERT does not stop the calling test.
void setField(SectionEditor* editor, const std::string& key, const std::string& value)
{
    wxTextCtrl* f = editor->field(key);
    ASSERT_NE(f, nullptr) << key;
    f->SetValue(wxString::FromUTF8(value));
}

// CHAN00 stands here twice, first with comment lines only and then with its keys; the tests expect
// one section with the comment "first\nsecond". My Chan has a blank in its name and NOTYPE lacks
// an InterfaceType. The declined save compares the file with this text byte for byte.
const char* const kFile = "[CHAN00]\n; first\n; second\n[CHAN00]\nInterfaceType=KVX-USB\nSerialNumber=1234567\n"
                          "[CHAN01]\nInterfaceType=KVX-PCI\nBusNr=0\nChannelNr=1\nSlotNr=5\n"
                          "[My Chan]\nInterfaceType=SKORNET\nIpAddress=10.0.0.1\nIpPort=1500\n"
                          "[NOTYPE]\nk=v\n";

// Gives each test a fresh copy of kFile, one registered USB adapter and a prompter. m_prompts is a
// member, so it exists before SetUp and outlives TearDown and is there whenever a window may ask
// something. A test queues its answers, calls open() and then works on m_frame.
class EditorWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This serial differs from the 1234567 in kFile, so a detected adapter cannot be mistaken
        // for a configured section.
        writeUsbMap({"7654321"});
        m_path = folder() + "/files/window.ini";
        writeFile(m_path, kFile);
    }
    // Editors go before the frame, and a frame that a test has already closed is not destroyed
    // twice. pump() lets the queued deletions happen before the next test counts windows. m_frame
    // is not cleared on deletion, so a test that destroys the frame and pumps must open another
    // one.
    void TearDown() override
    {
        for (SectionEditor* e : sectionEditors())
            e->Destroy();
        if (m_frame && !wxPendingDelete.Member(m_frame))
            m_frame->Destroy();
        pump();
        removeKey("SYSTEM\\CurrentControlSet\\Services\\kvxusb\\devnum");
    }
    // Questions that come up at startup are asked before this returns, so answers and files have
    // to be queued first. An earlier frame is not destroyed here; m_frame is just overwritten.
    EditorFrame* open(const std::string& path)
    {
        m_frame = new EditorFrame(nullptr, "KVX-Conf Editor v1.1", 100, 100, 600, 400, wxString::FromUTF8(path), false,
                                  kvxconf_program_templates);
        m_frame->Show();
        pump();
        return m_frame;
    }
    // Returns a copy, so it must be fetched again after each change in the window. A missing name
    // gives an empty section; use has() to tell the two apart.
    ConfigSection section(const std::string& name)
    {
        ConfigSections& current = m_frame->getLoadedConfig().getCurrent();
        auto it = current.findIterByName(name);
        return it == current.end() ? ConfigSection() : (*it).second;
    }
    bool has(const std::string& name)
    {
        ConfigSections& current = m_frame->getLoadedConfig().getCurrent();
        return current.findIterByName(name) != current.end();
    }

    std::string m_path;
    EditorFrame* m_frame = nullptr;
    ScriptedPrompter m_prompts;
};

} // namespace

TEST_F(EditorWindow, TreesShowTheSectionsDetectedInterfacesAndTemplates)
{
    // The card must be served before the window opens, since detection runs then. Its arguments
    // are board 0, bus 2, slot 9 and the one controller 1.
    PciCard card(0, 2, 9, {1});
    open(m_path);
    EXPECT_TRUE(m_prompts.asked.empty());
    EXPECT_EQ(m_frame->GetStatusBar()->GetStatusText(), "");

    wxTreeCtrl* tree = m_frame->currentTree();
    EXPECT_EQ(label(tree, tree->GetRootItem()), "Current config:");
    // The brackets hold the kind and what identifies the interface: a serial number, the bus,
    // channel and slot, or an address without its port. NOTYPE has neither, which leaves just two
    // blanks.
    const std::vector<std::string> sections = {"CHAN00 [ KVX-USB 1234567 ]", "CHAN01 [ KVX-PCI B:0 C:1 S:5 ]",
                                               "My Chan [ SKORNET IP:10.0.0.1 ]", "NOTYPE [  ]"};
    EXPECT_EQ(childLabels(tree, tree->GetRootItem()), sections);
    // Keys are shown in name order, although the file gives InterfaceType first.
    const std::vector<std::string> keys = {"BusNr = 0", "ChannelNr = 1", "InterfaceType = KVX-PCI", "SlotNr = 5"};
    EXPECT_EQ(childLabels(tree, findItem(tree, tree->GetRootItem(), sections[1])), keys);

    wxTreeCtrl* system = m_frame->systemTree();
    EXPECT_EQ(label(system, system->GetRootItem()), "Korvel interfaces:");
    const wxTreeItemId available = findItem(system, system->GetRootItem(), "Available:");
    // The USB entry comes from the registry map and the PCI entry from the served card, whose
    // label names board and channel but not bus and slot.
    const std::vector<std::string> detected = {"KVX-USB [Serial #7654321]", "KVX-PCI [Board #0, Channel 1]"};
    EXPECT_EQ(childLabels(system, available), detected);
    const wxTreeItemId templates = findItem(system, system->GetRootItem(), "Templates:");
    const std::vector<std::string> kinds = {"KVX-PCI", "KVX-USB", "KVX-CARD", "KVX-XT", "KVX-ECO", "SKORNET"};
    EXPECT_EQ(childLabels(system, templates), kinds);
    EXPECT_EQ(childLabels(system, findItem(system, templates, "SKORNET")),
              (std::vector<std::string>{"IpAddress=127.0.0.1", "IpPort=1500"}));

    // Refresh: nothing twice, and the templates now stand among the available ones.
    click(m_frame, wxID_REFRESH);
    // The item is looked up again because a refresh may rebuild the tree. Two detected interfaces
    // and six templates make eight entries; a second detection pass that appended would give more.
    const auto afterRefresh = childLabels(system, findItem(system, system->GetRootItem(), "Available:"));
    EXPECT_EQ(afterRefresh.size(), detected.size() + kinds.size());
}

TEST_F(EditorWindow, ContextMenuAndStatusText)
{
    open(m_path);
    IfaceTreeCtrl* tree = m_frame->currentTree();
    // With nothing selected, the entries that act on a section are disabled while those that act
    // on the file stay enabled.
    tree->UnselectAll();
    // The menu belongs to the caller, hence the unique_ptr.
    std::unique_ptr<wxMenu> popup(tree->createContextMenu());
    EXPECT_FALSE(popup->IsEnabled(EVT_TREEMENU_EDIT));
    EXPECT_FALSE(popup->IsEnabled(EVT_TREEMENU_COPY));
    EXPECT_FALSE(popup->IsEnabled(EVT_TREEMENU_DELETE));
    EXPECT_TRUE(popup->IsEnabled(EVT_TREEMENU_OPEN));
    EXPECT_TRUE(popup->IsEnabled(EVT_TREEMENU_SAVE));
    EXPECT_EQ(popup->GetLabelText(EVT_TREEMENU_SAVE), "Save INI-File");

    select(tree, "CHAN00 [ KVX-USB 1234567 ]");
    popup.reset(tree->createContextMenu());
    EXPECT_TRUE(popup->IsEnabled(EVT_TREEMENU_DELETE));

    // The mouse over a section shows its comment's first line.
    wxRect rect;
    // With true the rectangle covers the label only. The call fails for an item that is not
    // visible, so the position below would mean nothing without this check.
    ASSERT_TRUE(tree->GetBoundingRect(tree->GetSelection(), rect, true));
    wxMouseEvent over(wxEVT_MOTION);
    // Two pixels into the label and halfway down its height, which is surely on the item.
    over.SetPosition(rect.GetPosition() + wxPoint(2, rect.height / 2));
    tree->ProcessWindowEvent(over);
    // The comment is "first\nsecond"; the dots stand for the line left out.
    EXPECT_EQ(m_frame->GetStatusBar()->GetStatusText(), "first ...");
    wxMouseEvent off(wxEVT_MOTION);
    // The bottom right corner lies below the few collapsed items, so the mouse is over no section
    // and the text is cleared.
    off.SetPosition(wxPoint(tree->GetClientSize().x - 2, tree->GetClientSize().y - 2));
    tree->ProcessWindowEvent(off);
    EXPECT_EQ(m_frame->GetStatusBar()->GetStatusText(), "");
}

// The steps build on each other, so moving one changes what later ones find. From CHAN00, CHAN01,
// My Chan and NOTYPE, the test adds CHAN03 and CHAN04, renames CHAN00 to CHAN05 and NOTYPE to
// notype, copies My Chan to CHAN06 and deletes My Chan. The six names read back at the end are the
// sum of this.
TEST_F(EditorWindow, AddCopyEditRenameDeleteAndSave)
{
    PciCard card(0, 2, 9, {1});
    open(m_path);
    wxTreeCtrl* system = m_frame->systemTree();
    IfaceTreeCtrl* tree = m_frame->currentTree();

    // Add on "Templates:" itself does nothing.
    select(system, "Templates:");
    click(m_frame, wxID_OK);
    EXPECT_TRUE(sectionEditors().empty());

    // Add the gateway template as CHAN03.
    select(system, "IpPort=1500");
    click(m_frame, wxID_OK);
    SectionEditor* editor = onlySectionEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->GetTitle(), "Section");
    // CHANXX is a placeholder that the user is expected to replace.
    EXPECT_EQ(editor->field("SectionName")->GetValue(), "CHANXX");
    // The comment carries the time of creation, so it is masked before comparing.
    EXPECT_EQ(maskTimes(editor->field("Comment")->GetValue().utf8_string()), "SKORNET <time> \n");
    setField(editor, "SectionName", "CHAN03");
    // wxID_PASTE is the button that takes the fields over into the configuration; on success it
    // also closes the editor.
    click(editor, wxID_PASTE);
    pump();
    EXPECT_TRUE(sectionEditors().empty());
    EXPECT_EQ(section("CHAN03").get("InterfaceType"), "SKORNET");
    EXPECT_EQ(section("CHAN03").get("IpAddress"), "127.0.0.1");
    EXPECT_EQ(section("CHAN03").get("IpPort"), "1500");
    EXPECT_TRUE(findItem(tree, tree->GetRootItem(), "CHAN03 [ SKORNET IP:127.0.0.1 ]").IsOk());

    // Add the detected PCI channel as CHAN04.
    editor = openEditor(system, "KVX-PCI [Board #0, Channel 1]", wxID_OK);
    ASSERT_NE(editor, nullptr);
    setField(editor, "SectionName", "CHAN04");
    click(editor, wxID_PASTE);
    EXPECT_EQ(section("CHAN04").get("InterfaceType"), "KVX-PCI");
    EXPECT_EQ(section("CHAN04").get("BusNr"), "2");
    EXPECT_EQ(section("CHAN04").get("SlotNr"), "9");
    EXPECT_EQ(section("CHAN04").get("ChannelNr"), "1");

    // Renaming CHAN00 to the name of another section is refused.
    editor = openEditor(tree, "SerialNumber = 1234567", wxID_APPLY);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->field("SectionName")->GetValue(), "CHAN00");
    EXPECT_EQ(editor->field("Comment")->GetValue(), "first\nsecond");
    // The name differs from CHAN01 only in case and still counts as taken. The serial number is
    // changed in the same edit to show that a refused rename stores no other field either: CHAN00
    // keeps 1234567.
    setField(editor, "SectionName", "chan01");
    setField(editor, "SerialNumber", "42");
    // Emptied so that the count below covers this one click.
    m_prompts.asked.clear();
    click(editor, wxID_PASTE);
    ASSERT_EQ(m_prompts.asked.size(), 1u);
    EXPECT_EQ(m_prompts.asked[0].text, "chan01 already exists!\n");
    EXPECT_EQ(m_prompts.asked[0].caption, "Information");
    EXPECT_EQ(sectionEditors().size(), 1u) << "the window stays open";
    EXPECT_EQ(section("CHAN00").get("SerialNumber"), "1234567");
    EXPECT_EQ(section("CHAN01").get("InterfaceType"), "KVX-PCI");

    // A name the file could not give back is refused too.
    for (const char* bad : {"", "[x]", "a]b"}) {
        SCOPED_TRACE(bad);
        m_prompts.asked.clear();
        setField(editor, "SectionName", bad);
        click(editor, wxID_PASTE);
        EXPECT_EQ(m_prompts.asked.size(), 1u);
        EXPECT_FALSE(has(bad));
    }

    // Renamed to CHAN05: CHAN00 goes, CHAN05 holds every field.
    setField(editor, "SectionName", "CHAN05");
    click(editor, wxID_PASTE);
    EXPECT_TRUE(sectionEditors().empty());
    EXPECT_FALSE(has("CHAN00"));
    EXPECT_EQ(section("CHAN05").get("InterfaceType"), "KVX-USB");
    // The 42 was typed before the refused attempts and is stored only now.
    EXPECT_EQ(section("CHAN05").get("SerialNumber"), "42");
    EXPECT_EQ(section("CHAN05").get("Comment"), "first\nsecond");

    // Editing a section without a kind shows an empty kind and keeps it empty.
    editor = openEditor(tree, "NOTYPE [  ]", wxID_APPLY);
    ASSERT_NE(editor, nullptr);
    ASSERT_NE(editor->field("InterfaceType"), nullptr);
    EXPECT_EQ(editor->field("InterfaceType")->GetValue(), "");
    // Changing only the case of a section's own name is allowed, unlike chan01 above, which met a
    // different section.
    setField(editor, "SectionName", "notype");
    click(editor, wxID_PASTE);
    EXPECT_TRUE(has("notype"));
    EXPECT_EQ(section("notype").get("InterfaceType"), "") << "a section's name is no interface kind";

    // Copy from a key item of a section with a blank in its name.
    select(tree, "IpAddress = 10.0.0.1");
    // Copy fills a new editor from the source but puts the placeholder in its name, so saving adds
    // a section and leaves My Chan as it was.
    menu(tree, EVT_TREEMENU_COPY);
    editor = onlySectionEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->field("SectionName")->GetValue(), "CHANXX");
    setField(editor, "SectionName", "CHAN06");
    click(editor, wxID_PASTE);
    EXPECT_EQ(section("CHAN06").get("IpAddress"), "10.0.0.1");
    EXPECT_EQ(section("CHAN06").get("InterfaceType"), "SKORNET");

    // Delete My Chan after its question.
    select(tree, "My Chan [ SKORNET IP:10.0.0.1 ]");
    m_prompts.asked.clear();
    m_prompts.answers = {wxYES};
    click(m_frame, wxID_DELETE);
    ASSERT_EQ(m_prompts.asked.size(), 1u);
    EXPECT_EQ(m_prompts.asked[0].caption, "info");
    EXPECT_EQ(m_prompts.asked[0].text, "Do you really want to delete:\n\tMy Chan\n\t\tSectionName = My Chan\n"
                                       "\t\tInterfaceType = SKORNET\n\t\tIpAddress = 10.0.0.1\n\t\tIpPort = 1500\n"
                                       "\t\tComment = \n"); // read by the copy's window
    EXPECT_FALSE(has("My Chan"));

    // Save declined: the file is unchanged and the status says so.
    m_prompts.answers = {wxNO};
    menu(m_frame, wxID_SAVE);
    EXPECT_EQ(m_frame->GetStatusBar()->GetStatusText(), "Configfile not saved");
    EXPECT_EQ(readFile(m_path), kFile);

    m_prompts.answers = {wxYES};
    menu(m_frame, wxID_SAVE);
    EXPECT_EQ(m_frame->GetStatusBar()->GetStatusText(), "Saved Configfile");
    // A second ConfigFile reads from disk, so the checks below see what was written and not what
    // the window holds.
    ConfigFile reread(m_path);
    reread.readConfig();
    std::vector<std::string> names;
    SortedConfig sorted = ConfigFile::createConfigSorter(reread.getCurrent());
    for (auto* n = sorted.GetFirst(); n; n = n->GetNext())
        names.push_back(*n->GetData());
    EXPECT_EQ(names, (std::vector<std::string>{"CHAN01", "CHAN03", "CHAN04", "CHAN05", "CHAN06", "notype"}));
    EXPECT_EQ(reread.getCurrent()["CHAN05"].get("SerialNumber"), "42");
    EXPECT_EQ(reread.getCurrent()["CHAN05"].get("Comment"), "first\nsecond");
}

TEST_F(EditorWindow, CloseAsksAndKeepsEditsThatWereNotSaved)
{
    open(m_path);
    ASSERT_FALSE(m_frame->getLoadedConfig().isSaved()) << "loading counts as a change";

    // Yes to saving, then No to overwriting: the window stays with its edits.
    m_prompts.answers = {wxYES, wxNO};
    // Close(false) lets the window refuse, and a refusal makes it return false. The first answer
    // goes to the question about saving and the second to the one about overwriting.
    EXPECT_FALSE(m_frame->Close(false));
    ASSERT_EQ(m_prompts.asked.size(), 2u);
    EXPECT_EQ(m_prompts.asked[0].text, "Do you want to save your changes\r\nbefore the program exits?: \r\n"
                                       "File path is: \r\n\t" +
                                           m_path);
    EXPECT_EQ(m_prompts.asked[1].caption, "Save Config");
    pump();
    EXPECT_FALSE(wxPendingDelete.Member(m_frame));

    // After a save the question is whether to quit; No keeps the window.
    m_prompts.answers = {wxYES};
    menu(m_frame, wxID_SAVE);
    m_prompts.asked.clear();
    m_prompts.answers = {wxNO};
    EXPECT_FALSE(m_frame->Close(false));
    ASSERT_EQ(m_prompts.asked.size(), 1u);
    EXPECT_EQ(m_prompts.asked[0].text, "Do you really want to quit?");

    m_prompts.answers = {wxYES};
    EXPECT_TRUE(m_frame->Close(false));
    // The frame is only queued for deletion here, so m_frame can still be used and TearDown leaves
    // it alone.
    EXPECT_TRUE(wxPendingDelete.Member(m_frame));
}

TEST_F(EditorWindow, ChooserCreatesAMissingFileOrQuits)
{
    const std::string made = folder() + "/files/made.ini";
    // A file left from before would suppress the question whether to create it.
    std::remove(made.c_str());
    // absent.ini does not exist, so the window asks for a file and gets made.ini, which does not
    // exist either and leads to the create question.
    m_prompts.files = {wxString::FromUTF8(made)};
    m_prompts.answers = {wxYES};
    open(folder() + "/files/absent.ini");
    ASSERT_EQ(m_prompts.asked.size(), 1u);
    EXPECT_EQ(m_prompts.asked[0].text, made + " does not exist. Create?");
    // The file is written at once, before any save, and holds one comment line, so the
    // configuration loaded from it has no sections.
    EXPECT_EQ(maskTimes(readFile(made)), "; Created by KVX-Conf Editor v1.1 on  <time> \n");
    EXPECT_EQ(m_frame->getLoadedConfig().getFilePath(), made);
    EXPECT_TRUE(m_frame->getLoadedConfig().getCurrent().empty());
    EXPECT_EQ(m_frame->GetStatusBar()->GetStatusText(), wxString::FromUTF8("Loaded " + made));
    // The fixture keeps track of one frame, so the first must be gone before open() replaces the
    // pointer.
    m_frame->Destroy();
    pump();

    // Cancelled chooser: the quit question; No leaves an empty window.
    m_prompts.asked.clear();
    m_prompts.answers = {wxNO};
    // The first run used up the queued file, so the chooser now counts as cancelled.
    open(folder() + "/files/absent.ini");
    ASSERT_EQ(m_prompts.asked.size(), 1u);
    EXPECT_EQ(m_prompts.asked[0].text, "Do you really want to quit?");
    EXPECT_FALSE(wxPendingDelete.Member(m_frame));
    EXPECT_EQ(childLabels(m_frame->currentTree(), m_frame->currentTree()->GetRootItem()).size(), 0u);
    // Without a loaded file the root shows dots instead of "Current config:".
    EXPECT_EQ(label(m_frame->currentTree(), m_frame->currentTree()->GetRootItem()), "...");
    // Both buttons must cope with having no configuration and no selected section.
    click(m_frame, wxID_APPLY);
    click(m_frame, wxID_REFRESH);
    EXPECT_TRUE(sectionEditors().empty());
}
