// Sheet readings: what optical music recognition found on one page of a score.
//
// A reading is a list of symbols, each with its box and confidence, plus the
// symbols' texts. The song file keeps every reading as a JSON attachment
// ("kivo-omr-reading/1"); writeSheetReading and parseSheetReading are its
// writer and reader. The JSON carries only the page and the symbols: the
// detection bytes and the page text kept beside a reading are stored as their
// own attachments, and these functions leave them alone.
//
// A reading owns its arrays, all on the allocator given to init. Readings have
// one owner (the sheet that holds them) and are not shared between threads.
#pragma once

#include "core/base/Array.h"

namespace vx {

inline constexpr u32 kSheetSymbolNoText = 0xFFFFFFFF;
// Symbol kinds are the recogniser's vocabulary: 0 up to, not including, this.
inline constexpr u32 kSheetSymbolKinds = 133;

// One recognised symbol. The fields a-g are the recogniser's own values, kept
// as read; the core gives them no meaning beyond their ranges.
struct SheetSymbol {
    u16 kind;  // 0-132
    u8 a;      // 0-6
    u8 b;
    u8 c;
    u8 d;
    u16 page;  // the page of the reading that holds it
    f32 x, y, w, h;  // the symbol's box on the page
    f32 confidence;
    u32 e;
    i64 f;
    i32 g;
    u32 text;  // offset of its zero-terminated text in `texts`, or kSheetSymbolNoText
};

struct SheetReading {
    u32 page;
    u32 reserved;
    Array<u8> detections;  // the recogniser's detection bytes, stored beside the reading
    Array<u8> pageText;    // the page's text bytes, stored beside the reading
    Array<SheetSymbol> symbols;
    Array<char> texts;  // the symbols' texts, each zero-terminated, one after another
    Allocator* alloc;

    // An empty reading of `page` on `allocator` (null: defaultAllocator()).
    void init(u32 pageNumber, Allocator* allocator);
    // Frees every array; safe on a zeroed reading.
    void destroy();

    // The text of a symbol: "" for an offset past the end, null for none. A
    // text is cut at the end of `texts` when its terminator is missing, so the
    // returned length is the one to use.
    const char* symbolText(const SheetSymbol& symbol, u32* length) const;
};

// A fresh empty reading of `page` made on `allocator` (null: default), as the
// sheet library holds them; null when memory is exhausted. Freed with
// destroySheetReading, which is safe on null.
SheetReading* createSheetReading(u32 page, Allocator* allocator);
void destroySheetReading(SheetReading* reading);

// Replaces the contents of `out` with the reading's JSON (symbols one to a
// line), on `out`'s allocator.
void writeSheetReading(const SheetReading& reading, Array<char>& out);

// True when `json` is an object whose "format" is "kivo-omr-reading/1"; the
// reading's symbols and texts are then replaced by the ones read and its page
// set from "page" (0 when absent). Symbols that are not arrays, have fewer than
// 13 numbers, an unknown kind or a field `a` outside 0-6 are skipped; the
// others are kept. On false the reading is untouched.
bool parseSheetReading(const char* json, u64 length, SheetReading& reading);

}  // namespace vx
