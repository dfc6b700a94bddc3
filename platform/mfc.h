// Small stand-ins for the few MFC classes that the library's interface uses:
// CObject (the root of CLRect), CString (file names, texts), CPtrList and
// CTypedPtrList (layer and condition lists), CRect and CPoint.
//
// Conventions:
//  - Only what the library and its hosts need is here; names and behaviour
//    follow the MFC classes they stand in for.
//  - CString holds UTF-8 bytes; GetLength() counts bytes.
//  - A POSITION is an opaque handle to a list node; it stays valid until that
//    node is removed. A null POSITION means "none".
#pragma once

#include <cstddef>
#include <string>

#include "rvprep_export.h"

struct CRuntimeClass;
class CArchive;
class CDumpContext;

// The root class. Its five virtual operations are, in slot order: the run-time
// class query, the destructor, serialization and the two diagnostic checks.
class RVPREP_API CObject {
public:
    virtual CRuntimeClass* GetRuntimeClass() const;
    virtual ~CObject();
    virtual void Serialize(CArchive& ar);
    virtual void AssertValid() const;
    virtual void Dump(CDumpContext& dc) const;

protected:
    CObject() = default;
    CObject(const CObject&) = default;
    CObject& operator=(const CObject&) = default;
};

class RVPREP_API CString {
public:
    CString() = default;
    CString(const char* s) : s_(s ? s : "") {}  // NOLINT: implicit as in MFC
    CString(const char* s, int n) : s_(s ? std::string(s, n > 0 ? static_cast<size_t>(n) : 0) : std::string()) {}
    CString(const std::string& s) : s_(s) {}  // NOLINT
    CString(std::string&& s) : s_(std::move(s)) {}  // NOLINT

    operator const char*() const { return s_.c_str(); }  // NOLINT: LPCTSTR
    const char* c_str() const { return s_.c_str(); }
    const std::string& str() const { return s_; }

    int GetLength() const { return static_cast<int>(s_.size()); }
    bool IsEmpty() const { return s_.empty(); }
    void Empty() { s_.clear(); }

    // printf-style formatting; the result replaces the contents.
    void Format(const char* fmt, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;

    CString& operator=(const char* s) { s_ = s ? s : ""; return *this; }
    CString& operator+=(const char* s) { if (s) s_ += s; return *this; }
    CString& operator+=(const CString& s) { s_ += s.s_; return *this; }
    CString& operator+=(char c) { s_ += c; return *this; }

    friend CString operator+(const CString& a, const CString& b) { return CString(a.s_ + b.s_); }
    friend CString operator+(const CString& a, const char* b) { return CString(a.s_ + (b ? b : "")); }
    friend CString operator+(const char* a, const CString& b) { return CString((a ? a : "") + b.s_); }
    friend bool operator==(const CString& a, const CString& b) { return a.s_ == b.s_; }
    friend bool operator!=(const CString& a, const CString& b) { return a.s_ != b.s_; }
    friend bool operator==(const CString& a, const char* b) { return a.s_ == (b ? b : ""); }

private:
    std::string s_;
};

struct __POSITION {};
typedef __POSITION* POSITION;

// A doubly linked list of untyped pointers, as MFC's CPtrList.
class RVPREP_API CPtrList {
public:
    CPtrList() = default;
    CPtrList(const CPtrList&) = delete;
    CPtrList& operator=(const CPtrList&) = delete;
    virtual ~CPtrList();

    bool IsEmpty() const { return count_ == 0; }
    long GetCount() const { return count_; }

    void*& GetHead();
    void*& GetTail();
    void* RemoveHead();
    void* RemoveTail();
    POSITION AddHead(void* p);
    POSITION AddTail(void* p);
    void RemoveAll();

    POSITION GetHeadPosition() const;
    POSITION GetTailPosition() const;
    void*& GetNext(POSITION& pos) const;  // element at pos; pos moves on
    void*& GetPrev(POSITION& pos) const;
    void*& GetAt(POSITION pos) const;
    void SetAt(POSITION pos, void* p);
    void RemoveAt(POSITION pos);
    POSITION InsertBefore(POSITION pos, void* p);
    POSITION InsertAfter(POSITION pos, void* p);
    POSITION FindIndex(long index) const;  // null when out of range
    POSITION Find(void* p, POSITION after = nullptr) const;

private:
    struct Node {
        Node* prev;
        Node* next;
        void* data;
    };
    static Node* node(POSITION pos) { return reinterpret_cast<Node*>(pos); }
    static POSITION pos_of(Node* n) { return reinterpret_cast<POSITION>(n); }

    Node* head_ = nullptr;
    Node* tail_ = nullptr;
    long count_ = 0;
};

// A typed view of a pointer list, as MFC's CTypedPtrList<CPtrList, T*>.
template <class BASE, class TYPE>
class CTypedPtrList : public BASE {
public:
    TYPE& GetHead() { return reinterpret_cast<TYPE&>(BASE::GetHead()); }
    TYPE& GetTail() { return reinterpret_cast<TYPE&>(BASE::GetTail()); }
    TYPE RemoveHead() { return static_cast<TYPE>(BASE::RemoveHead()); }
    TYPE RemoveTail() { return static_cast<TYPE>(BASE::RemoveTail()); }
    POSITION AddHead(TYPE p) { return BASE::AddHead(p); }
    POSITION AddTail(TYPE p) { return BASE::AddTail(p); }
    TYPE& GetNext(POSITION& pos) const { return reinterpret_cast<TYPE&>(BASE::GetNext(pos)); }
    TYPE& GetPrev(POSITION& pos) const { return reinterpret_cast<TYPE&>(BASE::GetPrev(pos)); }
    TYPE& GetAt(POSITION pos) const { return reinterpret_cast<TYPE&>(BASE::GetAt(pos)); }
    void SetAt(POSITION pos, TYPE p) { BASE::SetAt(pos, p); }
    POSITION InsertBefore(POSITION pos, TYPE p) { return BASE::InsertBefore(pos, p); }
    POSITION InsertAfter(POSITION pos, TYPE p) { return BASE::InsertAfter(pos, p); }
};

struct CPoint {
    long x = 0;
    long y = 0;
    CPoint() = default;
    CPoint(long x_, long y_) : x(x_), y(y_) {}
};

namespace rvprep {
// b - a, saturated at the limits of long instead of overflowing: the width
// of a rectangle whose corners lie further apart than a long can count.
inline long saturating_difference(long b, long a) {
    long d = 0;
    if (__builtin_sub_overflow(b, a, &d)) return b > a ? __LONG_MAX__ : -__LONG_MAX__ - 1;
    return d;
}
// a + b, saturated likewise.
inline long saturating_sum(long a, long b) {
    long s = 0;
    if (__builtin_add_overflow(a, b, &s)) return b > 0 ? __LONG_MAX__ : -__LONG_MAX__ - 1;
    return s;
}
}  // namespace rvprep

struct CRect {
    long left = 0;
    long top = 0;
    long right = 0;
    long bottom = 0;
    CRect() = default;
    CRect(long l, long t, long r, long b) : left(l), top(t), right(r), bottom(b) {}
    long Width() const { return rvprep::saturating_difference(right, left); }
    long Height() const { return rvprep::saturating_difference(bottom, top); }
};
