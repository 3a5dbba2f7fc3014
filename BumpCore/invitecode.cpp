#include "BumpCore/invitecode.h"

#include "BumpCore/text.h"

#include <QStringView>

namespace zelko::InviteCode {

namespace {

bool inAlphabet(const QString &character)
{
    return character.size() == 1 && QStringView(alphabet).contains(character.front());
}

bool isLetterOrNumber(const QString &character)
{
    // A character is judged by its first scalar, as a letter with combining marks is a letter.
    const char32_t first = character.toUcs4().value(0);
    return QChar::isLetterOrNumber(first);
}

} // namespace

std::optional<QString> normalize(const QString &input)
{
    QStringList kept;
    for (const auto &character : text::characters(text::upper(input))) {
        if (isLetterOrNumber(character))
            kept.append(character);
    }
    if (kept.size() != 8)
        return std::nullopt;
    for (const auto &character : kept) {
        if (!inAlphabet(character))
            return std::nullopt;
    }
    return kept.mid(0, 4).join(QString()) + QLatin1Char('-') + kept.mid(4).join(QString());
}

std::optional<QString> from(const QUrl &url)
{
    QStringList segments;
    for (const auto &segment : url.path(QUrl::FullyEncoded).split(QLatin1Char('/'), Qt::SkipEmptyParts))
        segments.append(QUrl::fromPercentEncoding(segment.toUtf8()));

    if (url.scheme() == u"zelko" && url.host() == u"invite" && !segments.isEmpty())
        return normalize(segments.constFirst());

    const auto i = segments.indexOf(QStringLiteral("i"));
    if (i < 0 || i + 1 >= segments.size())
        return std::nullopt;
    return normalize(segments[i + 1]);
}

std::optional<QString> fromPasteboardString(const std::optional<QString> &text)
{
    if (!text || text::characters(*text).size() > 12)
        return std::nullopt;
    return normalize(*text);
}

QUrl landingURL(const QString &token, const QUrl &site)
{
    QString path = site.path(QUrl::FullyDecoded);
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    path += QStringLiteral("i/") + token;
    QUrl url = site;
    url.setPath(path, QUrl::DecodedMode);
    return url;
}

} // namespace zelko::InviteCode
