#include "devserver/httpanswer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace zelko::devserver {

HttpAnswer HttpAnswer::error(int status, const char *code, const QString &message)
{
    const QJsonObject body { { QStringLiteral("code"), QLatin1String(code) },
        { QStringLiteral("message"), message } };
    return json(QJsonDocument(body).toJson(QJsonDocument::Compact), status);
}

HttpAnswer HttpAnswer::json(const QByteArray &body, int status)
{
    HttpAnswer answer;
    answer.status = status;
    answer.body = body;
    return answer;
}

} // namespace zelko::devserver
