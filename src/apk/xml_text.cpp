/*
 * Turns a parsed binary XML document back into indented XML text, and escapes the characters that
 * text and attribute values cannot hold literally. print walks the element list in document order
 * and writes each element at four spaces per depth level. It keeps a stack of elements whose
 * closing tags are still owed, and closes them when a later element at the same or a shallower
 * depth arrives, or at the end. Prefixes come from the nearest declaration up the parent chain,
 * and typed attribute values are turned into text by the caller's ValueText.
 */
#include "apk/xml_text.h"

#include <QHash>

QString QVXmlText::escaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        // Both the quote and the angle brackets are escaped every time, so one output serves
        // element text and double-quoted attribute values alike.
        case u'&': out += QStringLiteral("&amp;"); break;
        case u'<': out += QStringLiteral("&lt;"); break;
        case u'>': out += QStringLiteral("&gt;"); break;
        case u'"': out += QStringLiteral("&quot;"); break;
        // Example: a tab becomes &#x9; and a newline &#xa;, in lowercase hex with no leading
        // zeros.
        default:
            // Control characters, and the line ends an attribute would lose, as references.
            if (c.unicode() < 0x20 || c.unicode() == 0x7f || (c.unicode() >= 0x80 && c.unicode() < 0xa0))
                out += QStringLiteral("&#x%1;").arg(c.unicode(), 0, 16);
            else
                out += c;
        }
    }
    return out;
}

QString QVXmlText::print(const QVBinaryXml &document, const ValueText &valueText)
{
    const QList<QVBinaryXml::Element> &all = document.elements();
    QString out = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n");
    // The prefix of each namespace in scope; a document without declarations still says
    // android: for the platform's.
    const auto prefixOf = [&all](int element, const QString &uri) -> QString {
        // A negative parent index ends the chain, so the nearest declaration of the URI wins.
        for (int e = element; e >= 0; e = all.at(e).parent)
            for (const QVBinaryXml::Namespace &ns : all.at(e).namespaces)
                if (ns.uri == uri)
                    return ns.prefix;
        return uri == QVBinaryXml::kAndroidNamespace ? QStringLiteral("android") : QString();
    };
    const auto qualified = [&](int element, const QString &uri, const QString &name) {
        // Names without a namespace stay bare, and so do names whose URI has no prefix in scope
        // other than the platform's.
        const QString prefix = uri.isEmpty() ? QString() : prefixOf(element, uri);
        return prefix.isEmpty() ? name : prefix + u':' + name;
    };
    // Closing tags wait on a stack of (element, depth) pairs: the list is in document order.
    QList<int> open;
    const auto closeTo = [&](int depth) {
        // Example: with elements open at depths 0, 1 and 2 and a new element at depth 1, the
        // depth-2 and then the depth-1 element are closed, and the depth-0 parent stays open.
        while (!open.isEmpty() && all.at(open.last()).depth >= depth) {
            const int e = open.takeLast();
            out += QString(all.at(e).depth * 4, u' ') + QStringLiteral("</")
                + qualified(e, all.at(e).namespaceUri, all.at(e).name) + QStringLiteral(">\n");
        }
    };
    for (int i = 0; i < all.size(); ++i) {
        const QVBinaryXml::Element &e = all.at(i);
        closeTo(e.depth);
        const QString indent(e.depth * 4, u' ');
        out += indent + u'<' + qualified(i, e.namespaceUri, e.name);
        for (const QVBinaryXml::Namespace &ns : e.namespaces)
            out += QStringLiteral(" xmlns:") + ns.prefix + QStringLiteral("=\"") + escaped(ns.uri) + u'"';
        for (const QVBinaryXml::Attribute &a : e.attributes) {
            // A string value keeps its string, a null typed value falls back to the raw attribute
            // text, and every other type goes through valueText.
            const QString value = a.value.isString() || a.value.isNull()
                ? (a.value.isString() ? a.value.string : a.rawValue)
                : valueText(a.value);
            out += u' ' + qualified(i, a.namespaceUri, a.name) + QStringLiteral("=\"") + escaped(value) + u'"';
        }
        // An element with neither children nor text closes itself and is never pushed, so closeTo
        // never writes a closing tag for it.
        if (e.children.isEmpty() && e.text.isEmpty()) {
            out += QStringLiteral(" />\n");
            continue;
        }
        out += u'>';
        if (!e.text.isEmpty())
            out += escaped(e.text);
        // An element with text and no children closes on the same line; only elements with
        // children are pushed and later closed by closeTo.
        if (e.children.isEmpty()) {
            out += QStringLiteral("</") + qualified(i, e.namespaceUri, e.name) + QStringLiteral(">\n");
            continue;
        }
        out += u'\n';
        open.append(i);
    }
    closeTo(0);
    return out;
}
