/*
 * Formats the message as "<domain> error <status>: <detail>", for example "file error 13: denied",
 * and keeps each part for callers.
 */
#include "BumpCore/sessionstore.h"

namespace zelko {

SessionStoreError::SessionStoreError(QString domain, int status, QString detail, Cause cause)
    : std::runtime_error(
        QStringLiteral("%1 error %2: %3").arg(domain).arg(status).arg(detail).toStdString()),
      m_domain(std::move(domain)), m_status(status), m_detail(std::move(detail)),
      m_cause(cause)
{
}

} // namespace zelko
