// kivo-song-facts FILE: opens a song file the way kivo-mcp does and prints
// what the end-to-end tests check, as one JSON object:
//   {"tracks":["Guitar",...],"tempos":[[0,120],...],"loop":[start,end,on],"layers":["Explore",...],
//    "hash":"<16 hex digits>"}
// (each tempo change as its tick and bpm; the hash of the song's content as
// read from the file, so two files holding the same song have the same one). Exit 1 with a line on standard
// error when the file cannot be read or opened.
#include <cstdio>

#include "core/api/VxDocument.h"
#include "core/api/kivo.h"
#include "core/base/Files.h"
#include "core/base/Text.h"
#include "core/io/Json.h"
#include "core/model/Document.h"

using namespace vx;

int main(int argc, char** argv) {
    if (argc != 2) {
        fputs("usage: kivo-song-facts FILE\n", stderr);
        return 2;
    }
    u64 size = 0;
    void* bytes = readFile(argv[1], defaultAllocator(), &size);
    if (!bytes) {
        fprintf(stderr, "couldn't read %s\n", argv[1]);
        return 1;
    }
    int result = 0;
    VXDocument* doc = vx_project_open(bytes, size, &result, nullptr);
    defaultAllocator()->free(defaultAllocator()->ctx, bytes, size);
    if (!doc) {
        fprintf(stderr, "couldn't open %s (%d)\n", argv[1], result);
        return 1;
    }
    const Document& song = doc->document;
    Array<char> out;
    out.init(nullptr);
    textAdd(out, "{\"tracks\":[");
    for (u32 i = 0; i < song.tracks.count; ++i) {
        if (i) textAdd(out, ",");
        jsonQuote(out, song.tracks[i].name);
    }
    textAdd(out, "],\"tempos\":[");
    for (u32 i = 0; i < song.tempo.events.count; ++i) {
        const TempoEvent& e = song.tempo.events[i];
        textAddf(out, "%s[%lld,%.17g]", i ? "," : "", (long long)e.tick, e.bpm);
    }
    textAddf(out, "],\"loop\":[%lld,%lld,%u],\"layers\":[", (long long)song.loop.start, (long long)song.loop.end,
             unsigned(song.loop.enabled));
    for (u32 i = 0; i < song.layers.count; ++i) {
        if (i) textAdd(out, ",");
        jsonQuote(out, song.layers[i].name);
    }
    textAddf(out, "],\"hash\":\"%016llx\"}\n", (unsigned long long)song.hash());
    fwrite(out.items, 1, out.count, stdout);
    out.release();
    vx_document_destroy(doc);
    return 0;
}
