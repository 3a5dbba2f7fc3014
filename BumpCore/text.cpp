#include "BumpCore/text.h"

#include <QHashFunctions>
#include <QTextBoundaryFinder>

namespace zelko::text {

QStringList characters(const QString &s)
{
    QStringList out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const auto end = finder.position();
        out.append(s.mid(start, end - start));
        start = end;
    }
    return out;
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
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return std::nullopt;
    }
    QUrl url(s, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    return url;
}

} // namespace zelko::text
