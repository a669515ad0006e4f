#pragma once
// The pairing page that "/connect" shows on this PC: a QR code that opens the phone page
// with the PIN in its fragment, and the same address and PIN as text.
//
// What it offers:
//   connectPage(lanIP, s)  the finished page for this PC's home-network address and the
//                          run's port and PIN; the caller looks the address up for each
//                          page, since it may change. The QR code is left out when the
//                          link is too long for any QR code.
//   qrImageElement(link)   <img alt="..." src="data:image/png;base64,..."> holding a
//                          520 x 520 PNG of the link; "" when the encoder fails.
//   fillConnectTemplate()  one left-to-right pass over a template: {{QR}} and {{VERSION}}
//                          go in as they are, {{ADDR}} and {{PIN}} HTML-escaped; inserted
//                          text is never searched again.
//   htmlEscape(text)       & ' < > " as &amp; &#39; &lt; &gt; &#34;
//   base64Encode(bytes)    standard alphabet, "=" padding, no line breaks.
#include <string>
#include <string_view>

namespace quillmere {

struct settings;

std::string connectPage(std::string_view lanIP, const settings& s);

std::string qrImageElement(std::string_view link);

std::string fillConnectTemplate(std::string_view page, std::string_view image, std::string_view address,
                                std::string_view pin);

std::string htmlEscape(std::string_view text);

std::string base64Encode(std::string_view bytes);

} // namespace quillmere
