// Conditions, layers and the freeing of layer lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "segmentation.h"

namespace {

using LayerList = CTypedPtrList<CPtrList, CSegLayInfo*>;

// Uses non-fatal EXPECT checks, so a copy that differs in several fields reports each of them and
// the caller's loop goes on to the next copy.
void expect_same(const CSegOper& a, const CSegOper& b) {
    EXPECT_EQ(a.m_ClrSpace, b.m_ClrSpace);
    EXPECT_EQ(a.m_nChannel, b.m_nChannel);
    EXPECT_EQ(a.m_bOutside, b.m_bOutside);
    EXPECT_EQ(a.m_dRng[0], b.m_dRng[0]);
    EXPECT_EQ(a.m_dRng[1], b.m_dRng[1]);
}

// Records destructions in order, to watch what the freeing deletes.
std::vector<std::string>* g_log = nullptr;

// The destructor writes through g_log without a null check, so a test must point g_log at its own
// vector before one of these objects dies and reset it only afterwards.
struct LoggedOper : CSegOper {
    explicit LoggedOper(std::string n) : CSegOper(CLR_RGB, 0, 0, 0, 255), name(std::move(n)) {}
    ~LoggedOper() override { g_log->push_back(name); }
    std::string name;
};

struct LoggedLayer : CSegLayInfo {
    explicit LoggedLayer(std::string n) : name(std::move(n)) {}
    ~LoggedLayer() override { g_log->push_back(name); }
    std::string name;
};

TEST(SegOper, FiveArgumentConstructorStoresInOrder) {
    const CSegOper op(CLR_HSV, 2, 1, 10.5, 20.25);
    EXPECT_EQ(op.m_ClrSpace, CLR_HSV);
    EXPECT_EQ(op.m_nChannel, 2);
    EXPECT_EQ(op.m_bOutside, 1);
    EXPECT_EQ(op.m_dRng[0], 10.5);
    EXPECT_EQ(op.m_dRng[1], 20.25);
}

// Covers four ways to copy a condition: copy constructor, pointer constructor, assignment and
// SetSegOper with a pointer. Each copy is changed after the comparison and src is read again,
// which would expose a copy that shares its state.
TEST(SegOper, EveryCopyIsEqualAndIndependent) {
    CSegOper src(CLR_LUV, 1, 0, -3.5, 7.0);
    CSegOper by_copy(src);
    CSegOper by_pointer(&src);
    CSegOper by_assign(CLR_RGB, 0, 0, 0, 0);
    CSegOper& returned = (by_assign = src);
    CSegOper by_set(CLR_RGB, 0, 0, 0, 0);
    by_set.SetSegOper(&src);
    EXPECT_EQ(&returned, &by_assign);
    for (CSegOper* copy : {&by_copy, &by_pointer, &by_assign, &by_set}) {
        expect_same(*copy, src);
        copy->SetSegOper(CLR_HLS, 2, 1, 100, 200);
        EXPECT_EQ(src.m_ClrSpace, CLR_LUV);
        EXPECT_EQ(src.m_nChannel, 1);
        EXPECT_EQ(src.m_bOutside, 0);
        EXPECT_EQ(src.m_dRng[0], -3.5);
        EXPECT_EQ(src.m_dRng[1], 7.0);
    }
}

// Ends are stored as given, so begin 50 with end 10 is kept. A swap inside a setter would turn an
// inside condition that no value meets into one that holds from 10 to 50.
TEST(SegOper, RangeSettersDoNotOrderTheEnds) {
    CSegOper op(CLR_RGB, 0, 0, 0, 0);
    op.SetRange(50, 10);
    EXPECT_EQ(op.m_dRng[0], 50);
    EXPECT_EQ(op.m_dRng[1], 10);
    op.SetBeginRng(-1);
    EXPECT_EQ(op.m_dRng[0], -1);
    EXPECT_EQ(op.m_dRng[1], 10);
    op.SetEndRng(-2);
    EXPECT_EQ(op.m_dRng[0], -1);
    EXPECT_EQ(op.m_dRng[1], -2);
}

TEST(SegLayInfo, StartsWithEmptyTextAndList) {
    CSegLayInfo layer;
    EXPECT_TRUE(layer.m_strName.IsEmpty());
    EXPECT_TRUE(layer.m_SegOperLst.IsEmpty());
}

// A layer holds plain pointers to its conditions and does not delete them, so the log shows L
// alone. Code that deletes a single layer has to free its conditions separately, as the end of
// this test does.
TEST(SegLayInfo, DeletingALayerLeavesItsConditionsAlive) {
    std::vector<std::string> log;
    g_log = &log;
    auto* a = new LoggedOper("a");
    auto* b = new LoggedOper("b");
    auto* layer = new LoggedLayer("L");
    layer->m_SegOperLst.AddTail(a);
    layer->m_SegOperLst.AddTail(b);
    delete layer;
    EXPECT_EQ(log, std::vector<std::string>{"L"});
    // Still alive and intact (the sanitizer build would catch a use after free).
    EXPECT_EQ(a->m_dRng[1], 255);
    EXPECT_EQ(b->name, "b");
    delete a;
    delete b;
    g_log = nullptr;
}

TEST(FreeSegLayInfoLst, EmptyListStaysEmpty) {
    LayerList list;
    _rvFreeSegLayInfoLst(&list);
    EXPECT_TRUE(list.IsEmpty());
}

// Null entries in either list are skipped, and a layer without conditions is deleted like the
// others. The walk gives c1 and c2, then L1, then L2, then c3 before L3.
TEST(FreeSegLayInfoLst, DeletesHeadFirstEachLayerAfterItsConditions) {
    std::vector<std::string> log;
    g_log = &log;
    LayerList list;
    auto* first = new LoggedLayer("L1");
    first->m_SegOperLst.AddTail(new LoggedOper("c1"));
    first->m_SegOperLst.AddTail(nullptr);
    first->m_SegOperLst.AddTail(new LoggedOper("c2"));
    list.AddTail(first);
    list.AddTail(nullptr);
    list.AddTail(new LoggedLayer("L2"));  // no conditions
    auto* third = new LoggedLayer("L3");
    third->m_SegOperLst.AddTail(new LoggedOper("c3"));
    list.AddTail(third);

    _rvFreeSegLayInfoLst(&list);
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(log, (std::vector<std::string>{"c1", "c2", "L1", "L2", "c3", "L3"}));

    // The list can be filled again.
    list.AddTail(new LoggedLayer("again"));
    EXPECT_EQ(list.GetCount(), 1);
    _rvFreeSegLayInfoLst(&list);
    EXPECT_EQ(log.back(), "again");
    g_log = nullptr;
}

}  // namespace
