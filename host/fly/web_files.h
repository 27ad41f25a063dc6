// Where the viewer's files are: installed beside the program, in
// ../share/vessel-host/web relative to its folder (the build tree has the
// same layout).
#pragma once

#include <filesystem>

namespace vh::fly {

std::filesystem::path installedWebFolder();

// Whether the build has the viewer's files: it leaves them out when three.js
// is missing as it is configured, and everything else still builds.
bool viewerBuilt();

// What `fly` and `run --html` say, with status 2, when the build has no viewer.
inline constexpr const char* kViewerLeftOut =
    "the viewer is left out of this build: three.js was missing when it was configured; "
    "scripts/bootstrap.sh installs it, then build again";

}  // namespace vh::fly
