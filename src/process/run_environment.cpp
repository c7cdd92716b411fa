/*
 * Builds the environment handed to spawned programs, and filters hidden lines out of a byte
 * stream. QVSpawnEnvironment merges the current environment, the tool variables and a run's
 * additions into one null-ended list, where a later name overrides an earlier one. QVLineFilter
 * drops whole lines found in its list. It holds back a possible match across chunk ends until that
 * match is decided.
 */
#include "process/run_environment.h"

#include "process/tool_variables.h"

#include <cstring>

extern char **environ;

// The first pair with the name wins; a missing name gives a null array.
QByteArray QVRunEnvironment::value(const QByteArray &name) const
{
    for (const auto &v : variables) {
        if (v.first == name)
            return v.second;
    }
    return {};
}

QVSpawnEnvironment::QVSpawnEnvironment(const QVRunEnvironment *additions)
{
    // The choices of ours every tool sees, then the run's own additions, the later of two
    // with one name winning.
    QList<QPair<QByteArray, QByteArray>> variables = QVToolVariables::snapshot();
    if (additions)
        variables += additions->variables;
    if (variables.isEmpty())
        return;
    m_inherited = false;
    // True when a variable after index i has this name; with i = -1 every variable counts, so any
    // addition hides the inherited entry.
    const auto setLater = [&](qsizetype i, QByteArrayView name) {
        for (qsizetype j = i + 1; j < variables.size(); ++j)
            if (variables.at(j).first == name)
                return true;
        return false;
    };
    // With PATH inherited and set twice in variables, only the last PATH pair survives.
    for (char **e = environ; e && *e; ++e) {
        const char *eq = std::strchr(*e, '=');
        const QByteArrayView name(*e, eq ? eq - *e : qsizetype(std::strlen(*e)));
        if (!setLater(-1, name))
            m_entries.append(QByteArray(*e));
    }
    for (qsizetype i = 0; i < variables.size(); ++i)
        if (!setLater(i, variables.at(i).first))
            m_entries.append(variables.at(i).first + '=' + variables.at(i).second);
    // Pointers are taken once every entry is in place; the final null ends the list.
    for (QByteArray &entry : m_entries)
        m_pointers.append(entry.data());
    m_pointers.append(nullptr);
}

char **QVSpawnEnvironment::envp()
{
    return m_inherited ? environ : m_pointers.data();
}

QVLineFilter::QVLineFilter(const QList<QByteArray> &hiddenLines)
{
    // The appended "\n" makes only a whole line match, never the start of a longer one.
    for (const QByteArray &line : hiddenLines) {
        if (!line.isEmpty())
            m_lines.append(line + '\n');
    }
}

// With "ab" hidden, chunk "a" returns nothing and holds "a"; chunk "b\nx" then drops "ab\n" and
// returns "x".
QByteArray QVLineFilter::filter(QByteArrayView chunk)
{
    if (m_lines.isEmpty())
        return chunk.toByteArray();
    QByteArray out;
    qsizetype i = 0;
    const qsizetype n = chunk.size();
    while (i < n) {
        if (m_atLineStart) {
            // Extend what is held while it is still the start of some hidden line.
            bool alive = false;
            bool complete = false;
            qsizetype take = 0;
            for (const QByteArray &line : std::as_const(m_lines)) {
                if (!line.startsWith(m_held))
                    continue;
                // Bounded by the chunk's end, so a match cut off there keeps the line held.
                const qsizetype want = std::min(line.size() - m_held.size(), n - i);
                if (QByteArrayView(line).sliced(m_held.size(), want) == chunk.sliced(i, want)) {
                    alive = true;
                    take = std::max(take, want);
                    complete = complete || m_held.size() + want == line.size();
                }
            }
            if (alive) {
                if (complete) {
                    // Dropped; the next byte starts a line again.
                    m_held.clear();
                    i += take;
                    continue;
                }
                m_held.append(chunk.sliced(i, take));
                i += take;
                continue;
            }
            // No hidden line fits, so the held bytes were ordinary text.
            out.append(m_held);
            m_held.clear();
            m_atLineStart = false;
        }
        const void *nl = std::memchr(chunk.data() + i, '\n', size_t(n - i));
        const qsizetype end = nl ? static_cast<const char *>(nl) - chunk.data() + 1 : n;
        out.append(chunk.sliced(i, end - i));
        m_atLineStart = nl != nullptr;
        i = end;
    }
    return out;
}

// A partial match left at the end was no hidden line, so it is released.
QByteArray QVLineFilter::finish()
{
    m_atLineStart = true;
    return std::exchange(m_held, QByteArray());
}
