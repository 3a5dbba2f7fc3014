#include "app/shell/refusalwindow.h"

#include <QLabel>
#include <QMessageBox>

namespace zelko {

std::unique_ptr<QMessageBox> makeRefusalWindow(const QString &reason)
{
    auto box = std::make_unique<QMessageBox>(QMessageBox::Critical, QStringLiteral("zelko"),
        QStringLiteral("zelko cannot start"), QMessageBox::Close);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(reason);
    // The box's text format does not reach the label of its informative text, which would
    // otherwise guess from the text whether it is markup.
    if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
    // Wide enough for a path to stay on one line or two rather than a word a line.
    box->setStyleSheet(QStringLiteral("QLabel#qt_msgbox_informativelabel { min-width: 28em; }"));
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return box;
}

} // namespace zelko
