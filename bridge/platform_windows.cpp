/*
 * Windows folder creation through the C runtime's _mkdir.
 */
#include "platform.h"

#include <direct.h>

namespace bridge {

bool makeDirectory(const std::string& path) { return ::_mkdir(path.c_str()) == 0; }

}  // namespace bridge
