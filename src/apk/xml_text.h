#pragma once

#include "apk/binary_xml.h"

#include <QString>

#include <functional>

// A compiled XML document written out as XML text again, indented, as the source it was
// compiled from would read: namespaces declared where they were, each attribute's value
// as `valueText` writes it (references resolved to names where a table knows them).
class QVXmlText
{
public:
    // Text for a typed value; strings come without quotes.
    using ValueText = std::function<QString(const QVResValue &value)>;
    static QString print(const QVBinaryXml &document, const ValueText &valueText);
    // The characters XML text and attribute values cannot hold as they are, as references.
    static QString escaped(const QString &text);
};
