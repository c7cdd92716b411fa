/*
 * Connects the two buttons to a decode from the source area into the target area and an encode
 * from the target area back into the source area. Each result is applied through a queued call on
 * this object, so it lands once control is back in the event loop, in the order the calls were
 * posted. A failed decode leaves the target's text alone and puts a line-and-column reason in the
 * label, its tooltip and decodeFailed. A successful write clears the label and emits areaWritten.
 */
#include "unicode/unicode_view_controller.h"

#include "ui_unicode_view_controller.h"
#include "text/string_utils.h"

#include <QPushButton>

UnicodeViewController::UnicodeViewController(QWidget *parent)
    : QWidget(parent), ui(new Ui::UnicodeViewController)
{
    ui->setupUi(this);
    setSourceArea(ui->sourceArea);
    setTargetArea(ui->targetArea);
    connect(ui->fromUnicodeButton, &QPushButton::clicked, this, &UnicodeViewController::FromUnicode);
    connect(ui->toUnicodeButton, &QPushButton::clicked, this, &UnicodeViewController::toUnicode);
}

UnicodeViewController::~UnicodeViewController()
{
    delete ui;
}

QVTextArea *UnicodeViewController::sourceArea() const
{
    return m_sourceArea;
}

void UnicodeViewController::setSourceArea(QVTextArea *area)
{
    m_sourceArea = area;
}

QVTextArea *UnicodeViewController::targetArea() const
{
    return m_targetArea;
}

void UnicodeViewController::setTargetArea(QVTextArea *area)
{
    m_targetArea = area;
}

QString UnicodeViewController::message() const
{
    return ui->messageLabel->text();
}

QString UnicodeViewController::unreadableMessage(const QString &text)
{
    const QVStringUtils::UnreadableEscape unreadable = QVStringUtils::unreadableEscape(text);
    // A negative position gives the general message with no place in it.
    if (unreadable.at < 0)
        return tr("Cannot read the escapes.");
    // Line and column, counted from 1 in characters, as an editor shows them.
    const QStringView before = QStringView(text).left(unreadable.at);
    const qsizetype line = before.count(u'\n') + 1;
    const qsizetype column = QVStringUtils::characterCount(before.mid(before.lastIndexOf(u'\n') + 1)) + 1;
    // qMin keeps the index inside the text: a backslash that ends the text passes itself as the
    // following character.
    return tr("Cannot read the escapes: the backslash at line %1, column %2 %3.")
        .arg(line)
        .arg(column)
        .arg(QVStringUtils::escapeFaultText(unreadable.fault, text.at(qMin(unreadable.at + 1, text.size() - 1))));
}

void UnicodeViewController::FromUnicode()
{
    if (!m_sourceArea)
        return;
    const QString escaped = m_sourceArea->text();
    QString plain = QVStringUtils::convertToUnicodeWith(escaped);
    // Only a null result means failure; an empty decode still replaces the target's text.
    if (!plain.isNull()) {
        postWrite(m_targetArea, std::move(plain));
        return;
    }
    // The plain-text area keeps its text; only the reason is shown, in the order of the clicks.
    const QString reason = unreadableMessage(escaped);
    // Queued like postWrite, so a failure message and an earlier write still apply in the order
    // they were posted.
    QMetaObject::invokeMethod(
        this,
        [this, reason] {
            ui->messageLabel->setText(reason);
            ui->messageLabel->setToolTip(reason);
            emit decodeFailed(reason);
        },
        Qt::QueuedConnection);
}

void UnicodeViewController::toUnicode()
{
    if (!m_targetArea)
        return;
    // A null source area is caught inside the queued call, not here.
    postWrite(m_sourceArea, QVStringUtils::convertUnicodeFrom(m_targetArea->text()));
}

void UnicodeViewController::postWrite(const QPointer<QVTextArea> &area, QString text)
{
    QMetaObject::invokeMethod(
        this,
        [this, area, text = std::move(text)] {
            ui->messageLabel->clear();
            ui->messageLabel->setToolTip(QString());
            // The QPointer turns null if the area was destroyed before the call ran; the label is
            // still cleared.
            if (!area)
                return;
            area->setText(text);
            emit areaWritten(area);
        },
        Qt::QueuedConnection);
}
