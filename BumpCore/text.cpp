/*
 * Builds the text helpers on Qt's Unicode support. Grapheme boundaries from QTextBoundaryFinder
 * serve characters and initials, and QString supplies the case mappings. Comparison and hashing
 * both normalise to form D, so canonically equal texts hash alike. URLs parse strictly through
 * QUrl after a character scan.
 */
#include "BumpCore/text.h"

#include <QHashFunctions>
#include <QTextBoundaryFinder>

namespace zelko::text {

QStringList characters(const QString &s)
{
    QStringList out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    qsizetype start = 0;
    // Each boundary closes the cluster begun at the previous one. "e" followed by U+0301 therefore
    // yields a single element.
    while (finder.toNextBoundary() != -1) {
        const auto end = finder.position();
        out.append(s.mid(start, end - start));
        start = end;
    }
    return out;
}

QString initial(const QString &s)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        qsizetype at = start;
        start = end;
        // A format character may lead a character of its own (a prepended sign) or stand
        // alone between two (a bidirectional control always does): skip it either way.
        char32_t first = 0;
        // Decodes one code point at a time, pairing surrogates only inside this cluster, and stops
        // at the first one that is not a format character.
        while (at < end) {
            first = s[at].isHighSurrogate() && at + 1 < end && s[at + 1].isLowSurrogate()
                ? QChar::surrogateToUcs4(s[at], s[at + 1])
                : s[at].unicode();
            if (QChar::category(first) != QChar::Other_Format)
                break;
            at += QChar::requiresSurrogates(first) ? 2 : 1;
        }
        // A cluster made only of format characters is skipped whole.
        if (at == end)
            continue;
        switch (QChar::category(first)) {
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
            // A mark with nothing to sit on draws beside an empty place, not as a character.
            continue;
        default:
            // Returns the cluster from its first non-format code point onwards, so a letter keeps
            // its combining marks: "e" plus U+0301 comes back with both.
            return s.mid(at, end - at);
        }
    }
    return {};
}

QStringList words(const QString &s)
{
    return s.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

QString upper(const QString &s)
{
    return s.toUpper();
}

QString lower(const QString &s)
{
    return s.toLower();
}

bool canonicallyEqual(const QString &a, const QString &b)
{
    // The plain comparison settles identical texts without normalising. Otherwise "é" as one code
    // point equals "e" plus U+0301.
    return a == b || a.normalized(QString::NormalizationForm_D) == b.normalized(QString::NormalizationForm_D);
}

size_t canonicalHash(const QString &s, size_t seed)
{
    return qHash(s.normalized(QString::NormalizationForm_D), seed);
}

std::optional<QUrl> parseURL(const QString &s)
{
    if (s.isEmpty())
        return std::nullopt;
    for (const QChar c : s) {
        // White space or a control character anywhere rejects the text before Qt parses it.
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return std::nullopt;
    }
    QUrl url(s, QUrl::StrictMode);
    // A relative reference such as "/path" can be valid but has no scheme, so it is refused.
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    return url;
}

} // namespace zelko::text
