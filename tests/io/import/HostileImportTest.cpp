// Small hostile score files that once cost memory or time out of all
// proportion to their size. Each import runs in a child process whose memory
// may grow by at most 64 MiB (a data-segment limit set with setrlimit): the
// child must answer its result code, not be stopped by the limit.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/io/Archive.h"
#include "core/io/import/GuitarPro.h"
#include "core/io/import/MusicXml.h"
#include "core/model/Document.h"

namespace vx {
namespace {

constexpr u64 kChildGrowth = u64(64) << 20;

// The data segment the process holds now, in bytes; 0 when it cannot be read.
u64 dataSegment() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return 0;
    char line[256];
    u64 kib = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmData: %llu kB", reinterpret_cast<unsigned long long*>(&kib)) == 1) break;
    std::fclose(status);
    return kib * 1024;
}

struct ChildEnd {
    bool exited;  // false when a signal stopped it
    int code;
};

// Runs `import` in a child whose data segment may grow by kChildGrowth and
// whose CPU time is capped (so a regression fails instead of hanging).
template <typename Import>
ChildEnd inLimitedChild(Import import) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        u64 now = dataSegment();
        rlimit data{now + kChildGrowth, now + kChildGrowth};
        rlimit cpu{20, 20};
        if (now == 0 || setrlimit(RLIMIT_DATA, &data) != 0 || setrlimit(RLIMIT_CPU, &cpu) != 0) _exit(100);
        _exit(import());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return {false, -1};
    if (WIFEXITED(status)) return {true, WEXITSTATUS(status)};
    return {false, WIFSIGNALED(status) ? WTERMSIG(status) : -1};
}

int guitarPro(const std::string& bytes) {
    Document doc;
    doc.init(nullptr);
    int result = importGuitarPro(bytes.data(), bytes.size(), doc, nullptr);
    doc.destroy();
    return result;
}

int musicXml(const std::string& bytes) {
    Document doc;
    doc.init(nullptr);
    int result = importMusicXml(bytes.data(), bytes.size(), doc, nullptr);
    doc.destroy();
    return result;
}

struct Entry {
    const char* name;
    const std::string* contents;
};

std::string zipOf(std::initializer_list<Entry> entries) {
    ArchiveInput inputs[4];
    u32 n = 0;
    for (const Entry& e : entries) inputs[n++] = ArchiveInput{e.name, e.contents->data(), e.contents->size()};
    void* bytes = nullptr;
    u64 size = 0;
    EXPECT_TRUE(archiveWrite(inputs, n, nullptr, &bytes, &size, 0));
    std::string out(static_cast<const char*>(bytes), size);
    archiveFree(nullptr, bytes);
    return out;
}

std::string repeated(const std::string& piece, u64 times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (u64 i = 0; i < times; ++i) out += piece;
    return out;
}

// A GPIF document of one guitar track and one bar whose only voice names
// beat 0 `times` times.
std::string gpifNamingOneBeat(u64 times) {
    return "<GPIF><MasterTrack><Tracks>0</Tracks></MasterTrack><Tracks><Track id='0'><Name>Gtr</Name>"
           "<Properties><Property name='Tuning'><Pitches>40 45 50 55 59 64</Pitches></Property></Properties>"
           "</Track></Tracks><MasterBars><MasterBar><Time>4/4</Time><Bars>0</Bars></MasterBar></MasterBars>"
           "<Bars><Bar id='0'><Voices>0 -1 -1 -1</Voices></Bar></Bars><Voices><Voice id='0'><Beats>" +
           repeated("0 ", times) +
           "</Beats></Voice></Voices><Beats><Beat id='0'><Rhythm ref='0'/><Notes>0</Notes></Beat></Beats>"
           "<Notes><Note id='0'><Properties><Property name='String'><String>5</String></Property>"
           "<Property name='Fret'><Fret>3</Fret></Property></Properties></Note></Notes>"
           "<Rhythms><Rhythm id='0'><NoteValue>16th</NoteValue></Rhythm></Rhythms></GPIF>";
}

const char kContainer[] =
    "<?xml version='1.0'?><container><rootfiles><rootfile full-path='score.xml' "
    "media-type='application/vnd.recordare.musicxml+xml'/></rootfiles></container>";

const char kScore[] =
    "<score-partwise><part-list><score-part id='P1'><part-name>Gtr</part-name></score-part></part-list>"
    "<part id='P1'><measure number='1'><attributes><divisions>1</divisions></attributes>"
    "<note><pitch><step>E</step><octave>4</octave></pitch><duration>4</duration></note></measure></part>"
    "</score-partwise>";

TEST(HostileImports, TheChildsLimitStopsWhatGoesPastIt) {
    ChildEnd end = inLimitedChild([] {
        u64 n = kChildGrowth * 2;
        void* volatile block = std::malloc(n);
        if (block) std::memset(block, 1, n);
        std::free(block);
        return 0;
    });
    EXPECT_FALSE(end.exited && end.code == 0) << "a child holding twice its limit ran to the end";
}

TEST(HostileImports, AnswerWithinBoundedMemory) {
    // 64 MiB of one byte: a bomb of about 64 KiB.
    const std::string bomb = "<GPIF>" + std::string(u64(64) << 20, ' ') + "</GPIF>";
    // Sixteen million empty elements inflate past any budget of a small file;
    // four million stay inside it and make a tree fifty times the text.
    const std::string sixteenMillion = "<GPIF>" + repeated("<a/>", 16u << 20) + "</GPIF>";
    const std::string fourMillion = "<GPIF>" + repeated("<a/>", 4000000) + "</GPIF>";
    const std::string fourMillionScore = "<score-partwise>" + repeated("<a/>", 4000000) + "</score-partwise>";
    const std::string manifestOfElements = "<container>" + repeated("<a/>", 4000000) + "</container>";
    const std::string reusedBeat = gpifNamingOneBeat(8000000);
    const std::string container = kContainer;
    const std::string score = kScore;

    struct Case {
        const char* what;
        std::string bytes;
        bool musicXml;
        int expected;
    } cases[] = {
        {"a .gp whose score inflates without limit", zipOf({{"Content/score.gpif", &bomb}}), false,
         kGuitarProDamaged},
        {"a .gp of sixteen million empty elements", zipOf({{"Content/score.gpif", &sixteenMillion}}), false,
         kGuitarProDamaged},
        {"a .gp of four million empty elements", zipOf({{"Content/score.gpif", &fourMillion}}), false,
         kGuitarProDamaged},
        {"a .gp whose voice names one beat eight million times", zipOf({{"Content/score.gpif", &reusedBeat}}), false,
         kGuitarProDamaged},
        // A bomb that cannot be inflated is a score that cannot be extracted.
        {"an .mxl whose score inflates without limit",
         zipOf({{"META-INF/container.xml", &container}, {"score.xml", &bomb}}), true, kMusicXmlUnreadable},
        {"an .mxl of four million empty elements",
         zipOf({{"META-INF/container.xml", &container}, {"score.xml", &fourMillionScore}}), true,
         kMusicXmlDamaged},
        {"an .mxl whose manifest is four million empty elements",
         zipOf({{"META-INF/container.xml", &manifestOfElements}, {"score.xml", &score}}), true, kMusicXmlDamaged},
    };
    for (const Case& c : cases) {
        EXPECT_LT(c.bytes.size(), 100000u) << c.what << ": the fixture is meant to be small";
        const std::string& bytes = c.bytes;
        ChildEnd end = c.musicXml ? inLimitedChild([&] { return musicXml(bytes); })
                                  : inLimitedChild([&] { return guitarPro(bytes); });
        EXPECT_TRUE(end.exited) << c.what << ": stopped by signal " << end.code;
        EXPECT_EQ(end.code, c.expected) << c.what;
    }
    // The same manifest, well formed and small, imports: the limit is what
    // refused it, not the shape of the archive.
    EXPECT_EQ(musicXml(zipOf({{"META-INF/container.xml", &container}, {"score.xml", &score}})), kMusicXmlDone);
}

}  // namespace
}  // namespace vx
