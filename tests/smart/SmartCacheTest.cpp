// The caches kept with the document: a repeat with nothing changed does no
// work, any change of the document, the row or the timeline does it again.
#include <gtest/gtest.h>

#include <cstring>

#include "core/model/Document.h"
#include "core/smart/SmartCache.h"
#include "core/smart/SmartTables.h"
#include "tests/smart/SmartSong.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

using test::SmartSong;

constexpr i64 kBar = 3840;

TEST(SmartCache, RepeatsAreFreeChangesMiss) {
    test::LiveCheck live;
    {
        SmartSong s;
        s.chart(0, "C | F | G | C");
        u32 drums = s.part(s.drums, kStyleRock, 0, 0);
        u32 bass = s.part(s.bass, kStyleRock, 0, 0);
        Array<SongChord> chords;
        chords.init(nullptr);
        smartChordsCached(s.doc, &chords);
        smartChordsCached(s.doc, &chords);
        SmartCacheCounts counts = smartCacheCounts(s.doc);
        EXPECT_EQ(counts.chordBuilds, 1u);
        EXPECT_EQ(counts.chordHits, 1u);
        ASSERT_EQ(chords.count, 4u);

        u32 n1 = 0, n2 = 0;
        const SmartNote* first = realizeSmartCached(s.doc, *s.doc.smartPart(drums), chords, &n1);
        const SmartNote* again = realizeSmartCached(s.doc, *s.doc.smartPart(drums), chords, &n2);
        EXPECT_EQ(first, again) << "the same notes, not realised again";
        EXPECT_EQ(n1, n2);
        EXPECT_EQ(smartCacheCounts(s.doc).partRealisations, 1u);
        EXPECT_EQ(smartCacheCounts(s.doc).partHits, 1u);
        {
            Array<SmartNote> direct;
            direct.init(nullptr);
            realizeSmart(s.doc, *s.doc.smartPart(drums), chords, &direct);
            ASSERT_EQ(direct.count, n1);
            EXPECT_EQ(std::memcmp(direct.items, first, n1 * sizeof(SmartNote)), 0);
            direct.release();
        }

        // Another row: a second entry; the first stays.
        u32 nb = 0;
        realizeSmartCached(s.doc, *s.doc.smartPart(bass), chords, &nb);
        EXPECT_GT(nb, 0u);
        EXPECT_EQ(realizeSmartCached(s.doc, *s.doc.smartPart(drums), chords, &n2), first);
        EXPECT_EQ(smartCacheCounts(s.doc).partRealisations, 2u);

        // A changed seed, or the same settings under another id, miss.
        SmartPart other = *s.doc.smartPart(drums);
        other.seed ^= 1;
        realizeSmartCached(s.doc, other, chords, &n2);
        other = *s.doc.smartPart(drums);
        other.id = 999;
        realizeSmartCached(s.doc, other, chords, &n2);
        EXPECT_EQ(smartCacheCounts(s.doc).partRealisations, 4u);

        // A timeline of another length misses.
        Array<SongChord> fewer;
        fewer.init(nullptr);
        fewer.append(chords.items, 2);
        realizeSmartCached(s.doc, *s.doc.smartPart(drums), fewer, &n2);
        EXPECT_EQ(smartCacheCounts(s.doc).partRealisations, 5u);
        fewer.release();

        // A chord change: the timeline is built again and every part misses.
        s.chart(1, "Am");
        smartChordsCached(s.doc, &chords);
        EXPECT_EQ(smartCacheCounts(s.doc).chordBuilds, 2u);
        ASSERT_EQ(chords.count, 4u);
        EXPECT_STREQ(chords.items[1].name, "Am");
        u32 nc = 0;
        const SmartNote* bassNotes = realizeSmartCached(s.doc, *s.doc.smartPart(bass), chords, &nc);
        EXPECT_EQ(smartCacheCounts(s.doc).partRealisations, 6u);
        bool playsA = false;
        for (u32 i = 0; i < nc; ++i) playsA |= bassNotes[i].start == kBar && bassNotes[i].pitch % 12 == 9;
        EXPECT_TRUE(playsA) << "the new chord is heard";

        // A marker anywhere changes the revision: realised again.
        s.marker(2 * kBar, "Chorus");
        realizeSmartCached(s.doc, *s.doc.smartPart(bass), chords, &nc);
        EXPECT_EQ(smartCacheCounts(s.doc).partRealisations, 7u);
        chords.release();
    }
    live.expectNoLeak();
}

TEST(SmartCache, APartWithoutNotesIsCachedToo) {
    SmartSong s;
    u32 bass = s.part(s.bass, kStyleRock, 0, 0);  // no chords: nothing to play
    Array<SongChord> chords;
    chords.init(nullptr);
    smartChordsCached(s.doc, &chords);
    u32 n = 1;
    const SmartNote* notes = realizeSmartCached(s.doc, *s.doc.smartPart(bass), chords, &n);
    EXPECT_NE(notes, nullptr);
    EXPECT_EQ(n, 0u);
    realizeSmartCached(s.doc, *s.doc.smartPart(bass), chords, &n);
    EXPECT_EQ(smartCacheCounts(s.doc).partRealisations, 1u);
    chords.release();
}

}  // namespace
}  // namespace vx
