#pragma once
// The Velkor folder under the user's application-data folder, where the
// bridge keeps its diagnostic file and test recordings. The separator is the
// platform's (velkor_folder_<platform>.cpp).

#include <string>

namespace simlink {

// appData + separator + "Velkor" + separator.
std::string velkorFolder(const std::string& appData);

}  // namespace simlink
