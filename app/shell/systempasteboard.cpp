#include "app/shell/systempasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace zelko {

std::optional<QString> SystemPasteboard::text() const
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasText())
        return std::nullopt;
    return data->text();
}

void SystemPasteboard::setText(const QString &text)
{
    // setText replaces every format the clipboard held, so nothing older stays beside the link.
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

} // namespace zelko
