#pragma once
// The terminal side of the browser: curses in its wide-character build on standard input and
// output. It paints frames made by the view and turns key presses, the mouse wheel and window
// resizes into Keys. Colours only when asked for (a terminal that has them, NO_COLOR unset); without
// them the styles fall back to bold and reverse video. Only this file's implementation includes the
// curses header.

#include <optional>

#include "frontend/browse/BrowseKeys.hpp"
#include "frontend/browse/BrowseView.hpp"

namespace vantrel::frontend::browse {

class BrowseScreen {
public:
    // Takes over the terminal; the destructor gives it back as it was.
    explicit BrowseScreen(bool colour);
    ~BrowseScreen();
    BrowseScreen(const BrowseScreen&) = delete;
    BrowseScreen& operator=(const BrowseScreen&) = delete;

    int width() const;
    int height() const;
    bool colour() const { return colour_; }

    void paint(const Frame& frame);
    // The next key, or none when `timeoutMilliseconds` passed without one.
    std::optional<Key> nextKey(int timeoutMilliseconds);

private:
    bool colour_ = false;
};

}  // namespace vantrel::frontend::browse
