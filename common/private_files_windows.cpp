#include "common/private_files.h"

namespace velkor {

// New files inherit the folder's access list, which for the user's own
// folders already admits only the user and administrators.
void make_new_files_private() {}

}  // namespace velkor
