// Segmentation template files (*.tem).
//
// Plan:
//  1. Saving lays the list out as little-endian records (header, layer
//     count, per layer: text length, text, three numbers, condition count,
//     28-byte conditions), expands every 0x0A to 0x0D 0x0A itself and writes
//     the bytes in binary mode, so files are the same on every platform.
//  2. Reading undoes the expansion byte by byte (0x0D 0x0A becomes 0x0A;
//     every other byte, a lone 0x0D included, is kept) while it parses.
//  3. The reader checks the header before it touches the list, then frees
//     the list and rebuilds it from the file.
//  4. No length or count is trusted: each is held against the bytes the
//     file still has before anything is allocated for it, and a file that
//     ends inside a record is refused like a bad parent number, with the
//     data-error message and an empty list.
#include "template_file.h"

#include <cstring>
#include <memory>
#include <string>

#include "hooks.h"
#include "safe_files.h"
#include "store_impl.h"

namespace rvprep {
namespace {

constexpr unsigned char kLf = 0x0A;
constexpr unsigned char kCr = 0x0D;
constexpr uint64_t kLayerFixedBytes = 20;  // length, three numbers, count
constexpr uint64_t kConditionBytes = 28;
const char* const kDataError = "模板文件数据错误。";

class Encoder {
public:
    void bytes(const void* data, size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < n; ++i) {
            if (p[i] == kLf) out_.push_back(kCr);
            out_.push_back(p[i]);
        }
    }
    void i32(int32_t v) {
        const auto u = static_cast<uint32_t>(v);
        const unsigned char b[4] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                                    static_cast<unsigned char>(u >> 16), static_cast<unsigned char>(u >> 24)};
        bytes(b, 4);
    }
    void f64(double v) {
        uint64_t u = 0;
        std::memcpy(&u, &v, sizeof u);
        unsigned char b[8];
        for (int k = 0; k < 8; ++k) b[k] = static_cast<unsigned char>(u >> (8 * k));
        bytes(b, 8);
    }
    std::vector<unsigned char> take() { return std::move(out_); }

private:
    std::vector<unsigned char> out_;
};

// Decoded bytes of a stream, with an upper bound of how many are left (the
// raw bytes not yet consumed).
class Decoder {
public:
    Decoder(std::FILE* file, uint64_t raw_size) : file_(file), raw_left_(raw_size) {}

    uint64_t left() const { return raw_left_; }

    bool bytes(void* dst, size_t n) {
        auto* p = static_cast<unsigned char*>(dst);
        for (size_t i = 0; i < n; ++i) {
            const int c = next();
            if (c < 0) return false;
            p[i] = static_cast<unsigned char>(c);
        }
        return true;
    }
    bool i32(int32_t& v) {
        unsigned char b[4];
        if (!bytes(b, 4)) return false;
        v = static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                 static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
        return true;
    }
    static double f64_at(const unsigned char* b) {
        uint64_t u = 0;
        for (int k = 7; k >= 0; --k) u = u << 8 | b[k];
        double v;
        std::memcpy(&v, &u, sizeof v);
        return v;
    }
    static int32_t i32_at(const unsigned char* b) {
        return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                    static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
    }

private:
    int raw_peek() {
        if (pos_ == len_) {
            len_ = std::fread(buf_, 1, sizeof buf_, file_);
            pos_ = 0;
            if (len_ == 0) return -1;
        }
        return buf_[pos_];
    }
    int raw_take() {
        const int c = raw_peek();
        if (c >= 0) {
            ++pos_;
            if (raw_left_ > 0) --raw_left_;
        }
        return c;
    }
    int next() {
        const int c = raw_take();
        if (c == kCr && raw_peek() == kLf) return raw_take();
        return c;
    }

    std::FILE* file_;
    uint64_t raw_left_;
    unsigned char buf_[4096];
    size_t pos_ = 0;
    size_t len_ = 0;
};

int data_error(CTypedPtrList<CPtrList, CSegLayInfo*>* layers) {
    message_box(kDataError, MB_ICONWARNING, 0);
    _rvFreeSegLayInfoLst(layers);
    return 0;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

std::vector<unsigned char> encode_seg_tem(CTypedPtrList<CPtrList, CSegLayInfo*>* layers) {
    Encoder e;
    e.bytes(kSegTemHeader, sizeof kSegTemHeader);
    e.i32(static_cast<int32_t>(layers->GetCount()));
    for (POSITION pos = layers->GetHeadPosition(); pos;) {
        CSegLayInfo* layer = layers->GetNext(pos);
        // A null entry is saved as a layer with no text, numbers 0 and no
        // conditions, so the layer count stays true.
        if (!layer) {
            for (int k = 0; k < 5; ++k) e.i32(0);
            continue;
        }
        e.i32(layer->m_strName.GetLength());
        e.bytes(layer->m_strName.c_str(), static_cast<size_t>(layer->m_strName.GetLength()));
        e.i32(layer->m_nLayerNo);
        e.i32(layer->m_nParentNo);
        e.i32(layer->m_nUserData);
        e.i32(static_cast<int32_t>(layer->m_SegOperLst.GetCount()));
        for (POSITION c = layer->m_SegOperLst.GetHeadPosition(); c;) {
            const CSegOper* op = layer->m_SegOperLst.GetNext(c);
            // A null condition is saved as an all-zero record, likewise.
            const CSegOper zero(CLR_RGB, 0, 0, 0.0, 0.0);
            if (!op) op = &zero;
            e.i32(static_cast<int32_t>(op->m_ClrSpace));
            e.i32(op->m_nChannel);
            e.i32(op->m_bOutside);
            e.f64(op->m_dRng[0]);
            e.f64(op->m_dRng[1]);
        }
    }
    return e.take();
}

int read_seg_tem(std::FILE* file, uint64_t raw_size, CTypedPtrList<CPtrList, CSegLayInfo*>* layers) {
    Decoder d(file, raw_size);
    char header[sizeof kSegTemHeader];
    if (!d.bytes(header, sizeof header) || std::memcmp(header, kSegTemHeader, sizeof header) != 0) return 0;

    _rvFreeSegLayInfoLst(layers);

    int32_t layer_count = 0;
    if (!d.i32(layer_count) || layer_count < 0 ||
        static_cast<uint64_t>(layer_count) > d.left() / kLayerFixedBytes)
        return data_error(layers);

    for (int32_t n = 0; n < layer_count; ++n) {
        auto layer = std::make_unique<CSegLayInfo>();
        int32_t length = 0;
        if (!d.i32(length) || length < 0 || static_cast<uint64_t>(length) > d.left()) return data_error(layers);
        std::string text(static_cast<size_t>(length), '\0');
        if (!d.bytes(text.data(), text.size())) return data_error(layers);
        layer->m_strName = CString(std::move(text));

        if (!d.i32(layer->m_nLayerNo) || !d.i32(layer->m_nParentNo)) return data_error(layers);
        if (layer->m_nParentNo > layer->m_nLayerNo) return data_error(layers);
        if (!d.i32(layer->m_nUserData)) return data_error(layers);
        CSegLayInfo* owned = layer.release();
        layers->AddTail(owned);

        int32_t condition_count = 0;
        if (!d.i32(condition_count) || condition_count < 0 ||
            static_cast<uint64_t>(condition_count) > d.left() / kConditionBytes)
            return data_error(layers);
        for (int32_t k = 0; k < condition_count; ++k) {
            unsigned char rec[kConditionBytes];
            if (!d.bytes(rec, sizeof rec)) return data_error(layers);
            auto* op = new CSegOper();
            op->m_ClrSpace = static_cast<CLR_SPACE>(Decoder::i32_at(rec));
            op->m_nChannel = Decoder::i32_at(rec + 4);
            op->m_bOutside = Decoder::i32_at(rec + 8);
            op->m_dRng[0] = Decoder::f64_at(rec + 12);
            op->m_dRng[1] = Decoder::f64_at(rec + 20);
            owned->m_SegOperLst.AddTail(op);
        }
    }
    return 1;
}

}  // namespace rvprep

int _rvSaveSegTem(CTypedPtrList<CPtrList, CSegLayInfo*>* layers, CString* name) {
    CString path;
    if (name && !name->IsEmpty()) {
        path = *name;
    } else {
        rvprep::FileDialogRequest request;
        request.open = false;
        request.default_ext = "tem";
        request.file_name = "*.tem";
        request.flags = 6;  // hide the read-only box, ask before overwriting
        request.filter = "分层模板文件(*.tem)|*.tem|分层模板文件(*.TEM)|*.TEM|所有文件(*.*)|*.*||";
        std::string chosen;
        if (!rvprep::file_dialog(request, chosen) || chosen.empty()) return 0;
        path = CString(chosen);
    }

    const std::vector<unsigned char> bytes = rvprep::encode_seg_tem(layers);
    // Written beside the old file and renamed over it once complete: a full
    // disk leaves the template that stood there, never a fragment of it,
    // and the save is not reported (that would lose the user's rules).
    std::string why;
    if (!rvprep::write_file_atomically(path.c_str(), bytes.data(), bytes.size(), &why)) return 0;

    CString text;
    text.Format("模板已被保存到文件 %s", path.c_str());
    rvprep::message_box(text, MB_OK, 0);
    if (name) *name = path;
    return 1;
}

int _rvReadSegTem(CTypedPtrList<CPtrList, CSegLayInfo*>* layers, CString name) {
    // Only a regular file: a named pipe would block the read forever.
    std::FILE* opened = nullptr;
    if (rvprep::store::open_regular(name.c_str(), &opened) != RVX_OK) return 0;
    rvprep::File file(opened);
    // The file's size bounds every length and count it may announce; a
    // stream whose size cannot be told is given none.
    uint64_t size = 0;
    if (std::fseek(file.get(), 0, SEEK_END) == 0) {
        const long end = std::ftell(file.get());
        if (end > 0) size = static_cast<uint64_t>(end);
    }
    if (std::fseek(file.get(), 0, SEEK_SET) != 0) return 0;
    return rvprep::read_seg_tem(file.get(), size, layers);
}
