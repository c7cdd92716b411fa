#pragma once

#include <QString>

// The one start-up of the process-wide catalogue, shared by the window and the command
// line, and the console's first choices, said once for both.
namespace QVCatalogueSetup {

// Decode, the function a first start shows.
QString defaultFunction();
// The decoder and builder of a first start.
QString defaultApktool();
// Whether the inspector explains permissions on a first start.
bool defaultPermissionSwitch();

// Tool paths first (they make the user's test key when it is missing), then the function
// table, whose templates carry some of those paths, then the default choices. Runs again
// from scratch when called again (tests point the catalogue at another folder).
void run();

} // namespace QVCatalogueSetup
