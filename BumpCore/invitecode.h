#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace zelko {

/// Invitation codes: 8 symbols of `alphabet`, written as two groups of four joined by "-"
/// (e.g. "ABCD-EFGH"). People type, paste and open links with them, so every way in is
/// loose and gives back the one written form.
namespace InviteCode {

/// The 32 symbols: capital letters without I and O, then the digits 2 to 9.
inline constexpr char16_t alphabet[] = u"ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

/// The written form of the code in typed or pasted text, or none.
std::optional<QString> normalize(const QString &text);
/// The written form of the code that a link carries (zelko://invite/CODE or …/i/CODE), or none.
///
/// The application's own form needs the scheme `zelko` and the host `invite`, compared
/// case-sensitively. A `QUrl` has already lower-cased both when it was parsed, so this overload
/// also takes ZELKO://INVITE/CODE as the application's form: where a link arrives as text, use
/// `fromLinkText`, which decides on the text as written.
std::optional<QString> from(const QUrl &url);
/// The written form of the code that a link given as text carries, or none: the text must parse
/// as a URL (`text::parseURL`); its scheme and host are compared as written, so
/// "ZELKO://invite/CODE" and "zelko://INVITE/CODE" are not the application's form and fall
/// through to the web form (…/i/CODE). Otherwise the same as `from(const QUrl &)`.
std::optional<QString> fromLinkText(const QString &text);
/// The clipboard variant: none for no text or text of more than 12 characters.
std::optional<QString> fromPasteboardString(const std::optional<QString> &text);
/// The web link to share for an invitation: the site with "i/" and the token appended to its path.
QUrl landingURL(const QString &token, const QUrl &site);

} // namespace InviteCode
} // namespace zelko
