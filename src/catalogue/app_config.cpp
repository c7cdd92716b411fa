/*
 * Keeps the console's three choices in process-wide statics that start as: switch off, aapt 2,
 * full decode. Only the aapt version is also exported, into the tools' environment, and only for
 * the values 1 and 2.
 */
#include "catalogue/app_config.h"

#include "process/tool_variables.h"

namespace {
bool s_permissionSwitch = false;
int s_aaptVersion = QVAppConfig::defaultAaptVersion;
bool s_codeOnlyDecode = false;
}

void QVAppConfig::setPermissionSwitch(bool on)
{
    s_permissionSwitch = on;
}

bool QVAppConfig::isPermissionSwitch()
{
    return s_permissionSwitch;
}

void QVAppConfig::setAaptVersion(int version)
{
    // Any other value leaves both the stored version and the environment as they were.
    if (version != 1 && version != 2)
        return;
    s_aaptVersion = version;
    QVToolVariables::set(QByteArrayLiteral("APKDESK_AAPT"), QByteArray::number(version));
}

int QVAppConfig::aaptVersion()
{
    return s_aaptVersion;
}

QString QVAppConfig::aaptName(int version)
{
    return version == 1 ? QStringLiteral("aapt") : QStringLiteral("aapt2");
}

void QVAppConfig::setCodeOnlyDecode(bool on)
{
    s_codeOnlyDecode = on;
}

bool QVAppConfig::isCodeOnlyDecode()
{
    return s_codeOnlyDecode;
}
