/*
 * Carries one scan from the argument list to the exit status. Arguments of the wrong shape end the
 * run with the usage text on descriptor 2 before a probe is called. Otherwise the kind selects a
 * row of a fixed table, that row's function fills a list of records, and the answer is built as
 * JSON in memory. Writing starts only once that text is complete, so a probe that returns failure
 * still gives a whole answer.
 */
#include "tools/plugin-scan/Scan.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace kivoplug {

namespace {

// Gives auProbe the signature the table needs. The record is appended only after success, so a
// failure leaves the list as it was.
bool auList(const char* target, std::vector<Found>* found, std::string* why) {
    Found one;
    if (!auProbe(target, &one, why)) return false;
    found->push_back(one);
    return true;
}

// The kinds a command line may name, compared byte for byte.
struct KindRow {
    const char* kind;
    bool (*list)(const char* target, std::vector<Found>* found, std::string* why);
};
const KindRow kKinds[] = {
    {"vst3", vst3List},
    {"clap", clapList},
    {"au", auList},
};

const char* formatName(vx::u8 format) {
    switch (format) {
    case kFormatVst3: return "vst3";
    case kFormatAu: return "au";
    // Takes in kFormatNone and unknown values as well as kFormatClap.
    default: return "clap";
    }
}

// Reads a descriptor number: decimal digits only, no sign, no spaces, at most
// INT_MAX. Anything else would otherwise send the answer to some descriptor
// the caller never named.
bool readDescriptor(const char* text, int* fd) {
    if (!text || !*text) return false;
    long long value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        // Checked after each digit, so the next multiplication starts from at most INT_MAX and
        // cannot overflow a long long; 2147483648 is refused at its last digit.
        if (value > INT_MAX) return false;
    }
    *fd = int(value);
    return true;
}

// True only when every byte went out.
bool writeAll(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        // A pipe or socket may accept only part: of 100 bytes with 60 taken, the next call offers
        // the remaining 40.
        ssize_t wrote = write(fd, bytes, length);
        if (wrote > 0) {
            bytes += wrote;
            length -= size_t(wrote);
        } else if (wrote < 0 && errno == EINTR) {
            // A signal came before anything was written, so the same bytes are offered again.
            continue;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

void writeFound(vx::JsonWriter& w, const Found& found) {
    w.beginObject(true);
    w.key("format");
    w.string(formatName(found.format));
    w.key("id");
    w.string(found.id.c_str());
    w.key("name");
    w.string(found.name.c_str());
    w.key("vendor");
    w.string(found.vendor.c_str());
    w.key("version");
    w.string(found.version.c_str());
    w.key("category");
    w.string(found.category.c_str());
    w.key("effect");
    w.boolean(found.effect);
    w.key("editor");
    w.boolean(found.editor);
    w.key("separate");
    w.boolean(found.separate);
    w.endObject();
}

void writeAnswer(vx::JsonWriter& w, bool ok, const std::string& why, const std::vector<Found>& found) {
    w.beginObject(false);
    w.key("ok");
    w.boolean(ok);
    if (!ok) {
        w.key("why");
        w.string(why.c_str());
    }
    w.key("plugins");
    w.beginArray(false);
    for (const Found& one : found) writeFound(w, one);
    w.endArray();
    w.endObject();
}

bool readCommandLine(int argc, const char* const* argv, CommandLine* out) {
    int fd = 1;
    int kindAt = 1;
    if (argc >= 3 && std::strcmp(argv[1], "--fd") == 0) {
        if (!readDescriptor(argv[2], &fd)) return false;
        kindAt = 3;
    }
    // For "--fd 5 au X" argc is 5 and kindAt 3, which leaves the two needed. *out is filled only
    // after this last check.
    if (argc - kindAt != 2) return false;
    out->fd = fd;
    out->kind = argv[kindAt];
    out->target = argv[kindAt + 1];
    return true;
}

int runCommandLine(int argc, const char* const* argv) {
    CommandLine line;
    if (!readCommandLine(argc, argv, &line)) {
        // Nothing can be done about a lost usage line.
        ssize_t ignored = write(2, kUsage, std::strlen(kUsage));
        (void)ignored;
        return 2;
    }
    return kivo_plugins_scan_one(line.kind, line.target, line.fd);
}

}  // namespace kivoplug

int kivo_plugins_scan_one(const char* kind, const char* target, int fd) {
    using namespace kivoplug;
    std::vector<Found> found;
    std::string why;
    bool ok = false;
    const KindRow* row = nullptr;
    if (kind && target) {
        for (const KindRow& candidate : kKinds) {
            if (std::strcmp(kind, candidate.kind) == 0) row = &candidate;
        }
    }
    if (row) {
        ok = row->list(target, &found, &why);
    } else {
        why = "Kivo doesn\u2019t know this kind of plugin.";
    }
    // A failing probe reports no plugins, whatever it appended before failing.
    if (!ok) found.clear();

    vx::JsonWriter w;
    w.init(vx::defaultAllocator());
    writeAnswer(w, ok, why, found);
    bool written = writeAll(fd, w.text.items, w.text.count);
    w.destroy();
    // A fully written answer whose "ok" is false also gives 1, so the status alone does not tell a
    // failed probe from a failed write.
    return ok && written ? 0 : 1;
}
