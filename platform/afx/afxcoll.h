// The framework's collections: CArray, CList and CMap templates with POSITION
// iteration, and the usual concrete lists, arrays and maps built on them.
// They own their elements (pointer collections own only the pointers).
#pragma once
#include <new>
#include <utility>

#include "afxobj.h"

// An empty type whose pointer serves as an opaque cursor. CList and CMap cast their own node
// addresses to and from POSITION, so a position means something just to the container that issued
// it.
struct __POSITION {};
typedef __POSITION* POSITION;
// Marks a map iteration that hasn't fetched its first entry. It must differ from null, which means
// the iteration has ended.
#define BEFORE_START_POSITION ((POSITION)-1L)

// Slots below m_nSize hold constructed objects, while those from there up to m_nMaxSize are raw
// memory. Hence the placement new and explicit destructor calls; assigning to a slot past m_nSize
// would touch an object that doesn't exist.
template <class TYPE, class ARG_TYPE = const TYPE&>
class CArray : public CObject {
public:
  CArray() = default;
  ~CArray() override { RemoveAll(); }

  INT_PTR GetSize() const { return m_nSize; }
  INT_PTR GetCount() const { return m_nSize; }
  BOOL IsEmpty() const { return m_nSize == 0; }
  // Yields -1 for an empty array, so a loop running up to and including it does nothing.
  INT_PTR GetUpperBound() const { return m_nSize - 1; }
  // A negative nGrowBy keeps the current growth step and 0 selects the automatic one. Shrinking
  // destroys the tail but keeps the buffer for reuse.
  void SetSize(INT_PTR nNewSize, INT_PTR nGrowBy = -1) {
    if (nGrowBy >= 0) m_nGrowBy = nGrowBy;
    if (nNewSize < 0) nNewSize = 0;
    // Has to run while m_nSize still holds the old count, because Grow moves exactly that many
    // elements.
    if (nNewSize > m_nMaxSize) Grow(nNewSize);
    if (nNewSize > m_nSize) {
      // The parentheses in TYPE() value-initialize, so new numbers and pointers start as zero.
      for (TYPE* p = m_pData + m_nSize; p != m_pData + nNewSize; ++p) new (p) TYPE();
    } else {
      for (TYPE* p = m_pData + nNewSize; p != m_pData + m_nSize; ++p) p->~TYPE();
    }
    m_nSize = nNewSize;
  }
  // Gives the buffer back as well, unlike SetSize(0), and leaves m_nGrowBy as it was.
  void RemoveAll() {
    for (INT_PTR i = 0; i < m_nSize; ++i) m_pData[i].~TYPE();
    ::operator delete(m_pData);
    m_pData = nullptr;
    m_nSize = m_nMaxSize = 0;
  }
  void FreeExtra() {}
  const TYPE& GetAt(INT_PTR i) const { return m_pData[i]; }
  TYPE& GetAt(INT_PTR i) { return m_pData[i]; }
  void SetAt(INT_PTR i, ARG_TYPE e) { m_pData[i] = e; }
  TYPE& ElementAt(INT_PTR i) { return m_pData[i]; }
  const TYPE* GetData() const { return m_pData; }
  TYPE* GetData() { return m_pData; }
  void SetAtGrow(INT_PTR i, ARG_TYPE e) {
    if (i >= m_nSize) SetSize(i + 1);
    m_pData[i] = e;
  }
  INT_PTR Add(ARG_TYPE e) {
    INT_PTR i = m_nSize;
    TYPE copy(e);  // e may refer into this array
    SetSize(m_nSize + 1);
    m_pData[i] = std::move(copy);
    return i;
  }
  // Returns the index of the first appended element, which is the size before the call.
  INT_PTR Append(const CArray& src) {
    INT_PTR old = m_nSize;
    for (INT_PTR i = 0; i < src.m_nSize; ++i) Add(src.m_pData[i]);
    return old;
  }
  void Copy(const CArray& src) {
    if (this == &src) return;
    SetSize(src.m_nSize);
    for (INT_PTR i = 0; i < m_nSize; ++i) m_pData[i] = src.m_pData[i];
  }
  const TYPE& operator[](INT_PTR i) const { return m_pData[i]; }
  TYPE& operator[](INT_PTR i) { return m_pData[i]; }
  // An index past the end pads the gap with default elements: inserting one item at 5 into an
  // array of 3 gives size 6, with slots 3 and 4 default-constructed.
  void InsertAt(INT_PTR nIndex, ARG_TYPE e, INT_PTR nCount = 1) {
    TYPE copy(e);
    if (nIndex < 0 || nCount <= 0) return;
    INT_PTR old = m_nSize;
    if (nIndex >= old) {
      SetSize(nIndex + nCount);
    } else {
      SetSize(old + nCount);
      // Runs from the top down so that no element is overwritten before it has moved. Inserting 2
      // items at index 1 of A B C moves C to 4, then B to 3, freeing slots 1 and 2.
      for (INT_PTR i = old - 1; i >= nIndex; --i) m_pData[i + nCount] = std::move(m_pData[i]);
    }
    for (INT_PTR i = 0; i < nCount; ++i) m_pData[nIndex + i] = copy;
  }
  void RemoveAt(INT_PTR nIndex, INT_PTR nCount = 1) {
    if (nIndex < 0 || nCount <= 0 || nIndex >= m_nSize) return;
    // Clamped by subtraction, so a huge nCount means "to the end" without nIndex + nCount
    // overflowing.
    if (nCount > m_nSize - nIndex) nCount = m_nSize - nIndex;
    // Closes the gap from the left, then the leftover tail is destroyed. Removing 2 at index 1
    // from A B C D E moves D to 1 and E to 2, and slots 3 and 4 are destroyed.
    for (INT_PTR i = nIndex; i + nCount < m_nSize; ++i) m_pData[i] = std::move(m_pData[i + nCount]);
    for (INT_PTR i = m_nSize - nCount; i < m_nSize; ++i) m_pData[i].~TYPE();
    m_nSize -= nCount;
  }

private:
  // Moves the elements to a larger block, which invalidates earlier references and GetData
  // pointers.
  void Grow(INT_PTR nNewSize) {
    // Without an explicit step, growth is an eighth of the size, held between 4 and 1024. A full
    // array of 100 grows by 12 to a capacity of 112.
    INT_PTR grow = m_nGrowBy > 0 ? m_nGrowBy : (m_nSize / 8 < 4 ? 4 : (m_nSize / 8 > 1024 ? 1024 : m_nSize / 8));
    INT_PTR nNewMax = m_nMaxSize + grow;
    if (nNewMax < nNewSize) nNewMax = nNewSize;
    TYPE* p = static_cast<TYPE*>(::operator new(sizeof(TYPE) * nNewMax));
    for (INT_PTR i = 0; i < m_nSize; ++i) {
      new (&p[i]) TYPE(std::move(m_pData[i]));
      m_pData[i].~TYPE();
    }
    ::operator delete(m_pData);
    m_pData = p;
    m_nMaxSize = nNewMax;
  }
  TYPE* m_pData = nullptr;
  INT_PTR m_nSize = 0;
  INT_PTR m_nMaxSize = 0;
  INT_PTR m_nGrowBy = 0;
};

// Doubly linked list with one heap allocation per node; the block size is ignored. Nodes don't
// move, so a POSITION stays valid until its own element is removed.
template <class TYPE, class ARG_TYPE = const TYPE&>
class CList : public CObject {
  struct CNode {
    CNode* pNext;
    CNode* pPrev;
    TYPE data;
  };

public:
  explicit CList(INT_PTR nBlockSize = 10) { (void)nBlockSize; }
  ~CList() override { RemoveAll(); }

  INT_PTR GetCount() const { return m_nCount; }
  INT_PTR GetSize() const { return m_nCount; }
  BOOL IsEmpty() const { return m_nCount == 0; }
  // The list must not be empty: the head pointer is followed unchecked, as in GetTail, RemoveHead
  // and RemoveTail.
  TYPE& GetHead() { return m_pHead->data; }
  const TYPE& GetHead() const { return m_pHead->data; }
  TYPE& GetTail() { return m_pTail->data; }
  const TYPE& GetTail() const { return m_pTail->data; }

  TYPE RemoveHead() {
    CNode* p = m_pHead;
    // The value has to leave the node first, since FreeNode deletes it.
    TYPE v(std::move(p->data));
    FreeNode(p);
    return v;
  }
  TYPE RemoveTail() {
    CNode* p = m_pTail;
    TYPE v(std::move(p->data));
    FreeNode(p);
    return v;
  }
  POSITION AddHead(ARG_TYPE e) { return Link(NewNode(e), nullptr, m_pHead); }
  POSITION AddTail(ARG_TYPE e) { return Link(NewNode(e), m_pTail, nullptr); }
  void AddHead(CList* pNewList) {
    // Walks the source backwards because each AddHead lands in front of the last. Adding A B to C
    // D puts in B, then A, giving A B C D.
    for (POSITION pos = pNewList->GetTailPosition(); pos;) AddHead(pNewList->GetPrev(pos));
  }
  void AddTail(CList* pNewList) {
    for (POSITION pos = pNewList->GetHeadPosition(); pos;) AddTail(pNewList->GetNext(pos));
  }
  // FreeNode advances m_pHead, which is what ends the loop.
  void RemoveAll() {
    while (m_pHead) FreeNode(m_pHead);
  }

  POSITION GetHeadPosition() const { return (POSITION)m_pHead; }
  POSITION GetTailPosition() const { return (POSITION)m_pTail; }
  // Advances pos before returning the current element, so a caller that saved the old position may
  // remove that element and carry on. pos must not be null on entry and becomes null after the
  // tail.
  TYPE& GetNext(POSITION& pos) {
    CNode* p = (CNode*)pos;
    pos = (POSITION)p->pNext;
    return p->data;
  }
  const TYPE& GetNext(POSITION& pos) const {
    CNode* p = (CNode*)pos;
    pos = (POSITION)p->pNext;
    return p->data;
  }
  TYPE& GetPrev(POSITION& pos) {
    CNode* p = (CNode*)pos;
    pos = (POSITION)p->pPrev;
    return p->data;
  }
  const TYPE& GetPrev(POSITION& pos) const {
    CNode* p = (CNode*)pos;
    pos = (POSITION)p->pPrev;
    return p->data;
  }
  TYPE& GetAt(POSITION pos) { return ((CNode*)pos)->data; }
  const TYPE& GetAt(POSITION pos) const { return ((CNode*)pos)->data; }
  void SetAt(POSITION pos, ARG_TYPE e) { ((CNode*)pos)->data = e; }
  void RemoveAt(POSITION pos) { FreeNode((CNode*)pos); }
  POSITION InsertBefore(POSITION pos, ARG_TYPE e) {
    if (!pos) return AddHead(e);
    CNode* at = (CNode*)pos;
    return Link(NewNode(e), at->pPrev, at);
  }
  POSITION InsertAfter(POSITION pos, ARG_TYPE e) {
    if (!pos) return AddTail(e);
    CNode* at = (CNode*)pos;
    return Link(NewNode(e), at, at->pNext);
  }
  // The search begins after startAfter, so passing back the previous result steps through
  // duplicates.
  POSITION Find(ARG_TYPE search, POSITION startAfter = nullptr) const {
    CNode* p = startAfter ? ((CNode*)startAfter)->pNext : m_pHead;
    for (; p; p = p->pNext)
      if (p->data == search) return (POSITION)p;
    return nullptr;
  }
  POSITION FindIndex(INT_PTR nIndex) const {
    // This check also keeps the walk below from running off the end of the list.
    if (nIndex < 0 || nIndex >= m_nCount) return nullptr;
    CNode* p = m_pHead;
    while (nIndex--) p = p->pNext;
    return (POSITION)p;
  }

private:
  CNode* NewNode(ARG_TYPE e) { return new CNode{nullptr, nullptr, TYPE(e)}; }
  // A null neighbour means that side is an end of the list, so m_pHead or m_pTail is updated
  // instead. On an empty list both are null and the node becomes head and tail.
  POSITION Link(CNode* n, CNode* prev, CNode* next) {
    n->pPrev = prev;
    n->pNext = next;
    if (prev) prev->pNext = n; else m_pHead = n;
    if (next) next->pPrev = n; else m_pTail = n;
    ++m_nCount;
    return (POSITION)n;
  }
  void FreeNode(CNode* n) {
    if (n->pPrev) n->pPrev->pNext = n->pNext; else m_pHead = n->pNext;
    if (n->pNext) n->pNext->pPrev = n->pPrev; else m_pTail = n->pPrev;
    --m_nCount;
    delete n;
  }
  CNode* m_pHead = nullptr;
  CNode* m_pTail = nullptr;
  INT_PTR m_nCount = 0;
};

template <class ARG_KEY>
inline UINT AFXAPI HashKey(ARG_KEY key) {
  // Drops the low four bits, so keys differing just there share a bucket and are told apart by ==
  // in the chain.
  return (UINT)(((UINT_PTR)key) >> 4);
}
template <>
inline UINT AFXAPI HashKey<LPCSTR>(LPCSTR key) {
  // Multiplies by 33 and adds each byte: "ab" gives 97, then 97 * 33 + 98 = 3299, which is bucket
  // 1 of 17. A null key hashes to 0, like an empty string.
  UINT h = 0;
  while (key && *key) h = (h << 5) + h + (unsigned char)*key++;
  return h;
}
template <>
inline UINT AFXAPI HashKey<const CString&>(const CString& key) {
  return HashKey<LPCSTR>((LPCSTR)key);
}

// Hash table with chained buckets. It isn't resized as entries are added, so chains lengthen
// instead, and a reference to a value holds until its entry is removed.
template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE>
class CMap : public CObject {
  struct CAssoc {
    CAssoc* pNext;
    // Holds the bucket index, already reduced by the table size, not the full hash. GetNextAssoc
    // relies on it to resume scanning.
    UINT nHashValue;
    KEY key;
    VALUE value;
  };

public:
  explicit CMap(INT_PTR nBlockSize = 10) { (void)nBlockSize; }
  ~CMap() override { RemoveAll(); }

  INT_PTR GetCount() const { return m_nCount; }
  INT_PTR GetSize() const { return m_nCount; }
  BOOL IsEmpty() const { return m_nCount == 0; }
  UINT GetHashTableSize() const { return m_nHashTableSize; }
  void InitHashTable(UINT nHashSize, BOOL = TRUE) {
    // Entries must go before the size changes, because both their bucket and the table's allocated
    // length depend on the old size.
    RemoveAll();
    m_nHashTableSize = nHashSize ? nHashSize : 17;
  }

  // Leaves rValue untouched when the key is absent.
  BOOL Lookup(ARG_KEY key, VALUE& rValue) const {
    CAssoc* a = Find(key);
    if (!a) return FALSE;
    rValue = a->value;
    return TRUE;
  }
  // Inserts a default value for an absent key, so even reading through it can add an entry; Lookup
  // doesn't.
  VALUE& operator[](ARG_KEY key) {
    CAssoc* a = Find(key);
    if (a) return a->value;
    if (!m_pHashTable) {
      m_pHashTable = new CAssoc*[m_nHashTableSize];
      for (UINT i = 0; i < m_nHashTableSize; ++i) m_pHashTable[i] = nullptr;
    }
    UINT h = HashKey<ARG_KEY>(key) % m_nHashTableSize;
    a = new CAssoc{m_pHashTable[h], h, KEY(key), VALUE()};
    m_pHashTable[h] = a;
    ++m_nCount;
    return a->value;
  }
  void SetAt(ARG_KEY key, ARG_VALUE newValue) { (*this)[key] = newValue; }
  BOOL RemoveKey(ARG_KEY key) {
    if (!m_pHashTable) return FALSE;
    UINT h = HashKey<ARG_KEY>(key) % m_nHashTableSize;
    // pp points at the link leading to the entry, so unlinking the first in a bucket needs no
    // special case.
    for (CAssoc** pp = &m_pHashTable[h]; *pp; pp = &(*pp)->pNext) {
      if ((*pp)->key == key) {
        CAssoc* a = *pp;
        *pp = a->pNext;
        delete a;
        --m_nCount;
        return TRUE;
      }
    }
    return FALSE;
  }
  void RemoveAll() {
    if (m_pHashTable) {
      for (UINT i = 0; i < m_nHashTableSize; ++i) {
        for (CAssoc* a = m_pHashTable[i]; a;) {
          CAssoc* n = a->pNext;
          delete a;
          a = n;
        }
      }
      delete[] m_pHashTable;
      // Null makes the next operator[] allocate a fresh table of the same size.
      m_pHashTable = nullptr;
    }
    m_nCount = 0;
  }
  POSITION GetStartPosition() const { return m_nCount == 0 ? nullptr : BEFORE_START_POSITION; }
  // rNextPosition must not be null. The following entry is found before returning, so the entry
  // just handed out may be removed without breaking the iteration.
  void GetNextAssoc(POSITION& rNextPosition, KEY& rKey, VALUE& rValue) const {
    CAssoc* a = (CAssoc*)rNextPosition;
    if (rNextPosition == BEFORE_START_POSITION) {
      a = nullptr;
      for (UINT i = 0; i < m_nHashTableSize && !a; ++i) a = m_pHashTable[i];
    }
    rKey = a->key;
    rValue = a->value;
    CAssoc* n = a->pNext;
    // When the chain ends, the search resumes at the next bucket; finding none leaves null, which
    // ends the iteration.
    for (UINT i = a->nHashValue + 1; !n && i < m_nHashTableSize; ++i) n = m_pHashTable[i];
    rNextPosition = (POSITION)n;
  }

private:
  CAssoc* Find(ARG_KEY key) const {
    if (!m_pHashTable) return nullptr;
    UINT h = HashKey<ARG_KEY>(key) % m_nHashTableSize;
    for (CAssoc* a = m_pHashTable[h]; a; a = a->pNext)
      if (a->key == key) return a;
    return nullptr;
  }
  CAssoc** m_pHashTable = nullptr;
  UINT m_nHashTableSize = 17;
  INT_PTR m_nCount = 0;
};

// Declaring AddHead and AddTail here would hide the inherited overloads, so the using lines bring
// them back.
class CStringList : public CList<CString, LPCSTR> {
public:
  using CList<CString, LPCSTR>::AddHead;
  using CList<CString, LPCSTR>::AddTail;
  POSITION AddHead(const CString& s) { return CList::AddHead((LPCSTR)s); }
  POSITION AddTail(const CString& s) { return CList::AddTail((LPCSTR)s); }
};
class CStringArray : public CArray<CString, LPCSTR> {};
class CPtrList : public CList<void*, void*> {};
class CObList : public CList<CObject*, CObject*> {};
class CPtrArray : public CArray<void*, void*> {};
class CObArray : public CArray<CObject*, CObject*> {};
class CDWordArray : public CArray<DWORD, DWORD> {};
class CUIntArray : public CArray<UINT, UINT> {};
class CWordArray : public CArray<WORD, WORD> {};
class CByteArray : public CArray<BYTE, BYTE> {};
class CMapStringToPtr : public CMap<CString, LPCSTR, void*, void*> {};
class CMapStringToString : public CMap<CString, LPCSTR, CString, LPCSTR> {};
class CMapStringToOb : public CMap<CString, LPCSTR, CObject*, CObject*> {};
class CMapPtrToPtr : public CMap<void*, void*, void*, void*> {};
class CMapWordToPtr : public CMap<WORD, WORD, void*, void*> {};
class CMapPtrToWord : public CMap<void*, void*, WORD, WORD> {};

// Typed views of the pointer collections.
template <class BASE_CLASS, class TYPE>
class CTypedPtrList : public BASE_CLASS {
public:
  // The reference cast views the stored slot itself as TYPE, so callers can assign through it. No
  // pointer adjustment takes place, so TYPE must be a pointer with the same representation as the
  // stored one.
  TYPE& GetHead() { return (TYPE&)BASE_CLASS::GetHead(); }
  TYPE& GetTail() { return (TYPE&)BASE_CLASS::GetTail(); }
  TYPE RemoveHead() { return (TYPE)BASE_CLASS::RemoveHead(); }
  TYPE RemoveTail() { return (TYPE)BASE_CLASS::RemoveTail(); }
  TYPE& GetNext(POSITION& pos) { return (TYPE&)BASE_CLASS::GetNext(pos); }
  TYPE& GetPrev(POSITION& pos) { return (TYPE&)BASE_CLASS::GetPrev(pos); }
  TYPE& GetAt(POSITION pos) { return (TYPE&)BASE_CLASS::GetAt(pos); }
};
template <class BASE_CLASS, class TYPE>
class CTypedPtrArray : public BASE_CLASS {
public:
  // Returns the pointer by value; use ElementAt or the non-const operator[] to replace the slot.
  TYPE GetAt(INT_PTR i) const { return (TYPE)BASE_CLASS::GetAt(i); }
  TYPE& ElementAt(INT_PTR i) { return (TYPE&)BASE_CLASS::ElementAt(i); }
  TYPE operator[](INT_PTR i) const { return (TYPE)BASE_CLASS::operator[](i); }
  TYPE& operator[](INT_PTR i) { return (TYPE&)BASE_CLASS::operator[](i); }
};
template <class BASE_CLASS, class KEY, class VALUE>
class CTypedPtrMap : public BASE_CLASS {
public:
  BOOL Lookup(KEY key, VALUE& rValue) const {
    // Starts as null so that a failed lookup sets rValue to null, whereas CMap::Lookup would leave
    // it alone.
    void* v = nullptr;
    BOOL b = BASE_CLASS::Lookup(key, (decltype(v)&)v);
    rValue = (VALUE)v;
    return b;
  }
  void GetNextAssoc(POSITION& pos, KEY& rKey, VALUE& rValue) const {
    void* v = nullptr;
    BASE_CLASS::GetNextAssoc(pos, rKey, v);
    rValue = (VALUE)v;
  }
};
