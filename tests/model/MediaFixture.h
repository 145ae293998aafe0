// A media record of the song's library made to show given facts, for tests of
// the timing and queries that read media only through Document::mediaFacts.
#pragma once

#include <gtest/gtest.h>

#include "core/model/Document.h"

namespace vx::test {

// A video plays as video; a picture shows for `seconds`; an audible record is
// a recording of known length without samples; anything else a bare
// placeholder (no sound, no length).
inline u32 addMediaWithFacts(Document& doc, const MediaFacts& facts) {
    if (facts.playsAsVideo) return doc.media.addYouTube("video", "clip", facts.seconds);
    if (facts.picture) return doc.media.addPicture("picture", "picture.png", facts.seconds);
    u32 id = doc.media.addPlaceholder("recording", "recording.wav");
    MediaSource* m = doc.media.find(id);
    EXPECT_NE(m, nullptr);
    if (m && facts.audible) {
        m->rate = 48000;
        m->framesKnown = u64(facts.seconds * m->rate);
    }
    return id;
}

}  // namespace vx::test
