/*
 * Loads a JSON list of diagnoses, compiles their regexes, and finds which diagnoses match which
 * lines of a tool's output. compile keys each pattern's longest fixed text of two or more
 * characters by a hash of its first two characters, in a bit set and a hash of pattern indexes.
 * scan hashes each character pair of a line, confirms candidates by their literal, adds the
 * patterns that have no literal, and lets testLine run the regexes. shared keeps one loaded base
 * per path for all threads.
 */
#include "diagnosis/diagnosis_base.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>

namespace {

// Multiline lets ^ and $ match at line ends; Unicode properties make \w, \d and the like cover
// non-ASCII characters.
constexpr auto kOptions = QRegularExpression::MultilineOption | QRegularExpression::UseUnicodePropertiesOption;
// The subject is valid UTF-16 by construction; checking it again on every call would
// cost a pass over the whole text per candidate line.
constexpr auto kMatchOptions = QRegularExpression::DontCheckSubjectStringMatchOption;

// Accepts one string or an array of them; other values, and array items that are not strings, add
// nothing.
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
    // The error pointer may be null; messages then go to a local that is dropped.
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
        // Missing fields read as null strings, false or 0. One bad entry rejects the whole base
        // rather than being skipped.
        QVDiagnosis d;
        d.id = record.value(QStringLiteral("id")).toString();
        d.tools = stringList(record.value(QStringLiteral("tools")));
        d.regexes = stringList(record.value(QStringLiteral("regexes")));
        d.cause = record.value(QStringLiteral("cause")).toString();
        d.remedy = record.value(QStringLiteral("remedy")).toString();
        d.source = record.value(QStringLiteral("source")).toString();
        d.warning = record.value(QStringLiteral("warning")).toBool(false);
        d.aapt = record.value(QStringLiteral("aapt")).toInt(0);
        d.locate = record.value(QStringLiteral("locate")).toString();
        if (!d.locate.isEmpty() && d.locate != u"xml") {
            why = QStringLiteral("entry %1: locate must be xml").arg(d.id);
            return nullptr;
        }
        // 0, the value when the field is absent, is accepted along with 1 and 2.
        if (d.aapt != 0 && d.aapt != 1 && d.aapt != 2) {
            why = QStringLiteral("entry %1: aapt must be 1 or 2").arg(d.id);
            return nullptr;
        }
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
        // An entry that names no tools applies to every tool.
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
    // Failures are cached too, so a broken file is read once per path and each caller gets the
    // same error text; entries are never removed.
    struct Cached
    {
        std::shared_ptr<const QVDiagnosisBase> base;
        QString error;
    };
    // The mutex covers both the lookup and the first load, so two threads asking for one path load
    // it only once.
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

namespace {

// The shift and xor keep 16 bits, so different pairs can share a hash; scan therefore checks each
// candidate's literal itself. For "ab": (97 << 5) ^ 98 = 3138.
quint16 pairHash(char16_t a, char16_t b)
{
    return quint16((a << 5) ^ b);
}

// The index of the "]" that closes the class opened at open ("[]…]" and "[^]…]" hold a "]").
qsizetype classEnd(const QString &pattern, qsizetype open)
{
    qsizetype i = open + 1;
    if (i < pattern.size() && pattern.at(i) == u'^')
        ++i;
    if (i < pattern.size() && pattern.at(i) == u']')
        ++i;
    for (; i < pattern.size(); ++i) {
        if (pattern.at(i) == u'\\')
            ++i;
        else if (pattern.at(i) == u']')
            return i;
    }
    // An unclosed class runs to the end of the pattern.
    return pattern.size();
}

} // namespace

QString QVDiagnosisBase::requiredLiteral(const QString &pattern)
{
    // Top-level runs of plain characters; groups, classes and escapes that stand for more
    // than one character end a run, and a quantifier takes its character off it.
    // Options set inside the pattern ((?i) …) may let it match other text than it reads.
    static const QRegularExpression setsOptions(QStringLiteral("\\(\\?[-imnsxU^]"));
    if (pattern.contains(setsOptions))
        return QString();
    QString best;
    QString run;
    const auto endRun = [&] {
        if (run.size() > best.size())
            best = run;
        run.clear();
    };
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == u'\\') {
            if (i + 1 >= pattern.size())
                return QString();
            const QChar e = pattern.at(++i);
            // \x41, \101, \cA, \p{L}, \Q…\E: their arguments look like plain text but
            // are not what the line holds; read no literal out of such a pattern.
            if (e.isDigit() || QStringView(u"xocpPNgkQEu").contains(e))
                return QString();
            // An escaped punctuation mark such as \. stands for itself and extends the run.
            if (e.isLetter())
                endRun(); // \d, \S, \b …: not one fixed character
            else
                run += e;
        } else if (c == u'|') {
            return QString(); // an alternative at the top: no text is common to all
        } else if (c == u'[') {
            endRun();
            i = classEnd(pattern, i);
        } else if (c == u'(') {
            endRun();
            // To the matching parenthesis, minding escapes and classes inside.
            int depth = 0;
            // depth starts at 0 and counts this opening parenthesis too, so the loop stops on its
            // partner; i is left on the ")" and the outer ++i steps past it.
            for (; i < pattern.size(); ++i) {
                const QChar g = pattern.at(i);
                if (g == u'\\')
                    ++i;
                else if (g == u'[')
                    i = classEnd(pattern, i);
                else if (g == u'(')
                    depth += 1;
                else if (g == u')' && --depth == 0)
                    break;
            }
        } else if (c == u'?' || c == u'*' || c == u'{') {
            // The quantifier makes the last character optional: "colou?r" gives the runs "colo"
            // and "r", and "colo" is kept.
            if (!run.isEmpty())
                run.chop(1);
            endRun();
            if (c == u'{') {
                while (i < pattern.size() && pattern.at(i) != u'}')
                    ++i;
            }
        } else if (c == u'+' || c == u'.' || c == u'^' || c == u'$') {
            // A "+" still requires its character once, so the run keeps it but cannot grow past
            // it; ".", "^" and "$" stand for no fixed character.
            endRun();
        } else {
            run += c;
        }
    }
    endRun();
    // For "error: (\d+) files" the runs are "error: " and " files", and the first, being longer,
    // is returned.
    return best;
}

bool QVDiagnosisBase::compile(QString *error)
{
    // One bit for each of the 65536 possible pair hashes, in 1024 words of 64 bits.
    m_pairBits.assign(65536 / 64, 0);
    for (int e = 0; e < m_entries.size(); ++e) {
        for (const QString &pattern : std::as_const(m_entries.at(e).regexes)) {
            QRegularExpression re(pattern, kOptions);
            if (!re.isValid()) {
                *error = QStringLiteral("entry %1: invalid regex %2: %3")
                             .arg(m_entries.at(e).id, pattern, re.errorString());
                return false;
            }
            re.optimize();
            // Pattern indexes grow entry by entry, so sorting them later restores base order.
            const int index = int(m_patterns.size());
            QString literal = requiredLiteral(pattern);
            // A literal shorter than two characters cannot be keyed by a pair, so the pattern is
            // tested on every line.
            if (literal.size() < 2) {
                literal.clear();
                m_everyLine.push_back(index);
            } else {
                const quint16 h = pairHash(literal.at(0).unicode(), literal.at(1).unicode());
                m_pairBits[h >> 6] |= quint64(1) << (h & 63);
                m_byPair[h] << index;
            }
            m_patterns.push_back(Pattern{re, e, literal});
        }
        // m_knownTools gathers every tool named by some entry; appliesTo uses it to tell names it
        // can filter from ones it cannot.
        for (const QString &tool : std::as_const(m_entries.at(e).tools)) {
            if (tool != u"*" && !m_knownTools.contains(tool))
                m_knownTools << tool;
        }
    }
    return true;
}

QStringList QVDiagnosisBase::slowPatterns() const
{
    QStringList list;
    for (int p : m_everyLine)
        list << m_patterns.at(size_t(p)).re.pattern();
    return list;
}

bool QVDiagnosisBase::appliesTo(int entry, const QString &tool) const
{
    if (entry < 0 || entry >= m_entries.size())
        return false;
    // A null tool, or one that no entry names, is not filtered: every entry applies.
    if (tool.isNull() || !m_knownTools.contains(tool))
        return true;
    const QStringList &tools = m_entries.at(entry).tools;
    return tools.contains(QStringLiteral("*")) || tools.contains(tool);
}

void QVDiagnosisBase::scan(QStringView text, const HitFunction &onHit) const
{
    if (m_patterns.empty())
        return;
    const char16_t *p = text.utf16();
    const qsizetype n = text.size();
    const quint64 *bits = m_pairBits.data();
    // Every-line patterns sit at the front; each line appends its own candidates after them, and
    // resize(fixed) drops those again before the next line.
    std::vector<int> candidates = m_everyLine;
    const size_t fixed = candidates.size();
    for (qsizetype lineStart = 0; lineStart < n;) {
        // Line breaks are found by Qt's vectorised search; the loop below only hashes.
        qsizetype nextLine = text.indexOf(u'\n', lineStart);
        if (nextLine < 0)
            nextLine = n;
        // Only the first kMatchedLineLength characters of a line are hashed and matched.
        const qsizetype lineEnd = lineStart + matchedLength(text.data() + lineStart, nextLine - lineStart);
        for (qsizetype i = lineStart; i + 1 < lineEnd; ++i) {
            const quint16 h = pairHash(p[i], p[i + 1]);
            // The bit set rejects most pairs without a hash lookup.
            if (!(bits[h >> 6] >> (h & 63) & 1))
                continue;
            const auto it = m_byPair.constFind(h);
            if (it == m_byPair.cend())
                continue;
            for (int index : *it) {
                // A literal found at any position of the line qualifies the pattern; std::find
                // keeps it from being added twice.
                if (std::find(candidates.begin(), candidates.end(), index) == candidates.end()
                    && text.sliced(i, lineEnd - i).startsWith(m_patterns.at(size_t(index)).literal))
                    candidates.push_back(index);
            }
        }
        if (!candidates.empty())
            testLine(text, lineStart, lineEnd, candidates, onHit);
        candidates.resize(fixed);
        // Text ending with "\n" yields no empty last line, since lineStart then equals n; an empty
        // line in the middle still goes to testLine when there are every-line patterns.
        lineStart = nextLine + 1;
    }
}

qsizetype QVDiagnosisBase::matchedLength(const QChar *line, qsizetype length)
{
    if (length <= kMatchedLineLength)
        return length;
    // If the cut would leave a high surrogate as the last character, its low half lies past the
    // limit, so the line stops one character earlier.
    return line[kMatchedLineLength - 1].isHighSurrogate() ? kMatchedLineLength - 1 : kMatchedLineLength;
}

void QVDiagnosisBase::testLine(QStringView text, qsizetype lineStart, qsizetype lineEnd,
                               const std::vector<int> &patterns, const HitFunction &onHit) const
{
    // A trailing "\r" is left out of the tested line and of the end passed to onHit.
    const qsizetype end = lineEnd > lineStart && text.at(lineEnd - 1) == u'\r' ? lineEnd - 1 : lineEnd;
    const QStringView line = text.sliced(lineStart, end - lineStart);
    // In base order, each entry once.
    std::vector<int> sorted = patterns;
    std::sort(sorted.begin(), sorted.end());
    int lastEntry = -1;
    for (int index : sorted) {
        const Pattern &pattern = m_patterns.at(size_t(index));
        // lastEntry is set only on a hit, so a pattern that misses lets the next pattern of the
        // same entry still try, while after a hit the entry's other patterns are skipped.
        if (pattern.entry == lastEntry)
            continue;
        if (pattern.re.match(line, 0, QRegularExpression::NormalMatch, kMatchOptions).hasMatch()) {
            onHit(pattern.entry, lineStart, end);
            lastEntry = pattern.entry;
        }
    }
}
