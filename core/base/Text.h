// Text buffers: an Array<char> used as a growing string.
//
// The count is the text's length without a terminating NUL. Every append keeps
// one spare byte of capacity past the text, so textCStr can always terminate it
// without growing the count. Failed growth is fatal, as for every Array.
#pragma once

#include "core/base/Array.h"

namespace vx {

// Appends `s` (null appends nothing).
void textAdd(Array<char>& out, const char* s);
// Appends `length` bytes of `bytes`.
void textAddBytes(Array<char>& out, const char* bytes, u64 length);
// Appends text formatted with the printf rules; a formatting error appends
// nothing.
void textAddf(Array<char>& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Puts a NUL after the text (the count stays) and returns the text.
const char* textCStr(Array<char>& out);

// How many of the `length` bytes of `text` to keep so that at most `limit`
// remain: all of them when they fit, else `limit` stepped back over UTF-8
// continuation bytes, so the cut never splits a character. For a C string
// pass strnlen(text, limit + 1) as the length.
u64 utf8Cut(const char* text, u64 length, u64 limit);

// Copies `text` (null as "") into a fixed field of `capacity` bytes, cut with
// utf8Cut so it fits with its NUL; the rest of the field is zeroed, so a
// field written twice holds nothing of its first text. A zero capacity takes
// nothing. Reads no further into `text` than the field can hold.
void copyCut(char* field, u64 capacity, const char* text);

// Formats a one-sentence error into a caller's buffer of `size` bytes, cut to
// fit; a null or empty buffer takes nothing.
void formatError(char* error, u32 size, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Copies a built text into an error buffer, cut inside its room but never
// inside a character; a null or empty buffer takes nothing.
void copyError(char* error, u32 size, const Array<char>& text);
// formatError, then false, for refusals written `return failWith(...)`.
bool failWith(char* error, u32 size, const char* format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace vx
