// The players of styles 26 to 31.
#include "core/model/Document.h"
#include "core/smart/SmartPart.h"

namespace vx::smartimpl {

bool comparePlayerNotes(const SmartNote& a, const SmartNote& b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.pitch != b.pitch) return a.pitch < b.pitch;
    if (a.string != b.string) return a.string < b.string;
    if (a.length != b.length) return a.length < b.length;
    if (a.fret != b.fret) return a.fret < b.fret;
    if (a.velocity != b.velocity) return a.velocity < b.velocity;
    if (a.articulation != b.articulation) return a.articulation < b.articulation;
    return a.swell < b.swell;
}

void realizePlayer(Document& doc, const SmartPart& part, const Array<SongChord>& chords, Array<SmartNote>* out) {
    (void)doc;
    (void)part;
    (void)chords;
    (void)out;
}

}  // namespace vx::smartimpl
