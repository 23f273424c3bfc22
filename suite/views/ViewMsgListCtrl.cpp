/*
 * Shows the traffic of one channel as text lines, either live at the window's lower end or as a
 * frozen, scrollable history. Channel threads append each accepted message to both stores under
 * m_mutex and set m_dirty; a timer on the GUI thread turns that mark into a repaint, and paint
 * starts the timer again. What paint reads is m_displayedModel, which is the active store itself
 * in live mode and a clone owned by the view in history mode. The geometry helpers choose font,
 * line places and text blocks, and GlyphCells copies ready-made character pictures where they have
 * been found to match the toolkit's own drawing pixel for pixel.
 */
#include "suite/views/ViewMsgListCtrl.h"

#include "suite/views/ProjectViews.h"

#include "conditions/Conditions.h"

#include <wx/dcbuffer.h>
#include <wx/dcmemory.h>
#include <wx/font.h>
#include <wx/graphics.h>
#include <wx/intl.h>

#include <algorithm>
#include <cmath>
#include <memory>

using tarnix::conditions::ConditionOperand;
using tarnix::serializer::Serializer;

wxIMPLEMENT_DYNAMIC_CLASS(ViewMsgListCtrl, wxScrolledWindow);

namespace viewgeometry {

// Digits stand in for the widest line, which is enough for a fixed-pitch font: 78 gives 78 digits,
// a negative count gives an empty text and anything above 100 gives 100.
wxString sampleText(int maxChars)
{
    wxString sample;
    for (int i = 0; i < 10; ++i)
        sample << "1234567890";
    return sample.Left(std::clamp(maxChars, 0, 100));
}

// Tries the sizes upwards and returns the one before the first that is too wide. With a width of
// 700 and measures of 600, 660 and 720 at 10, 11 and 12 points the result is 11. If 10 is already
// too wide the result is 9, which is not measured itself.
int fontSize(int width, const wxString& sample, const Measure& measure)
{
    for (int size = 10; size <= 13; ++size)
        if (measure(size, sample).GetWidth() > width)
            return size - 1;
    return 13;
}

// Row 0 is the lowest line and i counts upwards on the screen. While the store holds fewer lines
// than fit, the lines hang from the top: 3 rows of height 16 lie at 35, 19 and 3. Once it holds at
// least as many, they hang from the bottom edge: in a height of 400 they lie at 375, 359 and so
// on.
int liveLineY(int i, int rows, int storeSize, int visibleLines, int textHeight, int height)
{
    if (storeSize < visibleLines)
        return rows * textHeight - i * textHeight - 13;
    return height - i * textHeight - 25;
}

std::vector<TextBlock> textBlocks(const std::vector<std::pair<int, wxString>>& lines, int pitch)
{
    // These pointers lead into the caller's list, so sorting moves no strings; the list must stay
    // unchanged until the blocks are built.
    std::vector<const std::pair<int, wxString>*> byY;
    byY.reserve(lines.size());
    for (const auto& line : lines)
        if (!line.second.empty())
            byY.push_back(&line);
    // Live lines arrive from the bottom up, and joining needs them from the top down. Lines at the
    // same y keep their given order.
    std::stable_sort(byY.begin(), byY.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    std::vector<TextBlock> blocks;
    bool open = false; // the last block takes further plain lines
    for (const auto* line : byY) {
        const bool joins = plainText(line->second);
        // A line joins only at exactly the y where the block's layout would put its next line.
        // With a pitch of 16, lines at 3, 19 and 35 become one block at 3, since 3 + 2 * 16 = 35;
        // a line at 36 would start a new block.
        if (joins && open && blocks.back().lines < kBlockLines &&
            line->first == blocks.back().y + blocks.back().lines * pitch) {
            TextBlock& block = blocks.back();
            block.text << '\n' << line->second;
            ++block.lines;
            continue;
        }
        blocks.push_back(TextBlock{line->first, 1, line->second});
        // A line with other characters stays a block of its own and closes it for followers,
        // because such characters may change the height of a line in the layout.
        open = joins;
    }
    return blocks;
}

// Accepts 0x20 to 0x7E, and an empty text as well. A line break is not plain, so a block of
// several lines has no breaks but those added when joining.
bool plainText(const wxString& text)
{
    for (const wxUniChar c : text)
        if (c.GetValue() < 0x20 || c.GetValue() > 0x7E)
            return false;
    return true;
}

namespace {

constexpr int kFirstCell = 0x20;
// 95 cells, for the characters 0x20 to 0x7E; a character's index is its code less 0x20, so 'A'
// (0x41) has index 33.
constexpr int kCellCount = 0x7F - kFirstCell;

// A white picture with the texts drawn at their places, black, in the font,
// as the view draws its lines.
wxImage drawnText(const wxSize& size, const wxFont& font, const std::vector<std::pair<wxPoint, wxString>>& texts)
{
    wxBitmap bitmap(size, 24);
    {
        // The device context lives in its own scope so that it has let go of the bitmap before the
        // bitmap is converted.
        wxMemoryDC dc(bitmap);
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
        dc.SetFont(font);
        dc.SetTextForeground(*wxBLACK);
        wxGraphicsContext* gc = dc.GetGraphicsContext();
        for (const auto& [at, text] : texts) {
            if (gc)
                gc->DrawText(text, at.x, at.y);
            else
                dc.DrawText(text, at);
        }
    }
    return bitmap.ConvertToImage();
}

bool white(const unsigned char* pixel) { return pixel[0] == 255 && pixel[1] == 255 && pixel[2] == 255; }

} // namespace

// Measures the advance, draws each character once, cuts the cells out and finally compares them
// with real text. An early return leaves before m_usable is assigned from that comparison, so the
// object must be asked through usable() or covers() before its cells are used.
GlyphCells::GlyphCells(const wxFont& font, int pitch) : m_pitch(pitch)
{
    if (pitch <= 0 || !font.IsOk())
        return;
    wxString all;
    for (int c = kFirstCell; c < kFirstCell + kCellCount; ++c)
        all << static_cast<wxChar>(c);
    // The advance: every character's, in whole pixels.
    {
        wxBitmap bitmap(1, 1, 24);
        wxMemoryDC dc(bitmap);
        dc.SetFont(font);
        wxGraphicsContext* gc = dc.GetGraphicsContext();
        if (!gc)
            return;
        wxArrayDouble widths;
        gc->GetPartialTextExtents(all, widths);
        // The advance must be a whole number of at least one pixel: it becomes the cell width and,
        // times four, the divisor that assigns pixels to characters below.
        if (widths.size() != all.length() || widths[0] < 1 || widths[0] != std::floor(widths[0]))
            return;
        // Each partial width must be an exact multiple of the first: with an advance of 8 they run
        // 8, 16, 24 up to 760. A single wider character would shift everything after it away from
        // the cell grid.
        for (size_t i = 0; i < widths.size(); ++i)
            if (widths[i] != widths[0] * static_cast<double>(i + 1))
                return;
        m_advance = static_cast<int>(widths[0]);
    }
    // Each character alone, four cells apart: ink up to two cells either side
    // of a character's own shows.
    const int stride = 4 * m_advance;
    // Character i goes to x = i * stride + 2 * m_advance, with one empty pitch above and one
    // below. With an advance of 8 the stride is 32, and 'A', index 33, fills the columns 1072 to
    // 1079.
    std::vector<std::pair<wxPoint, wxString>> single;
    for (int i = 0; i < kCellCount; ++i)
        single.emplace_back(wxPoint(i * stride + 2 * m_advance, pitch), wxString(all[i]));
    const wxImage image = drawnText(wxSize(kCellCount * stride, 3 * pitch), font, single);
    const unsigned char* data = image.GetData();
    const int width = image.GetWidth();
    // A character with ink outside its cell (an underscore reaching into the
    // next) is not put from cells: a line with it is drawn as text.
    m_fits.assign(kCellCount, true);
    for (int y = 0; y < 3 * pitch; ++y)
        for (int x = 0; x < width; ++x) {
            const bool inCell =
                y >= pitch && y < 2 * pitch && x % stride >= 2 * m_advance && x % stride < 3 * m_advance;
            if (!inCell && !white(data + 3 * (static_cast<size_t>(y) * width + x)))
                m_fits[x / stride] = false;
        }
    const size_t rowBytes = 3 * static_cast<size_t>(m_advance);
    // The cells lie one after another, each as pitch rows of 3 * m_advance bytes without padding.
    // For an advance of 8 and a pitch of 16 a cell takes 384 bytes, so cell 33 starts at byte
    // 12672; put() computes the same offsets.
    m_cells.resize(kCellCount * pitch * rowBytes);
    m_blank.assign(kCellCount, true);
    for (int i = 0; i < kCellCount; ++i)
        for (int row = 0; row < pitch; ++row) {
            const unsigned char* from =
                data + 3 * (static_cast<size_t>(pitch + row) * width + i * stride + 2 * m_advance);
            unsigned char* to = m_cells.data() + (static_cast<size_t>(i) * pitch + row) * rowBytes;
            std::copy(from, from + rowBytes, to);
            for (size_t k = 0; k < rowBytes; ++k)
                if (to[k] != 255)
                    m_blank[i] = false;
        }
    // This must come last, because the comparison calls put(), which reads the advance, the cells
    // and the blank marks set above.
    m_usable = probesMatch(font);
}

// One unsuitable character rules out the whole line, so a line is either put together from cells
// or drawn as text, not mixed. An empty text is covered whenever the cells are usable.
bool GlyphCells::covers(const wxString& text) const
{
    if (!m_usable)
        return false;
    for (const wxUniChar c : text) {
        const int cell = static_cast<int>(c.GetValue()) - kFirstCell;
        if (cell < 0 || cell >= kCellCount || !m_fits[cell])
            return false;
    }
    return true;
}

// Draws sample texts with the toolkit and again from the cells, and demands equal bytes over the
// whole picture. Forward and reversed order give the characters different neighbours, which
// exposes a font that changes glyphs by what stands beside them. The two-line probe checks that
// the layout's line distance equals m_pitch, on which the text blocks rely too.
bool GlyphCells::probesMatch(const wxFont& font) const
{
    wxString all, reversed;
    for (int c = kFirstCell; c < kFirstCell + kCellCount; ++c) {
        if (!m_fits[c - kFirstCell])
            continue;
        all << static_cast<wxChar>(c);
        reversed.Prepend(static_cast<wxChar>(c));
    }
    const wxString line = wxT("#00000001 SD Rx 12.345678 Id: 7FF, Length: 08, Data: FF 00 A5 5A 0F F0 11 EE");
    std::vector<std::pair<wxPoint, wxString>> probes = {
        {wxPoint(m_advance, m_pitch), all},
        {wxPoint(m_advance, 3 * m_pitch), reversed},
        {wxPoint(m_advance, 5 * m_pitch), line + wxT("\n") + all},
    };
    const wxSize size((kCellCount + 2) * m_advance, 8 * m_pitch);
    const wxImage drawn = drawnText(size, font, probes);
    std::vector<unsigned char> put(3 * static_cast<size_t>(size.GetWidth()) * size.GetHeight(), 255);
    // The local buffer has the same name as the method, hence the explicit this.
    this->put(all, m_advance, m_pitch, put.data(), size.GetWidth(), size.GetHeight());
    this->put(reversed, m_advance, 3 * m_pitch, put.data(), size.GetWidth(), size.GetHeight());
    this->put(line, m_advance, 5 * m_pitch, put.data(), size.GetWidth(), size.GetHeight());
    this->put(all, m_advance, 6 * m_pitch, put.data(), size.GetWidth(), size.GetHeight());
    return std::equal(put.begin(), put.end(), drawn.GetData());
}

// Copies a line's cells into an RGB buffer of width * height pixels without row padding, clipped
// on all four sides. The caller fills the buffer with white first, since blank cells are skipped,
// and asks covers() beforehand, since m_fits is not looked at here.
void GlyphCells::put(const wxString& line, int x, int y, unsigned char* rgb, int width, int height) const
{
    // The rows of the cell that fall inside the buffer: with a pitch of 16, y = -5 leaves rows 5
    // to 15, and y = 390 in a height of 400 leaves rows 0 to 9.
    const int top = std::max(0, -y), bottom = std::min(m_pitch, height - y);
    if (top >= bottom)
        return;
    const size_t rowBytes = 3 * static_cast<size_t>(m_advance);
    int at = x;
    for (const wxUniChar c : line) {
        const int cell = static_cast<int>(c.GetValue()) - kFirstCell;
        // The same clipping by columns: with an advance of 8, a cell starting at -3 gives its
        // columns 3 to 7. A cell wholly outside has left >= right, yet still moves the position
        // on.
        const int left = std::max(0, -at), right = std::min(m_advance, width - at);
        if (cell >= 0 && cell < kCellCount && !m_blank[cell] && left < right) {
            const unsigned char* from = m_cells.data() + static_cast<size_t>(cell) * m_pitch * rowBytes;
            for (int row = top; row < bottom; ++row) {
                const unsigned char* source = from + row * rowBytes + 3 * left;
                std::copy(source, source + 3 * (right - left),
                          rgb + 3 * (static_cast<size_t>(y + row) * width + at + left));
            }
        }
        at += m_advance;
        if (at >= width)
            break;
    }
}

} // namespace viewgeometry

namespace {

wxFont viewFont(int pointSize)
{
    return wxFont(pointSize, wxFONTFAMILY_MODERN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, wxEmptyString);
}

} // namespace

// Needed by the dynamic class macro, which creates objects without arguments; the window itself
// does not exist yet, so nothing here may touch it.
ViewMsgListCtrl::ViewMsgListCtrl()
    : Logger("ViewMsgListCtrl"), m_channelManager(tarnix::channel::ChannelManager::getInstance())
{
    build();
}

ViewMsgListCtrl::ViewMsgListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                                 const wxString& name)
    : wxScrolledWindow(parent, id, pos, size, style, name), Logger("ViewMsgListCtrl"),
      m_channelManager(tarnix::channel::ChannelManager::getInstance()), m_parent(parent)
{
    build();
    // With physical scrolling off, a scroll repaints the area instead of shifting pixels, which
    // would drag the frame drawn at the window's edge along.
    EnableScrolling(false, false);
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    // The window's own attributes, as they are: a paint's device context
    // takes them from the window, which without its own asks the theme for
    // each at every paint (a tenth of a repaint's time).
    SetOwnFont(GetFont());
    SetOwnForegroundColour(GetForegroundColour());
    SetOwnBackgroundColour(GetBackgroundColour());
    // The view starts in live mode and takes no input there; showAllMessages() enables it for the
    // history.
    Disable();
}

// Sets up the ownership the other methods rely on: the active and inactive stores belong to the
// view, and m_displayedModel is either the active one or a separate clone. The list store starts
// as the active one, which matches m_objectView being false.
void ViewMsgListCtrl::build()
{
    m_timer.SetOwner(this, kTimerId);
    m_activeModel = new ListMessageBufferModel(500, 0);
    m_inactiveModel = new ObjectMessageBufferModel();
    m_displayedModel = m_activeModel;
    Bind(wxEVT_TIMER, &ViewMsgListCtrl::on_TimerViewMessageCtrl, this, kTimerId);
    Bind(wxEVT_ERASE_BACKGROUND, &ViewMsgListCtrl::OnEraseBackGround, this);
    Bind(wxEVT_SIZE, &ViewMsgListCtrl::OnSize, this);
    Bind(wxEVT_PAINT, &ViewMsgListCtrl::OnPaint, this);
}

ViewMsgListCtrl::~ViewMsgListCtrl()
{
    m_timer.Stop();
    // A displayed store that differs from the active one is a history clone; without this test the
    // live store would be deleted twice.
    if (m_displayedModel != m_activeModel)
        delete m_displayedModel;
    delete m_activeModel;
    delete m_inactiveModel;
    delete m_condition;
}

// Carries over the settings and a clone of the filter, but neither stored messages nor the
// channel: the new view starts with empty stores and needs its own startListener(). It is a child
// of the same parent window, which destroys it with its other children.
ViewMsgListCtrl* ViewMsgListCtrl::copy()
{
    auto* view = new ViewMsgListCtrl(m_parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL, wxT("panel"));
    view->doDisplayHexadecimal(isDisplayHexadecimal());
    view->setDisplayMessages(m_displayMessages);
    view->setObjectView(m_objectView);
    view->setObjectViewSettings(getObjectViewSettings());
    view->showAllMessages(m_showAllMessages);
    view->setMainFrame(m_mainFrame);
    view->SetScrollRate(5, 5);
    view->setCondition(getCondition());
    return view;
}

int ViewMsgListCtrl::startListener(const std::string& channel, bool start)
{
    if (start) {
        m_channelManager->registerListener(channel, this);
        m_channel = channel;
        m_timer.Start(100, wxTIMER_CONTINUOUS);
    } else {
        if (m_timer.IsRunning())
            m_timer.Stop();
        m_channelManager->unregisterListener(channel, this);
        // An empty channel name also tells paint() not to start the timer again.
        m_channel.clear();
    }
    return 1;
}

void ViewMsgListCtrl::doDisplayHexadecimal(bool hexadecimal)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // In history mode the displayed store is a separate clone, so it needs the setting as well; in
    // live mode it is the active store and simply gets it twice.
    m_displayedModel->setDisplayDecimal(!hexadecimal);
    m_activeModel->setDisplayDecimal(!hexadecimal);
    m_inactiveModel->setDisplayDecimal(!hexadecimal);
}

bool ViewMsgListCtrl::isDisplayHexadecimal() const { return !m_displayedModel->getDisplayDecimal(); }

// Entering the history freezes a clone of the active store for display while the channel threads
// go on filling the original. Calling it again with true replaces the clone by a newer one; false
// returns to the live store.
void ViewMsgListCtrl::showAllMessages(bool on)
{
    m_showAllMessages = on;
    if (!on)
        SetScrollbars(0, 0, 0, 0);
    Enable(on);
    IMessageBufferModel* snapshot = nullptr;
    if (on) {
        std::lock_guard<std::mutex> lock(m_mutex);
        snapshot = m_activeModel->clone();
    }
    // Compared with both stores, so only a clone left from an earlier history is deleted.
    if (m_displayedModel != m_activeModel && m_displayedModel != m_inactiveModel)
        delete m_displayedModel;
    m_displayedModel = on ? snapshot : m_activeModel;
    Refresh(false);
}

void ViewMsgListCtrl::setObjectView(bool on)
{
    // The swap below must happen exactly once per change: m_objectView tells the settings methods
    // which pointer holds the object store, and a second swap for the same value would make their
    // cast yield null.
    if (on == m_objectView)
        return;
    m_objectView = on;
    IMessageBufferModel* snapshot = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Under the lock, because receive() appends through both pointers. Both stores get every
        // accepted message, so the other view has its content at once.
        std::swap(m_activeModel, m_inactiveModel);
        if (m_showAllMessages)
            snapshot = m_activeModel->clone();
    }
    if (!m_showAllMessages) {
        m_displayedModel = m_activeModel;
        return;
    }
    if (m_displayedModel != m_activeModel && m_displayedModel != m_inactiveModel)
        delete m_displayedModel;
    m_displayedModel = snapshot;
}

void ViewMsgListCtrl::setObjectViewSettings(unsigned short settings)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto* objects = dynamic_cast<ObjectMessageBufferModel*>(m_objectView ? m_activeModel : m_inactiveModel);
    objects->setSettings(settings);
}

unsigned short ViewMsgListCtrl::getObjectViewSettings()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto* objects = dynamic_cast<ObjectMessageBufferModel*>(m_objectView ? m_activeModel : m_inactiveModel);
    return objects->getSettings();
}

// Takes ownership of the condition and deletes the previous one; null removes the filter. The lock
// keeps a channel thread from evaluating a condition while it is deleted.
void ViewMsgListCtrl::setCondition(ConditionOperand* condition)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    delete m_condition;
    m_condition = condition;
}

// Gives a clone that the caller owns, so the view can replace its own condition at any time.
ConditionOperand* ViewMsgListCtrl::getCondition()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_condition ? m_condition->clone() : nullptr;
}

void ViewMsgListCtrl::clearMessageQueue()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_activeModel->clear();
    if (m_displayedModel != m_activeModel)
        m_displayedModel->clear();
    m_inactiveModel->clear();
}

void ViewMsgListCtrl::resetView()
{
    // The next paint treats this as a fresh start and, in history mode, sets the scrollbars anew
    // and goes to the last line.
    m_reset = true;
    Refresh(false);
}

// ---------------------------------------------------------------- channel threads

bool ViewMsgListCtrl::validateMessage(const KVX_MSG* msg)
{
    // Called with m_mutex held, since setCondition() may replace the condition. Messages that are
    // not frames pass unfiltered.
    if (!msgbuffer::isFrame(msg->type) || !m_condition)
        return true;
    // The filter names what to hide: a frame for which the condition holds is dropped.
    return !m_condition->evaluate(msg);
}

std::string ViewMsgListCtrl::getSymbol(const KVX_MSG* msg)
{
    // The payload may be read as a CAN message only for the frame types, so this test has to come
    // before the cast.
    if (!msgbuffer::isFrame(msg->type) || !m_mainFrame)
        return {};
    const auto* frame = reinterpret_cast<const KVX_CAN_MSG*>(msg->payload);
    return m_mainFrame->symbolName(frame->id, frame->length);
}

void ViewMsgListCtrl::receive(const KVX_MSG* msg, message_dir_t direction)
{
    // The name is looked up before the lock is taken, so the call into the main frame does not
    // hold up the GUI thread's use of m_mutex.
    const std::string symbol = getSymbol(msg);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!validateMessage(msg))
        return;
    if (m_activeModel->append(direction, symbol, msg) == 0 && direction == MESSAGE_RECEIVED)
        logf(LL_ERROR, "%s", _("Error: Cannot create message buffer.\n").utf8_string().c_str());
    m_inactiveModel->append(direction, symbol, msg);
    m_dirty = true;
}

void ViewMsgListCtrl::messageReceived(const KVX_MSG* msg) { receive(msg, MESSAGE_RECEIVED); }

void ViewMsgListCtrl::messageSent(const KVX_MSG* msg, int) { receive(msg, MESSAGE_SENT); }

// ---------------------------------------------------------------- GUI thread

void ViewMsgListCtrl::on_TimerViewMessageCtrl(wxTimerEvent&)
{
    // New messages lead to a repaint at the next tick. Without any, two ticks pass and the third
    // repaints, about every 300 ms at this interval.
    if (!m_dirty) {
        ++m_count;
        if (m_count <= 2)
            return;
    }
    // Stopped until paint() starts it again, so a slow repaint is not met by further requests.
    // Refresh() only marks the window; messages appended before the actual paint are still drawn
    // by it.
    m_timer.Stop();
    Refresh(false);
    m_dirty = false;
    m_count = 0;
}

// Left empty because paint() clears the whole area itself; erasing it here too would cause
// flicker.
void ViewMsgListCtrl::OnEraseBackGround(wxEraseEvent&) { }

void ViewMsgListCtrl::OnSize(wxSizeEvent& event)
{
    // The whole window is needed: the font depends on the width, and the live lines are placed
    // from the bottom edge.
    Refresh(false);
    event.Skip();
}

void ViewMsgListCtrl::OnPaint(wxPaintEvent&)
{
    // A buffer of the view's own: painted straight into the toolkit's buffer
    // of the window, the glyphs are the display server's work (more of its
    // time than the copy saves here) and their baseline moves by a pixel.
    wxBufferedPaintDC dc(this);
    // Shifts the origin by the scroll position; paint() therefore draws in unscrolled coordinates,
    // where the window's upper left corner is (x0, y0).
    DoPrepareDC(dc);
    paint(dc);
}

void ViewMsgListCtrl::paint(wxDC& dc)
{
    dc.SetBackground(*wxWHITE_BRUSH);
    int x0 = 0, y0 = 0;
    CalcUnscrolledPosition(0, 0, &x0, &y0);
    const wxSize client = GetClientSize();
    const int w = client.GetWidth(), h = client.GetHeight();
    if (m_reset) {
        m_reset = false;
        m_doIt = true;
        x0 = y0 = 0;
    }
    const bool listening = !m_channel.empty();
    auto startTimer = [&] {
        if (listening && !m_timer.IsRunning())
            m_timer.Start(100, wxTIMER_CONTINUOUS);
    };

    IMessageBufferModel* model = m_displayedModel;
    // The font trial measures the sample in up to four sizes, most of a
    // repaint's time beside the lines themselves: it is made again only when
    // the width, the widest line or the device's resolution changed.
    const int maxChars = model->getMaxStringLength();
    const wxSize ppi = dc.GetPPI();
    if (!m_font.IsOk() || w != m_fontWidth || maxChars != m_fontChars || ppi != m_fontPPI) {
        const wxString sample = viewgeometry::sampleText(maxChars);
        const int size = viewgeometry::fontSize(w, sample, [&](int points, const wxString& text) {
            dc.SetFont(viewFont(points));
            return dc.GetTextExtent(text);
        });
        m_font = viewFont(size);
        dc.SetFont(m_font);
        // At least 1, because an empty sample may have no height and the value is a divisor below.
        // The cells are dropped with the font, as they hold its glyphs at its pitch.
        m_fontTextHeight = std::max(1, dc.GetTextExtent(sample).GetHeight());
        m_fontWidth = w;
        m_fontChars = maxChars;
        m_fontPPI = ppi;
        m_cells.reset();
    } else {
        dc.SetFont(m_font);
    }
    m_textHeight = m_fontTextHeight;
    const int visible = h / m_textHeight;
    m_painted.clear();

    dc.SetPen(*wxBLACK_PEN);
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    if (!m_displayMessages) {
        SetVirtualSize(w, h);
        dc.Clear();
        dc.DrawRectangle(0, 0, w, h);
        // The tick that asked for this paint has stopped the timer, so it is started even when no
        // lines are shown; otherwise the view would stay still after they are switched on.
        startTimer();
        return;
    }
    dc.SetTextForeground(*wxBLACK);
    const int stored = model->size();
    wxString line;
    if (!m_showAllMessages) {
        const int rows = std::min(stored, visible);
        for (int i = 0; i < rows; ++i) {
            // Channel threads may change the store between size() and this call, as each locks it
            // separately; a row that is gone ends the loop. With 100 stored and 20 visible, rows
            // 99 down to 80 are read.
            if (!model->getElement(stored - 1 - i, line))
                break;
            m_painted.emplace_back(viewgeometry::liveLineY(i, rows, stored, visible, m_textHeight, h), line);
        }
        // Prepares the next change to history: its first paint sets the scrollbars and goes to the
        // end.
        m_doIt = true;
        startTimer();
    } else {
        const int rows = stored;
        // Only the rows in the window: the rest of a long history lies
        // outside it (the device context would clip them, after laying out
        // each one's text all the same).
        const int first = y0 / m_textHeight;
        // Two rows more than fit, for those cut off at the top and bottom. With a row height of
        // 16, a window of 400 and y0 = 168, rows 10 to 36 are read.
        const int last = std::min(rows, first + visible + 2);
        for (int i = first; i < last; ++i) {
            if (!model->getElement(i, line))
                break;
            m_painted.emplace_back(viewgeometry::historyLineY(i, m_textHeight), line);
        }
        // The history is a frozen clone, so there is nothing for a timer to look for.
        if (m_timer.IsRunning())
            m_timer.Stop();
        if (m_doIt)
            SetScrollbars(0, m_textHeight, 0, rows, 0, 0, true);
    }
    // Into a picture in memory (the view's own buffer) the plain lines are put
    // together from the font's glyph cells, the same pixels as their layout
    // and drawing, which were most of a repaint's time; the other lines are
    // drawn over them as text.
    m_paintedFromCells = false;
    const std::vector<std::pair<int, wxString>>* asText = &m_painted;
    std::vector<std::pair<int, wxString>> others;
    if (dynamic_cast<wxMemoryDC*>(&dc) && w > 0 && h > 0) {
        if (!m_cells)
            m_cells = std::make_unique<viewgeometry::GlyphCells>(m_font, m_textHeight);
        if (m_cells->usable()) {
            // The picture spans the lines from cells alone (the rest of the
            // area is only cleared): its conversion is most of its cost.
            std::vector<const std::pair<int, wxString>*> fromCells;
            // The box starts inside out, so without any line from cells left < right fails below
            // and no picture is made.
            int left = w, top = h, right = 0, bottom = 0;
            for (const auto& painted : m_painted) {
                if (!m_cells->covers(painted.second)) {
                    others.push_back(painted);
                    continue;
                }
                // From here on the box and the canvas use window coordinates; x0 and y0 are added
                // again when the picture is drawn, as the device context's origin is shifted.
                const int x = 5 - x0, y = painted.first - y0;
                const int end = x + m_cells->advance() * static_cast<int>(painted.second.length());
                if (end <= 0 || x >= w || y + m_textHeight <= 0 || y >= h)
                    continue;
                fromCells.push_back(&painted);
                left = std::min(left, std::max(x, 0));
                right = std::max(right, std::min(end, w));
                top = std::min(top, std::max(y, 0));
                bottom = std::max(bottom, std::min(y + m_textHeight, h));
            }
            dc.Clear();
            if (left < right && top < bottom) {
                const int width = right - left, height = bottom - top;
                m_canvas.assign(3 * static_cast<size_t>(width) * height, 255);
                for (const auto* painted : fromCells)
                    m_cells->put(painted->second, 5 - x0 - left, painted->first - y0 - top, m_canvas.data(), width,
                                 height);
                // Through the graphics context the picture is converted once
                // (a bitmap of the toolkit converts it twice).
                const wxImage canvas(width, height, m_canvas.data(), true);
                // The image only borrows the bytes of m_canvas, which must not be resized before
                // the picture has been drawn.
                if (wxGraphicsContext* gc = dc.GetGraphicsContext())
                    gc->DrawBitmap(gc->CreateBitmapFromImage(canvas), x0 + left, y0 + top, width, height);
                else
                    dc.DrawBitmap(wxBitmap(canvas), x0 + left, y0 + top);
            }
            asText = &others;
            m_paintedFromCells = true;
        }
    }
    // The branch with cells has already cleared the area; clearing again would wipe out its
    // picture.
    if (!m_paintedFromCells)
        dc.Clear();
    // The lines go to the device's graphics context with the font and colour
    // set above, as the device context's own DrawText does; that one measures
    // every text once more afterwards for its bounding box, which nothing here
    // reads (as much time again as drawing the line). The lines one pitch
    // apart go in blocks of up to eight, one text layout for each.
    if (wxGraphicsContext* gc = dc.GetGraphicsContext()) {
        for (const auto& block : viewgeometry::textBlocks(*asText, m_textHeight)) {
            // A single line with a line break of its own goes to the device context instead of the
            // graphics context; in a block of several lines the breaks are the joins made by
            // textBlocks().
            if (block.lines > 1 || block.text.find('\n') == wxString::npos)
                gc->DrawText(block.text, 5, block.y);
            else
                dc.DrawText(block.text, 5, block.y);
        }
    } else {
        for (const auto& [y, text] : *asText)
            if (!text.empty())
                dc.DrawText(text, 5, y);
    }
    dc.DestroyClippingRegion();
    dc.DrawRectangle(x0, y0, w, h);

    if (!m_showAllMessages) {
        if (m_objectView) {
            // The position is kept, so the periodic repaints do not move the view; the last
            // argument suppresses a refresh, which would otherwise follow from every paint.
            if (stored > visible)
                SetScrollbars(0, m_textHeight, 0, stored, 0, GetViewStart().y, true);
        } else {
            SetScrollbars(0, 0, 0, 0, 0, 0, true);
        }
    } else if (m_doIt) {
        // A position past the end is limited to the last page. Clearing the mark afterwards lets
        // later paints leave the user's scroll position alone.
        Scroll(0, stored);
        m_doIt = false;
    }
}

// ---------------------------------------------------------------- project

void ViewMsgListCtrl::serialize(std::string path, Serializer& s)
{
    projectviews::ViewSettings v;
    v.hexadecimal = isDisplayHexadecimal();
    v.history = m_showAllMessages;
    v.displayMessages = m_displayMessages;
    v.objectView = m_objectView;
    v.objectSettings = getObjectViewSettings();
    v.filter.reset(getCondition());
    projectviews::writeViewSettings(path, v, s);
}

void ViewMsgListCtrl::deserialize(std::string path, Serializer& s)
{
    projectviews::ViewSettings v = projectviews::readViewSettings(path, s);
    doDisplayHexadecimal(v.hexadecimal);
    showAllMessages(v.history);
    setDisplayMessages(v.displayMessages);
    // If the history was switched on just above, this takes a new clone from the store that has
    // become active, so the order of the two calls does not matter.
    setObjectView(v.objectView);
    setObjectViewSettings(v.objectSettings);
    // Ownership passes from the settings to the view; without a stored or known condition this is
    // null and nothing is filtered.
    setCondition(v.filter.release());
}
