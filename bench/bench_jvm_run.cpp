// Runs one command line through APK Desk's streamed runner, with the environment the
// catalogue gives TOOL (none for "-"), the log written to LOG; exits with the run's status.
// Usage: bench_jvm_run RESOURCES TOOL LOG COMMAND-LINE
#include "catalogue/tool_environment.h"
#include "catalogue/wrask_utils.h"
#include "process/log_area.h"
#include "process/task_utils.h"

#include <QCoreApplication>
#include <QFile>

namespace {
class FileLogArea : public QVLogArea
{
public:
    explicit FileLogArea(const QString &path) : m_file(path) { m_file.open(QIODevice::WriteOnly); }
    void appendText(const QString &text) override { m_file.write(text.toUtf8()); }
    QString text() const override { return QString(); }
    void clear() override {}

private:
    QFile m_file;
};
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5)
        return 2;
    QVWraskUtils::setResourceFolder(args.at(1));
    FileLogArea log(args.at(3));
    QVTaskUtils::setLogArea(&log);
    const QVRunEnvironment env = args.at(2) == u"-" ? QVRunEnvironment() : QVToolEnvironment::forTool(args.at(2));
    int status = 1;
    QObject::connect(QVTaskUtils::events(), &QVTaskEvents::taskFinished, &app, [&status](quint64, int s, bool) {
        status = s;
        // The end marker is queued ahead of this; one more turn delivers it.
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    });
    QVTaskUtils::runFramed(args.at(4), {QString(), QString()}, QString(), QString(), nullptr, &env);
    app.exec();
    QVTaskUtils::setLogArea(nullptr);
    return status;
}
