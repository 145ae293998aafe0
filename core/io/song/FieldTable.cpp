/*
 * Moves single values between JSON objects and fixed-size records, as a JsonField row describes
 * them. Numbers, flags and words all go through fieldValue and setFieldValue, which widen to i64
 * on the way out and cut to the field's width on the way in, so a range has to be checked on the
 * i64 before it is stored. Texts bypass that pair and are copied as bytes. No state is kept
 * between calls.
 */
#include "core/io/song/FieldTable.h"

#include <cstring>

#include "core/base/Assert.h"

namespace vx {
namespace {

u8* fieldAt(void* record, const JsonField& f) { return static_cast<u8*>(record) + f.offset; }
const u8* fieldAt(const void* record, const JsonField& f) { return static_cast<const u8*>(record) + f.offset; }

// The index of `text` among the row's words; -1 when it is none of them.
i64 wordIndex(const JsonField& f, const char* text) {
    for (u32 i = 0; i < f.wordCount; ++i)
        if (std::strcmp(f.words[i], text) == 0) return i64(i);
    return -1;
}

}  // namespace

i64 fieldValue(const void* record, const JsonField& f) {
    // The field is reached by byte offset and copied with memcpy, so it needs no particular
    // alignment or declared type.
    const u8* p = fieldAt(record, f);
    switch (f.width) {
        case 1: {
            u8 v;
            std::memcpy(&v, p, 1);
            // The sign comes from the row, not the bytes: 0xFF reads as -1 in a signed field and
            // as 255 otherwise.
            return f.isSigned ? i64(i8(v)) : i64(v);
        }
        case 2: {
            u16 v;
            std::memcpy(&v, p, 2);
            return f.isSigned ? i64(i16(v)) : i64(v);
        }
        case 4: {
            u32 v;
            std::memcpy(&v, p, 4);
            return f.isSigned ? i64(i32(v)) : i64(v);
        }
        default: {
            VX_ASSERT(f.width == 8);
            i64 v;
            std::memcpy(&v, p, 8);
            return v;
        }
    }
}

void setFieldValue(void* record, const JsonField& f, i64 value) {
    u8* p = fieldAt(record, f);
    switch (f.width) {
        case 1: {
            // Keeps the low bits without complaint: 300 stored in one byte becomes 44. Range
            // checks belong to the caller.
            u8 v = u8(value);
            std::memcpy(p, &v, 1);
            return;
        }
        case 2: {
            u16 v = u16(value);
            std::memcpy(p, &v, 2);
            return;
        }
        case 4: {
            u32 v = u32(value);
            std::memcpy(p, &v, 4);
            return;
        }
        default:
            VX_ASSERT(f.width == 8);
            std::memcpy(p, &value, 8);
    }
}

bool fieldSet(const void* record, const JsonField& f) {
    const u8* p = fieldAt(record, f);
    for (u32 i = 0; i < f.width; ++i)
        if (p[i]) return true;
    return false;
}

bool readField(JsonValue* object, const JsonField& f, void* record) {
    VX_ASSERT(f.kind != kFieldCustom);
    // Has to be taken before anything is stored. With kFieldFallbackKept the row needs a number's
    // width, since fieldValue asserts on others.
    i64 fallback = (f.flags & kFieldFallbackKept) ? fieldValue(record, f) : f.fallback;
    switch (f.kind) {
        case kFieldInteger: {
            i64 value = object->integer(f.key, fallback);
            // The fallback is tested too, so a row's fallback must lie within low..high for a
            // missing member to be accepted.
            if (value < f.low || value > f.high) return false;
            setFieldValue(record, f, value);
            return true;
        }
        case kFieldFlag: {
            bool inverted = f.flags & kFieldInverted;
            // The fallback is in stored form. Inverted with fallback 0, a missing member gives on
            // = true, and true != true stores 0 again.
            bool on = object->flag(f.key, inverted ? fallback == 0 : fallback != 0);
            setFieldValue(record, f, on != inverted ? 1 : 0);
            return true;
        }
        case kFieldWord: {
            JsonValue* member = object->get(f.key);
            i64 index = -1;
            if (member && member->kind == kJsonString)
                index = wordIndex(f, member->string);
            else if (member && (f.flags & kFieldStrict))
                return false;
            setFieldValue(record, f, index >= 0 ? index : fallback);
            return true;
        }
        default: {
            VX_ASSERT(f.kind == kFieldText);
            JsonValue* member = object->get(f.key);
            // A missing text leaves the field as it was; the row's fallback is not used.
            if (!member || member->kind != kJsonString) return true;
            u64 length = std::strlen(member->string);
            // One byte stays free for the terminator: a width of 16 takes 1 to 15 bytes.
            if (length < 1 || length > u64(f.width) - 1) return false;
            u8* p = fieldAt(record, f);
            // Clears the tail of a longer earlier text, which fieldSet would otherwise still see.
            std::memset(p, 0, f.width);
            std::memcpy(p, member->string, length);
            return true;
        }
    }
}

void writeField(JsonWriter& w, const JsonField& f, const void* record) {
    VX_ASSERT(f.kind != kFieldCustom);
    w.key(f.key);
    switch (f.kind) {
        case kFieldInteger: w.integer(fieldValue(record, f)); return;
        case kFieldFlag: {
            bool set = fieldValue(record, f) != 0;
            w.boolean((f.flags & kFieldInverted) ? !set : set);
            return;
        }
        case kFieldWord: {
            i64 index = fieldValue(record, f);
            // An index outside the list is written as the first word, so a word row needs at least
            // one.
            w.string(index >= 0 && index < i64(f.wordCount) ? f.words[index] : f.words[0]);
            return;
        }
        default: {
            VX_ASSERT(f.kind == kFieldText);
            char text[256];
            // The field may lack a terminator, hence the bound. The width is a u8, so at most 255
            // bytes plus the terminator go into `text`.
            u32 length = u32(strnlen(reinterpret_cast<const char*>(fieldAt(record, f)), f.width));
            std::memcpy(text, fieldAt(record, f), length);
            text[length] = 0;
            w.string(text);
        }
    }
}

void writeFlagMembers(JsonWriter& w, u32 flags, const FlagMember* members, u32 count) {
    for (u32 i = 0; i < count; ++i) {
        if (!(flags & members[i].flag)) continue;
        w.key(members[i].key);
        w.boolean(true);
    }
}

}  // namespace vx
