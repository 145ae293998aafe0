// Compose tool calls come from the AI app: any tool name and any argument
// bytes. The first input byte picks a tool name (each of the table's, a
// misspelling, an empty name or the rest of the input itself), the rest are
// the arguments, given to composeTool on a small song. Nothing may crash or
// leak; every answer is one JSON object that parses, ends in a counted NUL and
// says "ok"; a refused call leaves the song's hash and its history as they
// were. The vocabulary readers that take tool arguments (keys, degrees, chord
// charts and names, section selections, track references, instrument names)
// read the same bytes, and so do the Smart tools' readers (a player's
// register and density, the nearest style, places, track names, rules); the
// song has a Smart clip on the guitar and a whole-song part on the drums, so
// add_part, vary, read_smart, set_smart and write_out_smart meet Smart parts.
// compose_song, which refuses a song with tracks, runs on a new empty song as
// well (its seeds are the recipes), and its form fitting reads the same bytes
// as a form, chords and a part.
// The same value is put over a recipe as a variant and written back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/agent/compose/Chords.h"
#include "core/agent/compose/Compose.h"
#include "core/agent/compose/ComposeSong.h"
#include "core/agent/compose/Keys.h"
#include "core/agent/compose/Loop.h"
#include "core/agent/compose/Recipes.h"
#include "core/agent/compose/Sections.h"
#include "core/agent/compose/SmartTools.h"
#include "core/agent/compose/SmartWords.h"
#include "core/agent/compose/Vary.h"
#include "core/agent/compose/Vocabulary.h"
#include "core/base/Arena.h"
#include "core/edit/Editor.h"
#include "core/edit/ClipOps.h"
#include "core/io/Json.h"
#include "core/smart/SmartOps.h"
#include "tests/agent/SmallSong.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool notInstalled(void*, const char*) { return false; }
const vx::ComposeDevice kDevice = {notInstalled, nullptr};

const char* const kOddNames[] = {"Set_form", "", "edit", "read_reference ", "set_chords\n"};

// A compose call on a song: the answer is one object that says "ok", and a
// refused call leaves the song and its history as they were.
bool callOn(vx::Editor& editor, const char* name, const char* args, vx::u64 length) {
    using namespace vx;
    u64 hash = editor.document->hash();
    u32 steps = editor.history.undoStack.count;
    Array<char> out;
    out.init(nullptr);
    bool ok = composeTool(editor, kDevice, name, args, length, &out);
    check(out.count > 0 && out.items[out.count - 1] == 0);
    Arena arena;
    arena.init(nullptr, 16 * 1024);
    JsonValue* answer = jsonParse(out.items, out.count - 1, &arena);
    check(answer && answer->kind == kJsonObject);
    JsonValue* said = answer->get("ok");
    check(said && said->kind == kJsonBoolean && bool(said->boolean) == ok);
    if (!ok) check(editor.document->hash() == hash && editor.history.undoStack.count == steps);
    arena.destroy();
    out.release();
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vx;
    if (size == 0 || size > 64 * 1024) return 0;
    // compose_song is called as the assistant would once it is offered.
    static const bool seam = (compose::setRowForTest("compose_song", compose::composeSong), true);
    (void)seam;
    // song_recipe runs here before it is offered (it names compose_song).
    static const bool recipesRun = (compose::setRowForTest("song_recipe", compose::songRecipe), true);
    (void)recipesRun;
    test::SmallSong song;
    u32 marker = 0;
    addMarker(song.editor, 0, "Verse", 0, &marker);
    addMarker(song.editor, 2 * test::kBarTicks, "Chorus", 0, &marker);
    u32 part = 0;
    addSmartClip(song.editor, song.guitar, 0, 4 * test::kBarTicks, 2, &part);
    setSmartTrack(song.editor, song.drums, 1);
    song.editor.history.clear();
    u32 pick = data[0];
    const char* args = reinterpret_cast<const char*>(data + 1);
    u64 length = size - 1;
    std::string name;
    if (pick < compose::kToolCount * 8)
        name = compose::kTools[pick % compose::kToolCount].name;
    else if (pick < 250)
        name = kOddNames[pick % (sizeof kOddNames / sizeof kOddNames[0])];
    else
        name.assign(args, strnlen(args, length));

    callOn(song.editor, name.c_str(), args, length);
    if (name == "compose_song") {
        Document empty{};
        empty.init(nullptr);
        Editor editor{};
        editor.init(&empty);
        if (callOn(editor, name.c_str(), args, length)) {
            Array<char> report;
            report.init(nullptr);
            check(compose::composeCheckParts(empty, &report) == (report.count == 0));
            report.release();
        }
        editor.destroy();
        empty.destroy();
    }

    // The same bytes through the readers of tool arguments.
    Arena arena;
    arena.init(nullptr, 16 * 1024);
    std::string text(args, strnlen(args, length));
    compose::KeyRef key{};
    compose::keyRefOf(text.c_str(), &key);
    char resolved[512], error[256];
    compose::resolveDegrees(text.c_str(), key, resolved, sizeof resolved, error, sizeof error);
    compose::hasDegrees(text.c_str());
    static char bars[compose::kChartBars][compose::kChartBarBytes];
    u32 chartBars = compose::splitBars(text.c_str(), bars);
    for (u32 i = 0; i < chartBars && i < compose::kChartBars; ++i)
        check(std::strlen(bars[i]) < compose::kChartBarBytes);
    compose::chordLeadsTo(text.c_str(), "C");
    compose::sameChord("Am", text.c_str());
    char chord[64];
    compose::chordNameFor(song.doc, text.c_str(), chord);
    compose::instrumentByName(text.c_str());
    compose::smartStyleByName(text.c_str());
    JsonValue* value = jsonParse(args, length, &arena);
    auto ctx = std::make_unique<compose::Ctx>();
    ctx->editor = &song.editor;
    ctx->document = &song.doc;
    compose::trackRef(*ctx, value, "track");
    compose::ComposeSection sections[compose::kMaxSections];
    u32 n = compose::composeSections(song.doc, sections, compose::kMaxSections);
    u64 mask = 0;
    compose::sectionMask(*ctx, sections, n, value, &mask, "sections");
    check((mask >> n) == 0);
    compose::PlayerAsk ask{};
    compose::readPlayerAsk(*ctx, value, &ask);
    check(ask.reg <= 4 && ask.density <= 5 && ask.drone <= 1);
    compose::nearestSmartStyle(text.c_str());
    compose::howByName(text.c_str());
    compose::trackIndexOf(*ctx, value);
    static compose::Span spans[compose::kMaxSpans];
    unsigned spanCount = 0;
    bool whole = false;
    if (compose::spansOf(*ctx, value, spans, &spanCount, &whole))
        for (unsigned i = 0; i < spanCount; ++i) check(spans[i].start <= spans[i].end);
    // Recipe words and a variant put over a recipe: what song_recipe and
    // compose_song do with outside words and objects.
    compose::recipeScore(value, text.c_str());
    compose::containsNoCase(text.c_str(), "funk");
    const char* recipeText = compose::composeRecipeJson(u32(pick) % compose::kRecipeCount);
    JsonValue* recipe = jsonParse(recipeText, std::strlen(recipeText), &arena);
    check(recipe != nullptr);
    JsonValue* merged = compose::recipeVariant(arena, recipe, value);
    check(merged && merged->kind == kJsonObject);
    JsonWriter writer;
    writer.init(nullptr);
    compose::emit(writer, merged);
    check(jsonParse(writer.text.items, writer.text.count, &arena) != nullptr);
    writer.destroy();
    compose::LineMap map{};
    map.from = key;
    compose::keyRefOf("D", &map.to);
    map.fromChords = value;
    map.toChords = value;
    int moved = compose::mapLinePitch(map, song.doc, test::kBarTicks / 2, 60);
    check(moved >= 48 && moved <= 72);
    compose::LeftOut left{};
    compose::chordsForForm(arena, value, value, &left);
    check(std::strlen(left.text) < sizeof left.text);
    compose::partsForForm(arena, value, value, &left);
    compose::sectionInForm(value, text.c_str());
    arena.destroy();
    return 0;
}
