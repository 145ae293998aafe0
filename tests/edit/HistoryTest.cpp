/*
 * Drives a History against a small document and checks what it records, takes back and brings
 * forward. A write through the history joins the open step, or becomes a step of its own when none
 * is open; commit puts the step on the undo stack, and undo applies its diffs from the last to the
 * first. Many tests compare songBytes snapshots, so row order and handles count as much as values.
 * The random tests also run PlainStep, a simple model of the merge rules, beside the real history
 * and compare the two with sameDiff.
 */
#include "core/edit/History.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/edit/Permissions.h"
#include "core/model/Document.h"
#include "tests/model/EntityFixture.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

using test::assertionFailed;
using test::fretted;
using test::keysNote;

// The song with a History writing into it.
struct Song : test::EntitySong {
    // Only writes through h are recorded. The inherited add and direct calls on doc bypass it,
    // which is how a test sets up a song without changing the undo stack or the serials it checks
    // later.
    History h;
    Song() { h.init(nullptr); }
    // A derived destructor body runs before the base class is destroyed, so the history is given
    // back while the document still exists.
    ~Song() { h.destroy(); }

    // The handle is reserved on the document, outside the history. No entity lives under it yet
    // when the write comes, so the diff has no before image, and undo makes the handle dead again.
    Handle addNote(const EntityRecord& r) {
        Handle n = doc.reserveEntityId();
        h.write(&doc, n, &r);
        return n;
    }
    // The id is new, so writeRow inserts a row instead of changing one. Called with no step open,
    // it commits a step of its own and uses one serial; tests that count steps and serials rely on
    // this.
    u32 addVoice(u32 trackId) {
        Voice v{doc.newId(), trackId};
        h.writeRow(&doc, kTableVoices, v.id, &v);
        return v.id;
    }
};

// Every stored row of every table in storage order, then every living entity
// with its handle: two songs with equal bytes here are the same song down to
// row order and entity handles.
std::string songBytes(Document& doc) {
    std::string out;
    for (u32 table = 1; table <= kTableCount; ++table) {
        TableSlot slot = doc.tableSlot(table);
        out += "table " + std::to_string(table) + ":";
        // A table without ops still leaves its heading in the string, so the output of
        // neighbouring tables stays apart.
        if (!slot.ops) continue;
        u32 n = slot.ops->count(slot.array);
        // Appends the raw bytes of each row in storage order. Two songs with the same rows in
        // another order therefore give different strings.
        for (u32 i = 0; i < n; ++i) out.append(reinterpret_cast<const char*>(slot.ops->at(slot.array, i)), slot.rowSize);
    }
    const HandlePool& pool = doc.entities.pool;
    for (u32 i = 0; i < pool.gen.count; ++i) {
        // The handle is built from the slot's current generation. If a note came back under a new
        // generation, its handle bytes would differ even with an identical record.
        Handle hnd = makeHandle(i, pool.gen[i]);
        if (!doc.entities.isAlive(hnd)) continue;
        EntityRecord r;
        doc.entities.read(hnd, &r);
        u64 v = handleValue(hnd);
        out.append(reinterpret_cast<const char*>(&v), sizeof v);
        out.append(reinterpret_cast<const char*>(&r), sizeof r);
    }
    // The handles each content lists are added as well, so a list that lost a note or holds its
    // notes in another order shows up even when the entities themselves match.
    for (const DocContent& c : doc.contents)
        for (Handle n : c.notes) out += std::to_string(handleValue(n)) + ",";
    // The document's hash is part of the comparison, so undo must bring the hash back along with
    // the data.
    out += std::to_string(doc.hash());
    return out;
}

// --- Undo ------------------------------------------------------------------------

TEST(History, UndoRestoresRowsAndEntitiesByteForByteWithTheSameHandles) {
    Song s;
    Handle a = s.add(fretted(s.guitarClip, 0, 0, 3));
    Handle b = s.add(keysNote(s.keysClip, 480, 60));
    Handle c = s.add(test::chordSymbol(s.chordsClip, 0, "Am"));
    Handle p = s.add(test::point(s.ccClip, 0, 64));
    // Added on the document, so these voices are no step. With a neighbour on either side, v2
    // coming back to the middle can be told from v2 being appended at the end.
    u32 v1 = s.doc.addVoice(s.guitar);
    u32 v2 = s.doc.addVoice(s.guitar);
    u32 v3 = s.doc.addVoice(s.guitar);
    std::string original = songBytes(s.doc);

    // Step 1: move one note, delete another, delete a chord and a point, add a note.
    s.h.begin("Edit");
    EntityRecord moved = s.read(a);
    moved.noteBase.start = 960;
    moved.stringFret.fret = 5;
    // The result tells whether the thing existed before the write: true for a change or a
    // deletion, false for the creation of fresh further down. writeRow answers in the same way.
    EXPECT_TRUE(s.h.write(&s.doc, a, &moved));
    EXPECT_TRUE(s.h.write(&s.doc, b, nullptr));
    EXPECT_TRUE(s.h.write(&s.doc, c, nullptr));
    EXPECT_TRUE(s.h.write(&s.doc, p, nullptr));
    Handle fresh = s.doc.reserveEntityId();
    EntityRecord added = fretted(s.guitarClip, 240, 1, 2);
    EXPECT_FALSE(s.h.write(&s.doc, fresh, &added));
    s.h.commit();
    std::string afterFirst = songBytes(s.doc);

    // Step 2: delete the middle voice, change the first, add a track.
    s.h.begin("Rows");
    // Undo runs this step backwards: the new track goes, v1 gets its old track id, and v2 is
    // inserted at index 1 again, between v1 and v3.
    EXPECT_TRUE(s.h.writeRow(&s.doc, kTableVoices, v2, nullptr));
    Voice changed{v1, s.keys};
    EXPECT_TRUE(s.h.writeRow(&s.doc, kTableVoices, v1, &changed));
    // makeTrack only builds the row. It is stored by the writeRow below, which therefore finds no
    // earlier row and answers false.
    Track t = s.doc.makeTrack("New", kTuningStandard);
    EXPECT_FALSE(s.h.writeRow(&s.doc, kTableTracks, t.id, &t));
    s.h.commit();
    ASSERT_EQ(s.h.undoStack.count, 2u);

    EXPECT_TRUE(s.h.undo(&s.doc));
    EXPECT_EQ(songBytes(s.doc), afterFirst);
    ASSERT_EQ(s.doc.voices.count, 3u);
    EXPECT_EQ(s.doc.voices[1].id, v2) << "a deleted row comes back at its old position";
    EXPECT_EQ(s.doc.voices[2].id, v3);

    EXPECT_TRUE(s.h.undo(&s.doc));
    EXPECT_EQ(songBytes(s.doc), original);
    for (Handle x : {a, b, c, p}) EXPECT_TRUE(s.doc.entities.isAlive(x)) << "handles revive exactly";
    // fresh was made within step 1, so taking that step back must leave its handle dead, while the
    // four older handles live again.
    EXPECT_FALSE(s.doc.entities.isAlive(fresh));
    EXPECT_EQ(s.h.redoStack.count, 2u);
    EXPECT_FALSE(s.h.undo(&s.doc)) << "nothing left to take back";
}

// --- Merging ---------------------------------------------------------------------

TEST(History, RepeatedEntityWritesMergeBackToTheNearestRowDiff) {
    Song s;
    Handle n = s.add(fretted(s.guitarClip, 0, 0, 3));
    Handle m = s.add(fretted(s.guitarClip, 480, 1, 3));
    EntityRecord original = s.read(n);
    u32 serial = s.h.lastSerial;

    // Moved twice: one diff from the first state to the last.
    s.h.begin("Move");
    EntityRecord r = original;
    r.noteBase.start = 240;
    s.h.write(&s.doc, n, &r);
    r.noteBase.start = 720;
    s.h.write(&s.doc, n, &r);
    ASSERT_EQ(s.h.open.diffs.count, 1u);
    u8 image[kDiffImageBytes];
    // The argument false asks for the before image, true for the after image. It must show the
    // note at start 0, as it was before the first write, and not at the 240 it passed through.
    diffImage(s.h.open, s.h.open.diffs[0], false, image);
    EXPECT_EQ(std::memcmp(image, &original, sizeof original), 0);
    // Across another entity's diff it still merges.
    EntityRecord rm = s.read(m);
    rm.noteBase.velocity = 50;
    s.h.write(&s.doc, m, &rm);
    // The diff of m is the newer one now, yet this write still finds the older diff of n. That
    // diff then ends as it began and is dropped, which leaves only the diff of m.
    s.h.write(&s.doc, n, &original);
    EXPECT_EQ(s.h.open.diffs.count, 1u) << "moved back where it was: its diff is dropped";
    // 100 has to equal the velocity the fixture gave the note. With any other value the diff of m
    // would stay and the count below would be 1.
    rm.noteBase.velocity = 100;
    s.h.write(&s.doc, m, &rm);
    EXPECT_EQ(s.h.open.diffs.count, 0u);
    s.h.commit();
    EXPECT_EQ(s.h.undoStack.count, 0u) << "a step without diffs is dropped";
    EXPECT_EQ(s.h.lastSerial, serial) << "and uses no serial";

    // A row diff in between stops the merge.
    s.h.begin("Split");
    r = original;
    r.noteBase.start = 240;
    s.h.write(&s.doc, n, &r);
    // The voice row joins the open step between two writes of n. The next write of n may not reach
    // back past it, so the step holds an entity, a row and an entity diff: 3 in all.
    s.addVoice(s.guitar);
    r.noteBase.start = 960;
    s.h.write(&s.doc, n, &r);
    EXPECT_EQ(s.h.open.diffs.count, 3u);
    s.h.commit();
    EXPECT_TRUE(s.h.undo(&s.doc));
    EntityRecord back = s.read(n);
    EXPECT_EQ(std::memcmp(&original, &back, sizeof original), 0);

    // Made and deleted in one step: nothing.
    s.h.begin("Nothing");
    // The note has no state before the step and none after it, so its diff is dropped. The undo
    // above already took "Split" off the stack, which is why the stack is empty at the end.
    Handle t = s.addNote(fretted(s.guitarClip, 1920, 2, 0));
    s.h.write(&s.doc, t, nullptr);
    EXPECT_EQ(s.h.open.diffs.count, 0u);
    s.h.commit();
    EXPECT_EQ(s.h.undoStack.count, 0u);
}

TEST(History, RepeatedRowWritesMergeOnlyWhenTheyFollowEachOther) {
    Song s;
    u32 a = s.doc.addVoice(s.guitar);
    u32 b = s.doc.addVoice(s.guitar);
    std::string original = songBytes(s.doc);

    s.h.begin("A B A");
    Voice va{a, s.keys}, vb{b, s.keys};
    s.h.writeRow(&s.doc, kTableVoices, a, &va);
    s.h.writeRow(&s.doc, kTableVoices, b, &vb);
    va.trackId = s.drums;
    // The diff of b is the last one now, so this write of a starts a third diff. Its before image
    // holds the keys track, where the first write left a.
    s.h.writeRow(&s.doc, kTableVoices, a, &va);
    EXPECT_EQ(s.h.open.diffs.count, 3u);
    va.trackId = s.chordsTrack;
    s.h.writeRow(&s.doc, kTableVoices, a, &va);
    EXPECT_EQ(s.h.open.diffs.count, 3u) << "a write right after one to the same row continues it";
    // Back to the state after the second write of A: the third diff is dropped.
    va.trackId = s.keys;
    // The third diff began at keys, so writing keys again leaves it unchanged and it is dropped.
    // The first diff, from guitar to keys, is not touched.
    s.h.writeRow(&s.doc, kTableVoices, a, &va);
    EXPECT_EQ(s.h.open.diffs.count, 2u);
    va.trackId = s.drums;
    // After the drop the last diff is the one of b again. This write therefore opens a new third
    // diff and does not continue the first.
    s.h.writeRow(&s.doc, kTableVoices, a, &va);
    s.h.commit();
    ASSERT_EQ(s.h.undoStack.count, 1u);
    EXPECT_EQ(s.h.undoStack[0].diffs.count, 3u);

    // Backwards, a goes from drums to keys, b returns to guitar, and a goes from keys to guitar.
    // Applied forwards, the before images would leave a on keys.
    EXPECT_TRUE(s.h.undo(&s.doc));
    EXPECT_EQ(songBytes(s.doc), original) << "diffs replay from the last to the first";

    // Inserted then deleted right after: nothing.
    s.h.begin("In and out");
    Voice v{s.doc.newId(), s.guitar};
    s.h.writeRow(&s.doc, kTableVoices, v.id, &v);
    s.h.writeRow(&s.doc, kTableVoices, v.id, nullptr);
    EXPECT_EQ(s.h.open.diffs.count, 0u);
    s.h.commit();
    EXPECT_EQ(s.h.undoStack.count, 0u);
}

// --- Large steps -------------------------------------------------------------------

// The step a sequence of writes must leave, by the plain rules: a row write
// continues only the step's last diff; an entity write continues that entity's
// newest diff unless a row diff came after it; a diff whose thing ends as it
// began leaves the step. Walked on every write, so only for checking.
// A diff with its two images whole, as every diff kept them before images were
// kept as runs.
struct WholeDiff {
    // kind decides what names the changed thing: a row diff is known by table and key, an entity
    // diff by handle.
    u8 kind, table;
    bool hadBefore, hasAfter;
    u32 key;
    Handle handle;
    // Row positions, with kNoRowIndex for none. They have no meaning for an entity diff but are
    // still compared by sameDiff, so the tests must fill them as the history does.
    u32 beforeIndex, afterIndex;
    // Both images have the full width whatever the size of the row or record. The tests start from
    // a zeroed WholeDiff, so bytes that no read fills stay zero.
    u8 before[kDiffImageBytes];
    u8 after[kDiffImageBytes];
};

// Whether the step's diff `got` is `want` in everything, its images read whole.
::testing::AssertionResult sameDiff(const Transaction& step, const Diff& got, const WholeDiff& want) {
    u8 before[kDiffImageBytes], after[kDiffImageBytes];
    diffImage(step, got, false, before);
    diffImage(step, got, true, after);
    // The images are compared over their full width and without regard to hadBefore or hasAfter.
    // diffImage must therefore give zeros behind a short row, and for a side that does not exist.
    bool same = got.kind == want.kind && got.table == want.table && bool(got.hadBefore) == want.hadBefore &&
                bool(got.hasAfter) == want.hasAfter && got.key == want.key && got.handle == want.handle &&
                got.beforeIndex == want.beforeIndex && got.afterIndex == want.afterIndex &&
                std::memcmp(before, want.before, kDiffImageBytes) == 0 &&
                std::memcmp(after, want.after, kDiffImageBytes) == 0;
    if (same) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "kind " << int(got.kind) << " want " << int(want.kind) << ", handle "
                                         << handleValue(got.handle) << " want " << handleValue(want.handle)
                                         << ", key " << got.key << " want " << want.key;
}

// A slow model of what an open step holds, with no index. It does not write to the document: the
// test reads the state before and after each real write and passes both to record.
struct PlainStep {
    std::vector<WholeDiff> diffs;

    // Takes one write with its state before and after. If the write joins an earlier diff, only
    // its after side is used, so that diff keeps the before image and row index of its first
    // write. imageBytes is the true size of the row or record.
    void record(const WholeDiff& write, u32 imageBytes) {
        i64 at = -1;
        if (write.kind == kDiffRow) {
            if (!diffs.empty() && diffs.back().kind == kDiffRow && diffs.back().table == write.table &&
                diffs.back().key == write.key)
                at = i64(diffs.size()) - 1;
        } else {
            // Searched from the newest diff back, and a row diff ends the search. After the diffs
            // n, row, n another write of n joins the last one; after n, row it starts a new diff.
            for (size_t i = diffs.size(); i-- > 0;) {
                if (diffs[i].kind == kDiffRow) break;
                if (diffs[i].handle == write.handle) {
                    at = i64(i);
                    break;
                }
            }
        }
        // A new diff passes through the same lines as a joined one, so a first write that changes
        // nothing is pushed and dropped again at once.
        if (at < 0) {
            diffs.push_back(write);
            at = i64(diffs.size()) - 1;
        }
        WholeDiff& d = diffs[size_t(at)];
        d.hasAfter = write.hasAfter;
        std::memcpy(d.after, write.after, kDiffImageBytes);
        bool neither = !d.hadBefore && !d.hasAfter;
        // Both sides must exist before the bytes are compared. Otherwise a missing side, held as
        // zeros, could be taken for a stored state.
        bool unchanged = d.hadBefore && d.hasAfter && std::memcmp(d.before, d.after, imageBytes) == 0;
        // Dropping a row diff from the end can open an older entity diff again. After n, row, with
        // the row then put back as it was, the next write of n joins the first diff.
        if (neither || unchanged) diffs.erase(diffs.begin() + at);
    }
};

// Steps of hundreds to thousands of writes (past the point where a step finds
// its diffs through an index) over a few dozen notes and voices, with values
// drawn from small sets so that writes often put things back as they were, and
// notes deleted and made again under their old handles: the committed step
// must hold exactly the diffs the plain rules give, and undo must give the song
// back. The last step is cancelled instead, which must also give it back.
TEST(History, LargeStepsKeepTheDiffsThePlainRulesGive) {
    // Declared outside the inner block, so the song and its history are destroyed before
    // expectNoLeak looks for memory still held.
    test::LiveCheck live;
    {
        Song s;
        std::vector<Handle> notes;
        std::vector<EntityRecord> firsts;
        for (u32 i = 0; i < 40; ++i) {
            // The first record of every note is kept, so a later write can put back exactly these
            // bytes or make a deleted note again.
            firsts.push_back(fretted(s.guitarClip, i64(i) * 60, u8(i % 6), 3));
            notes.push_back(s.add(firsts.back()));
        }
        std::vector<u32> voices;
        for (u32 i = 0; i < 4; ++i) voices.push_back(s.doc.addVoice(s.guitar));
        const u32 trackIds[2] = {s.guitar, s.keys};
        // A fixed seed gives the same writes on every run, so a failing step can be repeated.
        u64 state = 99;
        auto next = [&state](u32 n) {
            // The arithmetic wraps at 64 bits. The shift keeps the upper 31 bits, because the low
            // bits of such a generator repeat after short periods. The result lies in 0 to n - 1,
            // so n must not be 0.
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            return u32(state >> 33) % n;
        };
        // Writes in the step, notes it writes, one write in how many is a row
        // write, whether it is cancelled. Few notes and voices with many row
        // writes give steps whose row diffs come and go between writes of one
        // note.
        struct StepCase {
            // writes is the length of the step, and notes limits how many of the 40 notes it may
            // touch. rowOneIn 8 makes about one write in eight a row write, 2 about every second
            // one.
            u32 writes, notes, rowOneIn;
            bool cancelled;
        };
        const StepCase cases[] = {
            {20, 40, 8, false},   {300, 40, 8, false}, {2000, 6, 2, false},
            {5000, 40, 8, false}, {3000, 3, 3, false}, {1500, 40, 4, true},
        };
        for (u32 step = 0; step < sizeof cases / sizeof cases[0]; ++step) {
            const StepCase& sc = cases[step];
            bool cancelled = sc.cancelled;
            std::string before = songBytes(s.doc);
            PlainStep plain;
            s.h.begin("Large");
            for (u32 w = 0; w < sc.writes; ++w) {
                WholeDiff write{};
                if (next(sc.rowOneIn) == 0) {
                    // Steps over fewer than 10 notes use the first voice alone, since next(1) is
                    // 0. Their row writes all hit one key, so they often continue or cancel out
                    // the last diff.
                    u32 id = voices[next(sc.notes < 10 ? 1 : u32(voices.size()))];
                    write.kind = kDiffRow;
                    write.table = u8(kTableVoices);
                    write.key = id;
                    // Set even when the row lives on after the write: a committed diff is expected
                    // to hold no after index.
                    write.afterIndex = kNoRowIndex;
                    // The position and the before image must be read ahead of writeRow, which may
                    // remove the row. The index counts only if readRow finds the row.
                    i32 index = s.doc.rowIndex(kTableVoices, id, nullptr);
                    write.hadBefore = s.doc.readRow(kTableVoices, id, write.before);
                    write.beforeIndex = write.hadBefore ? u32(index) : kNoRowIndex;
                    Voice v{id, trackIds[next(2)]};
                    bool remove = next(3) == 0;
                    s.h.writeRow(&s.doc, kTableVoices, id, remove ? nullptr : &v);
                    write.hasAfter = s.doc.readRow(kTableVoices, id, write.after);
                    plain.record(write, rowSize(kTableVoices));
                    continue;
                }
                u32 i = next(sc.notes);
                Handle h = notes[i];
                write.kind = kDiffEntity;
                write.handle = h;
                // beforeIndex keeps the 0 of the empty initialiser here, while afterIndex is set
                // to kNoRowIndex. An entity diff of the history must hold the same pair for
                // sameDiff to pass.
                write.afterIndex = kNoRowIndex;
                // A note that an earlier write of the step deleted is not alive here. Writing a
                // record then makes it again under its old handle, with no before state for this
                // single write.
                write.hadBefore = s.doc.entities.isAlive(h);
                if (write.hadBefore) s.doc.entities.read(h, reinterpret_cast<EntityRecord*>(write.before));
                // Starts from the first record and not the current one, so values often return to
                // where they were. A 0 writes it back as it is, 1 sets velocity 60 or 80, 2 sets
                // fret 0, 1 or 2, and 3 deletes the note.
                EntityRecord r = firsts[i];
                u32 what = next(4);
                if (what == 1) r.noteBase.velocity = u8(60 + 20 * next(2));
                if (what == 2) r.stringFret.fret = i8(next(3));
                s.h.write(&s.doc, h, what == 3 ? nullptr : &r);
                write.hasAfter = s.doc.entities.isAlive(h);
                if (write.hasAfter) s.doc.entities.read(h, reinterpret_cast<EntityRecord*>(write.after));
                plain.record(write, sizeof(EntityRecord));
            }
            if (cancelled) {
                s.h.cancel(&s.doc);
                EXPECT_TRUE(songBytes(s.doc) == before) << "cancelled step " << step;
                continue;
            }
            u32 stack = s.h.undoStack.count;
            s.h.commit();
            // When all changes cancelled out, commit must drop the step. The stack keeps its
            // height, and an undo here would hit a step that is not this one.
            if (plain.diffs.empty()) {
                EXPECT_EQ(s.h.undoStack.count, stack) << "step " << step;
                continue;
            }
            ASSERT_EQ(s.h.undoStack.count, stack + 1) << "step " << step;
            // Refers to the entry on the undo stack, so it may be used only up to the undo below,
            // which takes that entry off.
            const Transaction& t = s.h.undoStack.last();
            ASSERT_EQ(t.diffs.count, plain.diffs.size()) << "step " << step;
            for (u32 k = 0; k < t.diffs.count; ++k)
                EXPECT_TRUE(sameDiff(t, t.diffs[k], plain.diffs[k])) << "step " << step << ", diff " << k;
            // Taking the step back also gives the next case the same starting song, so no case
            // builds on the writes of another.
            EXPECT_TRUE(s.h.undo(&s.doc));
            EXPECT_TRUE(songBytes(s.doc) == before) << "undo of step " << step;
        }
    }
    live.expectNoLeak();
}

// Many steps of random note and voice writes, some undone, some folded, with
// the same steps kept beside them as whole images: after every step each
// committed diff reads back as its whole-image twin, and undoing everything
// step by step, or rewinding to any place and replaying, gives each earlier
// song back with the same bytes and hash.
TEST(History, StepsKeptAsRunsReadBackAsWholeImages) {
    test::LiveCheck live;
    {
        Song s;
        std::vector<Handle> notes;
        std::vector<EntityRecord> firsts;
        for (u32 i = 0; i < 24; ++i) {
            firsts.push_back(fretted(s.guitarClip, i64(i) * 120, u8(i % 6), i8(i % 12)));
            notes.push_back(s.add(firsts.back()));
        }
        std::vector<u32> voices;
        for (u32 i = 0; i < 3; ++i) voices.push_back(s.doc.addVoice(s.guitar));
        const u32 trackIds[3] = {s.guitar, s.keys, s.drums};
        u64 state = 7;
        auto next = [&state](u32 n) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            return u32(state >> 33) % n;
        };
        // whole[i] holds the expected diffs of undoStack[i]. Every undo, fold and commit must
        // change both alike.
        std::vector<std::vector<WholeDiff>> whole;  // beside undoStack
        // The song after every step still taken, folded ones included, and
        // where each step of `whole` ends among them.
        std::vector<size_t> ends;
        // songs, hashes and places run in parallel, and entry 0 is the song before any step. After
        // three steps there are four entries and ends is {1, 2, 3}.
        std::vector<std::string> songs{songBytes(s.doc)};
        std::vector<u64> hashes{s.doc.hash()};
        std::vector<HistoryPlace> places{s.h.place()};
        // An ASSERT that fails in this lambda returns from the lambda only. The failure is
        // recorded, but the test itself goes on.
        auto expectSameStack = [&](u32 round) {
            ASSERT_EQ(s.h.undoStack.count, whole.size()) << round;
            for (u32 i = 0; i < s.h.undoStack.count; ++i) {
                const Transaction& t = s.h.undoStack[i];
                ASSERT_EQ(t.diffs.count, whole[i].size()) << round << " step " << i;
                for (u32 k = 0; k < t.diffs.count; ++k)
                    EXPECT_TRUE(sameDiff(t, t.diffs[k], whole[i][k])) << round << " step " << i << " diff " << k;
            }
        };
        for (u32 round = 0; round < 300; ++round) {
            // A 0 undoes, a 1 folds, and the rest write a new step, a 2 possibly a long one. With
            // too few steps on the stack, 0 and 1 fall through to writing as well.
            u32 what = next(10);
            if (what == 0 && !whole.empty()) {
                ASSERT_TRUE(s.h.undo(&s.doc));
                whole.pop_back();
                ends.pop_back();
                // Keeps the songs up to the end of the step that is now on top. If ends was {1,
                // 3}, it is {1} after the pop and two songs stay; with no step left, only the
                // first song does.
                size_t kept = ends.empty() ? 1 : ends.back() + 1;
                songs.resize(kept);
                hashes.resize(kept);
                places.resize(kept);
                EXPECT_EQ(songBytes(s.doc), songs.back()) << round;
                EXPECT_EQ(s.doc.hash(), hashes.back()) << round;
                continue;
            }
            if (what == 1 && whole.size() >= 2) {
                // With 5 steps on the stack next(4) gives 0 to 3, so n is 2 to 5: at least two
                // steps, and no more than there are.
                u32 n = 2 + next(u32(whole.size()) - 1);
                ASSERT_TRUE(s.h.fold(n, "Joined"));
                size_t first = whole.size() - n;
                // Folding strings the diffs together in order and does not merge them, even when
                // two of them change the same note. The expected lists are joined in the same way.
                for (size_t i = first + 1; i < whole.size(); ++i)
                    whole[first].insert(whole[first].end(), whole[i].begin(), whole[i].end());
                whole.resize(first + 1);
                // The joined step ends where its last part ended, so joining the last two of {1,
                // 2, 3} gives {1, 3}. songs[2] stays, because a rewind can still stop inside the
                // joined step.
                ends[first] = ends.back();
                ends.resize(first + 1);
                expectSameStack(round);
                continue;
            }
            PlainStep plain;
            s.h.begin("Step");
            // One to 60 writes when what is 2, otherwise one to 6, so short and long steps lie
            // mixed on the stack.
            u32 writes = 1 + next(what == 2 ? 60 : 6);
            for (u32 w = 0; w < writes; ++w) {
                WholeDiff write{};
                write.afterIndex = kNoRowIndex;
                if (next(5) == 0) {
                    // A voice deleted is not written again: a row deleted and
                    // put back by the next write ends as it began in bytes,
                    // but at the end of its table.
                    u32 pick = next(u32(voices.size()) + 1);
                    // pick can lie one past the last voice, and that value stands for a new voice.
                    // With 3 voices listed, a pick of 3 makes a fresh id.
                    bool fresh = pick == voices.size();
                    u32 id = fresh ? s.doc.newId() : voices[pick];
                    bool remove = !fresh && voices.size() > 1 && next(4) == 0;
                    if (fresh) voices.push_back(id);
                    // Taken off the list as well as out of the table, so no later write picks this
                    // id. The list does not follow undo or cancel: a listed voice can be without a
                    // row, and the next write then inserts it.
                    if (remove) voices.erase(voices.begin() + pick);
                    write.kind = kDiffRow;
                    write.table = u8(kTableVoices);
                    write.key = id;
                    i32 index = s.doc.rowIndex(kTableVoices, id, nullptr);
                    write.hadBefore = s.doc.readRow(kTableVoices, id, write.before);
                    write.beforeIndex = write.hadBefore ? u32(index) : kNoRowIndex;
                    Voice v{id, trackIds[next(3)]};
                    s.h.writeRow(&s.doc, kTableVoices, id, remove ? nullptr : &v);
                    write.hasAfter = s.doc.readRow(kTableVoices, id, write.after);
                    plain.record(write, rowSize(kTableVoices));
                    continue;
                }
                u32 i = next(u32(notes.size()));
                Handle h = notes[i];
                write.kind = kDiffEntity;
                write.handle = h;
                write.hadBefore = s.doc.entities.isAlive(h);
                if (write.hadBefore) s.doc.entities.read(h, reinterpret_cast<EntityRecord*>(write.before));
                // A living note is changed from its present state, so changes build up across
                // steps, while a deleted one starts again from its first record. Case 4 below puts
                // that first record back, and the default case writes the note unchanged.
                EntityRecord r = write.hadBefore ? s.read(h) : firsts[i];
                switch (next(6)) {
                    case 0: r.noteBase.velocity = u8(1 + next(127)); break;
                    case 1: r.stringFret.fret = i8(next(20)); break;
                    case 2: r.noteBase.start = i64(next(32)) * 120; break;
                    case 3: r.noteBase.length = 1 + i64(next(960)); break;
                    case 4: r = firsts[i]; break;
                    default: break;
                }
                s.h.write(&s.doc, h, next(8) == 0 ? nullptr : &r);
                write.hasAfter = s.doc.entities.isAlive(h);
                if (write.hasAfter) s.doc.entities.read(h, reinterpret_cast<EntityRecord*>(write.after));
                plain.record(write, sizeof(EntityRecord));
            }
            // A cancelled step leaves no entry in whole, songs or places. The song must equal the
            // one after the last step still taken, which is songs.back().
            if (next(12) == 0) {
                s.h.cancel(&s.doc);
                EXPECT_TRUE(songBytes(s.doc) == songs.back()) << round;
                continue;
            }
            s.h.commit();
            if (plain.diffs.empty()) continue;
            whole.push_back(plain.diffs);
            // Read before the push below, so it is the index that the song after this step is
            // about to get.
            ends.push_back(songs.size());
            songs.push_back(songBytes(s.doc));
            hashes.push_back(s.doc.hash());
            places.push_back(s.h.place());
            const Transaction& t = s.h.undoStack.last();
            ASSERT_EQ(t.diffs.count, plain.diffs.size()) << round;
            for (u32 k = 0; k < t.diffs.count; ++k)
                EXPECT_TRUE(sameDiff(t, t.diffs[k], plain.diffs[k])) << round << " diff " << k;
        }
        expectSameStack(300);
        ASSERT_GE(whole.size(), 3u) << "enough steps stay to take back";

        std::string now = songBytes(s.doc);
        u64 nowHash = s.doc.hash();
        // Goes through the places from newest to oldest, those inside folded steps included. Each
        // pass rewinds and then replays the whole way, so the next one starts from the same
        // present song.
        for (size_t i = places.size(); i-- > 0;) {
            ASSERT_TRUE(s.h.reaches(places[i])) << i;
            s.h.rewind(&s.doc, places[i]);
            EXPECT_EQ(songBytes(s.doc), songs[i]) << i;
            EXPECT_EQ(s.doc.hash(), hashes[i]) << i;
            s.h.replay(&s.doc, places[i]);
            EXPECT_EQ(songBytes(s.doc), now) << i;
            EXPECT_EQ(s.doc.hash(), nowHash) << i;
        }
        for (size_t i = whole.size(); i-- > 0;) {
            ASSERT_TRUE(s.h.undo(&s.doc));
            // Undoing step i leads to the song where step i - 1 ended, or to songs[0] for the
            // first step. With ends {1, 3} the first undo goes from songs[3] to songs[1], past the
            // place inside the joined step.
            size_t at = i ? ends[i - 1] : 0;
            EXPECT_EQ(songBytes(s.doc), songs[at]) << i;
            EXPECT_EQ(s.doc.hash(), hashes[at]) << i;
        }
    }
    live.expectNoLeak();
}

// What the history keeps of a changed note: a transpose of every note of a
// track (a pitch and a fret each) keeps a few bytes of after image per note,
// and the whole step, diffs and images, stays far below two whole records a
// note, counted by the history's own allocator.
TEST(History, ATransposedNoteKeepsAFewBytes) {
    constexpr u32 kNotes = 400;
    constexpr u32 kTransposes = 6;
    // Declared before the song and so destroyed after it, since the history gives its memory back
    // through this allocator.
    test::FailingAllocator counting;
    Song s;
    // The constructor of Song has already set the history up, so it is destroyed before the second
    // init. Only the history gets the counting allocator; the document's memory stays out of the
    // figures.
    s.h.destroy();
    s.h.init(counting.get());
    std::vector<Handle> notes;
    for (u32 i = 0; i < kNotes; ++i) {
        EntityRecord r = fretted(s.guitarClip, i64(i) * 9, u8(i % 6), i8(3 + i % 5));
        r.noteBase.pitch = u8(50 + i % 20);
        notes.push_back(s.add(r));
    }
    std::vector<std::string> songs{songBytes(s.doc)};
    for (u32 k = 0; k < kTransposes; ++k) {
        i64 liveBefore = counting.liveBytes;
        s.h.begin("Transpose");
        for (Handle h : notes) {
            EntityRecord r = s.read(h);
            // Up on even rounds and down on odd ones, so the frets stay within 3 to 8 and the
            // pitches within 50 to 70 however many rounds there are.
            i32 step = k % 2 ? -1 : 1;
            r.noteBase.pitch = u8(r.noteBase.pitch + step);
            r.stringFret.fret = i8(r.stringFret.fret + step);
            s.h.write(&s.doc, h, &r);
        }
        s.h.commit();
        songs.push_back(songBytes(s.doc));
        const Transaction& t = s.h.undoStack.last();
        // Each note is written once and no row diff is made, so there is exactly one diff for
        // every note.
        ASSERT_EQ(t.diffs.count, kNotes);
        u64 afterBytes = 0;
        for (const Diff& d : t.diffs) afterBytes += d.afterBytes;
        // The limit covers the step as a whole: 400 notes allow 3200 bytes, an average of 8 a
        // note, so a single diff may hold more.
        EXPECT_LE(afterBytes, u64(kNotes) * 8) << "a changed pitch and fret keep a few bytes";
        // Measures how much more the history holds after the step than before it, so the growth of
        // its own arrays counts too. Below 300 a note means under 120000 bytes for one transpose.
        double perNote = double(counting.liveBytes - liveBefore) / kNotes;
        EXPECT_LT(perNote, 300.0) << "transpose " << k;
    }
    for (u32 k = kTransposes; k-- > 0;) {
        ASSERT_TRUE(s.h.undo(&s.doc));
        // songs[k] was taken just before transpose k, because songs[0] is the song before the
        // first one.
        EXPECT_TRUE(songBytes(s.doc) == songs[k]) << k;
    }
}

// --- Transactions and labels ------------------------------------------------------

L10nSlot gOuterLabel = l10nSlot("Outer");

// begin raises the depth and commit lowers it, and only the commit that brings it back to 0 ends
// the step. Until then inner writes gather in the same open step, under the label of the outermost
// begin.
TEST(History, NestedStepsAreOneStepWithTheOuterLabel) {
    Song s;
    s.h.begin(gOuterLabel);
    s.addVoice(s.guitar);
    s.h.begin("Inner");
    s.addVoice(s.keys);
    s.h.commit();
    EXPECT_EQ(s.h.depth, 1u);
    EXPECT_EQ(s.h.undoStack.count, 0u) << "an inner commit ends nothing";
    s.h.commit();
    ASSERT_EQ(s.h.undoStack.count, 1u);
    EXPECT_STREQ(s.h.undoStack[0].label, "Outer");
    EXPECT_EQ(s.h.undoStack[0].diffs.count, 2u);
    EXPECT_EQ(s.h.undoStack[0].serial, 1u);

    // A write outside any transaction is a step of its own with no label.
    s.addVoice(s.drums);
    ASSERT_EQ(s.h.undoStack.count, 2u);
    EXPECT_STREQ(s.h.undoStack[1].label, "");
    EXPECT_EQ(s.h.undoStack[1].serial, 2u);
    EXPECT_EQ(s.h.document, &s.doc);
}

// Both members only point at text. The strings belong to the test, which has to keep them alive
// while it walks the cases.
struct LabelCase {
    const char* text;
    const char* expected;
};

// A label keeps at most 31 bytes of text with a zero behind it. Where the cut would fall inside a
// UTF-8 character, it moves back to the start of that character, so no partial character is
// stored.
TEST(History, LabelsAreCutAtACharacterBoundary) {
    std::string twoByte;  // 40 bytes: 20 times U+00E9
    for (int i = 0; i < 20; ++i) twoByte += "\xC3\xA9";
    std::string threeByte;  // 33 bytes: 11 times U+20AC
    for (int i = 0; i < 11; ++i) threeByte += "\xE2\x82\xAC";
    std::string ascii40(40, 'x');
    // Continuation bytes with no lead byte: moving the cut back finds no place where a character
    // starts, so nothing of the text is left.
    std::string continuations(40, '\x80');
    std::string exact31(31, 'y');
    // Byte 31 would be the first half of the sixteenth character, so the cut falls at 30.
    // Three-byte characters also give 30: ten fit, and the eleventh would need 33 bytes.
    const std::string cutTwo = twoByte.substr(0, 30);  // 15 characters
    const std::string cutThree = threeByte.substr(0, 30);
    const std::string cutAscii = ascii40.substr(0, 31);
    const LabelCase cases[] = {
        {nullptr, ""},
        {"Add Clip", "Add Clip"},
        {exact31.c_str(), exact31.c_str()},
        {twoByte.c_str(), cutTwo.c_str()},
        {threeByte.c_str(), cutThree.c_str()},
        {ascii40.c_str(), cutAscii.c_str()},
        {continuations.c_str(), ""},
    };
    for (const LabelCase& c : cases) {
        History h;
        h.init(nullptr);
        // Fills the label with non-zero bytes first, so that the loop below can tell whether begin
        // cleared the rest of it.
        std::memset(h.open.label, 0x55, kHistoryLabelBytes);
        h.begin(c.text);
        EXPECT_STREQ(h.open.label, c.expected) << "label " << (c.text ? c.text : "(null)");
        for (u32 i = u32(std::strlen(h.open.label)); i < kHistoryLabelBytes; ++i)
            EXPECT_EQ(h.open.label[i], 0) << "zero filled after the text, byte " << i;
        h.commit();
        h.destroy();
    }
}

// Unlike commit, which closes one level, cancel closes all open levels at once. No commit is
// needed for the outer ones afterwards.
TEST(History, CancelRollsBackEveryNestingLevel) {
    Song s;
    Handle n = s.add(fretted(s.guitarClip, 0, 0, 3));
    s.addVoice(s.guitar);  // one committed step
    std::string before = songBytes(s.doc);

    s.h.begin("Outer");
    s.addVoice(s.guitar);
    s.h.begin("Middle");
    s.h.write(&s.doc, n, nullptr);
    s.h.begin("Inner");
    EntityRecord r = fretted(s.guitarClip, 480, 2, 2);
    s.addNote(r);
    // Three levels are open here. Taken back in reverse order, the new note goes, n comes alive
    // under its old handle, and the voice goes.
    s.h.cancel(&s.doc);
    EXPECT_EQ(s.h.depth, 0u);
    EXPECT_EQ(s.h.open.diffs.count, 0u);
    EXPECT_EQ(songBytes(s.doc), before);
    EXPECT_EQ(s.h.undoStack.count, 1u);
    EXPECT_EQ(s.h.lastSerial, 1u) << "nothing numbered";
    EXPECT_TRUE(s.doc.entities.isAlive(n));

    // The History is usable again.
    s.addVoice(s.keys);
    EXPECT_EQ(s.h.undoStack.count, 2u);
}

// --- Steps ----------------------------------------------------------------------

TEST(History, FoldJoinsTheLastSteps) {
    Song s;
    std::string original = songBytes(s.doc);
    s.addVoice(s.guitar);
    s.addVoice(s.keys);
    EXPECT_FALSE(s.h.fold(3, "X")) << "more steps than the stack holds";
    EXPECT_FALSE(s.h.fold(0, "X"));
    s.addVoice(s.drums);
    s.h.begin("Open");
    EXPECT_FALSE(s.h.fold(2, "X")) << "not while a step is open";
    // The open step wrote nothing, so this commit drops it. The three voice steps are still the
    // top of the stack when fold joins them.
    s.h.commit();

    EXPECT_TRUE(s.h.fold(3, "X"));
    ASSERT_EQ(s.h.undoStack.count, 1u);
    EXPECT_STREQ(s.h.undoStack[0].label, "X");
    EXPECT_EQ(s.h.undoStack[0].serial, 1u) << "the earliest keeps its serial";
    EXPECT_EQ(s.h.undoStack[0].diffs.count, 3u);
    EXPECT_FALSE(s.h.undone(1));
    // Serial 2 was given out but is no longer on the undo stack, and that is what undone looks at.
    // Its diff still applies, inside the step with serial 1.
    EXPECT_TRUE(s.h.undone(2)) << "a step folded into an earlier one counts as undone";

    EXPECT_TRUE(s.h.fold(1, "Y"));
    EXPECT_STREQ(s.h.undoStack[0].label, "Y") << "folding one step relabels it";
    // A null label keeps the one the earliest of the joined steps has, here the "Y" set just
    // before.
    EXPECT_TRUE(s.h.fold(1, nullptr));
    EXPECT_STREQ(s.h.undoStack[0].label, "Y");

    EXPECT_TRUE(s.h.undo(&s.doc));
    EXPECT_EQ(songBytes(s.doc), original);
}

// --- Places ----------------------------------------------------------------------

TEST(History, RewindTakesTheSongBackToAPlaceAndReplayBringsItForward) {
    Song s;
    Handle a = s.add(fretted(s.guitarClip, 0, 0, 3));
    std::vector<std::string> songs;
    std::vector<HistoryPlace> places;
    // Keeps a song and its place under the same index: 0 is the untouched song, 1 follows the
    // guitar voice, 2 the edit step and 3 the keys voice.
    auto mark = [&] {
        songs.push_back(songBytes(s.doc));
        places.push_back(s.h.place());
    };
    mark();
    s.addVoice(s.guitar);
    mark();
    // A step that moves a note, deletes it and adds another, then a row step.
    s.h.begin("Edit");
    EntityRecord moved = s.read(a);
    moved.noteBase.start = 960;
    s.h.write(&s.doc, a, &moved);
    s.h.write(&s.doc, a, nullptr);
    Handle b = s.addNote(fretted(s.guitarClip, 240, 1, 2));
    s.h.commit();
    mark();
    u32 v = s.addVoice(s.keys);
    mark();
    // Steps joined after their places were taken keep those places.
    ASSERT_TRUE(s.h.fold(3, nullptr));
    // A whole step on top of the joined one. Rewinding to places 1 and 2 must first take this step
    // back and then stop partway through the joined step.
    Voice changed{v, s.guitar};
    s.h.writeRow(&s.doc, kTableVoices, v, &changed);
    // One step taken back above every place: the song is as the stack says.
    s.h.write(&s.doc, b, nullptr);
    ASSERT_TRUE(s.h.undo(&s.doc));
    // An open step is taken back and brought forward too.
    s.h.begin("Open");
    s.h.write(&s.doc, b, nullptr);
    std::string now = songBytes(s.doc);

    for (u32 i = u32(places.size()); i-- > 0;) {
        ASSERT_TRUE(s.h.reaches(places[i])) << i;
        s.h.rewind(&s.doc, places[i]);
        EXPECT_EQ(songBytes(s.doc), songs[i]) << i;
        s.h.replay(&s.doc, places[i]);
        EXPECT_EQ(songBytes(s.doc), now) << i;
    }
    // The step opened above has to be closed first, because undo requires that none is open.
    s.h.cancel(&s.doc);

    // Taken back past a place, or cleared since: the place is lost.
    while (s.h.undoStack.count > 0) ASSERT_TRUE(s.h.undo(&s.doc));
    // Place 0 was taken before any step, so it is still reached with an empty undo stack. Place 1
    // lies after the first step, which is no longer there.
    EXPECT_TRUE(s.h.reaches(places[0]));
    EXPECT_FALSE(s.h.reaches(places[1]));
    // After a clear even the place at the bottom of the stack is lost, while a place taken from
    // now on can be reached again.
    s.h.clear();
    EXPECT_FALSE(s.h.reaches(places[0]));
    EXPECT_TRUE(s.h.reaches(s.h.place()));
}

// undone is true for a serial that was given out since the last clear and is not on the undo
// stack. The serials 0 and those not yet given out are false.
TEST(History, ClearUndoneAndTheRedoStack) {
    Song s;
    s.addVoice(s.guitar);  // serial 1
    s.addVoice(s.keys);    // serial 2
    EXPECT_FALSE(s.h.undone(0));
    EXPECT_FALSE(s.h.undone(2));
    EXPECT_FALSE(s.h.undone(3)) << "not committed yet";
    EXPECT_TRUE(s.h.undo(&s.doc));
    EXPECT_TRUE(s.h.undone(2));
    EXPECT_EQ(s.h.redoStack.count, 1u);
    // Serials are not used twice: undoing serial 2 does not free it, so this step gets 3 and the
    // stack then holds 1 and 3.
    s.addVoice(s.drums);  // serial 3 empties the redo stack
    EXPECT_EQ(s.h.redoStack.count, 0u);
    EXPECT_EQ(s.h.undoStack.count, 2u);
    EXPECT_EQ(s.h.undoStack[1].serial, 3u);
    EXPECT_TRUE(s.h.undo(&s.doc));

    s.h.clear();
    EXPECT_EQ(s.h.undoStack.count, 0u);
    EXPECT_EQ(s.h.redoStack.count, 0u);
    // This is the last serial given out, although only serial 1 was still on the stack. Steps 2
    // and 3 had been undone, yet they too stop counting as undone after the clear.
    EXPECT_EQ(s.h.clearedSerial, 3u);
    for (u32 serial = 0; serial <= 4; ++serial) EXPECT_FALSE(s.h.undone(serial)) << serial;
    s.addVoice(s.drums);
    EXPECT_EQ(s.h.undoStack[0].serial, 4u);
    EXPECT_TRUE(s.h.undo(&s.doc));
    EXPECT_TRUE(s.h.undone(4)) << "an empty undo stack holds no serial";
}

TEST(History, CommittedCallbackSeesAcceptedStepsWithDiffs) {
    Song s;
    std::vector<std::string> seen;
    // The lambda captures nothing and reaches the list through the user value, which carries its
    // address. The list must exist as long as steps are committed.
    s.h.onCommitted = [](std::uintptr_t user, const Transaction& step) {
        reinterpret_cast<std::vector<std::string>*>(user)->push_back(std::string(step.label) + "#" +
                                                                     std::to_string(step.serial));
    };
    s.h.onCommittedUser = reinterpret_cast<std::uintptr_t>(&seen);
    s.h.begin("Add Voice");
    s.addVoice(s.guitar);
    s.h.commit();
    s.h.begin("Empty");
    s.h.commit();
    // A step of check marks only is accepted but has no diff to report.
    s.h.begin("Marks");
    s.h.open.marks.push(CheckMark{});
    s.h.commit();
    // "Add Voice" and "Marks" are on the stack and "Empty" was dropped. The callback ran for the
    // first alone, so the stack count and the number of calls can differ.
    EXPECT_EQ(s.h.undoStack.count, 2u);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "Add Voice#1");
}

// --- Slurs follow their notes -----------------------------------------------------

struct SlurSong : Song {
    // Four notes on one string at 0, 480, 960 and 1440 ticks. Their distinct starts make it clear
    // which one is nearest to a deleted slur end.
    Handle n[4];
    u32 slurId = 0;
    SlurSong() {
        for (u32 i = 0; i < 4; ++i) n[i] = add(fretted(guitarClip, i64(i) * 480, 0, 3));
    }
    void addSlur(Handle from, Handle to) {
        Slur sl{};
        sl.id = doc.newId();
        sl.contentId = guitarClip;
        sl.from = from;
        sl.to = to;
        // Written on the document and not through the history, so the slur makes no step and the
        // counts below show only the deletion.
        doc.writeRow(kTableSlurs, sl.id, &sl, nullptr, nullptr, 0xFFFFFFFFu);
        slurId = sl.id;
    }
    // Looks the slur up anew on each call, because a write through the history can change or
    // remove its row. The result is null once the slur is gone.
    const Slur* slur() const { return doc.slur(slurId); }
};

// When a note that carries a slur end leaves its content, the end moves to the nearest note still
// between the two ends. For a slur from 0 to 1440, deleting the start gives 480 and deleting the
// end gives 960. If no such note exists, the slur is deleted.
TEST(History, DeletingASlurredNoteMovesTheSlurEndToTheNearestNote) {
    {
        SlurSong s;
        s.addSlur(s.n[0], s.n[3]);
        std::string before = songBytes(s.doc);
        s.h.begin("Delete");
        s.h.write(&s.doc, s.n[0], nullptr);
        s.h.commit();
        ASSERT_NE(s.slur(), nullptr);
        EXPECT_EQ(s.slur()->from, s.n[1]) << "the note nearest the deleted start";
        EXPECT_EQ(s.slur()->to, s.n[3]);
        ASSERT_EQ(s.h.undoStack.count, 1u);
        EXPECT_EQ(s.h.undoStack[0].diffs.count, 2u);
        // Undo runs backwards, so with the row first the note is alive again before the slur
        // points to it.
        EXPECT_EQ(s.h.undoStack[0].diffs[0].kind, kDiffRow) << "the slur's diff comes first";
        EXPECT_TRUE(s.h.undo(&s.doc));
        EXPECT_EQ(songBytes(s.doc), before);
    }
    {
        SlurSong s;
        s.addSlur(s.n[0], s.n[3]);
        s.h.write(&s.doc, s.n[3], nullptr);
        ASSERT_NE(s.slur(), nullptr);
        EXPECT_EQ(s.slur()->to, s.n[2]) << "the latest start when the later end goes";
    }
    {
        // Moving the note into another content also moves the end.
        SlurSong s;
        s.addSlur(s.n[1], s.n[3]);
        u32 other = s.doc.addClipContent(s.guitar, 3840);
        EntityRecord r = s.read(s.n[1]);
        r.noteClip.contentId = other;
        s.h.write(&s.doc, s.n[1], &r);
        ASSERT_NE(s.slur(), nullptr);
        EXPECT_EQ(s.slur()->from, s.n[2]);
        // Moving it within its content leaves the slur alone.
        EntityRecord q = s.read(s.n[3]);
        // The note keeps its handle and content and only starts later, so the slur still holds a
        // valid end and needs no diff.
        q.noteBase.start = 1800;
        s.h.write(&s.doc, s.n[3], &q);
        EXPECT_EQ(s.slur()->to, s.n[3]);
    }
    {
        // No note between the ends: the slur goes, in the same step.
        SlurSong s;
        s.addSlur(s.n[1], s.n[2]);
        s.h.write(&s.doc, s.n[1], nullptr);
        EXPECT_EQ(s.slur(), nullptr);
        // The single write carries both the deleted slur and the deleted note, so one undo brings
        // the two back together.
        ASSERT_EQ(s.h.undoStack.count, 1u);
        EXPECT_TRUE(s.h.undo(&s.doc));
        ASSERT_NE(s.slur(), nullptr);
        EXPECT_EQ(s.slur()->from, s.n[1]);
    }
    {
        // The only note in range starts with the other end: the slur goes.
        SlurSong s;
        // A slur moved to this note would run from 960 to 960 and have no length, so the note does
        // not count as a new start.
        Handle beside = s.add(fretted(s.guitarClip, 960, 1, 3));  // with n[2]
        s.addSlur(s.n[1], s.n[2]);
        s.h.write(&s.doc, s.n[1], nullptr);
        EXPECT_EQ(s.slur(), nullptr);
        EXPECT_TRUE(s.doc.entities.isAlive(beside));
    }
}

// --- The gate -------------------------------------------------------------------

TEST(History, ARefusedStepLeavesTheSongAsItWasAndCountsTheRefusal) {
    Song s;
    s.addVoice(s.guitar);
    s.addVoice(s.guitar);
    EXPECT_TRUE(s.h.undo(&s.doc));  // one step on the redo stack
    std::string before = songBytes(s.doc);

    Permissions viewer = permissionsFor(kRoleCanView);
    Permissions player = permissionsFor(kRolePlayer);
    // The player may write only the tracks listed here. The list holds the keys track, so a note
    // on the guitar track is refused.
    player.tracks[0] = s.keys;
    player.trackCount = 1;
    // The history holds the address, so the Permissions object has to outlive its use. With a null
    // pointer there is no gate, as the last undo of this test shows.
    s.h.permissions = &player;
    s.h.begin("Guitar Notes");
    s.addNote(keysNote(s.keysClip, 0, 60));  // allowed
    s.addNote(fretted(s.guitarClip, 0, 0, 3));  // not the player's track
    // The step is judged as a whole when it is committed. The keys note alone would pass, but it
    // is taken back together with the refused guitar note.
    s.h.commit();
    EXPECT_EQ(songBytes(s.doc), before);
    EXPECT_EQ(s.h.refusals, 1u);
    EXPECT_EQ(s.h.refusedArea, u32(kAreaNotes));
    EXPECT_EQ(s.h.refusedTrack, s.guitar);
    EXPECT_STREQ(s.h.refusedLabel, "Guitar Notes");
    EXPECT_EQ(s.h.undoStack.count, 1u);
    EXPECT_EQ(s.h.redoStack.count, 1u) << "the redo stack is left alone";
    // The two voices used serials 1 and 2, and the refused step took none.
    EXPECT_EQ(s.h.lastSerial, 2u);

    s.addNote(keysNote(s.keysClip, 0, 60));
    EXPECT_EQ(s.h.undoStack.count, 2u) << "the player's own notes are accepted";
    EXPECT_EQ(s.h.refusals, 1u);

    s.h.permissions = &viewer;
    EXPECT_TRUE(s.h.readsOnly());
    std::string now = songBytes(s.doc);
    EXPECT_FALSE(s.h.undo(&s.doc)) << "a session that only reads takes nothing back";
    EXPECT_EQ(songBytes(s.doc), now);
    s.addVoice(s.guitar);
    // Even a write with no step open goes through the gate. A voice belongs to the arrangement
    // area, so refusedArea changes from the earlier refusal.
    EXPECT_EQ(s.h.refusals, 2u);
    EXPECT_EQ(s.h.refusedArea, u32(kAreaArrangement));

    // A gate that refuses the top step: undo answers false and records nothing.
    Permissions student = permissionsFor(kRoleStudent);
    s.h.permissions = &student;
    EXPECT_FALSE(s.h.readsOnly());
    EXPECT_FALSE(s.h.undo(&s.doc));
    // An undo that the gate turns down is not counted as a refusal, and the step it would have
    // taken back stays on the stack.
    EXPECT_EQ(s.h.refusals, 2u);
    EXPECT_EQ(s.h.undoStack.count, 2u);
    s.h.permissions = nullptr;
    EXPECT_TRUE(s.h.undo(&s.doc));
}

// --- Sheet bars and check marks -------------------------------------------------

struct SheetSong : Song {
    Sheet* sheet = nullptr;
    SheetSong() {
        static const char kPdf[] = "%PDF-";
        u32 id = doc.sheets.add("Score", kPdf, sizeof kPdf, 1, kSheetDocument, 0);
        sheet = doc.sheets.find(id);
        // Six bars numbered 0 to 5. values[4] starts at 0.5 and counts as checked at 1.0, so at
        // first no bar is checked.
        for (u32 bar = 0; bar < 6; ++bar) sheet->bars.push(SheetBar{bar, u16(bar), 1, 0, {0, 0, 0, 0, 0.5f}});
        // The guitar clip (one bar of 4/4) played twice from bar 1.
        u32 voice = doc.addVoice(guitar);
        u32 inst = doc.addClipInstance(voice, guitarClip, 3840);
        // The clip starts at 3840 and lasts 3840 ticks, so a span of 7680 plays it in bars 1 and
        // 2. One changed note in the content concerns both bars.
        doc.instance(inst)->span = 7680;
    }
    // The numbers are joined without a separator, which stays readable because they have one
    // digit: "12" means bars 1 and 2.
    std::string checkedBars() const {
        std::string out;
        for (const SheetBar& b : sheet->bars)
            if (b.values[4] == 1.0f) out += std::to_string(b.number);
        return out;
    }
};

TEST(History, CommittingNoteChangesChecksTheirSheetBars) {
    {
        SheetSong s;
        // Tick 960 of the clip sounds at 4800 in the first pass and at 8640 in the second, which
        // lie in bars 1 and 2 of 3840 ticks each.
        Handle n = s.addNote(fretted(s.guitarClip, 960, 0, 3));
        EXPECT_EQ(s.checkedBars(), "12") << "both passes of the clip";
        EntityRecord r = s.read(n);
        r.noteBase.velocity = 20;
        // Sets only bar 1 back by hand and leaves bar 2 checked. If the velocity write marked
        // bars, the result would be "12" again and not "2".
        s.sheet->bars[1].values[4] = 0.5f;
        s.h.write(&s.doc, n, &r);
        EXPECT_EQ(s.checkedBars(), "2") << "a velocity change marks nothing";
        r.stringFret.string = 1;
        r.stringFret.fret = 8;  // the same pitch elsewhere
        s.h.write(&s.doc, n, &r);
        EXPECT_EQ(s.checkedBars(), "12");
    }
    {
        SheetSong s;
        s.h.begin("Read");
        // Has to be set after begin, because a new step starts with it off.
        s.h.keepSheetMarks = true;
        s.addNote(fretted(s.guitarClip, 960, 0, 3));
        s.h.commit();
        EXPECT_EQ(s.checkedBars(), "");
        s.addNote(fretted(s.guitarClip, 0, 0, 3));
        EXPECT_EQ(s.checkedBars(), "12") << "every new step starts without keepSheetMarks";
    }
}

// A mark holds a bar's flag and confidence at index 0 for before and index 1 for after. Undo and
// cancel write the before values back to the sheet bar, which is not part of the row and entity
// diffs.
TEST(History, CheckMarksGoBackWithTheirStep) {
    SheetSong s;
    CheckMark mark{};
    mark.sheet = s.sheet->id;
    mark.kind = 0;
    mark.number = 4;
    mark.index = 4;
    mark.flag[0] = 1;
    mark.confidence[0] = 0.5f;
    mark.confidence[1] = 1.0f;

    s.h.begin("Check");
    // The test changes the bar itself and then hands the history a mark describing it. Undo must
    // restore the flag 1 and the 0.5 from the mark, having no other record of them.
    s.sheet->bars[4].values[4] = 1.0f;
    s.sheet->bars[4].flag = 0;
    s.h.open.marks.push(mark);
    s.h.commit();
    ASSERT_EQ(s.h.undoStack.count, 1u) << "a step of marks alone is kept";
    EXPECT_TRUE(s.h.undo(&s.doc));
    EXPECT_EQ(s.sheet->bars[4].values[4], 0.5f);
    EXPECT_EQ(s.sheet->bars[4].flag, 1);

    s.h.begin("Check");
    s.sheet->bars[4].values[4] = 1.0f;
    s.h.open.marks.push(mark);
    s.h.cancel(&s.doc);
    EXPECT_EQ(s.sheet->bars[4].values[4], 0.5f);
}

// --- Memory ---------------------------------------------------------------------

TEST(History, GivesBackEveryByte) {
    test::LiveCheck live;
    {
        Song s;
        Handle notes[16];
        for (u32 i = 0; i < 16; ++i) notes[i] = s.addNote(fretted(s.guitarClip, i64(i) * 240, u8(i % 6), 3));
        for (u32 step = 0; step < 200; ++step) {
            s.h.begin("Step");
            EntityRecord r = s.read(notes[step % 16]);
            // The velocity stays within 1 to 120. Each note comes up again after 16 steps with
            // another value, so every step keeps a real note diff beside its new voice.
            r.noteBase.velocity = u8(1 + step % 120);
            s.h.write(&s.doc, notes[step % 16], &r);
            s.addVoice(s.guitar);
            s.h.commit();
            if (step % 7 == 0) s.h.undo(&s.doc);
            // At step 49 both conditions hold: the step just committed is undone, and then the
            // five steps below it are joined.
            if (step % 50 == 49) s.h.fold(5, "Five");
        }
        s.h.begin("Left open");
        s.addVoice(s.keys);
        // Destroyed with a step open and steps on both stacks.
    }
    {
        History h;
        std::memset(&h, 0, sizeof h);
        h.destroy();  // safe on a zeroed History
        h.init(nullptr);
        h.destroy();
    }
    live.expectNoLeak();
}

// EXPECT_DEATH runs its statement in a child process, so the failed assertion does not change the
// song here and the test can go on. commit and cancel need an open step, undo and clear need none.
TEST(HistoryDeathTest, MisuseOfTransactionsIsFatal) {
    Song s;
    EXPECT_DEATH(s.h.commit(), assertionFailed("depth > 0"));
    EXPECT_DEATH(s.h.cancel(&s.doc), assertionFailed("depth > 0"));
    s.h.begin("Open");
    EXPECT_DEATH(s.h.undo(&s.doc), assertionFailed("depth == 0"));
    EXPECT_DEATH(s.h.clear(), assertionFailed("depth == 0"));
    s.h.commit();
}

}  // namespace
}  // namespace vx
