// The texts in which the assistant reads a song: the outline (read_song),
// bars of tracks in the bar notation with what belongs under them (read_bars)
// and the chords box by box (read_chords).
// Each appends to the caller's buffer and only reads the song; bars are shown
// numbers and tracks are named by their labels.
#pragma once

#include "core/agent/text/AgentText.h"
#include "core/base/Array.h"
#include "core/base/Handle.h"
#include "core/base/Types.h"

namespace vx {

struct Document;

// The size past which read_bars stops and says where to go on.
constexpr u32 kBarsTextLimit = 48000;

// The read_song text.
void writeOutline(const Document& doc, Array<char>& out);
// The read_bars text for the listed track indices (null or 0: every track
// with notes there) over model bars firstBar to lastBar. The size limit is
// tested before each bar (0: none), so the text may pass it by one bar.
void writeBars(const Document& doc, AliasTable* ids, const u32* tracks, u32 trackCount, u32 firstBar, u32 lastBar,
               bool withIds, u32 sizeLimit, Array<char>& out);
// The read_chords text: model bars firstBar to lastBar, a box per beat.
void writeChords(const Document& doc, u32 firstBar, u32 lastBar, Array<char>& out);
// The read_selection text: the count, then a line for each of the first 400
// handles that name a live note of a track's clip.
constexpr u32 kSelectionLines = 400;
void writeSelection(const Document& doc, AliasTable* ids, const Handle* notes, u32 count, Array<char>& out);
// The runs of muted bars of a track in [from, to) as "3-4, 7"; false, writing
// nothing, when there are none. A bar is muted when a muted clip instance of
// one of the track's voices overlaps it.
bool writeMutedBars(const Document& doc, u32 trackId, i64 from, i64 to, Array<char>& out);

}  // namespace vx
