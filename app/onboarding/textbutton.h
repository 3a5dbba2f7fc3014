#pragma once

#include <QAbstractButton>

namespace zelko {

/// A button that is only its words: bold 13 in white at 90 %, dimmer while pressed. It never
/// takes keyboard focus and has no disabled state.
class TextButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit TextButton(const QString &title, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace zelko
