/*
 * Wraps a curses session. The constructor sets input modes, wheel reports and colour pairs. paint
 * copies a Frame in runs of equal style, and nextKey turns one wide-character read into a Key. The
 * Pair numbers are shared by init_pair and attributes(), so the two must agree.
 */
#include "frontend/browse/BrowseScreen.hpp"

#include <curses.h>

namespace vantrel::frontend::browse {

namespace {

enum Pair : short { barPair = 1, markPair, headerPair, warningPair, selectedPair, statusPair, panelPair };

// Without colour, styles fall back to bold or reverse video, so the selection and status line
// still stand out.
attr_t attributes(Style style, bool colour) {
    switch (style) {
    case Style::plain: return A_NORMAL;
    case Style::header: return colour ? (A_BOLD | COLOR_PAIR(headerPair)) : A_BOLD;
    case Style::selected: return colour ? COLOR_PAIR(selectedPair) : A_REVERSE;
    case Style::bar: return colour ? COLOR_PAIR(barPair) : A_NORMAL;
    case Style::count: return A_DIM;
    case Style::mark: return colour ? (A_BOLD | COLOR_PAIR(markPair)) : A_BOLD;
    case Style::status: return colour ? COLOR_PAIR(statusPair) : A_REVERSE;
    case Style::keys: return A_NORMAL;
    case Style::message: return A_BOLD;
    case Style::warning: return colour ? (A_BOLD | COLOR_PAIR(warningPair)) : A_BOLD;
    case Style::panel: return colour ? COLOR_PAIR(panelPair) : A_NORMAL;
    }
    return A_NORMAL;
}

}  // namespace

BrowseScreen::BrowseScreen(bool colour) {
    initscr();
    // nonl also stops curses turning return into newline on input. keypad reports escape sequences
    // as KEY_ codes.
    cbreak();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    // Esc alone is a key here (it cancels); wait only briefly for the rest of an escape sequence.
    set_escdelay(25);
    curs_set(0);
    // Buttons 4 and 5 are the wheel. An interval of 0 reports presses at once instead of waiting
    // to detect clicks.
    mousemask(BUTTON4_PRESSED | BUTTON5_PRESSED, nullptr);
    mouseinterval(0);
    colour_ = colour && has_colors();
    if (colour_) {
        start_color();
        use_default_colors();
        init_pair(barPair, COLOR_GREEN, -1);
        init_pair(markPair, COLOR_YELLOW, -1);
        init_pair(headerPair, COLOR_CYAN, -1);
        init_pair(warningPair, COLOR_RED, -1);
        init_pair(selectedPair, COLOR_BLACK, COLOR_CYAN);
        init_pair(statusPair, COLOR_BLACK, COLOR_WHITE);
        init_pair(panelPair, COLOR_WHITE, COLOR_BLUE);
    }
}

BrowseScreen::~BrowseScreen() { endwin(); }

int BrowseScreen::width() const { return COLS; }
int BrowseScreen::height() const { return LINES; }

void BrowseScreen::paint(const Frame& frame) {
    // The terminal's height also bounds the loop, since the window may have shrunk after
    // rendering. styles[y] must be as long as lines[y].
    for (int y = 0; y < frame.height && y < LINES; ++y) {
        const std::wstring& line = frame.lines[static_cast<size_t>(y)];
        const auto& styles = frame.styles[static_cast<size_t>(y)];
        move(y, 0);
        size_t start = 0;
        while (start < line.size()) {
            size_t end = start + 1;
            while (end < line.size() && styles[end] == styles[start]) ++end;
            attrset(static_cast<int>(attributes(styles[start], colour_)));
            addnwstr(line.data() + start, static_cast<int>(end - start));
            start = end;
        }
        attrset(A_NORMAL);
        // clrtoeol clears whatever a longer earlier frame left to the right.
        clrtoeol();
    }
    refresh();
}

std::optional<Key> BrowseScreen::nextKey(int timeoutMilliseconds) {
    timeout(timeoutMilliseconds);
    wint_t code = 0;
    const int kind = get_wch(&code);
    if (kind == ERR) return std::nullopt;
    using S = Key::Special;
    if (kind == KEY_CODE_YES) {
        switch (code) {
        case KEY_UP: return Key::of(S::up);
        case KEY_DOWN: return Key::of(S::down);
        case KEY_LEFT: return Key::of(S::left);
        case KEY_RIGHT: return Key::of(S::right);
        case KEY_PPAGE: return Key::of(S::pageUp);
        case KEY_NPAGE: return Key::of(S::pageDown);
        case KEY_HOME: return Key::of(S::home);
        case KEY_END: return Key::of(S::end);
        case KEY_ENTER: return Key::of(S::enter);
        case KEY_BACKSPACE: return Key::of(S::backspace);
        case KEY_RESIZE: return Key::of(S::resize);
        case KEY_MOUSE: {
            MEVENT event{};
            // An unreadable mouse event, or any other button, becomes an empty Key, which
            // actionFor maps to none.
            if (getmouse(&event) != OK) return Key{};
            if (event.bstate & BUTTON4_PRESSED) return Key::of(S::wheelUp);
            if (event.bstate & BUTTON5_PRESSED) return Key::of(S::wheelDown);
            return Key{};
        }
        default: return Key{};
        }
    }
    // Outside keypad codes, Esc and both line endings become special keys.
    if (code == 0x1b) return Key::of(S::escape);
    if (code == '\r' || code == '\n') return Key::of(S::enter);
    return Key::typed(static_cast<char32_t>(code));
}

}  // namespace vantrel::frontend::browse
