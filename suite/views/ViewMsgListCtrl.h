// A message view: one page of the main window's notebook showing the live
// traffic of the open channel from its two stores, drawn line by line with a
// fixed-pitch font sized to the window's width.
#pragma once

#include "suite/views/MessageBufferModel.h"

#include "SingletonAccessor.h"
#include "channel/ChannelManager.h"
#include "conditions/ConditionOperand.h"
#include "listeners/ChannelListener.h"
#include "logging/Logger.h"
#include "serializer/Serializer.h"

#include <wx/font.h>
#include <wx/scrolwin.h>
#include <wx/timer.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// What a view asks of the main window: the name of the signal-database
// message of a frame. Called on the channel threads.
class ViewHost {
public:
    virtual std::string symbolName(unsigned int identifier, unsigned char length) = 0;

protected:
    ~ViewHost() = default;
};

namespace viewgeometry {

// The size of `text` in the fixed-pitch font of `pointSize`.
using Measure = std::function<wxSize(int pointSize, const wxString& text)>;

// The sample line whose width chooses the font: the first maxChars digits of
// "1234567890" repeated, at most 100.
wxString sampleText(int maxChars);
// Point sizes 10 to 13 are tried; the first that is wider than `width` ends
// the trial and the size one smaller is used (9 when 10 is too wide, 13 when
// all fit).
int fontSize(int width, const wxString& sample, const Measure& measure);
// The y of live line i (0 the newest): stacked from the top while the store
// holds fewer lines than fit, else from 25 pixels above the bottom edge.
int liveLineY(int i, int rows, int storeSize, int visibleLines, int textHeight, int height);
// The y of history row i.
inline int historyLineY(int i, int textHeight) { return (i + 1) * textHeight - 13; }

// Text drawn in one call: lines at `pitch` apart from `y` down, joined by
// newlines (one line when `lines` is 1).
struct TextBlock {
    int y = 0;
    int lines = 0;
    wxString text;
};
// The lines of a paint (y, text; in any order of y) put together in blocks:
// a run of up to kBlockLines lines `pitch` apart, each non-empty and of
// printable ASCII alone, is one block, laid out at once with the font's own
// line spacing, which is the pitch; any other line is a block of its own.
// Empty lines are left out. (A layout of a few lines costs less than as many
// layouts of one; beyond some eight lines the layout's own cost grows faster
// than its lines.)
constexpr int kBlockLines = 8;
std::vector<TextBlock> textBlocks(const std::vector<std::pair<int, wxString>>& lines, int pitch);
// True when every character of the text is printable ASCII (0x20 to 0x7E).
bool plainText(const wxString& text);

// The printable ASCII characters of a fixed-pitch font as the toolkit draws
// them into a picture in memory, black on white, each in a cell of the font's
// advance by the pitch: a line of them is put together from the cells instead
// of being laid out and drawn afresh. The cells are taken only when they give
// the toolkit's own pixels: a whole-pixel advance and probe lines (every
// character, in both orders, a line of the view and two lines laid out at
// once) the same, pixel for pixel, either way. A character with ink outside
// its cell is left out: a line with it is drawn as text. Otherwise usable()
// is false and the lines are drawn as text.
class GlyphCells {
public:
    GlyphCells(const wxFont& font, int pitch);
    bool usable() const { return m_usable; }
    int advance() const { return m_advance; }
    // The cells are usable and hold every character of the text.
    bool covers(const wxString& text) const;
    // The line's characters from (x, y) on into a picture of 3-byte pixels,
    // width by height, clipped to it; the cells cover the line.
    void put(const wxString& line, int x, int y, unsigned char* rgb, int width, int height) const;

private:
    bool probesMatch(const wxFont& font) const;
    int m_advance = 0;
    int m_pitch = 0;
    bool m_usable = false;
    std::vector<unsigned char> m_cells; // 95 cells of pitch rows, advance pixels each
    std::vector<bool> m_blank; // a cell without ink
    std::vector<bool> m_fits; // a character whose ink stays in its cell
};

} // namespace viewgeometry

class ViewMsgListCtrl : public wxScrolledWindow,
                        public tarnix::listeners::ChannelListener,
                        public tarnix::logging::Logger,
                        public tarnix::serializer::ISerializable {
public:
    static constexpr int kTimerId = 101;

    ViewMsgListCtrl();
    ViewMsgListCtrl(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                    const wxSize& size = wxDefaultSize, long style = wxVSCROLL, const wxString& name = wxT("panel"));
    ~ViewMsgListCtrl() override;

    // A new view with this one's settings and filter; it holds no messages
    // and does not listen yet.
    ViewMsgListCtrl* copy();
    int startListener(const std::string& channel, bool start);
    void setMainFrame(ViewHost* host) { m_mainFrame = host; }
    ViewHost* getMainFrame() const { return m_mainFrame; }

    void setDisplayMessages(bool on) { m_displayMessages = on; }
    bool getDisplayMessages() const { return m_displayMessages; }
    void doDisplayHexadecimal(bool hexadecimal);
    bool isDisplayHexadecimal() const;
    void showAllMessages(bool on);
    bool getShowAllMessages() const { return m_showAllMessages; }
    void setObjectView(bool on);
    bool getObjectView() const { return m_objectView; }
    void setObjectViewSettings(unsigned short settings);
    unsigned short getObjectViewSettings();
    // Takes ownership (null: no filter).
    void setCondition(tarnix::conditions::ConditionOperand* condition);
    // A copy of the filter for the caller, or null.
    tarnix::conditions::ConditionOperand* getCondition();
    void clearMessageQueue();
    // Draws again from the first row with the scroll range set anew (after a
    // change of settings, filter or content).
    void resetView();

    void messageReceived(const KVX_MSG* msg) override;
    void messageSent(const KVX_MSG* msg, int tag) override;
    void serialize(std::string path, tarnix::serializer::Serializer& serializer) override;
    void deserialize(std::string path, tarnix::serializer::Serializer& serializer) override;

    // For tests and the benchmark: the displayed store, and the lines of the
    // last paint with their y.
    IMessageBufferModel* displayedModel() const { return m_displayedModel; }
    const std::vector<std::pair<int, wxString>>& lastPainted() const { return m_painted; }
    int textHeight() const { return m_textHeight; }
    // The last paint put its plain lines together from glyph cells.
    bool paintedFromCells() const { return m_paintedFromCells; }
    bool timerRunning() const { return m_timer.IsRunning(); }

    // The paint handler's drawing, into any device context.
    void paint(wxDC& dc);

    void on_TimerViewMessageCtrl(wxTimerEvent& event);
    void OnEraseBackGround(wxEraseEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnPaint(wxPaintEvent& event);

private:
    void build();
    void receive(const KVX_MSG* msg, message_dir_t direction);
    bool validateMessage(const KVX_MSG* msg);
    std::string getSymbol(const KVX_MSG* msg);

    ViewHost* m_mainFrame = nullptr;
    bool m_showAllMessages = false;
    tarnix::SingletonAccessor<tarnix::channel::ChannelManager> m_channelManager;
    wxWindow* m_parent = nullptr;
    wxTimer m_timer;
    bool m_displayMessages = true;
    bool m_objectView = false;
    IMessageBufferModel* m_displayedModel = nullptr;
    IMessageBufferModel* m_activeModel = nullptr;
    IMessageBufferModel* m_inactiveModel = nullptr;
    std::atomic<bool> m_dirty{true};
    tarnix::conditions::ConditionOperand* m_condition = nullptr;
    std::mutex m_mutex;
    std::string m_channel; // the channel listened to, empty when none
    // Paint state.
    int m_textHeight = 0;
    bool m_doIt = true;
    int m_count = 0;
    bool m_reset = false;
    std::vector<std::pair<int, wxString>> m_painted;
    // The font trial's outcome and what it was made for.
    wxFont m_font;
    int m_fontTextHeight = 1;
    int m_fontWidth = -1;
    int m_fontChars = -1;
    wxSize m_fontPPI;
    // The font's glyph cells (made at the first paint into a picture in
    // memory after the font trial), and the picture the lines are put into.
    std::unique_ptr<viewgeometry::GlyphCells> m_cells;
    std::vector<unsigned char> m_canvas;
    bool m_paintedFromCells = false;

    wxDECLARE_DYNAMIC_CLASS(ViewMsgListCtrl);
};
