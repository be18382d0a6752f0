/*
 * Lays out a BrowseModel and ViewState as a Frame of wide-character lines, each with one Style per
 * character, without touching the terminal. render builds a header, then either a panel or the
 * listing rows with any notice, then a status line and a bottom line. LineWriter does the column
 * accounting, clipping each line to the width and padding it to exactly that width. Model text
 * goes through displayText, which replaces control and undisplayable characters with '?', and
 * fitted trims it with an ellipsis.
 */
#include "frontend/browse/BrowseView.hpp"

#include <algorithm>
#include <climits>
#include <cwchar>

namespace vantrel::frontend::browse {

namespace {

// Characters wcwidth cannot measure count as one column, so widths never go negative.
int widthOf(wchar_t c) {
    const int w = ::wcwidth(c);
    return w < 0 ? 1 : w;
}

// One line being laid out: characters with their styles, at most `width` columns.
class LineWriter {
public:
    LineWriter(int width, bool unicode) : width_(width), unicode_(unicode) {}

    int used() const { return used_; }
    int left() const { return width_ - used_; }

    // The first character that would overflow stops the rest, so a wide character at the edge is
    // dropped, not split.
    void put(const std::wstring& text, Style style) {
        for (wchar_t c : text) {
            const int w = widthOf(c);
            if (used_ + w > width_) return;
            text_ += c;
            styles_.push_back(style);
            used_ += w;
        }
    }
    void put(const std::string& text, Style style) { put(displayText(text, unicode_), style); }
    void pad(int columns, Style style) {
        for (int i = 0; i < columns && used_ < width_; ++i) put(std::wstring(1, L' '), style);
    }
    void padTo(int column, Style style) { pad(column - used_, style); }
    // Right-aligned in a field of `columns`.
    void right(const std::string& text, int columns, Style style) {
        const std::wstring t = displayText(text, unicode_);
        // A text wider than the field gets no padding and pushes later columns right.
        pad(columns - columnsOf(t), style);
        put(t, style);
    }
    void restyle(Style style) { std::fill(styles_.begin(), styles_.end(), style); }
    // Pads to the full width and moves the buffers out, so the writer should not be used
    // afterwards.
    void finish(Frame& frame, Style fill) {
        pad(width_ - used_, fill);
        frame.lines.push_back(std::move(text_));
        frame.styles.push_back(std::move(styles_));
    }

private:
    int width_;
    bool unicode_;
    int used_ = 0;
    std::wstring text_;
    std::vector<Style> styles_;
};

// Example: 21 eighths in 10 cells give two full blocks, the partial character for 5 eighths and
// seven spaces. Without unicode, (21 + 4) / 8 gives 3 '#' cells.
std::wstring bar(int eighths, int cells, bool unicode) {
    std::wstring out;
    if (unicode) {
        static const wchar_t partial[] = {L' ', L'\u258F', L'\u258E', L'\u258D', L'\u258C',
                                          L'\u258B', L'\u258A', L'\u2589'};
        out.append(static_cast<size_t>(eighths / 8), L'\u2588');
        if (eighths % 8 != 0) out += partial[eighths % 8];
    } else {
        // Whole cells only; a row with any bytes still shows one.
        const int filled = eighths == 0 ? 0 : std::max(1, (eighths + 4) / 8);
        out.append(static_cast<size_t>(filled), L'#');
    }
    if (static_cast<int>(out.size()) < cells) out.append(static_cast<size_t>(cells) - out.size(), L' ');
    return out;
}

std::string sortName(const BrowseModel& model, bool unicode) {
    std::string name;
    switch (model.sortKey()) {
    case SortKey::size: name = "size"; break;
    case SortKey::name: name = "name"; break;
    case SortKey::count: name = "count"; break;
    }
    // Name order runs ascending by default while size and count run descending, so ascending is
    // name XOR reversed.
    const bool ascending = (model.sortKey() == SortKey::name) != model.reversed();
    return "by " + name + (unicode ? (ascending ? " \u2191" : " \u2193") : (ascending ? " ^" : " v"));
}

std::string grouped(int64_t n) { return BrowseModel::groupedBytes(n); }

void listingLine(Frame& frame, const BrowseModel& model, const Row& row, bool selected, int width, bool unicode,
                 int sizeColumns, int countColumns, int barCells) {
    LineWriter line(width, unicode);
    line.right(model.sizeText(row.entry.sizeBytes), sizeColumns, Style::plain);
    line.pad(1, Style::plain);
    line.right(BrowseModel::shareText(model.share(row)), 6, Style::plain);
    if (barCells > 0) {
        line.put(std::wstring(L" ["), Style::plain);
        line.put(bar(BrowseModel::barEighths(row.entry.sizeBytes, model.largest(), barCells), barCells, unicode),
                 Style::bar);
        line.put(std::wstring(L"]"), Style::plain);
    }
    line.pad(1, Style::plain);
    const bool counted = row.entry.isDirectory || row.entry.id == DiskScanner::hiddenItemsID;
    // Only directories and the hidden-items row get a count, and an unentered mount point gets
    // none.
    const bool entered = !(row.entry.isMountPoint && !row.entry.isNavigable);
    line.right(counted && entered ? grouped(row.entry.childCount) : std::string(), countColumns, Style::count);
    line.pad(1, Style::plain);
    const char mark = row.mark();
    line.put(std::wstring(1, static_cast<wchar_t>(mark)), mark == ' ' ? Style::plain : Style::mark);
    line.pad(1, Style::plain);
    std::wstring name = displayText(row.entry.name, unicode);
    // The name gets whatever columns the fixed fields leave, so narrow windows truncate the name
    // first.
    if (row.entry.isNavigable) name += L'/';
    line.put(fitted(name, line.left(), unicode), Style::plain);
    // Restyling after layout turns the whole selected line, bars and marks included, into one
    // highlight.
    if (selected) line.restyle(Style::selected);
    line.finish(frame, selected ? Style::selected : Style::plain);
}

// The first line of `text` in `columns`, broken after the last space that fits (anywhere when no
// space does), and what is left for the next line.
std::pair<std::wstring, std::wstring> firstLine(const std::wstring& text, int columns) {
    int used = 0;
    size_t taken = 0;
    size_t lastSpace = std::wstring::npos;
    // Example: "ab cd ef" in 5 columns stops after "ab cd", breaks at the space at index 2 and
    // returns "ab" and "cd ef".
    while (taken < text.size() && used + widthOf(text[taken]) <= columns) {
        if (text[taken] == L' ') lastSpace = taken;
        used += widthOf(text[taken++]);
    }
    if (taken == text.size()) return {text, {}};
    // A leading space is not used as the break. With no space, the cut falls after the characters
    // that fit, and at least one character is taken, so the rest always shrinks.
    const size_t cut = lastSpace != std::wstring::npos && lastSpace > 0 ? lastSpace : std::max<size_t>(taken, 1);
    std::wstring rest = text.substr(cut);
    // For an all-space rest, find_first_not_of gives npos, and the min then clears it.
    rest.erase(0, std::min(rest.find_first_not_of(L' '), rest.size()));
    return {text.substr(0, cut), rest};
}

std::string keysLine(bool unicode) {
    return unicode ? "\u2191\u2193 move  \u2192 open  \u2190 up  s/n/C sort  d remove  i info  ? help  q quit"
                   : "j/k move  l open  h up  s/n/C sort  d remove  i info  ? help  q quit";
}

}  // namespace

std::wstring displayText(const std::string& text, bool unicode) {
    std::wstring out;
    out.reserve(text.size());
    std::mbstate_t state{};
    size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // ASCII control bytes and DEL are shown as '?' instead of being sent to the terminal.
        if (byte < 0x80) {
            out += (byte < 0x20 || byte == 0x7f) ? L'?' : static_cast<wchar_t>(byte);
            ++i;
            continue;
        }
        if (!unicode) {
            // One mark per character: a well-formed UTF-8 sequence is skipped whole.
            const size_t length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc0 ? 2 : 1;
            size_t n = 1;
            while (n < length && i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xc0) == 0x80) ++n;
            out += L'?';
            i += n == length ? n : 1;
            continue;
        }
        wchar_t c = 0;
        // mbrtowc decodes in the current locale. An invalid or incomplete sequence, or an embedded
        // null, gives '?' for one byte and resets the shift state.
        const size_t n = std::mbrtowc(&c, text.data() + i, text.size() - i, &state);
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2) || n == 0) {
            out += L'?';
            state = std::mbstate_t{};
            ++i;
            continue;
        }
        out += ::wcwidth(c) < 0 ? L'?' : c;
        i += n;
    }
    return out;
}

int columnsOf(const std::wstring& text) {
    int columns = 0;
    for (wchar_t c : text) columns += widthOf(c);
    return columns;
}

// Example: "abcdefgh" in 5 columns becomes "abcd…", or "…efgh" with keepEnd, which keeps a path's
// last part visible.
std::wstring fitted(const std::wstring& text, int columns, bool unicode, bool keepEnd) {
    if (columns <= 0) return {};
    if (columnsOf(text) <= columns) return text;
    const wchar_t ellipsis = unicode ? L'\u2026' : L'~';
    const int room = columns - 1;
    std::wstring kept;
    int used = 0;
    if (keepEnd) {
        for (auto it = text.rbegin(); it != text.rend(); ++it) {
            const int w = widthOf(*it);
            if (used + w > room) break;
            kept.insert(kept.begin(), *it);
            used += w;
        }
        return std::wstring(1, ellipsis) + kept;
    }
    for (wchar_t c : text) {
        const int w = widthOf(c);
        if (used + w > room) break;
        kept += c;
        used += w;
    }
    return kept + ellipsis;
}

std::string Frame::text() const {
    std::string out;
    std::mbstate_t state{};
    char buffer[MB_LEN_MAX];
    for (const auto& line : lines) {
        for (wchar_t c : line) {
            // Characters the locale cannot encode become '?', and the shift state is reset.
            const size_t n = std::wcrtomb(buffer, c, &state);
            if (n == static_cast<size_t>(-1)) {
                out += '?';
                state = std::mbstate_t{};
            } else {
                out.append(buffer, n);
            }
        }
        out += '\n';
    }
    return out;
}

Frame render(const BrowseModel& model, const ViewState& state, int width, int height) {
    Frame frame;
    frame.width = width;
    frame.height = height;
    const bool unicode = state.unicode;
    // Below 20 columns or 5 lines only a warning is drawn, and the frame still has height lines.
    if (width < 20 || height < 5) {
        for (int y = 0; y < height; ++y) {
            LineWriter line(width, unicode);
            if (y == 0) line.put(std::string("Window too small"), Style::warning);
            line.finish(frame, Style::plain);
        }
        return frame;
    }

    // Header: the folder (its end kept when it is long) and the order.
    {
        LineWriter line(width, unicode);
        const std::string order = sortName(model, unicode) + (state.showHidden ? "" : "  hidden folded");
        const std::wstring orderText = displayText(order, unicode);
        line.pad(1, Style::header);
        // The folder gets the width left after the order text and three spacing columns. padTo
        // then places the order one column from the right edge.
        line.put(fitted(displayText(model.folder(), unicode), width - columnsOf(orderText) - 3, unicode, true),
                 Style::header);
        line.padTo(width - columnsOf(orderText) - 1, Style::header);
        line.put(orderText, Style::header);
        line.finish(frame, Style::header);
    }

    // The listing.
    const int rowsShown = listingHeight(height);
    const auto& rows = model.rows();
    // Example: in bytes mode a largest size of 1234567 gives "1,234,567", 9 columns. Unit text
    // always gets 9.
    const int sizeColumns = model.showBytes() ? std::max<int>(static_cast<int>(grouped(model.largest()).size()), 5) : 9;
    const int countColumns = std::max<int>(static_cast<int>(grouped(model.largestCount()).size()), 5);
    // The bar is 20 cells from 120 columns, 10 from 60, and left out below that.
    const int barCells = width >= 120 ? 20 : width >= 60 ? 10 : 0;
    std::vector<std::string> notice;
    // The notice shows only with no rows, from the listing's second line. A folder problem wins
    // over the state.
    if (rows.empty()) {
        if (!model.folderProblem().empty()) notice = {"This folder could not be read: " + model.folderProblem()};
        else if (model.state() == BrowseModel::State::cancelled)
            notice = {"The measurement was cancelled.", "Press r to measure again, or go up with " +
                                                            std::string(unicode ? "\u2190." : "h.")};
        else if (model.state() == BrowseModel::State::measuring) notice = {"Measuring..."};
        else notice = {"This folder is empty."};
    }
    if (!state.panelTitle.empty()) {
        // Help or details take the place of the listing until the next key.
        // Long lines (a deep path) wrap, indented, rather than lose their end.
        const int room = width - 3;
        // Entry 0 is the title and entry 1 a blank line. Content beyond rowsShown is dropped.
        std::vector<std::wstring> content{fitted(displayText(state.panelTitle, unicode), room, unicode), L""};
        for (const auto& text : state.panelLines) {
            std::wstring rest = displayText(text, unicode);
            bool first = true;
            do {
                const int limit = first ? room : room - 4;
                std::wstring piece;
                int used = 0;
                size_t taken = 0;
                while (taken < rest.size() && used + widthOf(rest[taken]) <= limit) used += widthOf(rest[taken++]);
                if (taken == 0 && !rest.empty()) taken = 1;  // a character wider than the room
                piece = rest.substr(0, taken);
                rest.erase(0, taken);
                content.push_back(first ? piece : L"    " + piece);
                first = false;
            } while (!rest.empty());
        }
        for (int i = 0; i < rowsShown; ++i) {
            LineWriter line(width, unicode);
            if (i < static_cast<int>(content.size())) {
                line.pad(2, Style::panel);
                line.put(content[static_cast<size_t>(i)], i == 0 ? Style::header : Style::panel);
            }
            line.finish(frame, Style::panel);
        }
    } else {
        for (int i = 0; i < rowsShown; ++i) {
            const int index = model.top() + i;
            if (index < static_cast<int>(rows.size())) {
                listingLine(frame, model, rows[static_cast<size_t>(index)],
                            index == model.selected() && model.state() != BrowseModel::State::measuring, width,
                            unicode, sizeColumns, countColumns, barCells);
            } else {
                LineWriter line(width, unicode);
                if (i >= 1 && i - 1 < static_cast<int>(notice.size())) {
                    line.pad(2, Style::plain);
                    line.put(notice[static_cast<size_t>(i - 1)], Style::plain);
                }
                line.finish(frame, Style::plain);
            }
        }
    }

    // The question or message of the last line. One that does not fit there (a removal refused with
    // its reason, a question about a long name) takes the status line too until the next key,
    // rather than lose its end; a question keeps its end ("[y/N]") when even two lines are short.
    const bool asking = !state.question.empty();
    const std::wstring bottomText = displayText(asking ? state.question : state.message, unicode);
    const Style bottomStyle = asking ? Style::message : state.messageIsWarning ? Style::warning : Style::message;
    const int bottomRoom = width - 1;
    std::wstring bottomLast = bottomText;
    // Overflow is judged against width - 1 because both bottom lines start with one padding
    // column.
    if (columnsOf(bottomText) > bottomRoom) {
        auto [first, rest] = firstLine(bottomText, bottomRoom);
        bottomLast = fitted(rest, bottomRoom, unicode, asking);
        LineWriter line(width, unicode);
        line.pad(1, bottomStyle);
        line.put(first, bottomStyle);
        line.finish(frame, Style::plain);
    } else {
        // Status: progress while measuring, else the total and the free space.
        LineWriter line(width, unicode);
        line.pad(1, Style::status);
        if (model.state() == BrowseModel::State::measuring) {
            line.put("Measuring" + std::string(unicode ? "\u2026 " : "... ") + grouped(state.itemsCounted) + " items  ",
                     Style::status);
            // The path keeps its end in what remains of the line, minus one column.
            line.put(fitted(displayText(state.progressPath, unicode), line.left() - 1, unicode, true), Style::status);
        } else if (model.state() == BrowseModel::State::listed) {
            std::string text = "Total " + model.sizeText(model.total()) + " in " + grouped(static_cast<int64_t>(rows.size())) +
                               " items";
            if (state.freeBytes) text += "   Free on this volume: " + model.sizeText(*state.freeBytes);
            if (model.moreUnreadable() > 0)
                text += "   " + grouped(model.moreUnreadable()) + " more unreadable places";
            line.put(text, Style::status);
        } else {
            line.put(std::string("Not measured"), Style::status);
        }
        line.finish(frame, Style::status);
    }

    // Keys, or the question asked, or the last message.
    {
        LineWriter line(width, unicode);
        line.pad(1, Style::keys);
        // The keys show only when there is neither a question nor a message.
        if (!bottomText.empty()) {
            line.put(bottomLast, bottomStyle);
            line.finish(frame, Style::plain);
        } else {
            line.put(keysLine(unicode), Style::keys);
            line.finish(frame, Style::keys);
        }
    }
    return frame;
}

}  // namespace vantrel::frontend::browse
