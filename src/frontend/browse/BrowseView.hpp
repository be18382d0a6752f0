#pragma once
// Lays out one screen of the browser into an off-screen frame: the folder and sort order at the top,
// the listing, a status line (progress while measuring, else the folder's total and the free space of
// its volume) and a line of keys, a question or a message at the bottom; help and details as a panel
// over the listing. Styles are named, not coloured: the screen decides whether they get colours.
// Nothing here touches the terminal, so tests and benchmarks render without one.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frontend/browse/BrowseModel.hpp"

namespace vantrel::frontend::browse {

enum class Style : uint8_t { plain, header, selected, bar, count, mark, status, keys, message, warning, panel };

// Text as it will stand on the screen: one wide character per cell run, with its style.
struct Frame {
    int width = 0;
    int height = 0;
    std::vector<std::wstring> lines;          // each at most `width` columns wide
    std::vector<std::vector<Style>> styles;   // one style per character of the line

    // The frame as UTF-8 text, lines ending in "\n" (trailing blanks kept), for tests.
    std::string text() const;
};

struct ViewState {
    bool unicode = true;  // the locale can show UTF-8: block bars, arrows, "…"
    // The measurement in progress.
    int64_t itemsCounted = 0;
    std::string progressPath;
    std::optional<int64_t> freeBytes;  // of the folder's volume
    bool showHidden = true;
    std::string message;  // shown in place of the keys until the next key
    bool messageIsWarning = false;
    std::string question;  // a question waiting for its answer, in place of the keys
    std::string panelTitle;  // help or details over the listing, when not empty
    std::vector<std::string> panelLines;
};

// `text` (UTF-8) as wide characters the terminal can show: invalid bytes and, outside a UTF-8 locale,
// everything beyond ASCII become "?"; control characters become "?" too.
std::wstring displayText(const std::string& text, bool unicode);
// Columns `text` takes.
int columnsOf(const std::wstring& text);
// `text` cut to at most `columns` columns, ending in "…" ("~" without UTF-8) when cut; from the left
// (keeping the end) when `keepEnd`.
std::wstring fitted(const std::wstring& text, int columns, bool unicode, bool keepEnd = false);

Frame render(const BrowseModel& model, const ViewState& state, int width, int height);

// Rows of the listing a screen of `height` lines shows.
inline int listingHeight(int height) { return std::max(height - 3, 1); }

}  // namespace vantrel::frontend::browse
