#include "platform/http_client.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "core/format.hpp"

namespace quillmere {

namespace {

struct curlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using ownedCurl = std::unique_ptr<CURL, curlDeleter>;

struct transfer {
    CURL* curl = nullptr;
    std::size_t limit = 0;
    std::string bytes;
    bool tooBig = false;
    long status = 0; // a final status other than 200, found before the body was read
};

long responseCode(CURL* curl) {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

// Returning less than was offered makes curl abort the transfer.
size_t onHeader(char* data, size_t size, size_t n, void* p) {
    auto& t = *static_cast<transfer*>(p);
    n *= size;
    bool endOfHeaders = (n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n');
    if (!endOfHeaders) return n;
    long code = responseCode(t.curl);
    // Interim 1xx answers and redirects that curl may follow are not the final status yet.
    if (code < 200 || code == 200 || (code >= 300 && code < 400)) return n;
    t.status = code;
    return 0;
}

size_t onBody(char* data, size_t size, size_t n, void* p) {
    auto& t = *static_cast<transfer*>(p);
    n *= size;
    // A redirect that curl did not follow has a body of its own; it is not the file.
    if (long code = responseCode(t.curl); code != 200) {
        t.status = code;
        return 0;
    }
    std::size_t room = t.limit - t.bytes.size();
    if (n > room) {
        t.tooBig = true;
        return 0;
    }
    t.bytes.append(data, n);
    return n;
}

} // namespace

fetchResult fetch(const std::string& address, std::size_t limit) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    fetchResult r;
    ownedCurl curl(curl_easy_init());
    if (!curl) {
        r.err = error::make("the HTTP client could not start");
        return r;
    }
    transfer t;
    t.curl = curl.get();
    t.limit = limit;
    char errorText[CURL_ERROR_SIZE] = "";

    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, address.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    // Time-outs must not raise signals in a program with threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 20000L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

    CURLcode rc = curl_easy_perform(c);
    if (t.tooBig) {
        r.err = error::make("file is too big");
    } else if (t.status != 0) {
        r.err = error::make(formatText("status %d", {t.status}));
    } else if (rc != CURLE_OK) {
        r.err = error::make(errorText[0] ? errorText : curl_easy_strerror(rc));
    } else if (long code = responseCode(c); code != 200) {
        r.err = error::make(formatText("status %d", {code}));
    } else {
        r.bytes = std::move(t.bytes);
    }
    return r;
}

} // namespace quillmere
