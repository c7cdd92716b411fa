#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// A dex file's tables and class definitions: what is defined and what is referenced, the
// counts the 64 K method limit is about, and each class's fields and methods with their
// flags and code size. The file is outside input: every count and offset is checked
// against the bytes before it is used, and a damaged file is an error that names the table
// and the offset. Strings are decoded only when asked for.
class QVDexFile
{
public:
    static constexpr quint32 kNoIndex = 0xffffffffu;

    struct FieldRef
    {
        quint32 classType = 0; // type index
        quint32 type = 0;      // type index
        quint32 name = 0;      // string index
    };
    struct MethodRef
    {
        quint32 classType = 0; // type index
        quint32 proto = 0;     // proto index
        quint32 name = 0;      // string index
    };
    struct Field
    {
        quint32 field = 0; // field index
        quint32 accessFlags = 0;
    };
    struct Method
    {
        quint32 method = 0; // method index
        quint32 accessFlags = 0;
        quint32 codeOffset = 0; // 0 for abstract and native methods
        quint32 codeUnits = 0;  // instructions, in 16-bit units
    };
    struct ClassDef
    {
        quint32 type = 0;
        quint32 accessFlags = 0;
        quint32 superclass = kNoIndex; // type index
        QList<quint32> interfaces;     // type indexes
        quint32 sourceFile = kNoIndex; // string index
        QList<Field> staticFields, instanceFields;
        QList<Method> directMethods, virtualMethods;
        qsizetype methodCount() const { return directMethods.size() + virtualMethods.size(); }
        qsizetype fieldCount() const { return staticFields.size() + instanceFields.size(); }
    };

    // A dex larger than this is no dex any build tool writes (they split at 64 K methods).
    static constexpr qint64 kMaxSize = 256ll * 1024 * 1024;

    // False, with the reason in error(), when the bytes are no dex file or do not hold
    // together.
    bool parse(const QByteArray &bytes);
    QString error() const { return m_error; }

    QString version() const { return m_version; } // "035" … "041"
    quint32 stringCount() const { return m_strings.count; }
    quint32 typeCount() const { return m_types.count; }
    quint32 protoCount() const { return m_protos.count; }
    quint32 fieldCount() const { return m_fields.count; }
    quint32 methodCount() const { return m_methods.count; }
    const QList<ClassDef> &classes() const { return m_classes; }
    // Methods defined in the file's classes (with code or without).
    qsizetype definedMethodCount() const;

    // The string, decoded from modified UTF-8; null for an index out of range or bytes that
    // are no modified UTF-8.
    QString string(quint32 index) const;
    // "Lcom/example/Foo;", "[I"; null when out of range.
    QString typeDescriptor(quint32 type) const;
    FieldRef fieldRef(quint32 field) const;
    MethodRef methodRef(quint32 method) const;
    // "(ILjava/lang/String;)V"; null when out of range or damaged.
    QString protoDescriptor(quint32 proto) const;

    // "com.example.Foo" for "Lcom/example/Foo;", "int[]" for "[I".
    static QString javaName(const QString &descriptor);
    // The package of a class descriptor: "com.example" for "Lcom/example/Foo;", "" for
    // the default package; null for arrays and primitives.
    static QString packageOf(const QString &descriptor);

private:
    struct Table
    {
        quint32 count = 0;
        quint32 offset = 0;
    };
    bool fail(const QString &table, qint64 offset, const QString &what);
    bool readTable(const char *name, qint64 at, quint32 itemSize, Table *table);
    bool readClass(quint32 index, qint64 at);
    bool readClassData(ClassDef &c, quint32 index, qint64 at);

    QByteArray m_data;
    QString m_error;
    QString m_version;
    Table m_strings, m_types, m_protos, m_fields, m_methods, m_classDefs;
    QList<ClassDef> m_classes;
};
