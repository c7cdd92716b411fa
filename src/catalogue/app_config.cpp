#include "catalogue/app_config.h"

namespace {
bool s_permissionSwitch = false;
}

void QVAppConfig::setPermissionSwitch(bool on)
{
    s_permissionSwitch = on;
}

bool QVAppConfig::isPermissionSwitch()
{
    return s_permissionSwitch;
}
