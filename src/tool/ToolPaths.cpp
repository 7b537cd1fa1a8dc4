/*
 * Fills in the running application's resources folder and keeps the default fallback path.
 */
#include "tool/ToolPaths.h"

#include "platform/Resources.h"

ToolPaths ToolPaths::forApplication()
{
    ToolPaths paths;
    paths.resourcesDir = applicationResourcesDir();
    return paths;
}
