// The open-channel dialog: one section of kvxconf.ini, its bit timing (a
// predefined rate or raw registers, plus the controller settings), and the
// open itself.
#pragma once

#include "suite/shell/src/SectionMap.h"
#include "suite/forms/TessaloopBaseGui.h"

#include "SingletonAccessor.h"
#include "channel/ChannelManager.h"
#include "serializer/Serializer.h"

#include <boost/shared_ptr.hpp>
#include "kvxwin.h"

#include <string>

class ConfigFile;
class wxListEvent;

// One predefined rate: kbit/s and the two bus timing register bytes.
struct BaudrateRow {
    int kbits;
    unsigned char btr0;
    unsigned char btr1;
};
extern const BaudrateRow kBaudrateTable[9];

class OpenChan_dlg : public dialogOpenChannel {
public:
    OpenChan_dlg(wxWindow* parent, std::string* channelName,
                 tarnix::SingletonAccessor<tarnix::channel::ChannelManager> manager, SectionMap* sections);

    void initialize(tarnix::serializer::Serializer& tree, const std::string& prefix);
    // Lists the sections of the read file, by name ignoring case, and fills
    // the section map.
    void readConfig(ConfigFile& config);
    bool addSection(const wxString& section);
    bool addSectionEntry(const wxString& section, const wxString& key, const wxString& value);
    void initControllerTable(tarnix::serializer::Serializer& tree, const std::string& prefix);
    void setBaudrateRegister(const wxString& rate);
    void setBaudrate();

    const KVX_INIT_PARAMS& params() const { return m_params; }

protected:
    void on_ExtendedSettingsClicked(wxCommandEvent& event);
    void on_CancelClicked(wxCommandEvent& event);
    void on_OpenChannelClicked(wxCommandEvent& event);
    void on_EditChannelsClicked(wxCommandEvent& event);
    void on_ReloadChannelsClicked(wxCommandEvent& event);
    void on_ChannelListSelected(wxListEvent& event);
    void on_ChannelListActivated(wxListEvent& event);
    void on_BaudrateChanged(wxCommandEvent& event);
    void on_BtrValueChanged(wxCommandEvent& event);

private:
    void readFile(const wxString& path);
    void endWith(int code);
    wxString firstSelected() const;

    std::string* m_channelName;
    tarnix::SingletonAccessor<tarnix::channel::ChannelManager> m_manager;
    SectionMap* m_sections;
    wxWindow* m_parentWindow;
    boost::shared_ptr<tarnix::channel::Channel> m_channel;
    KVX_INIT_PARAMS m_params{};
};
