#pragma once

// The device side for tests: tests/device/fake_adb_server.py on a loopback port, which
// Debian's real adb client reaches through ANDROID_ADB_SERVER_PORT. The state it answers
// from is a JSON file the test writes and may change while it runs.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>

class FakeAdb
{
public:
    FakeAdb() = default;
    ~FakeAdb() { stop(); }

    // A ready emulator: Android 14, arm64 first, 420 dpi, German.
    static QJsonObject device(const QString &serial = QStringLiteral("emulator-5554"))
    {
        return QJsonObject{
            {QStringLiteral("serial"), serial},
            {QStringLiteral("state"), QStringLiteral("device")},
            {QStringLiteral("model"), QStringLiteral("sdk_gphone64_arm64")},
            {QStringLiteral("props"),
             QJsonObject{{QStringLiteral("ro.product.model"), QStringLiteral("Pixel 7")},
                         {QStringLiteral("ro.build.version.release"), QStringLiteral("14")},
                         {QStringLiteral("ro.build.version.sdk"), QStringLiteral("34")},
                         {QStringLiteral("ro.product.cpu.abilist"), QStringLiteral("arm64-v8a,armeabi-v7a")},
                         {QStringLiteral("ro.sf.lcd_density"), QStringLiteral("420")},
                         {QStringLiteral("persist.sys.locale"), QStringLiteral("de-DE")}}}};
    }

    // Starts the server with the state; false (and a failed QVERIFY) when it does not come up.
    bool start(const QJsonObject &state)
    {
        if (!m_dir.isValid())
            return false;
        setState(state);
        m_server.setProgram(QStringLiteral("/usr/bin/python3"));
        m_server.setArguments({QStringLiteral(APKDESK_SOURCE_DIR "/tests/device/fake_adb_server.py"), statePath(),
                               recordPath()});
        m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // adb never starts a server of its own for an address it takes as remote, as it
        // would for 127.0.0.1 once the fake has gone.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("FAKE_ADB_HOST"), QStringLiteral("127.0.0.2"));
        m_server.setProcessEnvironment(env);
        m_server.start();
        if (!m_server.waitForStarted(10000))
            return false;
        QByteArray line;
        while (!line.contains('\n') && m_server.waitForReadyRead(10000))
            line += m_server.readAll();
        m_port = line.trimmed();
        if (m_port.isEmpty())
            return false;
        // Every adb this test starts, directly or through a shell, talks to the fake.
        qputenv("ANDROID_ADB_SERVER_PORT", m_port);
        qputenv("ADB_SERVER_SOCKET", "tcp:127.0.0.2:" + m_port);
        return true;
    }

    void stop()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.kill();
            m_server.waitForFinished(5000);
        }
    }

    void setState(const QJsonObject &state)
    {
        QSaveFile f(statePath());
        if (f.open(QIODevice::WriteOnly)) {
            f.write(QJsonDocument(state).toJson());
            f.commit();
        }
    }

    // Every service the client asked for, in order.
    QStringList record() const
    {
        QFile f(recordPath());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    // The services other than the handshakes every command makes.
    QStringList services() const
    {
        QStringList s;
        for (const QString &r : record())
            if (r != u"host:version" && !r.startsWith(u"host:tport:") && !r.endsWith(u":features"))
                s.append(r);
        return s;
    }
    void clearRecord() { QFile::remove(recordPath()); }

    QString statePath() const { return m_dir.filePath(QStringLiteral("state.json")); }
    QString recordPath() const { return m_dir.filePath(QStringLiteral("record.txt")); }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QByteArray port() const { return m_port; }

private:
    QTemporaryDir m_dir;
    QProcess m_server;
    QByteArray m_port;
};
