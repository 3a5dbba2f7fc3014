#include "app/onboarding/onboardingdesktop.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QImageReader>
#include <QMimeData>
#include <QMimeDatabase>

namespace zelko {

namespace {

void putOnSystemClipboard(const QString &text)
{
    // A fresh mime object holding only plain text replaces every format the clipboard held.
    auto *data = new QMimeData;
    data->setText(text);
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

/// "images (*.png *.jpg …)": every file pattern of the image types this build can read.
QString imageNameFilter()
{
    QMimeDatabase mimes;
    QStringList patterns;
    for (const QByteArray &name : QImageReader::supportedMimeTypes()) {
        for (const QString &pattern :
            mimes.mimeTypeForName(QString::fromLatin1(name)).globPatterns()) {
            if (!patterns.contains(pattern))
                patterns.append(pattern);
        }
    }
    return QStringLiteral("images (%1)").arg(patterns.join(QLatin1Char(' ')));
}

std::optional<QString> chooseImageWithDialog()
{
    QFileDialog dialog;
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilter(imageNameFilter());
    dialog.setWindowModality(Qt::ApplicationModal);
    // The application runs without a window of its own in the task bar, so the dialog would
    // otherwise open behind whatever the user was looking at.
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty())
        return std::nullopt;
    return files.constFirst();
}

} // namespace

OnboardingDesktop OnboardingDesktop::system()
{
    return { putOnSystemClipboard, chooseImageWithDialog };
}

} // namespace zelko
