#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

// An R8 or ProGuard mapping file (mapping.txt): each class's original name by the name it
// was renamed to, and its fields' and methods' original names. The file is the user's,
// but it may be large and hand-edited: a line that does not fit is skipped, never taken
// in part.
class QVObfuscationMap
{
public:
    // False, with the reason in error(), when the text maps no class at all.
    bool parse(const QByteArray &text);
    QString error() const { return m_error; }
    bool isEmpty() const { return m_classes.isEmpty(); }
    qsizetype classCount() const { return m_classes.size(); }

    // "com.example.Foo" for the renamed "a.b"; the name itself when the map has no entry.
    QString originalClass(const QString &renamed) const;
    // A field's or method's original name in the class of that renamed name; the name itself
    // when unknown. Methods are told apart by name only: overloads renamed alike give the
    // first.
    QString originalMember(const QString &renamedClass, const QString &renamedMember) const;

    // A larger file is no mapping of one app.
    static constexpr qsizetype kMaxSize = 512ll * 1024 * 1024;

private:
    struct Class
    {
        QString original;
        QHash<QString, QString> members; // renamed -> original
    };
    QHash<QString, Class> m_classes; // by renamed name
    QString m_error;
};
