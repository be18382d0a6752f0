// Arbitrary bytes as an App Store catalogue answer, read the way a status check reads it, and, when
// they are JSON, handed to the reader of the first result. An available update is always newer than
// the installed version, a failure always says why, and an offered store page is always a web address.
#include <nlohmann/json.hpp>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "features/updates/AppUpdateChecker.hpp"

using vantrel::AppUpdateChecker;

namespace {

void requireWebAddress(const std::string& url) {
    const auto colon = url.find("://");
    if (colon == std::string::npos) std::abort();
    std::string scheme = url.substr(0, colon);
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "https" && scheme != "http") std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto status = AppUpdateChecker::appStoreStatus(input, "1.0");
    using Kind = AppUpdateChecker::CheckStatus::Kind;
    if (status.kind == Kind::available) {
        if (!status.update || !AppUpdateChecker::isNewer(status.update->latestVersion, "1.0")) std::abort();
        if (status.update->storeURL) requireWebAddress(*status.update->storeURL);
    }
    if ((status.kind == Kind::failed || status.kind == Kind::unsupported) && status.message.empty()) std::abort();

    // Deeply nested input is refused by the status reader before parsing; the plain parser here
    // only sees what fits its own limits.
    if (size > 65536) return 0;
    const auto parsed = nlohmann::json::parse(input.begin(), input.end(), nullptr, false);
    if (parsed.is_discarded()) return 0;
    if (const auto update = AppUpdateChecker::appStore(parsed); update && update->storeURL)
        requireWebAddress(*update->storeURL);
    return 0;
}
