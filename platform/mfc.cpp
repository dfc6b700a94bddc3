#include "mfc.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

CRuntimeClass* CObject::GetRuntimeClass() const { return nullptr; }
CObject::~CObject() = default;
void CObject::Serialize(CArchive&) {}
void CObject::AssertValid() const {}
void CObject::Dump(CDumpContext&) const {}

void CString::Format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list copy;
    // The measuring pass uses up its argument list, so it works on a copy and leaves ap for the
    // real pass.
    va_copy(copy, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n < 0) {
        s_.clear();
    } else {
        // One extra byte holds the terminator: "%d-%s" with 12 and "ab" gives n = 5 and a buffer
        // of 6. Since s_ changes only afterwards, an argument may point into this very string.
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), fmt, ap);
        s_.assign(buf.data(), static_cast<size_t>(n));
    }
    va_end(ap);
}

CPtrList::~CPtrList() { RemoveAll(); }

// The list must not be empty here or in the three functions that follow.
void*& CPtrList::GetHead() { return head_->data; }
void*& CPtrList::GetTail() { return tail_->data; }

void* CPtrList::RemoveHead() {
    // The pointer is read first, because RemoveAt deletes the node.
    void* p = head_->data;
    RemoveAt(pos_of(head_));
    return p;
}

void* CPtrList::RemoveTail() {
    void* p = tail_->data;
    RemoveAt(pos_of(tail_));
    return p;
}

POSITION CPtrList::AddHead(void* p) {
    Node* n = new Node{nullptr, head_, p};
    if (head_) head_->prev = n; else tail_ = n;
    head_ = n;
    ++count_;
    return pos_of(n);
}

POSITION CPtrList::AddTail(void* p) {
    Node* n = new Node{tail_, nullptr, p};
    if (tail_) tail_->next = n; else head_ = n;
    tail_ = n;
    ++count_;
    return pos_of(n);
}

void CPtrList::RemoveAll() {
    Node* n = head_;
    while (n) {
        // The link must be read before its node is deleted.
        Node* next = n->next;
        delete n;
        n = next;
    }
    head_ = tail_ = nullptr;
    count_ = 0;
}

POSITION CPtrList::GetHeadPosition() const { return pos_of(head_); }
POSITION CPtrList::GetTailPosition() const { return pos_of(tail_); }

void*& CPtrList::GetNext(POSITION& pos) const {
    Node* n = node(pos);
    // pos moves on before the element is returned, becoming null after the last, so a loop may
    // remove the element it just got by a saved position.
    pos = pos_of(n->next);
    return n->data;
}

void*& CPtrList::GetPrev(POSITION& pos) const {
    Node* n = node(pos);
    pos = pos_of(n->prev);
    return n->data;
}

void*& CPtrList::GetAt(POSITION pos) const { return node(pos)->data; }
void CPtrList::SetAt(POSITION pos, void* p) { node(pos)->data = p; }

void CPtrList::RemoveAt(POSITION pos) {
    Node* n = node(pos);
    // A missing neighbour means the node was an end, so head_ or tail_ moves instead; removing the
    // sole node makes both null.
    if (n->prev) n->prev->next = n->next; else head_ = n->next;
    if (n->next) n->next->prev = n->prev; else tail_ = n->prev;
    delete n;
    --count_;
}

POSITION CPtrList::InsertBefore(POSITION pos, void* p) {
    Node* at = node(pos);
    // A null position means the front here, and the back in InsertAfter.
    if (!at) return AddHead(p);
    Node* n = new Node{at->prev, at, p};
    if (at->prev) at->prev->next = n; else head_ = n;
    at->prev = n;
    ++count_;
    return pos_of(n);
}

POSITION CPtrList::InsertAfter(POSITION pos, void* p) {
    Node* at = node(pos);
    if (!at) return AddTail(p);
    Node* n = new Node{at, at->next, p};
    if (at->next) at->next->prev = n; else tail_ = n;
    at->next = n;
    ++count_;
    return pos_of(n);
}

POSITION CPtrList::FindIndex(long index) const {
    // The bounds check keeps the walk from running past the last node.
    if (index < 0 || index >= count_) return nullptr;
    Node* n = head_;
    while (index-- > 0) n = n->next;
    return pos_of(n);
}

POSITION CPtrList::Find(void* p, POSITION after) const {
    // The search begins after the given node, so passing each result back in finds duplicates in
    // turn.
    Node* n = after ? node(after)->next : head_;
    for (; n; n = n->next)
        if (n->data == p) return pos_of(n);
    return nullptr;
}
