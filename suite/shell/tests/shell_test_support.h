// What the shell's window tests share: a main window whose layout members the
// tests may read, and opening a channel through the open-channel dialog.
#pragma once

#include "suite/shell/src/Main_frame.h"
#include "suite/shell/src/OpenChan_dlg.h"
#include "suite/kit/SuiteGlobals.h"
#include "suite/kit/testing/suite_testing.h"

#include "signals/Message.h"

#include <wx/aui/auibook.h>
#include <wx/combobox.h>
#include <wx/gauge.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/splitter.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>

#include <filesystem>
#include <string>
#include <vector>

namespace shelltest {

class Probe : public Main_frame {
public:
    using main_frame::m_gaugeBusload;
    using main_frame::m_listInfo;
    using main_frame::m_menuItemSendGeneratable;
    using main_frame::m_menuItemSignalView;
    using main_frame::m_notebookViews;
    using main_frame::m_signalViewRx;
    using main_frame::m_signalViewTx;
    using main_frame::m_SplitterMessageList;
    using main_frame::m_staticBusErrors;
    using main_frame::m_staticBusload;
    using main_frame::m_staticLost;
    using main_frame::m_staticMsgPerSecond;
    using main_frame::m_staticReceived;
    using main_frame::m_staticSent;
    using main_frame::m_staticTxErrors;
    using main_frame::m_textBaudrate;
    using main_frame::m_textChannel;
    using Main_frame::Main_frame;

    std::string status(int field) const { return GetStatusBar()->GetStatusText(field).utf8_string(); }
    std::vector<std::string> infoRows() const
    {
        std::vector<std::string> out;
        for (int row = 0; row < m_listInfo->GetItemCount(); ++row)
            out.push_back(m_listInfo->GetItemText(row, 0).utf8_string());
        return out;
    }
};

// The dialog's controls, found by their ids (the list box by its class).
struct OpenControls {
    wxListCtrl* m_listChannels;
    wxComboBox* m_comboBaudrate;
    wxTextCtrl* m_textBtr0;
    wxTextCtrl* m_textBtr1;
    wxWindow* m_buttonEditChannels;
    wxListBox* m_listChannelSettings;
};
inline const OpenControls* probe(OpenChan_dlg* dialog)
{
    static OpenControls controls;
    controls.m_listChannels = suitetest::find<wxListCtrl>(dialog, ID_OPEN_CHANNEL_LIST);
    controls.m_comboBaudrate = suitetest::find<wxComboBox>(dialog, ID_OPEN_BAUDRATE);
    controls.m_textBtr0 = suitetest::find<wxTextCtrl>(dialog, ID_OPEN_BTR0);
    controls.m_textBtr1 = suitetest::find<wxTextCtrl>(dialog, ID_OPEN_BTR1);
    controls.m_buttonEditChannels = dialog->FindWindow(ID_OPEN_EDIT_CHANNELS);
    controls.m_listChannelSettings = nullptr;
    for (wxWindow* w : suitetest::descendants(dialog))
        if (auto* box = dynamic_cast<wxListBox*>(w))
            controls.m_listChannelSettings = box;
    return &controls;
}

// Selects the row of the section (only it) in the dialog's channel list.
inline void selectSection(OpenChan_dlg* dialog, const std::string& section)
{
    wxListCtrl* list = probe(dialog)->m_listChannels;
    for (long row = 0; row < list->GetItemCount(); ++row)
        list->SetItemState(row, list->GetItemText(row) == wxString::FromUTF8(section) ? wxLIST_STATE_SELECTED : 0,
                           wxLIST_STATE_SELECTED);
}

// Chooses the rate in the dialog's combo box as the user does.
inline void chooseRate(OpenChan_dlg* dialog, const std::string& rate)
{
    probe(dialog)->m_comboBaudrate->SetValue(wxString::FromUTF8(rate));
    suitetest::command(dialog, ID_OPEN_BAUDRATE, wxEVT_COMBOBOX);
}

// Program > "Open channel..." with the section and rate chosen and
// "Open Channel" pressed.
inline void openChannel(Main_frame* frame, const std::string& section, const std::string& rate)
{
    wxTEST_DIALOG(suitetest::menu(frame, ID_MENU_OPEN_CHANNEL), suitetest::Modal<OpenChan_dlg>([&](OpenChan_dlg* d) {
                      selectSection(d, section);
                      chooseRate(d, rate);
                      suitetest::click(d, ID_OPEN_OPEN_CHANNEL);
                      return d->GetReturnCode();
                  }));
}

// A project as at program start: no last project, none of the windows' keys
// in the project tree; returns the test's own folder of that name, made.
inline std::filesystem::path freshProject(const std::string& folder)
{
    std::filesystem::remove_all(Main_frame::lastProjectFolder());
    for (const char* k : {".channel", ".control", ".display", ".filter", "sendmsg", "trace", "player", "signals",
                          "signals_layout", "signaleditor"})
        globalSerializer.remove(k, true);
    const std::filesystem::path dir = std::filesystem::path(suitetest::locations().root()) / folder;
    std::filesystem::create_directories(dir);
    return dir;
}

// The texts of the logging window's lines, newest first, one a line.
inline std::string logText(Main_frame* frame)
{
    std::string out;
    wxListCtrl* list = nullptr;
    for (wxWindow* w : suitetest::descendants(frame->getLogFrame()))
        if (auto* l = dynamic_cast<wxListCtrl*>(w))
            list = l;
    if (list)
        for (long row = 0; row < list->GetItemCount(); ++row)
            out += list->GetItemText(row, 2).utf8_string() + "\n";
    return out;
}

// The project's signal database: "Engine" (0x100, 8 bytes, received: Speed,
// unsigned, data byte 0; Temp, signed, data byte 1) and "Status" (0x300, one
// byte, every 50 ms when generation is on: Lamp, unsigned, default 7).
inline void seedSignals(const std::string& name = "Car")
{
    using tarnix::signals::Message;
    using tarnix::signals::Signal;
    using tarnix::signals::SignalList;
    globalSerializer.remove("signals", true);
    auto engine = Message::Create("Engine", 0x100, 8, 0, false);
    boost::shared_ptr<SignalList> list;
    engine->getListByCount(0, &list);
    list->newSignal("Speed", "km/h", 1, 0, 8, Signal::FORMAT_UNSIGNED, Signal::TYPE_UINT, Signal::ENDIAN_INTEL, 0)
        ->setLimits(0, 255);
    list->newSignal("Temp", "C", 2, 0, 8, Signal::FORMAT_TWOS_COMPLEMENT, Signal::TYPE_INT, Signal::ENDIAN_INTEL, 0)
        ->setLimits(-128, 127);
    auto status = Message::Create("Status", 0x300, 1, 50, true);
    status->setGenerateMode(tarnix::signals::GENERATE_ALL);
    status->getListByCount(0, &list);
    list->newSignal("Lamp", "", 1, 0, 8, Signal::FORMAT_UNSIGNED, Signal::TYPE_UINT, Signal::ENDIAN_INTEL, 7)
        ->setLimits(0, 255);
    globalSerializer.store("signals.message[0]", *engine);
    globalSerializer.store("signals.message[1]", *status);
    globalSerializer.store("signals.name", name);
}

// A dashboard layout of one row with value displays of Engine:Speed, the
// row named rowName.
inline std::string layoutXml(const std::string& rowName, int displays = 1)
{
    std::string out = "<signals_layout><row name=\"" + rowName + "\" orientation=\"false\" border=\"5\">";
    for (int i = 0; i < displays; ++i)
        out += "<display name=\"Speed\" font_size=\"10\"><source name=\"Engine:Speed\" /></display>";
    return out + "</row></signals_layout>";
}

// Replaces the project's layout by a layout of layoutXml (the file is a
// scratch file beside the others of the test).
inline void seedLayout(const std::string& scratch, const std::string& rowName, int displays = 1)
{
    suitetest::writeFile(scratch, "<?xml version=\"1.0\"?>\n<ostrevi2 version=\"1.0\">" + layoutXml(rowName, displays) +
                                      "</ostrevi2>\n");
    tarnix::serializer::Serializer layout("ostrevi2");
    layout.load(scratch);
    globalSerializer.remove(".signals_layout", true);
    globalSerializer.insert(layout, ".signals_layout");
}

} // namespace shelltest
