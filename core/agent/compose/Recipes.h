// The built-in song recipes and the song_recipe tool.
//
// A recipe is one JSON object distilled from a demo song: a genre's key,
// tempo, meter, form with energies, chord charts in degrees (a major and a
// minor set, some with sets by mode), its parts as add_part takes them (Smart
// or written in the compose text), sounds and a mix template, and optionally
// variants that are put over it. compose_song builds a recipe into a song;
// song_recipe finds recipes by a person's words, reads one whole, or lists
// them all, and changes nothing.
#pragma once

#include "core/base/Types.h"

namespace vx {

struct Arena;
struct JsonValue;
struct JsonWriter;

namespace compose {

struct Ctx;

struct RecipeRow {
    const char* id;
    const char* json;  // the recipe as one JSON object
};
constexpr u32 kRecipeCount = 32;
extern const RecipeRow kRecipes[kRecipeCount];

// A phrase in a person's words that points at a recipe; each occurrence adds
// 10 to its recipe's score.
struct GenreWord {
    const char* phrase;
    const char* recipe;
};
constexpr u32 kGenreWordCount = 14;
extern const GenreWord kGenreWords[kGenreWordCount];

u32 composeRecipeCount();
// The id of recipe i, "" past the end.
const char* composeRecipeId(u32 i);
// The JSON text of recipe i, "{}" past the end.
const char* composeRecipeJson(u32 i);
// The index of the recipe whose id equals `id` exactly, -1 when none.
i32 composeRecipeIndex(const char* id);

// Whether `haystack` contains `needle`, ignoring the case of A-Z; an empty or
// null needle never matches.
bool containsNoCase(const char* haystack, const char* needle);
// How well lower-cased words fit a recipe (or a variant, which has neither id
// nor name): 6 for its id, 6 for its name (12 for both), 2 for each of its
// own "words" found in them.
i32 recipeScore(JsonValue* recipe, const char* words);
// A new object in `arena`: the recipe's members in order without "variants",
// the variant's value where it has the member, "parts" rebuilt by name (the
// variant's "drop_parts" left out, its parts replacing those of the same name
// and the others appended), then the variant's own other members. A null
// variant only removes "variants".
JsonValue* recipeVariant(Arena& arena, JsonValue* recipe, JsonValue* variant);
// Writes a parsed value as it is: whole numbers as integers.
void emit(JsonWriter& writer, const JsonValue* value);

// The song_recipe tool: {"words", "id", "variant"} (intensity stands for
// variant).
bool songRecipe(Ctx& ctx, JsonValue* args);
extern const char kSongRecipeDescription[];
extern const char kSongRecipeSchema[];

}  // namespace compose
}  // namespace vx
