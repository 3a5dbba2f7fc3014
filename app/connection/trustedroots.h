#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace zelko {

/// The public root authorities built into the application, in PEM (see
/// scripts/generate-trusted-roots for the list and its source).
extern const char *const trustedRootsPem;

/// The built-in roots as certificates.
QList<QSslCertificate> trustedRoots();

/// TLS settings for the real-time connection: only the built-in roots are trusted; the
/// system's store is never consulted.
QSslConfiguration realtimeTlsConfiguration();

} // namespace zelko
