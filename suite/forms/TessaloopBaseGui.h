// Window layouts of the suite's shell and trace windows.
//
// Each class builds one window (child controls, sizers, static boxes, menus,
// tool bar and status bar with their labels, ids and initial states) and has
// no behaviour: the hand-written window derives from it, reaches the controls
// through the protected members and binds its handlers to the fixed ids
// below. The toolkit's window tree owns every child; the classes delete
// nothing.
#pragma once

#include <wx/aui/auibook.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/splitter.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>
#include <wx/toolbar.h>

// Custom controls of the suite shell and of the signal view.
class ViewMsgListCtrl;
// Naming the two classes is enough for the pointer members of main_frame. Code that creates one of
// these controls or calls its methods must include the full class definition first.
class SignalViewListCtrl;

// Control, menu and tool ids: one numbering for all layouts. 1021 names the
// extended-identifier check box of the filter dialog and of the send page.
enum {
    // Each value is written out, so inserting or removing a line never shifts another id. The
    // numbers run without a gap in use from 1001 to 1125, and the next free one is 1126. The
    // compiler accepts two names with the same value, so a duplicate would go unnoticed and send
    // two controls to one handler.
    ID_ABOUT_CLOSE = 1001,

    ID_EXT_BTR0 = 1002,
    ID_EXT_BTR1 = 1003,
    ID_EXT_LISTEN_ONLY = 1004,
    ID_EXT_DUAL_FILTER = 1005,
    ID_EXT_SINGLE_FILTER = 1006,
    // The four code bytes and the four mask bytes are each numbered in a row: code byte n is 1007
    // + n and mask byte n is 1011 + n, so mask byte 2 is 1013. A loop over the bytes relies on
    // this order.
    ID_EXT_ACC_CODE0 = 1007,
    ID_EXT_ACC_CODE1 = 1008,
    ID_EXT_ACC_CODE2 = 1009,
    ID_EXT_ACC_CODE3 = 1010,
    ID_EXT_ACC_MASK0 = 1011,
    ID_EXT_ACC_MASK1 = 1012,
    ID_EXT_ACC_MASK2 = 1013,
    ID_EXT_ACC_MASK3 = 1014,
    ID_EXT_CANCEL = 1015,
    ID_EXT_OK = 1016,

    ID_FILTER_DISPLAY_ONLY = 1017,
    ID_FILTER_DO_NOT_DISPLAY = 1018,
    ID_FILTER_FROM = 1019,
    ID_FILTER_TO = 1020,
    // Because two windows use this value, a search by id has to start from the right parent
    // window. A search through all windows of the program could return the check box of the other
    // one.
    ID_CHECK_EXTENDED = 1021,
    ID_FILTER_ADD = 1022,
    ID_FILTER_REMOVE = 1023,
    ID_FILTER_LIST = 1024,
    ID_FILTER_LOAD = 1025,
    ID_FILTER_SAVE = 1026,
    ID_FILTER_OK = 1027,

    ID_OPEN_CHANNEL_LIST = 1028,
    ID_OPEN_EDIT_CHANNELS = 1029,
    ID_OPEN_RELOAD_CHANNELS = 1030,
    ID_OPEN_BAUDRATE = 1031,
    ID_OPEN_BTR0 = 1032,
    ID_OPEN_BTR1 = 1033,
    ID_OPEN_EXTENDED_SETTINGS = 1034,
    ID_OPEN_CANCEL = 1035,
    ID_OPEN_OPEN_CHANNEL = 1036,

    // Default id of panelMessageList. Pages made with the default all carry it, and their child
    // controls repeat the ids below as well, so a handler bound above the pages has to use the
    // event's object, not its id, to tell which page was meant.
    ID_MSG_PAGE = 1037,
    ID_MSG_NAME = 1038,
    ID_MSG_SEND_FILE = 1039,
    ID_MSG_LOAD_FILE = 1040,
    ID_MSG_SEND_USER = 1041,
    ID_MSG_RTR = 1042,
    ID_MSG_IDENTIFIER = 1043,
    ID_MSG_LENGTH = 1044,
    // Data byte n is 1045 + n for n from 0 to 7, so byte 5 is 1050. The menu ids for the message
    // bytes count from 1 instead, so the two series must not be mixed.
    ID_MSG_DATA0 = 1045,
    ID_MSG_DATA1 = 1046,
    ID_MSG_DATA2 = 1047,
    ID_MSG_DATA3 = 1048,
    ID_MSG_DATA4 = 1049,
    ID_MSG_DATA5 = 1050,
    ID_MSG_DATA6 = 1051,
    ID_MSG_DATA7 = 1052,
    ID_MSG_INFINITE = 1053,
    ID_MSG_START = 1054,
    ID_MSG_STOP = 1055,
    ID_MSG_REMOVE = 1056,

    // Only the file button, the six trigger radio buttons and the two closing buttons have fixed
    // ids. The other inputs of the trace window have none here and are reached through their
    // members.
    ID_TRACE_SELECT_FILE = 1057,
    ID_TRACE_START_MSG_COUNT = 1058,
    ID_TRACE_START_ID = 1059,
    ID_TRACE_START_BUSERROR = 1060,
    ID_TRACE_STOP_MSG_COUNT = 1061,
    ID_TRACE_STOP_ID = 1062,
    ID_TRACE_STOP_BUSERROR = 1063,
    ID_TRACE_CANCEL = 1064,
    ID_TRACE_ACTIVATE = 1065,

    ID_MENU_OPEN_CHANNEL = 1066,
    ID_MENU_CLOSE_CHANNEL = 1067,
    ID_MENU_EDIT_CHANNELS = 1068,
    ID_MENU_LOAD_PROJECT_FILE = 1069,
    ID_MENU_LOAD_LAST_PROJECT = 1070,
    ID_MENU_SAVE_PROJECT = 1071,
    ID_MENU_QUIT = 1072,
    ID_MENU_CONFIGURE_TRACE = 1073,
    ID_MENU_DEACTIVATE_TRACE = 1074,
    ID_MENU_REACTIVATE_TRACE = 1075,
    ID_MENU_REPLAY_TRACE = 1076,
    ID_MENU_ADD_VIEW = 1077,
    ID_MENU_DUPLICATE_VIEW = 1078,
    ID_MENU_RENAME_VIEW = 1079,
    ID_MENU_CLEAR_VIEW = 1080,
    ID_MENU_DECIMAL = 1081,
    ID_MENU_HEXADECIMAL = 1082,
    ID_MENU_DISPLAY_MESSAGES = 1083,
    ID_MENU_OBJECT_VIEW = 1084,
    ID_MENU_SIGNAL_VIEW = 1085,
    ID_MENU_SHOW_IDENTIFIER = 1086,
    ID_MENU_SHOW_LENGTH = 1087,
    ID_MENU_SHOW_FRAME_FORMAT = 1088,
    ID_MENU_SHOW_FRAME_TYPE = 1089,
    ID_MENU_SHOW_DIRECTION = 1090,
    ID_MENU_SHOW_BYTE1 = 1091, // byte n is 1090 + n
    // Bytes 2 to 7 use 1092 to 1097 without names of their own, so those values are taken. Going
    // back from an id, 1095 - 1090 gives byte 5. A handler bound to the range from
    // ID_MENU_SHOW_BYTE1 to this id covers all eight items.
    ID_MENU_SHOW_BYTE8 = 1098,
    ID_MENU_VIEW_FILTER = 1099,
    ID_MENU_CLOSE_VIEW = 1100,
    ID_MENU_CLOSE_OTHERS = 1101,
    ID_MENU_SEND_MESSAGE = 1102,
    ID_MENU_ENABLE_RECEIVING = 1103,
    ID_MENU_GLOBAL_FILTER = 1104,
    ID_MENU_ENABLE_GLOBAL_FILTER = 1105,
    ID_MENU_EDIT_SIGNALS = 1106,
    ID_MENU_EDIT_LAYOUT = 1107,
    ID_MENU_SHOW_LAYOUT = 1108,
    ID_MENU_SEND_GENERATABLE = 1109,
    ID_MENU_RESET_COUNTER = 1110,
    ID_MENU_REINIT_CONTROLLER = 1111,
    ID_MENU_INTERFACE_VERSION = 1112,
    ID_MENU_INTERFACE_SERIAL = 1113,
    ID_MENU_CAN_STATE = 1114,
    ID_MENU_CAN_PARAMS = 1115,
    ID_MENU_DRIVER_VERSION = 1116,
    ID_MENU_DRIVER_SERIAL = 1117,
    ID_MENU_LIBRARY_VERSION = 1118,
    ID_MENU_CHANGE_CAN_PARAMS = 1119,
    ID_MENU_LOG_WINDOW = 1120,
    ID_MENU_ABOUT = 1121,
    ID_MAIN_TOGGLE_HISTORY = 1122,
    ID_MAIN_SPLITTER_MESSAGE_LIST = 1123,

    // No class below keeps a member for these two entries, so the id is the way to reach them.
    ID_SEND_ADD_MESSAGE = 1124,
    ID_SEND_DELETE_MESSAGE = 1125,
};

// About box.
class dialogAbout : public wxDialog {
protected:
    wxButton* m_buttonClose;

public:
    // A size of -1 by -1 equals wxDefaultSize and leaves the choice to the toolkit and the sizers.
    // A deriving class that forwards its own arguments replaces these defaults, title included.
    dialogAbout(wxWindow* parent, wxWindowID id = wxID_ANY,
                const wxString& title = wxT("About: Quorvane CANbus monitoring suite"),
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(-1, -1),
                long style = wxDEFAULT_DIALOG_STYLE);
    // The destructor in wxWidgets' base class is virtual, so this one is too without the keyword.
    // Destroying the window through a base pointer therefore runs the deriving class's destructor
    // first.
    ~dialogAbout();
};

// Controller-settings dialog: bit timing, listen-only, acceptance filter.
class dialogExtendedSettings : public wxDialog {
protected:
    wxPanel* m_panel;
    // Like the other register fields of this dialog, this is a text control and returns a string.
    // Converting it to a number and checking its range is up to the class that reads it.
    wxTextCtrl* m_textBtr0;
    wxTextCtrl* m_textBtr1;
    wxCheckBox* m_checkListenOnly;
    wxRadioButton* m_radioDualFilter;
    wxRadioButton* m_radioSingleFilter;
    wxTextCtrl* m_textAccCode0;
    wxTextCtrl* m_textAccCode1;
    wxTextCtrl* m_textAccCode2;
    wxTextCtrl* m_textAccCode3;
    wxTextCtrl* m_textAccMask0;
    wxTextCtrl* m_textAccMask1;
    wxTextCtrl* m_textAccMask2;
    wxTextCtrl* m_textAccMask3;
    // This button and m_buttonOk have suite ids instead of wxID_CANCEL and wxID_OK. wxDialog's
    // built-in handling of those stock ids, which validates, transfers data and ends a modal
    // dialog, does not react to them, so the deriving class has to close the dialog itself.
    wxButton* m_buttonCancel;
    wxButton* m_buttonOk;

public:
    dialogExtendedSettings(wxWindow* parent, wxWindowID id = wxID_ANY,
                           const wxString& title = wxT("CAN Controller settings"),
                           const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(-1, -1),
                           long style = wxDEFAULT_DIALOG_STYLE);
    ~dialogExtendedSettings();
};

// Filter dialog (a dialog despite its name): identifier ranges shown or hidden.
class frameFilterOptions : public wxDialog {
protected:
    wxButton* m_buttonAdd;
    wxButton* m_buttonRemove;
    wxButton* m_buttonLoad;
    wxButton* m_buttonSave;
    wxRadioButton* m_radioDisplayOnly;
    wxRadioButton* m_radioDoNotDisplay;
    wxTextCtrl* m_textFrom;
    wxTextCtrl* m_textTo;
    wxCheckBox* m_checkExtended;
    wxListCtrl* m_listFilters;
    // Its id is ID_FILTER_OK, not wxID_OK, so a click ends the dialog only if the deriving class
    // handles it. The layout has no member for a cancel button.
    wxButton* m_buttonOk;

public:
    frameFilterOptions(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = wxT("Filter options"),
                       const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                       long style = wxDEFAULT_DIALOG_STYLE);
    ~frameFilterOptions();
};

// Open-channel dialog: channel sections, their settings and the bit rate.
class dialogOpenChannel : public wxDialog {
protected:
    wxButton* m_buttonExtendedSettings;
    wxButton* m_buttonCancel;
    wxListCtrl* m_listChannels;
    wxPanel* m_panelChannelButtons;
    wxButton* m_buttonEditChannels;
    wxButton* m_buttonReloadChannels;
    wxListBox* m_listChannelSettings;
    wxComboBox* m_comboBaudrate;
    wxTextCtrl* m_textBtr0;
    wxTextCtrl* m_textBtr1;
    wxButton* m_buttonOpenChannel;

public:
    // The default dialog style has no resize border, so the user cannot enlarge the window beyond
    // the size given here. Added controls have to fit into 550 by 500 pixels, or the size must
    // grow with them.
    dialogOpenChannel(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = wxT("Open dialog"),
                      const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(550, 500),
                      long style = wxDEFAULT_DIALOG_STYLE);
    ~dialogOpenChannel();
};

// One page of the send-message window: a message, its source and timing.
class panelMessageList : public wxPanel {
protected:
    wxTextCtrl* m_textName;
    wxRadioButton* m_radioSendFile;
    wxButton* m_buttonLoadFile;
    wxRadioButton* m_radioSendUser;
    wxCheckBox* m_checkExtended;
    wxCheckBox* m_checkRtr;
    wxTextCtrl* m_textIdentifier;
    // In a classic CAN frame the length says how many of the eight data fields count: a length of
    // 3 covers fields 0 to 2. A remote frame carries no data bytes whatever its length.
    wxSpinCtrl* m_spinLength;
    wxTextCtrl* m_textData0;
    wxTextCtrl* m_textData1;
    wxTextCtrl* m_textData2;
    wxTextCtrl* m_textData3;
    wxTextCtrl* m_textData4;
    wxTextCtrl* m_textData5;
    wxTextCtrl* m_textData6;
    wxTextCtrl* m_textData7;
    // Neither this control nor m_spinInterval has an id in the list above, so the deriving class
    // reads them through the members.
    wxSpinCtrl* m_spinCount;
    wxCheckBox* m_checkInfinite;
    wxSpinCtrl* m_spinInterval;
    wxButton* m_buttonStart;
    wxButton* m_buttonStop;
    wxButton* m_buttonRemove;

public:
    // A notebook page must be a child of its notebook, so the parent for a page of the send window
    // is the notebook, not the frame. The wxTAB_TRAVERSAL style lets the Tab key move between the
    // fields; a caller passing its own style has to include it.
    panelMessageList(wxWindow* parent, wxWindowID id = ID_MSG_PAGE, const wxPoint& pos = wxDefaultPosition,
                     const wxSize& size = wxSize(-1, -1), long style = wxTAB_TRAVERSAL);
    ~panelMessageList();
};

// Trace settings window: trace file and format, start and stop triggers.
class frameTrace : public wxFrame {
protected:
    wxButton* m_buttonCancel;
    wxButton* m_buttonActivate;
    wxPanel* m_panelMain;
    wxTextCtrl* m_textCtrlTraceFile;
    wxButton* m_buttonSelectFile;
    // The window holds several independent choices made with radio buttons. wxWidgets groups the
    // buttons of one parent by creation order, starting a new group at wxRB_GROUP, so reordering
    // their creation can change which buttons exclude each other.
    wxRadioButton* m_radioHex;
    wxRadioButton* m_radioDecimal;
    wxCheckBox* m_checkSingleMode;
    wxRadioButton* m_radioOverwrite;
    wxRadioButton* m_radioAppend;
    wxRichTextCtrl* m_richTextInfo;
    wxStaticText* m_staticTextStartTrigger;
    wxRadioButton* m_radioStartMsgCount;
    wxRadioButton* m_radioStartId;
    wxRadioButton* m_radioStartBuserror;
    // There is one panel for each start condition, matching the three radio buttons above: message
    // count, identifier and bus error. This class has no handlers, so following the selected
    // button is left to the deriving class.
    wxPanel* m_panelStartMsgCount;
    wxSpinCtrl* m_spinStartMsgCount;
    wxPanel* m_panelStartId;
    wxTextCtrl* m_textStartId;
    wxTextCtrl* m_textStartMask;
    wxCheckBox* m_checkStartExtended;
    wxCheckBox* m_checkStartRemote;
    wxSpinCtrl* m_spinStartLength;
    wxPanel* m_panelStartBuserror;
    wxSpinCtrl* m_spinStartBuserrorCount;
    wxSpinCtrl* m_spinPrepending;
    wxStaticLine* m_staticlineStart;
    wxCheckBox* m_checkEnableStart;
    // The stop members mirror the start members, from the radio buttons to the enabling check box.
    // The one difference in kind is m_spinTrailing, which stands where the start side has
    // m_spinPrepending. A new trigger condition needs its radio button, panel and inputs on both
    // sides.
    wxRadioButton* m_radioStopMsgCount;
    wxRadioButton* m_radioStopId;
    wxRadioButton* m_radioStopBuserror;
    wxPanel* m_panelStopMsgCount;
    wxSpinCtrl* m_spinStopMsgCount;
    wxPanel* m_panelStopId;
    wxTextCtrl* m_textStopId;
    wxTextCtrl* m_textStopMask;
    wxCheckBox* m_checkStopExtended;
    wxCheckBox* m_checkStopRemote;
    wxSpinCtrl* m_spinStopLength;
    wxPanel* m_panelStopBuserror;
    wxSpinCtrl* m_spinStopBuserrorCount;
    wxSpinCtrl* m_spinTrailing;
    wxStaticLine* m_staticlineStop;
    wxCheckBox* m_checkEnableStop;

public:
    // Being a frame, this window has no ShowModal, and the caller goes on running after Show. By
    // default, closing a wxFrame destroys it, so a stored pointer is stale afterwards unless the
    // close event is handled differently.
    frameTrace(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = wxT("Trace settings"),
               const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(419, 542),
               long style = wxDEFAULT_FRAME_STYLE);
    ~frameTrace();
};

// Main window: menus, status panel, message views and signal trees.
class main_frame : public wxFrame {
protected:
    // Menus and menu items are not windows. The frame owns the menu bar, the bar its menus, and
    // each menu its items. Deleting an item from its menu leaves the matching member below
    // dangling.
    wxMenuBar* m_menubar;
    wxMenu* m_menuProgram;
    wxMenuItem* m_menuItemOpenChannel;
    wxMenuItem* m_menuItemCloseChannel;
    wxMenuItem* m_menuItemEditChannels;
    wxMenu* m_menuLoadProject;
    wxMenuItem* m_menuItemLoadProjectFile;
    wxMenuItem* m_menuItemLoadLastProject;
    wxMenuItem* m_menuItemSaveProject;
    wxMenuItem* m_menuItemQuit;
    wxMenu* m_menuTrace;
    wxMenuItem* m_menuItemConfigureTrace;
    wxMenuItem* m_menuItemDeactivateTrace;
    wxMenuItem* m_menuItemReactivateTrace;
    wxMenuItem* m_menuItemReplayTrace;
    wxMenu* m_menuView;
    wxMenuItem* m_menuItemAddView;
    wxMenuItem* m_menuItemDuplicateView;
    wxMenuItem* m_menuItemRenameView;
    wxMenuItem* m_menuItemClearView;
    wxMenuItem* m_menuItemDecimal;
    wxMenuItem* m_menuItemHexadecimal;
    wxMenuItem* m_menuItemDisplayMessages;
    wxMenuItem* m_menuItemObjectView;
    wxMenuItem* m_menuItemSignalView;
    wxMenu* m_menuObjectViewSettings;
    wxMenuItem* m_menuItemShowIdentifier;
    wxMenuItem* m_menuItemShowLength;
    wxMenuItem* m_menuItemShowFrameFormat;
    wxMenuItem* m_menuItemShowFrameType;
    wxMenuItem* m_menuItemShowDirection;
    // The eight byte items are separate members, not an array. Code that loops over them can find
    // each one in the menu bar by its id, 1090 + n.
    wxMenuItem* m_menuItemShowByte1;
    wxMenuItem* m_menuItemShowByte2;
    wxMenuItem* m_menuItemShowByte3;
    wxMenuItem* m_menuItemShowByte4;
    wxMenuItem* m_menuItemShowByte5;
    wxMenuItem* m_menuItemShowByte6;
    wxMenuItem* m_menuItemShowByte7;
    wxMenuItem* m_menuItemShowByte8;
    wxMenuItem* m_menuItemViewFilter;
    wxMenuItem* m_menuItemCloseView;
    wxMenuItem* m_menuItemCloseOthers;
    wxMenu* m_menuMessages;
    wxMenuItem* m_menuItemSendMessage;
    wxMenuItem* m_menuItemEnableReceiving;
    wxMenuItem* m_menuItemGlobalFilter;
    wxMenuItem* m_menuItemEnableGlobalFilter;
    wxMenu* m_menuSignals;
    wxMenuItem* m_menuItemEditSignals;
    wxMenuItem* m_menuItemEditLayout;
    wxMenuItem* m_menuItemShowLayout;
    wxMenuItem* m_menuItemSendGeneratable;
    wxMenu* m_menuControls;
    wxMenuItem* m_menuItemResetCounter;
    wxMenuItem* m_menuItemReinitController;
    wxMenu* m_menuExtras;
    wxMenuItem* m_menuItemInterfaceVersion;
    wxMenuItem* m_menuItemInterfaceSerial;
    wxMenuItem* m_menuItemCanState;
    wxMenuItem* m_menuItemCanParams;
    wxMenuItem* m_menuItemDriverVersion;
    wxMenuItem* m_menuItemDriverSerial;
    wxMenuItem* m_menuItemLibraryVersion;
    wxMenuItem* m_menuItemChangeCanParams;
    wxMenuItem* m_menuItemLogWindow;
    wxMenu* m_menuHelp;
    wxMenuItem* m_menuItemAbout;

    wxPanel* m_panelTop;
    wxListCtrl* m_listInfo;
    wxTextCtrl* m_textChannel;
    wxTextCtrl* m_textBaudrate;
    wxStaticText* m_staticReceived;
    wxStaticText* m_staticSent;
    wxStaticText* m_staticBusErrors;
    wxStaticText* m_staticTxErrors;
    wxStaticText* m_staticLost;
    wxToggleButton* m_toggleHistory;
    wxStaticText* m_staticMsgPerSecond;
    wxStaticText* m_staticBusload;
    // A gauge takes whole numbers from 0 up to its range, so a fractional bus load has to be
    // rounded and limited before it is set.
    wxGauge* m_gaugeBusload;
    wxSplitterWindow* m_SplitterMessageList;
    wxPanel* m_panelViews;
    wxAuiNotebook* m_notebookViews;
    // wxAuiNotebook destroys a page's window when the page is deleted. A member that points to
    // such a page must not be used after that.
    ViewMsgListCtrl* m_view1;
    ViewMsgListCtrl* m_viewMore;
    wxPanel* m_panelSignals;
    wxSplitterWindow* m_SplitterSignalView;
    wxPanel* m_panelRxSignals;
    SignalViewListCtrl* m_signalViewRx;
    wxPanel* m_panelTxSignals;
    SignalViewListCtrl* m_signalViewTx;
    wxStatusBar* m_statusBar;

public:
    // The default frame style includes a resize border, so 800 by 650 is only the starting size
    // and the controls must follow later changes.
    main_frame(wxWindow* parent, wxWindowID id = wxID_ANY,
               const wxString& title = wxT("Quorvane CANbus monitoring suite"), const wxPoint& pos = wxDefaultPosition,
               const wxSize& size = wxSize(800, 650), long style = wxDEFAULT_FRAME_STYLE);
    ~main_frame();

    // Place the sash once, on the first idle event of the splitter.
    void m_SplitterMessageListOnIdle(wxIdleEvent& event);
    // A splitter gets its real size only after the first layout, so a sash position set in the
    // constructor could be adjusted against a wrong size. Placing it on every idle event would
    // undo the user's dragging. The method is not virtual, so redeclaring it in a deriving class
    // does not replace the handler.
    void m_SplitterSignalViewOnIdle(wxIdleEvent& event);
};

// Send-message window: one notebook page per message and a tool bar.
class frameSendMessage : public wxFrame {
protected:
    // DeletePage destroys the page's panel, while RemovePage only detaches it and leaves the
    // caller responsible for it.
    wxNotebook* m_notebookMessages;
    wxToolBar* m_toolBar;

public:
    // This is a frame with the dialog style: it has a caption and a close box but no resize border
    // or maximize button. Like other frames, it cannot be shown modally.
    frameSendMessage(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = wxT("Send message"),
                     const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(-1, -1),
                     long style = wxDEFAULT_DIALOG_STYLE);
    ~frameSendMessage();
};

// Single-line input dialog: a prompt, one field, OK and Cancel.
class inputDialog : public wxDialog {
protected:
    wxPanel* m_panelInput;
    wxStaticText* m_staticInfo;
    wxTextCtrl* m_textInput;
    // wxStdDialogButtonSizer sorts buttons by their stock ids, such as wxID_OK and wxID_CANCEL,
    // and places them in the platform's order once Realize is called. With those ids wxDialog
    // closes itself, unlike the dialogs whose buttons use suite ids.
    wxStdDialogButtonSizer* m_sdbSizer;
    wxButton* m_sdbSizerOK;
    wxButton* m_sdbSizerCancel;

public:
    // The title is empty by default and the prompt is not a parameter. As m_staticInfo is
    // protected, the deriving class sets the prompt, and it also has to give callers access to the
    // entered text while the dialog still exists.
    inputDialog(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = wxEmptyString,
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                long style = wxDEFAULT_DIALOG_STYLE);
    ~inputDialog();
};
