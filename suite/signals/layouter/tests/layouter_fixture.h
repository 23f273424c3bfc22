// The layout editor's tests: an editor on a project tree of the test's own,
// a recording handler in place of the main window, a small signal database,
// and helpers that read the tree as a shape and a document as its keys.
#pragma once

#include "suite/kit/testing/suite_testing.h"

#include <wx/splitter.h>
#include <wx/toolbar.h>
#include <wx/treectrl.h>
#include <wx/filedlg.h>
#include <wx/weakref.h>

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

#include "suite/signals/layouter/SignalLayouter_dialog.h"
#include "suite/signals/layouter/TreeEntry.h"
#include "serializer/Serializer.h"
#include "signals/SignalManager.h"

namespace layoutertest {

using namespace tarnix::suite::modules::signals;
using tarnix::serializer::Serializer;
using tarnix::suite::modules::signals::EnumerationAttribute;
using tarnix::suite::modules::signals::SIGNAL_LAYOUTER_CLOSED;
using tarnix::suite::modules::signals::SignalLayouter_dialog;
using tarnix::suite::modules::signals::TreeEntry;

// What the main window would receive: the extra long of every result.
struct Recorder : wxEvtHandler {
    std::vector<long> results;
    Recorder()
    {
        Bind(SIGNAL_LAYOUTER_CLOSED, [this](wxCommandEvent& e) { results.push_back(e.GetExtraLong()); });
    }
};

// The editor with its form's members in reach.
struct Layouter : SignalLayouter_dialog {
    using SignalLayouter_dialog::m_buttonApply;
    using SignalLayouter_dialog::m_buttonCancel;
    using SignalLayouter_dialog::m_buttonOk;
    using SignalLayouter_dialog::m_FileName;
    using SignalLayouter_dialog::m_menuFile;
    using SignalLayouter_dialog::m_RootItem;
    using SignalLayouter_dialog::m_scrolledProperties;
    using SignalLayouter_dialog::m_splitter1;
    using SignalLayouter_dialog::m_toolBar;
    using SignalLayouter_dialog::m_treeCtrl;
    using SignalLayouter_dialog::SignalLayouter_dialog;
};

// A database of two messages: "Engine" (plain; Speed, Temp) and "Body"
// (multiplexed; list "Mux A" with Door and Window, "Mux B" with Light).
boost::shared_ptr<tarnix::signals::SignalManager> fixtureDatabase();

// A fixture file of tests/data.
std::string dataFile(const std::string& name);

// The elements and attributes below path, in document order, one line each:
// "row[0]", "row[0]@name=Drive", "row[0].display[0].source[0]@name=Motor:Speed".
std::vector<std::string> flatten(Serializer& document, const std::string& path);

// The file dialog answered with OK and the path (GTK's chooser takes the path
// over only once its events are delivered).
suitetest::Modal<wxFileDialog> choose(const std::string& path);

// The value of an XPath expression over a file (xmllint --xpath).
std::string xpath(const std::string& file, const std::string& expression);

class LayouterTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds and initialises the editor on project and shows it.
    Layouter* open();
    // Replaces the project by a fixture file of tests/data.
    void loadProject(const std::string& name);

    // The tree as labels: "A[a1,a2],B,C[D[d1],c1]".
    std::string shape(wxTreeItemId parent = {});
    // The item reached by labels from the root.
    wxTreeItemId item(const std::vector<std::string>& labels);
    void select(const std::vector<std::string>& labels);
    std::string selected();
    void tool(int id) { suitetest::menu(editor, id); }
    TreeEntry* entry(wxTreeItemId item);

    Serializer project{"ostrevi2"};
    Recorder recorder;
    boost::shared_ptr<tarnix::signals::SignalManager> manager;
    Layouter* editor = nullptr;
    // Null once the editor is gone (OK, Cancel and close destroy it).
    wxWeakRef<wxWindow> alive;
    w32::testing::TempDir dir;
};

} // namespace layoutertest
