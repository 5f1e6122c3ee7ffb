/*
 * Masks group and other permissions so new files are owner-only.
 */
#include "common/private_files.h"

#include <sys/stat.h>

namespace velkor {

void make_new_files_private() { ::umask(077); }

}  // namespace velkor
