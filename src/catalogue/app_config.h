#pragma once

// Whether the inspector annotates permissions; set from the console's check box.
class QVAppConfig
{
public:
    static void setPermissionSwitch(bool on);
    static bool isPermissionSwitch();
};
