#pragma once

#include <QImage>
#include <QWidget>

#include <functional>

class QMimeData;

namespace zelko {

/// The photo step's circle, 128 across: the photo filling it (cut to the circle, its aspect
/// kept), or on a disc of 18 % white the user's initial in heavy 56. A click reports
/// `clicked`; images and files dragged onto it are offered to the drop handler, without any
/// highlight while they hover.
class PhotoCircle : public QWidget {
    Q_OBJECT

public:
    /// Answers whether a drop was taken; called with the dropped data.
    using DropHandler = std::function<bool(const QMimeData &)>;

    explicit PhotoCircle(QWidget *parent = nullptr);

    void setPhoto(const QImage &photo);
    /// The letter shown without a photo: the first character of `username` upper-cased, or
    /// "?" when it is empty.
    void setUsername(const QString &username);
    QString letter() const { return m_letter; }
    bool hasPhoto() const { return !m_photo.isNull(); }
    void setDropHandler(DropHandler handler) { m_onDrop = std::move(handler); }

    /// The letter that stands for `username`.
    static QString letterFor(const QString &username);

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    QImage m_photo;
    QString m_letter = QStringLiteral("?");
    DropHandler m_onDrop;
    bool m_pressed = false;
};

} // namespace zelko
