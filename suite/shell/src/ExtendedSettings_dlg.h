// The controller settings dialog: bus timing registers, listen-only mode,
// filter mode and the acceptance code and mask of one controller record.
#pragma once

#include "suite/forms/TessaloopBaseGui.h"

#include "kvxwin.h"

class ExtendedSettings_dlg : public dialogExtendedSettings {
public:
    // The dialog works on a copy of the record's 13 used bytes.
    ExtendedSettings_dlg(wxWindow* parent, const KVX_INIT_PARAMS* params);

    // With a change reported since the dialog was filled: copies the 13 bytes
    // into params and returns true; otherwise writes nothing.
    bool getResult(KVX_INIT_PARAMS* params) const;
    void copyControllerParams(const KVX_INIT_PARAMS* params);
    bool changed() const { return m_changed; }

protected:
    void on_HexValueChanged(wxCommandEvent& event);
    void on_ListenOnlyClicked(wxCommandEvent& event);
    void on_DualFilterClicked(wxCommandEvent& event);
    void on_SingleFilterClicked(wxCommandEvent& event);
    void on_CancelClicked(wxCommandEvent& event);
    void on_OkClicked(wxCommandEvent& event);

private:
    wxTextCtrl* field(int index) const; // the ten texts in record order, see .cpp
    unsigned char m_bytes[13] = {}; // contr_type, mode, codes, masks, btr0, btr1, outp_contr
    bool m_changed = false;
};
