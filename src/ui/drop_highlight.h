#pragma once

#include <QWidget>

#include <functional>

class QMimeData;

// The one drop handler of the tabs: a frame in the highlight colour laid over a drop target
// while a file it accepts is dragged over it, and the drop handed to the target. Follows
// its parent's size and lets every mouse event through.
class QVDropHighlight : public QWidget
{
    Q_OBJECT
public:
    // The path the target takes for the one local file of a drag, or a null text.
    using Accepts = std::function<QString(const QString &localFile)>;
    using Opens = std::function<void(const QString &path)>;
    QVDropHighlight(QWidget *target, Accepts accepts, Opens opens);

    // The one local file a drag carries; a null text for none, several, or a remote one.
    static QString localFile(const QMimeData *mime);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QString accepted(const QMimeData *mime) const;

    Accepts m_accepts;
    Opens m_opens;
};
