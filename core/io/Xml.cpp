#include "core/base/TextScan.h"
#include "core/base/Utf8.h"
#include "core/io/Xml.h"

#include <cstring>

namespace vx {
namespace {

// An element nested inside this many others is refused: the reader recurses
// once per level, and no score format comes near it.
constexpr u32 kMaxDepth = 256;

// An entity reference is at most nine bytes between the ampersand and the
// semicolon ("#x10FFFF" is eight); a longer run is plain text.
constexpr u64 kMaxReferenceGap = 10;

const char kEmpty[] = "";

// One run of text inside an element, kept until the end tag so the element's
// text can be joined into a single block.
struct Piece {
    const char* begin;
    u64 length;
    bool raw;  // CDATA: copied without entity decoding
};

struct Parser {
    const char* pos;
    const char* end;
    Arena* arena;
    u32 depth;
    u64 nodesLeft;
    u64 bytesLeft;
    bool exceeded;
    // Text runs of the elements still open, after the first run of each (which
    // waits on the stack): a stack reused from element to element, so the runs
    // between child elements never stay in the tree's memory once joined.
    Piece* pieces;
    u64 pieceCount;
    u64 pieceCapacity;
    // The document itself when the tree may keep its strings there (null: each
    // string is copied into the arena). `text` at `writable` is the same byte.
    char* writable;
    const char* text;

    // The writable byte at `at`, a position already read past.
    char* spot(const char* at) const { return writable + (at - text); }

    // Appends one run; false past the limit or when memory runs out. A run
    // held here counts against the tree's bytes until its element is joined.
    bool pushPiece(const Piece& piece) {
        if (sizeof(Piece) > bytesLeft) {
            exceeded = true;
            return false;
        }
        if (pieceCount == pieceCapacity) {
            u64 grown = pieceCapacity ? pieceCapacity * 2 : 64;
            auto* fresh = static_cast<Piece*>(allocBytes(arena->parent, grown * sizeof(Piece), alignof(Piece)));
            if (!fresh) return false;
            if (pieceCount) std::memcpy(fresh, pieces, pieceCount * sizeof(Piece));
            freeBytes(arena->parent, pieces, pieceCapacity * sizeof(Piece));
            pieces = fresh;
            pieceCapacity = grown;
        }
        bytesLeft -= sizeof(Piece);
        pieces[pieceCount++] = piece;
        return true;
    }
    // Forgets the runs from `base` on, giving back what they counted.
    void popPieces(u64 base) {
        bytesLeft += (pieceCount - base) * sizeof(Piece);
        pieceCount = base;
    }

    // `size` bytes of the tree, or null past the limit or when memory runs out.
    void* take(u64 size, u64 align) {
        u64 cost = size + align - 1;
        if (cost < size || cost > bytesLeft) {
            exceeded = true;
            return nullptr;
        }
        bytesLeft -= cost;
        return arena->tryAlloc(size, align);
    }
    bool countNode() {
        if (nodesLeft == 0) {
            exceeded = true;
            return false;
        }
        --nodesLeft;
        return true;
    }
    template <typename T>
    T* make() {
        return static_cast<T*>(take(sizeof(T), alignof(T)));
    }
};


bool endsName(char c) { return isWhiteSpace(c) || c == '/' || c == '=' || c == '>'; }

void skipSpace(Parser& p) {
    while (p.pos < p.end && isWhiteSpace(*p.pos)) ++p.pos;
}

bool lookingAt(const Parser& p, const char* literal, u64 length) {
    return u64(p.end - p.pos) >= length && std::memcmp(p.pos, literal, length) == 0;
}

// The first occurrence of `needle` in [from, end), or null.
const char* findBytes(const char* from, const char* end, const char* needle, u64 length) {
    while (u64(end - from) >= length) {
        const void* hit = std::memchr(from, needle[0], u64(end - from) - length + 1);
        if (!hit) return nullptr;
        const char* at = static_cast<const char*>(hit);
        if (std::memcmp(at, needle, length) == 0) return at;
        from = at + 1;
    }
    return nullptr;
}

// Moves past `opener` and then past the next `closer`; false when the closer
// is missing.
bool skipConstruct(Parser& p, u64 openerLength, const char* closer, u64 closerLength) {
    const char* hit = findBytes(p.pos + openerLength, p.end, closer, closerLength);
    if (!hit) return false;
    p.pos = hit + closerLength;
    return true;
}

// [begin, begin + length) as a string of the tree: in place, ended by a NUL
// over the byte after it (which the parser has read past), or copied.
const char* copyString(Parser& p, const char* begin, u64 length) {
    if (p.writable) {
        *p.spot(begin + length) = '\0';
        return begin;
    }
    char* copy = static_cast<char*>(p.take(length + 1, 1));
    if (!copy) return nullptr;
    if (length) std::memcpy(copy, begin, length);
    copy[length] = '\0';
    return copy;
}

// A name runs to white space, "/", "=" or ">"; empty when none of it is there.
u64 readName(Parser& p) {
    const char* start = p.pos;
    while (p.pos < p.end && !endsName(*p.pos)) ++p.pos;
    return u64(p.pos - start);
}

int digitValue(char c, u32 base) {
    if (c >= '0' && c <= '9') return c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "#65" or "#x42" (between the ampersand and the semicolon) as UTF-8. A bad
// digit gives U+FFFD; a value past U+10FFFF gives nothing.
char* putNumericReference(char* out, const char* name, u64 length) {
    u32 base = 10;
    u64 i = 1;
    if (length >= 2 && (name[1] == 'x' || name[1] == 'X')) {
        base = 16;
        i = 2;
    }
    u32 value = 0;
    for (; i < length; ++i) {
        int digit = digitValue(name[i], base);
        if (value > 0x10FFFF || digit < 0) return putUtf8(out, 0xFFFD);
        value = value * base + u32(digit);
    }
    if (value > 0x10FFFF) return out;
    return putUtf8(out, value);
}

// Decodes the references in [s, end) into `out`. The output is never longer
// than the input: every reference is at least as long as what it stands for,
// so `out` may be `s` itself (decoding in place).
char* decodeEntities(char* out, const char* s, const char* end) {
    while (s < end) {
        const char* amp = static_cast<const char*>(std::memchr(s, '&', u64(end - s)));
        if (!amp) {
            std::memmove(out, s, u64(end - s));
            return out + (end - s);
        }
        std::memmove(out, s, u64(amp - s));
        out += amp - s;
        u64 window = u64(end - amp - 1);
        if (window > kMaxReferenceGap) window = kMaxReferenceGap;
        const char* semi = static_cast<const char*>(std::memchr(amp + 1, ';', window));
        if (!semi) {
            *out++ = '&';
            s = amp + 1;
            continue;
        }
        const char* name = amp + 1;
        u64 length = u64(semi - name);
        s = semi + 1;
        if (length >= 2) {
            char replacement = 0;
            if (length == 2 && name[0] == 'l' && name[1] == 't') replacement = '<';
            else if (length == 2 && name[0] == 'g' && name[1] == 't') replacement = '>';
            else if (length == 3 && std::memcmp(name, "amp", 3) == 0) replacement = '&';
            else if (length == 4 && std::memcmp(name, "quot", 4) == 0) replacement = '"';
            else if (length == 4 && std::memcmp(name, "apos", 4) == 0) replacement = '\'';
            if (replacement) {
                *out++ = replacement;
                continue;
            }
            if (name[0] == '#') {
                out = putNumericReference(out, name, length);
                continue;
            }
        }
        // Not a reference we know: kept as written, semicolon included.
        std::memmove(out, amp, length + 2);
        out += length + 2;
    }
    return out;
}

const char* decodedString(Parser& p, const char* begin, u64 length) {
    if (!std::memchr(begin, '&', length)) return copyString(p, begin, length);
    char* copy = p.writable ? p.spot(begin) : static_cast<char*>(p.take(length + 1, 1));
    if (!copy) return nullptr;
    *decodeEntities(copy, begin, begin + length) = '\0';
    return copy;
}

// The element's text from its first run and the runs `more` holds (`count`
// of them); "" when there is none.
const char* joinPieces(Parser& p, const Piece* first, const Piece* more, u64 count) {
    if (!first) return kEmpty;
    if (count == 0 && !first->raw) return decodedString(p, first->begin, first->length);
    if (count == 0 && p.writable) return copyString(p, first->begin, first->length);
    u64 total = first->length;
    for (u64 i = 0; i < count; ++i) total += more[i].length;
    char* text = static_cast<char*>(p.take(total + 1, 1));
    if (!text) return nullptr;
    char* out = text;
    for (u64 i = 0; i <= count; ++i) {
        const Piece* piece = i == 0 ? first : &more[i - 1];
        if (piece->raw) {
            if (piece->length) std::memcpy(out, piece->begin, piece->length);
            out += piece->length;
        } else {
            out = decodeEntities(out, piece->begin, piece->begin + piece->length);
        }
    }
    *out = '\0';
    return text;
}

XmlNode* readElement(Parser& p);

// Attributes after the element name, up to ">" (true, more to read) or "/>"
// (true, `empty` set). False when malformed.
bool readAttributes(Parser& p, XmlNode* node, bool* empty) {
    XmlAttribute* last = nullptr;
    for (;;) {
        skipSpace(p);
        if (p.pos >= p.end) return false;
        if (*p.pos == '>') {
            ++p.pos;
            *empty = false;
            return true;
        }
        if (*p.pos == '/') {
            if (!lookingAt(p, "/>", 2)) return false;
            p.pos += 2;
            *empty = true;
            return true;
        }
        const char* nameStart = p.pos;
        u64 nameLength = readName(p);
        if (nameLength == 0) return false;
        skipSpace(p);
        if (p.pos >= p.end || *p.pos != '=') return false;
        ++p.pos;
        skipSpace(p);
        if (p.pos >= p.end || (*p.pos != '"' && *p.pos != '\'')) return false;
        char quote = *p.pos++;
        const char* close = static_cast<const char*>(std::memchr(p.pos, quote, u64(p.end - p.pos)));
        if (!close) return false;
        if (!p.countNode()) return false;
        auto* attribute = p.make<XmlAttribute>();
        if (!attribute) return false;
        attribute->name = copyString(p, nameStart, nameLength);
        attribute->value = decodedString(p, p.pos, u64(close - p.pos));
        attribute->next = nullptr;
        if (!attribute->name || !attribute->value) return false;
        p.pos = close + 1;
        if (last) last->next = attribute;
        else node->attributes = attribute;
        last = attribute;
    }
}

// Content up to "</", then the matching end tag.
bool readContent(Parser& p, XmlNode* node, const char* name, u64 nameLength) {
    Piece firstPiece;
    const Piece* head = nullptr;
    const u64 base = p.pieceCount;
    XmlNode* lastChild = nullptr;
    auto addPiece = [&](const char* begin, u64 length, bool raw) {
        if (head) return p.pushPiece(Piece{begin, length, raw});
        firstPiece = Piece{begin, length, raw};
        head = &firstPiece;
        return true;
    };
    for (;;) {
        if (p.pos >= p.end) return false;
        if (*p.pos != '<') {
            const char* start = p.pos;
            const void* next = std::memchr(p.pos, '<', u64(p.end - p.pos));
            p.pos = next ? static_cast<const char*>(next) : p.end;
            if (!addPiece(start, u64(p.pos - start), false)) return false;
            continue;
        }
        if (lookingAt(p, "</", 2)) break;
        if (lookingAt(p, "<!--", 4)) {
            if (!skipConstruct(p, 4, "-->", 3)) return false;
        } else if (lookingAt(p, "<![CDATA[", 9)) {
            const char* start = p.pos + 9;
            const char* close = findBytes(start, p.end, "]]>", 3);
            if (!close) return false;
            if (!addPiece(start, u64(close - start), true)) return false;
            p.pos = close + 3;
        } else if (lookingAt(p, "<?", 2)) {
            if (!skipConstruct(p, 2, "?>", 2)) return false;
        } else {
            XmlNode* child = readElement(p);
            if (!child) return false;
            if (lastChild) lastChild->nextSibling = child;
            else node->firstChild = child;
            lastChild = child;
        }
    }
    p.pos += 2;
    if (!lookingAt(p, name, nameLength)) return false;
    p.pos += nameLength;
    skipSpace(p);
    if (p.pos >= p.end || *p.pos != '>') return false;
    ++p.pos;
    node->text = joinPieces(p, head, p.pieceCount > base ? p.pieces + base : nullptr, p.pieceCount - base);
    p.popPieces(base);
    return node->text != nullptr;
}

XmlNode* readElement(Parser& p) {
    if (p.depth >= kMaxDepth) return nullptr;
    if (p.pos >= p.end || *p.pos != '<') return nullptr;
    ++p.pos;
    const char* nameStart = p.pos;
    u64 nameLength = readName(p);
    if (nameLength == 0) return nullptr;
    if (!p.countNode()) return nullptr;
    auto* node = p.make<XmlNode>();
    if (!node) return nullptr;
    *node = XmlNode{};
    // In place, the name's NUL goes over the byte that ends it, which the
    // attributes are read from first.
    if (!p.writable) {
        node->name = copyString(p, nameStart, nameLength);
        if (!node->name) return nullptr;
    }
    bool empty = false;
    if (!readAttributes(p, node, &empty)) return nullptr;
    if (p.writable) node->name = copyString(p, nameStart, nameLength);
    if (empty) {
        node->text = kEmpty;
        return node;
    }
    ++p.depth;
    bool ok = readContent(p, node, nameStart, nameLength);
    --p.depth;
    return ok ? node : nullptr;
}

}  // namespace

XmlNode* XmlNode::child(const char* childName) const {
    for (XmlNode* node = firstChild; node; node = node->nextSibling) {
        if (std::strcmp(node->name, childName) == 0) return node;
    }
    return nullptr;
}

const char* XmlNode::attr(const char* attrName, const char* fallback) const {
    for (const XmlAttribute* a = attributes; a; a = a->next) {
        if (std::strcmp(a->name, attrName) == 0) return a->value;
    }
    return fallback;
}

const char* XmlNode::childText(const char* childName, const char* fallback) const {
    const XmlNode* node = child(childName);
    return node ? node->text : fallback;
}

namespace {

XmlNode* parseDocument(Parser& p) {
    if (lookingAt(p, "\xEF\xBB\xBF", 3)) p.pos += 3;
    for (;;) {
        skipSpace(p);
        bool skipped = true;
        if (lookingAt(p, "<?", 2)) skipped = skipConstruct(p, 2, "?>", 2);
        else if (lookingAt(p, "<!--", 4)) skipped = skipConstruct(p, 4, "-->", 3);
        else if (lookingAt(p, "<!", 2)) skipped = skipConstruct(p, 2, ">", 1);
        else return readElement(p);
        if (!skipped) return nullptr;
    }
}

}  // namespace

namespace {

XmlNode* parse(const char* text, char* writable, u64 length, Arena* arena, XmlLimits* limits) {
    if (limits) {
        limits->nodes = 0;
        limits->bytes = 0;
        limits->exceeded = false;
    }
    if (!text || !arena) return nullptr;
    u64 maxNodes = limits ? limits->maxNodes : UINT64_MAX;
    u64 maxBytes = limits ? limits->maxBytes : UINT64_MAX;
    Parser p{text, text + length, arena, 0, maxNodes, maxBytes, false, nullptr, 0, 0, writable, text};
    XmlNode* root = parseDocument(p);
    freeBytes(arena->parent, p.pieces, p.pieceCapacity * sizeof(Piece));
    p.popPieces(0);
    if (limits) {
        limits->nodes = maxNodes - p.nodesLeft;
        limits->bytes = maxBytes - p.bytesLeft;
        limits->exceeded = p.exceeded;
    }
    return p.exceeded ? nullptr : root;
}

}  // namespace

XmlNode* xmlParse(const char* text, u64 length, Arena* arena, XmlLimits* limits) {
    return parse(text, nullptr, length, arena, limits);
}

XmlNode* xmlParseInPlace(char* text, u64 length, Arena* arena, XmlLimits* limits) {
    return parse(text, text, length, arena, limits);
}

}  // namespace vx
