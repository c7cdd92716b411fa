#pragma once

#include "apk/res_value.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

// A compiled (binary) XML document as APKs carry them: AndroidManifest.xml and the XML
// resources (layouts, vector and adaptive icons). The whole element tree is read at once
// into a flat list in document order; the file is outside input, so every count and
// offset is checked against the chunk that holds it, and a document that does not hold
// together is refused with a reason instead of read in part.
class QVBinaryXml
{
public:
    static constexpr QStringView kAndroidNamespace = u"http://schemas.android.com/apk/res/android";

    struct Attribute
    {
        QString namespaceUri; // "" for none
        QString name;
        // The framework or app attribute id the name was compiled against (android:label is
        // 0x01010001); 0 when the document's resource map has none for it.
        quint32 resourceId = 0;
        // The value as written in the source, when the compiler kept it; null otherwise.
        QString rawValue;
        QVResValue value;
    };
    struct Namespace
    {
        QString prefix;
        QString uri;
    };
    struct Element
    {
        QString namespaceUri;
        QString name;
        QList<Attribute> attributes;
        QList<Namespace> namespaces; // declared on this element
        QString text;                // character data directly inside it, joined
        int parent = -1;             // index in elements(); -1 for the root
        int depth = 0;               // 0 for the root
        QList<int> children;         // indices in elements(), in order
        quint32 line = 0;

        // The attribute compiled against this id; failing that, the one with this name
        // in the android namespace (a document built without a resource map). nullptr
        // when there is neither.
        const Attribute *attribute(quint32 resourceId, QStringView androidName = {}) const;
        // The attribute with exactly this namespace ("" for none) and name, or nullptr.
        const Attribute *attribute(QStringView namespaceUri, QStringView name) const;
    };

    // False, with the reason in error(), when data is no binary XML document or does not
    // hold together. Deeper nesting than maxDepth is refused too: no real document nests
    // that far, and consumers may walk the tree recursively.
    bool parse(const QByteArray &data);
    QString error() const { return m_error; }

    // Document order; the first is the root. Empty before a successful parse.
    const QList<Element> &elements() const { return m_elements; }
    const Element *root() const { return m_elements.isEmpty() ? nullptr : &m_elements.constFirst(); }

    static constexpr int kMaxDepth = 512;

private:
    bool fail(const QString &reason);

    QList<Element> m_elements;
    QString m_error;
};
