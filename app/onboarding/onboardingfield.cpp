#include "app/onboarding/onboardingfield.h"

#include "app/onboarding/onboardingstyle.h"

#include <QGuiApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleHints>
#include <QStyleOptionFrame>

namespace zelko {

namespace {
/// The field's departures from the desktop style. Qt draws the caret by inverting what lies
/// beneath, which makes it cyan on the red background: the field draws a white one itself.
/// Secure text shows the small bullet "•" rather than the style's large disc.
class FieldStyle : public QProxyStyle {
public:
    int pixelMetric(
        PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        if (metric == PM_TextCursorWidth)
            return 0;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
        QStyleHintReturn *returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return 0x2022;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};
} // namespace

OnboardingField::OnboardingField(
    bool secure, const QString &placeholder, const QFont &font, QWidget *parent)
    : QLineEdit(parent)
{
    setFrame(false);
    setFont(font);
    setAlignment(Qt::AlignCenter);
    setPlaceholderText(placeholder);
    setEchoMode(secure ? QLineEdit::Password : QLineEdit::Normal);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QPalette colours = palette();
    for (const auto group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
        colours.setColor(group, QPalette::Base, Qt::transparent);
        colours.setColor(group, QPalette::Text, Qt::white);
        colours.setColor(group, QPalette::PlaceholderText, OnboardingStyle::placeholder());
        colours.setColor(group, QPalette::Highlight, OnboardingStyle::withOpacity(Qt::white, 0.3));
        colours.setColor(group, QPalette::HighlightedText, Qt::white);
    }
    setPalette(colours);
    // Typed text is never corrected or completed: codes, names and passwords are exact.
    setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
    connect(this, &QLineEdit::returnPressed, this, &OnboardingField::submitted);

    auto *style = new FieldStyle;
    style->setParent(this);
    setStyle(style);
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    m_blink.setInterval(flash > 0 ? flash / 2 : 0);
    connect(&m_blink, &QTimer::timeout, this, [this] {
        m_caretOn = !m_caretOn;
        update();
    });
    connect(this, &QLineEdit::cursorPositionChanged, this, &OnboardingField::restartBlink);
    connect(this, &QLineEdit::textChanged, this, &OnboardingField::restartBlink);
}

void OnboardingField::restartBlink()
{
    // The caret stays lit while the user types or moves it, and blinks again after.
    m_caretOn = true;
    if (hasFocus() && m_blink.interval() > 0)
        m_blink.start();
    update();
}

void OnboardingField::paintEvent(QPaintEvent *event)
{
    QLineEdit::paintEvent(event);
    QPainter painter(this);
    if (text().isEmpty() && hasFocus() && (alignment() & Qt::AlignHCenter)
        && !placeholderText().isEmpty()) {
        // Qt hides a centred field's placeholder while it has the focus; ours stays until the
        // first character, so the step still says what to type when its field is focused.
        QStyleOptionFrame option;
        initStyleOption(&option);
        const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.setFont(font());
        painter.drawText(contents, Qt::AlignCenter,
            fontMetrics().elidedText(placeholderText(), Qt::ElideRight, contents.width()));
    }
    if (!caretShown())
        return;
    const QRect around = cursorRect();
    const qreal x = around.center().x() + 0.5;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(QRectF(x - 1, around.top(), 2, around.height()), Qt::white);
}

void OnboardingField::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    restartBlink();
}

void OnboardingField::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    m_blink.stop();
    update();
}

void OnboardingField::showText(const QString &text)
{
    if (text == this->text())
        return;
    const int fromEnd = int(this->text().size()) - cursorPosition();
    setText(text);
    setCursorPosition(std::max(0, int(text.size()) - fromEnd));
}

} // namespace zelko
