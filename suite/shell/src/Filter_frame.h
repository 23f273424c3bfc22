// The identifier filter dialog: a list of standard or extended identifier
// ranges, shown only (pass mode) or hidden (block mode), read from and made
// into a condition tree, loaded from and saved to files.
#pragma once

#include "suite/forms/TessaloopBaseGui.h"

#include "conditions/ConditionOperand.h"
#include "logging/Logger.h"
#include "serializer/Serializer.h"

#include <memory>

struct FPF_SCRIPT;
namespace tarnix::conditions {
class CanRangeIdCondition;
}

class Filter_frame : public frameFilterOptions {
public:
    // Shows the condition (only read; may be null).
    Filter_frame(wxWindow* parent, tarnix::conditions::ConditionOperand* condition);
    ~Filter_frame() override;

    // A new tree from the rows and the mode, owned by the caller; null in
    // block mode without rows.
    tarnix::conditions::ConditionOperand* getCondition();
    // Fills the dialog from a legacy filter record; 0 when it holds no identifiers.
    int setFilterRules(FPF_SCRIPT* script);
    void updateGUI(tarnix::conditions::ConditionOperand* condition);

    // The loading and saving of files, behind the file choosers.
    void loadFrom(const wxString& path);
    bool saveTo(const wxString& path);
    int rowCount() const { return m_rows; }

protected:
    void on_HexValueChanged(wxCommandEvent& event);
    void on_AddFilterClicked(wxCommandEvent& event);
    void on_RemoveFilterClicked(wxCommandEvent& event);
    void on_LoadFiltersettingsClicked(wxCommandEvent& event);
    void on_SaveFiltersettingsClicked(wxCommandEvent& event);
    void on_OkFiltersettingsClicked(wxCommandEvent& event);
    void on_CloseEvent(wxCloseEvent& event);

private:
    void clearRows();
    void appendRow(tarnix::conditions::CanRangeIdCondition* range, const wxString& from, const wxString& to);
    tarnix::conditions::CanRangeIdCondition* rowCondition(long row) const;

    tarnix::logging::Logger m_logger;
    int m_rows = 0;
    std::unique_ptr<tarnix::serializer::Serializer> m_document;
};
