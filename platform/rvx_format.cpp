// The store's own file format, `.rvx` (see docs/rvx-format.md).
//
// Plan:
//  1. A fixed 64-byte little-endian header: magic, version, shape, table and
//     control-point counts.
//  2. The colour table (all R, then all G, then all B), the control points,
//     then the cell buffers as they lie in memory.
//  3. Version 2 only: the georeference block, its length in the header.
//  4. An 8-byte checksum of every byte before it.
//  5. The reader checks the header's sizes against the file's length before
//     it allocates anything, then reads and checks the sum while reading.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "safe_files.h"
#include "store_impl.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the .rvx writer stores memory as it lies");

namespace rvprep::store {

namespace {

constexpr unsigned char kMagic[8] = {'R', 'V', 'X', 'F', 0x0D, 0x0A, 0x1A, 0x0A};
// Version 1 files have no georeference block; version 2 files may. An image
// without a georeference is still written as version 1, byte for byte as
// before.
constexpr uint32_t kVersion = 1;
constexpr uint32_t kVersionGeoref = 2;
constexpr size_t kHeaderBytes = 64;
constexpr size_t kGcpBytes = 40;
constexpr size_t kSumBytes = 8;
constexpr size_t kChunk = size_t{1} << 20;

// A streaming 64-bit checksum: four lanes of multiply-xor over 32-byte
// stripes. Every step is a bijection of the lane state, so changing any one
// word of the input always changes the result.
class Checksum {
public:
    void update(const unsigned char* p, size_t n) {
        if (n == 0) return;
        total_ += n;
        if (fill_) {
            const size_t take = std::min(n, sizeof buf_ - fill_);
            std::memcpy(buf_ + fill_, p, take);
            fill_ += take;
            p += take;
            n -= take;
            if (fill_ < sizeof buf_) return;
            stripe(buf_);
            fill_ = 0;
        }
        while (n >= 32) {
            stripe(p);
            p += 32;
            n -= 32;
        }
        std::memcpy(buf_, p, n);
        fill_ = n;
    }

    uint64_t finish() {
        std::memset(buf_ + fill_, 0, sizeof buf_ - fill_);
        if (fill_) stripe(buf_);
        uint64_t h = static_cast<uint64_t>(total_) * kP2;
        for (uint64_t lane : lane_) h = rotl(h ^ mix(lane), 27) * kP3;
        return mix(h);
    }

private:
    static constexpr uint64_t kP1 = 0x9E3779B185EBCA87ull;
    static constexpr uint64_t kP2 = 0xC2B2AE3D27D4EB4Full;
    static constexpr uint64_t kP3 = 0x165667B19E3779F9ull;

    static uint64_t rotl(uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }
    static uint64_t mix(uint64_t v) {
        v ^= v >> 33;
        v *= 0xFF51AFD7ED558CCDull;
        v ^= v >> 33;
        v *= 0xC4CEB9FE1A85EC53ull;
        v ^= v >> 33;
        return v;
    }
    void stripe(const unsigned char* p) {
        for (int i = 0; i < 4; ++i) {
            uint64_t w;
            std::memcpy(&w, p + 8 * i, 8);
            lane_[i] = rotl((lane_[i] ^ w) * kP1, 31);
        }
    }

    uint64_t lane_[4] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull,
                         0x082EFA98EC4E6C89ull};
    unsigned char buf_[32] = {};
    size_t fill_ = 0;
    size_t total_ = 0;
};

template <class T>
void put(unsigned char* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

template <class T>
T get(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

struct File {
    std::FILE* f = nullptr;
    ~File() {
        if (f) std::fclose(f);
    }
};

bool starts_with_magic(std::FILE* f) {
    unsigned char m[sizeof kMagic];
    std::rewind(f);
    return std::fread(m, 1, sizeof m, f) == sizeof m && std::memcmp(m, kMagic, sizeof m) == 0;
}

bool read_block(std::FILE* f, unsigned char* p, size_t n, Checksum& sum) {
    while (n) {
        const size_t take = std::min(n, kChunk);
        if (std::fread(p, 1, take, f) != take) return false;
        sum.update(p, take);
        p += take;
        n -= take;
    }
    return true;
}


// The georeference block an image's file gets; empty when it has none.
std::vector<unsigned char> georef_block_of(const ImageData& d) {
    return has_georeference(d) ? encode_georef_block(d.geo) : std::vector<unsigned char>{};
}

// The block is decoded only after the checksum held, and then with every
// length checked against it.
long read_georef(const std::string& path, const std::vector<unsigned char>& block, rvx* img) {
    if (block.empty()) return RVX_OK;
    std::string why;
    if (decode_georef_block(block.data(), block.size(), georef_band_slots(img), img->data->lut_entries,
                            &img->data->geo, &why) != RVX_OK)
        return fail(RVX_ERR_TRUNCATED, path + ": " + why);
    return RVX_OK;
}

}  // namespace

uint64_t rvx_checksum(const unsigned char* p, size_t n) {
    Checksum sum;
    sum.update(p, n);
    return sum.finish();
}

long read_rvx_stream(std::FILE* f, uint64_t size, const std::string& path, rvx* img) {
    unsigned char h[kHeaderBytes];
    if (size < kHeaderBytes || std::fread(h, 1, kHeaderBytes, f) != kHeaderBytes) {
        if (size >= sizeof kMagic && !starts_with_magic(f))
            return fail(RVX_ERR_FORMAT, path + ": not an RVX image");
        return fail(RVX_ERR_TRUNCATED, path + ": the file ends inside its header");
    }
    if (std::memcmp(h, kMagic, sizeof kMagic) != 0) return fail(RVX_ERR_FORMAT, path + ": not an RVX image");
    const uint32_t version = get<uint32_t>(h + 8);
    if ((version != kVersion && version != kVersionGeoref) || get<uint32_t>(h + 12) != kHeaderBytes)
        return fail(RVX_ERR_FORMAT, path + ": unsupported RVX version");
    const uint64_t georef_bytes = version == kVersionGeoref ? get<uint64_t>(h + 56) : 0;

    const long cell_type = static_cast<long>(get<uint32_t>(h + 16));
    const long bands_info = static_cast<long>(get<uint32_t>(h + 20));
    const int64_t lines = get<int64_t>(h + 24);
    const int64_t cells = get<int64_t>(h + 32);
    const int64_t bands = get<int64_t>(h + 40);
    const uint32_t lut_entries = get<uint32_t>(h + 48);
    const uint32_t gcp_count = get<uint32_t>(h + 52);

    const std::string bad_sizes = path + ": the header's sizes do not match the file (truncated or damaged)";
    long planes = 0;
    size_t plane_bytes = 0;
    if (lines < 0 || cells < 0 || bands < 1 || bands > 65535 || lines > std::numeric_limits<long>::max() ||
        plan_shape(cell_type, static_cast<long>(lines), static_cast<long>(cells), static_cast<long>(bands),
                   bands_info, &planes, &plane_bytes) != RVX_OK)
        return fail(RVX_ERR_TRUNCATED, path + ": the header holds a shape no image can have (" +
                                           std::to_string(lines) + " lines of " + std::to_string(cells) + " cells, " +
                                           std::to_string(bands) + " bands, cell type " + std::to_string(cell_type) +
                                           ", bands-info code " + std::to_string(bands_info) + ")");
    long want_lut = 0;
    rvComputeColorLutNums(cell_type, bands_info, &want_lut);
    if (static_cast<long>(lut_entries) != want_lut) return fail(RVX_ERR_TRUNCATED, bad_sizes);
    // Every size below is bounded by the image limit of plan_shape, so the
    // sum cannot overflow.
    const size_t expected = kHeaderBytes + 3 * size_t{lut_entries} + kGcpBytes * size_t{gcp_count} +
                            plane_bytes * static_cast<size_t>(planes) + kSumBytes;
    // The georeference block takes the rest; a length beyond the file is
    // refused before anything is allocated.
    if (expected > size || georef_bytes != size - expected) return fail(RVX_ERR_TRUNCATED, bad_sizes);

    if (long code = allocate(img, cell_type, static_cast<long>(lines), static_cast<long>(cells),
                             static_cast<long>(bands), bands_info, false))
        return code;
    ImageData& d = *img->data;
    Checksum sum;
    sum.update(h, kHeaderBytes);
    const std::string short_read = path + ": the file could not be read to its end";
    for (auto& t : d.lut) {
        if (!read_block(f, t.data(), t.size(), sum)) return fail(RVX_ERR_TRUNCATED, short_read);
    }
    d.gcps.resize(gcp_count);
    for (Gcp& g : d.gcps) {
        unsigned char r[kGcpBytes];
        if (!read_block(f, r, kGcpBytes, sum)) return fail(RVX_ERR_TRUNCATED, short_read);
        g.on_off = get<int32_t>(r);
        g.pixel = get<double>(r + 8);
        g.line = get<double>(r + 16);
        g.x = get<double>(r + 24);
        g.y = get<double>(r + 32);
    }
    if (describing()) {
        // A description reads no cell, so the checksum cannot be checked:
        // the cells are skipped and only the block is decoded (checked in
        // every length as always).
        const uint64_t skip = d.plane_bytes * static_cast<uint64_t>(d.plane_count);
        std::vector<unsigned char> georef(static_cast<size_t>(georef_bytes));
        if (::fseeko(f, static_cast<off_t>(skip), SEEK_CUR) != 0 || std::fread(georef.data(), 1, georef.size(), f) != georef.size())
            return fail(RVX_ERR_TRUNCATED, short_read);
        return read_georef(path, georef, img);
    }
    for (auto& plane : d.planes) {
        if (!read_block(f, plane, d.plane_bytes, sum)) return fail(RVX_ERR_TRUNCATED, short_read);
    }
    std::vector<unsigned char> georef(static_cast<size_t>(georef_bytes));
    if (!read_block(f, georef.data(), georef.size(), sum)) return fail(RVX_ERR_TRUNCATED, short_read);
    unsigned char stored[kSumBytes];
    if (std::fread(stored, 1, kSumBytes, f) != kSumBytes) return fail(RVX_ERR_TRUNCATED, short_read);
    if (get<uint64_t>(stored) != sum.finish())
        return fail(RVX_ERR_CORRUPT, path + ": checksum mismatch, the file is corrupted");
    return read_georef(path, georef, img);
}

namespace {

class RvxFormat final : public FileFormat {
public:
    long read(const std::string& path, rvx* img) override {
        File file;
        if (long code = open_regular(path, &file.f)) return code;
        struct stat st {};
        if (::fstat(::fileno(file.f), &st) != 0) return fail(RVX_ERR_OPEN, path + ": " + std::strerror(errno));
        return read_rvx_stream(file.f, static_cast<uint64_t>(st.st_size), path, img);
    }

    long write(const std::string& path, rvx* img) override {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) return fail(RVX_ERR_OPEN, path + ": " + std::strerror(errno));
        File file;
        file.f = ::fdopen(fd, "wb");
        if (!file.f) {
            ::close(fd);
            return fail(RVX_ERR_OPEN, path + ": " + std::strerror(errno));
        }
        const ImageData& d = *img->data;
        const std::vector<unsigned char> georef = georef_block_of(d);
        unsigned char h[kHeaderBytes] = {};
        std::memcpy(h, kMagic, sizeof kMagic);
        put<uint32_t>(h + 8, georef.empty() ? kVersion : kVersionGeoref);
        put<uint32_t>(h + 12, kHeaderBytes);
        put<uint32_t>(h + 16, static_cast<uint32_t>(img->cellType));
        put<uint32_t>(h + 20, static_cast<uint32_t>(img->bandsInfo));
        put<int64_t>(h + 24, img->lines);
        put<int64_t>(h + 32, img->cells);
        put<int64_t>(h + 40, img->bands);
        put<uint32_t>(h + 48, static_cast<uint32_t>(d.lut_entries));
        put<uint32_t>(h + 52, static_cast<uint32_t>(d.gcps.size()));
        put<uint64_t>(h + 56, georef.size());

        Checksum sum;
        bool ok = write_block(file.f, h, kHeaderBytes, sum);
        for (const auto& t : d.lut) ok = ok && write_block(file.f, t.data(), t.size(), sum);
        for (const Gcp& g : d.gcps) {
            unsigned char r[kGcpBytes] = {};
            put<int32_t>(r, static_cast<int32_t>(g.on_off));
            put<double>(r + 8, g.pixel);
            put<double>(r + 16, g.line);
            put<double>(r + 24, g.x);
            put<double>(r + 32, g.y);
            ok = ok && write_block(file.f, r, kGcpBytes, sum);
        }
        for (const auto& plane : d.planes) ok = ok && write_block(file.f, plane, d.plane_bytes, sum);
        ok = ok && write_block(file.f, georef.data(), georef.size(), sum);
        unsigned char s[kSumBytes];
        put<uint64_t>(s, sum.finish());
        ok = ok && std::fwrite(s, 1, kSumBytes, file.f) == kSumBytes;
        const int close_result = std::fclose(file.f);
        file.f = nullptr;
        if (!ok || close_result != 0) return fail(RVX_ERR_WRITE, path + ": " + write_failure_text(path, errno));
        return RVX_OK;
    }

    // The file's length is fixed by the image: anything else is a write
    // that did not reach the disk whole.
    long verify(const std::string& path, rvx* img) override {
        const ImageData& d = *img->data;
        const uint64_t expected = kHeaderBytes + 3 * static_cast<uint64_t>(d.lut_entries) +
                                  kGcpBytes * d.gcps.size() + d.plane_bytes * static_cast<uint64_t>(d.plane_count) +
                                  georef_block_of(d).size() + kSumBytes;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_size) != expected)
            return fail(RVX_ERR_WRITE, path + ": the written file is incomplete (" + write_failure_text(path, 0) + ")");
        return RVX_OK;
    }

private:
    static bool write_block(std::FILE* f, const unsigned char* p, size_t n, Checksum& sum) {
        sum.update(p, n);
        return n == 0 || std::fwrite(p, 1, n, f) == n;
    }
};

}  // namespace

FileFormat& rvx_format() {
    static RvxFormat format;
    return format;
}

}  // namespace rvprep::store
