#pragma once
// The browser's key map: what a key press (or a turn of the mouse wheel) asks for, the same keys
// people know from other terminal browsers. The screen turns the terminal's codes into a Key; this
// map never sees the terminal.

namespace vantrel::frontend::browse {

struct Key {
    enum class Special { none, up, down, left, right, pageUp, pageDown, home, end, enter, backspace, escape,
                         wheelUp, wheelDown, resize, interrupt };
    Special special = Special::none;
    char32_t character = 0;  // the character typed, when `special` is none

    static Key typed(char32_t c) { return Key{Special::none, c}; }
    static Key of(Special s) { return Key{s, 0}; }
};

enum class Action {
    none,
    moveUp,
    moveDown,
    pageUp,
    pageDown,
    first,
    last,
    open,
    parent,
    sortBySize,
    sortByName,
    sortByCount,
    toggleHidden,
    toggleBytes,
    measureAgain,
    details,
    remove,
    help,
    quit,      // also cancels a measurement in progress
    cancel,    // Esc: cancels a measurement, closes a panel or a question
    scrollUp,  // the mouse wheel
    scrollDown,
    redraw,
};

Action actionFor(const Key& key);

// Rows the view moves for one step of the mouse wheel.
constexpr int wheelStep = 3;

}  // namespace vantrel::frontend::browse
