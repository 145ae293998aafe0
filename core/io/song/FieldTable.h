// Field tables: the members of a JSON object that map onto the fields of a
// fixed-size record (a row, an entity record), described once in a constant
// array with a row per member, so that one reader and one writer walk the same
// description and a member is added, renamed or given a new range in one row.
//
// A row names the member, says how its value is read and written (its kind),
// where its field lies inside the record (offset, width, signedness) and what
// the value may be (range, fallback, words). Members too irregular for that
// (arrays, nested objects, members whose rule reads other members) are rows of
// kind kFieldCustom with a reading and a writing function of their own; the
// table still gives them their place in the order. What `bit` means, and how a
// refused value is answered, is up to each table's walker.
//
// readField never fails on a missing member or one of the wrong JSON kind (it
// reads as the fallback); it refuses a number out of range, a text that does
// not fit and, for strict words, a present member that is not a string.
//
// Plain data; one thread at a time, as for the JSON tree.
#pragma once

#include "core/base/Types.h"
#include "core/io/Json.h"

namespace vx {

enum FieldKind : u8 {
    kFieldInteger = 0,  // a number, rounded as JsonValue::integer rounds; refused outside low..high
    kFieldFlag = 1,     // true or false, stored as 1 or 0
    kFieldWord = 2,     // one of `words`, stored as its index; another text reads as the fallback
    kFieldText = 3,     // a string of 1 to width - 1 bytes into a zero-filled char field; refused otherwise
    kFieldCustom = 4,   // read and written by the row's own functions
};

enum FieldFlags : u8 {
    kFieldOmitZero = 1,       // written only when the field is not zero
    kFieldInverted = 2,       // a flag stored as 0 for true and 1 for false
    kFieldStrict = 4,         // a word member present but not a string is refused
    kFieldFallbackKept = 8,   // the fallback is the field's value before reading
    kFieldNeedsBit = 16,      // read only when the record already holds `bit` (the walker decides)
    kFieldOmitZeroInFull = 32,  // left out when zero and the walker writes every member
};

// Any number a member can hold: JsonValue::integer reads larger ones as the
// fallback.
constexpr i64 kAnyFieldValue = i64(1) << 62;

struct JsonField {
    const char* key;
    u8 kind;      // FieldKind
    u8 flags;     // FieldFlags
    u8 width;     // bytes: 1, 2, 4 or 8 for numbers, flags and words; the array size for texts
    u8 isSigned;  // numbers stored in a signed field
    u32 offset;   // of the field inside the record
    u32 bit;      // the walker's: a component or a group of members
    i64 low;
    i64 high;
    i64 fallback;
    const char* const* words;
    u32 wordCount;
    // kFieldCustom: false when the value is refused. `reading` and `record` are
    // what the table's walker passes (the record itself, or the state of one
    // read around it).
    bool (*read)(JsonValue* object, void* reading);
    void (*write)(JsonWriter& w, const void* record);
};

// The field's value as a number (numbers, flags and words).
i64 fieldValue(const void* record, const JsonField& f);
// Stores `value` into the field, cut to its width.
void setFieldValue(void* record, const JsonField& f, i64 value);
// Whether any byte of the field is not zero.
bool fieldSet(const void* record, const JsonField& f);
// Reads member `f.key` of `object` into the field of `record` (not for
// kFieldCustom): false when the rule refuses the value, leaving the field as
// it was.
bool readField(JsonValue* object, const JsonField& f, void* record);
// Writes the member's key and the field's value (not for kFieldCustom).
void writeField(JsonWriter& w, const JsonField& f, const void* record);

// A flag bit written as `"key": true` only when set, for records whose flags
// are not worth a field table of their own.
struct FlagMember {
    u32 flag;
    const char* key;
};
// Writes the members whose flag `flags` holds, in the list's order.
void writeFlagMembers(JsonWriter& w, u32 flags, const FlagMember* members, u32 count);
template <u32 N>
void writeFlagMembers(JsonWriter& w, u32 flags, const FlagMember (&members)[N]) {
    writeFlagMembers(w, flags, members, N);
}

}  // namespace vx
