// Template files: exact bytes, round trips, refusals of bad files, and the
// save dialog and messages through the host hooks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "segmentation.h"
#include "segmentation/template_file.h"
#include "test_doubles.h"

// Every allocation of this program goes through here, so that a test can
// see the largest block asked for while a file is read: a reader that
// trusts a hostile length asks for it before it finds the file too short.
namespace {
// True only while largest_allocation() runs its argument, so blocks taken by the test framework or
// by the set-up of a test are not counted.
std::atomic<bool> g_watching{false};
// Size in bytes of the biggest single request since the last reset. It is a maximum, not a sum, so
// many small blocks do not add up to a large one.
std::atomic<size_t> g_largest{0};

void* watched_malloc(size_t n) {
    // The size is noted before malloc() is called, so a huge request counts even when malloc()
    // refuses it.
    if (g_watching.load(std::memory_order_relaxed) && n > g_largest.load(std::memory_order_relaxed))
        g_largest.store(n, std::memory_order_relaxed);
    // malloc(0) may return null, which the throwing operator new would take for exhausted memory;
    // asking for one byte avoids that.
    return std::malloc(n ? n : 1);
}
}  // namespace

// Every plain form is replaced, so that no block of one allocator reaches
// the other's release (the sanitizer build checks that).
void* operator new(size_t n) {
    // The throwing form must not return null, so a failed malloc() becomes std::bad_alloc here.
    if (void* p = watched_malloc(n)) return p;
    throw std::bad_alloc();
}
// Goes through the single-object form above and so shares its recording and its exception.
void* operator new[](size_t n) { return operator new(n); }
// The nothrow forms hand a null from malloc() straight to the caller, who has to check it.
void* operator new(size_t n, const std::nothrow_t&) noexcept { return watched_malloc(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return watched_malloc(n); }
// GCC takes the free() below for a mismatch with the new-expressions it
// inlines it into; the blocks do come from malloc() above.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
// The sized forms can drop the size, because free() needs only the pointer.
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
// The language calls the nothrow forms of delete when a constructor throws inside a nothrow
// new-expression.
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

// The largest single allocation made by `read`.
template <class Read>
size_t largest_allocation(Read&& read) {
    // The old maximum is cleared before watching starts and read after it stops, so each call
    // reports on its own argument alone. The result is 0 if nothing was allocated through operator
    // new.
    g_largest = 0;
    g_watching = true;
    read();
    g_watching = false;
    return g_largest;
}

// No block larger than this is needed to refuse a file of about a hundred
// bytes; each huge length below, taken on trust, goes far beyond it.
constexpr size_t kRefusalBlockLimit = 4096;

namespace fs = std::filesystem;
using LayerList = CTypedPtrList<CPtrList, CSegLayInfo*>;
using Bytes = std::vector<unsigned char>;
using rvprep::testing::ScopedHooks;
using rvprep::testing::ScriptedFileDialog;
using rvprep::testing::ScriptedMessageBox;

// Box text expected when the header is right but the data after it is not. A file without the
// header gives no box at all.
const char* const kDataError = "模板文件数据错误。";

// Frees its layers at the end of a test.
struct OwnedList {
    // Holds plain pointers; the layers are released through the destructor below, so a test must
    // not delete them itself.
    LayerList list;
    ~OwnedList() { _rvFreeSegLayInfoLst(&list); }
    // Appends at the tail, so the order of the calls is the order in the file. The list owns the
    // new layer; the returned pointer is only for filling in more fields, such as conditions.
    CSegLayInfo* add(const char* text, int no, int parent, int user) {
        auto* layer = new CSegLayInfo;
        layer->m_strName = text;
        layer->m_nLayerNo = no;
        layer->m_nParentNo = parent;
        layer->m_nUserData = user;
        list.AddTail(layer);
        return layer;
    }
};

// Counts from zero. The index must exist, which is why the tests compare GetCount() before they
// look at elements of a list that was read.
CSegLayInfo* layer_at(LayerList& list, long i) { return list.GetAt(list.FindIndex(i)); }
CSegOper* oper_at(CSegLayInfo* layer, long i) { return layer->m_SegOperLst.GetAt(layer->m_SegOperLst.FindIndex(i)); }

// A scratch directory for one test, emptied when it is set up and deleted with everything in it
// when the object goes.
class TempDir {
public:
    TempDir() {
        // The test's own name keeps tests apart when they run side by side. current_test_info() is
        // null outside a running test, so the object has to be made inside a test body.
        path_ = fs::temp_directory_path() /
                ("rvprep_tem_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that died before its destructor may have left files under the same name; they
        // would upset checks that a file exists. Removing a path that is not there is no error.
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() { fs::remove_all(path_); }
    // Only joins the names and creates nothing, so it also serves for paths that are meant not to
    // exist.
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

// Opened in binary, so the carriage returns on disk reach the comparison unchanged. A file that
// cannot be opened reads as no bytes.
Bytes read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Opening truncates an existing file, so the loops below can reuse one name with no tail left from
// a longer case. The stream closes on return, before the reader opens the file.
void write_bytes(const std::string& path, const Bytes& b) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Little helpers that build decoded (pre-expansion) records for hand-made
// files; expand() then applies the on-disk line-end rule.
void put32(Bytes& b, int32_t v) {
    // The shifts work on the unsigned value, so negative numbers come out in two's complement: -1
    // gives FF FF FF FF.
    const auto u = static_cast<uint32_t>(v);
    // Lowest byte first, whatever the byte order of the machine: 26 gives 1A 00 00 00.
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<unsigned char>(u >> (8 * k)));
}
// Copies the bit pattern and writes it lowest byte first: 1.0 is 3FF0000000000000, stored as six
// zero bytes, then F0 3F.
void put64(Bytes& b, double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    for (int k = 0; k < 8; ++k) b.push_back(static_cast<unsigned char>(u >> (8 * k)));
}
// The header holds no 0A, so expand() leaves it at 24 bytes and the first field starts at offset
// 24 both decoded and on disk.
Bytes header() {
    const char h[] = "//Color Segment Templet";
    return Bytes(h, h + 24);  // 23 characters and the zero byte
}
Bytes expand(const Bytes& plain) {
    Bytes out;
    for (unsigned char c : plain) {
        // Only 0A gains a byte; a 0D already in the data is copied as it is. The pair 0D 0A
        // therefore becomes 0D 0D 0A, and dropping the one 0D just before the 0A gives the pair
        // back.
        if (c == 0x0A) out.push_back(0x0D);
        out.push_back(c);
    }
    return out;
}

TEST(SegTemplate, EmptyListIsExactlyTheHeaderAndAZeroCount) {
    TempDir dir;
    ScriptedMessageBox box;
    // The hooks are declared after the doubles they are given, here and in the other tests, so
    // they are destroyed first and do not outlive them.
    ScopedHooks hooks(nullptr, &box);
    OwnedList empty;
    CString name(dir.file("empty.tem").c_str());
    ASSERT_EQ(_rvSaveSegTem(&empty.list, &name), 1);
    Bytes expected = header();
    put32(expected, 0);
    ASSERT_EQ(expected.size(), 28u);
    EXPECT_EQ(read_bytes(dir.file("empty.tem")), expected);

    OwnedList back;
    // The list starts with a layer, so finding it empty afterwards shows that reading replaces the
    // contents and does not append.
    back.add("old", 1, 0, 0);
    EXPECT_EQ(_rvReadSegTem(&back.list, name), 1);
    EXPECT_TRUE(back.list.IsEmpty());
}

TEST(SegTemplate, BytesOfOneLayerWithLineEndsExpanded) {
    TempDir dir;
    ScriptedMessageBox box;
    ScopedHooks hooks(nullptr, &box);
    OwnedList list;
    // The stored text length counts decoded bytes: 3 for this text, though it takes 4 on disk. The
    // layer number 10 shows that numbers are expanded just as text is.
    CSegLayInfo* layer = list.add("a\nb", 10, 0, 26);
    layer->m_SegOperLst.AddTail(new CSegOper(CLR_HSV, 0, 1, 0.0, 6.5));
    CString name(dir.file("one.tem").c_str());
    ASSERT_EQ(_rvSaveSegTem(&list.list, &name), 1);

    // Written out by hand: 10 is 0A 00 00 00, stored as 0D 0A 00 00 00;
    // 6.5 is 00 00 00 00 00 00 1A 40; 26 is 1A 00 00 00.
    const Bytes expected_tail = {
        0x01, 0x00, 0x00, 0x00,                           // layer count
        0x03, 0x00, 0x00, 0x00, 'a', 0x0D, 0x0A, 'b',     // text
        0x0D, 0x0A, 0x00, 0x00, 0x00,                     // layer number 10
        0x00, 0x00, 0x00, 0x00,                           // parent 0
        0x1A, 0x00, 0x00, 0x00,                           // user value 26
        0x01, 0x00, 0x00, 0x00,                           // one condition
        0x08, 0x00, 0x00, 0x00,                           // CLR_HSV
        0x00, 0x00, 0x00, 0x00,                           // channel 0
        0x01, 0x00, 0x00, 0x00,                           // outside
        0, 0, 0, 0, 0, 0, 0, 0,                           // 0.0
        0, 0, 0, 0, 0, 0, 0x1A, 0x40,                     // 6.5
    };
    // The file is 24 + 57 = 81 bytes, two more than the 79 decoded ones: one 0D for the line end
    // in the text and one for the layer number.
    Bytes expected = header();
    expected.insert(expected.end(), expected_tail.begin(), expected_tail.end());
    EXPECT_EQ(read_bytes(dir.file("one.tem")), expected);
}

TEST(SegTemplate, RoundTripKeepsEveryLayerAndConditionInOrder) {
    TempDir dir;
    ScriptedMessageBox box;
    ScopedHooks hooks(nullptr, &box);
    OwnedList list;
    // Ten layers: the count itself is 0x0A.
    const char* texts[10] = {"", "水系", "line\nend", "cr\rlf\r\n", "\x1a", "x", "道路", "\n\n", "ten", "z"};
    for (int i = 0; i < 10; ++i) {
        // Each parent number is one below the layer number, as the reader refuses a parent above
        // it. For i = 0 the user value is 0A 0D 0A 0D in memory order and 0D 0A 0D 0D 0A 0D on
        // disk. 26 is the byte 1A, which text mode on Windows takes for the end of a file.
        CSegLayInfo* layer = list.add(texts[i], i + 1, i, i == 4 ? 26 : 0x0D0A0D0A + i);
        // Gives 0, 1, 2, 3, 0, 1 and so on conditions, so layers without any stand between layers
        // with some. The colour space takes the values -1, 2 and 5, which must come back as
        // numbers whether or not they name a space.
        for (int k = 0; k < i % 4; ++k)
            layer->m_SegOperLst.AddTail(new CSegOper(static_cast<CLR_SPACE>(k * 3 - 1), k, k % 2,
                                                     6.5 * (i + 1) - k, 10.0 + 0.1 * i));
    }
    // A fourth condition for this layer, with a channel number that is itself a line end: 0D 0A 00
    // 00 00 on disk.
    layer_at(list.list, 3)->m_SegOperLst.AddTail(new CSegOper(CLR_HSV, 0x0A, 0x0D, -6.5, 1e300));

    CString name(dir.file("round.tem").c_str());
    ASSERT_EQ(_rvSaveSegTem(&list.list, &name), 1);
    OwnedList back;
    back.add("replaced", 1, 0, 0);
    ASSERT_EQ(_rvReadSegTem(&back.list, name), 1);
    EXPECT_TRUE(box.boxes.size() == 1);  // only the save notice

    // ASSERT rather than EXPECT: the loop indexes both lists by the count of the first, so it must
    // not start if they differ.
    ASSERT_EQ(back.list.GetCount(), list.list.GetCount());
    for (long i = 0; i < list.list.GetCount(); ++i) {
        CSegLayInfo* a = layer_at(list.list, i);
        CSegLayInfo* b = layer_at(back.list, i);
        EXPECT_EQ(a->m_strName, b->m_strName) << i;
        EXPECT_EQ(a->m_nLayerNo, b->m_nLayerNo);
        EXPECT_EQ(a->m_nParentNo, b->m_nParentNo);
        EXPECT_EQ(a->m_nUserData, b->m_nUserData);
        ASSERT_EQ(a->m_SegOperLst.GetCount(), b->m_SegOperLst.GetCount());
        for (long k = 0; k < a->m_SegOperLst.GetCount(); ++k) {
            const CSegOper* x = oper_at(a, k);
            const CSegOper* y = oper_at(b, k);
            EXPECT_EQ(x->m_ClrSpace, y->m_ClrSpace);
            EXPECT_EQ(x->m_nChannel, y->m_nChannel);
            EXPECT_EQ(x->m_bOutside, y->m_bOutside);
            // Compared exactly, since the eight bytes of a double are stored as they are. Even
            // 10.0 + 0.1 * i, which is rounded when computed, must come back with the same value.
            EXPECT_EQ(x->m_dRng[0], y->m_dRng[0]);
            EXPECT_EQ(x->m_dRng[1], y->m_dRng[1]);
        }
    }
}

TEST(SegTemplate, ReaderKeepsALoneCarriageReturn) {
    TempDir dir;
    ScriptedMessageBox box;
    ScopedHooks hooks(nullptr, &box);
    // Raw bytes as they stand on disk: the text "q" 0D is followed by the
    // layer number 0D 00 00 00, so neither 0D is part of a pair; the user
    // value 0D 0D 0A 00 00 decodes to 0D 0A 00 00.
    Bytes raw = header();
    // Already in its disk form, so it is written without expand(), which would put further 0D
    // bytes in front of each 0A.
    const Bytes tail = {1, 0, 0, 0,                 // one layer
                        2, 0, 0, 0, 'q', 0x0D,      // text "q\r"
                        0x0D, 0, 0, 0,              // layer 13
                        3, 0, 0, 0,                 // parent 3
                        0x0D, 0x0D, 0x0A, 0, 0,     // user value 0x0A0D
                        0, 0, 0, 0};                // no conditions
    raw.insert(raw.end(), tail.begin(), tail.end());
    write_bytes(dir.file("cr.tem"), raw);
    OwnedList back;
    ASSERT_EQ(_rvReadSegTem(&back.list, CString(dir.file("cr.tem").c_str())), 1);
    ASSERT_EQ(back.list.GetCount(), 1);
    CSegLayInfo* layer = layer_at(back.list, 0);
    EXPECT_EQ(layer->m_strName, CString("q\r"));
    EXPECT_EQ(layer->m_nLayerNo, 0x0D);  // the text's 0D was not eaten
    EXPECT_EQ(layer->m_nParentNo, 3);
    // The first 0D is followed by another 0D and stays; the second stands before the 0A and is
    // dropped. What is left, 0D 0A 00 00, is 0x0A0D.
    EXPECT_EQ(layer->m_nUserData, 0x0A0D);
    EXPECT_TRUE(box.boxes.empty());
}

TEST(SegTemplate, FileWithoutTheHeaderLeavesTheListAlone) {
    TempDir dir;
    ScriptedMessageBox box;
    ScopedHooks hooks(nullptr, &box);
    const Bytes h = header();
    Bytes wrong = h;
    // Index 2 is the capital C after the two slashes. With the zero count added next, this would
    // be a valid empty template but for that one letter.
    wrong[2] = 'c';
    put32(wrong, 0);
    // The first case has all 23 characters and lacks only the zero byte, so it shows that the zero
    // byte belongs to the header.
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"no zero byte", Bytes(h.begin(), h.begin() + 23)},
        {"empty", Bytes()},
        {"lower case c", wrong},
    };
    for (const auto& [label, bytes] : cases) {
        write_bytes(dir.file("h.tem"), bytes);
        OwnedList list;
        list.add("keep", 1, 0, 7);
        EXPECT_EQ(_rvReadSegTem(&list.list, CString(dir.file("h.tem").c_str())), 0) << label;
        ASSERT_EQ(list.list.GetCount(), 1) << label;
        EXPECT_EQ(layer_at(list.list, 0)->m_strName, CString("keep"));
    }
    OwnedList list;
    list.add("keep", 1, 0, 7);
    // A missing file is treated like one without the header: result 0 and the list untouched.
    EXPECT_EQ(_rvReadSegTem(&list.list, CString(dir.file("missing.tem").c_str())), 0);
    EXPECT_EQ(list.list.GetCount(), 1);
    // One box double serves the whole test, so this covers the three cases above as well as the
    // missing file.
    EXPECT_TRUE(box.boxes.empty());
}

// A decoded file of two layers, the second with the given numbers.
Bytes two_layers(int32_t no, int32_t parent) {
    // Decoded layout: header 0 to 23, layer count at 24, first layer 28 to 76, second layer 77 to
    // 96. The test of bad lengths patches fields by these offsets, so a change here has to be
    // carried over there.
    Bytes b = header();
    put32(b, 2);
    put32(b, 1); b.push_back('A');
    put32(b, 1); put32(b, 0); put32(b, 0);
    put32(b, 1);
    // One condition takes 28 bytes: three numbers of 4 and two doubles of 8. This one has the
    // range 1.0 to 2.0.
    put32(b, CLR_RGB); put32(b, 0); put32(b, 0); put64(b, 1.0); put64(b, 2.0);
    // The second layer has an empty text, so its number follows directly at offset 81.
    put32(b, 0);
    put32(b, no); put32(b, parent); put32(b, 0);
    put32(b, 0);
    return b;
}

TEST(SegTemplate, ParentNumberAboveLayerNumberIsADataError) {
    TempDir dir;
    struct Case { int32_t no, parent; int result; };
    // The comparison is signed and allows equality. Parent 3 is above layer 2 and is refused, 2 is
    // not above 2, and -5 is below 2. Layer -1 fails because its parent 0 is above it; an unsigned
    // comparison would turn the last two results round.
    for (const Case c : {Case{2, 3, 0}, Case{2, 2, 1}, Case{2, -5, 1}, Case{-1, 0, 0}}) {
        ScriptedMessageBox box;
        ScopedHooks hooks(nullptr, &box);
        write_bytes(dir.file("p.tem"), expand(two_layers(c.no, c.parent)));
        OwnedList list;
        list.add("old", 1, 0, 0);
        EXPECT_EQ(_rvReadSegTem(&list.list, CString(dir.file("p.tem").c_str())), c.result) << c.no << " " << c.parent;
        if (c.result) {
            EXPECT_EQ(list.list.GetCount(), 2);
            EXPECT_TRUE(box.boxes.empty());
        } else {
            // The old layer is gone, and the first layer of the file, which was in order, is not
            // kept either: a refusal after the header leaves nothing in the list.
            EXPECT_TRUE(list.list.IsEmpty());
            ASSERT_EQ(box.boxes.size(), 1u);
            EXPECT_EQ(box.boxes[0].text, kDataError);
            EXPECT_EQ(box.boxes[0].type, 48u);
        }
    }
}

TEST(SegTemplate, EveryTruncationIsRefusedWithAnEmptyList) {
    TempDir dir;
    const Bytes whole = expand(two_layers(5, 1));
    // Stops one byte short of the full length, so every pass has an incomplete file.
    for (size_t n = 0; n < whole.size(); ++n) {
        ScriptedMessageBox box;
        ScopedHooks hooks(nullptr, &box);
        // At n = 24 the header stands without a layer count; at n = 32 the first text has its
        // length, 1, but not its character.
        write_bytes(dir.file("t.tem"), Bytes(whole.begin(), whole.begin() + static_cast<long>(n)));
        OwnedList list;
        list.add("old", 1, 0, 0);
        EXPECT_EQ(_rvReadSegTem(&list.list, CString(dir.file("t.tem").c_str())), 0) << n;
        if (n < 24) {  // not even a header: silent, untouched
            EXPECT_EQ(list.list.GetCount(), 1) << n;
            EXPECT_TRUE(box.boxes.empty()) << n;
        } else {
            EXPECT_TRUE(list.list.IsEmpty()) << n;
            ASSERT_EQ(box.boxes.size(), 1u) << n;
            EXPECT_EQ(box.boxes[0].text, kDataError);
            EXPECT_EQ(box.boxes[0].type, 48u);
        }
    }
}

TEST(SegTemplate, HostileLengthsAndCountsAreRefused) {
    TempDir dir;
    // Offsets in the decoded two-layer file: layer count at 24, first text
    // length at 28, first condition count at 45, second text length at 77,
    // second condition count at 93.
    struct Case { const char* label; size_t offset; int32_t value; };
    // At offset 28 a length of 90 meets only 65 bytes after the field. At 45, three conditions
    // need 84 bytes and 48 are left. 0x40000000 conditions of 28 bytes give a product whose low 32
    // bits are zero, so a size check done in 32 bits would let it through. At 93 nothing follows,
    // so even one condition is too many.
    const Case cases[] = {
        {"negative layer count", 24, -1},
        {"huge layer count", 24, 0x7FFFFFFF},
        {"layer count beyond the file", 24, 5},
        {"negative text length", 28, -2},
        {"huge text length", 28, 0x7FFFFFFF},
        {"text length beyond the file", 28, 90},
        {"negative condition count", 45, -1},
        {"huge condition count", 45, 0x40000000},
        {"condition count beyond the file", 45, 3},
        {"second text length", 77, 1 << 30},
        {"second condition count", 93, 1},
    };
    const Bytes plain = two_layers(5, 1);
    // Guards the offsets in the table: if two_layers() changes size, the test stops here and does
    // not patch the wrong fields.
    ASSERT_EQ(plain.size(), 97u);
    for (const Case& c : cases) {
        ScriptedMessageBox box;
        ScopedHooks hooks(nullptr, &box);
        Bytes b = plain;
        // The value is patched into the decoded bytes and expanded afterwards, so the offsets hold
        // whatever 0D bytes are added on disk.
        for (int k = 0; k < 4; ++k) b[c.offset + k] = static_cast<unsigned char>(static_cast<uint32_t>(c.value) >> (8 * k));
        write_bytes(dir.file("x.tem"), expand(b));
        OwnedList list;
        list.add("old", 1, 0, 0);
        // -1 is neither of the reader's expected results, so a result that was not assigned shows
        // up as a failure.
        int result = -1;
        // Built before the measurement, so that the path's own storage is not counted.
        const CString path(dir.file("x.tem").c_str());
        EXPECT_LE(largest_allocation([&] { result = _rvReadSegTem(&list.list, path); }), kRefusalBlockLimit)
            << c.label;
        EXPECT_EQ(result, 0) << c.label;
        EXPECT_TRUE(list.list.IsEmpty()) << c.label;
        ASSERT_EQ(box.boxes.size(), 1u) << c.label;
        EXPECT_EQ(box.boxes[0].text, kDataError) << c.label;
        EXPECT_EQ(box.boxes[0].type, 48u) << c.label;
    }
}

TEST(SegTemplate, TrailingBytesAfterTheLastLayerAreIgnored) {
    TempDir dir;
    ScriptedMessageBox box;
    ScopedHooks hooks(nullptr, &box);
    Bytes b = two_layers(5, 1);
    // The layer count is 2, and the reader stops after the second layer without asking for the end
    // of the file.
    b.push_back(0x55);
    write_bytes(dir.file("trail.tem"), expand(b));
    OwnedList list;
    EXPECT_EQ(_rvReadSegTem(&list.list, CString(dir.file("trail.tem").c_str())), 1);
    EXPECT_EQ(list.list.GetCount(), 2);
}

TEST(SegTemplate, SaveWithANameShowsNoDialogAndTellsWhere) {
    TempDir dir;
    ScriptedMessageBox box;
    ScriptedFileDialog dialog;
    // A different path from the name passed in: if the dialog were asked, the file would end up
    // elsewhere and the checks below would fail.
    dialog.path = dir.file("never.tem");
    ScopedHooks hooks(nullptr, &box, &dialog);
    OwnedList list;
    list.add("a", 1, 0, 0);
    const std::string path = dir.file("named.tem");
    CString name(path.c_str());
    EXPECT_EQ(_rvSaveSegTem(&list.list, &name), 1);
    EXPECT_TRUE(dialog.requests.empty());
    EXPECT_EQ(name, CString(path.c_str()));
    ASSERT_EQ(box.boxes.size(), 1u);
    EXPECT_EQ(box.boxes[0].text, "模板已被保存到文件 " + path);
    EXPECT_EQ(box.boxes[0].type, 0u);
    EXPECT_TRUE(fs::exists(path));
}

TEST(SegTemplate, SaveWithoutANameAsksTheDialog) {
    TempDir dir;
    OwnedList list;
    list.add("a", 1, 0, 0);
    const std::string chosen = dir.file("chosen.tem");
    // A null pointer and an empty string both mean that no name was given, and both must lead to
    // the dialog.
    for (int use_null : {1, 0}) {
        ScriptedMessageBox box;
        ScriptedFileDialog dialog;
        dialog.path = chosen;
        ScopedHooks hooks(nullptr, &box, &dialog);
        CString empty;
        EXPECT_EQ(_rvSaveSegTem(&list.list, use_null ? nullptr : &empty), 1);
        ASSERT_EQ(dialog.requests.size(), 1u);
        const auto& r = dialog.requests[0];
        EXPECT_FALSE(r.open);
        EXPECT_EQ(r.default_ext, "tem");
        EXPECT_EQ(r.file_name, "*.tem");
        EXPECT_EQ(r.flags, 6u);
        EXPECT_EQ(r.filter, "分层模板文件(*.tem)|*.tem|分层模板文件(*.TEM)|*.TEM|所有文件(*.*)|*.*||");
        if (!use_null) {
            // The chosen path is handed back through the caller's string, which is possible only
            // when there is one.
            EXPECT_EQ(empty, CString(chosen.c_str()));
        }
        ASSERT_EQ(box.boxes.size(), 1u);
        EXPECT_EQ(box.boxes[0].text, "模板已被保存到文件 " + chosen);
        EXPECT_TRUE(fs::exists(chosen));
        // Removed so that the existence check of the second pass cannot be met by the file from
        // the first.
        fs::remove(chosen);
    }
}

TEST(SegTemplate, SaveCancelledOrUnopenableGivesZeroQuietly) {
    TempDir dir;
    ScriptedMessageBox box;
    ScriptedFileDialog dialog;  // empty path: cancel
    ScopedHooks hooks(nullptr, &box, &dialog);
    // An empty list can be saved, as the first test shows, so the zeros below come from the
    // cancelled dialog and the path that cannot be opened.
    OwnedList list;
    CString empty;
    EXPECT_EQ(_rvSaveSegTem(&list.list, &empty), 0);
    EXPECT_TRUE(empty.IsEmpty());
    CString bad(dir.file("no/such/dir/x.tem").c_str());
    EXPECT_EQ(_rvSaveSegTem(&list.list, &bad), 0);
    EXPECT_TRUE(box.boxes.empty());
}

// A full disk is reported as a failure, not as a saved template.
TEST(SegTemplate, SaveToAFullDiskIsNotReportedAsSaved) {
    // This Linux device can be opened, but writes to it fail for want of space. Systems without it
    // skip the test.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    ScriptedMessageBox box;
    ScopedHooks hooks(nullptr, &box);
    OwnedList list;
    list.add("a", 1, 0, 0);
    CString name("/dev/full");
    // So few bytes can sit in an output buffer until it is flushed or closed, so the result has to
    // depend on that last step as well as on the writes.
    EXPECT_EQ(_rvSaveSegTem(&list.list, &name), 0);
    EXPECT_TRUE(box.boxes.empty());
}

// The reader core on a stream in memory, as the fuzz target drives it.
TEST(SegTemplate, StreamReaderMatchesTheFileReader) {
    const Bytes b = expand(two_layers(5, 1));
    // The stream reads straight from b, which must therefore outlive it. The mode is read-only, so
    // casting away const does not lead to a write.
    std::FILE* f = fmemopen(const_cast<unsigned char*>(b.data()), b.size(), "rb");
    ASSERT_NE(f, nullptr);
    OwnedList list;
    // The size passed in is that of the expanded bytes, as a file would have on disk. The stream
    // stays the caller's to close.
    EXPECT_EQ(rvprep::read_seg_tem(f, b.size(), &list.list), 1);
    std::fclose(f);
    ASSERT_EQ(list.list.GetCount(), 2);
    EXPECT_EQ(oper_at(layer_at(list.list, 0), 0)->m_dRng[1], 2.0);
}

}  // namespace

namespace {

// Hostile and odd files kept as inputs (tests/data/seg_tem): the name says
// what the reader must do with each. Files it accepts are then applied to
// an image, so conditions with unknown spaces or channels are exercised too.
TEST(SegTemplate, KeptHostileFilesAreHandled) {
    const fs::path dir = fs::path(RVPREP_TEST_DATA) / "seg_tem";
    long seen = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        ScriptedMessageBox box;
        ScopedHooks hooks(nullptr, &box);
        OwnedList list;
        list.add("old", 1, 0, 0);
        int result = -1;
        const CString path(entry.path().string().c_str());
        // The same measurement serves every file, but the limit is checked only for the refused
        // ones; an accepted file may need larger blocks.
        const size_t largest = largest_allocation([&] { result = _rvReadSegTem(&list.list, path); });
        ++seen;
        // rfind() with position 0 tests for a prefix. Names starting with neither "refused-" nor
        // "ignored-" must be read successfully.
        if (name.rfind("refused-", 0) == 0) {
            EXPECT_LE(largest, kRefusalBlockLimit) << name;
            EXPECT_EQ(result, 0) << name;
            EXPECT_TRUE(list.list.IsEmpty()) << name;
            ASSERT_EQ(box.boxes.size(), 1u) << name;
            EXPECT_EQ(box.boxes[0].text, kDataError) << name;
        } else if (name.rfind("ignored-", 0) == 0) {
            EXPECT_EQ(result, 0) << name;
            // The one layer is the "old" one: such a file is turned away at the header, before the
            // list is touched.
            EXPECT_EQ(list.list.GetCount(), 1) << name;
            EXPECT_TRUE(box.boxes.empty()) << name;
        } else {
            ASSERT_EQ(result, 1) << name;
            EXPECT_TRUE(box.boxes.empty()) << name;
            rvx *src = nullptr, *out = nullptr;
            ASSERT_EQ(rvCreateNewRvxFileForReadWrite(nullptr, &src, 0, 2, 3, 3, RVX_BANDS_RGB), RVX_OK);
            ASSERT_EQ(rvCreateNewRvxFileForReadWrite(nullptr, &out, 0, 2, 3, 3, RVX_BANDS_RGB), RVX_OK);
            long bands[3] = {0, 1, 2};
            // Runs each layer of the file over a small image of 2 lines and 3 cells. The results
            // are not compared; the point is that odd conditions can be evaluated at all.
            for (int layer = 0; layer < list.list.GetCount(); ++layer)
                _rvHistoBasedClrSeg(src, out, &list.list, layer, bands, 0, nullptr, 32767);
            _rvSetChangeFlag(src, 0);
            _rvSetChangeFlag(out, 0);
            rvCloseNewRvxFileForReadWrite(src);
            rvCloseNewRvxFileForReadWrite(out);
        }
    }
    // Without a lower bound, an empty directory would let the test pass with nothing checked.
    EXPECT_GE(seen, 10);
}

// A condition with a colour space and a channel that do not exist never
// holds: every cell turns white.
TEST(SegTemplate, ConditionOnAnUnknownChannelRejectsEveryColour) {
    ScriptedMessageBox box;
    ScopedHooks hooks(nullptr, &box);
    OwnedList list;
    ASSERT_EQ(_rvReadSegTem(&list.list, CString((fs::path(RVPREP_TEST_DATA) / "seg_tem" / "read-trailing-bytes.tem").string().c_str())), 1);
    const CSegOper* op = oper_at(layer_at(list.list, 0), 0);
    // Pins down what the data file holds, so that the white result below is known to come from a
    // space and a channel that do not exist.
    EXPECT_EQ(static_cast<int>(op->m_ClrSpace), 12345);
    EXPECT_EQ(op->m_nChannel, -7);
    rvx *src = nullptr, *out = nullptr;
    ASSERT_EQ(rvCreateNewRvxFileForReadWrite(nullptr, &src, 0, 1, 2, 3, RVX_BANDS_RGB), RVX_OK);
    ASSERT_EQ(rvCreateNewRvxFileForReadWrite(nullptr, &out, 0, 1, 2, 3, RVX_BANDS_RGB), RVX_OK);
    // Sets band 0 of the second cell to 90; both cells must still come out as 255 in all three
    // bands.
    rvSetCell(src, 0, 0, 0, 1, 90);
    long bands[3] = {0, 1, 2};
    EXPECT_EQ(_rvHistoBasedClrSeg(src, out, &list.list, 0, bands, 0, nullptr, 1), 1);
    for (long x = 0; x < 2; ++x)
        for (long b = 0; b < 3; ++b) EXPECT_EQ(rvGetCell(out, 0, b, 0, x), 255);
    _rvSetChangeFlag(src, 0);
    _rvSetChangeFlag(out, 0);
    rvCloseNewRvxFileForReadWrite(src);
    rvCloseNewRvxFileForReadWrite(out);
}

}  // namespace
