/*
 * Parses a dex file into checked tables and class definitions, then answers queries about them.
 * parse resets all state, checks the header, and reads six tables with readTable. It then checks
 * every cross-index the other tables hold and reads each class with readClass, which calls
 * readClassData. Any failure goes through fail, which records the table and offset, empties the
 * class list and stops the parse. The string, descriptor and ref accessors read m_data through the
 * tables parse filled, so they are meaningful only after it.
 */
#include "apk/dex_file.h"

#include "apk/chunk.h"

namespace {

using QVChunk::fits;
using QVChunk::u16;
using QVChunk::u32;

// Byte 0x70 (112) is where the fixed header ends: shorter input and smaller header_size fields are
// refused.
constexpr qint64 kHeaderSize = 0x70;
// Read as little-endian at offset 40, so a byte-swapped file yields a different value and is
// refused.
constexpr quint32 kEndianTag = 0x12345678;

// An unsigned LEB128 value of at most five bytes at *at, which moves past it; false when it
// runs past `end` or is longer than five bytes.
bool uleb128(const QByteArray &b, qint64 *at, qint64 end, quint32 *value)
{
    quint32 result = 0;
    for (int i = 0; i < 5; ++i) {
        if (*at >= end)
            return false;
        const quint8 byte = quint8(b[*at]);
        ++*at;
        // For example, bytes E5 8E 26 give 0x65 + (0x0E << 7) + (0x26 << 14) = 101 + 1792 + 622592
        // = 624485.
        result |= quint32(byte & 0x7f) << (7 * i);
        if (!(byte & 0x80)) {
            *value = result;
            return true;
        }
    }
    // All five bytes had the continuation bit set.
    return false;
}

QString hex(qint64 offset)
{
    // For example, 112 becomes "0x70".
    return QStringLiteral("0x") + QString::number(offset, 16);
}

} // namespace

bool QVDexFile::fail(const QString &table, qint64 offset, const QString &what)
{
    // Always returns false, so callers can write return fail(…); classes() is empty after any
    // failure.
    m_error = QStringLiteral("damaged dex: %1 at offset %2: %3").arg(table, hex(offset), what);
    m_classes.clear();
    return false;
}

bool QVDexFile::readTable(const char *name, qint64 at, quint32 itemSize, Table *table)
{
    // Each header table entry is a u32 count followed by a u32 offset.
    table->count = u32(m_data, at);
    table->offset = u32(m_data, at + 4);
    // An empty table's offset is never checked or used.
    if (table->count == 0)
        return true;
    // The 64-bit product cannot overflow, even with 2^32 - 1 items of 32 bytes.
    if (!fits(m_data, table->offset, qint64(table->count) * itemSize))
        return fail(QLatin1StringView(name), table->offset,
                    QStringLiteral("%1 items run past the end of the file").arg(table->count));
    return true;
}

bool QVDexFile::parse(const QByteArray &bytes)
{
    // Cleared first, so a failed parse shows none of an earlier file's results.
    m_error.clear();
    m_classes.clear();
    m_version.clear();
    m_strings = m_types = m_protos = m_fields = m_methods = m_classDefs = Table();
    if (bytes.size() > kMaxSize) {
        m_error = QStringLiteral("a dex of %1 bytes is larger than any build tool writes").arg(bytes.size());
        return false;
    }
    // Stored before the header checks because fail and every accessor read m_data.
    m_data = bytes;
    if (bytes.size() < kHeaderSize || !bytes.startsWith("dex\n") || bytes.at(7) != '\0')
        return fail(QStringLiteral("header"), 0, QStringLiteral("no dex magic"));
    for (int i = 4; i < 7; ++i)
        if (bytes.at(i) < '0' || bytes.at(i) > '9')
            return fail(QStringLiteral("header"), 4, QStringLiteral("no version number"));
    m_version = QString::fromLatin1(bytes.mid(4, 3));
    // A string comparison is valid here because both sides are exactly three digits: "039" passes,
    // "042" does not.
    if (m_version < u"035" || m_version > u"041")
        return fail(QStringLiteral("header"), 4, QStringLiteral("version %1 is not one of 035 to 041").arg(m_version));
    if (u32(bytes, 40) != kEndianTag)
        return fail(QStringLiteral("header"), 40, QStringLiteral("not little endian"));
    if (u32(bytes, 36) < kHeaderSize)
        return fail(QStringLiteral("header"), 36, QStringLiteral("header size %1 is too small").arg(u32(bytes, 36)));
    // A stated file size smaller than the bytes given is accepted, so trailing bytes are allowed.
    if (u32(bytes, 32) > quint32(bytes.size()))
        return fail(QStringLiteral("header"), 32,
                    QStringLiteral("file size %1 is larger than the %2 bytes there are").arg(u32(bytes, 32)).arg(bytes.size()));
    // Header offsets and item sizes of the six tables; checking stops at the first table that does
    // not fit.
    if (!readTable("string_ids", 56, 4, &m_strings) || !readTable("type_ids", 64, 4, &m_types)
        || !readTable("proto_ids", 72, 12, &m_protos) || !readTable("field_ids", 80, 8, &m_fields)
        || !readTable("method_ids", 88, 8, &m_methods) || !readTable("class_defs", 96, 32, &m_classDefs))
        return false;
    // Indexes into these tables are 16 bits wide in the instructions and the other tables.
    if (m_types.count > 0x10000)
        return fail(QStringLiteral("type_ids"), m_types.offset, QStringLiteral("more than 65536 types"));
    if (m_protos.count > 0x10000)
        return fail(QStringLiteral("proto_ids"), m_protos.offset, QStringLiteral("more than 65536 prototypes"));
    // Each type_id holds a string index for its descriptor.
    for (quint32 i = 0; i < m_types.count; ++i)
        if (u32(bytes, m_types.offset + 4ll * i) >= m_strings.count)
            return fail(QStringLiteral("type_ids"), m_types.offset + 4ll * i, QStringLiteral("no such string"));
    // A method_id is u16 class type, u16 proto and u32 name; every read stays in bounds because
    // readTable checked the table's extent.
    for (quint32 i = 0; i < m_methods.count; ++i) {
        const qint64 at = m_methods.offset + 8ll * i;
        if (u16(bytes, at) >= m_types.count || u16(bytes, at + 2) >= m_protos.count || u32(bytes, at + 4) >= m_strings.count)
            return fail(QStringLiteral("method_ids"), at, QStringLiteral("no such class, prototype or name"));
    }
    // A field_id is u16 class type, u16 field type and u32 name.
    for (quint32 i = 0; i < m_fields.count; ++i) {
        const qint64 at = m_fields.offset + 8ll * i;
        if (u16(bytes, at) >= m_types.count || u16(bytes, at + 2) >= m_types.count || u32(bytes, at + 4) >= m_strings.count)
            return fail(QStringLiteral("field_ids"), at, QStringLiteral("no such class, type or name"));
    }
    m_classes.reserve(m_classDefs.count);
    // Any class that fails ends the parse, leaving m_classes empty through fail.
    for (quint32 i = 0; i < m_classDefs.count; ++i)
        if (!readClass(i, m_classDefs.offset + 32ll * i))
            return false;
    return true;
}

bool QVDexFile::readClass(quint32 index, qint64 at)
{
    ClassDef c;
    // class_def layout: type, flags, superclass, interfaces offset, source file, then the class
    // data offset at 24; the words at 20 and 28 are not read.
    c.type = u32(m_data, at);
    c.accessFlags = u32(m_data, at + 4);
    c.superclass = u32(m_data, at + 8);
    const quint32 interfaces = u32(m_data, at + 12);
    c.sourceFile = u32(m_data, at + 16);
    const quint32 classData = u32(m_data, at + 24);
    const QString table = QStringLiteral("class_defs[%1]").arg(index);
    // kNoIndex marks a class with no superclass.
    if (c.type >= m_types.count || (c.superclass != kNoIndex && c.superclass >= m_types.count))
        return fail(table, at, QStringLiteral("no such class type"));
    if (c.sourceFile != kNoIndex && c.sourceFile >= m_strings.count)
        return fail(table, at + 16, QStringLiteral("no such source file name"));
    // An offset of 0 means no interface list; a list is a u32 count followed by u16 type indexes.
    if (interfaces) {
        const quint32 count = u32(m_data, interfaces);
        if (!fits(m_data, interfaces, 4 + 2ll * count))
            return fail(table, interfaces, QStringLiteral("its interface list runs past the end"));
        for (quint32 i = 0; i < count; ++i) {
            const quint16 type = u16(m_data, interfaces + 4 + 2ll * i);
            if (type >= m_types.count)
                return fail(table, interfaces + 4 + 2ll * i, QStringLiteral("no such interface type"));
            c.interfaces.append(type);
        }
    }
    // A class data offset of 0 means no members; c is appended only once everything has been read.
    if (classData && !readClassData(c, index, classData))
        return false;
    m_classes.append(std::move(c));
    return true;
}

// Class data is four LEB128 counts (static fields, instance fields, direct methods, virtual
// methods), then each field as (index diff, flags) and each method as (index diff, flags, code
// offset).
bool QVDexFile::readClassData(ClassDef &c, quint32 index, qint64 at)
{
    const QString table = QStringLiteral("class_data[%1]").arg(index);
    const qint64 end = m_data.size();
    if (at >= end)
        return fail(table, at, QStringLiteral("past the end of the file"));
    quint32 sizes[4];
    for (quint32 &size : sizes)
        if (!uleb128(m_data, &at, end, &size))
            return fail(table, at, QStringLiteral("its sizes run past the end"));
    // Each field takes two bytes at least and each method three: a count the rest of the
    // file cannot hold is refused before anything is allocated for it.
    const qint64 least = 2ll * (qint64(sizes[0]) + sizes[1]) + 3ll * (qint64(sizes[2]) + sizes[3]);
    if (least > end - at)
        return fail(table, at, QStringLiteral("more members than the file can hold"));
    for (int list = 0; list < 2; ++list) {
        QList<Field> &fields = list == 0 ? c.staticFields : c.instanceFields;
        fields.reserve(sizes[list]);
        quint32 field = 0;
        for (quint32 i = 0; i < sizes[list]; ++i) {
            quint32 diff = 0, flags = 0;
            const qint64 item = at;
            if (!uleb128(m_data, &at, end, &diff) || !uleb128(m_data, &at, end, &flags))
                return fail(table, item, QStringLiteral("a field runs past the end"));
            // Indexes are delta-coded: the first entry is absolute, and later ones add to it.
            // Diffs 3, 2, 5 give fields 3, 5, 10.
            field = i == 0 ? diff : field + diff;
            // A zero diff after the first entry would repeat the same index.
            if (field >= m_fields.count || (i > 0 && diff == 0))
                return fail(table, item, QStringLiteral("no such field, or one listed twice"));
            fields.append({field, flags});
        }
    }
    for (int list = 0; list < 2; ++list) {
        QList<Method> &methods = list == 0 ? c.directMethods : c.virtualMethods;
        methods.reserve(sizes[2 + list]);
        quint32 method = 0;
        for (quint32 i = 0; i < sizes[2 + list]; ++i) {
            quint32 diff = 0, flags = 0, code = 0;
            const qint64 item = at;
            if (!uleb128(m_data, &at, end, &diff) || !uleb128(m_data, &at, end, &flags)
                || !uleb128(m_data, &at, end, &code))
                return fail(table, item, QStringLiteral("a method runs past the end"));
            method = i == 0 ? diff : method + diff;
            if (method >= m_methods.count || (i > 0 && diff == 0))
                return fail(table, item, QStringLiteral("no such method, or one listed twice"));
            quint32 units = 0;
            if (code) {
                // registers, ins, outs, tries (16 bits each), debug info offset, then the
                // number of 16-bit instruction units and the units themselves.
                units = u32(m_data, qint64(code) + 12);
                // The 16-byte code_item header plus two bytes per unit must lie within the file.
                if (!fits(m_data, code, 16 + 2ll * units))
                    return fail(QStringLiteral("code_item"), code, QStringLiteral("its instructions run past the end"));
            }
            methods.append({method, flags, code, units});
        }
    }
    return true;
}

qsizetype QVDexFile::definedMethodCount() const
{
    // Counts only methods the classes define; methodCount() counts every method_id, including
    // references to methods defined elsewhere.
    qsizetype n = 0;
    for (const ClassDef &c : m_classes)
        n += c.methodCount();
    return n;
}

QString QVDexFile::string(quint32 index) const
{
    if (index >= m_strings.count)
        return QString();
    // A string_id gives the offset of string_data: a LEB128 count of UTF-16 units, the bytes, then
    // a NUL.
    qint64 at = u32(m_data, m_strings.offset + 4ll * index);
    const qint64 end = m_data.size();
    quint32 units = 0;
    // Every unit takes at least one byte, so a count larger than the bytes left is refused before
    // anything is reserved.
    if (!uleb128(m_data, &at, end, &units) || qint64(units) > end - at)
        return QString();
    QString out;
    out.reserve(units);
    // Modified UTF-8: NUL as two bytes, characters beyond the BMP as two encoded surrogates.
    while (at < end) {
        const quint8 a = quint8(m_data[at]);
        // The NUL ends the string, and the result is accepted only when it holds exactly the
        // declared number of units.
        if (a == 0)
            return qsizetype(units) == out.size() ? out : QString();
        if (a < 0x80) {
            out += QChar(a);
            ++at;
        } else if ((a & 0xe0) == 0xc0 && at + 1 < end && (quint8(m_data[at + 1]) & 0xc0) == 0x80) {
            // For example, C3 A9 gives (0x03 << 6) | 0x29 = U+00E9, and C0 80 gives the NUL
            // character.
            out += QChar(char16_t((a & 0x1f) << 6 | (quint8(m_data[at + 1]) & 0x3f)));
            at += 2;
        } else if ((a & 0xf0) == 0xe0 && at + 2 < end && (quint8(m_data[at + 1]) & 0xc0) == 0x80
                   && (quint8(m_data[at + 2]) & 0xc0) == 0x80) {
            // Each surrogate is encoded by itself, so the two three-byte groups for one
            // supplementary character become the two UTF-16 units of a pair.
            out += QChar(char16_t((a & 0x0f) << 12 | (quint8(m_data[at + 1]) & 0x3f) << 6 | (quint8(m_data[at + 2]) & 0x3f)));
            at += 3;
        } else {
            // Four-byte sequences, stray continuation bytes and truncated sequences are all
            // refused.
            return QString();
        }
        // Gives up as soon as the string is longer than declared, without scanning on to the NUL.
        if (out.size() > qsizetype(units))
            return QString();
    }
    // Reached only when the file ends before a NUL.
    return QString();
}

QString QVDexFile::typeDescriptor(quint32 type) const
{
    // A type index goes through the type_id's string index to the descriptor.
    return type < m_types.count ? string(u32(m_data, m_types.offset + 4ll * type)) : QString();
}

QVDexFile::FieldRef QVDexFile::fieldRef(quint32 field) const
{
    // Out of range gives an all-zero ref, which cannot be told apart from a real ref with all-zero
    // indexes.
    if (field >= m_fields.count)
        return {};
    const qint64 at = m_fields.offset + 8ll * field;
    return {u16(m_data, at), u16(m_data, at + 2), u32(m_data, at + 4)};
}

QVDexFile::MethodRef QVDexFile::methodRef(quint32 method) const
{
    if (method >= m_methods.count)
        return {};
    const qint64 at = m_methods.offset + 8ll * method;
    return {u16(m_data, at), u16(m_data, at + 2), u32(m_data, at + 4)};
}

QString QVDexFile::protoDescriptor(quint32 proto) const
{
    if (proto >= m_protos.count)
        return QString();
    // A proto_id is 12 bytes: shorty string index, return type index at 4, parameter list offset
    // at 8 (0 for no parameters).
    const qint64 at = m_protos.offset + 12ll * proto;
    const quint32 parameters = u32(m_data, at + 8);
    QString out = QStringLiteral("(");
    if (parameters) {
        const quint32 count = u32(m_data, parameters);
        if (!fits(m_data, parameters, 4 + 2ll * count))
            return QString();
        for (quint32 i = 0; i < count; ++i) {
            const QString type = typeDescriptor(u16(m_data, parameters + 4 + 2ll * i));
            if (type.isNull())
                return QString();
            out += type;
        }
    }
    const QString returned = typeDescriptor(u32(m_data, at + 4));
    return returned.isNull() ? QString() : out + u')' + returned;
}

QString QVDexFile::javaName(const QString &descriptor)
{
    qsizetype dims = 0;
    // Each leading '[' adds one array dimension: "[[J" has two dimensions over the base "J" and
    // comes out as "long[][]".
    while (dims < descriptor.size() && descriptor.at(dims) == u'[')
        ++dims;
    const QStringView base = QStringView(descriptor).mid(dims);
    QString name;
    if (base.startsWith(u'L') && base.endsWith(u';')) {
        name = base.mid(1, base.size() - 2).toString();
        name.replace(u'/', u'.');
    } else if (base.size() == 1) {
        static const char *const kPrimitives[][2] = {{"V", "void"}, {"Z", "boolean"}, {"B", "byte"},
                                                     {"S", "short"}, {"C", "char"},   {"I", "int"},
                                                     {"J", "long"},  {"F", "float"},  {"D", "double"}};
        for (const auto &p : kPrimitives)
            if (base == QLatin1StringView(p[0]))
                name = QLatin1StringView(p[1]);
    }
    // A base that is neither a class descriptor nor a known primitive letter is returned
    // unchanged.
    if (name.isEmpty())
        name = base.toString();
    for (qsizetype i = 0; i < dims; ++i)
        name += QStringLiteral("[]");
    return name;
}

QString QVDexFile::packageOf(const QString &descriptor)
{
    if (!descriptor.startsWith(u'L') || !descriptor.endsWith(u';'))
        return QString();
    // For "Lcom/example/Foo;" the last slash is at 12, so mid(1, 11) is "com/example", which
    // becomes "com.example".
    const qsizetype slash = descriptor.lastIndexOf(u'/');
    // A class with no slash, such as "LFoo;", gives an empty string that is not null.
    if (slash < 0)
        return QStringLiteral("");
    QString package = descriptor.mid(1, slash - 1);
    package.replace(u'/', u'.');
    return package;
}
