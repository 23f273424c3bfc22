/*
 * Edits a 13-byte copy of a controller record through ten two-digit hex fields, a checkbox and two
 * radio buttons. The constructor fills the controls from m_bytes, the handlers mark a change and
 * replace invalid text, and OK writes the controls back into m_bytes, from where getResult hands
 * them to the caller. field() and kByteOf must keep the same order, since both are walked with one
 * index.
 */
#include "suite/shell/src/ExtendedSettings_dlg.h"

#include "suite/kit/HexString.h"
#include "suite/kit/MessageDialog.h"
#include "suite/kit/Text.h"

#include "suite/kit/images/Tessaloop.xpm"

#include <wx/checkbox.h>
#include <wx/icon.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cstring>

namespace {

// Index into the 13 bytes of each of the ten texts: codes 2-5, masks 6-9,
// btr0 10, btr1 11.
constexpr int kByteOf[10] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
} // namespace

ExtendedSettings_dlg::ExtendedSettings_dlg(wxWindow* parent, const KVX_INIT_PARAMS* params)
    : dialogExtendedSettings(parent, wxID_ANY, _("CAN Controller settings"), wxDefaultPosition, wxDefaultSize,
                             wxDEFAULT_DIALOG_STYLE)
{
    SetIcon(wxIcon(Tessaloop_xpm));
    copyControllerParams(params);
    for (int i = 0; i < 10; ++i) {
        // ChangeValue sends no text event, so filling a field is not taken for an edit. Index 8,
        // for example, is m_textBtr0 and shows byte 10.
        field(i)->SetMaxLength(2);
        field(i)->ChangeValue(wxString::Format(wxT("%02X"), m_bytes[kByteOf[i]]));
    }
    // In the mode byte 0x02 is listen-only and 0x08 the single filter, so 0x0A ticks the box and
    // selects the single filter.
    m_checkListenOnly->SetValue(m_bytes[1] & 0x02);
    if (m_bytes[1] & 0x08)
        m_radioSingleFilter->SetValue(true);
    else
        m_radioDualFilter->SetValue(true);

    for (int id : {ID_EXT_BTR0, ID_EXT_BTR1, ID_EXT_ACC_CODE0, ID_EXT_ACC_CODE1, ID_EXT_ACC_CODE2, ID_EXT_ACC_CODE3,
                   ID_EXT_ACC_MASK0, ID_EXT_ACC_MASK1, ID_EXT_ACC_MASK2, ID_EXT_ACC_MASK3})
        Bind(wxEVT_TEXT, &ExtendedSettings_dlg::on_HexValueChanged, this, id);
    Bind(wxEVT_CHECKBOX, &ExtendedSettings_dlg::on_ListenOnlyClicked, this, ID_EXT_LISTEN_ONLY);
    Bind(wxEVT_RADIOBUTTON, &ExtendedSettings_dlg::on_DualFilterClicked, this, ID_EXT_DUAL_FILTER);
    Bind(wxEVT_RADIOBUTTON, &ExtendedSettings_dlg::on_SingleFilterClicked, this, ID_EXT_SINGLE_FILTER);
    Bind(wxEVT_BUTTON, &ExtendedSettings_dlg::on_CancelClicked, this, ID_EXT_CANCEL);
    Bind(wxEVT_BUTTON, &ExtendedSettings_dlg::on_OkClicked, this, ID_EXT_OK);

    // Two digits whole, whatever the theme's padding: the fields grow to the
    // widest two digits and the dialog to its fields.
    for (int i = 0; i < 10; ++i) {
        wxTextCtrl* text = field(i);
        // GetSizeFromTextSize adds the control's own borders to the text width. The minimum size
        // is only raised, never lowered.
        const wxSize need = text->GetSizeFromTextSize(text->GetTextExtent(wxT("DD")).x);
        if (need.x > text->GetMinSize().x)
            text->SetMinSize(wxSize(need.x, std::max(need.y, text->GetMinSize().y)));
    }
    // Has to follow the loop, because the sizer works out the dialog's size from the new minimum
    // sizes of the fields.
    if (GetSizer())
        GetSizer()->SetSizeHints(this);

    m_changed = false;
    m_buttonOk->SetDefault();
}

wxTextCtrl* ExtendedSettings_dlg::field(int index) const
{
    wxTextCtrl* const fields[10] = {m_textAccCode0, m_textAccCode1, m_textAccCode2, m_textAccCode3, m_textAccMask0,
                                    m_textAccMask1, m_textAccMask2, m_textAccMask3, m_textBtr0,     m_textBtr1};
    return fields[index];
}

void ExtendedSettings_dlg::copyControllerParams(const KVX_INIT_PARAMS* params)
{
    // Relies on the record starting with 13 bytes in the order listed at m_bytes; params must not
    // be null.
    std::memcpy(m_bytes, params, sizeof m_bytes);
}

bool ExtendedSettings_dlg::getResult(KVX_INIT_PARAMS* params) const
{
    // Typing sets m_changed but leaves m_bytes alone until OK, so after a cancelled edit the
    // caller gets true and the bytes as they were.
    if (!m_changed)
        return false;
    std::memcpy(params, m_bytes, sizeof m_bytes);
    return true;
}

void ExtendedSettings_dlg::on_HexValueChanged(wxCommandEvent& event)
{
    // Set before the check, so a refused text counts as a change too.
    m_changed = true;
    auto* text = dynamic_cast<wxTextCtrl*>(FindWindow(event.GetId()));
    if (!text)
        return;
    const wxString value = text->GetValue();
    if (valid_hex_string(value.utf8_string().c_str()))
        return;
    MESSAGE_DIALOG(this, _("Error '") + value + _("' is not a valid hex value."), _("Error"), wxOK | wxICON_ERROR);
    // A timing field can go back to its former value because m_bytes is not touched while typing.
    // ChangeValue raises no event, so the correction does not call this handler again.
    const int id = event.GetId();
    if (id >= ID_EXT_ACC_MASK0 && id <= ID_EXT_ACC_MASK3)
        text->ChangeValue(wxT("FF"));
    else if (id >= ID_EXT_ACC_CODE0 && id <= ID_EXT_ACC_CODE3)
        text->ChangeValue(wxT("55"));
    else
        text->ChangeValue(wxString::Format(wxT("%02X"), m_bytes[id == ID_EXT_BTR0 ? 10 : 11]));
}

void ExtendedSettings_dlg::on_ListenOnlyClicked(wxCommandEvent&) { m_changed = true; }

void ExtendedSettings_dlg::on_DualFilterClicked(wxCommandEvent&) { m_changed = true; }

void ExtendedSettings_dlg::on_SingleFilterClicked(wxCommandEvent&) { m_changed = true; }

void ExtendedSettings_dlg::on_CancelClicked(wxCommandEvent&)
{
    if (IsModal())
        EndModal(0);
    else
        SetReturnCode(0);
}

void ExtendedSettings_dlg::on_OkClicked(wxCommandEvent&)
{
    // The mode byte is rebuilt from the two controls alone. Bytes 0 and 12 have no control here
    // and stay as they were copied in.
    m_bytes[1] = (m_checkListenOnly->GetValue() ? 0x02 : 0) | (m_radioSingleFilter->GetValue() ? 0x08 : 0);
    for (int i = 0; i < 10; ++i)
        m_bytes[kByteOf[i]] = hexByte(field(i)->GetValue());
    if (IsModal())
        EndModal(1);
    else
        SetReturnCode(1);
}
