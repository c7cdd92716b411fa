/*
 * Holds one permission catalogue record as four strings (key, title, memo and level), each with a
 * getter and a setter; the default constructor leaves all four null, and the four-argument one
 * fills them in that order.
 */
#pragma once

#include <QString>

// One record of the permission catalogue; a member missing from the file stays null.
class QVApkPermission
{
public:
    QVApkPermission() = default;
    QVApkPermission(const QString &key, const QString &title, const QString &memo,
                    const QString &level)
        : m_key(key), m_title(title), m_memo(memo), m_level(level)
    {
    }

    QString key() const { return m_key; }
    void setKey(const QString &v) { m_key = v; }
    QString title() const { return m_title; }
    void setTitle(const QString &v) { m_title = v; }
    QString memo() const { return m_memo; }
    void setMemo(const QString &v) { m_memo = v; }
    QString level() const { return m_level; }
    void setLevel(const QString &v) { m_level = v; }

private:
    QString m_key;
    QString m_title;
    QString m_memo;
    QString m_level;
};
