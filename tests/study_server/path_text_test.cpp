#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "study_server/app/path_text.h"
#include "tests/common/temp_folder.h"

namespace velkor {
namespace {

// A user folder outside the Windows ANSI code page: the log and the bridge's
// arguments need its name as UTF-8 whatever that code page is.
TEST(PathText, NonAsciiFolderNamesAreUtf8BothWays) {
    const std::string name = "\xC5\x81ukasz \xE2\x80\x93 \xC3\xA9t\xC3\xA9";  // "Łukasz – été"
    const std::filesystem::path folder = test::make_unique_temp_folder("path") / path_from_utf8(name);
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    std::ofstream(folder / "log.txt") << "x";

    EXPECT_EQ(utf8(folder.filename()), name);
    EXPECT_TRUE(std::filesystem::exists(path_from_utf8(utf8(folder)) / "log.txt"));
    std::filesystem::remove_all(folder.parent_path());
}

}  // namespace
}  // namespace velkor
