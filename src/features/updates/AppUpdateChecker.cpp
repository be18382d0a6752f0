/*
 * Decides, for each installed application, whether a newer version exists, and turns every outcome
 * into a CheckStatus rather than an error. checkReport runs status on up to maximumChecksInFlight
 * async tasks at once and merges their results on the calling thread. status picks a source: a
 * JSON catalogue lookup, a package tool run through runner whose text output is parsed, or an
 * https appcast read as XML events by AppcastParser. compareVersions orders versions, except apt
 * candidates, which use compareDebianVersions. fetch is the single network path and accepts only
 * https or loopback http.
 */
#include "features/updates/AppUpdateChecker.hpp"

#include "platform/PackageRemover.hpp"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

#include "core/AppDefaults.hpp"
#include "core/JSONNesting.hpp"
#include "core/PathText.hpp"
#include "core/TextTrim.hpp"
#include "features/uninstall/BundleInfo.hpp"
#include "platform/TextCase.hpp"
#include "platform/XmlEventReader.hpp"

namespace vantrel {
namespace {

// Accepts only ASCII '0' to '9', so bytes above 127 are never digits and no cast to unsigned char
// is needed.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The scheme of an absolute address, lower-cased, and whether a host follows "://".
std::optional<std::string> schemeOf(const std::string& url) {
    const auto colon = url.find("://");
    // With no separator, or an empty scheme as in "://host", the address is not absolute.
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    const std::string scheme = url.substr(0, colon);
    for (char c : scheme)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
    const std::string rest = url.substr(colon + 3);
    if (rest.empty() || rest.front() == '/' || rest.find_first_of(" \t\r\n") != std::string::npos) return std::nullopt;
    return TextCase::lowercased(scheme);
}

bool isLoopbackHTTP(const std::string& url) {
    for (const char* prefix : {"http://127.0.0.1:", "http://127.0.0.1/", "http://[::1]:", "http://[::1]/", "http://localhost:", "http://localhost/"})
        if (url.starts_with(prefix)) return true;
    return url == "http://127.0.0.1" || url == "http://localhost" || url == "http://[::1]";
}

// Keeps letters, digits, '-', '.', '_' and '~', and writes every other byte as %XX with upper-case
// hex. For example, "com.example app" becomes "com.example%20app".
std::string percentEncoded(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high nibble is written first, then the low one, so byte 0x2F gives "%2F".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Deeper JSON than this is no catalogue answer; refusing it before parsing keeps memory and time small.
constexpr int maximumJSONDepth = 64;

// Collects the version of each <item> that has no <sparkle:channel> child. A non-empty
// <sparkle:shortVersionString> element always sets the version. The enclosure's attribute of the
// same name is used only while no version is set, so the element wins in either order.
class AppcastParser final : public XmlEventHandler {
public:
    // Holds one version per qualifying item, in document order; latestVersion picks the newest.
    std::vector<std::string> versions;

    void startElement(std::string_view name, const Attributes& attributes) override {
        // Text is collected per element, so text a parent holds before a child element is
        // discarded and only leaf text such as the version is read.
        text_.clear();
        if (name == "item") {
            inItem_ = true;
            // Item state is reset here so that one item's version or channel never carries into
            // the next.
            itemVersion_.reset();
            itemHasChannel_ = false;
            return;
        }
        // Elements outside an item, such as the channel's own title, are ignored.
        if (!inItem_) return;
        if (name == "enclosure" && (!itemVersion_ || itemVersion_->empty())) {
            for (const auto& [key, value] : attributes)
                if (key == "sparkle:shortVersionString") itemVersion_ = std::string(value);
        } else if (name == "sparkle:channel") {
            // The mere presence of a channel element marks the item, whatever channel it names.
            itemHasChannel_ = true;
        }
    }

    // Text can arrive in several chunks, so the chunks are appended.
    void characters(std::string_view text) override { text_.append(text); }

    void endElement(std::string_view name) override {
        // The text is trimmed, so "  2.1\n" reads as "2.1".
        const std::string value = trimmedWhitespace(text_);
        if (inItem_) {
            if (name == "sparkle:shortVersionString" && !value.empty()) {
                itemVersion_ = value;
            } else if (name == "item") {
                // An item is kept only if it named no channel and has a non-empty version.
                if (!itemHasChannel_ && itemVersion_ && !itemVersion_->empty()) versions.push_back(*itemVersion_);
                inItem_ = false;
            }
        }
        text_.clear();
    }

private:
    bool inItem_ = false;
    std::optional<std::string> itemVersion_;
    bool itemHasChannel_ = false;
    std::string text_;
};

}  // namespace

// ---- Statuses and reports -------------------------------------------------------------------

std::string AppUpdateChecker::CheckStatus::label() const {
    switch (kind) {
    case Kind::available: return "Update available";
    case Kind::unsupported: return "Unsupported";
    case Kind::failed: return "Check failed";
    case Kind::upToDate: return "Up to date";
    }
    // This is reached only for a Kind value outside the four enumerators, and gives an empty
    // label.
    return {};
}

std::optional<std::string> AppUpdateChecker::CheckStatus::detail() const {
    // Returns the message as stored, even when it is empty.
    if (kind == Kind::unsupported || kind == Kind::failed) return message;
    return std::nullopt;
}

// Includes only available statuses that carry an update. The map is keyed and sorted by
// application id.
std::map<std::string, AppUpdateChecker::Update> AppUpdateChecker::Report::updates() const {
    std::map<std::string, Update> out;
    for (const auto& [id, status] : statuses)
        if (status.kind == CheckStatus::Kind::available && status.update) out.emplace(id, *status.update);
    return out;
}

// Each count scans all statuses. Together with updates().size(), the four numbers in summary add
// up to statuses.size() only when every available status carries an update.
int AppUpdateChecker::Report::upToDateCount() const {
    return static_cast<int>(std::count_if(statuses.begin(), statuses.end(),
                                          [](const auto& s) { return s.second.kind == CheckStatus::Kind::upToDate; }));
}

int AppUpdateChecker::Report::unsupportedCount() const {
    return static_cast<int>(std::count_if(statuses.begin(), statuses.end(),
                                          [](const auto& s) { return s.second.kind == CheckStatus::Kind::unsupported; }));
}

int AppUpdateChecker::Report::failedCount() const {
    return static_cast<int>(std::count_if(statuses.begin(), statuses.end(),
                                          [](const auto& s) { return s.second.kind == CheckStatus::Kind::failed; }));
}

std::string AppUpdateChecker::Report::summary() const {
    // A middle dot with a space on each side separates the parts, for example "2 updates · 5 up to
    // date · 1 unsupported · 0 failed".
    const std::string dot = " \u00B7 ";
    return std::to_string(updates().size()) + " updates" + dot + std::to_string(upToDateCount()) + " up to date" + dot +
           std::to_string(unsupportedCount()) + " unsupported" + dot + std::to_string(failedCount()) + " failed";
}

// Builds a new Error on each call, in checkFailureDomain with code invalidResponse. fetch returns
// it for a non-200 status and for an oversized body.
Error AppUpdateChecker::checkFailure() { return Error(checkFailureDomain, invalidResponse, invalidResponseDescription); }

// ---- Construction ---------------------------------------------------------------------------

std::string AppUpdateChecker::configuredCatalogueURL() {
    // A stored, non-empty setting wins. A missing store, a missing key or an empty string falls
    // back to defaultCatalogueURL.
    if (auto store = AppDefaults::store())
        if (auto value = store->string(catalogueURLKey); value && !value->empty()) return *value;
    return defaultCatalogueURL;
}

AppUpdateChecker::AppUpdateChecker(std::shared_ptr<HttpClient> session, const AppInventory& inventory, std::string catalogueURL)
    : session_(std::move(session)), inventory_(&inventory), catalogueURL_(std::move(catalogueURL)) {
    while (catalogueURL_.size() > 1 && catalogueURL_.back() == '/') catalogueURL_.pop_back();
}

std::string AppUpdateChecker::lookupURL(const std::string& bundleID) const {
    return catalogueURL_ + "/lookup?bundleId=" + percentEncoded(bundleID) + "&entity=macSoftware";
}

// ---- Checking -------------------------------------------------------------------------------

AppUpdateChecker::Report AppUpdateChecker::checkReport(const std::vector<AppInventory::AppInfo>& apps,
                                                       const Progress& onProgress, std::stop_token stop) const {
    // At most maximumChecksInFlight tasks are unfinished at any time. Each result that arrives
    // frees a slot for the next application.
    Report report;
    const int total = static_cast<int>(apps.size());
    std::mutex lock;
    std::condition_variable finishedOne;
    // Holds (index into apps, status) pairs handed from worker tasks to this thread, guarded by
    // lock.
    std::deque<std::pair<size_t, CheckStatus>> finished;
    // The futures are kept so that every task is joined before the locals it captures by reference
    // go out of scope.
    std::vector<std::future<void>> running;

    auto start = [&](size_t index) {
        // std::launch::async gives each check its own thread. The task captures lock, finished and
        // apps by reference.
        running.push_back(std::async(std::launch::async, [&, index] {
            CheckStatus result = status(apps[index]);
            // status runs outside the lock so that checks overlap; only the hand-off to the queue
            // is locked.
            std::lock_guard guard(lock);
            finished.emplace_back(index, std::move(result));
            finishedOne.notify_one();
        }));
    };

    size_t next = 0;
    int inFlight = 0;
    // This fills the first slots. With 10 apps and a limit of 6, indices 0 to 5 start here and 6
    // to 9 start as results arrive.
    while (next < apps.size() && inFlight < maximumChecksInFlight && !stop.stop_requested()) {
        start(next++);
        ++inFlight;
    }
    int done = 0;
    // Results are merged here only, so the status map needs no lock of its own.
    while (inFlight > 0) {
        std::pair<size_t, CheckStatus> result;
        {
            std::unique_lock guard(lock);
            // The predicate wait copes with spurious wakeups and with a notify that came before
            // this thread began waiting.
            finishedOne.wait(guard, [&] { return !finished.empty(); });
            result = std::move(finished.front());
            finished.pop_front();
        }
        // The count is decremented before refilling, so inFlight never exceeds the limit.
        --inFlight;
        // Results are keyed by application id, so when two apps share an id only the result
        // processed last remains.
        report.statuses[apps[result.first].id] = std::move(result.second);
        ++done;
        // Progress is called on this thread once per finished check. After a stop, done ends at
        // the number of checks started, which can be below total.
        if (onProgress) onProgress(done, total);
        // A stop request only prevents refilling; checks already running are still awaited and
        // their results recorded.
        if (next < apps.size() && !stop.stop_requested()) {
            start(next++);
            ++inFlight;
        }
    }
    // Every task has already queued its result, but its future is still waited on so that no
    // thread touches these locals after return.
    for (auto& task : running) task.wait();
    return report;
}

std::map<std::string, AppUpdateChecker::Update> AppUpdateChecker::check(const std::vector<AppInventory::AppInfo>& apps,
                                                                        const Progress& onProgress, std::stop_token stop) const {
    // Unsupported and failed applications are dropped here without notice.
    return checkReport(apps, onProgress, stop).updates();
}

AppUpdateChecker::CheckStatus AppUpdateChecker::status(const AppInventory::AppInfo& app) const {
    // The order of checks matters: a protected app without a version reports protectedMessage. A
    // bundle ID is required on every path, although only the catalogue lookup uses it.
    if (inventory_->isProtected(app)) return CheckStatus::unsupported(protectedMessage);
    if (!app.version || !app.bundleID) return CheckStatus::unsupported(noVersionMessage);

    // App Store apps go to the catalogue even when they also have a desktop entry or a feed.
    if (app.isAppStore) {
        auto body = fetch(lookupURL(*app.bundleID));
        if (!body) return CheckStatus::failed(body.error().description);
        return appStoreStatus(*body, *app.version);
    }

    // Desktop applications never fall through to the bundle's feed.
    if (app.desktopApplication) return desktopStatus(app);

    const auto feed = sparkleFeedURL(app);
    if (!feed) return CheckStatus::unsupported(noFeedMessage);
    return appcastStatus(*feed, *app.version);
}

AppUpdateChecker::CheckStatus AppUpdateChecker::appcastStatus(const std::string& feed,
                                                              const std::string& installedVersion) const {
    auto body = fetch(feed);
    if (!body) return CheckStatus::failed(body.error().description);
    const auto latest = latestVersion(*body);
    if (!latest) return CheckStatus::failed(invalidResponseDescription);
    // The update is the feed's own version, with no store page attached.
    if (isNewer(*latest, installedVersion)) return CheckStatus::available(Update{*latest, std::nullopt});
    return CheckStatus::upToDate();
}

namespace {

// Trims only space, tab, CR and LF; text that is all blank gives an empty string.
std::string trimmedText(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// A tool that did not answer cleanly: its own words when it gave any.
AppUpdateChecker::CheckStatus toolFailure(const ProcessRunner::Output& output) {
    std::string message = trimmedText(output.stderr);
    // For a timed-out tool, any partial stderr is replaced by the standard description.
    if (output.timedOut || message.empty()) message = AppUpdateChecker::invalidResponseDescription;
    return AppUpdateChecker::CheckStatus::failed(message);
}

// Splits on '\n' only. A trailing newline yields no empty last line, an empty line in the middle
// is visited as empty, and any '\r' stays in the line.
template <typename F>
void forEachLine(std::string_view text, F&& visit) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        visit(text.substr(start, end - start));
        start = end + 1;
    }
}

// With tabsOnly, every tab splits and empty columns are kept: "a\t\tb" gives "a", "", "b".
// Otherwise, runs of spaces and tabs separate the fields and no empty field is produced.
std::vector<std::string_view> fields(std::string_view line, bool tabsOnly) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        if (tabsOnly) {
            const size_t end = std::min(line.find('\t', i), line.size());
            out.push_back(line.substr(i, end - i));
            i = end + 1;
            if (end == line.size()) break;
            continue;
        }
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// Ranks one non-digit character. '~' ranks -1, below the 0 used for a digit or the end of a run.
// Letters rank by their byte value. Any other character adds 256 to its byte value, so '+' (299)
// ranks above 'z' (122).
int debianOrder(char c) {
    if (c >= '0' && c <= '9') return 0;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return static_cast<unsigned char>(c);
    if (c == '~') return -1;
    return static_cast<unsigned char>(c) + 256;
}

// Traced example: for "1.0~rc1" against "1.0", the runs "1", "." and "0" tie. Then a has '~' (-1)
// where b has ended (0), so the result is -1.
int debianPartCompare(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        // The non-digit run, character by character; a missing character counts as 0 (after "~").
        while ((i < a.size() && !isDigit(a[i])) || (j < b.size() && !isDigit(b[j]))) {
            const int ca = i < a.size() && !isDigit(a[i]) ? debianOrder(a[i]) : 0;
            const int cb = j < b.size() && !isDigit(b[j]) ? debianOrder(b[j]) : 0;
            if (ca != cb) return ca < cb ? -1 : 1;
            if (i < a.size() && !isDigit(a[i])) ++i;
            if (j < b.size() && !isDigit(b[j])) ++j;
        }
        // The digit run, by value.
        while (i < a.size() && a[i] == '0') ++i;
        while (j < b.size() && b[j] == '0') ++j;
        // With zeros skipped, "007" equals "7" and an empty run counts as zero. A longer run is
        // the larger number, so "10" beats "9", and runs of equal length compare in the same order
        // as their values.
        size_t ae = i, be = j;
        while (ae < a.size() && isDigit(a[ae])) ++ae;
        while (be < b.size() && isDigit(b[be])) ++be;
        if (ae - i != be - j) return ae - i < be - j ? -1 : 1;
        const int order = a.substr(i, ae - i).compare(b.substr(j, be - j));
        if (order != 0) return order < 0 ? -1 : 1;
        i = ae;
        j = be;
    }
    return 0;
}

struct DebianVersion {
    // These are views into the caller's string and are valid only while that string lives.
    std::string_view epoch, upstream, revision;
};

// The epoch is before the first ':' and the revision after the last '-'. "1:2.3-4-5" gives epoch
// "1", upstream "2.3-4" and revision "5". A missing part is empty, which compares like zero.
DebianVersion splitDebianVersion(std::string_view version) {
    DebianVersion parts;
    if (const auto colon = version.find(':'); colon != std::string_view::npos) {
        parts.epoch = version.substr(0, colon);
        version = version.substr(colon + 1);
    }
    if (const auto dash = version.rfind('-'); dash != std::string_view::npos) {
        parts.revision = version.substr(dash + 1);
        version = version.substr(0, dash);
    }
    parts.upstream = version;
    return parts;
}

}  // namespace

// Returns -1, 0 or 1. "1:1.0" is newer than "2.0" because the epoch is compared first.
int AppUpdateChecker::compareDebianVersions(std::string_view a, std::string_view b) {
    const auto va = splitDebianVersion(a);
    const auto vb = splitDebianVersion(b);
    // Epochs are plain numbers; debianPartCompare of two digit runs compares them by value.
    if (int order = debianPartCompare(va.epoch, vb.epoch); order != 0) return order;
    if (int order = debianPartCompare(va.upstream, vb.upstream); order != 0) return order;
    // The revision decides only when epoch and upstream tie: "1.0-2" against "1.0-10" gives -1.
    return debianPartCompare(va.revision, vb.revision);
}

// Uses the first line that starts with "Candidate:" after trimming; any later such line is
// ignored.
std::optional<std::string> AppUpdateChecker::aptCandidate(std::string_view policyOutput) {
    std::optional<std::string> candidate;
    forEachLine(policyOutput, [&](std::string_view line) {
        const std::string text = trimmedText(line);
        if (candidate || !text.starts_with("Candidate:")) return;
        // 10 is the length of "Candidate:", so "  Candidate: 1.2-3" gives "1.2-3".
        const std::string value = trimmedText(std::string_view(text).substr(10));
        if (!value.empty() && value != "(none)") candidate = value;
    });
    return candidate;
}

// Takes the first row whose trimmed first tab-separated column equals id exactly. The listing
// holds only pending updates, so a matching row means an update exists.
std::optional<std::string> AppUpdateChecker::flatpakUpdate(std::string_view listing, std::string_view id) {
    std::optional<std::string> found;
    forEachLine(listing, [&](std::string_view line) {
        const auto columns = fields(line, true);
        if (found || columns.empty() || trimmedText(columns[0]) != id) return;
        std::string version = columns.size() > 1 ? trimmedText(columns[1]) : std::string();
        // With no version, the first 12 characters of the commit column are reported instead.
        if (version.empty() && columns.size() > 2) version = trimmedText(columns[2]).substr(0, 12);
        // A matching row with neither version nor commit is skipped, and a later matching row can
        // still be used.
        if (!version.empty()) found = version;
    });
    return found;
}

std::optional<std::string> AppUpdateChecker::snapUpdate(std::string_view listing, std::string_view name) {
    std::optional<std::string> found;
    forEachLine(listing, [&](std::string_view line) {
        const auto columns = fields(line, false);
        // Columns are whitespace-separated; the name must match exactly, and the second column is
        // taken as the version.
        if (!found && columns.size() >= 2 && columns[0] == name) found = std::string(columns[1]);
    });
    return found;
}

AppUpdateChecker::CheckStatus AppUpdateChecker::desktopStatus(const AppInventory::AppInfo& app) const {
    using Origin = DesktopApplications::Origin;
    // These dereferences rely on status having already checked desktopApplication and version.
    const auto& desktop = *app.desktopApplication;
    const std::string& installed = *app.version;
    switch (desktop.origin) {
    case Origin::debianPackage: {
        // The package name is validated before it reaches the tool's arguments; an invalid name is
        // a failed check.
        if (!PackageRemover::isDebianPackageName(desktop.package)) return CheckStatus::failed(invalidResponseDescription);
        // apt-cache reads the lists apt fetched last time: no network, no root.
        const auto output = runner(aptCachePath, {"policy", desktop.package}, 60);
        if (!output.succeeded()) return toolFailure(output);
        const auto candidate = aptCandidate(output.stdout);
        if (!candidate) return CheckStatus::failed(invalidResponseDescription);
        // Uses Debian order, so an apt candidate of "1.0~rc1" counts as older than an installed
        // "1.0".
        if (compareDebianVersions(*candidate, installed) > 0) return CheckStatus::available(Update{*candidate, std::nullopt});
        return CheckStatus::upToDate();
    }
    case Origin::flatpak: {
        if (!PackageRemover::isFlatpakID(desktop.package)) return CheckStatus::failed(invalidResponseDescription);
        // Only the matching installation (user or system) is listed, so any row for the id means
        // an update is available.
        const auto output = runner(flatpakPath,
                                   {"remote-ls", "--updates", desktop.userInstallation ? "--user" : "--system",
                                    "--columns=application,version,commit"},
                                   120);
        if (!output.succeeded()) return toolFailure(output);
        if (auto latest = flatpakUpdate(output.stdout, desktop.package)) return CheckStatus::available(Update{*latest, std::nullopt});
        return CheckStatus::upToDate();
    }
    case Origin::snap: {
        if (!PackageRemover::isSnapName(desktop.package)) return CheckStatus::failed(invalidResponseDescription);
        const auto output = runner(snapPath, {"refresh", "--list"}, 120);
        if (!output.succeeded()) return toolFailure(output);
        if (auto latest = snapUpdate(output.stdout, desktop.package)) return CheckStatus::available(Update{*latest, std::nullopt});
        return CheckStatus::upToDate();
    }
    case Origin::appImage: {
        // A missing key or a non-https address makes the check unsupported rather than failed.
        const auto declared = desktop.entry.value(appcastKey);
        const auto scheme = declared ? schemeOf(*declared) : std::nullopt;
        if (!scheme || *scheme != "https") return CheckStatus::unsupported(noFeedMessage);
        return appcastStatus(*declared, installed);
    }
    case Origin::desktopEntry: return CheckStatus::unsupported(noFeedMessage);
    }
    // Reached only for an Origin value outside the listed cases.
    return CheckStatus::unsupported(noFeedMessage);
}

Expected<std::string> AppUpdateChecker::fetch(const std::string& url) const {
    const auto scheme = schemeOf(url);
    // Anything other than https, or plain http to loopback, fails with invalidURL before any
    // request is made.
    const bool allowed = (scheme && *scheme == "https") || isLoopbackHTTP(url);
    if (!allowed) return Error(HttpClient::errorDomain, HttpClient::invalidURL, "Only https addresses are fetched.");
    if (!session_) return Error(HttpClient::errorDomain, HttpClient::transport, "No HTTP session is available.");
    HttpClient::Request request;
    request.url = url;
    request.headers = {{"User-Agent", "Vantrel"}};
    request.timeout = timeout;
    // The client is asked to cap the body, and the size is checked again below.
    request.maxBodyBytes = maximumBodyBytes;
    request.noCache = true;
    auto response = session_->get(request);
    if (!response) {
        // A body of 5,000,000 bytes or more is an unusable answer, not a transport problem.
        if (response.error().domain == HttpClient::errorDomain && response.error().code == HttpClient::bodyTooLarge)
            return checkFailure();
        return response.error();
    }
    // Any status other than 200 is a check failure rather than a transport error.
    if (response->status != 200 || static_cast<int64_t>(response->body.size()) > maximumBodyBytes) return checkFailure();
    return std::move(response->body);
}

// ---- Reading answers ------------------------------------------------------------------------

int AppUpdateChecker::compareVersions(std::string_view a, std::string_view b) {
    // Examples: "1.10" > "1.9", "1.01" equals "1.1" because leading zeros are ignored, and a digit
    // against a letter compares bytes, so "1.0" < "1.a".
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            // Compare the digit runs by value: skip leading zeros, then longer is larger, then digit by digit.
            size_t ai = i, bj = j;
            while (ai < a.size() && a[ai] == '0') ++ai;
            while (bj < b.size() && b[bj] == '0') ++bj;
            size_t ae = ai, be = bj;
            while (ae < a.size() && isDigit(a[ae])) ++ae;
            while (be < b.size() && isDigit(b[be])) ++be;
            if (ae - ai != be - bj) return ae - ai < be - bj ? -1 : 1;
            const int order = a.substr(ai, ae - ai).compare(b.substr(bj, be - bj));
            if (order != 0) return order < 0 ? -1 : 1;
            i = ae;
            j = be;
            continue;
        }
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[j]);
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    // When all compared parts match, the longer string is newer, so "1.0" < "1.0.1" and "1.0" <
    // "1.0b".
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

bool AppUpdateChecker::isNewer(std::string_view candidate, std::string_view installed) {
    // Only strictly newer counts; an equal version is not an update.
    return compareVersions(candidate, installed) > 0;
}

std::optional<std::string> AppUpdateChecker::sparkleFeedURL(const AppInventory::AppInfo& app) {
    // Reads the bundle information at app.url. An unreadable bundle or a missing SUFeedURL means
    // there is no feed.
    const auto info = BundleInfo::read(app.url);
    if (!info) return std::nullopt;
    auto feed = BundleInfo::text(*info, "SUFeedURL");
    if (!feed) return std::nullopt;
    const auto scheme = schemeOf(*feed);
    // A feed with any other scheme, such as http, is refused.
    if (!scheme || *scheme != "https") return std::nullopt;
    return feed;
}

// Only the first result is used. A missing or non-string "version" gives none.
std::optional<AppUpdateChecker::Update> AppUpdateChecker::appStore(const nlohmann::json& lookup) {
    if (!lookup.is_object()) return std::nullopt;
    auto results = lookup.find("results");
    if (results == lookup.end() || !results->is_array() || results->empty()) return std::nullopt;
    const auto& first = (*results)[0];
    if (!first.is_object()) return std::nullopt;
    auto version = first.find("version");
    if (version == first.end() || !version->is_string()) return std::nullopt;
    Update update{version->get<std::string>(), std::nullopt};
    auto page = first.find("trackViewUrl");
    // The page is only ever offered for opening in a browser: web addresses only.
    if (page != first.end() && page->is_string()) {
        const std::string text = page->get<std::string>();
        const auto scheme = schemeOf(text);
        // A page with any other scheme is dropped without failing, and the update stays valid
        // without a page.
        if (scheme && (*scheme == "https" || *scheme == "http")) update.storeURL = text;
    }
    return update;
}

AppUpdateChecker::CheckStatus AppUpdateChecker::appStoreStatus(std::string_view body, const std::string& installedVersion) {
    // An answer nested deeper than maximumJSONDepth fails without being parsed.
    if (JSONNesting::nestsDeeperThan(body, maximumJSONDepth)) return CheckStatus::failed(invalidResponseDescription);
    nlohmann::json lookup;
    try {
        lookup = nlohmann::json::parse(body.begin(), body.end());
    } catch (const nlohmann::json::exception& e) {
        // The parser's own message becomes the status detail.
        return CheckStatus::failed(e.what());
    }
    if (!lookup.is_object()) return CheckStatus::failed(invalidResponseDescription);
    auto results = lookup.find("results");
    if (results == lookup.end() || !results->is_array()) return CheckStatus::failed(invalidResponseDescription);
    // Every result must be an object, not just the first, and this is checked before the list is
    // tested for emptiness.
    for (const auto& result : *results)
        if (!result.is_object()) return CheckStatus::failed(invalidResponseDescription);
    // A well-formed answer with no results means the identifier is not in this catalogue:
    // unsupported, not failed.
    if (results->empty()) return CheckStatus::unsupported(notListedMessage);
    const auto update = appStore(lookup);
    // Reached when the first result has no string "version".
    if (!update) return CheckStatus::failed(invalidResponseDescription);
    if (isNewer(update->latestVersion, installedVersion)) return CheckStatus::available(*update);
    return CheckStatus::upToDate();
}

std::optional<std::string> AppUpdateChecker::latestVersion(std::string_view appcast) {
    AppcastParser parser;
    // A document that fails to parse and one with no qualifying item both give none, and
    // appcastStatus reports either as invalidResponseDescription.
    if (!XmlEventReader::parse(appcast, parser)) return std::nullopt;
    if (parser.versions.empty()) return std::nullopt;
    // The newest starts as the first version and is replaced only by a strictly newer one, so
    // among equal versions the earliest in the document is kept.
    const std::string* newest = &parser.versions.front();
    for (const auto& version : parser.versions)
        if (isNewer(version, *newest)) newest = &version;
    return *newest;
}

}  // namespace vantrel
