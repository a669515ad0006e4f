#include "platform/http_client.hpp"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/format.hpp"
#include "platform/owned_handle.hpp"
#include "platform/text_windows.hpp"

namespace quillmere {

namespace {

using steadyClock = std::chrono::steady_clock;

using ownedInternet = ownedHandle<nullHandle<HINTERNET, WinHttpCloseHandle>>;

// The reasons that WinHTTP reports beside a failed certificate check.
std::string certificateProblems(DWORD flags) {
    static constexpr struct {
        DWORD flag;
        const char* text;
    } reasons[] = {
        {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "the certificate's issuer is not trusted"},
        {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "the certificate is for another name"},
        {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, "the certificate is out of date"},
        {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "the certificate was revoked"},
        {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, "the certificate's revocation could not be checked"},
        {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "the certificate is invalid"},
        {WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE, "the certificate is not for servers"},
        {WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, "the secure channel failed"},
    };
    std::string out;
    for (const auto& r : reasons)
        if (flags & r.flag) out += (out.empty() ? "" : ", ") + std::string(r.text);
    return out;
}

// What the status callback hands over to the waiting fetch. The session is asynchronous
// so that the 20-second limit can cancel any phase by closing the request; the callback
// keeps the exchange alive until WinHTTP says the request handle is gone, since a
// cancelled read may still write into the buffer.
struct exchange {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    DWORD failure = 0;
    DWORD certificateFlags = 0;
    DWORD bytesAvailable = 0;
    DWORD bytesRead = 0;
    char buffer[65536];

    void begin() {
        std::lock_guard lock(mu);
        done = false;
        failure = 0;
        bytesAvailable = 0;
        bytesRead = 0;
    }
};
using exchangeRef = std::shared_ptr<exchange>;

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    auto* ref = reinterpret_cast<exchangeRef*>(context);
    if (!ref) return;
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
        delete ref;
        return;
    }
    exchange& x = **ref;
    std::lock_guard lock(x.mu);
    switch (status) {
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
        x.certificateFlags = *static_cast<DWORD*>(info);
        return; // the request error follows
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: x.failure = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError; break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE: x.bytesAvailable = *static_cast<DWORD*>(info); break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: x.bytesRead = length; break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: break;
    default: return;
    }
    x.done = true;
    x.cv.notify_all();
}

error failure(DWORD code, DWORD certificateFlags = 0) {
    // WinHTTP keeps the texts of its own codes in winhttp.dll, not in the system's table;
    // some builds of it (Wine's) carry none, and then the code still says what failed.
    const bool own = code >= WINHTTP_ERROR_BASE && code <= ERROR_WINHTTP_HTTP_PROTOCOL_MISMATCH;
    std::string text =
        own ? systemMessage(code, {.module = L"winhttp.dll", .fallback = "WinHTTP error "}) : systemMessage(code);
    if (code == ERROR_WINHTTP_SECURE_FAILURE && certificateFlags) text += ": " + certificateProblems(certificateFlags);
    return error::fromWindows(text, code);
}

// Waits for the operation just started; a null error when it completed in time.
error await(exchange& x, steadyClock::time_point deadline) {
    std::unique_lock lock(x.mu);
    if (!x.cv.wait_until(lock, deadline, [&] { return x.done; })) return failure(ERROR_WINHTTP_TIMEOUT);
    if (x.failure) return failure(x.failure, x.certificateFlags);
    return {};
}

result<std::string> failed(error err) { return {.err = std::move(err)}; }

} // namespace

result<std::string> fetch(const std::string& address, std::size_t limit) {
    const auto deadline = steadyClock::now() + std::chrono::seconds(20);

    std::wstring url = utf16(address);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return failed(failure(GetLastError()));
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
        return failed(failure(ERROR_WINHTTP_UNRECOGNIZED_SCHEME));
    if (parts.dwHostNameLength == 0) return failed(failure(ERROR_WINHTTP_INVALID_URL));
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                        std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty() || path[0] != L'/') path.insert(0, L"/");

    // No agent name: the program sends no headers of its own.
    ownedInternet session(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                      WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    if (!session) return failed(failure(GetLastError()));
    // No single phase may wait longer than the whole fetch.
    WinHttpSetTimeouts(session.get(), 20000, 20000, 20000, 20000);

    ownedInternet connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) return failed(failure(GetLastError()));
    ownedInternet request(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                             WINHTTP_DEFAULT_ACCEPT_TYPES,
                                             parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (!request) return failed(failure(GetLastError()));

    DWORD maxRedirects = 10;
    if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &maxRedirects,
                          sizeof maxRedirects))
        return failed(failure(GetLastError()));

    auto x = std::make_shared<exchange>();
    auto* ref = new exchangeRef(x);
    auto context = reinterpret_cast<DWORD_PTR>(ref);
    if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) ||
        WinHttpSetStatusCallback(request.get(), onStatus,
                                 WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE |
                                     WINHTTP_CALLBACK_FLAG_HANDLES,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
        DWORD code = GetLastError();
        delete ref;
        return failed(failure(code));
    }
    // From here on the callback frees `ref` when the request handle closes.

    x->begin();
    if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, context))
        return failed(failure(GetLastError()));
    if (error err = await(*x, deadline)) return failed(err);

    x->begin();
    if (!WinHttpReceiveResponse(request.get(), nullptr)) return failed(failure(GetLastError()));
    if (error err = await(*x, deadline)) return failed(err);

    DWORD status = 0, size = sizeof status;
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return failed(failure(GetLastError()));
    if (status != 200) return failed(error::make(formatText("status %d", {status})));

    std::string bytes;
    for (;;) {
        // Asking first keeps each read to bytes already there: Wine's WinHttpReadData
        // otherwise waits in the caller's thread until the whole request is filled.
        x->begin();
        if (!WinHttpQueryDataAvailable(request.get(), nullptr)) return failed(failure(GetLastError()));
        if (error err = await(*x, deadline)) return failed(err);
        DWORD available = x->bytesAvailable;
        if (available == 0) break;

        std::size_t room = limit - bytes.size();
        // One byte beyond the room is enough to know that the file is too big.
        std::size_t want = std::min<std::size_t>({available, sizeof x->buffer, room == SIZE_MAX ? room : room + 1});
        x->begin();
        if (!WinHttpReadData(request.get(), x->buffer, DWORD(want), nullptr)) return failed(failure(GetLastError()));
        if (error err = await(*x, deadline)) return failed(err);
        DWORD n = x->bytesRead;
        if (n == 0) break;
        if (n > room) return failed(error::make("file is too big"));
        bytes.append(x->buffer, n);
    }
    return {std::move(bytes)};
}

} // namespace quillmere
