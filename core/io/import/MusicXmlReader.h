// The MusicXML reader's working state, shared by the score walk
// (MusicXmlRead.cpp), the notes (MusicXmlNotes.cpp) and the import entry
// (MusicXmlImport.cpp). Internal to the importer.
#pragma once

#include "core/base/Array.h"
#include "core/io/Xml.h"
#include "core/io/import/MusicXml.h"
#include "core/io/import/ScoreModel.h"

namespace vx {
namespace mxl {

// The note string mark of a fretted note still waiting for the fretting pass;
// its `fret` holds the pitch until then.
constexpr u8 kPendingString = 254;

// Text helpers: fixed buffers filled from outside text.
void copyText(char* out, u32 capacity, const char* text);
int intOf(const char* text, int fallback);
bool containsNoCase(const char* text, const char* word);

enum PartKind : u8 { kPartKeys = 0, kPartFretted = 1, kPartDrums = 2 };

// One score part of the part list.
struct Part {
    const XmlNode* part;       // the "part" matched to it; null until matched
    const XmlNode* scorePart;
    char name[48];
    i32 program;               // 0-127; -1 none
    i32 volume;                // 0-127; -1 none
    i32 pan;                   // -64..63
    u8 drumChannel;
    u8 kind;                   // PartKind
    u8 bass;
    u8 octaveDown;             // written an octave above its sound
    u8 voicesNameStaves;       // voices 5-8 stand for the second staff
    u8 stringCount;            // from a complete staff tuning; 0 none
    u8 capo;
    u8 writtenSet;             // a keyboard part's written transposition was taken
    u8 tuning[16];
    const char* sound;         // first instrument-sound; null none
    u32 firstInstrument;
    u32 instrumentCount;
    u32 track;                 // its track once matched and made
};

struct Instrument {
    const char* id;
    i32 unpitched;  // 0-127; -1 none
};

// Jump and target marks gathered for one bar while the parts are read; turned
// into the bar's marks once all parts are read.
struct DirectionMarks {
    u8 attrTargets;
    u8 attrJump;
    u8 attrToCoda;
    u8 segnoSign;
    u8 codaSign;   // 1 at the bar, 2 at its end
    u8 wordsJump;
    u8 wordsJumpEnd;
    u8 wordsToCoda;
    u8 wordsTargets;
};

struct Reader {
    GpSong* song;
    Allocator* alloc;
    MusicXmlReport* report;

    Array<Part> parts;
    Array<Instrument> instruments;
    Array<i32> tieSlots;         // track x 512 + slot x 128 + pitch: an open note index, -1 none
    Array<i8> trillIntervals;    // per note of song->notes
    Array<u8> implicitBars;      // per bar
    Array<DirectionMarks> marks; // per bar, made on demand
    Array<i32> barTempos;        // per bar: its newest entry of song->tempos, -1 none
    Array<i32> tempoNext;        // per tempo: the bar's tempo before it, -1 none
    char segnoNames[2][16];
    char codaNames[2][16];
    u8 songTempoSet;

    // Per part, reset at its start.
    f64 divisions;
    i32 velocity;
    u8 pendingAccent;
    u8 sustainDown;
    u8 sostenutoDown;
    i32 transpose;
    i32 key;
    char pendingText[32];
    u32 slotKeys[4];
    u32 slotCount;
    u8 leftHandMask;
    u8 pendingHammer[4];
    i32 slurNote[16];
    u8 slurPlacement[16];
    u8 slurKind[16];
    const XmlNode* graceNotes[4][16];
    u8 graceGroup[4][16];
    u32 graceCount[4];
    u32 graceGroups[4];
    u16 endingMask;

    // Made and freed by the import entry; `song`, `alloc` and `report` are set.
    void init(GpSong* s, Allocator* a, MusicXmlReport* r);
    void destroy();

    // Fills the song from the "score-partwise" root; false when no bar was read
    // or the first part has more than 100,000 measures.
    bool read(const XmlNode* root);

    bool isBass(const Part& p) const;
    static bool isGuitar(const char* name);
    static bool namesOther(const char* name);
    u32 homeStaff(const XmlNode* note, u32 partIndex) const;
    void tempo(u32 bar, f64 bpm, f64 position);
    void soundDirections(const XmlNode* sound, u32 bar, bool atEnd);
    DirectionMarks& directionsOf(u32 bar);
    static u8 nameIndex(char (*names)[16], const char* name);

    // One note element into the score model (or a tie continuation).
    void make(const Part& part, u32 partIndex, const XmlNode* note, u32 track, u32 slot, u32 bar, f64 start,
              f64 length, u8 grace, f64 principal, f64 graceSpan);
    // The steps of `make`: the sounding pitch (-1 or out of 0-127 when the
    // note is left out), the string and fret, the legato a note ends, a
    // trill's interval and the lyrics.
    i32 pitchOf(const Part& part, const XmlNode* note, i32* step, i32* octave) const;
    void placeOnString(GpNote& n, const GpTrack& gt, u8 kind, i32 writtenString, i32 writtenFret, i32* pitch) const;
    void closeLegato(u32 track, u32 slot, u32 bar, f64 start, i32 ownString, u8 endsLegato);
    i8 trillInterval(const XmlNode* note, i32 step, i32 octave) const;
    void lyricsInto(GpNote& n, const XmlNode* note);
    void slursAt(u32 note, u32 startMask, u32 stopMask, const u8* placements, const u8* kinds);
    // The extra of a note being made, grown with the song's arrays.
    GpNoteExtra* extraFor(GpNote& n);
};

}  // namespace mxl
}  // namespace vx
