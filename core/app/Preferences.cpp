/*
 * Keeps the process-wide settings block, its defaults and ranges, the file permission flags, and
 * the conversion between a pin list and its stored form. A new block passes through
 * setPreferences, which copies it in, clamps it and only then hands values on to the plugin hook,
 * note names, permissions and locale. Clamping sends stored pins through appPins and storePins, so
 * they meet the same rules as newly pinned items. Reading the block before anything was set fills
 * in the defaults but hands nothing on.
 */
#include "core/app/Preferences.h"

#include <cstring>

#include "core/app/Features.h"
#include "core/app/NoteNames.h"
#include "core/l10n/L10n.h"

namespace vx {

PreferencesHooks gPreferencesHooks = {nullptr};

namespace {

VXPreferences gBlock;
bool gBlockSet = false;

// The four permission flags for the person's files and their generation.
bool gAllowAll = true;
bool gAllow = true;
bool gAllowThird = true;
bool gAllowFourth = true;
u32 gAllowGeneration = 1;

// A value above `maximum` becomes `fallback`.
void atMost(u8& field, u8 maximum, u8 fallback) {
    if (field > maximum) field = fallback;
}
// A value outside minimum..maximum becomes `fallback`.
void within(u8& field, u8 minimum, u8 maximum, u8 fallback) {
    if (field < minimum || field > maximum) field = fallback;
}
void flag(u8& field) { field = field ? 1 : 0; }
void flags(u8* fields, u32 n) {
    for (u32 i = 0; i < n; ++i) flag(fields[i]);
}

// The last byte becomes 0, then everything after the first 0 is zeroed, so the
// text is terminated and the block compares and stores the same whatever was
// left behind the terminator.
template <size_t N>
void safeText(char (&text)[N]) {
    text[N - 1] = 0;
    size_t length = std::strlen(text);
    std::memset(text + length, 0, N - length);
}

bool pinnable(u32 item) { return item <= kPinMaxItem && item != 9 && item != 17 && item != 19; }

}  // namespace

void defaultPreferences(VXPreferences& b, bool letterPage) {
    // Fields not assigned below default to 0, texts included. That leaves pinsStored at 0, so
    // appPins works out the default pins instead of reading stored ones.
    std::memset(&b, 0, sizeof b);
    b.app1 = 2;
    b.app2 = 255;
    b.app3 = 1;
    b.app5 = 1;
    b.stepLength = 3;
    b.app7 = 1;
    b.app8 = 1;
    b.app9 = 1;
    b.app11 = 1;
    b.newSongPage = letterPage ? 1 : 0;
    b.newSongPartNames = 1;
    b.app16 = 1;
    b.clickVolume = 100;
    b.clicksPerBeat = 1;
    b.clickAccent = 1;
    b.clickCompound = 1;
    b.countInClicks = 1;
    b.app23 = 1;
    b.app24 = 255;
    b.app25 = 100;
    b.app26 = 40;
    b.app29 = 1;
    b.app33[1] = 1;
    b.app39[1] = 1;
    b.app39[2] = 1;
    b.keepLocalVersions = 1;
    b.app57 = 7;
    b.pluginsOn = 1;
    b.app59 = 1;
    b.app67 = 1;
    b.yourFiles[0] = 1;
    b.yourFiles[1] = 1;
    b.yourFiles[2] = 1;
    b.reportOutcomes = 1;
    b.app73 = 2;
    b.app83 = 1;
}

void sanitizePreferences(VXPreferences& b) {
    atMost(b.app1, 2, 2);
    // 255 is a valid value outside the 0-7 range, so a plain maximum can't express the rule; 9
    // becomes 255.
    if (b.app2 > 7 && b.app2 != 255) b.app2 = 255;
    flag(b.app3);
    atMost(b.app4, 12, 0);
    atMost(b.app5, 2, 1);
    atMost(b.stepLength, 6, 3);
    flag(b.app7);
    flag(b.app8);
    atMost(b.app9, 7, 1);
    atMost(b.app10, 2, 0);
    flag(b.app11);
    flag(b.app12);
    flag(b.app13);
    atMost(b.newSongPage, 1, 0);
    atMost(b.newSongPartNames, 3, 1);
    within(b.app16, 1, 4, 1);
    atMost(b.clickVolume, 100, 100);
    atMost(b.clickSound, 4, 0);
    within(b.clicksPerBeat, 1, 4, 1);
    flag(b.clickAccent);
    flag(b.clickCompound);
    flag(b.countInClicks);
    flag(b.app23);
    if (b.app24 == 1 || (b.app24 > 12 && b.app24 != 255)) b.app24 = 255;
    within(b.app25, 1, 100, 100);
    // The fallback here is the maximum itself, so 230 becomes 200 and not the default of 40.
    atMost(b.app26, 200, 200);
    atMost(b.app27, 3, 0);
    atMost(b.app28, 2, 0);
    flag(b.app29);
    flag(b.app30);
    atMost(b.app31, 2, 0);
    atMost(b.app32, 1, 0);
    flags(b.app33, 4);
    flag(b.app37);
    if (b.app38 < -500 || b.app38 > 500) b.app38 = 0;
    flags(b.app39, 4);
    atMost(b.app43, 3, 0);
    flag(b.app44);
    atMost(b.noteNames, 4, 0);
    flag(b.noteNamesFollow);
    if (b.app47 > 2047) b.app47 = 0;
    // 0 counts as known from the start, then the list is searched; 300 matches nothing and becomes
    // 0.
    bool knownSize = b.audioBufferSize == 0;
    for (u16 size : kAudioBufferSizes) knownSize = knownSize || b.audioBufferSize == size;
    if (!knownSize) b.audioBufferSize = 0;
    flag(b.app49);
    atMost(b.app50, 8, 0);
    safeText(b.app51);
    // This must follow safeText, whose forced terminator can split a multi-byte character at the
    // end of the field; the leftover lead bytes are removed here.
    cutAtBrokenUtf8(b.app51, sizeof b.app51);
    flag(b.app55);
    flag(b.keepLocalVersions);
    within(b.app57, 1, 30, 7);
    flag(b.pluginsOn);
    flag(b.app59);
    flag(b.mcpHostOn);
    flag(b.app61);
    if (b.language >= l10nLocaleCount()) b.language = 0;
    b.reserved64 = 0;
    safeText(b.app65);
    safeText(b.app66);
    flag(b.app67);
    atMost(b.app68, 2, 0);
    flags(b.yourFiles, 3);
    flag(b.reportOutcomes);
    atMost(b.app73, 2, 2);
    b.app74 &= 7;
    safeText(b.crashCounts);
    safeText(b.pluginsOffInSongs);
    safeText(b.app77);
    safeText(b.app78);
    safeText(b.app79);
    for (u8& field : b.app80) atMost(field, 2, 0);
    flag(b.app83);
    flag(b.assistantAsksFirst);
    atMost(b.app85, 2, 0);
    atMost(b.app86, 2, 0);
    safeText(b.app87);
    safeText(b.app88);

    // Reading the stored pins and writing them back drops unpinnable,
    // duplicate and surplus entries, and the cloud item while it isn't offered.
    flag(b.pinsStored);
    if (b.pinsStored) {
        PinList list;
        appPins(b, 0, list);
        storePins(list, b);
    } else {
        // The default pins are not written into the block: pinsStored stays 0 and appPins goes on
        // choosing them by variant.
        std::memset(b.pinItems, 0, sizeof b.pinItems);
        b.pinOn = 0;
    }
}

const VXPreferences& preferences() {
    if (!gBlockSet) {
        defaultPreferences(gBlock, false);
        gBlockSet = true;
    }
    return gBlock;
}

void setPreferences(const VXPreferences& block) {
    // Before the first use the block holds the defaults, so "before" means them.
    bool pluginsWereOn = preferences().pluginsOn != 0;
    // A caller may pass the result of preferences() back in. Source and destination are then the
    // same object, which memcpy does not allow.
    if (&block != &gBlock) std::memcpy(&gBlock, &block, sizeof gBlock);
    sanitizePreferences(gBlock);
    // Compared after clamping, so a raw 2 counts as on. The hook sees the new block in place, but
    // runs before the note names, permissions and locale below are updated.
    if ((gBlock.pluginsOn != 0) != pluginsWereOn && gPreferencesHooks.pluginsChanged) gPreferencesHooks.pluginsChanged();
    gBlockSet = true;
    setNoteNamesPreference(gBlock.noteNames, gBlock.noteNamesFollow != 0);
    yourFilesSetAllowed(gBlock.pluginsOn != 0, gBlock.yourFiles[0] != 0, gBlock.yourFiles[1] != 0,
                        gBlock.yourFiles[2] != 0);
    l10nSetPreferred(gBlock.language);
}

void cutAtBrokenUtf8(char* text, u64 capacity) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    u64 i = 0;
    while (i < capacity && bytes[i]) {
        unsigned char lead = bytes[i];
        u64 trail = 0;
        if (lead < 0x80) {
            trail = 0;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            trail = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            trail = 2;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            trail = 3;
        } else {
            break;
        }
        // The trail must fit in the capacity before its bytes are read. With a capacity of 48, a
        // two-byte lead at index 47 is incomplete and gets cut. A terminator inside a sequence
        // fails the trail-byte test.
        bool complete = i + trail < capacity;
        for (u64 k = 1; complete && k <= trail; ++k) complete = (bytes[i + k] & 0xC0) == 0x80;
        if (!complete) break;
        i += trail + 1;
    }
    // A text that fills the whole capacity unbroken leaves nothing to zero, so no terminator is
    // added; callers that need one must place it first.
    if (i < capacity) std::memset(text + i, 0, capacity - i);
}

void yourFilesSetAllowed(bool a, bool b, bool c, bool d) {
    // Setting the same values again leaves the generation alone, so replacing the block for other
    // settings does not look like a permission change.
    if (a == gAllowAll && b == gAllow && c == gAllowThird && d == gAllowFourth) return;
    gAllowAll = a;
    gAllow = b;
    gAllowThird = c;
    gAllowFourth = d;
    ++gAllowGeneration;
}

bool yourFilesAllowed(u32 index) {
    switch (index) {
        case 0: return gAllowAll;
        case 1: return gAllow;
        case 2: return gAllowThird;
        case 3: return gAllowFourth;
        default: return false;
    }
}

u32 yourFilesGeneration() { return gAllowGeneration; }

// --- Pins ---------------------------------------------------------------------

void PinList::clear() {
    std::memset(items, 0, sizeof items);
    on = 0;
    count = 0;
}

bool PinList::pin(u32 item, bool isOn) {
    if (!pinnable(item)) return false;
    if (count >= kPinCapacity) return false;
    for (u32 i = 0; i < count; ++i) {
        if (items[i] == item) return false;
    }
    items[count] = u8(item);
    // Only sets the bit, never clears it, so bits from `count` upwards must already be 0. A new
    // list therefore needs clear() before its first pin.
    if (isOn) on = u16(on | (1u << count));
    ++count;
    return true;
}

void defaultPins(u32 variant, PinList& list) {
    list.clear();
    list.pin(7, false);
    if (variant != 2 && cloudOffered()) list.pin(kPinCloudItem, false);
}

void appPins(const VXPreferences& block, u32 variant, PinList& list) {
    if (!block.pinsStored) {
        defaultPins(variant, list);
        return;
    }
    list.clear();
    bool cloud = cloudOffered();
    for (u32 i = 0; i < kPinCapacity; ++i) {
        u8 entry = block.pinItems[i];
        if (entry == 0) break;
        if (entry == kPinCloudItem + 1 && !cloud) continue;
        // The on bit is read at the stored index but set at the new position, so it stays with its
        // item when entries are dropped. With pinItems 8, 13, 4, pinOn 4 and no cloud, item 7
        // lands at 0 and item 3 at 1, giving an `on` of 2.
        list.pin(entry - 1u, ((block.pinOn >> i) & 1u) != 0);
    }
}

void storePins(const PinList& list, VXPreferences& block) {
    std::memset(block.pinItems, 0, sizeof block.pinItems);
    block.pinOn = 0;
    u32 n = list.count < kPinCapacity ? list.count : kPinCapacity;
    for (u32 i = 0; i < n; ++i) {
        // Adding 1 keeps 0 free as the end mark, so item 0 is stored as 1.
        block.pinItems[i] = u8(list.items[i] + 1);
        if ((list.on >> i) & 1u) block.pinOn = u16(block.pinOn | (1u << i));
    }
    // This holds for an empty list too: appPins then returns no pins, not the defaults.
    block.pinsStored = 1;
}

}  // namespace vx
