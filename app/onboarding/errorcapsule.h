#pragma once

#include <QWidget>

namespace zelko {

/// An error text in bold 13, centred and wrapped onto as many lines as it needs, on a capsule
/// of 22 % black. It is as wide as its text (plus the insets) up to the width it is offered.
class ErrorCapsule : public QWidget {
    Q_OBJECT

public:
    explicit ErrorCapsule(const QString &text, QWidget *parent = nullptr);
    void setText(const QString &text);
    QString text() const { return m_text; }

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
};

} // namespace zelko
