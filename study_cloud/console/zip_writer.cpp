/*
 * Writes a zip archive in one pass with no data descriptors. The constructor opens the file and
 * fixes one DOS timestamp for all entries. add_file and add_text both go through add, which writes
 * a local header with zero CRC and sizes, streams the data through raw deflate while counting
 * bytes and the CRC, then seeks back to patch those fields and records an Entry. finish must be
 * called last: it writes the central directory and end record from the collected entries.
 */
#include "zip_writer.h"

#include <chrono>
#include <ctime>
#include <limits>
#include <stdexcept>

#include <zlib.h>

namespace velkor::cloud {

namespace {

// 0xFFFFFFFF, the largest value the 32-bit size and offset fields can hold; entries and the
// directory are checked against it.
constexpr std::uint64_t zip32_limit = std::numeric_limits<std::uint32_t>::max();

// Little-endian, as zip requires: 0x0800 goes out as the bytes 00 08.
void put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
}
// Low byte first, so the signature 0x04034b50 goes out as 50 4b 03 04.
void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

}  // namespace

ZipWriter::ZipWriter(const std::filesystem::path& archive)
    : path_(archive), out_(archive, std::ios::binary | std::ios::trunc) {
    if (!out_) throw std::runtime_error("cannot write " + archive.string() + "; check the data folder");
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    // DOS time keeps hour, minute and seconds halved: 14:30:59 gives (14<<11)|(30<<5)|29 = 29661.
    dos_time_ = static_cast<std::uint16_t>((utc.tm_hour << 11) | (utc.tm_min << 5) | (utc.tm_sec / 2));
    // DOS dates count years from 1980 in bits 9-15, while tm_year counts from 1900, hence the 80;
    // months become 1-based.
    dos_date_ = static_cast<std::uint16_t>(((utc.tm_year - 80) << 9) | ((utc.tm_mon + 1) << 5) | utc.tm_mday);
}

template <typename Feed>
void ZipWriter::add(const std::string& name, Feed feed) {
    // The end record holds the entry count in 16 bits.
    if (entries_.size() >= 0xffff) throw std::runtime_error("too many files for one zip archive");
    Entry entry;
    entry.name = name;
    // Where this entry's local header starts; used both to patch it below and in the central
    // directory.
    entry.offset = static_cast<std::uint64_t>(out_.tellp());

    // Local header; CRC and sizes are filled in once the data is written.
    std::string header;
    put32(header, 0x04034b50);
    put16(header, 20);          // version needed
    put16(header, 0x0800);      // names are UTF-8
    put16(header, 8);           // deflate
    put16(header, dos_time_);
    put16(header, dos_date_);
    // CRC, compressed size and uncompressed size start at byte 14 (4+2+2+2+2+2) and are patched
    // once the data is written.
    put32(header, 0);
    put32(header, 0);
    put32(header, 0);
    put16(header, static_cast<std::uint16_t>(name.size()));
    // No extra field.
    put16(header, 0);
    header += name;
    out_.write(header.data(), static_cast<std::streamsize>(header.size()));

    z_stream z{};
    // Negative window bits give raw deflate without the zlib header and trailer, which is what zip
    // method 8 stores.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("cannot start compression");
    // The initial CRC value, to which each slice is then added.
    uLong crc = crc32(0, nullptr, 0);
    char buffer[64 * 1024];
    // Keeps calling deflate while it fills the whole 64 KiB buffer, since a full buffer means more
    // output may be waiting.
    auto pump = [&](const char* data, size_t length, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        z.avail_in = static_cast<uInt>(length);
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            size_t produced = sizeof buffer - z.avail_out;
            out_.write(buffer, static_cast<std::streamsize>(produced));
            // The compressed size is the total bytes actually written.
            entry.compressed += produced;
        } while (z.avail_out == 0);
    };
    // The feed calls this for each slice; CRC and uncompressed size are taken over the input
    // bytes.
    feed([&](const char* data, size_t length) {
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(length));
        entry.size += length;
        pump(data, length, Z_NO_FLUSH);
    });
    // Flushes what deflate still holds and ends the stream, so even empty input yields a valid
    // entry.
    pump(nullptr, 0, Z_FINISH);
    deflateEnd(&z);
    entry.crc = static_cast<std::uint32_t>(crc);
    // Stream errors stick, so one check after all writes catches any failed write.
    if (!out_) throw std::runtime_error("cannot write " + path_.string() + "; is the disk full?");
    // Sizes are only known after streaming, so an oversized entry is refused after it was written.
    if (entry.size > zip32_limit || entry.compressed > zip32_limit || static_cast<std::uint64_t>(out_.tellp()) > zip32_limit)
        throw std::runtime_error("the export is larger than a zip archive can hold (4 GiB); use velkor-study-cloud export");

    auto end = out_.tellp();
    std::string sizes;
    put32(sizes, entry.crc);
    put32(sizes, static_cast<std::uint32_t>(entry.compressed));
    put32(sizes, static_cast<std::uint32_t>(entry.size));
    // Patches the 12 bytes at offset 14, then returns to the end so the next entry follows the
    // data.
    out_.seekp(static_cast<std::streamoff>(entry.offset + 14));
    out_.write(sizes.data(), static_cast<std::streamsize>(sizes.size()));
    out_.seekp(end);
    entries_.push_back(std::move(entry));
}

void ZipWriter::add_file(const std::string& name, const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    // A final partial read fails but sets gcount, so the loop still writes it: a 100 KiB file goes
    // out as 64 KiB then 36 KiB.
    add(name, [&in](auto&& write) {
        char chunk[64 * 1024];
        while (in.read(chunk, sizeof chunk) || in.gcount() > 0) write(chunk, static_cast<size_t>(in.gcount()));
    });
}

// Slices of 1 MiB: 2.5 MiB of text is written as 1, 1 and 0.5 MiB; empty text writes nothing.
void ZipWriter::add_text(const std::string& name, const std::string& contents) {
    add(name, [&contents](auto&& write) {
        // zlib counts in 32 bits; feed in slices.
        for (size_t at = 0; at < contents.size(); at += 1 << 20)
            write(contents.data() + at, std::min<size_t>(1 << 20, contents.size() - at));
    });
}

void ZipWriter::finish() {
    std::uint64_t directory_offset = static_cast<std::uint64_t>(out_.tellp());
    std::string directory;
    for (const auto& e : entries_) {
        put32(directory, 0x02014b50);
        put16(directory, 0x0314);   // made by: Unix, version 2.0
        put16(directory, 20);
        put16(directory, 0x0800);
        put16(directory, 8);
        put16(directory, dos_time_);
        put16(directory, dos_date_);
        put32(directory, e.crc);
        put32(directory, static_cast<std::uint32_t>(e.compressed));
        put32(directory, static_cast<std::uint32_t>(e.size));
        put16(directory, static_cast<std::uint16_t>(e.name.size()));
        // Extra field length, comment length, starting disk and internal attributes are all zero.
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        // The Unix mode sits in the upper 16 bits of the external attributes.
        put32(directory, 0100644u << 16);   // rw-r--r-- regular file
        put32(directory, static_cast<std::uint32_t>(e.offset));
        directory += e.name;
    }
    // Checked before writing, since the end record stores the directory's offset in 32 bits.
    if (directory_offset + directory.size() > zip32_limit)
        throw std::runtime_error("the export is larger than a zip archive can hold (4 GiB); use velkor-study-cloud export");
    // Taken before the end record is appended to the same string.
    const auto directory_size = static_cast<std::uint32_t>(directory.size());
    put32(directory, 0x06054b50);
    // Single-disk archive: this disk and the directory's disk are both 0.
    put16(directory, 0);
    put16(directory, 0);
    // Entry count on this disk and in total, which are the same.
    put16(directory, static_cast<std::uint16_t>(entries_.size()));
    put16(directory, static_cast<std::uint16_t>(entries_.size()));
    put32(directory, directory_size);
    put32(directory, static_cast<std::uint32_t>(directory_offset));
    put16(directory, 0);
    out_.write(directory.data(), static_cast<std::streamsize>(directory.size()));
    // Closing flushes the buffered data, so a full disk shows up only in the check after it.
    out_.close();
    if (!out_) throw std::runtime_error("cannot write " + path_.string() + "; is the disk full?");
}

}  // namespace velkor::cloud
