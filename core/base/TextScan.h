// Scanning text: character classes, prefixes, words and case.
//
// The readers of the bar notation, the assistant's words, the song files and
// the importers all walk plain ASCII-structured text a byte at a time; these
// are the small tests and steps they share. Bytes outside ASCII are never
// digits, spaces or letters here, so UTF-8 text passes through untouched.
#pragma once

#include <cstring>

#include "core/base/Types.h"

namespace vx {

// '0' to '9'.
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A space, a tab, a carriage return or a line feed: the white space of XML,
// JSON and of text typed across lines.
inline bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A space or a tab: the blanks inside one line.
inline bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

// A space, a tab or a carriage return: the blanks inside one line of text
// that may have come with Windows line ends.
inline bool isSpaceTabOrReturn(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// At least one character, every one of them a digit.
inline bool allDigits(const char* text) {
    if (!*text) return false;
    for (; *text; ++text)
        if (!isDigit(*text)) return false;
    return true;
}

// `text` past its leading spaces (only ' ': tabs and line ends stay).
inline const char* skipSpaces(const char* text) {
    while (*text == ' ') ++text;
    return text;
}

// `text` begins with `prefix`; a null `text` begins with nothing.
inline bool startsWith(const char* text, const char* prefix) {
    return text && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Both texts are there and hold the same bytes; a null one equals nothing.
inline bool sameText(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// 'A' to 'Z' as 'a' to 'z'; every other byte as it is.
inline char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// lowerAscii over a NUL-terminated text, in place.
inline void lowerAsciiText(char* text) {
    for (; *text; ++text) *text = lowerAscii(*text);
}

}  // namespace vx
