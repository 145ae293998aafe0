#include "core/model/Markers.h"

#include <cstring>

#include "core/app/NoteNames.h"
#include "core/base/Text.h"
#include "core/model/Document.h"

namespace vx {

const u8 kStepOfFifth[7] = {3, 0, 4, 1, 5, 2, 6};

void copyBoundedName(char* field, u32 size, const char* text) {
    if (size == 0) return;
    std::memset(field, 0, size);
    if (!text) return;
    u32 length = u32(utf8Cut(text, strnlen(text, size), size - 1));
    std::memcpy(field, text, length);
}

void setMarkerName(Marker* marker, const char* text) { copyBoundedName(marker->name, sizeof marker->name, text); }

void setMarkerCue(Marker* marker, const char* text) { copyBoundedName(marker->cue, sizeof marker->cue, text); }

void setClipName(char (&name)[32], const char* text) { copyBoundedName(name, sizeof name, text); }

u32 keyName(int fifths, bool minor, char* out, u32 size) {
    int f = fifths >= -7 && fifths <= 7 ? fifths : 0;
    // A minor key's tonic lies three fifths above its relative major's.
    int u = (minor ? f + 3 : f) + 1;
    int step;
    int accidentals;
    if (u >= 0 && u <= 6) {
        step = kStepOfFifth[u];
        accidentals = 0;
    } else if (u >= 7) {
        step = kStepOfFifth[(u - 7) % 7];
        accidentals = (u - 7) / 7 + 1;
    } else {
        step = kStepOfFifth[u + 7];
        accidentals = -1;
    }
    u32 written = spellNoteName(step, accidentals, out, size);
    if (minor && u64(written) + 2 <= size) {
        out[written++] = 'm';
        out[written] = 0;
    }
    return written;
}

// --- Document lookups over markers and key events -------------------------------

const Marker* Document::sectionAt(i64 tick) const {
    const Marker* found = nullptr;
    for (const Marker& m : markers)
        if (m.tick <= tick) found = &m;
    return found;
}

const KeyEvent* Document::keyAt(u32 bar) const {
    const KeyEvent* found = nullptr;
    for (const KeyEvent& k : keys)
        if (k.bar <= bar) found = &k;
    return found;
}

const KeyEvent* Document::keyAtBar(u32 bar) const {
    for (const KeyEvent& k : keys)
        if (k.bar == bar) return &k;
    return nullptr;
}

}  // namespace vx
