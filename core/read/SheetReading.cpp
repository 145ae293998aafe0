/*
 * Turns the symbols recognised on a page into JSON and back, and manages the memory of the reading
 * that holds them. Each symbol travels as one flat array of thirteen numbers in a fixed order,
 * followed by its text when it has one; writeSheetReading and readSymbol have to agree on that
 * order. Texts share one character array and symbols refer to them by offset, so parsing clears
 * and refills both arrays together. A reading must be initialised before it is written out or
 * parsed into.
 */
#include "core/read/SheetReading.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/base/Arena.h"
#include "core/io/Json.h"

namespace vx {
namespace {

const char kReadingFormat[] = "kivo-omr-reading/1";
// The reader picks the numbers by position, so a field added to the writer's list has to be added
// to readSymbol and counted here as well.
constexpr u32 kSymbolNumbers = 13;
constexpr u64 kParseBlockBytes = 64 * 1024;

// Numbers from the file are truncated toward zero and saturated to the field's
// range, so a wild value can never become undefined behaviour or wrap around.
double truncated(double v) { return std::isnan(v) ? 0 : std::trunc(v); }

// 255.9 and 300 both become 255, and -0.5 becomes 0.
u8 toByte(double v) {
    v = truncated(v);
    if (v <= 0) return 0;
    if (v >= 255) return 255;
    return u8(v);
}

i32 toI32(double v) {
    v = truncated(v);
    if (v <= -2147483648.0) return INT32_MIN;
    if (v >= 2147483647.0) return INT32_MAX;
    return i32(v);
}

u32 toU32(double v) {
    v = truncated(v);
    if (v <= 0) return 0;
    if (v >= 4294967295.0) return UINT32_MAX;
    return u32(v);
}

i64 toI64(double v) {
    v = truncated(v);
    // 2^63 is exactly representable; every double below it converts safely.
    if (v <= -9223372036854775808.0) return INT64_MIN;
    if (v >= 9223372036854775808.0) return INT64_MAX;
    return i64(v);
}

// Unlike the integer conversions this keeps the fraction. Infinities end at the largest finite
// float of their sign.
f32 toF32(double v) {
    if (std::isnan(v)) return 0;
    if (v > double(FLT_MAX)) return FLT_MAX;
    if (v < -double(FLT_MAX)) return -FLT_MAX;
    return f32(v);
}

double roundedTo(double v, double scale) { return std::floor(v * scale + 0.5) / scale; }

void readSymbol(JsonValue* item, SheetReading& reading) {
    double numbers[kSymbolNumbers];
    u32 count = 0;
    const char* text = nullptr;
    // Numbers and strings are collected apart, so a text may stand anywhere among the numbers.
    // Numbers past the thirteenth are ignored, and of several strings the last one counts.
    for (JsonValue* v = item->child; v; v = v->next) {
        if (v->kind == kJsonNumber) {
            if (count < kSymbolNumbers) numbers[count++] = v->number;
        } else if (v->kind == kJsonString) {
            text = v->string;
        }
    }
    if (count < kSymbolNumbers) return;
    // The negated form also turns away NaN, which fails both comparisons. The test runs before
    // truncation, so 132.9 passes and is stored as 132, while -0.5 is refused.
    if (!(numbers[0] >= 0 && numbers[0] < kSheetSymbolKinds)) return;
    if (!(numbers[6] >= 0 && numbers[6] < 7)) return;

    SheetSymbol s;
    std::memset(&s, 0, sizeof s);
    s.kind = u16(numbers[0]);
    s.x = toF32(numbers[1]);
    s.y = toF32(numbers[2]);
    s.w = toF32(numbers[3]);
    s.h = toF32(numbers[4]);
    s.confidence = toF32(numbers[5]);
    s.a = toByte(numbers[6]);
    s.b = toByte(numbers[7]);
    s.c = toByte(numbers[8]);
    s.g = toI32(numbers[9]);
    s.e = toU32(numbers[10]);
    s.f = toI64(numbers[11]);
    s.d = toByte(numbers[12]);
    s.page = u16(reading.page);
    s.text = kSheetSymbolNoText;
    if (text) {
        // The offset has to be taken before the append moves the count. With three characters
        // already stored, the text "ab" gets offset 3 and the count becomes 6, terminator
        // included.
        s.text = reading.texts.count;
        reading.texts.append(text, u32(std::strlen(text) + 1));
    }
    reading.symbols.push(s);
}

}  // namespace

void SheetReading::init(u32 pageNumber, Allocator* allocator) {
    alloc = orDefault(allocator);
    page = pageNumber;
    reserved = 0;
    detections.init(alloc);
    pageText.init(alloc);
    symbols.init(alloc);
    texts.init(alloc);
}

void SheetReading::destroy() {
    detections.release();
    pageText.release();
    symbols.release();
    texts.release();
}

const char* SheetReading::symbolText(const SheetSymbol& symbol, u32* length) const {
    *length = 0;
    if (symbol.text == kSheetSymbolNoText) return nullptr;
    if (symbol.text >= texts.count) return "";
    const char* start = texts.items + symbol.text;
    const void* end = std::memchr(start, 0, texts.count - symbol.text);
    *length = end ? u32(static_cast<const char*>(end) - start) : texts.count - symbol.text;
    return start;
}

SheetReading* createSheetReading(u32 page, Allocator* allocator) {
    Allocator* alloc = orDefault(allocator);
    SheetReading* reading = allocItems<SheetReading>(alloc, 1);
    if (!reading) return nullptr;
    reading->init(page, alloc);
    return reading;
}

void destroySheetReading(SheetReading* reading) {
    if (!reading) return;
    Allocator* alloc = reading->alloc;
    reading->destroy();
    freeItems(alloc, reading, 1);
}

void writeSheetReading(const SheetReading& reading, Array<char>& out) {
    JsonWriter w;
    w.init(out.alloc);
    w.beginObject(false);
    w.key("format");
    w.string(kReadingFormat);
    w.key("page");
    w.integer(reading.page);
    w.key("symbols");
    w.beginArray(false);
    Array<char> cut;
    cut.init(out.alloc);
    for (const SheetSymbol& s : reading.symbols) {
        w.beginArray(true);
        w.integer(s.kind);
        w.number(roundedTo(s.x, 10));
        w.number(roundedTo(s.y, 10));
        w.number(roundedTo(s.w, 10));
        w.number(roundedTo(s.h, 10));
        w.number(roundedTo(s.confidence, 1000));
        w.integer(s.a);
        w.integer(s.b);
        w.integer(s.c);
        w.integer(s.g);
        w.integer(s.e);
        w.integer(s.f);
        w.integer(s.d);
        if (s.text != kSheetSymbolNoText) {
            u32 length = 0;
            const char* text = reading.symbolText(s, &length);
            // The writer wants a terminated text; a last text that lost its
            // terminator is copied out first.
            if (s.text < reading.texts.count && u64(s.text) + length == reading.texts.count) {
                // Offset plus length reaches the count only when no terminator was found: offset 4
                // and length 3 in an array of 7 means that none of the characters 4 to 6 is zero.
                cut.clear();
                cut.append(text, length);
                cut.push('\0');
                text = cut.items;
            }
            w.string(text);
        }
        w.endArray();
    }
    w.endArray();
    w.endObject();
    cut.release();

    out.release();
    out = w.text;
}

bool parseSheetReading(const char* json, u64 length, SheetReading& reading) {
    if (!json) return false;
    Arena arena;
    arena.init(defaultAllocator(), kParseBlockBytes);
    JsonValue* root = jsonParse(json, length, &arena);
    bool ok = root && root->kind == kJsonObject;
    if (ok) {
        const char* format = root->str("format", nullptr);
        ok = format && std::strcmp(format, kReadingFormat) == 0;
    }
    if (ok) {
        // Clearing waits until the format has matched, so that a refused input leaves the old
        // symbols and texts in place.
        reading.symbols.clear();
        reading.texts.clear();
        i64 page = root->integer("page", 0);
        // Set before the symbols are read, because readSymbol copies the page into each of them. A
        // page of -3 becomes 0 and 5000000000 becomes 4294967295.
        reading.page = page < 0 ? 0 : page > i64(UINT32_MAX) ? UINT32_MAX : u32(page);
        JsonValue* symbols = root->get("symbols");
        if (symbols && symbols->kind == kJsonArray) {
            for (JsonValue* item = symbols->child; item; item = item->next) {
                if (item->kind == kJsonArray) readSymbol(item, reading);
            }
        }
    }
    // Success and refusal both pass through here, so the arena is released either way; nothing
    // uses the parsed tree after this.
    arena.destroy();
    return ok;
}

}  // namespace vx
