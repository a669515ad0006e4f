#pragma once
// Values set once at start and read everywhere afterwards, without a lock.
#include <string>

namespace quillmere {

inline constexpr char version[] = "1.0.0";

// $QUILLMERE_PORT when set and not empty, else "8787"; taken before main runs and used
// as it is (not validated) in the listening address and every local URL.
extern std::string port;
// Set by start-up from the PIN file before any other thread starts.
extern std::string pin;

// "http://127.0.0.1:PORT/#pin=PIN", the phone page on this PC.
std::string localPhoneAddress();

} // namespace quillmere
