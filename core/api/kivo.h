/* kivo.h: the C interface through which a program holds songs.
 *
 * One VXDocument is one open song with everything that belongs to it: the
 * song, its undo history, the per-song session, the entries carried in its
 * song file and, once the assistant is used, the assistant's state. Songs are
 * made empty, from a VXSongSpec or from a template, opened from song-file
 * bytes and saved to bytes or into their file on disk.
 *
 * Conventions: plain C types only; texts are NUL-terminated UTF-8 and texts
 * written here are cut on a character boundary; flags are ints. Creators give
 * null on failure, destroy functions accept null, outcomes come back as 1/0,
 * ids (0 when refused) or small result codes through out-parameters that may
 * be null. Every function runs on the caller's thread; one thread at a time
 * per document, and the process-wide settings (decoder, folders, sound bank)
 * are set before documents are served.
 *
 * Memory: a document belongs to whoever created or opened it until
 * vx_document_destroy; bytes from vx_project_save go back through
 * vx_project_free; a sound bank lives for the rest of the process.
 */
#ifndef KIVO_API_KIVO_H
#define KIVO_API_KIVO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VXDocument VXDocument;
/* The embedding application's view; a save writes its state as "view.json". */
typedef struct VXView VXView;
/* A loaded SoundFont bank. */
typedef struct VXSoundBank VXSoundBank;

/* --- Making songs --------------------------------------------------------- */

/* Instruments of a new song (VXSongSpec.flags, vx_template_tracks). */
enum {
    VX_SONG_GUITAR = 0x01,
    VX_SONG_BASS = 0x02,
    VX_SONG_DRUMS = 0x04,
    VX_SONG_PIANO = 0x08,
    VX_SONG_CHORDS = 0x10, /* a "Chords" track with an eight-bar chord chart */
    VX_SONG_SMART_BAND = 0x20 /* Smart drums, bass and keys */
};

typedef struct VXSongSpec {
    uint32_t flags;           /* VX_SONG_... */
    float tempo;              /* bpm, 20 to 400; 0 keeps the default */
    uint8_t meterNumerator;   /* both 0 keep the default meter */
    uint8_t meterDenominator;
    uint8_t keyGiven;         /* 1: keyFifths and minor apply */
    int8_t keyFifths;         /* -7 to 7 */
    uint8_t minor;
    uint8_t reserved[3];
} VXSongSpec;

/* An empty song; null when memory runs out. */
VXDocument* vx_document_create(void);
/* A new song built from `spec` (null: an empty song with the default sound),
 * with an empty undo history; null when the tempo, meter or key is out of
 * range or memory runs out. */
VXDocument* vx_document_create_song(const VXSongSpec* spec);
/* vx_document_create_song with the template's instruments only; templates
 * 0 to 7: guitar, band, bass, drums, piano, empty, chord chart, guitar and
 * bass. Any other index has no instruments and gives an empty song, as
 * template 5 does; callers that take an index from outside check it with
 * vx_template_tracks or their own list first. */
VXDocument* vx_document_create_template(int index);
/* The VX_SONG_ flags of a template; 0 for an index outside 0 to 7. */
uint32_t vx_template_tracks(int index);
/* Frees the document and everything it owns; null is ignored. */
void vx_document_destroy(VXDocument* doc);
/* Writes the song id as 36 characters and a NUL into `out` (at least 37
 * bytes); a song without an id is given a fresh one first. */
void vx_document_song_id(VXDocument* doc, char* out);

/* Building a song: these write the song directly, outside the undo history,
 * and are meant for a song that is cleared of history afterwards. */

/* A fretted track with tuning preset 0 to 12; 0 when refused. */
uint32_t vx_add_track(VXDocument* doc, const char* name, int tuningPreset);
/* A drum track with the standard kit. */
uint32_t vx_add_drum_track(VXDocument* doc, const char* name);
/* A keys track playing General MIDI program `kind` (negative counts as 0)
 * over the keys 48 to 83. */
uint32_t vx_add_keys_track(VXDocument* doc, const char* name, int kind);
/* A voice on the track; 0 when the track does not exist. */
uint32_t vx_add_voice(VXDocument* doc, uint32_t trackId);
/* A Smart track of role 0 drums, 1 bass, 2 guitar, 3 keys and style 1 to 31
 * (one undo step); 0 when refused. */
uint32_t vx_add_smart_track(VXDocument* doc, int role, int style);
/* Sets the tempo from `tick` on; nothing unless tick >= 0 and bpm > 0. */
void vx_set_tempo(VXDocument* doc, int64_t tick, double bpm);
/* Gives every track its default sound and the song its default mix. */
void vx_apply_default_sound(VXDocument* doc);
/* The preferred score page and part names into a song just made. */
void vx_document_apply_new_song_preferences(VXDocument* doc);
/* Drops every undo and redo step. */
void vx_clear_history(VXDocument* doc);

/* --- Song files ----------------------------------------------------------- */

/* A caller's extra member of a saved song file; the caller keeps the bytes. */
typedef struct VXArchiveEntry {
    const char* name;
    const void* bytes;
    uint64_t length;
} VXArchiveEntry;

/* Open results. */
enum {
    VX_OPEN_LOADED = 0,
    VX_OPEN_NOT_ZIP = 1,   /* not a ZIP song file */
    VX_OPEN_NOT_SONG = 2,  /* no song file of this format */
    VX_OPEN_TOO_NEW = 3,   /* written by a newer version */
    VX_OPEN_DAMAGED = 4
};

/* Opens song-file bytes into a new document with an empty undo history.
 * `result` gets VX_OPEN_...; `dropped` the number of items the loader had to
 * skip. Null unless the result is VX_OPEN_LOADED. */
VXDocument* vx_project_open(const void* bytes, uint64_t length, int* result, int* dropped);
/* The whole song file as new bytes (free with vx_project_free); `view` and
 * `entries` may be null. 1 on success, 0 otherwise. */
int vx_project_save(VXDocument* doc, VXView* view, const VXArchiveEntry* entries, uint32_t count,
                    void** bytes, uint64_t* length);
/* Saves the song into its file at `path`, updating the file in place. On
 * failure the file is as it was before. 1 on success; 0 otherwise, and at once
 * for a null document or a null or empty path. After a failed write errno
 * says why (ENOSPC, EROFS, EISDIR...; EEXIST when something that cannot be
 * removed stands at "<path>.saving"; 0 when no file operation failed). */
int vx_project_save_file(VXDocument* doc, VXView* view, const VXArchiveEntry* entries, uint32_t count,
                         const char* path);
/* Frees bytes from vx_project_save; null is ignored. */
void vx_project_free(void* bytes);

/* --- Imports ---------------------------------------------------------------- */

/* Import results. */
enum {
    VX_IMPORT_DONE = 0,
    VX_IMPORT_NOT_THIS_FORMAT = 1, /* the bytes are not a file of this kind */
    VX_IMPORT_UNSUPPORTED = 2,     /* a kind of the format that is not read */
    VX_IMPORT_DAMAGED = 3,         /* cut short or broken, or memory ran out */
    VX_IMPORT_NOTHING = 4          /* no note to import */
};

/* What a MIDI import made of the file. */
typedef struct VXMidiImportReport {
    uint32_t tracks;
    uint32_t notesWritten;
    uint32_t notesMoved;       /* moved by octaves onto a fretted track's neck */
    uint32_t notesRefused;     /* the notes of tracks left out among them */
    uint32_t automationPoints;
    uint32_t tracksLeftOut;    /* parts past the 256 tracks an import makes */
} VXMidiImportReport;

/* A new song from a Standard MIDI file (format 0 or 1), with the default sound
 * and the new-song preferences. `result` gets VX_IMPORT_...; `report`, when
 * given, is zeroed and then gets the counts of the building. Null unless the
 * result is VX_IMPORT_DONE; both outs may be null. */
VXDocument* vx_midi_import(const void* bytes, uint64_t length, int* result, VXMidiImportReport* report);

/* What a MusicXML import did (168 bytes). */
typedef struct VXMusicXmlReport {
    uint32_t parts;         /* score parts matched to a part of the score */
    uint32_t tracks;
    uint32_t bars;
    uint32_t barsPlayed;    /* after repeats and jumps */
    uint32_t notesWritten;
    uint32_t notesFretted;  /* unfingered guitar and bass notes given strings */
    uint32_t notesMoved;    /* of those, moved by octaves onto the neck */
    uint32_t notesLeftOut;
    uint32_t chords;
    uint32_t slurs;
    char title[64];
    char composer[64];
} VXMusicXmlReport;

/* A new song from MusicXML bytes (plain, UTF-16 or a compressed .mxl), with
 * the default sound and the new-song preferences, its cover marked as made
 * from MusicXML. `result` (may be null) gets VX_IMPORT_... (unsupported: a
 * time-wise score or an archive without a score); `report` (may be null) is
 * filled whatever the result. Null unless the result is VX_IMPORT_DONE. */
VXDocument* vx_musicxml_import(const void* bytes, uint64_t length, int* result, VXMusicXmlReport* report);

/* What a Guitar Pro import made of the file (212 bytes). */
typedef struct VXGuitarProReport {
    uint32_t version; /* 300, 400, 406, 500, 510; 600 for a .gpx, 700 for a .gp */
    uint32_t tracks;
    uint32_t bars;
    uint32_t playedBars;
    uint32_t notesWritten;
    uint32_t notesRead;
    uint32_t graces;
    uint32_t whammies;
    uint32_t notesRefused;
    uint32_t tremolos;
    uint32_t trills;
    uint32_t strums;
    uint32_t staccatos;
    uint32_t picks;
    uint32_t markers;
    uint32_t chords;
    uint32_t continuations;
    uint32_t rhythmCells;
    uint32_t rasgueados;
    uint32_t slurs;
    uint32_t directionBars;
    char title[64];
    char artist[64];
} VXGuitarProReport;

/* A new song from a Guitar Pro 3 to 8 file (.gp3, .gp4, .gp5, .gpx, .gp),
 * with the default sound and the new-song preferences. `result` gets
 * VX_IMPORT_...; `report`, when given, gets what the import made of the file
 * whatever the result. Null unless the result is VX_IMPORT_DONE; both outs may
 * be null. */
VXDocument* vx_guitarpro_import(const void* bytes, uint64_t length, int* result, VXGuitarProReport* report);

/* --- Sound banks and process-wide hooks ----------------------------------- */

/* Loads a SoundFont (SF2 or SF3) file; null for a null path or a file that
 * does not load. The bank stays loaded for the life of the process. */
VXSoundBank* vx_soundbank_load(const char* path);
/* The bank the compose tools render with when they measure how a part sounds;
 * null: none. */
void vx_agent_set_soundbank(VXSoundBank* bank);
/* Allows an AI app to attach references from below `path` (at most 16
 * folders; repeats are ignored). */
void vx_agent_reference_folder_add(const char* path);
/* Stops the assistant loop an embedding application placed in the process's
 * loop slot, when it works on `doc` (null: whichever song it works on): its
 * running turn ends as "cancelled". 1 when a loop was there to stop, else 0;
 * kivo-mcp runs no loop, so there it is always 0. Destroying a document stops
 * the loop working on it the same way. */
int vx_agent_loop_stop(VXDocument* doc);

/* Decodes `length` bytes of an audio file named `fileName` (its extension is
 * the format hint) into interleaved 32-bit float samples the decoder
 * allocates; nonzero on success. */
typedef int (*VXDecodeFn)(void* user, const void* bytes, uint64_t length, const char* fileName, float** samples,
                          uint64_t* frames, unsigned* channels, double* sampleRateHz);
/* Frees samples the decoder handed out. */
typedef void (*VXDecodeReleaseFn)(void* user, float* samples);
/* Installs the platform decoder for reference recordings the core does not
 * decode itself; a null `decode` removes it. */
void vx_set_audio_decoder(VXDecodeFn decode, VXDecodeReleaseFn release, void* user);


/* --- The MCP host: the application's end of the app link ---------------------
 * The application calls vx_mcp_host_configure and vx_mcp_host_set_songs once;
 * then, regularly from its loop, vx_mcp_host_poll, then vx_mcp_next_request
 * until it gives 0, serving each request and answering it with
 * vx_mcp_answer_library (kind 1) or vx_mcp_answer_song (kinds 2 to 4); and
 * vx_mcp_host_shutdown at the end. All on that one thread. */

/* One open song, filled by the application's songs callback. */
typedef struct VXMcpOpenSong {
    VXDocument* document;
    const char* title;
    const char* path; /* may be null */
    int inFront;
    int cloud;
} VXMcpOpenSong;

/* One song of the person's library, given by the application. */
typedef struct VXMcpLibrarySong {
    const char* title;
    const char* path;    /* may be null: not on this device */
    const char* cloudId; /* may be null: on the device */
    int64_t changed;     /* seconds since 1970 */
    uint8_t access;      /* 2: read-only */
} VXMcpLibrarySong;

/* A request a connection's session left for the application. The texts point
 * into the session's record and stay valid until the request is answered or
 * given up. */
typedef struct VXMcpRequest {
    uint64_t id;
    int kind; /* 1 the library, 2 open a song by path, 3 a new song, 4 bring one forward */
    int templateIndex;
    int compose;
    int wantsSong;
    VXDocument* document;
    const char* path;
    const char* libraryId;
    const char* title;
    const char* client;
} VXMcpRequest;

typedef VXDocument* (*VXMcpFindFn)(void* user, const char* name, char* title, unsigned titleCapacity);
typedef void (*VXMcpChangedFn)(void* user, VXDocument* doc, int applied);
typedef void (*VXMcpLogFn)(void* user, const char* line);
typedef unsigned (*VXMcpSongsFn)(void* user, VXMcpOpenSong* songs, unsigned capacity);

/* The app-link folder (null: empty) and the callbacks every new connection's
 * session uses; the user pointer is passed back as their first argument. */
void vx_mcp_host_configure(const char* folder, VXMcpFindFn find, VXMcpChangedFn changed, VXMcpLogFn log, void* user);
void vx_mcp_host_set_songs(VXMcpSongsFn songs);
/* The number of MCP lines the connections handled in this call. */
int vx_mcp_host_poll(void);
/* 1 with `request` filled when a request waits to be handed out; else 0. */
int vx_mcp_next_request(VXMcpRequest* request);
void vx_mcp_answer_library(uint64_t id, const VXMcpLibrarySong* songs, unsigned count);
/* A document, or null with the reason (null: none given). */
void vx_mcp_answer_song(uint64_t id, VXDocument* doc, const char* why);
void vx_mcp_host_shutdown(void);
/* One line for the application's settings. */
const char* vx_mcp_status(void);
/* The application's assistant switch. */
void vx_assistant_set_enabled(int enabled);

/* --- Image layers ----------------------------------------------------------- */

/* The overlays a sheet-reading image can show, one bit each: checks 1, staves
 * 2, symbols 4, confidence 8, text 16, reading 32, cleanup 64. */
/* The OR of the layers named in a list (names cut at commas and blanks; "all"
 * is every layer); null gives 0, names of no layer add nothing. */
uint32_t vx_image_layers_named(const char* list);
/* The name of one layer bit; "" for 0, a combination of bits or any other. */
const char* vx_image_layer_name(uint32_t bit);

#ifdef __cplusplus
}
#endif

#endif /* KIVO_API_KIVO_H */
