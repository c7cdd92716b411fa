#include "diagnosis/diagnosis_base.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>

namespace {

constexpr auto kOptions = QRegularExpression::MultilineOption | QRegularExpression::UseUnicodePropertiesOption;
// The subject is valid UTF-16 by construction; checking it again on every call would
// cost a pass over the whole text per candidate line.
constexpr auto kMatchOptions = QRegularExpression::DontCheckSubjectStringMatchOption;

QStringList stringList(const QJsonValue &value)
{
    QStringList list;
    if (value.isString())
        list << value.toString();
    const QJsonArray array = value.toArray();
    for (const QJsonValue &v : array) {
        if (v.isString())
            list << v.toString();
    }
    return list;
}

} // namespace

std::shared_ptr<const QVDiagnosisBase> QVDiagnosisBase::fromJson(const QByteArray &json, QString *error)
{
    QString ignored;
    QString &why = error ? *error : ignored;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        why = QStringLiteral("not valid JSON at offset %1: %2").arg(parseError.offset).arg(parseError.errorString());
        return nullptr;
    }
    const QJsonValue list = doc.object().value(QStringLiteral("diagnoses"));
    if (!list.isArray()) {
        why = QStringLiteral("no \"diagnoses\" list");
        return nullptr;
    }
    std::shared_ptr<QVDiagnosisBase> base(new QVDiagnosisBase);
    QHash<QString, bool> seen;
    const QJsonArray records = list.toArray();
    for (const QJsonValue &value : records) {
        const QJsonObject record = value.toObject();
        QVDiagnosis d;
        d.id = record.value(QStringLiteral("id")).toString();
        d.tools = stringList(record.value(QStringLiteral("tools")));
        d.regexes = stringList(record.value(QStringLiteral("regexes")));
        d.cause = record.value(QStringLiteral("cause")).toString();
        d.remedy = record.value(QStringLiteral("remedy")).toString();
        d.source = record.value(QStringLiteral("source")).toString();
        d.warning = record.value(QStringLiteral("warning")).toBool(false);
        if (d.id.isEmpty() || d.regexes.isEmpty() || d.cause.isEmpty() || d.remedy.isEmpty()) {
            why = QStringLiteral("entry %1 lacks an id, a regex, a cause or a remedy")
                      .arg(d.id.isEmpty() ? QString::number(base->m_entries.size() + 1) : d.id);
            return nullptr;
        }
        if (seen.contains(d.id)) {
            why = QStringLiteral("entry %1 appears twice").arg(d.id);
            return nullptr;
        }
        seen.insert(d.id, true);
        if (d.tools.isEmpty())
            d.tools << QStringLiteral("*");
        base->m_entries << d;
    }
    if (!base->compile(&why))
        return nullptr;
    return base;
}

std::shared_ptr<const QVDiagnosisBase> QVDiagnosisBase::fromFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return nullptr;
    }
    QString why;
    auto base = fromJson(file.readAll(), &why);
    if (!base && error)
        *error = QStringLiteral("%1: %2").arg(path, why);
    return base;
}

std::shared_ptr<const QVDiagnosisBase> QVDiagnosisBase::shared(const QString &path, QString *error)
{
    struct Cached
    {
        std::shared_ptr<const QVDiagnosisBase> base;
        QString error;
    };
    static QMutex mutex;
    static QHash<QString, Cached> cache;
    QMutexLocker lock(&mutex);
    auto it = cache.find(path);
    if (it == cache.end()) {
        Cached c;
        c.base = fromFile(path, &c.error);
        it = cache.insert(path, c);
    }
    if (error)
        *error = it->error;
    return it->base;
}

bool QVDiagnosisBase::compile(QString *error)
{
    QStringList alternatives;
    m_groupEntry << -1; // group 0: the whole match
    for (int e = 0; e < m_entries.size(); ++e) {
        for (const QString &pattern : std::as_const(m_entries.at(e).regexes)) {
            const QRegularExpression re(pattern, kOptions);
            if (!re.isValid()) {
                *error = QStringLiteral("entry %1: invalid regex %2: %3")
                             .arg(m_entries.at(e).id, pattern, re.errorString());
                return false;
            }
            // The expression's own groups follow the one that wraps it.
            m_groups << int(m_groupEntry.size());
            m_groupEntry << e;
            for (int g = 0; g < re.captureCount(); ++g)
                m_groupEntry << -1;
            alternatives << QLatin1Char('(') + pattern + QLatin1Char(')');
        }
        for (const QString &tool : std::as_const(m_entries.at(e).tools)) {
            if (tool != u"*" && !m_knownTools.contains(tool))
                m_knownTools << tool;
        }
    }
    m_any = QRegularExpression(alternatives.join(QLatin1Char('|')), kOptions);
    if (!m_any.isValid() || m_any.captureCount() + 1 != m_groupEntry.size()) {
        *error = QStringLiteral("the expressions do not combine: %1").arg(m_any.errorString());
        return false;
    }
    m_any.optimize();
    return true;
}

bool QVDiagnosisBase::appliesTo(int entry, const QString &tool) const
{
    if (entry < 0 || entry >= m_entries.size())
        return false;
    if (tool.isNull() || !m_knownTools.contains(tool))
        return true;
    const QStringList &tools = m_entries.at(entry).tools;
    return tools.contains(QStringLiteral("*")) || tools.contains(tool);
}

void QVDiagnosisBase::scan(QStringView text, const HitFunction &onHit) const
{
    if (m_groups.isEmpty())
        return;
    qsizetype pos = 0;
    qsizetype lineStart = -1;
    qsizetype lineEnd = -1;
    QList<int> onLine; // entries already reported for the current line
    while (pos < text.size()) {
        const QRegularExpressionMatch m = m_any.match(text, pos, QRegularExpression::NormalMatch, kMatchOptions);
        if (!m.hasMatch())
            return;
        const qsizetype at = m.capturedStart();
        if (at >= lineEnd + 1 || lineStart < 0) {
            lineStart = at == 0 ? 0 : text.lastIndexOf(u'\n', at - 1) + 1;
            lineEnd = text.indexOf(u'\n', at);
            if (lineEnd < 0)
                lineEnd = text.size();
            onLine.clear();
        }
        const int entry = entryOf(m);
        if (entry >= 0 && !onLine.contains(entry)) {
            onLine << entry;
            const qsizetype end = lineEnd > lineStart && text.at(lineEnd - 1) == u'\r' ? lineEnd - 1 : lineEnd;
            onHit(entry, lineStart, end);
        }
        // On along the same line, for other entries further on; an empty match still moves.
        pos = std::max(m.capturedEnd(), at + 1);
    }
}

int QVDiagnosisBase::entryOf(const QRegularExpressionMatch &m) const
{
    for (int g : m_groups) {
        if (m.capturedStart(g) >= 0)
            return m_groupEntry.at(g);
    }
    return -1;
}
