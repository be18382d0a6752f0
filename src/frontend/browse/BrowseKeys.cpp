/*
 * Maps a Key to an Action in two passes. A named special key decides first, and the typed
 * character is consulted only when `special` is none. Arrow keys and vi-style letters reach the
 * same actions, and anything unmapped gives Action::none.
 */
#include "frontend/browse/BrowseKeys.hpp"

namespace vantrel::frontend::browse {

Action actionFor(const Key& key) {
    using S = Key::Special;
    switch (key.special) {
    case S::up: return Action::moveUp;
    case S::down: return Action::moveDown;
    case S::pageUp: return Action::pageUp;
    case S::pageDown: return Action::pageDown;
    case S::home: return Action::first;
    case S::end: return Action::last;
    case S::right:
    case S::enter: return Action::open;
    case S::left:
    case S::backspace: return Action::parent;
    case S::escape: return Action::cancel;
    case S::wheelUp: return Action::scrollUp;
    case S::wheelDown: return Action::scrollDown;
    case S::resize: return Action::redraw;
    case S::interrupt: return Action::quit;
    case S::none: break;
    }
    // Raw Enter, Backspace, DEL and Esc codes map like their special keys, so a Key built with
    // Key::typed acts like one built with Key::of. Letters are case-sensitive: 'C' sorts by count,
    // but 'c' maps to none.
    switch (key.character) {
    case U'k': return Action::moveUp;
    case U'j': return Action::moveDown;
    case U'l':
    case U'\n':
    case U'\r': return Action::open;
    case U'h':
    case 0x7f:
    case 0x08: return Action::parent;
    case U's': return Action::sortBySize;
    case U'n': return Action::sortByName;
    case U'C': return Action::sortByCount;
    case U'.': return Action::toggleHidden;
    case U'g': return Action::toggleBytes;
    case U'r': return Action::measureAgain;
    case U'i': return Action::details;
    case U'd': return Action::remove;
    case U'?': return Action::help;
    case U'q': return Action::quit;
    case 0x1b: return Action::cancel;
    case 0x0c: return Action::redraw;  // Ctrl-L
    default: return Action::none;
    }
}

}  // namespace vantrel::frontend::browse
