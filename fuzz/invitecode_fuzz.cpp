// Invitation codes come from typed text, the clipboard and opened links: any text must give
// either no code or a code in the written form.
#include "BumpCore/invitecode.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace zelko;

static void checkWrittenForm(const std::optional<QString> &code)
{
    if (!code)
        return;
    if (code->size() != 9 || code->at(4) != QLatin1Char('-'))
        std::abort();
    for (qsizetype i = 0; i < code->size(); ++i) {
        if (i != 4 && !QStringView(InviteCode::alphabet).contains(code->at(i)))
            std::abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    checkWrittenForm(InviteCode::normalize(text));
    checkWrittenForm(InviteCode::fromPasteboardString(text));
    checkWrittenForm(InviteCode::from(QUrl(text)));
    const auto landing = InviteCode::landingURL(text, QUrl(QStringLiteral("https://zelko.test/app")));
    (void)landing.toString();
    return 0;
}
