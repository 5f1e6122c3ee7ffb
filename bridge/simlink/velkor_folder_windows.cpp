#include "velkor_folder.h"

namespace simlink {

std::string velkorFolder(const std::string& appData) { return appData + "\\Velkor\\"; }

}  // namespace simlink
