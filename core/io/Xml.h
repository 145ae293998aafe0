// A small, non-validating XML reader for the score importers (MusicXML, the
// container manifest of compressed MusicXML, the document inside Guitar Pro
// files).
//
// xmlParse turns a UTF-8 document held in memory into a tree of elements. It
// keeps element names, attributes and the text directly inside each element;
// declarations, comments, processing instructions and document type
// declarations are skipped, and nothing after the root element is read. There
// is no namespace processing: names are kept exactly as written and compared
// byte for byte.
//
// Memory: every node, attribute and string lives in the caller's Arena; the
// caller owns the arena and with it the whole tree (nothing is freed on its
// own). Strings are NUL-terminated. Any thread, one arena at a time.
//
// Failure: a malformed document, a tree past the caller's limits, or memory
// running out gives null, with no message. Memory running out is never fatal:
// a document's size is decided outside, so it is an answer like any other.
#pragma once

#include "core/base/Arena.h"
#include "core/base/Types.h"

namespace vx {

struct XmlAttribute {
    const char* name;
    const char* value;  // entities decoded
    XmlAttribute* next;  // document order
};

struct XmlNode {
    const char* name;  // prefixes kept
    // Every text piece and CDATA section directly inside the element, in order,
    // joined; entities decoded, white space as written; "" when there is none.
    const char* text;
    XmlAttribute* attributes;
    XmlNode* firstChild;
    XmlNode* nextSibling;

    // The first child element named exactly `childName`, or null.
    XmlNode* child(const char* childName) const;
    // The value of the first attribute named exactly `attrName`, else `fallback`
    // (which may be null).
    const char* attr(const char* attrName, const char* fallback) const;
    // The text of the first child named `childName`, else `fallback`.
    const char* childText(const char* childName, const char* fallback) const;
};

// What a parsed tree may take, and what it took. A document of tiny elements
// makes a tree many times its own size, so callers reading outside bytes say
// how much tree they will hold.
struct XmlLimits {
    u64 maxNodes;  // elements and attributes together
    u64 maxBytes;  // everything the tree takes from the arena
    u64 nodes;     // out: what the tree (or the part read) took
    u64 bytes;
    bool exceeded;  // out: the parse stopped at a limit (the result is null)
};

// The root element of the `length` bytes at `text` (no terminating NUL needed),
// or null when the document is malformed, goes past `limits` (when given), or
// memory runs out.
XmlNode* xmlParse(const char* text, u64 length, Arena* arena, XmlLimits* limits = nullptr);

// As xmlParse, but the tree's names, attribute values and texts stay in
// `text`, which the parse rewrites (entities decoded, each string ended by a
// NUL over the byte after it); only nodes and the few texts joined from several
// pieces take arena memory. The tree holds until `text` is freed or changed,
// and `text` no longer reads as the document, whatever the result.
XmlNode* xmlParseInPlace(char* text, u64 length, Arena* arena, XmlLimits* limits = nullptr);

}  // namespace vx
