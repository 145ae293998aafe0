/*
 * Turns a document's markers into an array of sections, then resolves a tool call's JSON selection
 * against that array. readSections fills the caller's slots through composeSections and notes the
 * markers left out; the array and its count then go to sectionMask, which hands each entry to
 * selectOne. Bit i of the mask stands for slot i, so a mask means something only beside the array
 * it was made from. Failures are recorded on the Ctx, and nothing here edits the document.
 */
#include "core/agent/compose/Sections.h"

#include <cmath>
#include <cstring>

#include "core/agent/compose/Compose.h"
#include "core/io/Json.h"
#include "core/model/Document.h"

namespace vx::compose {

// Index e holds the colour of energy e + 1. composeSections compares for exact equality, so a
// slightly different shade falls back to the name.
const u32 kEnergyColor[5] = {0x4F8FE0, 0x5DBB63, 0xD9C040, 0xE8913A, 0xE0524A};

namespace {

struct EnergyWord {
    const char* word;
    u8 energy;
};
// Searched in order and the first word found wins, so the order settles names that hold two:
// "Bridge Solo" gives 4 because solo stands before bridge.
const EnergyWord kWords[] = {{"pre", 4},   {"chorus", 4}, {"hook", 4},  {"solo", 4},   {"drop", 5},
                             {"break", 1}, {"intro", 2},  {"outro", 2}, {"bridge", 3}, {"verse", 3}};

bool selectOne(Ctx& ctx, const ComposeSection* sections, u32 count, const JsonValue* v, u64* mask,
               const char* label) {
    if (v && v->kind == kJsonNumber) {
        double x = v->number;
        // A fraction is truncated, so 2.7 picks section 2; the upper bound keeps the shift below
        // inside the form.
        if (std::isfinite(x) && x >= 1 && std::trunc(x) <= double(count)) {
            *mask |= u64(1) << (u32(x) - 1);
            return true;
        }
        ctx.error("%s: section %g isn't in the form (it has %u)", label, x, count);
        return false;
    }
    if (v && v->kind == kJsonString) {
        const char* text = v->string;
        if (equalsNoCase(text, "all")) {
            for (u32 i = 0; i < count; ++i) *mask |= u64(1) << i;
            return count > 0;
        }
        char name[48];
        u32 k = 0;
        const char* hash = std::strchr(text, '#');
        if (hash) {
            char head[256];
            u32 n = u32(hash - text) < 255 ? u32(hash - text) : 255;
            std::memcpy(head, text, n);
            head[n] = 0;
            cutCopy(name, head, 47);
            // The bound stops k at six digits, well short of overflow. No digits, or a zero, leave
            // k at 0, which the loop below takes as no limit on the occurrence.
            for (const char* p = hash + 1; *p >= '0' && *p <= '9' && k < 100000; ++p) k = k * 10 + u32(*p - '0');
        } else {
            cutCopy(name, text, 47);
        }
        bool found = false;
        for (u32 i = 0; i < count; ++i) {
            if (!equalsNoCase(sections[i].name, name)) continue;
            if (k > 0 && sections[i].occurrence != k) continue;
            *mask |= u64(1) << i;
            found = true;
        }
        if (found) return true;
        char list[320];
        u32 length = 0;
        list[0] = 0;
        for (u32 i = 0; i < count && length < 250; ++i) {
            bool listed = false;
            for (u32 j = 0; j < i && !listed; ++j) listed = std::strcmp(sections[j].name, sections[i].name) == 0;
            if (listed) continue;
            u32 need = u32(std::strlen(sections[i].name)) + (length ? 2 : 0);
            if (length + need >= sizeof list) break;
            if (length) std::memcpy(list + length, ", ", 2);
            std::memcpy(list + length + (length ? 2 : 0), sections[i].name, std::strlen(sections[i].name) + 1);
            length += need;
        }
        ctx.error("%s: \"%s\" isn't in the form (%s)", label, text, count ? list : noFormYet());
        return false;
    }
    ctx.error("%s: name sections (\"Verse\", \"Chorus#2\", \"all\") or their numbers", label);
    return false;
}

}  // namespace

const char* noFormYet() {
    return composeToolBuilt("set_form") ? "no form yet: set_form first"
                                        : "no form yet: the edit tool's marker op starts each section";
}

u8 energyByName(const char* name) {
    char lower[48];
    cutCopy(lower, name, 47);
    for (char* p = lower; *p; ++p)
        if (*p >= 'A' && *p <= 'Z') *p = char(*p + 32);
    for (const EnergyWord& w : kWords)
        if (std::strstr(lower, w.word)) return w.energy;
    return 3;
}

u32 composeSections(const Document& doc, ComposeSection* out, u32 capacity) {
    u32 n = doc.markers.count < capacity ? doc.markers.count : capacity;
    i64 contentEnd = doc.contentEnd();
    for (u32 i = 0; i < n; ++i) {
        const Marker& m = doc.markers[i];
        ComposeSection& s = out[i];
        std::memset(&s, 0, sizeof s);
        cutCopy(s.name, m.name, 47);
        s.start = m.tick;
        // Tests the full marker count and not n, so the last section that fits still ends at the
        // next marker when capacity cuts the list.
        if (i + 1 < doc.markers.count)
            s.end = doc.markers[i + 1].tick;
        else
            s.end = contentEnd > m.tick ? contentEnd : m.tick + doc.meter.barLength(doc.meter.barAt(m.tick));
        // Two markers on one tick would give an empty section; one tick of length keeps start <
        // end and makes end - 1 below a tick inside it.
        if (s.end <= s.start) s.end = s.start + 1;
        s.firstBar = doc.meter.barAt(s.start);
        // end is exclusive, so the last tick inside decides: bars 4 to 7 give 7 - 4 + 1 = 4, and a
        // bar reached only in part counts whole.
        s.bars = doc.meter.barAt(s.end - 1) - s.firstBar + 1;
        s.energy = 0;
        for (u8 e = 0; e < 5; ++e)
            if (m.color == kEnergyColor[e]) s.energy = u8(e + 1);
        if (!s.energy) s.energy = energyByName(s.name);
        u32 occurrence = 1;
        // Case counts here but not in selectOne, so "Verse" and "verse" can both be occurrence 1,
        // and "Verse#1" then picks both.
        for (u32 j = 0; j < i; ++j) occurrence += std::strcmp(out[j].name, s.name) == 0 ? 1 : 0;
        s.occurrence = u8(occurrence > 255 ? 255 : occurrence);
    }
    return n;
}

u32 sectionsBeyondMask(const Document& doc) {
    return doc.markers.count > kMaxSections ? doc.markers.count - kMaxSections : 0;
}

u32 readSections(Ctx& ctx, ComposeSection out[kMaxSections]) {
    u32 beyond = sectionsBeyondMask(*ctx.document);
    if (beyond)
        ctx.note("the song has %u sections: the tools read the first %u, and the %u after them are left as they are",
                 kMaxSections + beyond, kMaxSections, beyond);
    return composeSections(*ctx.document, out, kMaxSections);
}

bool sectionMask(Ctx& ctx, const ComposeSection* sections, u32 count, const JsonValue* selection, u64* mask,
                 const char* label) {
    if (count > kMaxSections) count = kMaxSections;
    if (selection && selection->kind == kJsonArray) {
        // Stops at the first bad entry, with the bits of the earlier ones already set; an empty
        // list succeeds and adds nothing.
        for (const JsonValue* v = selection->child; v; v = v->next)
            if (!selectOne(ctx, sections, count, v, mask, label)) return false;
        return true;
    }
    return selectOne(ctx, sections, count, selection, mask, label);
}

}  // namespace vx::compose
