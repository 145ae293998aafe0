// The bar reader.
#include "core/agent/BarReader.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/model/Document.h"

namespace vx {

// Must run before anything else uses the object, and again before it is used after destroy.
void TextExtras::init(Allocator* alloc) {
    graces.init(alloc);
    pedalBars.init(alloc);
    pedalSteps.init(alloc);
    lyricBars.init(alloc);
    syllables.init(alloc);
    // sizeof gives the full size only while these members are arrays; for a pointer it would clear
    // just the first few bytes.
    std::memset(lanesToAdd, 0, sizeof lanesToAdd);
    laneCount = 0;
    std::memset(shortBars, 0, sizeof shortBars);
    std::memset(shortBeats, 0, sizeof shortBeats);
    shortCount = 0;
    // Below any bar index, so bar 0 isn't mistaken for the starting value.
    highestBar = -1;
}

// Releases the arrays only; the counts and the fixed tables keep their old values.
void TextExtras::destroy() {
    graces.release();
    pedalBars.release();
    pedalSteps.release();
    lyricBars.release();
    syllables.release();
}

// Resets the reader for one text. It keeps pointers to everything passed in, so all of it must
// outlive the reading. Neither the events nor the side results are cleared here.
void Reader::begin(const Document& document, const Track& t, Array<TextEvent>* events, char* errorBuffer, u32 size,
                   TextExtras* sideResults) {
    doc = &document;
    track = &t;
    error = errorBuffer;
    capacity = size;
    extras = sideResults;
    centre = 64;
    duration = 960;
    lastEvent = -1;
    lastEnd = -1;
    out = events;
}

// Returns false in every case, so a caller can report and give up in one statement. Without a
// buffer the message is dropped but the result is the same. A long message is cut to fit: a
// capacity of 4 turns "not yet" into "not".
bool Reader::fail(const char* format, ...) {
    if (!error || !capacity) return false;
    va_list args;
    va_start(args, format);
    std::vsnprintf(error, capacity, format, args);
    va_end(args);
    return false;
}

bool Reader::note(char*, bool, TextNote*, bool) { return fail("not yet"); }
bool Reader::noteOrHeld(char*, bool, TextEvent*, u32) { return fail("not yet"); }
bool Reader::mark(char*, TextNote*, bool) { return fail("not yet"); }
bool Reader::isMarkWord(const char*) const { return false; }
bool Reader::graces(char*, TextNote*) { return fail("not yet"); }
bool Reader::rate(const char*, u8*) { return false; }
bool Reader::chordSymbol(char*, TextEvent*, u32) { return fail("not yet"); }

bool parseBarsText(const Document&, u32, u32, const char*, u32, u32, Array<TextEvent>& out, char* error,
                   u32 capacity, TextExtras*) {
    // Emptied first, so a reused array doesn't show events of an earlier text.
    out.clear();
    if (error && capacity) std::snprintf(error, capacity, "not yet");
    return false;
}

u32 splitTop(char*, char, char**, u32) { return 0; }
u32 splitMarks(char*, char, char**, u32) { return 0; }

bool drumRowOf(const Document&, const Track&, u8, u8*, TextExtras*, char* error, u32 capacity) {
    if (error && capacity) std::snprintf(error, capacity, "not yet");
    return false;
}
bool drumRowByName(const Document&, const Track&, const char*, u32, u8*, u8*, TextExtras*, char* error,
                   u32 capacity) {
    if (error && capacity) std::snprintf(error, capacity, "not yet");
    return false;
}
void kitLanes(const Document&, const Track&, char out[300]) { out[0] = 0; }

bool fretTextEvents(const Document&, u32, Array<TextEvent>&, char* error, u32 capacity) {
    if (error && capacity) std::snprintf(error, capacity, "not yet");
    return false;
}

}  // namespace vx
