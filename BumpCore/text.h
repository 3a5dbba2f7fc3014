#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace zelko::text {

/// The user-perceived characters (extended grapheme clusters) of `s`, in order.
QStringList characters(const QString &s);

/// The first character of `s` that shows on its own, as an initial: format characters (the
/// invisible ones such as zero-width spaces and joiners, and every bidirectional control) are
/// passed over, and so is a combining mark with no letter before it to combine with. Empty when
/// `s` has no such character.
QString initial(const QString &s);

/// The maximal runs of characters between U+0020 spaces; empty runs are dropped. Tabs,
/// line breaks and non-breaking spaces are ordinary characters.
QStringList words(const QString &s);

/// Full, locale-independent case mappings (one character may become several: ß → SS).
QString upper(const QString &s);
QString lower(const QString &s);

/// Whether two texts are canonically equivalent (the same text up to Unicode normalisation).
bool canonicallyEqual(const QString &a, const QString &b);
/// A hash consistent with `canonicallyEqual`.
size_t canonicalHash(const QString &s, size_t seed = 0);

/// A backend text read as an address. It parses when it is a non-empty, absolute URL (it has
/// a scheme) that Qt accepts in strict mode and holds no white space or control characters;
/// otherwise there is none. The one rule for every address that comes from outside.
std::optional<QUrl> parseURL(const QString &s);

} // namespace zelko::text
