// Where the viewer's files are: installed beside the program, in
// ../share/vessel-host/web relative to its folder (the build tree has the
// same layout).
#pragma once

#include <filesystem>

namespace vh::fly {

std::filesystem::path installedWebFolder();

}  // namespace vh::fly
