// CString, collections, run-time classes and string-table loading.
#include <gtest/gtest.h>

#include "afx_test_ids.h"
#include "afx_test_support.h"

TEST(CStringFormat, Cases) {
  struct Case {
    CString got;
    const char* want;
  };
  CString a, b, c, d, e, f, g, h;
  // Variable arguments are not converted to match the format, so the casts make sure that 64-bit
  // values are passed.
  a.Format("%I64d", (LONGLONG)-1234567890123LL);
  b.Format("%I64u", (ULONGLONG)18446744073709551615ULL);
  c.Format("%s|%-6s|%6s", "x", "ab", "cd");
  d.Format("%5.2f%%", 3.14159);
  e.Format("%c%c%02x%X", 'A', 'b', 10, 255);
  f.Format("%d %u %ld", -5, 7u, 123456L);
  g.Format("");
  // The temporary std::string lives until the end of the statement, long enough for Format to read
  // it. The result is checked by length only.
  h.Format("%s", std::string(1000, 'z').c_str());
  Case cases[] = {{a, "-1234567890123"}, {b, "18446744073709551615"}, {c, "x|ab    |    cd"}, {d, " 3.14%"},
                  {e, "Ab0aFF"},         {f, "-5 7 123456"},          {g, ""}};
  for (const Case& k : cases) EXPECT_STREQ((LPCSTR)k.got, k.want);
  EXPECT_EQ(h.GetLength(), 1000);
  CString i("pre:");
  i.AppendFormat("%d-%s", 42, "x");
  EXPECT_STREQ(i, "pre:42-x");
  // Formatting may use the string itself as an argument.
  CString self("abc");
  // Both arguments point into the string's own buffer, so the result must be complete before that
  // buffer is replaced or overwritten.
  self.Format("%s%s", (LPCSTR)self, (LPCSTR)self);
  EXPECT_STREQ(self, "abcabc");
}

TEST(CStringOps, Members) {
  CString s("  Hello, World  ");
  s.Trim();
  EXPECT_STREQ(s, "Hello, World");
  EXPECT_EQ(s.GetLength(), 12);
  EXPECT_STREQ(s.Left(5), "Hello");
  EXPECT_STREQ(s.Right(5), "World");
  EXPECT_STREQ(s.Mid(7), "World");
  EXPECT_STREQ(s.Mid(7, 2), "Wo");
  // Positions and counts out of range are clamped: past the end or negative gives an empty string,
  // and too many gives the whole string.
  EXPECT_STREQ(s.Mid(50), "");
  EXPECT_STREQ(s.Left(-1), "");
  EXPECT_STREQ(s.Right(100), "Hello, World");
  EXPECT_EQ(s.Find('o'), 4);
  // The search starts at index 5, past the 'o' at 4, and finds the one in "World" at 8.
  EXPECT_EQ(s.Find('o', 5), 8);
  EXPECT_EQ(s.Find("World"), 7);
  EXPECT_EQ(s.Find("xyz"), -1);
  EXPECT_EQ(s.ReverseFind('o'), 8);
  EXPECT_EQ(s.FindOneOf(",W"), 5);
  EXPECT_EQ(s.CompareNoCase("hello, world"), 0);
  EXPECT_LT(s.Compare("Zebra"), 0);
  EXPECT_TRUE(s == "Hello, World");
  EXPECT_TRUE(CString("a") < CString("b"));

  CString t("a.b.c");
  // Replace and Remove return how many matches they handled, so "a::b::c" loses four colons below.
  EXPECT_EQ(t.Replace('.', '/'), 2);
  EXPECT_STREQ(t, "a/b/c");
  EXPECT_EQ(t.Replace("/", "::"), 2);
  EXPECT_STREQ(t, "a::b::c");
  EXPECT_EQ(t.Remove(':'), 4);
  EXPECT_STREQ(t, "abc");
  t.Insert(1, "XY");
  EXPECT_STREQ(t, "aXYbc");
  t.Delete(1, 2);
  EXPECT_STREQ(t, "abc");
  // A count running past the end removes only what is there, here the single 'c'.
  t.Delete(2, 100);
  EXPECT_STREQ(t, "ab");
  t.MakeUpper();
  EXPECT_STREQ(t, "AB");
  t.MakeReverse();
  EXPECT_STREQ(t, "BA");
  t.MakeLower();
  EXPECT_STREQ(t, "ba");
  t += 'c';
  t += "de";
  t = t + CString("f") + "g";
  EXPECT_STREQ(t, "bacdefg");
  // The argument is a set of characters, not a prefix: 'b' and 'a' are both stripped from
  // "bacdefg", whatever their order.
  t.TrimLeft("ab");
  EXPECT_STREQ(t, "cdefg");
  t.TrimRight('g');
  EXPECT_STREQ(t, "cdef");
  EXPECT_STREQ(CString("abc;def").SpanExcluding(";"), "abc");
  EXPECT_STREQ(CString("123abc").SpanIncluding("0123456789"), "123");

  int pos = 0;
  CString list(";one;;two;three");
  std::vector<std::string> toks;
  // Tokenize skips runs of separators, so no empty tokens appear. It sets pos to -1 only when
  // nothing is left, and "three" is still delivered with a valid pos.
  for (CString tok = list.Tokenize(";", pos); pos != -1; tok = list.Tokenize(";", pos)) toks.push_back((LPCSTR)tok);
  EXPECT_EQ(toks, (std::vector<std::string>{"one", "two", "three"}));

  CString buf;
  char* p = buf.GetBuffer(10);
  strcpy(p, "written");
  // Without an argument the length is taken from the terminator strcpy wrote. Until this call the
  // string does not know its new length.
  buf.ReleaseBuffer();
  EXPECT_EQ(buf.GetLength(), 7);
  buf.GetBufferSetLength(3);
  EXPECT_STREQ(buf, "wri");
  CString rep('x', 4);
  EXPECT_STREQ(rep, "xxxx");
  CString part("abcdef", 3);
  EXPECT_STREQ(part, "abc");
  CString moved(std::move(part));
  EXPECT_STREQ(moved, "abc");
  EXPECT_TRUE(part.IsEmpty());
  CString empty;
  EXPECT_STREQ(empty, "");
  empty.Empty();
  EXPECT_TRUE(empty.IsEmpty());
}

TEST(CStringLoad, StringTable) {
  CString s;
  ASSERT_TRUE(s.LoadString(IDS_GREETING));
  EXPECT_STREQ(s, "Hello %s, %d times");
  CString f;
  // The format is given by resource id, and its text is loaded from the string table first.
  f.Format(IDS_GREETING, "you", 3);
  EXPECT_STREQ(f, "Hello you, 3 times");
  // Longer than any fixed buffer.
  ASSERT_TRUE(s.LoadString(IDS_LONG));
  EXPECT_EQ(s.GetLength(), 280);
  // A failed load must also clear the string, so the 280 characters from before do not remain.
  EXPECT_FALSE(s.LoadString(9999));
  EXPECT_TRUE(s.IsEmpty());
  // A resource id cast to a string loads it.
  CString r(MAKEINTRESOURCEA(AFX_IDS_APP_TITLE));
  EXPECT_STREQ(r, "Lumaret Test");
  char small[6];
  // Six bytes hold five characters and the terminator. The text is cut to fit, and the result does
  // not count the terminator.
  EXPECT_EQ(AfxLoadString(IDS_GREETING, small, sizeof(small)), 5);
  EXPECT_STREQ(small, "Hello");
}

TEST(Collections, StringListAndArrays) {
  CStringList list;
  list.AddTail("b");
  list.AddTail(CString("c"));
  list.AddHead("a");
  ASSERT_EQ(list.GetCount(), 3);
  std::string joined;
  // GetNext returns the current element and moves pos on. pos becomes null after the last one,
  // which ends the loop.
  for (POSITION pos = list.GetHeadPosition(); pos;) joined += (LPCSTR)list.GetNext(pos);
  EXPECT_EQ(joined, "abc");
  POSITION pb = list.Find("b");
  ASSERT_NE(pb, nullptr);
  list.InsertAfter(pb, "b2");
  // Leaves a, b2, c, which reads "cb2a" from the tail. pb must not be used after this.
  list.RemoveAt(pb);
  joined.clear();
  for (POSITION pos = list.GetTailPosition(); pos;) joined += (LPCSTR)list.GetPrev(pos);
  EXPECT_EQ(joined, "cb2a");
  EXPECT_STREQ(list.RemoveHead(), "a");
  EXPECT_STREQ(list.GetAt(list.FindIndex(1)), "c");
  EXPECT_EQ(list.FindIndex(5), nullptr);
  list.RemoveAll();
  EXPECT_TRUE(list.IsEmpty());

  CArray<int, int> arr;
  for (int i = 0; i < 100; ++i) arr.Add(i);
  // Removes the values 10 to 14, leaving 95 elements. Two copies of -1 in front make 97, so index
  // 12 is old index 10, which now holds 15.
  arr.RemoveAt(10, 5);
  arr.InsertAt(0, -1, 2);
  ASSERT_EQ(arr.GetSize(), 97);
  EXPECT_EQ(arr[0], -1);
  EXPECT_EQ(arr[2], 0);
  EXPECT_EQ(arr[12], 15);
  // Writing past the end grows the array to 121 elements and fills the skipped ones with zero.
  arr.SetAtGrow(120, 7);
  EXPECT_EQ(arr.GetSize(), 121);
  EXPECT_EQ(arr[110], 0);
  CStringArray sa;
  sa.Add("x");
  // Adding may move the storage the argument refers to, so the value has to survive the growth.
  sa.Add(sa[0]);  // an element of the array itself
  EXPECT_STREQ(sa[1], "x");
}

TEST(Collections, Maps) {
  CMap<int, int, CString, LPCSTR> m;
  // Indexing with an unknown key creates an empty entry, which Format then fills in place.
  for (int i = 0; i < 200; ++i) m[i].Format("v%d", i);
  EXPECT_EQ(m.GetCount(), 200);
  CString v;
  ASSERT_TRUE(m.Lookup(150, v));
  EXPECT_STREQ(v, "v150");
  EXPECT_TRUE(m.RemoveKey(150));
  EXPECT_FALSE(m.Lookup(150, v));
  int seen = 0;
  long long sum = 0;
  // The order of a walk through a map is not defined, so the test compares the number of keys and
  // their sum: 19900 less the removed 150.
  for (POSITION pos = m.GetStartPosition(); pos;) {
    int k;
    CString val;
    m.GetNextAssoc(pos, k, val);
    ++seen;
    sum += k;
  }
  EXPECT_EQ(seen, 199);
  EXPECT_EQ(sum, 199 * 200 / 2 - 150);
  CMapStringToPtr sp;
  int x = 0;
  sp.SetAt("key", &x);
  void* out = nullptr;
  EXPECT_TRUE(sp.Lookup("key", out));
  EXPECT_EQ(out, &x);
  EXPECT_FALSE(sp.Lookup("KEY", out));
}

class CDynBase : public CObject {
  DECLARE_DYNCREATE(CDynBase)
public:
  int value = 1;
};
class CDynDerived : public CDynBase {
  DECLARE_DYNCREATE(CDynDerived)
public:
  // The 2 shows that creation by run-time class ran the derived constructor and not just the base
  // one.
  CDynDerived() { value = 2; }
};
// Has type information but no way to create itself, so CreateObject on its class returns null.
class CDynOnly : public CObject {
  DECLARE_DYNAMIC(CDynOnly)
};
IMPLEMENT_DYNCREATE(CDynBase, CObject)
IMPLEMENT_DYNCREATE(CDynDerived, CDynBase)
IMPLEMENT_DYNAMIC(CDynOnly, CObject)

TEST(RuntimeClass, DynamicCreation) {
  // The caller owns the new object and has to delete it.
  CObject* p = RUNTIME_CLASS(CDynDerived)->CreateObject();
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->IsKindOf(RUNTIME_CLASS(CDynBase)));
  EXPECT_TRUE(p->IsKindOf(RUNTIME_CLASS(CObject)));
  EXPECT_FALSE(p->IsKindOf(RUNTIME_CLASS(CDynOnly)));
  EXPECT_STREQ(p->GetRuntimeClass()->m_lpszClassName, "CDynDerived");
  EXPECT_EQ(static_cast<CDynBase*>(p)->value, 2);
  EXPECT_NE(DYNAMIC_DOWNCAST(CDynBase, p), nullptr);
  // A cast to an unrelated class gives null instead of a wrong pointer.
  EXPECT_EQ(DYNAMIC_DOWNCAST(CDynOnly, p), nullptr);
  delete p;
  EXPECT_EQ(RUNTIME_CLASS(CDynOnly)->CreateObject(), nullptr);
  EXPECT_EQ(CRuntimeClass::FromName("CDynDerived"), RUNTIME_CLASS(CDynDerived));
  CWnd* w = (CWnd*)RUNTIME_CLASS(CWnd)->CreateObject();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->IsKindOf(RUNTIME_CLASS(CCmdTarget)));
  delete w;
}

TEST(Exceptions, ThrownByPointer) {
  bool caught = false;
  try {
    AfxThrowUserException();
  } catch (CException* e) {
    caught = e->IsKindOf(RUNTIME_CLASS(CUserException));
    // MFC exceptions are released with Delete, not delete, because some are not heap objects. The
    // type is checked first, as e must not be used afterwards.
    e->Delete();
  }
  EXPECT_TRUE(caught);
}
