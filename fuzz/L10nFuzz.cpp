// Message texts come from translators' catalogues and the preferences' texts
// from the application's storage: neither may be trusted to be well-formed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/app/Preferences.h"
#include "core/l10n/L10n.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    vx::u32 row = data[0] % vx::l10nLocaleCount();
    vx::u32 capacity = data[1];
    std::string message(reinterpret_cast<const char*>(data + 2), size - 2);
    message = message.c_str();  // up to the first zero byte

    check(vx::l10nSetCurrent(row, nullptr));
    vx::L10nArg args[] = {
        vx::l10nArgText("t", message.c_str()),
        vx::l10nArgSigned("n", vx::i64(size) - 100),
        vx::l10nArgDecimal("d", double(size) / 7.0, data[1] % 8),
        vx::l10nArgGrouped("g", vx::i64(size) * 1234567),
    };
    vx::u32 needed = vx::l10nFormatTo(nullptr, 0, message.c_str(), args, 4);
    char out[256];
    check(vx::l10nFormatTo(out, capacity, message.c_str(), args, 4) == needed);
    if (capacity) {
        vx::u32 length = vx::u32(std::strlen(out));
        check(length < capacity);
        check(needed >= capacity || length == needed);
    }

    // The pseudo-locales rewrite the text; the result is a text like any other.
    const char* shown = vx::l10nText(message.c_str(), nullptr);
    check(shown != nullptr);
    check(vx::l10nCopy(out, capacity, shown, false) == std::strlen(shown));

    // A cut text holds only whole, well-formed characters afterwards.
    char text[48];
    std::memset(text, 0, sizeof text);
    std::memcpy(text, message.data(), message.size() < sizeof text ? message.size() : sizeof text);
    vx::cutAtBrokenUtf8(text, sizeof text);
    char again[48];
    std::memcpy(again, text, sizeof text);
    vx::cutAtBrokenUtf8(again, sizeof again);
    check(std::memcmp(text, again, sizeof text) == 0);

    check(vx::l10nSetCurrent(0, nullptr));
    return 0;
}
