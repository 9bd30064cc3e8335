// The registration of the carved formats. Each type id has one record, in the
// file of the analyser that finds its files (or of its family's analyser);
// each analyser class has one record there too, listing the ids it registers,
// and one line in raw_formats.def. The type tables, the analysers of an id,
// the full list and the type tree's groups are all read from these records.
#pragma once
#include <cstddef>
#include <cstdint>
#include <typeinfo>
#include <vector>

#include "scan/raw_analyser.h"

// Types of their own (ids 64 to 127) that an older, more general type's
// analyser leaves to their analysers, and takes as its own type when the
// selection lacks them: so a type list saved before they existed still finds
// those files. Set by the registry alike for every object of one list.
class RawKeptTypes {
 public:
  void Add(uint32_t id) {
    if (id >= 64 && id < 128) m_bits |= 1ULL << (id - 64);
  }
  bool Has(uint32_t id) const { return id >= 64 && id < 128 && (m_bits >> (id - 64) & 1); }

 private:
  uint64_t m_bits = 0;
};

// The type tree's groups, in tree order.
enum RawTypeTreeGroup {
  kRawTreeNone = -1,  // the type has no row
  kRawTreeGraphics,
  kRawTreeDocuments,
  kRawTreeArchives,
  kRawTreeMultimedia,
  kRawTreeEmail,
  kRawTreeDatabases,
  kRawTreePrograms,
};

struct RawAnalyserClass;

struct RawFormat {
  uint32_t id;
  const char* name;         // at most 4 characters
  const char* description;  // below 80 characters
  const char* treeExtensions;  // what the type tree's row shows after the description
  int group;                   // a RawTypeTreeGroup
  int treeRow;                 // the row's place in its group
  // The analysers the id adds, in order; second may be null.
  const RawAnalyserClass* first;
  const RawAnalyserClass* second;
};

struct RawAnalyserClass {
  IRawFileAnalyser* (*make)();
  const std::type_info* type;
  const RawSignatureKey* key;  // null: asked of every sector
  const RawFormat* formats;    // the ids this file registers
  size_t formatCount;
  // The newer types whose files it leaves to their analysers, and where an
  // object of it keeps those it takes itself when the selection lacks them.
  const uint32_t* leaves;
  size_t leaveCount;
  RawKeptTypes* (*keptTypes)(IRawFileAnalyser* analyser);
};

template <class T>
IRawFileAnalyser* MakeRawAnalyser() {
  return new T();
}
template <class T>
RawKeptTypes* KeptTypesOf(IRawFileAnalyser* analyser) {
  return &static_cast<T*>(analyser)->keptTypes;
}

template <class T>
constexpr RawAnalyserClass RawAnalyserOf() {
  return {MakeRawAnalyser<T>, &typeid(T), &T::kSignatureKey, nullptr, 0, nullptr, 0, nullptr};
}
template <class T, size_t N>
constexpr RawAnalyserClass RawAnalyserOf(const RawFormat (&formats)[N]) {
  return {MakeRawAnalyser<T>, &typeid(T), &T::kSignatureKey, formats, N, nullptr, 0, nullptr};
}
template <class T, size_t N, size_t M>
constexpr RawAnalyserClass RawAnalyserOf(const RawFormat (&formats)[N],
                                         const uint32_t (&leaves)[M]) {
  return {MakeRawAnalyser<T>, &typeid(T), &T::kSignatureKey, formats, N, leaves, M, KeptTypesOf<T>};
}

// The record of each analyser class of the list.
#define RAW_ANALYSER(tag) extern const RawAnalyserClass kRaw##tag##Analyser;
#include "scan/raw/raw_formats.def"
#undef RAW_ANALYSER

// Every registered format, in the list's order.
const std::vector<const RawFormat*>& RawFormats();
// The record of a built-in id, or null.
const RawFormat* FindRawFormat(uint32_t id);
