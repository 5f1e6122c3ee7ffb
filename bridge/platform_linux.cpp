/*
 * Linux folder creation through mkdir with mode 0777, less the process umask.
 */
#include "platform.h"

#include <sys/stat.h>

namespace bridge {

bool makeDirectory(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0; }

}  // namespace bridge
