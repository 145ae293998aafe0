// Writing Smart parts out through convertSmartToNotes and bakeSmartParts:
// what is written is what realizeSmart gives.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/edit/ClipOps.h"
#include "core/edit/Editor.h"
#include "core/model/Document.h"
#include "core/smart/SmartOps.h"
#include "core/smart/SmartTables.h"
#include "tests/smart/SmartSong.h"
#include "tests/support/TestSupport.h"

namespace vx {

namespace {

using test::SmartSong;

constexpr i64 kBar = 3840;

// Equality looks at onset and pitch only; length, velocity and string are not compared by these
// tests.
struct Written {
    i64 start;  // on the song's timeline
    u8 pitch;
    bool operator==(const Written& o) const { return start == o.start && pitch == o.pitch; }
};
// GoogleTest finds this by argument lookup and uses it in failure messages. The cast prints the
// pitch as a number and not as a character.
void PrintTo(const Written& w, std::ostream* os) { *os << w.start << ":" << int(w.pitch); }

// Every note of the track's clips, by song tick.
std::vector<Written> writtenOn(const Document& doc, u32 trackId) {
    // Notes come out clip by clip in stored order, without sorting, and the comparisons with
    // realised() depend on that order.
    std::vector<Written> out;
    for (const ClipInstance& inst : doc.instances) {
        const Voice* v = doc.voice(inst.voiceId);
        if (!v || v->trackId != trackId) continue;
        for (Handle h : doc.content(inst.contentId)->notes) {
            EntityRecord r;
            doc.entities.read(h, &r);
            // A note's start is relative to its clip, so the clip's start is added: a note at 960
            // in a clip at 3840 gives 4800.
            out.push_back(Written{inst.start + r.noteBase.start, r.noteBase.pitch});
        }
    }
    return out;
}

// What the realisation gives for the part within [from, to).
std::vector<Written> realised(SmartSong& s, u32 partId, i64 from, i64 to) {
    // The expected side must be taken while the part still exists, because a conversion can remove
    // its row.
    Array<SongChord> chords;
    chords.init(nullptr);
    Array<SmartNote> notes;
    notes.init(nullptr);
    smartChords(s.doc, &chords);
    realizeSmart(s.doc, *s.doc.smartPart(partId), chords, &notes);
    SmartRange spans[kSmartRangeCapacity];
    u32 n = smartRanges(s.doc, *s.doc.smartPart(partId), chords, spans, kSmartRangeCapacity);
    std::vector<Written> out;
    for (const SmartNote& note : notes) {
        bool inSpan = false;
        // Only notes that start inside one of the part's ranges count, each range including its
        // start but not its end.
        for (u32 i = 0; i < n; ++i) inSpan |= note.start >= spans[i].start && note.start < spans[i].end;
        if (inSpan && note.start >= from && note.start < to) out.push_back(Written{note.start, note.pitch});
    }
    notes.release();
    chords.release();
    return out;
}

TEST(SmartConvert, Refusals) {
    SmartSong s;
    u32 id = s.part(s.keys, kStyleBallad, kBar, 3 * kBar);
    u64 before = s.doc.hash();
    // In turn: an id no part has, a range of zero length, a voice of the guitar track for a keys
    // part, and a voice id that does not exist.
    EXPECT_EQ(convertSmartToNotes(s.editor, 9999, 0, kBar, 0, false), kEditBadArgument);
    EXPECT_EQ(convertSmartToNotes(s.editor, id, kBar, kBar, 0, false), kEditBadArgument);
    EXPECT_EQ(convertSmartToNotes(s.editor, id, 0, kBar, s.guitarVoice, false), kEditBadArgument);
    EXPECT_EQ(convertSmartToNotes(s.editor, id, 0, kBar, 9999, false), kEditBadArgument);
    // A refused call must leave neither an undo step nor any change in the document's hash.
    EXPECT_EQ(s.steps(), 0u);
    EXPECT_EQ(s.doc.hash(), before);
}

TEST(SmartConvert, PartOfTheSpanThenAllOfIt) {
    SmartSong s;
    s.chart(0, "C | Am | F | G");
    u32 id = s.part(s.keys, kStyleBallad, kBar, 3 * kBar);
    std::vector<Written> firstBar = realised(s, id, kBar, 2 * kBar);
    // The range is far wider than the part, which covers bars 1 and 2 only, so this is everything
    // it plays.
    std::vector<Written> all = realised(s, id, 0, 10 * kBar);
    ASSERT_FALSE(firstBar.empty());
    u64 before = s.doc.hash();

    ASSERT_EQ(convertSmartToNotes(s.editor, id, kBar, 2 * kBar, 0, false), kEditDone);
    EXPECT_EQ(s.steps(), 1u);
    EXPECT_STREQ(s.lastLabel(), "Convert to Notes");
    EXPECT_NE(s.doc.smartPart(id), nullptr) << "the part still plays its second bar";
    EXPECT_EQ(writtenOn(s.doc, s.keys), firstBar);
    EXPECT_EQ(s.doc.voices.count, 5u) << "the track's own voice takes the clip";
    // Undo must bring back the exact document, which also lets the second conversion start from
    // the full part again.
    EXPECT_TRUE(s.editor.undo());
    EXPECT_EQ(s.doc.hash(), before);

    // Once the range covers the whole part there is nothing left for it to play, so its row goes
    // as well.
    ASSERT_EQ(convertSmartToNotes(s.editor, id, 0, 10 * kBar, 0, true), kEditDone);
    EXPECT_EQ(s.doc.smartPart(id), nullptr);
    EXPECT_EQ(writtenOn(s.doc, s.keys), all);
    EXPECT_TRUE(s.editor.undo());
    EXPECT_EQ(s.doc.hash(), before);
}

TEST(SmartConvert, APartWithoutSpansGoes) {
    SmartSong s;
    u32 id = s.part(s.bass, kStyleRock, 0, 0);  // no chords: a bass plays nothing
    // Having no notes to write is a success and not a refusal: the row is removed and no note is
    // written.
    ASSERT_EQ(convertSmartToNotes(s.editor, id, 0, kBar, 0, false), kEditDone);
    EXPECT_EQ(s.doc.smartPart(id), nullptr);
    EXPECT_TRUE(writtenOn(s.doc, s.bass).empty());
}

TEST(SmartConvert, BakeCopiesAndConvertsEveryPart) {
    test::LiveCheck live;
    {
        // The inner scope destroys the song before the leak check that follows it.
        SmartSong s;
        s.chart(0, "C | Am | F | G");
        s.clip(s.guitarVoice, 0, 4 * kBar);
        s.part(s.drums, kStyleRock, 0, 0);
        s.part(s.keys, kStyleAmbient, kBar, 2 * kBar);
        u64 sourceHash = s.doc.hash();

        Document target{};
        target.init(nullptr);
        ASSERT_TRUE(bakeSmartParts(s.doc, &target));
        EXPECT_EQ(s.doc.hash(), sourceHash) << "the source stays as it was";
        EXPECT_EQ(target.smartParts.count, 0u);
        // The target has no parts left, so the expected notes come from the source, whose rows 0
        // and 1 are the drums and keys in the order they were added. Track ids are the same in
        // both documents.
        EXPECT_EQ(writtenOn(target, s.drums), realised(s, s.doc.smartParts.items[0].id, 0, kMaxClipLength));
        EXPECT_EQ(writtenOn(target, s.keys), realised(s, s.doc.smartParts.items[1].id, 0, kMaxClipLength));
        // Without this, two empty lists would compare equal and the drum check would prove
        // nothing.
        EXPECT_FALSE(writtenOn(target, s.drums).empty());

        EXPECT_FALSE(bakeSmartParts(s.doc, &target)) << "the target is no longer empty";
        target.destroy();
    }
    live.expectNoLeak();
}

}  // namespace
}  // namespace vx
