#include "platform/http_client.hpp"

#include <curl/curl.h>
#include <dlfcn.h>

#include <memory>
#include <mutex>

#include "base/format.hpp"
#include "platform/owned_handle.hpp"

namespace quillmere {

namespace {

// libcurl and the TLS and protocol libraries behind it are most of the program's memory
// and start-up time, yet only the update check uses them: they are loaded at its first
// request, not at start.
struct curlApi {
    CURLcode (*globalInit)(long);
    CURL* (*easyInit)();
    CURLcode (*easySetopt)(CURL*, CURLoption, ...);
    CURLcode (*easyPerform)(CURL*);
    CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...);
    void (*easyCleanup)(CURL*);
    const char* (*easyStrerror)(CURLcode);
};

const curlApi* curl = nullptr;

template <class F>
bool resolve(void* library, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(library, name));
    return out != nullptr;
}

// The loaded library, or why it could not be loaded; tried once.
const curlApi* loadCurl(std::string& why) {
    static std::once_flag once;
    static curlApi api;
    static std::string failure;
    std::call_once(once, [] {
        void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            failure = std::string("the HTTP library could not be loaded: ") + dlerror();
            return;
        }
        if (!resolve(library, "curl_global_init", api.globalInit) ||
            !resolve(library, "curl_easy_init", api.easyInit) ||
            !resolve(library, "curl_easy_setopt", api.easySetopt) ||
            !resolve(library, "curl_easy_perform", api.easyPerform) ||
            !resolve(library, "curl_easy_getinfo", api.easyGetinfo) ||
            !resolve(library, "curl_easy_cleanup", api.easyCleanup) ||
            !resolve(library, "curl_easy_strerror", api.easyStrerror)) {
            failure = "the HTTP library is too old";
            return;
        }
        api.globalInit(CURL_GLOBAL_DEFAULT);
        curl = &api;
    });
    why = failure;
    return curl;
}

struct curlTraits {
    using type = CURL*;
    static CURL* invalid() { return nullptr; }
    static void close(CURL* c) { curl->easyCleanup(c); }
};
using ownedCurl = ownedHandle<curlTraits>;

struct transfer {
    CURL* curl = nullptr;
    std::size_t limit = 0;
    std::string bytes;
    bool tooBig = false;
    long status = 0; // a final status other than 200, found before the body was read
};

long responseCode(CURL* handle) {
    long code = 0;
    curl->easyGetinfo(handle, CURLINFO_RESPONSE_CODE, &code);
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

result<std::string> fetch(const std::string& address, std::size_t limit) {
    std::string why;
    if (!loadCurl(why)) return {.err = error::make(why)};
    ownedCurl easy(curl->easyInit());
    if (!easy) return {.err = error::make("the HTTP client could not start")};
    transfer t;
    t.curl = easy.get();
    t.limit = limit;
    char errorText[CURL_ERROR_SIZE] = "";

    CURL* c = easy.get();
    auto* set = curl->easySetopt;
    set(c, CURLOPT_URL, address.c_str());
    set(c, CURLOPT_ERRORBUFFER, errorText);
    // Time-outs must not raise signals in a program with threads.
    set(c, CURLOPT_NOSIGNAL, 1L);
    set(c, CURLOPT_TIMEOUT_MS, 20000L);
    set(c, CURLOPT_PROTOCOLS_STR, "http,https");
    set(c, CURLOPT_FOLLOWLOCATION, 1L);
    set(c, CURLOPT_MAXREDIRS, 10L);
    set(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(c, CURLOPT_HEADERFUNCTION, onHeader);
    set(c, CURLOPT_HEADERDATA, &t);
    set(c, CURLOPT_WRITEFUNCTION, onBody);
    set(c, CURLOPT_WRITEDATA, &t);

    CURLcode rc = curl->easyPerform(c);
    if (t.tooBig) return {.err = error::make("file is too big")};
    if (t.status != 0) return {.err = error::make(formatText("status %d", {t.status}))};
    if (rc != CURLE_OK) return {.err = error::make(errorText[0] ? errorText : curl->easyStrerror(rc))};
    if (long code = responseCode(c); code != 200) return {.err = error::make(formatText("status %d", {code}))};
    return {std::move(t.bytes)};
}

} // namespace quillmere
