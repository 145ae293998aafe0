// The front end's standard streams: request lines in, answer lines out, log
// lines to standard error. Only the front end writes to standard error, and
// every line it writes there begins "kivo-mcp: ".
//
// All of it runs on the main thread. A write that fails (the AI app went
// away) is not an error here: the program goes on until its input ends.
#pragma once

#include <cstdio>

#include "core/base/Array.h"

namespace kivomcp {

// The longest request line kept: bytes before the line feed, a carriage
// return included. The app link's host reads no more either.
constexpr vx::u64 kMaxRequestLine = 16ull << 20;
// A line buffer grown past this is given back before the next line is read,
// so one large request does not keep its memory for the rest of the run.
constexpr vx::u64 kKeptLineBytes = 4ull << 20;

// Reads `in` up to the next line feed into `line` (emptied first, the line
// feed not kept, one carriage return before it dropped). True when a line was
// read; at the end of input, true only when an unterminated last line holds
// something. A line longer than `maxBytes` is read to its end without being
// kept: `line` is left empty and `*tooLong` (when given) set, so the caller
// can answer it; `*tooLong` is false for every other line.
bool readLine(FILE* in, vx::Array<char>* line, bool* tooLong = nullptr, vx::u64 maxBytes = kMaxRequestLine);

// Reads `in` line by line to its end and calls `onLine` for every line that
// is not empty; a line over kMaxRequestLine is answered on standard output
// with a JSON-RPC error instead, and buffers are given back as they shrink.
void serveLines(FILE* in, void (*onLine)(void* user, const char* line, vx::u64 length), void* user);

// Gives back a buffer grown past kKeptLineBytes (emptied either way).
void giveBackLarge(vx::Array<char>* buffer);

// Writes one answer line as it stands to `out` and flushes; an empty buffer
// writes nothing.
void writeOut(const vx::Array<char>& answer, FILE* out = stdout);

// The session's log call: "kivo-mcp: " and the line on standard error, unless
// the run is quiet.
void logLine(void* user, const char* line);

// A line that is written whatever --quiet says (start-up lines, failures).
void sayLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kivomcp
