#include "features/updates/AppUpdateChecker.hpp"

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

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The scheme of an absolute address, lower-cased, and whether a host follows "://".
std::optional<std::string> schemeOf(const std::string& url) {
    const auto colon = url.find("://");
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

std::string percentEncoded(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Deeper JSON than this is no catalogue answer; refusing it before parsing keeps memory and time small.
constexpr int maximumJSONDepth = 64;

class AppcastParser final : public XmlEventHandler {
public:
    std::vector<std::string> versions;

    void startElement(std::string_view name, const Attributes& attributes) override {
        text_.clear();
        if (name == "item") {
            inItem_ = true;
            itemVersion_.reset();
            itemHasChannel_ = false;
            return;
        }
        if (!inItem_) return;
        if (name == "enclosure" && (!itemVersion_ || itemVersion_->empty())) {
            for (const auto& [key, value] : attributes)
                if (key == "sparkle:shortVersionString") itemVersion_ = std::string(value);
        } else if (name == "sparkle:channel") {
            itemHasChannel_ = true;
        }
    }

    void characters(std::string_view text) override { text_.append(text); }

    void endElement(std::string_view name) override {
        const std::string value = trimmedWhitespace(text_);
        if (inItem_) {
            if (name == "sparkle:shortVersionString" && !value.empty()) {
                itemVersion_ = value;
            } else if (name == "item") {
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
    return {};
}

std::optional<std::string> AppUpdateChecker::CheckStatus::detail() const {
    if (kind == Kind::unsupported || kind == Kind::failed) return message;
    return std::nullopt;
}

std::map<std::string, AppUpdateChecker::Update> AppUpdateChecker::Report::updates() const {
    std::map<std::string, Update> out;
    for (const auto& [id, status] : statuses)
        if (status.kind == CheckStatus::Kind::available && status.update) out.emplace(id, *status.update);
    return out;
}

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
    const std::string dot = " \u00B7 ";
    return std::to_string(updates().size()) + " updates" + dot + std::to_string(upToDateCount()) + " up to date" + dot +
           std::to_string(unsupportedCount()) + " unsupported" + dot + std::to_string(failedCount()) + " failed";
}

Error AppUpdateChecker::checkFailure() { return Error(checkFailureDomain, invalidResponse, invalidResponseDescription); }

// ---- Construction ---------------------------------------------------------------------------

std::string AppUpdateChecker::configuredCatalogueURL() {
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
    Report report;
    const int total = static_cast<int>(apps.size());
    std::mutex lock;
    std::condition_variable finishedOne;
    std::deque<std::pair<size_t, CheckStatus>> finished;
    std::vector<std::future<void>> running;

    auto start = [&](size_t index) {
        running.push_back(std::async(std::launch::async, [&, index] {
            CheckStatus result = status(apps[index]);
            std::lock_guard guard(lock);
            finished.emplace_back(index, std::move(result));
            finishedOne.notify_one();
        }));
    };

    size_t next = 0;
    int inFlight = 0;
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
            finishedOne.wait(guard, [&] { return !finished.empty(); });
            result = std::move(finished.front());
            finished.pop_front();
        }
        --inFlight;
        report.statuses[apps[result.first].id] = std::move(result.second);
        ++done;
        if (onProgress) onProgress(done, total);
        if (next < apps.size() && !stop.stop_requested()) {
            start(next++);
            ++inFlight;
        }
    }
    for (auto& task : running) task.wait();
    return report;
}

std::map<std::string, AppUpdateChecker::Update> AppUpdateChecker::check(const std::vector<AppInventory::AppInfo>& apps,
                                                                        const Progress& onProgress, std::stop_token stop) const {
    return checkReport(apps, onProgress, stop).updates();
}

AppUpdateChecker::CheckStatus AppUpdateChecker::status(const AppInventory::AppInfo& app) const {
    if (inventory_->isProtected(app)) return CheckStatus::unsupported(protectedMessage);
    if (!app.version || !app.bundleID) return CheckStatus::unsupported(noVersionMessage);

    if (app.isAppStore) {
        auto body = fetch(lookupURL(*app.bundleID));
        if (!body) return CheckStatus::failed(body.error().description);
        return appStoreStatus(*body, *app.version);
    }

    const auto feed = sparkleFeedURL(app);
    if (!feed) return CheckStatus::unsupported(noFeedMessage);
    auto body = fetch(*feed);
    if (!body) return CheckStatus::failed(body.error().description);
    const auto latest = latestVersion(*body);
    if (!latest) return CheckStatus::failed(invalidResponseDescription);
    if (isNewer(*latest, *app.version)) return CheckStatus::available(Update{*latest, std::nullopt});
    return CheckStatus::upToDate();
}

Expected<std::string> AppUpdateChecker::fetch(const std::string& url) const {
    const auto scheme = schemeOf(url);
    const bool allowed = (scheme && *scheme == "https") || isLoopbackHTTP(url);
    if (!allowed) return Error(HttpClient::errorDomain, HttpClient::invalidURL, "Only https addresses are fetched.");
    if (!session_) return Error(HttpClient::errorDomain, HttpClient::transport, "No HTTP session is available.");
    HttpClient::Request request;
    request.url = url;
    request.headers = {{"User-Agent", "Vantrel"}};
    request.timeout = timeout;
    request.maxBodyBytes = maximumBodyBytes;
    request.noCache = true;
    auto response = session_->get(request);
    if (!response) {
        // A body of 5,000,000 bytes or more is an unusable answer, not a transport problem.
        if (response.error().domain == HttpClient::errorDomain && response.error().code == HttpClient::bodyTooLarge)
            return checkFailure();
        return response.error();
    }
    if (response->status != 200 || static_cast<int64_t>(response->body.size()) > maximumBodyBytes) return checkFailure();
    return std::move(response->body);
}

// ---- Reading answers ------------------------------------------------------------------------

int AppUpdateChecker::compareVersions(std::string_view a, std::string_view b) {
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
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

bool AppUpdateChecker::isNewer(std::string_view candidate, std::string_view installed) {
    return compareVersions(candidate, installed) > 0;
}

std::optional<std::string> AppUpdateChecker::sparkleFeedURL(const AppInventory::AppInfo& app) {
    const auto info = BundleInfo::read(app.url);
    if (!info) return std::nullopt;
    auto feed = BundleInfo::text(*info, "SUFeedURL");
    if (!feed) return std::nullopt;
    const auto scheme = schemeOf(*feed);
    if (!scheme || *scheme != "https") return std::nullopt;
    return feed;
}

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
        if (scheme && (*scheme == "https" || *scheme == "http")) update.storeURL = text;
    }
    return update;
}

AppUpdateChecker::CheckStatus AppUpdateChecker::appStoreStatus(std::string_view body, const std::string& installedVersion) {
    if (JSONNesting::nestsDeeperThan(body, maximumJSONDepth)) return CheckStatus::failed(invalidResponseDescription);
    nlohmann::json lookup;
    try {
        lookup = nlohmann::json::parse(body.begin(), body.end());
    } catch (const nlohmann::json::exception& e) {
        return CheckStatus::failed(e.what());
    }
    if (!lookup.is_object()) return CheckStatus::failed(invalidResponseDescription);
    auto results = lookup.find("results");
    if (results == lookup.end() || !results->is_array()) return CheckStatus::failed(invalidResponseDescription);
    for (const auto& result : *results)
        if (!result.is_object()) return CheckStatus::failed(invalidResponseDescription);
    if (results->empty()) return CheckStatus::unsupported(notListedMessage);
    const auto update = appStore(lookup);
    if (!update) return CheckStatus::failed(invalidResponseDescription);
    if (isNewer(update->latestVersion, installedVersion)) return CheckStatus::available(*update);
    return CheckStatus::upToDate();
}

std::optional<std::string> AppUpdateChecker::latestVersion(std::string_view appcast) {
    AppcastParser parser;
    if (!XmlEventReader::parse(appcast, parser)) return std::nullopt;
    if (parser.versions.empty()) return std::nullopt;
    const std::string* newest = &parser.versions.front();
    for (const auto& version : parser.versions)
        if (isNewer(version, *newest)) newest = &version;
    return *newest;
}

}  // namespace vantrel
