/*
 * Loads the image library on first use from a fixed path beside the executable and calls its
 * exported C functions by name, so the command-line tool links no image code of its own. resolve
 * keeps one QLibrary for the whole process. toPng and drawingToPng each clear the problem text,
 * look up their symbol, and return an empty array when loading, lookup or the conversion fails.
 */
#include "cli/image_module.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

namespace Cli {

namespace {

using ToPng = bool (*)(const QByteArray *, QByteArray *);
using DrawingToPng = bool (*)(const QVVectorDrawable::Result *, QByteArray *, QString *);

// Beside the executable in the build tree and in an installation alike: never from the
// library search path, which the user's environment could point elsewhere.
QFunctionPointer resolve(const char *symbol, QString *problem)
{
    // Static, so a successful load is kept for every later call; a failed load leaves it unloaded
    // and is tried again on the next call.
    static QLibrary library;
    if (!library.isLoaded()) {
        // applicationDirPath is the executable's own folder, so bin/apkdesk-cli looks in
        // lib/apkdesk one level up, and cleanPath removes the "..".
        const QString path = QDir(QCoreApplication::applicationDirPath())
                                 .absoluteFilePath(QStringLiteral("../lib/apkdesk/libapkdesk-image.so"));
        library.setFileName(QDir::cleanPath(path));
        if (!library.load()) {
            *problem = QStringLiteral("the image module is missing: %1").arg(library.errorString());
            return nullptr;
        }
    }
    const QFunctionPointer f = library.resolve(symbol);
    if (!f)
        *problem = QStringLiteral("the image module lacks %1").arg(QLatin1StringView(symbol));
    return f;
}

} // namespace

QByteArray ImageModule::toPng(const QByteArray &image, QString *problem)
{
    problem->clear();
    const auto convert = reinterpret_cast<ToPng>(resolve("apkdesk_image_to_png", problem));
    QByteArray png;
    // When the module loads but the bytes are no readable image, problem stays empty and only the
    // empty result tells the caller.
    if (!convert || !convert(&image, &png))
        return QByteArray();
    return png;
}

QByteArray ImageModule::drawingToPng(const QVVectorDrawable::Result &drawing, QString *problem)
{
    problem->clear();
    const auto draw = reinterpret_cast<DrawingToPng>(resolve("apkdesk_drawing_to_png", problem));
    QByteArray png;
    // Here the module's own reason goes straight into problem, so a failed drawing can carry a
    // message even though the library loaded.
    if (!draw || !draw(&drawing, &png, problem))
        return QByteArray();
    return png;
}

} // namespace Cli
