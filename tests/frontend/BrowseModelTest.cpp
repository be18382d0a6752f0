// The browser's model and view without a terminal: order, sizes as text, bars and shares, selection
// and scrolling, the marks a listing's rows carry, and what a screen of 80 columns shows.
#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <map>
#include <sstream>

#include "frontend/browse/BrowseKeys.hpp"
#include "frontend/browse/BrowseModel.hpp"
#include "frontend/browse/BrowseView.hpp"

namespace vantrel::frontend::browse {
namespace {

using Entry = DiskScanner::Entry;

// A folder row whose id and url are both folder + "/" + name. It is marked as a navigable
// directory with the given child count.
Entry folderRow(const std::string& folder, const std::string& name, int64_t bytes, int64_t children) {
    Entry e;
    e.id = e.url = folder + "/" + name;
    e.name = name;
    e.sizeBytes = bytes;
    e.isDirectory = e.isNavigable = true;
    e.childCount = children;
    return e;
}

// A file row: only id, url, name and size are set, and every flag keeps its default.
Entry fileRow(const std::string& folder, const std::string& name, int64_t bytes) {
    Entry e;
    e.id = e.url = folder + "/" + name;
    e.name = name;
    e.sizeBytes = bytes;
    return e;
}

// Row names in the model's current display order.
std::vector<std::string> names(const BrowseModel& model) {
    std::vector<std::string> out;
    for (const auto& row : model.rows()) out.push_back(row.entry.name);
    return out;
}

// Listed largest first, as the scanner hands it over.
std::vector<Entry> sample() {
    // The total is 12,010 bytes, and notes.txt and Apps tie at 3,000.
    return {folderRow("/f", "video", 5000, 3), folderRow("/f", "Apps", 3000, 40), fileRow("/f", "notes.txt", 3000),
            folderRow("/f", "build", 1000, 900), fileRow("/f", "zeta", 10)};
}

// The steps run in sequence on one model. Choosing the key already in force turns the order round,
// so the first step, size on a listing already sorted by size, reverses it. A new key starts in
// its natural direction, even coming from a reversed order.
TEST(BrowseModel, SortsBySizeNameOrCountAndTurnsRoundOnTheSameKey) {
    BrowseModel model;
    model.setListing("/f", sample(), {});
    struct Step {
        SortKey key;
        std::vector<std::string> expected;
        bool reversed;
    };
    const std::vector<Step> steps{
        // The other way round is the exact reverse, ties included (equal sizes go by name).
        {SortKey::size, {"zeta", "build", "notes.txt", "Apps", "video"}, true},
        {SortKey::size, {"video", "Apps", "notes.txt", "build", "zeta"}, false},
        {SortKey::name, {"Apps", "build", "notes.txt", "video", "zeta"}, false},
        {SortKey::name, {"zeta", "video", "notes.txt", "build", "Apps"}, true},
        // Files count 0 and keep size order among themselves.
        {SortKey::count, {"build", "Apps", "video", "notes.txt", "zeta"}, false},
    };
    for (const auto& step : steps) {
        model.sortBy(step.key);
        EXPECT_EQ(names(model), step.expected);
        EXPECT_EQ(model.reversed(), step.reversed);
    }
}

// Units are decimal: 1,000 bytes show as "1 KB" and zero as "0 KB". Grouped bytes put a comma
// every three digits and keep the sign.
TEST(BrowseModel, SizesAsUnitsOrExactBytes) {
    const struct {
        int64_t bytes;
        std::string grouped;
        std::string human;
    } cases[] = {
        {0, "0", "0 KB"},
        {1000, "1,000", "1 KB"},
        {1'234'567, "1,234,567", "1.2 MB"},
        {1'500'000'000, "1,500,000,000", "1.5 GB"},
        {98'765'432'100, "98,765,432,100", "98.77 GB"},
    };
    EXPECT_EQ(BrowseModel::groupedBytes(-1234), "-1,234");
    BrowseModel model;
    for (const auto& c : cases) {
        EXPECT_EQ(BrowseModel::groupedBytes(c.bytes), c.grouped);
        // The same model switches sizeText between the exact and the unit form as showBytes flips.
        model.setShowBytes(true);
        EXPECT_EQ(model.sizeText(c.bytes), c.grouped);
        model.setShowBytes(false);
        EXPECT_EQ(model.sizeText(c.bytes), c.human) << c.bytes;
    }
}

// A bar has the given number of cells, each split into eighths, and filled in proportion to the
// largest row. 50 of 100 over 10 cells gives 40 eighths. A nonzero row gets at least one eighth: 1
// of 1,000,000 gives 1. 3 of 16 over one cell is 1.5 eighths and shows as 2. A largest of 0 or no
// cells gives 0.
TEST(BrowseModel, BarsAreEighthsOfTheLargestRowAndSharesOfTheFolder) {
    const struct {
        int64_t bytes, largest;
        int cells, eighths;
    } bars[] = {
        {0, 100, 10, 0},  {100, 100, 10, 80}, {50, 100, 10, 40}, {1, 1'000'000, 10, 1},
        {3, 16, 1, 2},    {5, 0, 10, 0},      {7, 10, 0, 0},     {99, 100, 4, 32},
    };
    for (const auto& b : bars)
        EXPECT_EQ(BrowseModel::barEighths(b.bytes, b.largest, b.cells), b.eighths) << b.bytes << "/" << b.largest;

    BrowseModel model;
    model.setListing("/f", sample(), {});
    // The total is the sum of the rows and largest is the biggest row. A share is a percentage of
    // the total: 5000 / 12010 is 41.63%, shown with one decimal as "41.6%".
    EXPECT_EQ(model.total(), 12010);
    EXPECT_EQ(model.largest(), 5000);
    EXPECT_NEAR(model.share(model.rows()[0]), 100.0 * 5000 / 12010, 1e-9);
    EXPECT_EQ(BrowseModel::shareText(100.0 * 5000 / 12010), "41.6%");
    EXPECT_EQ(BrowseModel::shareText(100), "100.0%");
    // A folder whose only row is empty gives that row a share of 0, not a division by zero.
    BrowseModel empty;
    empty.setListing("/e", {fileRow("/e", "nothing", 0)}, {});
    EXPECT_EQ(empty.share(empty.rows()[0]), 0);
}

// There are 50 rows and the view is 10 rows high. Moving past the last visible row scrolls by one,
// taking selection 9 to 10 and top 0 to 1. A page moves both by the view height. moveTo(1000)
// clamps to row 49 with top 40, so the last page stays full. A wheel step moves both by the same
// amount, here from 49/40 to 46/37. Shrinking the view keeps top at 3 until the selection moves
// above it.
TEST(BrowseModel, SelectionAndScrollingKeepTheSelectedRowInView) {
    std::vector<Entry> many;
    for (int i = 0; i < 50; ++i) many.push_back(fileRow("/m", "f" + std::to_string(100 + i), 1000 - i));
    BrowseModel model;
    model.setListing("/m", many, {});
    model.setViewHeight(10);
    struct Step {
        std::function<void()> act;
        int selected, top;
    };
    const std::vector<Step> steps{
        {[&] { model.moveBy(-1); }, 0, 0},
        {[&] { model.moveBy(9); }, 9, 0},
        {[&] { model.moveBy(1); }, 10, 1},
        {[&] { model.pageBy(1); }, 20, 11},
        {[&] { model.moveTo(1000); }, 49, 40},
        {[&] { model.pageBy(1); }, 49, 40},
        {[&] { model.scrollBy(-wheelStep); }, 46, 37},
        {[&] { model.pageBy(-1); }, 36, 27},
        {[&] { model.moveTo(0); }, 0, 0},
        {[&] { model.scrollBy(-wheelStep); }, 0, 0},
        {[&] { model.scrollBy(wheelStep); }, 3, 3},
        {[&] { model.setViewHeight(2); }, 3, 3},
        {[&] { model.moveBy(-1); }, 2, 2},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        steps[i].act();
        EXPECT_EQ(model.selected(), steps[i].selected) << "step " << i;
        EXPECT_EQ(model.top(), steps[i].top) << "step " << i;
    }
}

TEST(BrowseModel, ListingAgainKeepsTheSelectionOrTheLineAndGoingUpSelectsTheFolderLeft) {
    BrowseModel model;
    model.setViewHeight(10);
    model.setListing("/f", sample(), {});
    model.moveTo(1);
    ASSERT_EQ(model.selectedRow()->entry.name, "Apps");
    // Sorted another way, the same item stays selected.
    model.sortBy(SortKey::name);
    EXPECT_EQ(model.selectedRow()->entry.name, "Apps");
    // From name back to size gives largest first, the next call reverses, and the third turns it
    // back. The rows are then in sample()'s order again, with Apps at index 1.
    model.sortBy(SortKey::size);
    model.sortBy(SortKey::size);
    model.sortBy(SortKey::size);
    // The selected item went to the Trash: the selection stays on its line, now the next item.
    auto rest = sample();
    // Apps is removed at index 1, so notes.txt moves up into that line.
    rest.erase(rest.begin() + 1);
    model.setListing("/f", rest, {});
    EXPECT_EQ(model.selectedRow()->entry.name, "notes.txt");
    // A listing of another folder starts at the top, unless it is the parent and names the child left.
    model.setListing("/f/video", {fileRow("/f/video", "a", 2), fileRow("/f/video", "b", 1)}, {});
    EXPECT_EQ(model.selected(), 0);
    // The fourth argument is the folder just left, and the parent listing selects its row.
    model.setListing("/f", sample(), {}, std::string("/f/build"));
    EXPECT_EQ(model.selectedRow()->entry.name, "build");
}

// '!' marks a row whose own path could not be read, and '.' a row with an unreadable path deeper
// inside it. An issue on the listed folder itself becomes folderProblem. One outside it marks no
// row. additionalIssueCount passes through as moreUnreadable.
TEST(BrowseModel, RowsCarryMarksForLinksVolumesAndWhatCouldNotBeRead) {
    auto entries = sample();
    Entry link = fileRow("/f", "shortcut", 4);
    link.isSymbolicLink = true;
    Entry volume = folderRow("/f", "disk", 0, 0);
    volume.isMountPoint = true;
    volume.isNavigable = false;
    entries.push_back(link);
    entries.push_back(volume);
    ScanCoverage coverage;
    coverage.issues = {
        {"/f/build", ScanCoverage::Kind::denied, "Permission denied."},
        {"/f/video/private/deep", ScanCoverage::Kind::denied, "No access."},
        {"/f", ScanCoverage::Kind::unavailable, "Ignored: the folder itself was listed."},
        {"/elsewhere/x", ScanCoverage::Kind::missing, "Not here."},
    };
    coverage.additionalIssueCount = 7;
    BrowseModel model;
    model.setListing("/f", entries, coverage);
    std::map<std::string, std::pair<char, std::string>> marks;
    for (const auto& row : model.rows()) marks[row.entry.name] = {row.mark(), row.coverageReason};
    EXPECT_EQ(marks["build"], std::make_pair('!', std::string("Permission denied.")));
    EXPECT_EQ(marks["video"], std::make_pair('.', std::string("No access.")));
    EXPECT_EQ(marks["shortcut"].first, '@');
    EXPECT_EQ(marks["disk"].first, '>');
    EXPECT_EQ(marks["Apps"], std::make_pair(' ', std::string()));
    EXPECT_EQ(model.folderProblem(), "Ignored: the folder itself was listed.");
    EXPECT_EQ(model.moreUnreadable(), 7);
}

TEST(BrowseView, AnEightyColumnScreenInUTF8AndInTheCLocale) {
    // The locale name is copied because the pointer setlocale returns may be overwritten by the
    // next call.
    const char* previous = std::setlocale(LC_CTYPE, nullptr);
    const std::string restore = previous ? previous : "C";
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    auto entries = sample();
    entries.push_back(fileRow("/f", "caf\xc3\xa9-" + std::string(60, 'x'), 1));
    BrowseModel model;
    model.setListing("/f", entries, {});
    model.setViewHeight(listingHeight(24));
    ViewState state;
    // 2,000,000,000 free bytes must read "2 GB".
    state.freeBytes = 2'000'000'000;
    for (const bool unicode : {true, false}) {
        state.unicode = unicode;
        const Frame frame = render(model, state, 80, 24);
        ASSERT_EQ(frame.lines.size(), 24u);
        for (const auto& line : frame.lines) EXPECT_EQ(columnsOf(line), 80);
        const std::string text = frame.text();
        // The largest row's bar is full, a row of half its size half full.
        const std::string full = unicode ? "\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588" : "##########";
        // 3,000 of the largest row's 5,000 bytes fills six of the ten cells.
        const std::string sixTenths = unicode ? "[\u2588\u2588\u2588\u2588\u2588\u2588    ]" : "[######    ]";
        EXPECT_NE(text.find("[" + full + "]"), std::string::npos) << text;
        EXPECT_NE(text.find(sixTenths), std::string::npos) << text;
        EXPECT_NE(text.find("video/"), std::string::npos);
        // Six rows totalling 12,011 bytes read "12 KB".
        EXPECT_NE(text.find("Total 12 KB in 6 items"), std::string::npos) << text;
        EXPECT_NE(text.find("Free on this volume: 2 GB"), std::string::npos) << text;
        // A long name is cut at the edge; outside UTF-8 its accented letter is one question mark.
        EXPECT_NE(text.find(unicode ? "caf\xc3\xa9-xxx" : "caf?-xxx"), std::string::npos);
        // The cut is marked with an ellipsis in UTF-8 and with a tilde in ASCII.
        EXPECT_NE(text.find(unicode ? "x\u2026" : "x~"), std::string::npos);
        if (!unicode) {
            // In ASCII mode no byte of the frame may be 0x80 or above.
            for (unsigned char c : text) EXPECT_LT(c, 0x80) << "ASCII only";
        }
    }
    std::setlocale(LC_CTYPE, restore.c_str());
}

// Index 22 is the status line and index 23 the last line of the 24-row frame.
TEST(BrowseView, AMessageOrQuestionTooLongForTheLastLineTakesTheStatusLineToo) {
    const char* previous = std::setlocale(LC_CTYPE, nullptr);
    const std::string restore = previous ? previous : "C";
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    BrowseModel model;
    model.setListing("/f", sample(), {});
    model.setViewHeight(listingHeight(24));
    const auto lines = [&](const ViewState& state) {
        const Frame frame = render(model, state, 80, 24);
        for (const auto& line : frame.lines) EXPECT_EQ(columnsOf(line), 80);
        std::vector<std::string> out;
        std::istringstream split(frame.text());
        for (std::string line; std::getline(split, line);) {
            // For a line of only spaces, find_last_not_of returns npos, and npos + 1 wraps to 0,
            // so the whole line is erased.
            line.erase(line.find_last_not_of(' ') + 1);
            out.push_back(line);
        }
        EXPECT_EQ(out.size(), 24u);
        out.resize(24);
        return std::make_pair(out, frame);
    };
    const std::string refusal = "Documents was not moved: it is a protected place (a system location, a fixed folder "
                                "of your home, your exclusions or a path your administrator protects).";
    const struct {
        std::string message, question;
        std::string statusLine, lastLine;  // what the two bottom lines read
    } cases[] = {
        // A short message stays on the last line under the total.
        {"Nothing was moved.", "", " Total 12 KB in 5 items", " Nothing was moved."},
        // The reason of a refusal is read to its end, broken between words.
        {refusal, "",
         " Documents was not moved: it is a protected place (a system location, a fixed",
         " folder of your home, your exclusions or a path your administrator protects)."},
        // A question about a name too long even for two lines keeps its answer keys.
        {"", "Move " + std::string(200, 'n') + " (3 KB) to the Trash? [y/N]", " Move",
         " \u2026" + std::string(51, 'n') + " (3 KB) to the Trash? [y/N]"},
    };
    // In the question case the name is cut from its front, so the size and the "[y/N]" answer keys
    // stay visible on the last line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message + c.question);
        ViewState state;
        state.message = c.message;
        state.messageIsWarning = !c.message.empty();
        state.question = c.question;
        const auto [shown, frame] = lines(state);
        EXPECT_EQ(shown[22], c.statusLine);
        EXPECT_EQ(shown[23], c.lastLine);
        // The borrowed status line carries the warning style too. Column 1 is checked because
        // column 0 is the leading space.
        if (c.message == refusal) EXPECT_EQ(frame.styles[22][1], Style::warning);
    }
    std::setlocale(LC_CTYPE, restore.c_str());
}

// Arrow keys and h/j/k/l both move, and 0x7f, the DEL code, goes to the parent just as backspace
// does. Upper-case C sorts by count while lower-case c does nothing. A non-ASCII letter maps to no
// action.
TEST(BrowseKeys, TheKeysPeopleKnow) {
    using S = Key::Special;
    const std::vector<std::pair<Key, Action>> cases{
        {Key::of(S::up), Action::moveUp},         {Key::typed(U'k'), Action::moveUp},
        {Key::of(S::down), Action::moveDown},     {Key::typed(U'j'), Action::moveDown},
        {Key::of(S::enter), Action::open},        {Key::of(S::right), Action::open},
        {Key::typed(U'l'), Action::open},         {Key::of(S::backspace), Action::parent},
        {Key::typed(0x7f), Action::parent},       {Key::of(S::left), Action::parent},
        {Key::typed(U'h'), Action::parent},       {Key::typed(U's'), Action::sortBySize},
        {Key::typed(U'n'), Action::sortByName},   {Key::typed(U'C'), Action::sortByCount},
        {Key::typed(U'c'), Action::none},         {Key::typed(U'.'), Action::toggleHidden},
        {Key::typed(U'g'), Action::toggleBytes},  {Key::typed(U'r'), Action::measureAgain},
        {Key::typed(U'i'), Action::details},      {Key::typed(U'd'), Action::remove},
        {Key::typed(U'q'), Action::quit},         {Key::of(S::escape), Action::cancel},
        {Key::typed(U'?'), Action::help},         {Key::of(S::wheelUp), Action::scrollUp},
        {Key::of(S::wheelDown), Action::scrollDown}, {Key::of(S::resize), Action::redraw},
        {Key::of(S::pageDown), Action::pageDown}, {Key::of(S::home), Action::first},
        {Key::typed(U'\u00e9'), Action::none},
    };
    for (const auto& [key, action] : cases)
        EXPECT_EQ(actionFor(key), action) << static_cast<int>(key.special) << " " << static_cast<uint32_t>(key.character);
}

}  // namespace
}  // namespace vantrel::frontend::browse
