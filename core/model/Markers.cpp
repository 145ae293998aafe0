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

namespace {

// How many of the sorted rows come at or before `at` (a row goes before while
// `notAfter` holds), found by halves.
template <typename Row, typename NotAfter>
u32 countNotAfter(const Array<Row>& rows, NotAfter notAfter) {
    u32 low = 0;
    u32 high = rows.count;
    while (low < high) {
        u32 mid = low + (high - low) / 2;
        if (notAfter(rows.items[mid]))
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

}  // namespace

// Markers are sorted by tick and key events by bar.
const Marker* Document::sectionAt(i64 tick) const {
    u32 n = countNotAfter(markers, [&](const Marker& m) { return m.tick <= tick; });
    return n ? &markers.items[n - 1] : nullptr;
}

const KeyEvent* Document::keyAt(u32 bar) const {
    u32 n = countNotAfter(keys, [&](const KeyEvent& k) { return k.bar <= bar; });
    return n ? &keys.items[n - 1] : nullptr;
}

const KeyEvent* Document::keyAtBar(u32 bar) const {
    u32 n = countNotAfter(keys, [&](const KeyEvent& k) { return k.bar < bar; });
    return n < keys.count && keys.items[n].bar == bar ? &keys.items[n] : nullptr;
}

}  // namespace vx
