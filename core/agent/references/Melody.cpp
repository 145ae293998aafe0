#include "core/agent/references/Readers.h"

namespace vx {

const char* const kTune[kTuneWords] = {"melody", "lead",  "vocal",   "vocals",   "voice",  "soprano",
                                       "tune",   "theme", "solo",    "sing",     "singer", "heard",
                                       "flute",  "whistle", "recorder", "violin", "trumpet"};

const i64 kValues[kValueCount] = {3840, 2880, 1920, 1440, 960, 720, 640, 480, 360, 320, 240, 160, 120};

void playedNotes(const Document&, unsigned, Array<Played>* out) { out->clear(); }

bool wordIn(const char*, const char*) { return false; }

int referenceMelodyTrack(const Document&, const char*, bool* fromBass, char* error, unsigned errorSize) {
    if (fromBass) *fromBass = false;
    if (error && errorSize) error[0] = 0;
    return -1;
}

void referenceLine(const Document&, unsigned, bool, Array<RefNote>* out) { out->clear(); }

unsigned referencePieces(i64, i64, i64*, unsigned) { return 0; }

unsigned referenceOnsets(const Document&, const Array<RefNote>&, unsigned, unsigned, Array<unsigned>*) { return 0; }

void referenceMelodyText(const Document&, const Array<RefNote>&, unsigned, unsigned, RefText& how, Array<char>*) {
    how.nextPitch = 0;
}

}  // namespace vx
