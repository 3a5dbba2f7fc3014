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

namespace {

/// The path segments of `url`, percent-decoded, without the empty entries of the root and the
/// separators.
QStringList pathSegments(const QUrl &url)
{
    QStringList segments;
    for (const auto &segment :
        url.path(QUrl::FullyEncoded).split(QLatin1Char('/'), Qt::SkipEmptyParts))
        segments.append(QUrl::fromPercentEncoding(segment.toUtf8()));
    return segments;
}

std::optional<QString> fromSegments(bool applicationLink, const QStringList &segments)
{
    if (applicationLink && !segments.isEmpty())
        return normalize(segments.constFirst());

    const auto i = segments.indexOf(QStringLiteral("i"));
    if (i < 0 || i + 1 >= segments.size())
        return std::nullopt;
    return normalize(segments[i + 1]);
}

struct SchemeAndHost {
    QStringView scheme;
    QString host;
};

/// The scheme and host of an absolute URL exactly as written in `text` (QUrl would lower-case
/// them). The host is what lies between "//" and the path, without user information or port.
SchemeAndHost schemeAndHostAsWritten(QStringView text)
{
    SchemeAndHost out;
    const auto colon = text.indexOf(QLatin1Char(':'));
    if (colon <= 0)
        return out;
    out.scheme = text.left(colon);
    QStringView rest = text.mid(colon + 1);
    if (!rest.startsWith(u"//"))
        return out;
    rest = rest.mid(2);
    qsizetype end = 0;
    while (end < rest.size() && rest[end] != u'/' && rest[end] != u'?' && rest[end] != u'#')
        ++end;
    QStringView authority = rest.left(end);
    if (const auto at = authority.lastIndexOf(QLatin1Char('@')); at >= 0)
        authority = authority.mid(at + 1);
    // A port follows the last colon, unless that colon sits inside an IPv6 literal.
    if (const auto port = authority.lastIndexOf(QLatin1Char(':'));
        port >= 0 && port > authority.lastIndexOf(QLatin1Char(']')))
        authority = authority.left(port);
    out.host = QUrl::fromPercentEncoding(authority.toUtf8());
    return out;
}

} // namespace

std::optional<QString> from(const QUrl &url)
{
    const bool applicationLink = url.scheme() == u"zelko" && url.host() == u"invite";
    return fromSegments(applicationLink, pathSegments(url));
}

std::optional<QString> fromLinkText(const QString &text)
{
    const auto url = text::parseURL(text);
    if (!url)
        return std::nullopt;
    const SchemeAndHost written = schemeAndHostAsWritten(text);
    const bool applicationLink = written.scheme == u"zelko" && written.host == u"invite";
    return fromSegments(applicationLink, pathSegments(*url));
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
