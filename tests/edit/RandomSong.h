// A song of one guitar track edited at random through the editor (clips
// added and moved, notes added, moved, deleted and made louder or softer, the
// track's volume and capo), for the tests that check a quick path against the whole one.
#pragma once

#include <random>
#include <vector>

#include "core/edit/ClipOps.h"
#include "core/edit/Editor.h"
#include "core/edit/TrackOps.h"
#include "core/model/Document.h"

namespace vx::test {

struct RandomSong {
    Document doc;
    Editor editor;
    u32 track = 0, voice = 0;
    std::vector<u32> clips;  // instance ids

    RandomSong() {
        doc.init(nullptr);
        editor.init(&doc);
        addTrack(editor, "Guitar", kTuningStandard, &track);
        for (const Voice& v : doc.voices)
            if (v.trackId == track && !voice) voice = v.id;
    }
    ~RandomSong() {
        editor.destroy();
        doc.destroy();
    }

    // The living notes of the song, in slot order.
    std::vector<Handle> notes() const {
        std::vector<Handle> out;
        for (const DocContent& c : doc.contents)
            for (const Handle& h : c.notes) out.push_back(h);
        return out;
    }

    // One edit picked by `rng`; what it does need not succeed.
    void edit(std::mt19937& rng) {
        std::vector<Handle> living = notes();
        u32 kind = rng() % 10;
        if (clips.empty() || kind == 0) {
            u32 inst = 0;
            if (addClip(editor, voice, i64(rng() % 16) * 3840, 3840, &inst) == kEditDone) clips.push_back(inst);
            return;
        }
        const ClipInstance* clip = doc.instance(clips[rng() % clips.size()]);
        u32 content = clip ? clip->contentId : 0;
        if (kind <= 3 || living.empty()) {
            if (content) addNote(editor, content, i64(rng() % 8) * 480, 480, u8(rng() % 6), int(rng() % 13),
                                 u8(40 + rng() % 80), nullptr);
            return;
        }
        Handle h = living[rng() % living.size()];
        switch (kind) {
            case 4: setVelocity(editor, h, int(1 + rng() % 127)); break;
            case 5: deleteNote(editor, h); break;
            case 6: moveNote(editor, h, i64(rng() % 8) * 240); break;
            case 7: setTrackVolume(editor, track, int(rng() % 128)); break;
            case 8: setTrackCapo(editor, track, int(rng() % 5)); break;
            default: {
                u32 inst = clips[rng() % clips.size()];
                if (doc.instance(inst)) moveClip(editor, inst, i64(rng() % 16) * 3840, voice);
            }
        }
    }
};

}  // namespace vx::test
