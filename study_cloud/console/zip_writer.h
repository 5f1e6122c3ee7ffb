#pragma once
// Writes a .zip archive of files, each compressed with zlib's deflate.
// Archives stay under 4 GiB and 65,535 entries (no ZIP64); beyond that the
// writer refuses with an error rather than write a damaged archive.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace velkor::cloud {

class ZipWriter {
public:
    // Creates (truncates) the archive; throws std::runtime_error.
    explicit ZipWriter(const std::filesystem::path& archive);
    // Adds one file's contents under the given name ("/"-separated).
    void add_file(const std::string& name, const std::filesystem::path& file);
    void add_text(const std::string& name, const std::string& contents);
    // Writes the central directory; the archive is complete only after this.
    void finish();

private:
    struct Entry {
        std::string name;
        std::uint32_t crc = 0;
        std::uint64_t compressed = 0;
        std::uint64_t size = 0;
        std::uint64_t offset = 0;
    };
    template <typename Feed>
    void add(const std::string& name, Feed feed);

    std::filesystem::path path_;
    std::ofstream out_;
    std::vector<Entry> entries_;
    std::uint16_t dos_time_ = 0;
    std::uint16_t dos_date_ = 0;
};

}  // namespace velkor::cloud
