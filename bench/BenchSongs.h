// Songs the assistant's benchmarks are measured on.
#pragma once

#include "core/agent/AgentText.h"
#include "core/edit/ClipOps.h"
#include "core/edit/Editor.h"
#include "core/edit/TrackOps.h"
#include "core/model/Document.h"

namespace vx::bench {

constexpr i64 kBarTicks = 3840;

// Adds `tracks` guitar tracks of `bars` 4/4 bars to the editor's song: one clip
// a bar holding four quarter notes on strings 0-3, fret 3. `onNote(track, bar,
// n, handle)` sees every note as it is made (to name some, say).
template <typename OnNote>
void addQuarterNoteBars(Editor& editor, u32 tracks, u32 bars, OnNote onNote) {
    Document& doc = *editor.document;
    for (u32 t = 0; t < tracks; ++t) {
        u32 track = 0;
        addTrack(editor, "Guitar", kTuningStandard, &track);
        u32 voice = trackVoice(doc, track, 0);
        for (u32 bar = 0; bar < bars; ++bar) {
            u32 inst = 0;
            addClip(editor, voice, bar * kBarTicks, kBarTicks, &inst);
            u32 content = doc.instance(inst)->contentId;
            for (u32 n = 0; n < 4; ++n) {
                Handle h{};
                addNote(editor, content, n * 960, 960, u8(n), 3, 100, &h);
                onNote(t, bar, n, h);
            }
        }
    }
}

}  // namespace vx::bench
