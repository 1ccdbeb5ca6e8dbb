/*
 * Downloads a URL over https into memory with libcurl, capped in size and time and cancellable
 * from another thread. Each call uses its own easy handle, while global initialisation runs once
 * per process. A Sink collects the body and flags an over-limit response, and the progress
 * callback polls the cancel flag.
 */
#include "lib/update/http_client.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace velmora::desktop {
namespace {

struct Sink {
    std::string body;
    std::size_t limit;
    bool too_large = false;
};

// Refuses the whole chunk when it would push the body past the limit. Returning a count other than
// the chunk size makes libcurl stop the transfer. Example: with limit 100, body 90 and a chunk of
// 20, the total 110 exceeds 100, so the transfer stops.
std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    std::size_t n = size * count;
    if (sink->body.size() + n > sink->limit) {
        sink->too_large = true;
        return 0;  // aborts the transfer
    }
    sink->body.append(data, n);
    return n;
}

// A non-zero return aborts the transfer; a null cancel pointer never cancels.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* cancel = static_cast<const std::atomic<bool>*>(user);
    return (cancel && cancel->load()) ? 1 : 0;
}

}  // namespace

Result<std::string> https_get(const std::string& url, const HttpOptions& options) {
    static std::once_flag once;
    // curl_global_init is not thread-safe, so call_once stops concurrent first calls from racing.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return fail("cannot start an HTTP transfer");
    Sink sink{{}, options.max_bytes};
    char error[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Both the first request and every redirect are limited to https.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 15L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, options.timeout_seconds);
    // Stops libcurl from using signals for timeouts, as libcurl requires when transfers run on
    // threads other than the main one.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Velmora-desktop");
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, options.cancel);
    // Progress callbacks are off by default in libcurl; without this line the cancel flag is never
    // polled.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    CURLcode rc = curl_easy_perform(c);
    // Checked before rc, because an over-limit abort also ends with a curl error code.
    if (sink.too_large) return fail("the download from " + url + " is larger than allowed");
    if (rc != CURLE_OK)
        return fail(std::string(error[0] ? error : curl_easy_strerror(rc)) + " (" + url + ")");
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // Only 2xx statuses count, and the status checked is that of the final response after
    // redirects.
    if (status < 200 || status >= 300)
        return fail("HTTP status " + std::to_string(status) + " from " + url);
    return std::move(sink.body);
}

}  // namespace velmora::desktop
