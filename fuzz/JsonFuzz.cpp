// The JSON reader on arbitrary bytes. Whatever it accepts must survive every
// lookup, write back as compact text that reads the same, write back through
// JsonWriter (nodes and kept source spans alike) to the same values. A parse
// that defers arrays takes and refuses the same texts, and its arrays, once
// built, give the same values.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/Arena.h"
#include "core/base/Text.h"
#include "core/io/Json.h"

using namespace vx;

namespace {

u32 depthOf(const JsonValue* v) {
    u32 deepest = 0;
    for (const JsonValue* c = v->child; c; c = c->next) {
        u32 d = depthOf(c);
        if (d > deepest) deepest = d;
    }
    return v->kind == kJsonArray || v->kind == kJsonObject ? deepest + 1 : 0;
}

void walk(JsonValue* v) {
    u32 count = 0;
    for (JsonValue* c = v->child; c; c = c->next) {
        ++count;
        if (v->kind == kJsonObject) {
            if (!c->key) std::abort();
            JsonValue* first = v->get(c->key);
            if (!first || !first->readMark) std::abort();
            double n = v->num(c->key, 0.5);
            i64 i = v->integer(c->key, 7);
            bool f = v->flag(c->key, true);
            const char* s = v->str(c->key, nullptr);
            if (first->kind == kJsonString && s != first->string) std::abort();
            (void)n, (void)i, (void)f;
        } else if (c->key) {
            std::abort();
        }
        if (c->source < v->source || c->source + c->sourceLength > v->source + v->sourceLength) std::abort();
        walk(c);
    }
    if (count != v->count) std::abort();
}

void writeTree(JsonWriter& w, const JsonValue* v, u32 level) {
    switch (v->kind) {
    case kJsonBoolean: w.boolean(v->boolean != 0); break;
    case kJsonNumber: w.number(v->number); break;
    case kJsonString: w.string(v->string); break;
    case kJsonArray:
    case kJsonObject: {
        bool isObject = v->kind == kJsonObject;
        bool compact = level % 3 == 2;
        if (isObject) {
            w.beginObject(compact);
        } else {
            w.beginArray(compact);
        }
        for (const JsonValue* c = v->child; c; c = c->next) {
            if (isObject) w.key(c->key);
            // Every third item goes out as its kept source text.
            if (c->sourceLength % 3 == 0) {
                w.rawValue(c->source, c->sourceLength);
            } else {
                writeTree(w, c, level + 1);
            }
        }
        if (isObject) {
            w.endObject();
        } else {
            w.endArray();
        }
        break;
    }
    default: w.null(); break;
    }
}

// Puts the built array in place of every deferred one below `v`.
void expandAll(JsonValue* v, Arena* arena) {
    JsonValue** link = &v->child;
    for (JsonValue* c = v->child; c; c = c->next) {
        if (c->deferred) {
            JsonValue* built = jsonExpand(c, arena);
            if (!built || built->deferred || built->sourceLength != c->sourceLength) std::abort();
            built->next = c->next;
            *link = built;
            c = built;
        }
        expandAll(c, arena);
        link = &c->next;
    }
}

void sameText(const char* what, const Array<char>& a, const Array<char>& b) {
    if (a.count != b.count || (a.count && std::memcmp(a.items, b.items, a.count) != 0)) {
        std::fprintf(stderr, "%s differs:\n%.*s\n%.*s\n", what, int(a.count), a.items, int(b.count), b.items);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    // An exact-size heap copy, so any read past the end is caught.
    char* text = static_cast<char*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(text, data, size);
    Arena arena;
    arena.init(nullptr, 4096);
    JsonValue* root = jsonParse(text, size, &arena);
    if (root) {
        walk(root);
        Array<char> once, twice;
        once.init(nullptr);
        twice.init(nullptr);
        jsonValueText(once, root);
        JsonValue* again = jsonParse(once.items, once.count, &arena);
        if (!again) {
            std::fprintf(stderr, "compact text refused: %.*s\n", int(once.count), once.items);
            std::abort();
        }
        jsonValueText(twice, again);
        sameText("compact text", once, twice);
        if (depthOf(root) <= 63) {
            JsonWriter w;
            w.init(nullptr);
            writeTree(w, root, 0);
            JsonValue* written = jsonParse(w.text.items, w.text.count, &arena);
            if (!written) {
                std::fprintf(stderr, "writer text refused: %.*s\n", int(w.text.count), w.text.items);
                std::abort();
            }
            twice.clear();
            jsonValueText(twice, written);
            sameText("written text", once, twice);
            w.destroy();
        }
        // Short names, so that mutations find them.
        const JsonDefer defer = {"a", "b"};
        JsonValue* deferred = jsonParse(text, size, &arena, &defer);
        if (!deferred) std::abort();
        expandAll(deferred, &arena);
        twice.clear();
        jsonValueText(twice, deferred);
        sameText("deferred text", once, twice);
        once.release();
        twice.release();
    } else {
        const JsonDefer defer = {"a", "b"};
        if (jsonParse(text, size, &arena, &defer)) std::abort();
    }
    arena.destroy();
    std::free(text);
    return 0;
}
