// The life of a VXDocument, the songs made here and the link to the assistant.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/agent/mcp/AgentTools.h"
#include "core/agent/mcp/ComposeRegistrar.h"
#include "core/agent/proposals/AgentLoop.h"
#include "core/agent/proposals/AgentSong.h"
#include "core/agent/proposals/AgentThread.h"
#include "core/agent/proposals/Ledger.h"
#include "core/api/VxDocument.h"
#include "core/base/Arena.h"
#include "core/base/Text.h"
#include "core/edit/ChordChart.h"
#include "core/edit/ClipOps.h"
#include "core/edit/DefaultMix.h"
#include "core/edit/TrackOps.h"
#include "core/io/Json.h"
#include "core/io/song/NewSong.h"
#include "core/model/RowRules.h"
#include "core/smart/SmartOps.h"

namespace vx {

const char* const kRoots[19] = {"Fb", "Cb", "Gb", "Db", "Ab", "Eb", "Bb", "F", "C", "G",
                                "D",  "A",  "E",  "B",  "F#", "C#", "G#", "D#", "A#"};

namespace {

// Instruments of templates 0 to 7: guitar, band, bass, drums, piano, empty,
// chord chart, guitar and bass.
const u32 kTemplateTracks[8] = {
    VX_SONG_GUITAR,
    VX_SONG_GUITAR | VX_SONG_BASS | VX_SONG_DRUMS,
    VX_SONG_BASS,
    VX_SONG_DRUMS,
    VX_SONG_PIANO,
    0,
    VX_SONG_CHORDS | VX_SONG_SMART_BAND,
    VX_SONG_GUITAR | VX_SONG_BASS,
};

// The Smart band of a new song: drums, bass and keys (a guitar part would
// crowd the person's own guitar), all in the plain default style.
const u8 kBandRoles[3] = {kSmartRoleDrums, kSmartRoleBass, kSmartRoleKeys};
constexpr u8 kBandStyle = 2;

// The default tuning presets of a new song's guitar and bass.
constexpr TuningPreset kGuitarPreset = 0;
constexpr TuningPreset kBassPreset = 3;
constexpr TuningPreset kTuningPresets = 13;
constexpr int kNewBassVolume = 90;
// The hand range of a keys track made here.
constexpr u32 kKeysLowest = 48;
constexpr u32 kKeysHighest = 83;

// The record behind a document's AgentSong: the song first, so the song's
// address is the record's, then what the document keeps beside it.
struct DocumentAgent {
    AgentSong song;
    VXDocument* owner;
    // The checkpoint calls the song was bound with, so an application that
    // replaced them for a while can put them back.
    CheckpointSaver initialSave;
    CheckpointReader initialRead;
    void* initialContext;
};

void freeCarried(Array<Transaction>* carried) {
    if (!carried) return;
    for (Transaction& t : *carried) {
        t.diffs.release();
        t.images.release();
        t.marks.release();
    }
    carried->release();
    Allocator* alloc = defaultAllocator();
    alloc->free(alloc->ctx, carried, sizeof(Array<Transaction>));
}

// Whether any conversation stored with the song has a turn already. An index
// may name one thread many times; each thread document is read once, so the
// work stays in proportion to the file.
bool storedThreadHasTurn(const ProjectExtras& extras) {
    Array<char> ids;
    ids.init(defaultAllocator());
    u32 count = threadIds(&extras, ids, nullptr, 0);
    Array<const char*> order;
    order.init(defaultAllocator());
    const char* id = ids.items;
    for (u32 i = 0; i < count; ++i, id += std::strlen(id) + 1) order.push(id);
    std::sort(order.items, order.items + order.count,
              [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
    bool found = false;
    for (u32 i = 0; i < order.count && !found; ++i) {
        if (i > 0 && std::strcmp(order[i - 1], order[i]) == 0) continue;
        AgentThread thread;
        thread.init(nullptr, nullptr, nullptr, 0);
        found = loadThread(&extras, order[i], &thread) && thread.turns.count > 0;
        thread.destroy();
    }
    order.release();
    ids.release();
    return found;
}

}  // namespace

void copy(char* dst, u32 capacity, const char* src) {
    if (!dst || capacity == 0) return;
    if (!src) src = "";
    u64 keep = utf8Cut(src, strnlen(src, capacity), capacity - 1);
    std::memcpy(dst, src, keep);
    dst[keep] = 0;
}

AgentSong* documentAgent(VXDocument* doc) {
    if (!doc) return nullptr;
    if (doc->agent) return doc->agent;
    // The compose tools join the assistant's catalogue on its first use.
    agentSetToolRegistrar(agentRegisterComposeTools);
    Allocator* alloc = defaultAllocator();
    auto* record = static_cast<DocumentAgent*>(alloc->alloc(alloc->ctx, sizeof(DocumentAgent), alignof(DocumentAgent)));
    if (!record) return nullptr;
    std::memset(static_cast<void*>(record), 0, sizeof(DocumentAgent));
    AgentSong* song = &record->song;
    song->init(&doc->document, &doc->editor, &doc->session, &doc->extras);
    record->owner = doc;
    record->initialSave = song->save;
    record->initialRead = song->read;
    record->initialContext = song->context;
    doc->agent = song;
    doc->session.agent = song;
    restoreProposals(*song);
    restoreAnswers(*song);
    doc->session.agentCounter++;
    return song;
}

void forgetSharedDocument(VXDocument*) {
    // This program runs no in-application assistant loop and keeps no
    // question pending for one, so nothing process-wide refers to a document.
}

void destroyDocumentAgent(VXDocument* doc) {
    // An assistant loop working on this song stops before the song goes.
    agentLoopForgetDocument(doc);
    forgetSharedDocument(doc);
    if (!doc->agent) return;
    endAudition(&doc->session);
    doc->session.agent = nullptr;
    auto* record = reinterpret_cast<DocumentAgent*>(doc->agent);
    record->song.destroy();
    Allocator* alloc = defaultAllocator();
    alloc->free(alloc->ctx, record, sizeof(DocumentAgent));
    doc->agent = nullptr;
}

Uuid documentSongId(VXDocument* doc) {
    if (!doc->document.hasSongId()) doc->document.songId = newUuid();
    return doc->document.songId;
}

void madeWithDraftOnOpen(VXDocument* doc) {
    const StashedEntry* entry = doc->extras.entry("assistant/try.json");
    if (!entry || !entry->bytes || storedThreadHasTurn(doc->extras)) return;
    Arena arena;
    arena.init(defaultAllocator(), 4096);
    JsonValue* root = jsonParse(static_cast<const char*>(entry->bytes), entry->size, &arena);
    JsonValue* requests = root ? root->get("requests") : nullptr;
    if (requests && requests->kind == kJsonArray && requests->child && requests->child->kind == kJsonString) {
        copy(doc->session.draftRequest, kSessionTextBytes, requests->child->string);
        doc->session.draftCounter++;
        doc->session.changeGeneration++;
    }
    arena.destroy();
}

void seedChords(VXDocument* doc, bool keyGiven, int fifths, bool minor) {
    // Without a key the song counts as C major.
    int p = (keyGiven ? fifths : 0) + 8;
    VX_ASSERT(p >= 1 && p <= 15);
    char line[64];
    if (keyGiven && minor) {
        std::snprintf(line, sizeof line, "%sm | %s | %s | %s", kRoots[p + 3], kRoots[p - 1], kRoots[p], kRoots[p + 1]);
    } else {
        std::snprintf(line, sizeof line, "%s | %sm | %s | %s", kRoots[p], kRoots[p + 3], kRoots[p - 1], kRoots[p + 1]);
    }
    char chart[160];
    std::snprintf(chart, sizeof chart, "%s | %s", line, line);
    writeChordChart(doc->editor, 0, chart, nullptr);
}

}  // namespace vx

using namespace vx;

extern "C" {

VXDocument* vx_document_create(void) {
    Allocator* alloc = defaultAllocator();
    auto* doc = static_cast<VXDocument*>(alloc->alloc(alloc->ctx, sizeof(VXDocument), alignof(VXDocument)));
    if (!doc) return nullptr;
    std::memset(static_cast<void*>(doc), 0, sizeof(VXDocument));
    doc->document.init(alloc);
    doc->editor.init(&doc->document);
    doc->extras.init(alloc);
    doc->commands.init(alloc);
    doc->session.init(alloc);
    doc->session.extras = &doc->extras;
    doc->session.vxDocument = doc;
    audioBufferAddSession(&doc->session, &doc->document);
    doc->commandState = 255;
    return doc;
}

void vx_document_destroy(VXDocument* doc) {
    if (!doc) return;
    freeCarried(doc->carried);
    doc->carried = nullptr;
    Allocator* alloc = defaultAllocator();
    if (doc->display) alloc->free(alloc->ctx, doc->display, kVxDisplayBytes);
    doc->display = nullptr;
    destroyDocumentAgent(doc);
    vx_document_destroy(doc->companion);
    doc->companion = nullptr;
    doc->editor.destroy();
    doc->extras.destroy();
    doc->commands.destroy();
    audioBufferRemoveSession(&doc->session);
    doc->session.destroy();
    doc->document.destroy();
    alloc->free(alloc->ctx, doc, sizeof(VXDocument));
}

int vx_agent_loop_stop(VXDocument* doc) {
    AgentLoop* loop = agentLoopSlot();
    if (!loop || (doc && loop->document != doc)) return 0;
    loop->stop();
    return 1;
}

uint32_t vx_template_tracks(int index) {
    return index >= 0 && index < int(sizeof kTemplateTracks / sizeof kTemplateTracks[0]) ? kTemplateTracks[index] : 0;
}

VXDocument* vx_document_create_template(int index) {
    VXSongSpec spec = {};
    spec.flags = vx_template_tracks(index);
    return vx_document_create_song(&spec);
}

VXDocument* vx_document_create_song(const VXSongSpec* spec) {
    if (!spec) {
        VXDocument* doc = vx_document_create();
        if (!doc) return nullptr;
        vx_apply_default_sound(doc);
        vx_document_apply_new_song_preferences(doc);
        vx_clear_history(doc);
        return doc;
    }
    // NaN fails both comparisons and is refused with the rest.
    if (spec->tempo != 0.0f && !(spec->tempo >= 20.0f && spec->tempo <= 400.0f)) return nullptr;
    bool meterGiven = spec->meterNumerator != 0 || spec->meterDenominator != 0;
    if (meterGiven && !MeterMap::isValid(spec->meterNumerator, spec->meterDenominator)) return nullptr;
    bool keyGiven = spec->keyGiven != 0;
    if (keyGiven && (spec->keyFifths < -7 || spec->keyFifths > 7)) return nullptr;

    VXDocument* doc = vx_document_create();
    if (!doc) return nullptr;
    Editor& editor = doc->editor;
    u32 flags = spec->flags;
    if (flags & VX_SONG_CHORDS) addChordsTrack(editor, "Chords", nullptr);
    if (flags & VX_SONG_GUITAR) vx_add_voice(doc, vx_add_track(doc, "Guitar", int(kGuitarPreset)));
    if (flags & VX_SONG_BASS) {
        u32 bass = vx_add_track(doc, "Bass", int(kBassPreset));
        vx_add_voice(doc, bass);
        setTrackVolume(editor, bass, kNewBassVolume);
    }
    if (flags & VX_SONG_DRUMS) vx_add_voice(doc, vx_add_drum_track(doc, "Drums"));
    if (flags & VX_SONG_PIANO) vx_add_voice(doc, vx_add_keys_track(doc, "Piano", 0));
    vx_apply_default_sound(doc);
    if (flags & VX_SONG_SMART_BAND) {
        for (u8 role : kBandRoles) addSmartTrack(editor, role, kBandStyle, nullptr);
    }
    vx_document_apply_new_song_preferences(doc);
    if (spec->tempo != 0.0f) vx_set_tempo(doc, 0, spec->tempo);
    if (meterGiven) setMeter(editor, 0, spec->meterNumerator, spec->meterDenominator);
    if (keyGiven) setKeySignature(editor, 0, spec->keyFifths, spec->minor != 0);
    if (flags & VX_SONG_CHORDS) seedChords(doc, keyGiven, spec->keyFifths, spec->minor != 0);
    vx_clear_history(doc);
    return doc;
}

void vx_document_song_id(VXDocument* doc, char* out) {
    if (!doc || !out) return;
    formatUuid(documentSongId(doc), out);
}

uint32_t vx_add_track(VXDocument* doc, const char* name, int tuningPreset) {
    if (!doc || tuningPreset < 0 || tuningPreset >= int(kTuningPresets)) return 0;
    return doc->document.addTrack(name, TuningPreset(tuningPreset));
}

uint32_t vx_add_drum_track(VXDocument* doc, const char* name) {
    if (!doc) return 0;
    return doc->document.addDrumTrack(name, kKitStandard);
}

uint32_t vx_add_keys_track(VXDocument* doc, const char* name, int kind) {
    if (!doc) return 0;
    Document& d = doc->document;
    Track track = d.makeKeysTrack(name, kind < 0 ? 0u : u32(kind), kKeysLowest, kKeysHighest);
    d.writeRow(kTableTracks, track.id, &track, nullptr, nullptr, d.tracks.count);
    return track.id;
}

uint32_t vx_add_voice(VXDocument* doc, uint32_t trackId) {
    if (!doc || trackId == 0 || !doc->document.track(trackId)) return 0;
    return doc->document.addVoice(trackId);
}

uint32_t vx_add_smart_track(VXDocument* doc, int role, int style) {
    if (!doc || role < 0 || role > kSmartRoleKeys || style < 0 || style >= 32) return 0;
    u32 track = 0;
    if (addSmartTrack(doc->editor, u8(role), u8(style), &track) != kEditDone) return 0;
    return track;
}

void vx_set_tempo(VXDocument* doc, int64_t tick, double bpm) {
    if (!doc || tick < 0 || !(bpm > 0)) return;
    // The map is written directly, so the song's own rule for a tempo event
    // (a tick that fits its key, a finite bpm below 10,000) is asked first:
    // a tempo the song refuses would be lost on the next save.
    TempoRow row = {};
    row.tick = tick;
    row.bpm = bpm;
    if (tick > i64(0xFFFFFFFFu) || !rowValid(&doc->document, kTableTempo, u32(tick), reinterpret_cast<const u8*>(&row)))
        return;
    doc->document.tempo.setTempo(tick, bpm, false);
    doc->document.rowsChanged(kTableTempo);
    // A change of the song's content raises its revision, as a write does:
    // what was kept for a revision (a proposal's copy, say) is not taken for
    // the song after it.
    ++doc->document.revision;
    doc->document.recomputeSync();
}

void vx_apply_default_sound(VXDocument* doc) {
    if (doc) applyDefaultSound(doc->document);
}

void vx_document_apply_new_song_preferences(VXDocument* doc) {
    if (doc) applyNewSongPreferences(doc->document);
}

void vx_clear_history(VXDocument* doc) {
    if (doc) doc->editor.history.clear();
}

}  // extern "C"
