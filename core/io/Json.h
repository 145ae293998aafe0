// JSON: the one writer of every JSON file and the one reader of every JSON text.
//
// JsonWriter appends into a growing text that it owns: two-space indentation,
// one member per line, and containers the caller opens as compact written on
// one line. Numbers are written as the shortest text that reads back exactly;
// a non-finite number is written as 0 so the output is always valid JSON. At
// most 63 containers may be open at once (a 64th is fatal).
//
// jsonParse builds a tree of JsonValue nodes in the caller's Arena and never
// touches the heap, so a whole request's tree goes away with its arena. Every
// node remembers the span of input text it came from (the input must outlive
// those pointers), and every member returned by get() is marked read, so a
// loader can find and keep the members it did not understand. Malformed text of
// any kind yields null, with no message: callers say what they were reading.
//
// jsonQuote and jsonValueText append compact JSON to a text buffer; the
// assistant's answers are built with them.
//
// Nothing here is shared between threads; each writer and tree has one owner.
#pragma once

#include "core/base/Arena.h"
#include "core/base/Array.h"

namespace vx {

enum JsonKind : u8 {
    kJsonNull = 0,
    kJsonBoolean = 1,
    kJsonNumber = 2,
    kJsonString = 3,
    kJsonArray = 4,
    kJsonObject = 5,
};

struct JsonWriter {
    Array<char> text;  // the JSON so far, without a terminating NUL
    u32 depth;         // open containers; 0 at the top level
    u32 compactDepth;  // 0, or the depth of the outermost open compact container
    u64 hasNoItem;     // bit d: the container at depth d has no item yet
    bool afterKey;     // a member name was just written; its value needs no separator

    // An empty text on `alloc` (null: defaultAllocator()).
    void init(Allocator* alloc);
    // Frees the text; safe on a zeroed writer.
    void destroy();

    void beginObject(bool compact);
    void beginArray(bool compact);
    void endObject();
    void endArray();
    // The member name of the value written next.
    void key(const char* name);

    // A null text is written as "".
    void string(const char* text);
    void integer(i64 value);
    void number(double value);
    void boolean(bool value);
    void null();
    // Already-encoded JSON (for instance a member's source span kept from an
    // older file), written unchanged as the next value.
    void rawValue(const char* json, u32 length);

    // The steps the writers above are built from. raw() appends bytes with no
    // separator logic; newline() breaks the line unless a compact container is
    // open; separator() writes what goes before the next item of the innermost
    // container.
    void raw(const char* bytes, u32 length);
    void newline();
    void separator();
};

// One node of a parsed tree; nodes and decoded strings live in the Arena given
// to jsonParse. Arrays and objects are walked through child and next.
struct JsonValue {
    u8 kind;      // JsonKind
    u8 boolean;   // a boolean's value, 0 or 1
    u8 readMark;  // set by get() when this node is returned as a member; never cleared
    // 1: an array checked but not built (see JsonDefer): no children, count 0,
    // its items made by jsonExpand from the source span.
    u8 deferred;
    u32 count;    // children of an array or object
    f64 number;
    const char* string;  // decoded UTF-8 of a string, NUL-terminated
    // Decoded member name; null for array items and the root. Members with the
    // same name in one tree may share the text.
    const char* key;
    JsonValue* child;    // first child, in text order
    JsonValue* next;     // next sibling
    const char* source;  // first byte of this value in the input, after whitespace
    u32 sourceLength;    // input bytes from that first byte to just after the last

    // The first member whose name equals `name` byte for byte, marked read; null
    // when there is none or this is not an object.
    JsonValue* get(const char* name);

    // The member's value when it has the wanted kind, else `fallback`. The member
    // is marked read either way.
    // num: a finite number.
    double num(const char* name, double fallback);
    // integer: a finite number of at most 9e15 in magnitude, rounded to the
    // nearest integer, halves away from zero.
    i64 integer(const char* name, i64 fallback);
    // flag: a boolean.
    bool flag(const char* name, bool fallback);
    // str: a string's decoded text; `fallback` unchanged otherwise.
    const char* str(const char* name, const char* fallback);
};

// Arrays a parse checks but does not build: the value of each member named
// `member` of the objects in the array that is the root object's member
// `list`, when that value is an array. A large document's bulk (a song's notes
// under its clips) can then be built a piece at a time into an arena that is
// emptied between pieces, instead of all at once beside everything else.
struct JsonDefer {
    const char* list;
    const char* member;
};

// The root of the tree, or null unless `text` is exactly one JSON value with
// optional whitespace around it. `text` need not be NUL-terminated. Nodes made
// before a failure stay in the arena until it is destroyed. With `defer`, the
// arrays it names are checked as fully as the rest, so a text is refused or
// taken whole either way, and come back as deferred nodes, which anything
// walking the tree (jsonValueText included) sees as empty arrays until
// jsonExpand builds them.
JsonValue* jsonParse(const char* text, u64 length, Arena* arena, const JsonDefer* defer = nullptr);

// The array a deferred node stands for, built in `arena` from the node's source
// span (which must still be there), with its key and read mark; any other node
// comes back as it is. Null only when `arena` or the node is null.
JsonValue* jsonExpand(const JsonValue* value, Arena* arena);

// Appends `s` as a JSON string literal (null: ""). Bytes from 0x20 up pass
// unchanged; the text is not checked as UTF-8.
void jsonQuote(Array<char>& out, const char* s);
// Appends `v` as compact JSON with no spaces, members in their order; a null
// pointer is written as null.
void jsonValueText(Array<char>& out, const JsonValue* v);

}  // namespace vx
