// MusicXML and Guitar Pro documents arrive from anywhere; the reader must
// refuse damage without reading outside the buffer or recursing without end,
// and every tree it does return must be whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/base/Arena.h"
#include "core/io/Xml.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// Texts and names are NUL-terminated and no longer than the input; nesting
// stays within the reader's limit. (A name may begin with a NUL byte of the
// input, so it can look empty as a C string.)
void walk(const vx::XmlNode* node, size_t size, int depth) {
    check(depth <= 256);
    check(node->name != nullptr);
    check(std::strlen(node->name) <= size);
    check(node->text && std::strlen(node->text) <= size);
    for (const vx::XmlAttribute* a = node->attributes; a; a = a->next) {
        check(a->name && a->value);
        check(std::strlen(a->value) <= size);
        check(node->attr(a->name, nullptr) != nullptr);
    }
    for (const vx::XmlNode* c = node->firstChild; c; c = c->nextSibling) {
        check(node->child(c->name) != nullptr);
        walk(c, size, depth + 1);
    }
}

// Two trees with the same elements, attributes and texts in the same order.
void same(const vx::XmlNode* a, const vx::XmlNode* b) {
    check(std::strcmp(a->name, b->name) == 0 && std::strcmp(a->text, b->text) == 0);
    const vx::XmlAttribute* y = b->attributes;
    for (const vx::XmlAttribute* x = a->attributes; x; x = x->next, y = y->next) {
        check(y && std::strcmp(x->name, y->name) == 0 && std::strcmp(x->value, y->value) == 0);
    }
    check(y == nullptr);
    const vx::XmlNode* d = b->firstChild;
    for (const vx::XmlNode* c = a->firstChild; c; c = c->nextSibling, d = d->nextSibling) {
        check(d != nullptr);
        same(c, d);
    }
    check(d == nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto* bytes = static_cast<char*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(bytes, data, size);
    vx::Arena arena;
    arena.init(nullptr, 16384);
    const vx::XmlNode* root = vx::xmlParse(bytes, size, &arena);
    if (root) walk(root, size, 1);
    // Parsed in place, the same bytes give the same tree.
    vx::Arena kept;
    kept.init(nullptr, 16384);
    const vx::XmlNode* inPlace = vx::xmlParseInPlace(bytes, size, &kept);
    check((root == nullptr) == (inPlace == nullptr));
    if (root) same(root, inPlace);
    kept.destroy();
    arena.destroy();
    std::free(bytes);
    return 0;
}
