/*
 * Exercises the preferences block: its default values, the repair of out-of-range fields and
 * damaged texts, the pin list packed inside it, and the state that storing a block feeds. Most
 * cases fill a block with defaultPreferences, spoil something in it, run sanitizePreferences and
 * read the result back, so they rely on the defaults being valid themselves. setPreferences is
 * checked as the path that sanitizes a copy, stores it for the whole process and passes the values
 * on. Cases that store a block or change gForReport use the PreferencesTest fixture, which returns
 * both to defaults afterwards.
 */
#include "core/app/Preferences.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "core/app/Features.h"
#include "core/app/NoteNames.h"
#include "core/l10n/L10n.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// One numeric field of the block, reached by its offset so the cases stay a table.
struct Field {
    const char* name;
    size_t offset;
    size_t size;
    // Matters only for two-byte fields; readField returns one-byte fields as unsigned without
    // looking at it.
    bool isSigned;
};
// The width comes from the member itself, but the field is marked unsigned, so the signed app38 is
// spelled out by hand as kApp38.
#define FIELD(f) Field{#f, offsetof(VXPreferences, f), sizeof(VXPreferences::f), false}
// The index is added as a byte offset and the size is fixed at 1, so this fits only arrays of
// one-byte elements.
#define FIELD_AT(f, i) Field{#f "[" #i "]", offsetof(VXPreferences, f) + (i), 1, false}

// Widens to i64 so that 255 and -500 can share one expected column. A size other than 1 is read as
// two bytes; for app38 the raw value 0xFE0C passes through i16 first and so comes back as -500.
i64 readField(const VXPreferences& b, const Field& f) {
    const unsigned char* at = reinterpret_cast<const unsigned char*>(&b) + f.offset;
    if (f.size == 1) return *at;
    u16 raw;
    std::memcpy(&raw, at, 2);
    return f.isSigned ? i64(i16(raw)) : i64(raw);
}

// The inverse of readField: the value is cut to the field's width, so -500 is stored as 0xFE0C. It
// writes straight into the block, which lets the cases plant values that sanitizePreferences has
// to repair.
void writeField(VXPreferences& b, const Field& f, i64 value) {
    unsigned char* at = reinterpret_cast<unsigned char*>(&b) + f.offset;
    if (f.size == 1) {
        *at = u8(value);
    } else {
        u16 raw = u16(value);
        std::memcpy(at, &raw, 2);
    }
}

const Field kApp38{"app38", offsetof(VXPreferences, app38), 2, true};

// Keeps the process-wide block and the states it feeds as they were found.
struct PreferencesTest : ::testing::Test {
    void TearDown() override {
        VXPreferences defaults;
        defaultPreferences(defaults, false);
        // Cleared before the defaults are stored: a test that ends with pluginsOn at 0 makes the
        // next line move the switch back to 1, which would call the test's hook again.
        gPreferencesHooks.pluginsChanged = nullptr;
        setPreferences(defaults);
        gForReport = 0;
    }
};

TEST(PreferencesDefaults, EveryNamedAndCarriedField) {
    struct Case {
        Field field;
        i64 expected;
    } cases[] = {
        {FIELD(app1), 2},          {FIELD(app2), 255},         {FIELD(app3), 1},          {FIELD(app4), 0},
        {FIELD(app5), 1},          {FIELD(stepLength), 3},     {FIELD(app7), 1},          {FIELD(app8), 1},
        {FIELD(app9), 1},          {FIELD(app10), 0},          {FIELD(app11), 1},         {FIELD(app12), 0},
        {FIELD(newSongPage), 0},   {FIELD(newSongPartNames), 1}, {FIELD(app16), 1},       {FIELD(clickVolume), 100},
        {FIELD(clickSound), 0},    {FIELD(clicksPerBeat), 1},  {FIELD(clickAccent), 1},   {FIELD(clickCompound), 1},
        {FIELD(countInClicks), 1}, {FIELD(app23), 1},          {FIELD(app24), 255},       {FIELD(app25), 100},
        {FIELD(app26), 40},        {FIELD(app29), 1},          {FIELD(app30), 0},         {FIELD_AT(app33, 0), 0},
        {FIELD_AT(app33, 1), 1},   {FIELD_AT(app33, 2), 0},    {FIELD_AT(app33, 3), 0},   {kApp38, 0},
        {FIELD_AT(app39, 0), 0},   {FIELD_AT(app39, 1), 1},    {FIELD_AT(app39, 2), 1},   {FIELD_AT(app39, 3), 0},
        {FIELD(noteNames), 0},     {FIELD(noteNamesFollow), 0}, {FIELD(app47), 0},        {FIELD(audioBufferSize), 0},
        {FIELD(pinOn), 0},         {FIELD(pinsStored), 0},     {FIELD(keepLocalVersions), 1}, {FIELD(app57), 7},
        {FIELD(pluginsOn), 1},     {FIELD(app59), 1},          {FIELD(mcpHostOn), 0},     {FIELD(language), 0},
        {FIELD(app67), 1},         {FIELD_AT(yourFiles, 0), 1}, {FIELD_AT(yourFiles, 1), 1}, {FIELD_AT(yourFiles, 2), 1},
        {FIELD(reportOutcomes), 1}, {FIELD(app73), 2},         {FIELD(app74), 0},         {FIELD_AT(app80, 2), 0},
        {FIELD(app83), 1},         {FIELD(assistantAsksFirst), 0}, {FIELD(app86), 0},
    };
    VXPreferences b;
    // A field that defaultPreferences forgets to write would read as 171, or 43947 when two bytes
    // wide, and neither number is expected anywhere in the table.
    std::memset(&b, 0xAB, sizeof b);
    defaultPreferences(b, false);
    for (const Case& c : cases) EXPECT_EQ(readField(b, c.field), c.expected) << c.field.name;
    for (u8 item : b.pinItems) EXPECT_EQ(item, 0);
    // A zero first byte means an empty text. The check at index 255 of app88 shows that the zeroes
    // reach far beyond that first byte.
    EXPECT_EQ(b.app51[0], 0);
    EXPECT_EQ(b.crashCounts[0], 0);
    EXPECT_EQ(b.app88[255], 0);

    // The second argument moves newSongPage from 0 to 1. The block still holds the earlier
    // defaults, so this also shows that a second fill overwrites the first.
    defaultPreferences(b, true);
    EXPECT_EQ(b.newSongPage, 1);
}

// The defaults have to be a fixed point of sanitizePreferences, for both values of the letter
// flag; otherwise storing them would change them. Comparing the whole block covers the text tails
// and the fields that no table lists.
TEST(PreferencesDefaults, SurviveSanitizingUnchanged) {
    for (bool letter : {false, true}) {
        VXPreferences defaults;
        defaultPreferences(defaults, letter);
        VXPreferences sanitized = defaults;
        sanitizePreferences(sanitized);
        EXPECT_EQ(std::memcmp(&defaults, &sanitized, sizeof defaults), 0) << "letter " << letter;
    }
}

// A bad value usually falls back to the default and not to the nearest bound: app38 accepts -500
// to 500, and 501 becomes 0. app26 differs, since 201 becomes 200 although its default is 40.
// app74 keeps its low three bits, so 0x0D (binary 1101) becomes 5.
TEST(PreferencesSanitize, Clamps) {
    // Rows pair the last accepted value with the first refused one where a limit matters, such as
    // language 11 and 12. app24 has gaps in its range: 0, 2, 12 and 255 are kept, while 1, 13 and
    // 254 become 255.
    struct Case {
        Field field;
        i64 value;
        i64 expected;
    } cases[] = {
        {FIELD(clickVolume), 250, 100}, {FIELD(clickVolume), 100, 100}, {FIELD(clickVolume), 0, 0},
        {FIELD(clicksPerBeat), 0, 1},   {FIELD(clicksPerBeat), 5, 1},   {FIELD(clicksPerBeat), 4, 4},
        {FIELD(clickSound), 5, 0},      {FIELD(clickSound), 4, 4},
        {FIELD(language), 40, 0},       {FIELD(language), 12, 0},       {FIELD(language), 11, 11},
        {FIELD(app24), 0, 0},           {FIELD(app24), 2, 2},           {FIELD(app24), 12, 12},
        {FIELD(app24), 255, 255},       {FIELD(app24), 1, 255},         {FIELD(app24), 13, 255},
        {FIELD(app24), 254, 255},
        {kApp38, -500, -500},           {kApp38, 500, 500},             {kApp38, 501, 0},
        {kApp38, -501, 0},              {kApp38, -32768, 0},
        {FIELD(audioBufferSize), 300, 0}, {FIELD(audioBufferSize), 256, 256}, {FIELD(audioBufferSize), 64, 64},
        {FIELD(audioBufferSize), 1024, 1024}, {FIELD(audioBufferSize), 2048, 0}, {FIELD(audioBufferSize), 32, 0},
        {FIELD(app1), 3, 2},            {FIELD(app2), 7, 7},            {FIELD(app2), 8, 255},
        {FIELD(app4), 13, 0},           {FIELD(app5), 3, 1},            {FIELD(stepLength), 7, 3},
        {FIELD(stepLength), 6, 6},      {FIELD(app9), 8, 1},            {FIELD(app10), 3, 0},
        {FIELD(newSongPage), 2, 0},     {FIELD(newSongPartNames), 4, 1}, {FIELD(newSongPartNames), 3, 3},
        {FIELD(app16), 0, 1},           {FIELD(app16), 5, 1},           {FIELD(app16), 4, 4},
        {FIELD(app25), 0, 100},         {FIELD(app25), 101, 100},       {FIELD(app25), 1, 1},
        {FIELD(app26), 201, 200},       {FIELD(app26), 200, 200},       {FIELD(app27), 4, 0},
        {FIELD(app28), 3, 0},           {FIELD(app31), 3, 0},           {FIELD(app32), 2, 0},
        {FIELD(app43), 4, 0},           {FIELD(noteNames), 5, 0},       {FIELD(noteNames), 4, 4},
        {FIELD(app47), 2048, 0},        {FIELD(app47), 2047, 2047},     {FIELD(app50), 9, 0},
        {FIELD(app57), 0, 7},           {FIELD(app57), 31, 7},          {FIELD(app57), 30, 30},
        {FIELD(app68), 3, 0},           {FIELD(app73), 3, 2},           {FIELD(app74), 0xFF, 7},
        {FIELD(app74), 0x0D, 5},        {FIELD_AT(app80, 1), 3, 0},     {FIELD(app85), 3, 0},
        {FIELD(app86), 3, 0},           {FIELD(reserved62), 77, 77},    {FIELD(reserved64), 5, 0},
        // A flag holding any other byte reads as on.
        {FIELD(clickAccent), 2, 1},     {FIELD(pluginsOn), 0x80, 1},    {FIELD(mcpHostOn), 0, 0},
        {FIELD_AT(app33, 3), 9, 1},     {FIELD_AT(yourFiles, 2), 7, 1}, {FIELD(assistantAsksFirst), 255, 1},
    };
    // Each row starts from a fresh default block, so a failure can only come from the one field
    // written.
    for (const Case& c : cases) {
        VXPreferences b;
        defaultPreferences(b, false);
        writeField(b, c.field, c.value);
        sanitizePreferences(b);
        EXPECT_EQ(readField(b, c.field), c.expected) << c.field.name << " = " << c.value;
    }
}

TEST(PreferencesSanitize, TextsAreTerminatedAndZeroFilled) {
    VXPreferences b;
    defaultPreferences(b, false);
    // The last byte has to be given up for the terminator, so one 'x' fewer than the array size
    // survives.
    std::memset(b.app65, 'x', sizeof b.app65);  // no terminator at all
    // Seven bytes take in the inner terminator and "junk" but not the literal's own final zero.
    std::memcpy(b.crashCounts, "hi\0junk", 7);  // bytes left behind the terminator
    std::memset(b.app88, 'y', 10);
    sanitizePreferences(b);
    EXPECT_EQ(std::string(b.app65), std::string(sizeof b.app65 - 1, 'x'));
    EXPECT_STREQ(b.crashCounts, "hi");
    // Starts at the terminator itself, index 2. Old text behind it must be wiped too, not just
    // hidden from string functions.
    for (size_t i = 2; i < sizeof b.crashCounts; ++i) ASSERT_EQ(b.crashCounts[i], 0) << i;
    EXPECT_EQ(std::string(b.app88), std::string(10, 'y'));
}

// app51 gets a UTF-8 check on top of termination and zero filling. The ten bytes of "Café € " are
// kept, and the trailing E2 82, two bytes of a three-byte sequence, is removed whole so that no
// partial character remains.
TEST(PreferencesSanitize, Field51IsCutAtABrokenSequence) {
    VXPreferences b;
    defaultPreferences(b, false);
    std::memset(b.app51, 'z', sizeof b.app51);
    const char text[] = "Caf\xC3\xA9 \xE2\x82\xAC \xE2\x82";  // "Café € " then a lone lead byte
    std::memcpy(b.app51, text, sizeof text);  // with its terminator; 'z' after it
    sanitizePreferences(b);
    EXPECT_STREQ(b.app51, "Caf\xC3\xA9 \xE2\x82\xAC ");
    // Begins at index 10, where the cut was made, and so covers the broken bytes, the old
    // terminator and the 'z' filling after it.
    for (size_t i = std::strlen(b.app51); i < sizeof b.app51; ++i) ASSERT_EQ(b.app51[i], 0) << i;
}

// cutAtBrokenUtf8 works in place on exactly `capacity` bytes: it finds the first invalid or
// incomplete sequence and zeroes everything from there to the capacity. In most rows the capacity
// includes the literal's terminator, so "ab\xE2\x82" with 5 fails because a zero stands where the
// third byte belongs.
TEST(PreferencesText, CutAtBrokenUtf8) {
    struct Case {
        const char* text;
        size_t capacity;  // bytes of `text` taken, the rest of the buffer is 'q'
        const char* expected;
    } cases[] = {
        {"plain ascii", 12, "plain ascii"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB8", 10, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB8"},
        {"a\xC0\x80z", 5, "a"},              // C0 never leads
        {"a\xC1\xBFz", 5, "a"},              // nor C1
        {"ok\xF5\x80\x80\x80", 7, "ok"},     // above F4
        {"\x80tail", 6, ""},                 // a continuation byte first
        {"ab\xC3z", 5, "ab"},                // lead byte without its continuation
        {"ab\xE2\x82", 5, "ab"},             // three-byte sequence missing a byte
        {"ab\xF0\x9F\x8E", 6, "ab"},         // four-byte sequence missing a byte
        {"x\xE2\x82\xAC", 4, "x\xE2\x82\xAC"},  // fills the capacity exactly: unchanged
    };
    for (const Case& c : cases) {
        char buffer[32];
        // The filler makes the byte just past the capacity recognisable, so a write beyond the
        // limit shows up below.
        std::memset(buffer, 'q', sizeof buffer);
        std::memcpy(buffer, c.text, c.capacity);
        cutAtBrokenUtf8(buffer, c.capacity);
        size_t kept = std::strlen(c.expected);
        EXPECT_EQ(std::memcmp(buffer, c.expected, kept), 0) << c.text;
        // For "a\xC0\x80z" one byte is kept and bytes 1 to 4 must be zero, the valid 'z' included.
        // When the text fills the capacity exactly this loop checks nothing: no terminator is
        // added, so callers needing one must provide it themselves.
        for (size_t i = kept; i < c.capacity; ++i) EXPECT_EQ(buffer[i], 0) << c.text << " at " << i;
        EXPECT_EQ(buffer[c.capacity], 'q') << "wrote past the capacity: " << c.text;
    }
    // A sequence whose continuation would lie past the capacity is cut.
    char edge[3] = {'a', '\xC3', '\xA9'};
    // The byte at index 2 would complete the sequence C3 A9, but with a capacity of 2 it may be
    // neither read as part of it nor changed.
    cutAtBrokenUtf8(edge, 2);
    EXPECT_EQ(edge[0], 'a');
    EXPECT_EQ(edge[1], 0);
    EXPECT_EQ(edge[2], '\xA9');
}

// pin() refuses duplicates, even with a different on flag, and items that cannot be pinned, such
// as 9 or 21. Item 0 is valid. Item 12 is accepted with no gForReport set up here, whereas
// sanitizing stored pins does depend on it.
TEST(Pins, PinRefusals) {
    PinList list;
    list.clear();
    struct Case {
        u32 item;
        bool on;
        bool accepted;
    } cases[] = {
        {7, true, true},   {7, false, false},  {9, false, false}, {17, true, false}, {19, true, false},
        {21, true, false}, {255, true, false}, {0, false, true},  {20, true, true},  {12, true, true},
    };
    for (const Case& c : cases) EXPECT_EQ(list.pin(c.item, c.on), c.accepted) << "item " << c.item;
    EXPECT_EQ(list.count, 4);
    // The bits follow list positions, not item numbers: 7, 0, 20 and 12 sit at positions 0 to 3,
    // and all but item 0 are on, giving 1101.
    EXPECT_EQ(list.on, 0b1101);
    // The list holds twelve.
    for (u32 item : {1u, 2u, 3u, 4u, 5u, 6u, 8u, 10u}) EXPECT_TRUE(list.pin(item, false)) << item;
    EXPECT_EQ(list.count, 12);
    // A refused thirteenth pin must leave no trace; its on flag must not set a bit past position
    // 11.
    EXPECT_FALSE(list.pin(11, true));
    EXPECT_EQ(list.count, 12);
    EXPECT_EQ(list.on, 0b1101);
}

struct PinCase {
    const char* name;
    // Holds each item plus one, so that 0 can mark the end of the list; short initialisers leave
    // the rest zero.
    u8 stored[12];
    // Bit 0 belongs to the first stored entry, bit 1 to the second, counted before any entry is
    // dropped.
    u16 on;
    u8 cloud;  // gForReport while sanitizing
    u8 expected[12];
    u16 expectedOn;
};

// Sanitizing rebuilds the list and moves each on bit with its entry. For {10, 8, 3} with bits 110,
// the 10 (item 9) is dropped, 8 and 3 move up to positions 0 and 1, and their bits become 11.
TEST_F(PreferencesTest, StoredPinsAreNormalised) {
    const PinCase cases[] = {
        {"duplicate and unpinnable dropped", {8, 8, 10}, 0b111, 0, {8}, 0b1},
        {"on bits follow new positions", {10, 8, 3}, 0b110, 0, {8, 3}, 0b11},
        {"cloud item without cloud", {13, 5}, 0b10, 0, {5}, 0b1},
        {"cloud item with cloud", {13, 5}, 0b10, 1, {13, 5}, 0b10},
        {"list ends at the first zero", {2, 0, 4}, 0b101, 0, {2}, 0b1},
        {"items above 20 dropped", {22, 21, 200}, 0b111, 0, {21}, 0b1},
        {"stale on bits past the list cleared", {1}, 0xFFFF, 0, {1}, 0b1},
    };
    for (const PinCase& c : cases) {
        gForReport = c.cloud;
        VXPreferences b;
        defaultPreferences(b, false);
        std::memcpy(b.pinItems, c.stored, 12);
        b.pinOn = c.on;
        // Without this mark sanitizePreferences would zero the list instead of normalising it.
        b.pinsStored = 1;
        sanitizePreferences(b);
        EXPECT_EQ(std::memcmp(b.pinItems, c.expected, 12), 0) << c.name;
        EXPECT_EQ(b.pinOn, c.expectedOn) << c.name;
        EXPECT_EQ(b.pinsStored, 1) << c.name;
    }
}

// The defaults leave pinsStored at 0, so leftover entries have no meaning and are wiped along with
// their on bits.
TEST_F(PreferencesTest, UnstoredPinsAreZeroed) {
    VXPreferences b;
    defaultPreferences(b, false);
    b.pinItems[0] = 8;
    b.pinOn = 1;
    sanitizePreferences(b);
    EXPECT_EQ(b.pinItems[0], 0);
    EXPECT_EQ(b.pinOn, 0);
}

TEST_F(PreferencesTest, DefaultPins) {
    // Items here are plain numbers, without the plus one of the stored form. Item 12 joins item 7
    // only when gForReport is set and the variant is 0 or 1; variant 2 never gets it.
    struct Case {
        u32 variant;
        u8 cloud;
        u8 count;
        u8 items[2];
    } cases[] = {{0, 0, 1, {7}}, {0, 1, 2, {7, 12}}, {1, 1, 2, {7, 12}}, {2, 1, 1, {7}}, {2, 0, 1, {7}}};
    for (const Case& c : cases) {
        gForReport = c.cloud;
        PinList list;
        // Garbage in the list shows that defaultPins sets the count and the on bits itself and
        // needs no clear() beforehand.
        std::memset(&list, 0x5A, sizeof list);
        defaultPins(c.variant, list);
        ASSERT_EQ(list.count, c.count) << "variant " << c.variant << " cloud " << int(c.cloud);
        EXPECT_EQ(std::memcmp(list.items, c.items, c.count), 0) << "variant " << c.variant;
        EXPECT_EQ(list.on, 0);
        // Unstored pins read as the defaults.
        VXPreferences b;
        defaultPreferences(b, false);
        PinList fromBlock;
        appPins(b, c.variant, fromBlock);
        EXPECT_EQ(fromBlock.count, list.count);
        EXPECT_EQ(std::memcmp(fromBlock.items, list.items, list.count), 0);
    }
}

// A round trip through the plus-one form: items 3, 0 and 20 are stored as 4, 1 and 21, and appPins
// turns them back. Item 0 becomes 1, so it is not mistaken for the end of the list.
TEST_F(PreferencesTest, StoreAndReadBack) {
    PinList list;
    list.clear();
    list.pin(3, true);
    list.pin(0, false);
    list.pin(20, true);
    VXPreferences b;
    defaultPreferences(b, false);
    // The stale entry lies past the three new ones, so storePins must also zero the unused tail.
    b.pinItems[5] = 9;  // left over from an older list
    storePins(list, b);
    const u8 expected[12] = {4, 1, 21};
    EXPECT_EQ(std::memcmp(b.pinItems, expected, 12), 0);
    EXPECT_EQ(b.pinOn, 0b101);
    EXPECT_EQ(b.pinsStored, 1);
    PinList back;
    appPins(b, 0, back);
    EXPECT_EQ(back.count, 3);
    EXPECT_EQ(std::memcmp(back.items, list.items, 3), 0);
    EXPECT_EQ(back.on, list.on);
}

TEST_F(PreferencesTest, SetStoresAClampedCopy) {
    VXPreferences p = preferences();
    p.clickVolume = 250;
    p.clicksPerBeat = 0;
    p.language = 40;
    // The default is 0, so reading 1 back shows that valid changes pass through while the three
    // bad values beside it are repaired.
    p.mcpHostOn = 1;
    setPreferences(p);
    EXPECT_EQ(preferences().clickVolume, 100);
    EXPECT_EQ(preferences().clicksPerBeat, 1);
    EXPECT_EQ(preferences().language, 0);
    EXPECT_EQ(preferences().mcpHostOn, 1);
    // The caller's copy is left as it was.
    EXPECT_EQ(p.clickVolume, 250);
    // Setting the block from itself is harmless.
    setPreferences(preferences());
    EXPECT_EQ(preferences().mcpHostOn, 1);
}

// A global, because the hook takes no arguments through which a counter could be passed.
int gPluginsChangedCalls = 0;
void countPluginsChanged() { ++gPluginsChangedCalls; }

// The old and new switch are compared after sanitizing. The 5 in the fourth step is cleaned to 1,
// equal to the value already stored, so the count stays at 2. The first step expects a call
// because the block starts with pluginsOn at 1.
TEST_F(PreferencesTest, PluginsChangedOnlyWhenTheSwitchMoves) {
    gPreferencesHooks.pluginsChanged = countPluginsChanged;
    gPluginsChangedCalls = 0;
    VXPreferences p = preferences();
    struct Step {
        u8 pluginsOn;
        int calls;
    } steps[] = {{0, 1}, {1, 2}, {1, 2}, {5, 2}, {0, 3}, {0, 3}};
    for (const Step& s : steps) {
        p.pluginsOn = s.pluginsOn;
        setPreferences(p);
        EXPECT_EQ(gPluginsChangedCalls, s.calls) << "pluginsOn " << int(s.pluginsOn);
    }
}

TEST_F(PreferencesTest, SideEffectsReachNoteNamesFilesAndLanguage) {
    VXPreferences p = preferences();
    p.noteNames = 2;
    p.noteNamesFollow = 1;
    p.language = 8;
    setPreferences(p);
    EXPECT_EQ(noteNamesPreference(), 2u);
    EXPECT_TRUE(noteNamesFollow());
    EXPECT_EQ(l10nPreferred(), 8u);

    // The value passed on is the sanitized one: 9 is above the limit of 4, so 0 arrives, not 9.
    p.noteNames = 9;
    setPreferences(p);
    EXPECT_EQ(noteNamesPreference(), 0u);

    // The file permissions change all at once, with one generation step.
    u32 generation = yourFilesGeneration();
    // Storing the same permissions again must not advance the generation.
    setPreferences(p);
    EXPECT_EQ(yourFilesGeneration(), generation);
    p.yourFiles[1] = 0;
    setPreferences(p);
    EXPECT_EQ(yourFilesGeneration(), generation + 1);
    // The indexes are shifted by one: clearing yourFiles[1] turns off index 2. Index 0 goes false
    // further down, once pluginsOn is 0.
    const bool expected[4] = {true, true, false, true};
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(yourFilesAllowed(i), expected[i]) << i;
    p.pluginsOn = 0;
    setPreferences(p);
    EXPECT_EQ(yourFilesGeneration(), generation + 2);
    EXPECT_FALSE(yourFilesAllowed(0));
    EXPECT_FALSE(yourFilesAllowed(4));
}

TEST_F(PreferencesTest, NothingAllocates) {
    test::LiveCheck live;
    VXPreferences p = preferences();
    p.pinsStored = 1;
    // A stored pin sends sanitizing through the rebuilding of the list, not the shorter path that
    // zeroes it, so the check covers that work too.
    p.pinItems[0] = 8;
    setPreferences(p);
    sanitizePreferences(p);
    live.expectNoLeak();
}

}  // namespace
}  // namespace vx
