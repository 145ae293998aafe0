// Reading request lines and writing answer and log lines.
#include "tools/mcp/Lines.h"

#include <cstdarg>

#include "core/agent/mcp/McpSession.h"
#include "core/base/Text.h"
#include "tools/mcp/CommandLine.h"

namespace kivomcp {

using namespace vx;

namespace {

// One write per log line, so lines from this process never interleave
// mid-line with what else shares standard error.
void writeLogLine(Array<char>& text) {
    textAdd(text, "\n");
    fwrite(text.items, 1, text.count, stderr);
    fflush(stderr);
}

}  // namespace

// Leaves the buffer empty either way: up to kKeptLineBytes its block stays for the next line,
// above that the block is released and the buffer starts again on the same allocator.
void giveBackLarge(Array<char>* buffer) {
    if (buffer->capacity > kKeptLineBytes) {
        Allocator* alloc = buffer->alloc;
        buffer->release();
        buffer->init(alloc);
    }
    buffer->clear();
}

// One buffer serves every line, so `onLine` must copy what it wants to keep past the call. Empty
// lines get no answer.
void serveLines(FILE* in, void (*onLine)(void* user, const char* line, u64 length), void* user) {
    // JSON-RPC's code for a message that is not a valid request.
    constexpr int kInvalidRequest = -32600;
    Array<char> line;
    line.init(nullptr);
    bool tooLong = false;
    while (readLine(in, &line, &tooLong)) {
        if (tooLong) {
            Array<char> answer;
            answer.init(nullptr);
            replyError(&answer, nullptr, kInvalidRequest,
                       "a request line is at most 16 MiB: this one was skipped to its end");
            writeOut(answer);
            answer.release();
        } else if (line.count) {
            onLine(user, line.items, line.count);
        }
    }
    line.release();
}

// False only when the input ends with nothing read: a last line without a newline still counts,
// and an empty line is true with a count of 0.
bool readLine(FILE* in, Array<char>* line, bool* tooLong, u64 maxBytes) {
    giveBackLarge(line);
    if (tooLong) *tooLong = false;
    int c;
    bool ended = true;
    u64 seen = 0;
    while ((c = getc_unlocked(in)) != EOF) {
        if (c == '\n') {
            ended = false;
            break;
        }
        // Past the limit the rest of the line is only counted, never kept.
        if (++seen > maxBytes) {
            giveBackLarge(line);
            continue;
        }
        char byte = char(c);
        line->push(byte);
    }
    // Tested before the end of input, because an overlong line has been emptied by now and would
    // pass for no line at all if the input stopped inside it.
    if (seen > maxBytes) {
        if (tooLong) *tooLong = true;
        return true;
    }
    if (ended && line->count == 0) return false;
    if (line->count > 0 && line->items[line->count - 1] == '\r') --line->count;
    return true;
}

void writeOut(const Array<char>& answer, FILE* out) {
    if (answer.count == 0) return;
    fwrite(answer.items, 1, answer.count, out);
    // The other side may be waiting for this answer before it sends more, so it can't stay in the
    // stream's buffer.
    fflush(out);
}

void logLine(void*, const char* line) {
    if (gQuiet) return;
    Array<char> text;
    text.init(nullptr);
    textAddf(text, "kivo-mcp: %s", line);
    writeLogLine(text);
    text.release();
}

// Unlike logLine, this writes even when gQuiet is set.
void sayLine(const char* format, ...) {
    Array<char> text;
    text.init(nullptr);
    textAdd(text, "kivo-mcp: ");
    va_list args;
    va_start(args, format);
    char small[512];
    va_list again;
    // The first vsnprintf uses up `args`, so a second pass needs its own copy.
    va_copy(again, args);
    int n = vsnprintf(small, sizeof small, format, args);
    if (n >= 0 && u64(n) < sizeof small) {
        textAddBytes(text, small, u64(n));
    } else if (n >= 0) {
        u32 start = text.count;
        // One byte more than the text, for vsnprintf's NUL, which the count then drops: 600 bytes
        // of text push 601 and keep 600.
        text.pushZeroed(u32(n) + 1);
        vsnprintf(text.items + start, u64(n) + 1, format, again);
        text.count = start + u32(n);
    }
    va_end(again);
    va_end(args);
    writeLogLine(text);
    text.release();
}

}  // namespace kivomcp
