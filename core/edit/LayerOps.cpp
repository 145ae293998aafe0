/*
 * Reads and rewrites the song's layer rows. A new set is first built and checked in a local array,
 * so a refusal leaves the Document as it was; only then are ids given and the differing rows
 * written through the editor's History in one step. Rows are compared byte by byte, so the code
 * that builds or shortens one keeps its unused track slots at zero.
 */
#include "core/base/TextScan.h"
#include "core/edit/LayerOps.h"

#include <cstring>

#include "core/edit/Editor.h"
#include "core/l10n/L10n.h"
#include "core/model/Document.h"
#include "core/model/Markers.h"
#include "core/model/RowRules.h"

namespace vx {
namespace {

L10nSlot gSetLayersLabel = l10nSlot("Set Layers");
L10nSlot gRemoveLayersLabel = l10nSlot("Remove Layers");

constexpr u32 kMaxLayerFade = 60000;
constexpr u16 kMaxLayerLevel = 2000;
// Stands for a new layer's id while its row is checked, so that a refused set
// uses up no id.
constexpr u32 kUncheckedId = 0xFFFFFFFFu;


// Two stored names alike but for the case of ASCII letters.
bool sameName(const char (&a)[32], const char (&b)[32]) {
    for (u32 i = 0; i < sizeof a; ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
        // Both names end here; bytes after the terminator don't count.
        if (a[i] == 0) return true;
    }
    return true;
}

bool hasId(const Layer* rows, u32 count, u32 id) {
    for (u32 i = 0; i < count; ++i)
        if (rows[i].id == id) return true;
    return false;
}

}  // namespace

// The pointers lead into doc.layers itself, so use them before the layers change.
u32 layersInOrder(const Document& doc, const Layer** out, u32 capacity) {
    u32 n = doc.layers.count < capacity ? doc.layers.count : capacity;
    // Insertion sort: stable, and a set holds a handful of layers.
    for (u32 i = 0; i < n; ++i) {
        const Layer* layer = &doc.layers[i];
        u32 j = i;
        while (j > 0 && out[j - 1]->order > layer->order) {
            out[j] = out[j - 1];
            --j;
        }
        out[j] = layer;
    }
    return n;
}

EditResult setLayers(Editor& editor, const LayerSpec* wanted, u32 count) {
    Document& doc = *editor.document;
    if (count > kMaxLayers || (count > 0 && !wanted)) return kEditBadArgument;

    Layer rows[kMaxLayers];
    // Unused slots and any padding must be zero, or the memcmp calls below would see a change
    // where there is none.
    std::memset(rows, 0, sizeof rows);
    for (u32 i = 0; i < count; ++i) {
        const LayerSpec& w = wanted[i];
        Layer& row = rows[i];
        if (!w.name || !w.name[0] || w.trackCount > kLayerTracks || w.fade > kMaxLayerFade)
            return kEditBadArgument;
        copyBoundedName(row.name, sizeof row.name, w.name);
        // Compares the names as cut, so two long names that differ only past the cut are refused
        // too.
        for (u32 k = 0; k < i; ++k)
            if (sameName(rows[k].name, row.name)) return kEditBadArgument;
        row.order = u16(i + 1);
        row.fade = w.fade;
        row.trackCount = u16(w.trackCount);
        for (u32 t = 0; t < w.trackCount; ++t) {
            const Track* track = doc.track(w.tracks[t]);
            if (!track || track->kind == kKindChords || w.levels[t] > kMaxLayerLevel) return kEditBadArgument;
            row.tracks[t] = w.tracks[t];
            row.gains[t] = w.levels[t];
        }
        // An id still 0 after this marks a new layer. A name changed only in case keeps its id,
        // but its bytes differ and the row is written.
        for (const Layer& existing : doc.layers)
            if (sameName(existing.name, row.name)) row.id = existing.id;
    }

    bool unchanged = count == doc.layers.count;
    for (u32 i = 0; i < count && unchanged; ++i) {
        const Layer* existing = rows[i].id ? doc.layer(rows[i].id) : nullptr;
        unchanged = existing && std::memcmp(existing, &rows[i], sizeof rows[i]) == 0;
    }
    if (unchanged) return kEditDone;

    // Every row is checked before the first newId and before the step opens.
    for (u32 i = 0; i < count; ++i) {
        Layer check = rows[i];
        if (!check.id) check.id = kUncheckedId;
        if (!isLayerValid(check, &editor.refusal)) return kEditBadArgument;
    }
    if (count == 0 && doc.layers.count == 0) return kEditDone;
    for (u32 i = 0; i < count; ++i)
        if (!rows[i].id) rows[i].id = doc.newId();

    editor.history.begin(count == 0 ? gRemoveLayersLabel : gSetLayersLabel);
    // Rows left out of the new set go first, from the end, so a removal doesn't shift the rows
    // still to be visited.
    for (u32 i = doc.layers.count; i-- > 0;) {
        if (i >= doc.layers.count) continue;
        u32 id = doc.layers[i].id;
        if (!hasId(rows, count, id)) editor.history.writeRow(&doc, kTableLayers, id, nullptr);
    }
    for (u32 i = 0; i < count; ++i) {
        const Layer* existing = doc.layer(rows[i].id);
        // A kept layer that is already right adds nothing to the step.
        if (existing && std::memcmp(existing, &rows[i], sizeof rows[i]) == 0) continue;
        editor.history.writeRow(&doc, kTableLayers, rows[i].id, &rows[i]);
    }
    editor.history.commit();
    return kEditDone;
}

void dropTrackFromLayers(Editor& editor, u32 trackId) {
    Document& doc = *editor.document;
    for (u32 i = doc.layers.count; i-- > 0;) {
        Layer row = doc.layers[i];
        u32 at = 0;
        while (at < row.trackCount && at < kLayerTracks && row.tracks[at] != trackId) ++at;
        if (at >= row.trackCount || at >= kLayerTracks) continue;
        // Tracks 5, 7, 9 without 7: 9 moves to slot 1, the count falls to 2 and slot 2 is zeroed,
        // matching the row setLayers would build for 5, 9.
        for (u32 k = at; k + 1 < row.trackCount && k + 1 < kLayerTracks; ++k) {
            row.tracks[k] = row.tracks[k + 1];
            row.gains[k] = row.gains[k + 1];
        }
        --row.trackCount;
        row.tracks[row.trackCount] = 0;
        row.gains[row.trackCount] = 0;
        editor.history.writeRow(&doc, kTableLayers, row.id, &row);
    }
}

}  // namespace vx
