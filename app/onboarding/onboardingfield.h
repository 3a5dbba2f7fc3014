#pragma once

#include <QLineEdit>
#include <QTimer>

namespace zelko {

/// The single-line text field of onboarding: no border or background, centred white text in
/// the given font, a placeholder in white at 45 %, dots instead of characters when secure.
/// Enter reports `submitted`; the field takes keyboard focus by click and by Tab.
class OnboardingField : public QLineEdit {
    Q_OBJECT

public:
    OnboardingField(
        bool secure, const QString &placeholder, const QFont &font, QWidget *parent = nullptr);

    /// Shows `text` unless the field already does, keeping the cursor where the user was
    /// typing (a cleaned text is usually shorter just before the cursor).
    void showText(const QString &text);

    /// Whether the white caret is drawn now (it blinks while the field has the focus).
    bool caretShown() const { return hasFocus() && m_caretOn && !hasSelectedText(); }

Q_SIGNALS:
    /// Enter was pressed in the field.
    void submitted();

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void restartBlink();

    QTimer m_blink;
    bool m_caretOn = true;
};

} // namespace zelko
