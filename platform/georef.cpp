// The store's georeference: get and set calls for the geotransform, the
// coordinate system, per-band nodata, descriptions and colour
// interpretations, the colour table's file entries, the attribute table and
// the metadata items; the write options; and the `.rvx` block that keeps
// them (docs/rvx-format.md).
//
// Plan of the block:
//  1. A sequence of records, each a uint32 tag, a uint64 payload length and
//     the payload; records of unknown tags are skipped, so later versions
//     can add items.
//  2. Decoding checks every length and count against the bytes left in the
//     block before it allocates, and fills the result only when the whole
//     block is sound.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "store_impl.h"

namespace rvprep::store {

namespace {

// Each thread has its own copy, so options set on one thread are not seen by writes on another.
// References from default_write_options() point at the calling thread's copy.
thread_local WriteOptions g_default_write;

// These numbers are stored in files: a changed or reused one would make older blocks decode as the
// wrong item. A new item takes a new number, plus a case in decode_georef_block, a record in
// encode_georef_block and a test in has_georeference.
enum Tag : uint32_t {
    kTagGeotransform = 1,
    kTagCrs = 2,
    kTagBand = 3,
    kTagTableEntries = 4,
    kTagMetadata = 5,
    kTagAttributeTable = 6,
};

// Builds the block in one growing buffer. Only one record can be open at a time, since a single
// position is kept for the length still to be filled in.
class Writer {
public:
    // Appends the value's bytes as they lie in memory. Callers name T explicitly so that the
    // stored width is fixed: a plain `long` is 4 bytes on some platforms and 8 on others.
    template <class T>
    void put(T v) {
        unsigned char b[sizeof v];
        std::memcpy(b, &v, sizeof v);
        out_.insert(out_.end(), b, b + sizeof v);
    }
    void bytes(const std::string& s) { out_.insert(out_.end(), s.begin(), s.end()); }
    void text(const std::string& s) {
        put<uint32_t>(static_cast<uint32_t>(s.size()));
        bytes(s);
    }
    // Starts a record; end_record fills in its length.
    void begin_record(uint32_t tag) {
        put<uint32_t>(tag);
        // An index, not a pointer, because the buffer may move as the payload is appended.
        length_at_ = out_.size();
        put<uint64_t>(0);
    }
    void end_record() {
        // Counts the payload alone, without tag or length field. A geotransform record at the
        // start of the block has its length at 4 and ends at 60, so 60 - 4 - 8 = 48, the six
        // doubles.
        const uint64_t n = out_.size() - length_at_ - sizeof(uint64_t);
        std::memcpy(out_.data() + length_at_, &n, sizeof n);
    }
    // Moves the buffer out, so it is the last call on a writer.
    std::vector<unsigned char> take() { return std::move(out_); }

private:
    std::vector<unsigned char> out_;
    size_t length_at_ = 0;
};

// A cursor over bytes it does not own; they must outlive it. Every read is checked against left()
// before the position moves, so `at_` stays at or below `n_` and the subtraction in left() cannot
// wrap.
class Reader {
public:
    Reader(const unsigned char* p, size_t n) : p_(p), n_(n) {}
    size_t left() const { return n_ - at_; }
    template <class T>
    bool get(T* v) {
        if (left() < sizeof *v) return false;
        // Copied rather than read through a cast pointer, since texts of any length come before
        // and the value may lie at an unaligned address.
        std::memcpy(v, p_ + at_, sizeof *v);
        at_ += sizeof *v;
        return true;
    }
    bool bytes(size_t n, std::string* s) {
        if (left() < n) return false;
        s->assign(reinterpret_cast<const char*>(p_ + at_), n);
        at_ += n;
        return true;
    }
    // The length is checked by bytes() before the string is assigned, so a damaged length fails
    // instead of asking for a huge string. A failure there leaves the cursor behind the length;
    // callers give up on the record at that point.
    bool text(std::string* s) {
        uint32_t n = 0;
        return get(&n) && bytes(n, s);
    }
    bool skip(size_t n) {
        if (left() < n) return false;
        at_ += n;
        return true;
    }
    const unsigned char* here() const { return p_ + at_; }

private:
    const unsigned char* p_;
    size_t n_;
    size_t at_ = 0;
};

// Fills the table as it goes and may leave it half filled on false. The caller decodes into a
// local Georeference that it then drops.
bool decode_attribute_table(Reader& r, AttributeTable* t) {
    uint32_t thematic = 0, columns = 0;
    uint64_t rows = 0;
    // The 12 bytes are a column's type, usage and name length; the 4 are the length of an empty
    // text. With 40 bytes left, at most 3 columns and 10 rows pass. Dividing what is left, rather
    // than multiplying the counts, keeps a large count from overflowing.
    if (!r.get(&thematic) || !r.get(&rows) || !r.get(&columns)) return false;
    // Each column takes at least 12 bytes, each value at least 4.
    if (columns > r.left() / 12 || (columns && rows > r.left() / 4)) return false;
    t->thematic = thematic ? 1 : 0;
    t->rows = static_cast<long>(rows);
    t->columns.resize(columns);
    for (AttributeColumn& c : t->columns) {
        uint32_t type = 0, usage = 0;
        if (!r.get(&type) || !r.get(&usage) || !r.text(&c.name) || type > 2) return false;
        c.type = type;
        c.usage = usage;
        if (type == 2) {
            // Tested again for each column, because the names and values read so far have used up
            // part of the bytes the first test counted on.
            if (rows > r.left() / 4) return false;
            c.texts.resize(static_cast<size_t>(rows));
            for (std::string& s : c.texts)
                if (!r.text(&s)) return false;
        } else {
            // Types 0 and 1 both keep their values as doubles, so each row needs 8 bytes here.
            if (rows > r.left() / 8) return false;
            c.numbers.resize(static_cast<size_t>(rows));
            for (double& v : c.numbers)
                if (!r.get(&v)) return false;
        }
    }
    return true;
}

// Gives the band's entry, growing the list to the full number of slots first, or null for a null
// image or a band out of range. Getters grow the list too, which is harmless: empty entries are
// neither counted by has_georeference nor written. The pointer holds until the list is resized or
// replaced.
BandGeoreference* band_at(rvx* img, long band) {
    if (!img || band < 0 || band >= georef_band_slots(img)) return nullptr;
    auto& bands = img->data->geo.bands;
    if (bands.size() < static_cast<size_t>(georef_band_slots(img))) bands.resize(static_cast<size_t>(georef_band_slots(img)));
    return &bands[static_cast<size_t>(band)];
}

long bad_band(long band) { return fail(RVX_ERR_ARGUMENT, "no band " + std::to_string(band)); }

long check_geotransform(const double* gt) {
    for (int i = 0; i < 6; ++i)
        if (!std::isfinite(gt[i])) return fail(RVX_ERR_ARGUMENT, "a geotransform of numbers that are not finite");
    return RVX_OK;
}

// Zero passes and stands for no code. The upper limit is the one the decoder applies, so a code
// accepted here can be read back.
long check_epsg(long epsg) {
    if (epsg < 0 || epsg > std::numeric_limits<int32_t>::max()) return fail(RVX_ERR_ARGUMENT, "bad EPSG code");
    return RVX_OK;
}

// The bound is the image's present colour table, so the table has to be in place before its entry
// count is set.
long check_table_entries(const rvx* img, long entries) {
    if (entries < 0 || entries > img->data->lut_entries)
        return fail(RVX_ERR_ARGUMENT, std::to_string(entries) + " colour-table entries for a table of " +
                                          std::to_string(img->data->lut_entries));
    return RVX_OK;
}

}  // namespace

// The larger of the two counts, so that an index valid for either has a slot: 1 and 3 give 3.
long georef_band_slots(const rvx* img) { return std::max(img->bands, img->reachable); }

// True exactly when encode_georef_block would write at least one record; the two sets of
// conditions have to change together. Bands are judged by content, since the list may hold empty
// entries.
bool has_georeference(const ImageData& d) {
    const Georeference& g = d.geo;
    if (g.has_geotransform || !g.crs_wkt.empty() || g.epsg || g.table_file_entries || !g.attribute_table.empty() ||
        !g.metadata.empty())
        return true;
    for (const BandGeoreference& b : g.bands)
        if (b.has_nodata || !b.description.empty() || b.colour_interp) return true;
    return false;
}

long check_attribute_table(const AttributeTable& t) {
    if (t.rows < 0) return fail(RVX_ERR_ARGUMENT, "an attribute table with a negative row count");
    for (const AttributeColumn& c : t.columns) {
        // The type is checked first because it decides which of the two value lists is counted.
        if (c.type < 0 || c.type > 2) return fail(RVX_ERR_ARGUMENT, "attribute column " + c.name + ": unknown type");
        const size_t n = c.type == 2 ? c.texts.size() : c.numbers.size();
        // The block stores one row count for the whole table and none per column. A column of
        // another length would shift all that is read after it.
        if (n != static_cast<size_t>(t.rows))
            return fail(RVX_ERR_ARGUMENT, "attribute column " + c.name + " has " + std::to_string(n) + " values for " +
                                              std::to_string(t.rows) + " rows");
    }
    return RVX_OK;
}

// Writes only the items that are set, so a georeference with none gives an empty block, which
// decodes without error.
std::vector<unsigned char> encode_georef_block(const Georeference& g) {
    Writer w;
    if (g.has_geotransform) {
        w.begin_record(kTagGeotransform);
        for (double v : g.geotransform) w.put<double>(v);
        w.end_record();
    }
    if (!g.crs_wkt.empty() || g.epsg) {
        w.begin_record(kTagCrs);
        // The code has a fixed width and comes first, so the text needs no length of its own: it
        // is whatever remains of the record.
        w.put<int64_t>(g.epsg);
        w.bytes(g.crs_wkt);
        w.end_record();
    }
    for (size_t i = 0; i < g.bands.size(); ++i) {
        const BandGeoreference& b = g.bands[i];
        // Bands with nothing to keep are left out, which is why each record carries its index. If
        // only the third band has a description, the block holds one band record, with index 2.
        if (!b.has_nodata && b.description.empty() && !b.colour_interp) continue;
        w.begin_record(kTagBand);
        w.put<uint32_t>(static_cast<uint32_t>(i));
        w.put<uint32_t>(b.has_nodata ? 1u : 0u);
        // Written even without the nodata flag, so that the fields after it keep their places. A
        // band described as "red" takes 4 + 4 + 8 + 4 + 4 + 3 = 27 bytes of payload.
        w.put<double>(b.nodata);
        w.put<int32_t>(static_cast<int32_t>(b.colour_interp));
        w.text(b.description);
        w.end_record();
    }
    if (g.table_file_entries) {
        w.begin_record(kTagTableEntries);
        w.put<uint32_t>(static_cast<uint32_t>(g.table_file_entries));
        w.end_record();
    }
    for (const auto& [key, value] : g.metadata) {
        w.begin_record(kTagMetadata);
        // Only the key needs a length; the value runs to the end of the record. Key "A" with value
        // "xy" makes 4 + 1 + 2 = 7 bytes, and the decoder takes the 2 left after the key as the
        // value.
        w.text(key);
        w.bytes(value);
        w.end_record();
    }
    if (!g.attribute_table.empty()) {
        const AttributeTable& t = g.attribute_table;
        w.begin_record(kTagAttributeTable);
        w.put<uint32_t>(t.thematic ? 1u : 0u);
        w.put<uint64_t>(static_cast<uint64_t>(t.rows));
        w.put<uint32_t>(static_cast<uint32_t>(t.columns.size()));
        for (const AttributeColumn& c : t.columns) {
            w.put<uint32_t>(static_cast<uint32_t>(c.type));
            w.put<uint32_t>(static_cast<uint32_t>(c.usage));
            w.text(c.name);
            if (c.type == 2)
                for (const std::string& s : c.texts) w.text(s);
            else
                for (double v : c.numbers) w.put<double>(v);
        }
        w.end_record();
    }
    return w.take();
}

long decode_georef_block(const unsigned char* p, size_t n, long band_slots, long table_size, Georeference* out,
                         std::string* why) {
    // Decoded into a local and moved to `out` at the very end, so a failure leaves the caller's
    // georeference as it was.
    Georeference g;
    g.bands.resize(static_cast<size_t>(band_slots));
    Reader r(p, n);
    auto bad = [&](const std::string& what) {
        *why = what;
        return RVX_ERR_TRUNCATED;
    };
    while (r.left()) {
        uint32_t tag = 0;
        uint64_t len = 0;
        // The length is compared with what remains after the 12 bytes of tag and length: in a
        // block of 20 bytes a first record may claim 8, not 9. This also makes the narrowing to
        // size_t below lossless.
        if (!r.get(&tag) || !r.get(&len) || len > r.left()) return bad("a georeference record runs past its block");
        // A reader confined to this record, so a damaged item cannot read into the next one.
        Reader rec(r.here(), static_cast<size_t>(len));
        // The outer cursor passes the whole record whatever the case below consumes. Unknown tags
        // are skipped this way, and so are extra bytes at the end of a known record.
        r.skip(static_cast<size_t>(len));
        bool ok = true;
        switch (tag) {
            case kTagGeotransform:
                g.has_geotransform = true;
                for (double& v : g.geotransform) ok = ok && rec.get(&v);
                break;
            case kTagCrs: {
                int64_t epsg = 0;
                ok = rec.get(&epsg) && rec.bytes(rec.left(), &g.crs_wkt) && epsg >= 0 &&
                     epsg <= std::numeric_limits<int32_t>::max();
                g.epsg = static_cast<long>(epsg);
                break;
            }
            case kTagBand: {
                uint32_t index = 0, flags = 0;
                int32_t interp = 0;
                double nodata = 0;
                std::string text;
                ok = rec.get(&index) && rec.get(&flags) && rec.get(&nodata) && rec.get(&interp) && rec.text(&text);
                // Tested before the index is used on the list, and reported with a text of its own
                // because the record itself is intact.
                if (ok && index >= static_cast<uint32_t>(band_slots)) return bad("a georeference record names a band the image lacks");
                if (ok) {
                    BandGeoreference& b = g.bands[index];
                    // Only the lowest bit is looked at; others are ignored.
                    b.has_nodata = flags & 1u;
                    b.nodata = nodata;
                    b.colour_interp = interp;
                    b.description = std::move(text);
                }
                break;
            }
            case kTagTableEntries: {
                uint32_t entries = 0;
                // The same limit as check_table_entries, against the table size the caller passes.
                ok = rec.get(&entries) && static_cast<long>(entries) <= table_size;
                g.table_file_entries = static_cast<long>(entries);
                break;
            }
            case kTagMetadata: {
                std::string key, value;
                ok = rec.text(&key) && rec.bytes(rec.left(), &value);
                if (ok) g.metadata.emplace_back(std::move(key), std::move(value));
                break;
            }
            case kTagAttributeTable: ok = decode_attribute_table(rec, &g.attribute_table); break;
            default: break;  // a later version's item
        }
        if (!ok) return bad("a georeference record is damaged (tag " + std::to_string(tag) + ")");
    }
    *out = std::move(g);
    return RVX_OK;
}

const WriteOptions& default_write_options() { return g_default_write; }
void set_default_write_options(const WriteOptions& options) { g_default_write = options; }

}  // namespace rvprep::store

using namespace rvprep::store;

// Returns from the calling function, so it belongs before anything is changed. All conditions
// share one message: rvSetMetadataItemOfRvx reports an empty key as a null argument too.
#define RVX_NEED(cond)                                                    \
    do {                                                                  \
        if (!(cond)) return fail(RVX_ERR_ARGUMENT, "null argument");      \
    } while (0)

// The six numbers are copied even when `has` is 0, so callers must look at `has` before using
// them.
long rvGetGeoTransformOfRvx(rvx* img, double* gt6, long* has) {
    RVX_NEED(img && gt6 && has);
    const Georeference& g = img->data->geo;
    *has = g.has_geotransform ? 1 : 0;
    std::copy(g.geotransform, g.geotransform + 6, gt6);
    return RVX_OK;
}

long rvSetGeoTransformOfRvx(rvx* img, const double* gt6) {
    RVX_NEED(img);
    Georeference& g = img->data->geo;
    if (gt6) {
        // Checked before copying, so a refused geotransform leaves the old one in place.
        if (long code = check_geotransform(gt6)) return code;
        std::copy(gt6, gt6 + 6, g.geotransform);
        g.has_geotransform = true;
    } else {
        g.has_geotransform = false;
        const double identity[6] = {0, 1, 0, 0, 0, 1};
        std::copy(identity, identity + 6, g.geotransform);
    }
    img->changed = 1;
    return RVX_OK;
}

// The text belongs to the image: the pointer holds until the coordinate system is set again or the
// image goes. Callers who need it longer copy it.
long rvGetCrsOfRvx(rvx* img, const char** wkt, long* epsg) {
    RVX_NEED(img && wkt && epsg);
    *wkt = img->data->geo.crs_wkt.c_str();
    *epsg = img->data->geo.epsg;
    return RVX_OK;
}

long rvSetCrsOfRvx(rvx* img, const char* wkt, long epsg) {
    RVX_NEED(img);
    if (long code = check_epsg(epsg)) return code;
    // A null text clears the stored one. Text and code are kept side by side and not compared;
    // with an empty text and code 0 no record is written.
    img->data->geo.crs_wkt = wkt ? wkt : "";
    img->data->geo.epsg = epsg;
    img->changed = 1;
    return RVX_OK;
}

long rvGetBandNodataOfRvx(rvx* img, long band, long* has, double* value) {
    RVX_NEED(img && has && value);
    const BandGeoreference* b = band_at(img, band);
    if (!b) return bad_band(band);
    *has = b->has_nodata ? 1 : 0;
    *value = b->nodata;
    return RVX_OK;
}

long rvSetBandNodataOfRvx(rvx* img, long band, long has, double value) {
    RVX_NEED(img);
    BandGeoreference* b = band_at(img, band);
    if (!b) return bad_band(band);
    b->has_nodata = has != 0;
    // Without the flag the value is reset to 0, so a stale number is not handed out by the getter
    // or stored in the block.
    b->nodata = has ? value : 0;
    img->changed = 1;
    return RVX_OK;
}

long rvGetBandDescriptionOfRvx(rvx* img, long band, const char** text) {
    RVX_NEED(img && text);
    const BandGeoreference* b = band_at(img, band);
    if (!b) return bad_band(band);
    *text = b->description.c_str();
    return RVX_OK;
}

long rvSetBandDescriptionOfRvx(rvx* img, long band, const char* text) {
    RVX_NEED(img);
    BandGeoreference* b = band_at(img, band);
    if (!b) return bad_band(band);
    b->description = text ? text : "";
    img->changed = 1;
    return RVX_OK;
}

long rvGetBandColorInterpOfRvx(rvx* img, long band, long* interp) {
    RVX_NEED(img && interp);
    const BandGeoreference* b = band_at(img, band);
    if (!b) return bad_band(band);
    *interp = b->colour_interp;
    return RVX_OK;
}

long rvSetBandColorInterpOfRvx(rvx* img, long band, long interp) {
    RVX_NEED(img);
    BandGeoreference* b = band_at(img, band);
    if (!b) return bad_band(band);
    // Zero counts as nothing to keep in has_georeference and the encoder, so setting it clears the
    // band's interpretation.
    if (interp < 0 || interp > 255) return fail(RVX_ERR_ARGUMENT, "bad colour interpretation " + std::to_string(interp));
    b->colour_interp = interp;
    img->changed = 1;
    return RVX_OK;
}

long rvGetColorLutFileEntriesOfRvx(rvx* img, long* entries) {
    RVX_NEED(img && entries);
    *entries = img->data->geo.table_file_entries;
    return RVX_OK;
}

long rvSetColorLutFileEntriesOfRvx(rvx* img, long entries) {
    RVX_NEED(img);
    if (long code = check_table_entries(img, entries)) return code;
    img->data->geo.table_file_entries = entries;
    img->changed = 1;
    return RVX_OK;
}

long rvGetMetadataCountOfRvx(rvx* img, long* count) {
    RVX_NEED(img && count);
    *count = static_cast<long>(img->data->geo.metadata.size());
    return RVX_OK;
}

// Both pointers go into the image's list and hold only until its items change. Removing an item
// moves later ones down by one index.
long rvGetMetadataItemOfRvx(rvx* img, long index, const char** key, const char** value) {
    RVX_NEED(img && key && value);
    const auto& items = img->data->geo.metadata;
    if (index < 0 || static_cast<size_t>(index) >= items.size())
        return fail(RVX_ERR_ARGUMENT, "no metadata item " + std::to_string(index));
    *key = items[static_cast<size_t>(index)].first.c_str();
    *value = items[static_cast<size_t>(index)].second.c_str();
    return RVX_OK;
}

long rvSetMetadataItemOfRvx(rvx* img, const char* key, const char* value) {
    RVX_NEED(img && key && *key);
    auto& items = img->data->geo.metadata;
    auto it = std::find_if(items.begin(), items.end(), [&](const auto& kv) { return kv.first == key; });
    // A null value removes the item, while an empty string is kept as a value. Removing a key that
    // is not there succeeds and still marks the image as changed.
    if (!value) {
        if (it != items.end()) items.erase(it);
    } else if (it != items.end()) {
        it->second = value;
    } else {
        items.emplace_back(key, value);
    }
    img->changed = 1;
    return RVX_OK;
}

long rvGetAttributeTableOfRvx(rvx* img, AttributeTable* table) {
    RVX_NEED(img && table);
    *table = img->data->geo.attribute_table;
    return RVX_OK;
}

long rvSetAttributeTableOfRvx(rvx* img, const AttributeTable* table) {
    RVX_NEED(img);
    if (table) {
        if (long code = check_attribute_table(*table)) return code;
        img->data->geo.attribute_table = *table;
    } else {
        img->data->geo.attribute_table = AttributeTable{};
    }
    img->changed = 1;
    return RVX_OK;
}

long rvGetGeoreferenceOfRvx(rvx* img, Georeference* geo) {
    RVX_NEED(img && geo);
    *geo = img->data->geo;
    // Only the caller's copy is filled up to one entry per band slot, so it can be indexed by any
    // band of the image; the image's own list stays as it is.
    geo->bands.resize(static_cast<size_t>(georef_band_slots(img)));
    return RVX_OK;
}

// All checks come before the assignment, so a refusal leaves the whole old georeference in place.
// Fewer band entries than slots are accepted and filled up with empty ones; with 3 slots, 4
// entries are refused.
long rvSetGeoreferenceOfRvx(rvx* img, const Georeference* geo) {
    RVX_NEED(img && geo);
    if (geo->bands.size() > static_cast<size_t>(georef_band_slots(img)))
        return fail(RVX_ERR_ARGUMENT, "a georeference of " + std::to_string(geo->bands.size()) + " bands for an image of " +
                                          std::to_string(georef_band_slots(img)));
    if (geo->has_geotransform)
        if (long code = check_geotransform(geo->geotransform)) return code;
    if (long code = check_epsg(geo->epsg)) return code;
    if (long code = check_table_entries(img, geo->table_file_entries)) return code;
    if (long code = check_attribute_table(geo->attribute_table)) return code;
    for (const auto& kv : geo->metadata)
        if (kv.first.empty()) return fail(RVX_ERR_ARGUMENT, "a metadata item without a key");
    img->data->geo = *geo;
    img->data->geo.bands.resize(static_cast<size_t>(georef_band_slots(img)));
    img->changed = 1;
    return RVX_OK;
}

long rvGetFileLayoutOfRvx(rvx* img, FileLayout* layout) {
    RVX_NEED(img && layout);
    *layout = img->data->layout;
    return RVX_OK;
}

// Unlike the georeference setters, this and rvSetWriteOptionsOfRvx leave `changed` alone.
long rvSetFileLayoutOfRvx(rvx* img, const FileLayout* layout) {
    RVX_NEED(img && layout);
    img->data->layout = *layout;
    return RVX_OK;
}

long rvGetWriteOptionsOfRvx(rvx* img, WriteOptions* options) {
    RVX_NEED(img && options);
    *options = img->data->write;
    return RVX_OK;
}

long rvSetWriteOptionsOfRvx(rvx* img, const WriteOptions* options) {
    RVX_NEED(img && options);
    // Refuses "TILED" and "=YES" but accepts "TILED=". An empty option has no equals sign, so the
    // first test already catches it and front() is not called on an empty string.
    for (const std::string& o : options->creation)
        if (o.find('=') == std::string::npos || o.front() == '=')
            return fail(RVX_ERR_ARGUMENT, "creation option " + o + " is not KEY=VALUE");
    const std::string& path = img->data->path;
    // For an image with a path, the options must lead to a format that can write it, which is
    // settled before they are stored. Without a path there is nothing to test them against yet.
    if (!path.empty() && !format_for_write(path, *options)) return RVX_ERR_UNSUPPORTED;  // fail() said why
    img->data->write = *options;
    return RVX_OK;
}
