// Writing Smart parts out as real notes. Kept apart from the other Smart edits
// because it is the one that needs the band's realisation.
#include <cstring>

#include "core/edit/ClipOps.h"
#include "core/edit/Editor.h"
#include "core/model/Document.h"
#include "core/net/SongImage.h"
#include "core/smart/SmartOps.h"

namespace vx {

namespace {

// The most Smart parts bakeSmartParts converts.
constexpr u32 kBakeParts = 256;

}  // namespace

// Realises the part without regard to the range; writeSmartNotes then cuts both notes and spans to
// [fromTick, toTick).
EditResult convertSmartToNotes(Editor& editor, u32 partId, i64 fromTick, i64 toTick, u32 voiceId, bool legato) {
    Document& doc = *editor.document;
    const SmartPart* stored = doc.smartPart(partId);
    if (!stored || fromTick >= toTick) return kEditBadArgument;
    // Copied, since writeSmartNotes takes the part by reference and may delete its row from the
    // table this pointer leads into.
    SmartPart part = *stored;
    // With no voice asked for, the track's first voice in table order is used. If the track has
    // none, voiceId stays 0 and writeSmartNotes adds a voice inside its undo step.
    if (voiceId == 0) {
        for (const Voice& v : doc.voices) {
            if (v.trackId != part.track) continue;
            voiceId = v.id;
            break;
        }
    } else {
        const Voice* voice = doc.voice(voiceId);
        if (!voice || voice->trackId != part.track) return kEditBadArgument;
    }

    Array<SongChord> chords;
    chords.init(doc.alloc);
    Array<SmartNote> notes;
    notes.init(doc.alloc);
    smartChords(doc, &chords);
    realizeSmart(doc, part, chords, &notes);
    SmartRange spans[kSmartRangeCapacity];
    // The spans are passed on uncut by the range, because writeSmartNotes needs their full extent
    // to decide whether the part can go.
    u32 spanCount = smartRanges(doc, part, chords, spans, kSmartRangeCapacity);
    EditResult result = smartimpl::writeSmartNotes(editor, part, notes.items, notes.count, spans, spanCount, fromTick,
                                            toTick, voiceId, legato);
    notes.release();
    chords.release();
    return result;
}

bool bakeSmartParts(const Document& source, Document* target) {
    // The image reader takes only an empty document.
    if (target->tracks.count != 0 || target->entities.aliveCount() != 0 || target->media.sources.count != 0)
        return false;
    ByteWriter image;
    image.init(target->alloc);
    writeSongImage(source, &image, kSongImageNoLimit);
    ByteReader reader;
    reader.init(image.bytes.items, image.bytes.count);
    bool ok = readSongImage(&reader, target) && reader.ok && reader.pos == reader.size;
    image.destroy();
    if (!ok) return false;

    u32 ids[kBakeParts];
    u32 count = 0;
    // The ids are gathered first because a conversion can delete its row from the very table this
    // loop walks.
    for (const SmartPart& p : target->smartParts) {
        if (count == kBakeParts) break;
        ids[count++] = p.id;
    }
    Editor editor{};
    editor.init(target);
    // A failed conversion makes the answer false, but the remaining parts are still converted.
    for (u32 i = 0; i < count; ++i)
        if (convertSmartToNotes(editor, ids[i], 0, kMaxClipLength, 0, false) != kEditDone) ok = false;
    editor.destroy();
    return ok;
}

}  // namespace vx
