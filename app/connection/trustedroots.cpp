#include "app/connection/trustedroots.h"

namespace zelko {

QList<QSslCertificate> trustedRoots()
{
    static const QList<QSslCertificate> roots
        = QSslCertificate::fromData(QByteArray(trustedRootsPem), QSsl::Pem);
    return roots;
}

QSslConfiguration realtimeTlsConfiguration()
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // Setting the list also switches off loading roots from the system on demand.
    config.setCaCertificates(trustedRoots());
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return config;
}

} // namespace zelko
