#include "http/connect_page.hpp"

#include <array>
#include <utility>

#include "assets/assets.hpp"
#include "services/settings.hpp"
#include "base/qr.hpp"

namespace quillmere {

std::string htmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '\'': out += "&#39;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&#34;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string base64Encode(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned n = unsigned(static_cast<unsigned char>(bytes[i])) << 16 |
                           unsigned(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                           unsigned(static_cast<unsigned char>(bytes[i + 2]));
        out += alphabet[n >> 18];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        unsigned n = unsigned(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2) n |= unsigned(static_cast<unsigned char>(bytes[i + 1])) << 8;
        out += alphabet[n >> 18];
        out += alphabet[(n >> 12) & 63];
        out += rest == 2 ? alphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string qrImageElement(std::string_view link) {
    std::string png;
    if (qrPng(link, 520, png)) return "";
    return "<img alt=\"QR code that opens the phone page\" src=\"data:image/png;base64," + base64Encode(png) + "\">";
}

std::string fillConnectTemplate(std::string_view page, std::string_view image, std::string_view address,
                                std::string_view pin) {
    const std::string escapedAddress = htmlEscape(address), escapedPin = htmlEscape(pin);
    const std::array<std::pair<std::string_view, std::string_view>, 4> fills{{
        {"{{QR}}", image},
        {"{{ADDR}}", escapedAddress},
        {"{{PIN}}", escapedPin},
        {"{{VERSION}}", version},
    }};
    std::string out;
    out.reserve(page.size() + image.size() + escapedAddress.size() + escapedPin.size());
    size_t at = 0;
    while (at < page.size()) {
        const size_t open = page.find("{{", at);
        if (open == std::string_view::npos) {
            out.append(page.substr(at));
            break;
        }
        out.append(page.substr(at, open - at));
        at = open;
        bool filled = false;
        for (const auto& [name, value] : fills) {
            if (page.substr(at, name.size()) == name) {
                out.append(value);
                at += name.size();
                filled = true;
                break;
            }
        }
        // Not a placeholder: keep one brace and look again, so "{{{QR}}" still finds its {{QR}}.
        if (!filled) out += page[at++];
    }
    return out;
}

std::string connectPage(std::string_view lanIP, const settings& s) {
    const std::string address = "http://" + std::string(lanIP) + ":" + s.port;
    return fillConnectTemplate(assets::connectTemplate(), qrImageElement(address + "/#pin=" + s.pin), address, s.pin);
}

} // namespace quillmere
