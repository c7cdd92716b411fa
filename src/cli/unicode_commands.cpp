/*
 * encode and decode read one FILE, or standard input, as UTF-8 text. They run the string
 * utilities' conversion for each direction and write the result to standard output as UTF-8.
 * convert handles the arguments, readInput loads the text, and writeOutput turns lone surrogates
 * into U+FFFD before writing. A decode whose escapes cannot be read prints the 1-based character
 * position of the offending backslash instead of output.
 */
#include "cli/cli.h"

#include "text/string_utils.h"

#include <QFile>
#include <QStringDecoder>

#include <cerrno>
#include <cstdio>

namespace {

// The whole input as text: FILE when given, else standard input. Sets `error` on failure.
QString readInput(const QStringList &args, QString &error)
{
    QFile file;
    if (args.isEmpty()) {
        // QFile wraps the already open stdin stream here, so the same readAll path serves both
        // sources.
        if (!file.open(stdin, QIODevice::ReadOnly)) {
            error = QStringLiteral("cannot read standard input");
            return {};
        }
    } else {
        file.setFileName(args.first());
        if (!file.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("cannot read %1: %2").arg(args.first(), file.errorString());
            return {};
        }
    }
    // A leading U+FEFF is part of the text: encode writes it like any other character.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(file.readAll());
}

// UTF-8 cannot hold a lone surrogate: it is written as U+FFFD (Qt's encoder would write '?').
QString withoutLoneSurrogates(QString text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A valid high/low pair is kept, and the loop steps over its low half. Any other
        // surrogate, high or low, is replaced.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            text[i] = QChar::ReplacementCharacter;
    }
    return text;
}

int writeOutput(const QString &text)
{
    const QByteArray bytes = withoutLoneSurrogates(text).toUtf8();
    // A short write or a failed flush, such as a closed pipe, is reported with errno through
    // noteOutputFailure and returns status 1.
    if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) != size_t(bytes.size())
        || std::fflush(stdout) != 0) {
        Cli::noteOutputFailure(errno);
        return 1;
    }
    return 0;
}

int convert(const QStringList &options, bool encode)
{
    // After "--" a FILE may begin with "-".
    const bool literal = options.value(0) == u"--";
    const QStringList args = literal ? options.mid(1) : options;
    if (args.size() > 1)
        return Cli::usageError(QStringLiteral("%1 takes at most one FILE").arg(encode ? u"encode" : u"decode"));
    // Without "--", a lone "-" means standard input, and any other argument starting with a dash
    // is refused as an option.
    if (!literal && !args.isEmpty() && args.first().startsWith(u'-') && args.first() != u"-")
        return Cli::usageError(QStringLiteral("unknown option %1").arg(args.first()));
    QString error;
    const QStringList source = !literal && args.value(0) == u"-" ? QStringList() : args;
    const QString input = readInput(source, error);
    if (!error.isEmpty()) {
        return Cli::error(error);
    }
    if (encode)
        return writeOutput(QVStringUtils::convertUnicodeFrom(input));
    const QString decoded = QVStringUtils::convertToUnicodeWith(input);
    if (decoded.isNull()) {
        const QVStringUtils::UnreadableEscape unreadable = QVStringUtils::unreadableEscape(input);
        // A negative position is clamped to 0. For input "ab\q" with the fault at index 2, the
        // message names character 3. The character after the backslash is clamped to the last
        // index when the backslash ends the input.
        const qsizetype at = qMax<qsizetype>(unreadable.at, 0);
        return Cli::error(QStringLiteral("cannot read the escapes: the backslash at character %1 %2")
                              .arg(QVStringUtils::characterCount(QStringView(input).left(at)) + 1)
                              .arg(QVStringUtils::escapeFaultText(unreadable.fault,
                                                                  input.at(qMin(at + 1, input.size() - 1)))));
    }
    return writeOutput(decoded);
}

} // namespace

namespace Cli {

int encode(const QStringList &args)
{
    return convert(args, true);
}

int decode(const QStringList &args)
{
    return convert(args, false);
}

} // namespace Cli
