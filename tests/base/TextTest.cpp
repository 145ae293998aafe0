#include <string>

#include "core/base/Text.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

std::string textOf(const Array<char>& a) { return std::string(a.items ? a.items : "", a.count); }

TEST(Text, AppendsAndTerminatesWithoutCounting) {
    test::LiveCheck live;
    Array<char> out;
    out.init(nullptr);
    EXPECT_STREQ(textCStr(out), "");
    EXPECT_EQ(out.count, 0u);
    textAdd(out, "bar ");
    textAdd(out, nullptr);
    textAdd(out, "");
    textAddf(out, "%d-%s", 13, "20");
    EXPECT_STREQ(textCStr(out), "bar 13-20");
    EXPECT_EQ(out.count, 9u);
    EXPECT_GT(out.capacity, out.count);
    textAddBytes(out, "xyz", 2);
    EXPECT_EQ(textOf(out), "bar 13-20xy");
    out.release();
    live.expectNoLeak();
}

TEST(Text, FormatsAroundTheLocalBuffer) {
    // 1023 bytes fit the first formatting; 1024 and more take the second.
    for (int length : {1, 1022, 1023, 1024, 1025, 5000}) {
        Array<char> out;
        out.init(nullptr);
        textAdd(out, "<");
        std::string fill(size_t(length), 'a');
        fill[size_t(length) - 1] = 'z';
        textAddf(out, "%s", fill.c_str());
        EXPECT_EQ(textOf(out), "<" + fill) << length;
        EXPECT_GT(out.capacity, out.count) << length;
        EXPECT_EQ(textCStr(out)[out.count], '\0');
        out.release();
    }
}

TEST(Text, FormattingErrorAppendsNothing) {
    Array<char> out;
    out.init(nullptr);
    textAdd(out, "kept");
    // A lone surrogate has no multibyte form, so the conversion fails.
    const wchar_t bad[] = {wchar_t(0xD800), 0};
    textAddf(out, "%ls", bad);
    EXPECT_EQ(textOf(out), "kept");
    out.release();
}

}  // namespace
}  // namespace vx
