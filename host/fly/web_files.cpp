/*
 * Finds the web folder from the running program's own path.
 */
#include "host/fly/web_files.h"

namespace vh::fly {

// If that link cannot be read, the fallback depends on the working directory.
std::filesystem::path installedWebFolder() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "share/vessel-host/web";
    return self.parent_path() / VESSEL_WEB_DIR_FROM_BIN;
}

bool viewerBuilt() { return VESSEL_VIEWER_BUILT != 0; }

}  // namespace vh::fly
