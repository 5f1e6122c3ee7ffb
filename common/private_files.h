#pragma once
// Files our programs create hold personal data (e-mail addresses in the log,
// recordings, the cloud's database): only the user who runs them may read them.

namespace velkor {

// Called first thing in main: every file and folder created afterwards is
// owner-only.
void make_new_files_private();

}  // namespace velkor
