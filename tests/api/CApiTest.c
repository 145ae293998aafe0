/* A C11 program of the kind an embedding application is: it includes only the
 * C header, makes a song, saves it into bytes and opens them again. Exits 0
 * when everything holds, 1 with a line on stderr otherwise. */
#include <stdio.h>
#include <string.h>

#include "core/api/kivo.h"

static int failures = 0;

/* Counts a failure and carries on, so that one run reports every check that does not hold. */
static void check(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "failed: %s\n", what);
        failures++;
    }
}

int main(void) {
    VXSongSpec spec;
    /* Fields not set below, such as the meter, stay zero and keep the song's defaults. */
    memset(&spec, 0, sizeof spec);
    spec.flags = VX_SONG_GUITAR | VX_SONG_CHORDS;
    spec.tempo = 96.0f;
    spec.keyGiven = 1;
    /* Three flats with minor set means C minor. */
    spec.keyFifths = -3;
    spec.minor = 1;

    VXDocument* song = vx_document_create_song(&spec);
    check(song != NULL, "a song from a VXSongSpec");
    if (!song) return 1;
    /* A track that could not be added gives id 0, which vx_add_voice refuses with 0, so this one
       check covers both calls. */
    check(vx_add_voice(song, vx_add_track(song, "Second", 0)) != 0, "a track and a voice added");

    void* bytes = NULL;
    uint64_t length = 0;
    check(vx_project_save(song, NULL, NULL, 0, &bytes, &length) == 1, "saved into bytes");
    check(bytes != NULL && length > 0, "bytes of the song file");

    /* Neither -1 is an expected answer, so the checks below show that opening wrote both values. */
    int result = -1;
    int dropped = -1;
    VXDocument* opened = vx_project_open(bytes, length, &result, &dropped);
    check(opened != NULL, "the saved bytes open");
    check(result == VX_OPEN_LOADED, "open result 0");
    check(dropped == 0, "nothing dropped");

    char first[37];
    char second[37];
    vx_document_song_id(song, first);
    /* second is filled only when the song opened; the && below keeps strcmp from reading it
       otherwise. */
    if (opened) vx_document_song_id(opened, second);
    check(opened && strcmp(first, second) == 0, "the same song id");
    check(strlen(first) == 36, "a 36-character id");

    check(vx_project_open("plain text", 10, &result, NULL) == NULL, "text is no song");
    check(result == VX_OPEN_NOT_ZIP, "text gives result 1");
    VXDocument* bass = vx_document_create_template(2);
    check(bass != NULL, "a template song");
    vx_document_destroy(bass);
    check(vx_template_tracks(8) == 0, "no template 8");
    check(vx_soundbank_load(NULL) == NULL, "no bank without a path");
    VXMidiImportReport report;
    check(vx_midi_import("plain text", 10, &result, &report) == NULL, "text is no MIDI file");
    check(result == VX_IMPORT_NOT_THIS_FORMAT, "text gives import result 1");

    /* The saved bytes belong to the caller and go back through vx_project_free, not free. */
    vx_project_free(bytes);
    vx_document_destroy(opened);
    vx_document_destroy(song);
    if (failures == 0) printf("C interface: all checks passed\n");
    return failures ? 1 : 0;
}
