// Text conversions of the platform layer (UTF-8, UTF-32 wide text, Windows-1252).
#pragma once

#include <string>

namespace platform {

std::wstring utf8_to_wide(const std::string &text);
std::string wide_to_utf8(const std::wstring &text);
std::wstring utf8_to_wide(const char *text);
std::string wide_to_utf8(const wchar_t *text);

// ASCII-only case folding, as the registry and the spooler compare names.
std::string fold_case(const std::string &text);

// The one-line form of a text in the machine's state files: control bytes, bytes above
// 0x7E, "%" and the bytes of `also` become "%XX".
std::string percent_escape(const std::string &text, const char *also = "");
std::string percent_unescape(const std::string &text);
int hex_digit(char c);  // 0-15, or -1

}  // namespace platform
