// The HTTPS client on libcurl: one easy handle per request, so requests on different threads share
// nothing but the library's global state, which is set up once.

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string_view>

#include "platform/HttpClient.hpp"

namespace vantrel {
namespace {

// At most this many redirects are followed; an update feed or lookup never needs more.
constexpr long maximumRedirects = 5;

void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Error httpError(int code, std::string description) {
    return Error(HttpClient::errorDomain, code, std::move(description));
}

// A header name is a token; a value must not carry a line break that would start another header.
bool acceptableHeader(const std::string& name, const std::string& value) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
        if (c <= ' ' || c >= 0x7f || c == ':') return false;
    }
    for (unsigned char c : value) {
        if (c == '\r' || c == '\n' || c == '\0') return false;
    }
    return true;
}

std::string lowerCased(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

struct Transfer {
    int64_t limit = 0;
    bool tooLarge = false;
    HttpClient::Response response;
};

size_t receiveBody(char* data, size_t size, size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    const size_t length = size * count;
    // Refuse as soon as the limit is passed: returning a short count aborts the transfer, so an
    // answer of any size costs at most the limit in memory.
    if (static_cast<int64_t>(transfer->response.body.size() + length) > transfer->limit) {
        transfer->tooLarge = true;
        return 0;
    }
    transfer->response.body.append(data, length);
    return length;
}

size_t receiveHeader(char* data, size_t size, size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    const size_t length = size * count;
    std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        // A new response begins (after a redirect or an interim 100): only the last one's headers count.
        transfer->response.headers.clear();
        return length;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return length;
    if (transfer->response.headers.size() >= 200) return length;  // a flood of headers is not kept
    transfer->response.headers.emplace_back(lowerCased(trimmed(line.substr(0, colon))),
                                            std::string(trimmed(line.substr(colon + 1))));
    return length;
}

Error classify(CURLcode code, const Transfer& transfer, const char* detail) {
    std::string text = detail && *detail ? detail : curl_easy_strerror(code);
    switch (code) {
    case CURLE_WRITE_ERROR:
    case CURLE_FILESIZE_EXCEEDED:
        if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
            return httpError(HttpClient::bodyTooLarge, "The answer is larger than " + std::to_string(transfer.limit) + " bytes.");
        return httpError(HttpClient::transport, text);
    case CURLE_OPERATION_TIMEDOUT:
        return httpError(HttpClient::timedOut, text);
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return httpError(HttpClient::invalidURL, text);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return httpError(HttpClient::tlsFailure, text);
    default:
        return httpError(HttpClient::transport, text);
    }
}

class CurlHttpClient final : public HttpClient {
public:
    Expected<Response> get(const Request& request) override {
        initialiseOnce();
        const std::string_view url = request.url;
        // Schemes compare without regard to case ("HTTPS://" is https), as URLs define them.
        const auto hasScheme = [&url](std::string_view prefix) {
            if (url.size() < prefix.size()) return false;
            for (size_t i = 0; i < prefix.size(); ++i) {
                char c = url[i];
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                if (c != prefix[i]) return false;
            }
            return true;
        };
        const bool secure = hasScheme("https://");
        if (!secure && !hasScheme("http://"))
            return httpError(invalidURL, "Only http and https addresses are fetched: " + request.url);
        if (url.find_first_of(std::string_view("\r\n\0 ", 4)) != std::string_view::npos)
            return httpError(invalidURL, "The address contains a space or a line break.");
        for (const auto& [name, value] : request.headers) {
            if (!acceptableHeader(name, value)) return httpError(invalidURL, "The request header \"" + name + "\" is not valid.");
        }

        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
        if (!handle) return httpError(transport, "The HTTP library could not start a request.");
        CURL* curl = handle.get();

        curl_slist* headerList = nullptr;
        for (const auto& [name, value] : request.headers)
            headerList = curl_slist_append(headerList, (name + ": " + value).c_str());
        if (request.noCache) {
            headerList = curl_slist_append(headerList, "Cache-Control: no-cache");
            headerList = curl_slist_append(headerList, "Pragma: no-cache");
        }
        std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(headerList, curl_slist_free_all);

        Transfer transfer;
        transfer.limit = std::max<int64_t>(0, request.maxBodyBytes);
        char detail[CURL_ERROR_SIZE] = {};
        const long timeout = std::max<long>(1, static_cast<long>(request.timeout.count()));

        curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeout);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        // An https request never follows a redirect down to plain http.
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, maximumRedirects);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        // A declared length over the limit is refused before the body starts.
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.limit));
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, receiveBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, receiveHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);

        const CURLcode result = curl_easy_perform(curl);
        if (result != CURLE_OK) return classify(result, transfer, detail);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &transfer.response.status);
        return std::move(transfer.response);
    }
};

}  // namespace

std::shared_ptr<HttpClient> HttpClient::makeDefault() { return std::make_shared<CurlHttpClient>(); }

}  // namespace vantrel
