#include "velkor_folder.h"

namespace simlink {

char pathSeparator() { return '\\'; }

}  // namespace simlink
