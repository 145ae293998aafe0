// Starting and ending what a session does besides editing: comparisons,
// browsing, auditions, analysis jobs and the recording journal.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/net/SongImage.h"
#include "core/agent/session/Session.h"
#include "core/base/Files.h"
#include "core/io/Archive.h"
#include "core/io/song/Attachments.h"
#include "core/l10n/L10n.h"
#include "core/model/Document.h"

namespace vx {

namespace {

L10nSlot gTheVersion = l10nSlot("the version", "the title of a compared version that has none");
L10nSlot gBeforeAnswer = l10nSlot("Before “{title}”", "comparing the song with its state before an assistant answer");

// All null until sessionSetEngineCalls, so each call is tested before it is used.
EngineCalls gEngine;

// A document record and everything in it, on the allocator it came from.
void freeDocument(Document* doc, Allocator* alloc) {
    if (!doc) return;
    doc->destroy();
    alloc->free(alloc->ctx, doc, sizeof(Document));
}

// Ends a comparison already detached from its session. A set loan.release marks a lent version,
// which goes back to its owner; without one the version is the comparison's own copy and is
// destroyed here.
void freeCompare(VersionCompare* c) {
    Allocator* alloc = c->alloc;
    for (Array<u32>& list : c->lists) list.release();
    c->diff.destroy();
    if (c->loan.release) {
        c->loan.release(c->loan.owner);
    } else {
        freeDocument(c->version, alloc);
    }
    alloc->free(alloc->ctx, c, sizeof(VersionCompare));
}

// Takes the session's field by reference and nulls it, so releasing the same job twice does
// nothing.
void releaseJob(Job*& job) {
    if (!job) return;
    abandonJob(job);
    job = nullptr;
}

// Lowest byte first whatever the host's byte order, as RIFF stores its numbers.
void put32(u8* at, u32 v) {
    for (u32 i = 0; i < 4; ++i) at[i] = u8(v >> (8 * i));
}
void put16(u8* at, u32 v) {
    at[0] = u8(v);
    at[1] = u8(v >> 8);
}

constexpr u32 kJournalHeaderBytes = 116;
// The RIFF size field holds the data bytes plus the 108 header bytes after it.
constexpr u64 kJournalMaxData = 0xFFFFFFFFull - 108;
// With this and the rate limit both reached, the header's bytes a second are 16 * 768000 * 4 =
// 49152000, which fits its 32 bits.
constexpr u32 kJournalMaxChannels = 16;
constexpr f64 kJournalMaxRate = 768000.0;

// Builds the header from the frame count so far, so it serves both the provisional one (0 frames,
// sizes 108 and 0) and the final one. The parts add up to the fixed size: 12 bytes of RIFF, 24 of
// "fmt ", 72 of "kivo" and 8 before the samples make 116.
void journalHeader(const RecordingJournal& j, u8 (&h)[kJournalHeaderBytes]) {
    std::memset(h, 0, sizeof h);
    u32 rate = u32(std::llround(j.rate));
    // Four bytes a sample: 48000 frames of 2 channels give 384000. journalWrite holds the total to
    // kJournalMaxData, so neither this nor the 108 added below overflows 32 bits.
    u32 data = u32(j.frames * j.channels * 4);
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, data + 108);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    put32(h + 16, 16);
    put16(h + 20, 3);  // IEEE float
    put16(h + 22, j.channels);
    put32(h + 24, rate);
    put32(h + 28, j.channels * rate * 4);
    put16(h + 32, j.channels * 4);
    put16(h + 34, 32);
    // Where the take sits, so that a journal found after a crash can be put
    // back in its place.
    std::memcpy(h + 36, "kivo", 4);
    put32(h + 40, 64);
    // A take at 12.5 seconds on track 3 reads "start=12.500000000 track=3 speed=1.000000". Longer
    // text is cut to fit the 64 bytes, so "data" stays at offset 108; shorter text is followed by
    // the zeros of the memset.
    std::snprintf(reinterpret_cast<char*>(h + 44), 64, "start=%.9f track=%u speed=%.6f", j.start, j.track, j.speed);
    std::memcpy(h + 108, "data", 4);
    put32(h + 112, data);
}

// Whether a media source's audio is safe without its journal: the song file at
// the session's location holds the take, or the recording has a file of its own.
bool storedWithFile(const Session& session, const MediaSource& m) {
    // A path holding a colon does not count as a file of its own; the take in the song file then
    // decides.
    if (m.path[0] && !std::strchr(m.path, ':') && fileExists(m.path)) return true;
    if (!m.take[0] || !m.takeInSong || !session.songLocation[0]) return false;
    char entry[64];
    if (takeEntry(m.take, entry, sizeof entry) == 0) return false;
    return archiveFileHasStored(session.songLocation, entry, session.alloc);
}

}  // namespace

void sessionSetEngineCalls(const EngineCalls& calls) { gEngine = calls; }

// --- Comparison ----------------------------------------------------------------------------

namespace {

// The comparison with `version`: a copy of it, or with `loan` the version
// itself, which the comparison only reads.
bool compareWith(Session* session, const Document& version, const char* title, Allocator* allocator, u8 kind,
                 const VersionLoan* loan) {
    if (!session) return false;
    Allocator* alloc = allocator ? allocator : session->alloc;
    auto* c = static_cast<VersionCompare*>(alloc->alloc(alloc->ctx, sizeof(VersionCompare), alignof(VersionCompare)));
    if (!c) return false;
    // Zeroing leaves loan.release null, which is how freeCompare tells a copy from a loan.
    std::memset(static_cast<void*>(c), 0, sizeof *c);
    c->alloc = alloc;
    if (loan) {
        c->version = const_cast<Document*>(&version);
        c->loan = *loan;
    } else {
        c->version = static_cast<Document*>(alloc->alloc(alloc->ctx, sizeof(Document), alignof(Document)));
        if (!c->version) {
            alloc->free(alloc->ctx, c, sizeof *c);
            return false;
        }
        // The copy is initialised before cloning because a failed clone goes through freeDocument,
        // which destroys whatever the document holds by then.
        std::memset(static_cast<void*>(c->version), 0, sizeof(Document));
        c->version->init(alloc);
        if (!cloneDocument(version, c->version)) {
            freeDocument(c->version, alloc);
            alloc->free(alloc->ctx, c, sizeof *c);
            return false;
        }
    }
    c->diff.init(alloc);
    for (Array<u32>& list : c->lists) list.init(alloc);
    c->selected = -1;
    c->kind = kind;
    l10nCopy(c->title, sizeof c->title, title && title[0] ? title : gTheVersion.get(), true);
    // The earlier comparison goes only now that nothing can fail, so a false answer leaves it on
    // show. The title is copied first, which keeps a title that points into the earlier comparison
    // readable.
    releaseVersionCompare(session);
    session->compare = c;
    ++session->compareCounter;
    ++session->changeGeneration;
    if (kind == kCompareByPerson) session->comparedAnswer = 0;
    return true;
}

}  // namespace

bool compareWithDocument(Session* session, const Document& version, const char* title, Allocator* allocator,
                         u8 kind) {
    return compareWith(session, version, title, allocator, kind, nullptr);
}

namespace {

// The answer's part of the session once its comparison is shown.
void noteAnswer(Session* session, u32 answerId, u8 answerKind, const char* title, u32 revision) {
    session->comparedAnswer = answerId;
    session->comparedRevision = revision;
    session->comparedKind = answerKind;
    l10nCopy(session->comparedTitle, sizeof session->comparedTitle, title ? title : "", false);
}

void answerTitle(char (&shown)[128], const char* title) {
    L10nArg arg = l10nArgText("title", title ? title : "");
    l10nFormatTo(shown, sizeof shown, gBeforeAnswer.get(), &arg, 1);
}

}  // namespace

bool markAnswer(Session* session, const Document& before, u32 answerId, u8 answerKind, const char* title,
                u32 revision, Allocator* allocator, const VersionLoan* loan) {
    if (!session) return false;
    // The person's own comparison and browsing come first: an answer never
    // takes the view away from them.
    if (session->compare && session->compare->kind == kCompareByPerson) return false;
    if (session->browsing || session->browsed) return false;
    char shown[128];
    answerTitle(shown, title);
    // With a loan the only step that can fail here is allocating the record, before the loan is
    // stored in it; on false the loan is still the caller's.
    if (!compareWith(session, before, shown, allocator, kCompareBeforeAnswer, loan)) return false;
    // Must follow compareWith: replacing an earlier before-answer comparison sets comparedAnswer
    // to 0, which would wipe an id noted sooner.
    noteAnswer(session, answerId, answerKind, title, revision);
    return true;
}

bool remarkAnswer(Session* session, u32 answerId, u8 answerKind, const char* title, u32 revision) {
    // While browsing, markAnswer would refuse as well, so this answers true and spares the caller
    // the attempt. The person's own comparison fails the next test instead, and markAnswer then
    // turns it down.
    if (!session || session->browsing || session->browsed) return true;
    VersionCompare* c = session->compare;
    if (!c || c->kind != kCompareBeforeAnswer || session->comparedAnswer != answerId) return false;
    // As a fresh comparison of the same copy starts: nothing worked out yet.
    c->diff.clear();
    for (Array<u32>& list : c->lists) list.clear();
    c->selected = -1;
    char shown[128];
    answerTitle(shown, title);
    l10nCopy(c->title, sizeof c->title, shown[0] ? shown : gTheVersion.get(), true);
    ++session->compareCounter;
    ++session->changeGeneration;
    noteAnswer(session, answerId, answerKind, title, revision);
    return true;
}

// The counters move here rather than in releaseVersionCompare, so that compareWith, which releases
// the old comparison and shows the new one, counts the switch once.
void stopComparing(Session* session) {
    if (!session || !session->compare) return;
    releaseVersionCompare(session);
    ++session->compareCounter;
    ++session->changeGeneration;
}

void releaseVersionCompare(Session* session) {
    if (!session || !session->compare) return;
    VersionCompare* c = session->compare;
    // Detached before it is freed, because a loan's release runs its owner's code, which then
    // finds no half-freed comparison on the session.
    session->compare = nullptr;
    if (c->kind == kCompareBeforeAnswer) session->comparedAnswer = 0;
    freeCompare(c);
}

void endBrowsing(Session* session) {
    if (!session) return;
    if (!session->browsed && !session->browsing) return;
    freeDocument(session->browsed, session->browsedAlloc);
    session->browsed = nullptr;
    session->browsedAlloc = nullptr;
    session->browsing = 0;
    ++session->browseCounter;
    // Only a comparison opened for browsing ends with it; the person's own, or one with the state
    // before an answer, stays.
    if (session->compare && session->compare->kind == kCompareBrowsing) stopComparing(session);
    ++session->changeGeneration;
}

void endAudition(Session* session) {
    if (!session || !session->auditioning) return;
    if (Engine* engine = session->engine) {
        // Recorded only when the engine was playing as the audition began; otherwise
        // auditionStoppedAt keeps its earlier value.
        if (session->enginePlaying && gEngine.stop) session->auditionStoppedAt = gEngine.stop(engine);
        // The engine has to be given the song back, and take the change in, before the copy it was
        // playing is freed below.
        if (gEngine.setDocuments) gEngine.setDocuments(engine, session->auditionSong, nullptr);
        if (gEngine.update) gEngine.update(engine);
    }
    session->auditioning = 0;
    session->enginePlaying = 0;
    session->auditionLoop = 0;
    session->auditionSolo = 0;
    freeDocument(session->auditionCopy, session->auditionAlloc);
    session->auditionCopy = nullptr;
    session->auditionAlloc = nullptr;
    ++session->changeGeneration;
}

void sessionSetLayer(Session& session, u32 layer) {
    // The -1 means now. playingLayer and the session's counters are not touched here.
    if (session.engine && gEngine.setLayer) gEngine.setLayer(session.engine, layer, -1.0);
}

// --- Jobs ------------------------------------------------------------------------------------

void releaseSeparation(Session* session) {
    if (!session || !session->separation) return;
    releaseJob(session->separation);
    session->separationStems = 0;
}

void releaseBeatJob(Session* session) {
    if (session) releaseJob(session->beatJob);
}

void releaseChordJob(Session* session) {
    if (session) releaseJob(session->chordJob);
}

void releaseTranscription(Session* session) {
    if (session) releaseJob(session->transcription);
}

// --- Recording journal ---------------------------------------------------------------------------

bool journalPath(const Session& session, u32 number, char* out, u32 capacity) {
    int n = std::snprintf(out, capacity, "%s.journal-%u.wav", session.journal.basePath, number);
    // snprintf gives the length it wanted to write, so a result equal to `capacity` already means
    // the last character was cut.
    return n > 0 && u32(n) < capacity;
}

// journal.file is set only after the header is written, so after any failure the session still
// counts as having no open journal.
bool journalOpen(Session* session, u32 mediaId, u32 number, f64 rate, u32 channels, f64 start, u32 track,
                 f64 speed) {
    if (!session || session->journal.file || !session->journal.basePath[0]) return false;
    // Phrased as a negated range so that a NaN rate is refused too.
    if (!(rate >= 1.0 && rate <= kJournalMaxRate) || channels == 0 || channels > kJournalMaxChannels) return false;
    if (!std::isfinite(start) || !std::isfinite(speed)) return false;
    // The longest suffix, ".journal-4294967295.wav", has 23 characters, so any base path that fits
    // its own field fits here.
    char path[kSessionTextBytes + 32];
    if (!journalPath(*session, number, path, sizeof path)) return false;
    RecordingJournal& j = session->journal;
    // A journal already on disk may be the only copy of a take from before a
    // crash: never write over it.
    FILE* file = createFileExclusive(path);
    if (!file) return false;
    j.rate = rate;
    j.channels = channels;
    j.frames = 0;
    j.start = start;
    j.track = track;
    j.speed = speed;
    u8 header[kJournalHeaderBytes];
    journalHeader(j, header);
    if (std::fwrite(header, 1, sizeof header, file) != sizeof header) {
        std::fclose(file);
        // Deleting is allowed because the exclusive creation above proved the file to be this
        // call's own.
        removeFile(path);
        return false;
    }
    j.file = file;
    // The open journal is therefore the last entry of the list, and journalSaved relies on that.
    session->journals.push(KeptJournal{mediaId, number});
    return true;
}

bool journalWrite(Session* session, const f32* samples, u64 frames) {
    if (!session || !session->journal.file) return false;
    RecordingJournal& j = session->journal;
    u64 bytes = frames * j.channels * 4;
    // The first test keeps the products from wrapping 64 bits, since a huge `frames` is refused
    // before `bytes` counts. In stereo the limit comes to 4294967187 / 8 = 536870898 frames, a
    // little over three hours at 48000 Hz.
    if (frames > kJournalMaxData || (j.frames * j.channels * 4) + bytes > kJournalMaxData) return false;
    if (frames && std::fwrite(samples, 4, frames * j.channels, j.file) != frames * j.channels) return false;
    j.frames += frames;
    return true;
}

// The file and its entry in `journals` both stay; only journalSaved removes them.
void journalClose(Session* session) {
    if (!session || !session->journal.file) return;
    RecordingJournal& j = session->journal;
    u8 header[kJournalHeaderBytes];
    journalHeader(j, header);
    // If the seek fails, the provisional header with its zero sizes stays, and the file is closed
    // all the same.
    if (std::fseek(j.file, 0, SEEK_SET) == 0) std::fwrite(header, 1, sizeof header, j.file);
    std::fclose(j.file);
    j.file = nullptr;
}

void journalSaved(Session* session, const Document& doc) {
    if (!session) return;
    Array<u32> played;
    played.init(session->alloc);
    collectPlayedMedia(doc, &played);
    // Runs backwards so that a removal does not move entries still to be visited.
    for (u32 k = session->journals.count; k-- > 0;) {
        KeptJournal kept = session->journals[k];
        bool used = playedMedia(played, kept.mediaId);
        const MediaSource* m = doc.media.find(kept.mediaId);
        bool safe = m && storedWithFile(*session, *m);
        // A journal stays only while its take is played and not stored elsewhere. One whose media
        // the song no longer plays is deleted even though nothing else holds it.
        if (used && !safe) continue;
        // The open journal is the one being written: it goes only once closed.
        if (session->journal.file && k + 1 == session->journals.count) continue;
        char path[kSessionTextBytes + 32];
        if (journalPath(*session, kept.number, path, sizeof path)) removeFile(path);
        // The skipped open journal stays last as the list shrinks: of three, removing index 1
        // leaves two, and index 0 is not mistaken for it, as 0 + 1 is not 2.
        session->journals.removeAt(k);
    }
    played.release();
}

}  // namespace vx
